// The lat-long blur and rescale kernels.

#include "krpLatLongKernels.h"

#include <mutex>
#include <numbers>
#include <vector>

namespace KRP::Kernels {
ProgramSource const krpLLGaussianBlurKernel_rpp{ProgramSource::HashOfName("krpLLGaussianBlurKernel")};
ProgramSource const krpLLBilinearRescaleKernel_rpp{ProgramSource::HashOfName("krpLLBilinearRescaleKernel")};
} // namespace KRP::Kernels

namespace KRP::LatLong::Detail {

namespace {

using namespace KRP::Matching::Detail;

constexpr char const* kBlurName = "krpLLGaussianBlurKernel";
constexpr char const* kRescaleName = "krpLLBilinearRescaleKernel";

// Index i wrapped into [0, n).
inline int Wrap(int i, int n)
{
    int const r = i % n;
    return r < 0 ? r + n : r;
}

// Reads channel c of the source at (i, j) counted from its corner: through the strides on the reference
// path, through the row pointer of row j on the fast path (the same sample either way).
struct SourceRows {
    KernelImage const& s;
    bool fast;
    float at(int i, int j, int c) const
    {
        return fast ? s.row(s.bounds.x, s.bounds.y + j, c)[i] : s.at(s.bounds.x + i, s.bounds.y + j, c);
    }
};

void BlurBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    float const sigma = launch.param<float>(0);
    float const b = launch.param<float>(1);
    float const c = launch.param<float>(2);
    bool const compensate = launch.param<bool>(3);
    Box const cut = band.intersect(d.bounds);
    int const channels = std::min({launch.channels(), s.channels, d.channels});
    int const width = s.bounds.width();
    int const height = s.bounds.height();
    if (cut.isEmpty() || width <= 0 || height <= 0) {
        return;
    }
    SourceRows const source{s, KernelPathInUse() == KernelPath::Fast && s.rowsContiguous()};
    std::vector<float> weights;
    for (int y = cut.y; y < cut.t; ++y) {
        int const j = std::clamp(y - s.bounds.y, 0, height - 1);
        BlurTaps const taps = RowTaps(sigma, b, c, compensate, j, width, height);
        int const nx = 2 * taps.reachX + 1;
        weights.assign(static_cast<std::size_t>(nx * (2 * taps.reachY + 1)), 0.0f);
        float total = 0.0f;
        for (int dy = -taps.reachY; dy <= taps.reachY; ++dy) {
            for (int dx = -taps.reachX; dx <= taps.reachX; ++dx) {
                float const ex = taps.sigmaX > 0.0f ? dx * dx / (2.0f * taps.sigmaX * taps.sigmaX) : 0.0f;
                float const ey = taps.sigmaY > 0.0f ? dy * dy / (2.0f * taps.sigmaY * taps.sigmaY) : 0.0f;
                float const w = std::exp(-(ex + ey));
                weights[static_cast<std::size_t>((dy + taps.reachY) * nx + dx + taps.reachX)] = w;
                total += w;
            }
        }
        for (int x = cut.x; x < cut.r; ++x) {
            int const i = x - s.bounds.x;
            for (int ch = 0; ch < channels; ++ch) {
                float sum = 0.0f;
                for (int dy = -taps.reachY; dy <= taps.reachY; ++dy) {
                    int const row = std::clamp(j + dy, 0, height - 1);
                    float const* w = &weights[static_cast<std::size_t>((dy + taps.reachY) * nx)];
                    for (int dx = -taps.reachX; dx <= taps.reachX; ++dx) {
                        sum += w[dx + taps.reachX] * source.at(Wrap(i + dx, width), row, ch);
                    }
                }
                d.at(x, y, ch) = sum / total;
            }
        }
    }
}

void RescaleBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    Int2 const sourceSize{launch.param<std::int32_t>(0), launch.param<std::int32_t>(1)};
    Int2 const destinationSize{launch.param<std::int32_t>(2), launch.param<std::int32_t>(3)};
    Box const cut = band.intersect(d.bounds);
    int const channels = std::min({launch.channels(), s.channels, d.channels});
    int const width = s.bounds.width();
    int const height = s.bounds.height();
    if (cut.isEmpty() || width <= 0 || height <= 0 || sourceSize[0] <= 0 || sourceSize[1] <= 0 ||
        destinationSize[0] <= 0 || destinationSize[1] <= 0) {
        return;
    }
    SourceRows const source{s, KernelPathInUse() == KernelPath::Fast && s.rowsContiguous()};
    float const sx = static_cast<float>(sourceSize[0]) / static_cast<float>(destinationSize[0]);
    float const sy = static_cast<float>(sourceSize[1]) / static_cast<float>(destinationSize[1]);
    // A column of the frame, wrapped around it and kept inside the source.
    auto const column = [&](int i) { return std::min(Wrap(i, sourceSize[0]), width - 1); };
    for (int y = cut.y; y < cut.t; ++y) {
        float const v = (static_cast<float>(y - d.bounds.y) + 0.5f) * sy - 0.5f;
        float const fy = std::floor(v);
        float const ty = v - fy;
        int const j0 = std::clamp(static_cast<int>(fy), 0, height - 1);
        int const j1 = std::clamp(static_cast<int>(fy) + 1, 0, height - 1);
        for (int x = cut.x; x < cut.r; ++x) {
            float const u = (static_cast<float>(x - d.bounds.x) + 0.5f) * sx - 0.5f;
            float const fx = std::floor(u);
            float const tx = u - fx;
            int const i0 = column(static_cast<int>(fx));
            int const i1 = column(static_cast<int>(fx) + 1);
            for (int ch = 0; ch < channels; ++ch) {
                float const top = (1.0f - tx) * source.at(i0, j0, ch) + tx * source.at(i1, j0, ch);
                float const bottom = (1.0f - tx) * source.at(i0, j1, ch) + tx * source.at(i1, j1, ch);
                d.at(x, y, ch) = (1.0f - ty) * top + ty * bottom;
            }
        }
    }
}

} // namespace

