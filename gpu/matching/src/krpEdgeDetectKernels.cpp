// The Sobel kernels: gradients of channel 0 with the edge pixels repeated, reference and fast rows.

#include "krpEdgeDetectKernels.h"

#include <mutex>

namespace KRP::Kernels {
ProgramSource const krpSobelKernel_rpp{ProgramSource::HashOfName("krpSobelKernel")};
ProgramSource const krpSobelMagnitudeKernel_rpp{ProgramSource::HashOfName("krpSobelMagnitudeKernel")};
} // namespace KRP::Kernels

namespace KRP::ColourMatcher::Detail {

namespace {

using namespace KRP::Matching::Detail;

constexpr char const* kMagnitudeName = "krpSobelMagnitudeKernel";

struct Gradient {
    float gx;
    float gy;
};

// The gradient from the 3x3 neighbourhood n[row][column], row 0 below (y - 1), column 0 left (x - 1).
inline Gradient SobelOf(float const n[3][3])
{
    float const gx = (n[0][2] + 2.0f * n[1][2] + n[2][2]) - (n[0][0] + 2.0f * n[1][0] + n[2][0]);
    float const gy = (n[2][0] + 2.0f * n[2][1] + n[2][2]) - (n[0][0] + 2.0f * n[0][1] + n[0][2]);
    if (!Finite(gx) || !Finite(gy)) {
        return {0.0f, 0.0f};
    }
    return {gx, gy};
}

// Gradients of the pixels [x0, x1) of row y of the source s; write(x, gradient) stores one. The reference path
// reads every tap through the strides with clamped coordinates; the fast path reads the three clamped rows
// through row pointers, clamping only the columns at the ends.
template <class Write>
void GradientRow(KernelImage const& s, int y, int x0, int x1, Write const& write, KernelPath path)
{
    Box const b = s.bounds;
    float n[3][3];
    if (path == KernelPath::Fast && s.rowsContiguous()) {
        float const* rows[3];
        for (int r = 0; r < 3; ++r) {
            rows[r] = s.row(b.x, std::clamp(y - 1 + r, b.y, b.t - 1), 0);
        }
        for (int x = x0; x < x1; ++x) {
            int const columns[3] = {std::max(x - 1, b.x) - b.x, x - b.x, std::min(x + 1, b.r - 1) - b.x};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    n[r][c] = rows[r][columns[c]];
                }
            }
            write(x, SobelOf(n));
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                n[r][c] = s.at(std::clamp(x - 1 + c, b.x, b.r - 1), std::clamp(y - 1 + r, b.y, b.t - 1), 0);
            }
        }
        write(x, SobelOf(n));
    }
}

void SobelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    Box const cut = band.intersect(d.bounds).intersect(s.bounds);
    int const channels = std::min(launch.channels(), d.channels);
    for (int y = cut.y; y < cut.t; ++y) {
        GradientRow(
            s, y, cut.x, cut.r,
            [&](int x, Gradient g) {
                d.at(x, y, 0) = g.gx;
                if (channels > 1) {
                    d.at(x, y, 1) = g.gy;
                }
            },
            KernelPathInUse());
    }
}

void MagnitudeBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    bool const normalised = launch.param<bool>(0);
    float const scale = launch.param<float>(1) * (normalised ? 0.25f : 1.0f);
    Box const cut = band.intersect(d.bounds).intersect(s.bounds);
    for (int y = cut.y; y < cut.t; ++y) {
        GradientRow(
            s, y, cut.x, cut.r,
            [&](int x, Gradient g) { d.at(x, y, 0) = scale * std::sqrt(g.gx * g.gx + g.gy * g.gy); },
            KernelPathInUse());
    }
}

} // namespace

void RegisterEdgeDetectKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<FormatSet> const formats{{AnyChannels(), Channels(1)}, {AnyChannels(), SameChannelsAs(0)}};
        RegisterKernel(Kernels::krpSobelKernel_rpp, MakeDefinition("krpSobelKernel", &SobelBand),
                       {{AnyChannels(), Channels(2)}, {AnyChannels(), SameChannelsAs(0)}});
        RegisterKernel(Kernels::krpSobelMagnitudeKernel_rpp,
                       MakeDefinition(kMagnitudeName, &MagnitudeBand,
                                      {InputParam(kMagnitudeName, "normalised", CodeGen::kParamBool),
                                       InputParam(kMagnitudeName, "scale", CodeGen::kParamFloat)}),
                       formats);
    });
}

} // namespace KRP::ColourMatcher::Detail
