// The kernels of the solver's frame warper and occlusion labels: backward warping along a field, the
// disparity-gradient labels of a stereo field, and the coherence and gradient labels of a motion field.

#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"

#include "krpKernelRegistry.h"

#include <array>
#include <cstdint>

namespace KRP::Kernels {
#define KRP_SOLVER_PROGRAM(name) ProgramSource const name##_rpp(ProgramSource::HashOfName(#name))
KRP_SOLVER_PROGRAM(krpNLTDEFrameWarpKernel);
KRP_SOLVER_PROGRAM(krpNLTDEDisparityOcclusionKernel);
KRP_SOLVER_PROGRAM(krpNLTDECoherenceFailureKernel);
KRP_SOLVER_PROGRAM(krpNLTDEMotionOcclusionKernel);
#undef KRP_SOLVER_PROGRAM
} // namespace KRP::Kernels

namespace KRP::NLTDE::Detail {

namespace {

using KRP::Common::Detail::Channels;
using KRP::Common::Detail::FormatSet;
using KRP::Common::Detail::InputParam;
using KRP::Common::Detail::MakeDefinition;
using KRP::Common::Detail::RegisterKernel;
using KRP::Kernel::Launch;

// Catmull-Rom weights of the four taps around a position with fraction t.
std::array<float, 4> CubicWeights(float t)
{
    float const t2 = t * t, t3 = t2 * t;
    return {0.5f * (-t3 + 2.0f * t2 - t), 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f), 0.5f * (-3.0f * t3 + 4.0f * t2 + t),
            0.5f * (t3 - t2)};
}

// Bound: frame, vectors, warped. warped(p) = frame sampled at p + u(p) by the Catmull-Rom cubic, positions
// and taps clamped to the frame's edge; a non-finite vector samples p itself.
void WarpBand(Launch const& launch, Box const& band, void*)
{
    Grid const frame = GridOf(launch, 0);
    Grid const vectors = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    int const channels = std::min({launch.channels(), frame.channels, out.channels});
    if (frame.width <= 0 || frame.height <= 0) {
        return;
    }
    float const maxX = static_cast<float>(frame.width - 1), maxY = static_cast<float>(frame.height - 1);
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            float ux = vectors.inside(i, j) ? vectors(i, j, 0) : 0.0f;
            float uy = vectors.inside(i, j) ? vectors(i, j, 1) : 0.0f;
            if (!Finite(ux) || !Finite(uy)) {
                ux = uy = 0.0f;
            }
            float const x = std::clamp(static_cast<float>(i) + ux, 0.0f, maxX);
            float const y = std::clamp(static_cast<float>(j) + uy, 0.0f, maxY);
            int const xi = static_cast<int>(x), yi = static_cast<int>(y);
            std::array<float, 4> const wx = CubicWeights(x - static_cast<float>(xi));
            std::array<float, 4> const wy = CubicWeights(y - static_cast<float>(yi));
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (int ty = 0; ty < 4; ++ty) {
                    float row = 0.0f;
                    for (int tx = 0; tx < 4; ++tx) {
                        row += wx[static_cast<std::size_t>(tx)] * frame.clamped(xi - 1 + tx, yi - 1 + ty, c);
                    }
                    sum += wy[static_cast<std::size_t>(ty)] * row;
                }
                out(i, j, c) = sum;
            }
        }
    }
}

// Bound: vectors, occlusions; parameters: threshold, lookup range, left view, boundaries only, occluded,
// disoccluded. Over the launch region, with s = +1 for a field on the left view's grid and -1 otherwise:
//     G_dir(p) = max over k = 1..R of s (u_x(p) - u_x(p + dir k)) / k   (samples inside the region only),
// p is occluded when G_{+s}(p) >= threshold and disoccluded when G_{-s}(p) >= threshold; the label is 1 where
// an enabled kind holds, else 0. Boundaries only looks one pixel far.
void DisparityOcclusionBand(Launch const& launch, Box const& band, void*)
{
    Grid const u = GridOf(launch, 0);
    Grid const out = GridOf(launch, 1);
    float const threshold = launch.param<float>(0);
    int range = std::clamp(launch.param<std::int32_t>(1), 1, 64);
    float const side = launch.param<bool>(2) ? 1.0f : -1.0f;
    range = launch.param<bool>(3) ? 1 : range;
    bool const occluded = launch.param<bool>(4), disoccluded = launch.param<bool>(5);
    Box const region = RelativeBand(launch.region(), out);
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            float const ux = u(i, j, 0);
            float steepest[2] = {-INFINITY, -INFINITY}; // toward +s, toward -s
            for (int d = 0; d < 2; ++d) {
                int const direction = static_cast<int>(d == 0 ? side : -side);
                for (int k = 1; k <= range; ++k) {
                    int const qi = i + direction * k;
                    if (qi < region.x || qi >= region.r) {
                        break;
                    }
                    float const g = side * (ux - u(qi, j, 0)) / static_cast<float>(k);
                    steepest[d] = Finite(g) ? std::max(steepest[d], g) : steepest[d];
                }
            }
            bool const label = (occluded && steepest[0] >= threshold) || (disoccluded && steepest[1] >= threshold);
            out(i, j) = label ? 1.0f : 0.0f;
        }
    }
}

