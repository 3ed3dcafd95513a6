// The occlusion test kernels.

#include "krpOcclusionKernels.h"

#include "krpKernelRegistry.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace KRP::Kernels {
using KRP::Compute::ProgramSource;
ProgramSource const krpOcclusionEstimatorImageBounds_rpp(ProgramSource::HashOfName("krpOcclusionEstimatorImageBounds"));
ProgramSource const krpCoherenceOcclusionEstimator_rpp(ProgramSource::HashOfName("krpCoherenceOcclusionEstimator"));
ProgramSource const krpOcclusionEstimatorMotion_rpp(ProgramSource::HashOfName("krpOcclusionEstimatorMotion"));
ProgramSource const krpSimpleOcclusionEstimator_rpp(ProgramSource::HashOfName("krpSimpleOcclusionEstimator"));
ProgramSource const krpHaloOcclusionEstimator_rpp(ProgramSource::HashOfName("krpHaloOcclusionEstimator"));
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

namespace {

using KRP::Kernel::ImageView;
using KRP::Kernel::Launch;
using Box = Zelkor::Math::Rect<int>;

// Runs and widths are limited so that no vector of real footage can make a loop run away.
constexpr int kMaxRun = 4096;

void Mark(ImageView const& mask, int x, int y)
{
    if (mask.contains(x, y)) {
        *mask.at<float>(x, y, 0) = 1.0f;
    }
}

struct Vector {
    float u, v;
    bool valid;
};

Vector At(ImageView const& field, int x, int y)
{
    float const u = *field.at<float>(x, y, 0);
    float const v = *field.at<float>(x, y, 1);
    return {u, v, std::isfinite(u) && std::isfinite(v)};
}

// Whether the centre of the match of pixel (x, y) lies inside bounds.
bool LandsInside(Box const& bounds, int x, int y, Vector const& d)
{
    if (!d.valid) {
        return false;
    }
    float const cx = static_cast<float>(x) + d.u + 0.5f;
    float const cy = static_cast<float>(y) + d.v + 0.5f;
    return cx >= static_cast<float>(bounds.x) && cx < static_cast<float>(bounds.r) &&
           cy >= static_cast<float>(bounds.y) && cy < static_cast<float>(bounds.t);
}

void ImageBoundsBand(Launch const& launch, Box const& band, void*)
{
    ImageView const& field = launch.image(0);
    ImageView const& mask = launch.image(1);
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x)
            if (!LandsInside(field.bounds, x, y, At(field, x, y))) {
                Mark(mask, x, y);
            }
}

// The other field sampled bilinearly at (px, py) (pixel positions, inside its bounds less one pixel).
Vector Bilinear(ImageView const& field, float px, float py)
{
    Box const b = field.bounds;
    float const fx = std::clamp(px, static_cast<float>(b.x), static_cast<float>(b.r - 1));
    float const fy = std::clamp(py, static_cast<float>(b.y), static_cast<float>(b.t - 1));
    int const x0 = static_cast<int>(std::floor(fx));
    int const y0 = static_cast<int>(std::floor(fy));
    int const x1 = std::min(x0 + 1, b.r - 1);
    int const y1 = std::min(y0 + 1, b.t - 1);
    float const ax = fx - static_cast<float>(x0);
    float const ay = fy - static_cast<float>(y0);
    Vector const a = At(field, x0, y0), bb = At(field, x1, y0), c = At(field, x0, y1), d = At(field, x1, y1);
    auto const mix = [&](float pa, float pb, float pc, float pd) {
        return (1 - ay) * ((1 - ax) * pa + ax * pb) + ay * ((1 - ax) * pc + ax * pd);
    };
    return {mix(a.u, bb.u, c.u, d.u), mix(a.v, bb.v, c.v, d.v), a.valid && bb.valid && c.valid && d.valid};
}

