// The occlusion test kernels.

#include "krpOcclusionKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace KRP::Kernels {
using KRP::Compute::ProgramSource;
ProgramSource const krpOcclusionEstimatorImageBounds_rpp(ProgramSource::HashOfName("krpOcclusionEstimatorImageBounds"));
ProgramSource const krpCoherenceOcclusionEstimator_rpp(ProgramSource::HashOfName("krpCoherenceOcclusionEstimator"));
ProgramSource const krpOcclusionEstimatorMotion_rpp(ProgramSource::HashOfName("krpOcclusionEstimatorMotion"));
ProgramSource const krpSimpleOcclusionEstimator_rpp(ProgramSource::HashOfName("krpSimpleOcclusionEstimator"));
ProgramSource const krpHaloOcclusionEstimator_rpp(ProgramSource::HashOfName("krpHaloOcclusionEstimator"));
ProgramSource const krpLatLongCoherenceOcclusionEstimator_rpp(
    ProgramSource::HashOfName("krpLatLongCoherenceOcclusionEstimator"));
ProgramSource const krpLatLongOcclusionEstimator_rpp(ProgramSource::HashOfName("krpLatLongOcclusionEstimator"));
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

// Column x of a frame of the given width, counted from 0, as it wraps around.
int WrapColumn(int x, int frameWidth)
{
    int const c = x % frameWidth;
    return c < 0 ? c + frameWidth : c;
}