BlurTaps RowTaps(float sigma, float b, float c, bool compensate, int row, int width, int height)
{
    BlurTaps taps;
    int const halfWidth = std::max(0, width / 2);
    taps.sigmaY = sigma;
    taps.reachY = std::clamp(static_cast<int>(std::ceil(b)), 0, std::max(0, height - 1));
    float stretch = 1.0f;
    if (compensate) {
        float const latitude =
            std::numbers::pi_v<float> * ((static_cast<float>(row) + 0.5f) / static_cast<float>(height) - 0.5f);
        stretch = 1.0f / std::max(std::cos(latitude), 1e-3f);
    }
    taps.sigmaX = std::min(c * sigma * stretch, static_cast<float>(halfWidth));
    float const reachX = sigma > 0.0f ? std::ceil(b * taps.sigmaX / sigma) : 0.0f;
    taps.reachX = static_cast<int>(std::clamp(reachX, 0.0f, static_cast<float>(halfWidth)));
    return taps;
}

void RegisterLatLongKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterKernel(Kernels::krpLLGaussianBlurKernel_rpp,
                       MakeDefinition(kBlurName, &BlurBand,
                                      {InputParam(kBlurName, "sigma", CodeGen::kParamFloat),
                                       InputParam(kBlurName, "b", CodeGen::kParamFloat),
                                       InputParam(kBlurName, "c", CodeGen::kParamFloat),
                                       InputParam(kBlurName, "compensate", CodeGen::kParamBool)}),
                       SameChannels(2));
        RegisterKernel(Kernels::krpLLBilinearRescaleKernel_rpp,
                       MakeDefinition(kRescaleName, &RescaleBand,
                                      {InputParam(kRescaleName, "sourceWidth", CodeGen::kParamInt),
                                       InputParam(kRescaleName, "sourceHeight", CodeGen::kParamInt),
                                       InputParam(kRescaleName, "destinationWidth", CodeGen::kParamInt),
                                       InputParam(kRescaleName, "destinationHeight", CodeGen::kParamInt)}),
                       SameChannels(2));
    });
}

} // namespace KRP::LatLong::Detail