void CoherenceBand(Launch const& launch, Box const& band, void*)
{
    ImageView const& field = launch.image(0);
    ImageView const& other = launch.image(1);
    ImageView const& mask = launch.image(2);
    float const threshold = launch.param<float>(0);
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            Vector const d = At(field, x, y);
            if (!LandsInside(other.bounds, x, y, d)) {
                Mark(mask, x, y);
                continue;
            }
            Vector const back = Bilinear(other, static_cast<float>(x) + d.u, static_cast<float>(y) + d.v);
            if (!back.valid || !(std::hypot(d.u + back.u, d.v + back.v) <= threshold)) {
                Mark(mask, x, y);
            }
        }
}

void MotionBand(Launch const& launch, Box const& band, void*)
{
    ImageView const& field = launch.image(0);
    ImageView const& mask = launch.image(1);
    float const threshold = launch.param<float>(0);
    bool const bothSides = launch.param<bool>(1);
    constexpr int kNeighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            Vector const p = At(field, x, y);
            if (!p.valid) {
                continue;
            }
            float const speed = std::hypot(p.u, p.v);
            for (auto const& n : kNeighbours) {
                if (!field.contains(x + n[0], y + n[1])) {
                    continue;
                }
                Vector const q = At(field, x + n[0], y + n[1]);
                if (q.valid && std::hypot(p.u - q.u, p.v - q.v) > threshold &&
                    (bothSides || speed < std::hypot(q.u, q.v))) {
                    Mark(mask, x, y);
                    break;
                }
            }
        }
}

// The settings of the two disparity-gradient tests.
struct GradientTest {
    float threshold;
    bool leftView;
    bool boundariesOnly;
    bool occluded;
    bool disoccluded;
    int lookupRange; // 1 for the simple test
    int extension;   // pixels added to a run on its background end (simple) or on both ends (halo)
    bool halo;
};

int Width(float difference)
{
    return std::min(kMaxRun, static_cast<int>(std::ceil(difference - 1e-3f)));
}

// Marks, in row (indices relative to x0), the run of width pixels on one side of the edge between x and x + 1.
void MarkRun(std::vector<unsigned char>& row, int x0, int x, bool leftSide, int width, GradientTest const& g)
{
    int first = leftSide ? x - width + 1 : x + 1;
    int last = leftSide ? x : x + width;
    if (g.boundariesOnly) {
        first = last = leftSide ? x : x + 1;
    }
    if (g.halo) {
        first -= g.extension;
        last += g.extension;
    } else if (!g.boundariesOnly) {
        (leftSide ? first : last) += leftSide ? -g.extension : g.extension;
    }
    int const n = static_cast<int>(row.size());
    for (int i = std::max(0, first - x0); i <= std::min(n - 1, last - x0); ++i) {
        row[static_cast<std::size_t>(i)] = 1;
    }
}

// The marks of one row of the field over columns [x0, x1).
void GradientRow(ImageView const& field, int y, int x0, int x1, GradientTest const& g, std::vector<unsigned char>& row)
{
    row.assign(static_cast<std::size_t>(x1 - x0), 0);
    Box const b = field.bounds;
    for (int x = b.x; x + 1 < b.r; ++x) {
        Vector const p = At(field, x, y);
        if (!p.valid) {
            continue;
        }
        float drop = 0.0f;
        float rise = 0.0f;
        for (int k = 1; k <= g.lookupRange && x + k < b.r; ++k) {
            Vector const q = At(field, x + k, y);
            if (q.valid) {
                drop = std::max(drop, p.u - q.u);
                rise = std::max(rise, q.u - p.u);
            }
        }
        if (g.occluded && drop > g.threshold) {
            MarkRun(row, x0, x, g.leftView, Width(drop), g);
        }
        if (g.disoccluded && rise > g.threshold) {
            MarkRun(row, x0, x, !g.leftView, Width(rise), g);
        }
    }
}

void GradientBand(Launch const& launch, Box const& band, GradientTest const& g)
{
    ImageView const& field = launch.image(0);
    ImageView const& mask = launch.image(1);
    if (!(g.threshold >= 0.0f) || field.channels < 2) {
        return;
    }
    std::vector<unsigned char> row;
    for (int y = band.y; y < band.t; ++y) {
        GradientRow(field, y, band.x, band.r, g, row);
        for (int x = band.x; x < band.r; ++x)
            if (row[static_cast<std::size_t>(x - band.x)] != 0) {
                Mark(mask, x, y);
            }
    }
}