// Bound: field, other field, failures; parameter: threshold. 1 where |u(p) + v(p + u(p))| exceeds the
// threshold (v read bilinearly; arrivals outside the other field, and non-finite values, are no failure).
void CoherenceFailureBand(Launch const& launch, Box const& band, void*)
{
    Grid const u = GridOf(launch, 0);
    Grid const v = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    float const threshold = launch.param<float>(0);
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            float const ux = u(i, j, 0), uy = u(i, j, 1);
            float const ax = static_cast<float>(i) + ux, ay = static_cast<float>(j) + uy;
            bool failure = false;
            if (ax >= 0.0f && ay >= 0.0f && ax <= static_cast<float>(v.width - 1) && ay <= static_cast<float>(v.height - 1)) {
                float const rx = ux + v.bilinear(ax, ay, 0), ry = uy + v.bilinear(ax, ay, 1);
                failure = std::sqrt(rx * rx + ry * ry) > threshold;
            }
            out(i, j) = failure ? 1.0f : 0.0f;
        }
    }
}

// Bound: field, dilated failures, occlusions; parameter: threshold. 1 where the field changes by more than the
// threshold toward one of its 8 neighbours inside a (dilated) coherence failure, or where p + 0.5 + u(p)
// leaves the picture; else 0.
void MotionOcclusionBand(Launch const& launch, Box const& band, void*)
{
    Grid const u = GridOf(launch, 0);
    Grid const failures = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    float const threshold = launch.param<float>(0);
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            float const ux = u(i, j, 0), uy = u(i, j, 1);
            float const ax = static_cast<float>(i) + 0.5f + ux, ay = static_cast<float>(j) + 0.5f + uy;
            bool label = !(ax >= 0.0f && ay >= 0.0f && ax <= static_cast<float>(u.width) && ay <= static_cast<float>(u.height));
            if (!label && failures(i, j) > 0.0f) {
                for (int dj = -1; dj <= 1 && !label; ++dj) {
                    for (int di = -1; di <= 1 && !label; ++di) {
                        if ((di != 0 || dj != 0) && u.inside(i + di, j + dj)) {
                            float const dx = u(i + di, j + dj, 0) - ux, dy = u(i + di, j + dj, 1) - uy;
                            label = std::sqrt(dx * dx + dy * dy) > threshold;
                        }
                    }
                }
            }
            out(i, j) = label ? 1.0f : 0.0f;
        }
    }
}

FormatSet Formats(std::initializer_list<int> channels)
{
    FormatSet set;
    for (int c : channels) {
        set.push_back(Channels(c));
    }
    return set;
}

} // namespace

void RegisterWarpOcclusionKernels()
{
    using namespace KRP::Kernels;
    using CodeGen::kParamBool;
    using CodeGen::kParamFloat;
    RegisterKernel(krpNLTDEFrameWarpKernel_rpp, MakeDefinition("krpNLTDEFrameWarpKernel", WarpBand),
                   {Formats({4, 2, 4}), Formats({1, 2, 1}), Formats({2, 2, 2})});
    char const* disparity = "krpNLTDEDisparityOcclusionKernel";
    RegisterKernel(krpNLTDEDisparityOcclusionKernel_rpp,
                   MakeDefinition(disparity, DisparityOcclusionBand,
                                  {InputParam(disparity, "threshold", kParamFloat),
                                   InputParam(disparity, "range", CodeGen::kParamInt),
                                   InputParam(disparity, "leftView", kParamBool),
                                   InputParam(disparity, "boundariesOnly", kParamBool),
                                   InputParam(disparity, "occluded", kParamBool),
                                   InputParam(disparity, "disoccluded", kParamBool)}),
                   {Formats({2, 1})});
    RegisterKernel(krpNLTDECoherenceFailureKernel_rpp,
                   MakeDefinition("krpNLTDECoherenceFailureKernel", CoherenceFailureBand,
                                  {InputParam("krpNLTDECoherenceFailureKernel", "threshold", kParamFloat)}),
                   {Formats({2, 2, 1})});
    RegisterKernel(krpNLTDEMotionOcclusionKernel_rpp,
                   MakeDefinition("krpNLTDEMotionOcclusionKernel", MotionOcclusionBand,
                                  {InputParam("krpNLTDEMotionOcclusionKernel", "threshold", kParamFloat)}),
                   {Formats({2, 1, 1})});
}

} // namespace KRP::NLTDE::Detail