// The other field sampled bilinearly at (px, py) (pixel positions, limited to its bounds less one pixel). With
// a frame width above 0 the two columns wrap around it instead (a lat-long field, px already on the frame), and
// the sample is invalid when a column lies outside the field.
Vector Bilinear(ImageView const& field, float px, float py, int frameWidth = 0)
{
    Box const b = field.bounds;
    float const fx = frameWidth > 0 ? px : std::clamp(px, static_cast<float>(b.x), static_cast<float>(b.r - 1));
    float const fy = std::clamp(py, static_cast<float>(b.y), static_cast<float>(b.t - 1));
    int const x0 = static_cast<int>(std::floor(fx));
    int const y0 = static_cast<int>(std::floor(fy));
    int c0 = x0;
    int c1 = std::min(x0 + 1, b.r - 1);
    if (frameWidth > 0) {
        c0 = WrapColumn(x0, frameWidth);
        c1 = WrapColumn(x0 + 1, frameWidth);
        if (c0 < b.x || c0 >= b.r || c1 < b.x || c1 >= b.r) {
            return {0.0f, 0.0f, false};
        }
    }
    int const y1 = std::min(y0 + 1, b.t - 1);
    float const ax = fx - static_cast<float>(x0);
    float const ay = fy - static_cast<float>(y0);
    Vector const a = At(field, c0, y0), bb = At(field, c1, y0), c = At(field, c0, y1), d = At(field, c1, y1);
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
    // A negative threshold fails every pixel, NaN too.
    float const squaredThreshold = threshold >= 0.0f ? threshold * threshold : -1.0f;
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            Vector const d = At(field, x, y);
            if (!LandsInside(other.bounds, x, y, d)) {
                Mark(mask, x, y);
                continue;
            }
            Vector const back = Bilinear(other, static_cast<float>(x) + d.u, static_cast<float>(y) + d.v);
            float const du = d.u + back.u;
            float const dv = d.v + back.v;
            if (!back.valid || !(du * du + dv * dv <= squaredThreshold)) {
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
    // Every difference exceeds a negative threshold.
    float const squaredThreshold = threshold >= 0.0f ? threshold * threshold : -1.0f;
    constexpr int kNeighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            Vector const p = At(field, x, y);
            if (!p.valid) {
                continue;
            }
            float const speed = p.u * p.u + p.v * p.v; // squared, as the comparisons below
            for (auto const& n : kNeighbours) {
                if (!field.contains(x + n[0], y + n[1])) {
                    continue;
                }
                Vector const q = At(field, x + n[0], y + n[1]);
                float const du = p.u - q.u;
                float const dv = p.v - q.v;
                if (q.valid && du * du + dv * dv > squaredThreshold && (bothSides || speed < q.u * q.u + q.v * q.v)) {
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
    int lookupRange; // 0: the whole row (simple test)
    int extension;   // pixels added to a run on its background end (simple) or on both ends (halo)
    bool halo;
};

int Width(float difference)
{
    return std::min(kMaxRun, static_cast<int>(std::ceil(difference - 1e-3f)));
}

void MarkSpan(std::vector<unsigned char>& row, int first, int last)
{
    int const n = static_cast<int>(row.size());
    for (int i = std::max(0, first); i <= std::min(n - 1, last); ++i) {
        row[static_cast<std::size_t>(i)] = 1;
    }
}

// One row of the field as horizontal vectors d and landing positions x + d, indexed from the field's corner;
// NaN where the vector is not a number.
struct FieldRow {
    std::vector<float> d;
    std::vector<float> landing;
};

void ReadRow(ImageView const& field, int y, FieldRow& row)
{
    Box const b = field.bounds;
    row.d.resize(static_cast<std::size_t>(b.width()));
    row.landing.resize(row.d.size());
    for (int x = b.x; x < b.r; ++x) {
        Vector const v = At(field, x, y);
        auto const i = static_cast<std::size_t>(x - b.x);
        row.d[i] = v.valid ? v.u : std::numeric_limits<float>::quiet_NaN();
        row.landing[i] = static_cast<float>(x - b.x) + row.d[i];
    }
}

// Occluded pixels of a row (indices from the field's corner): a pixel is hidden when a nearer pixel (its
// disparity more than the threshold larger in magnitude) lands on or beyond it. In a right view's field the
// occluders lie to the left and land at or right of the pixel's landing; in a left view's field, mirrored.
// With a lookup range only occluders within that many pixels count.
void OccludedRow(FieldRow const& row, GradientTest const& g, std::vector<unsigned char>& occluded)
{
    int const n = static_cast<int>(row.d.size());
    occluded.assign(static_cast<std::size_t>(n), 0);
    // Scanning from the occluders' side: step +1 (right view, occluders to the left) or -1 (left view).
    int const step = g.leftView ? -1 : 1;
    int const begin = g.leftView ? n - 1 : 0;
    // The sign that makes "lands beyond" a larger value and "nearer" a larger disparity difference.
    float const s = g.leftView ? -1.0f : 1.0f;
    float bestLanding = -std::numeric_limits<float>::infinity();
    float bestD = 0.0f;
    for (int k = 0, x = begin; k < n; ++k, x += step) {
        auto const i = static_cast<std::size_t>(x);
        if (std::isnan(row.d[i])) {
            continue;
        }
        float const landing = s * row.landing[i];
        if (g.lookupRange > 0) {
            bestLanding = -std::numeric_limits<float>::infinity();
            for (int j = 1; j <= g.lookupRange; ++j) {
                int const o = x - j * step;
                if (o < 0 || o >= n || std::isnan(row.d[static_cast<std::size_t>(o)])) {
                    continue;
                }
                float const other = s * row.landing[static_cast<std::size_t>(o)];
                if (other > bestLanding) {
                    bestLanding = other;
                    bestD = row.d[static_cast<std::size_t>(o)];
                }
            }
        }
        if (bestLanding >= landing - 1e-3f && s * (bestD - row.d[i]) > g.threshold) {
            occluded[i] = 1;
        }
        if (g.lookupRange == 0 && landing > bestLanding) {
            bestLanding = landing;
            bestD = row.d[i];
        }
    }
}

// The marks of one row of the field, read by ReadRow, into row (indices from the field's corner).
void GradientRow(FieldRow const& values, GradientTest const& g, std::vector<unsigned char>& hidden,
                 std::vector<unsigned char>& row)
{
    int const n = static_cast<int>(values.d.size());
    row.assign(static_cast<std::size_t>(n), 0);
    // A run of hidden pixels touches its occluder on one end and extends into the background on the other:
    // the left end in a left view's field, the right end in a right view's.
    bool const backgroundToTheLeft = g.leftView;
    if (g.occluded) {
        OccludedRow(values, g, hidden);
        for (int x = 0; x < n;) {
            if (hidden[static_cast<std::size_t>(x)] == 0) {
                ++x;
                continue;
            }
            int last = x;
            while (last + 1 < n && hidden[static_cast<std::size_t>(last + 1)] != 0) {
                ++last;
            }
            int first = x;
            if (g.boundariesOnly) {
                first = last = backgroundToTheLeft ? last : first;
            }
            if (g.halo) {
                MarkSpan(row, first - g.extension, last + g.extension);
            } else if (!g.boundariesOnly) {
                MarkSpan(row, backgroundToTheLeft ? first - g.extension : first,
                         backgroundToTheLeft ? last : last + g.extension);
            } else {
                MarkSpan(row, first, last);
            }
            x = last + 1;
        }
    }
    if (!g.disoccluded) {
        return;
    }
    // A stretch: the disparity grows towards the occluders' side by more than the threshold over the lookup
    // range; its background side borders what only the other view shows.
    int const range = std::max(1, g.lookupRange);
    for (int x = 0; x + 1 < n; ++x) {
        if (std::isnan(values.d[static_cast<std::size_t>(x)])) {
            continue;
        }
        float rise = 0.0f;
        for (int k = 1; k <= range && x + k < n; ++k) {
            float const next = values.d[static_cast<std::size_t>(x + k)];
            if (!std::isnan(next)) {
                rise = std::max(rise, next - values.d[static_cast<std::size_t>(x)]);
            }
        }
        if (!(rise > g.threshold)) {
            continue;
        }
        int const width = g.boundariesOnly ? 1 : Width(rise) + (g.halo ? 0 : g.extension);
        int const grow = g.halo ? g.extension : 0;
        if (g.leftView) { // the background of a stretch lies to its right in a left view's field
            MarkSpan(row, x + 1 - grow, x + width + grow);
        } else {
            MarkSpan(row, x - width + 1 - grow, x + grow);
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
    FieldRow values;
    std::vector<unsigned char> hidden;
    std::vector<unsigned char> row;
    for (int y = band.y; y < band.t; ++y) {
        ReadRow(field, y, values);
        GradientRow(values, g, hidden, row);
        for (int x = band.x; x < band.r; ++x)
            if (row[static_cast<std::size_t>(x - field.bounds.x)] != 0) {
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
                         launch.param<bool>(4), 0, Extension(launch.param<float>(5)), false};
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

// ---- Lat-long forms: columns wrap around the frame's width ----

float WrapPosition(float x, int frameWidth)
{
    auto const w = static_cast<float>(frameWidth);
    return x - w * std::floor(x / w);
}

int FrameWidth(Launch const& launch, std::size_t param)
{
    return std::max(1, launch.param<KRP::Common::Detail::Int2>(param)[0]);
}

void LatLongCoherenceBand(Launch const& launch, Box const& band, void*)
{
    ImageView const& field = launch.image(0);
    ImageView const& other = launch.image(1);
    ImageView const& mask = launch.image(2);
    float const threshold = launch.param<float>(0);
    int const frameWidth = FrameWidth(launch, 1);
    float const squaredThreshold = threshold >= 0.0f ? threshold * threshold : -1.0f;
    auto const width = static_cast<float>(frameWidth);
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            Vector const d = At(field, x, y);
            float const cy = static_cast<float>(y) + d.v + 0.5f;
            if (!d.valid || cy < static_cast<float>(other.bounds.y) || cy >= static_cast<float>(other.bounds.t)) {
                Mark(mask, x, y);
                continue;
            }
            Vector const back = Bilinear(other, WrapPosition(static_cast<float>(x) + d.u, frameWidth),
                                                static_cast<float>(y) + d.v, frameWidth);
            float const du = WrapPosition(d.u + back.u + 0.5f * width, frameWidth) - 0.5f * width; // short way
            float const dv = d.v + back.v;
            if (!back.valid || !(du * du + dv * dv <= squaredThreshold)) {
                Mark(mask, x, y);
            }
        }
}

// A row of the field extended on both sides by margin pixels taken around the frame (NaN where the frame's
// column lies outside the field), landing positions counted on the extended row.
void ReadWrappedRow(ImageView const& field, int y, int frameWidth, int margin, FieldRow& row)
{
    Box const b = field.bounds;
    auto const n = static_cast<std::size_t>(b.width() + 2 * margin);
    row.d.resize(n);
    row.landing.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        int const column = WrapColumn(b.x + static_cast<int>(i) - margin, frameWidth);
        float d = std::numeric_limits<float>::quiet_NaN();
        if (column >= b.x && column < b.r) {
            Vector const v = At(field, column, y);
            d = v.valid ? v.u : d;
        }
        row.d[i] = d;
        row.landing[i] = static_cast<float>(i) + d;
    }
}

void LatLongGradientBand(Launch const& launch, Box const& band, void*)
{
    ImageView const& field = launch.image(0);
    ImageView const& mask = launch.image(1);
    GradientTest const g{launch.param<float>(0), launch.param<bool>(1), launch.param<bool>(2), launch.param<bool>(3),
                         launch.param<bool>(4), 0, Extension(launch.param<float>(5)), false};
    int const frameWidth = FrameWidth(launch, 6);
    if (!(g.threshold >= 0.0f) || field.channels < 2) {
        return;
    }
    FieldRow values;
    std::vector<unsigned char> hidden;
    std::vector<unsigned char> row;
    for (int y = band.y; y < band.t; ++y) {
        // The margin covers the longest vector of the row and the extension of its runs.
        float longest = 0.0f;
        for (int x = field.bounds.x; x < field.bounds.r; ++x) {
            Vector const v = At(field, x, y);
            longest = v.valid ? std::max(longest, std::fabs(v.u)) : longest;
        }
        int const margin = std::min({frameWidth, kMaxRun, static_cast<int>(longest) + g.extension + 2});
        ReadWrappedRow(field, y, frameWidth, margin, values);
        GradientRow(values, g, hidden, row);
        for (std::size_t i = 0; i < row.size(); ++i) {
            int const column = WrapColumn(field.bounds.x + static_cast<int>(i) - margin, frameWidth);
            if (row[i] != 0 && column >= band.x && column < band.r) {
                Mark(mask, column, y);
            }
        }
    }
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
        auto frame = [](char const* kernel) { return InputParam(kernel, "frame", kParamInt, 2); };
        std::vector<JIT::ParamDecl> coherence = params(kLatLongCoherenceKernel, {{"threshold", kParamFloat}});
        coherence.push_back(frame(kLatLongCoherenceKernel));
        RegisterKernel(KRP::Kernels::krpLatLongCoherenceOcclusionEstimator_rpp,
                       MakeDefinition(kLatLongCoherenceKernel, &LatLongCoherenceBand, coherence, 0),
                       {{Channels(2), Channels(2), Channels(1)}});
        std::vector<JIT::ParamDecl> gradient = params(kLatLongOcclusionKernel, {{"threshold", kParamFloat},
                                                                                {"leftView", kParamBool},
                                                                                {"boundariesOnly", kParamBool},
                                                                                {"detectOccluded", kParamBool},
                                                                                {"detectDisoccluded", kParamBool},
                                                                                {"dilation", kParamFloat}});
        gradient.push_back(frame(kLatLongOcclusionKernel));
        RegisterKernel(KRP::Kernels::krpLatLongOcclusionEstimator_rpp,
                       MakeDefinition(kLatLongOcclusionKernel, &LatLongGradientBand, gradient, 0), fieldAndMask);
    });
}

} // namespace KRP::PictureBuilder::Detail