int Extension(float dilation)
{
    return std::isfinite(dilation) ? std::clamp(static_cast<int>(dilation), 0, kMaxRun) : 0;
}

void SimpleBand(Launch const& launch, Box const& band, void*)
{
    GradientTest const g{launch.param<float>(0), launch.param<bool>(1), launch.param<bool>(2), launch.param<bool>(3),
                         launch.param<bool>(4), 1, Extension(launch.param<float>(5)), false};
    GradientBand(launch, band, g);
}

void HaloBand(Launch const& launch, Box const& band, void*)
{
    GradientTest const g{launch.param<float>(0),
                         launch.param<bool>(1),
                         launch.param<bool>(4),
                         launch.param<bool>(5),
                         launch.param<bool>(6),
                         std::clamp(launch.param<std::int32_t>(3), 1, kMaxRun),
                         std::clamp(launch.param<std::int32_t>(7), 0, kMaxRun),
                         true};
    GradientBand(launch, band, g);
}

} // namespace

void RegisterOcclusionKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace KRP::Common::Detail;
        using KRP::CodeGen::kParamBool;
        using KRP::CodeGen::kParamFloat;
        using KRP::CodeGen::kParamInt;
        auto const params = [](char const* kernel, std::vector<std::pair<char const*, KRP::CodeGen::ParamKind>> list) {
            std::vector<JIT::ParamDecl> decls;
            for (auto const& [name, kind] : list) {
                decls.push_back(InputParam(kernel, name, kind));
            }
            return decls;
        };
        std::vector<FormatSet> const fieldAndMask{{Channels(2), Channels(1)}};
        RegisterKernel(KRP::Kernels::krpOcclusionEstimatorImageBounds_rpp,
                       MakeDefinition(kImageBoundsKernel, &ImageBoundsBand, {}, 0), fieldAndMask);
        RegisterKernel(KRP::Kernels::krpCoherenceOcclusionEstimator_rpp,
                       MakeDefinition(kCoherenceKernel, &CoherenceBand,
                                      params(kCoherenceKernel, {{"threshold", kParamFloat}}), 0),
                       {{Channels(2), Channels(2), Channels(1)}});
        RegisterKernel(KRP::Kernels::krpOcclusionEstimatorMotion_rpp,
                       MakeDefinition(kMotionKernel, &MotionBand,
                                      params(kMotionKernel, {{"threshold", kParamFloat}, {"flag", kParamBool}}), 0),
                       fieldAndMask);
        RegisterKernel(KRP::Kernels::krpSimpleOcclusionEstimator_rpp,
                       MakeDefinition(kSimpleOcclusionKernel, &SimpleBand,
                                      params(kSimpleOcclusionKernel, {{"threshold", kParamFloat},
                                                                      {"leftView", kParamBool},
                                                                      {"boundariesOnly", kParamBool},
                                                                      {"detectOccluded", kParamBool},
                                                                      {"detectDisoccluded", kParamBool},
                                                                      {"dilation", kParamFloat}}),
                                      0),
                       fieldAndMask);
        RegisterKernel(KRP::Kernels::krpHaloOcclusionEstimator_rpp,
                       MakeDefinition(kHaloOcclusionKernel, &HaloBand,
                                      params(kHaloOcclusionKernel, {{"threshold", kParamFloat},
                                                                    {"leftView", kParamBool},
                                                                    {"always", kParamBool},
                                                                    {"lookupRange", kParamInt},
                                                                    {"boundariesOnly", kParamBool},
                                                                    {"detectOccluded", kParamBool},
                                                                    {"detectDisoccluded", kParamBool},
                                                                    {"halo", kParamInt}}),
                                      0),
                       fieldAndMask);
    });
}

} // namespace KRP::PictureBuilder::Detail
