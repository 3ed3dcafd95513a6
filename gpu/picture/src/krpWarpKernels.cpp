// The kernel krpImageWarper: Lanczos and bilinear backward warps.

#include "krpWarpKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace KRP::Kernels {
KRP::Compute::ProgramSource const krpImageWarper_rpp(KRP::Compute::ProgramSource::HashOfName("krpImageWarper"));
KRP::Compute::ProgramSource const krpLatLongImageWarper_rpp(
    KRP::Compute::ProgramSource::HashOfName("krpLatLongImageWarper"));
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

namespace {

using KRP::Kernel::ImageView;
using Box = Zelkor::Math::Rect<int>;

constexpr int kLanczosRadius = 3;
constexpr int kLanczosTaps = 2 * kLanczosRadius;
// Sample positions are limited to this many pixels beyond the source before they become integers; every tap
// beyond the edge reads the edge anyway.
constexpr float kOutsideMargin = 8.0f;

// The Lanczos window of radius 3, sinc(t) sinc(t / 3), at the six taps t_k = f + 2 - k (k = 0 .. 5) of a
// fraction f in (0, 1), up to a factor common to the six taps (the caller normalises them), from one sine-cosine
// pair: sin(pi t_k) = (-1)^k sin(pi f), and sin(pi t_k / 3) = sin(a + (2 - k) pi / 3) with a = pi f / 3 expands
// into sin a and cos a. Away from the taps' centre the common factor 3 sin(pi f) / pi^2 is left out; within a
// millionth of a pixel of it the window is evaluated whole (1 at the centre). Equal to the window evaluated tap by
// tap within float rounding once normalised.
void LanczosTaps(float f, float* weight)
{
    constexpr float pi = std::numbers::pi_v<float>;
    constexpr float half = 0.5f, rootHalf = 0.5f * std::numbers::sqrt3_v<float>;
    constexpr float centre = 1e-6f;
    float const a = pi * f / static_cast<float>(kLanczosRadius);
    float const sinA = std::sin(a), cosA = std::cos(a);
    // sin(a + m pi / 3) for m = 2, 1, 0, -1, -2, -3, signed by (-1)^k
    float const third[kLanczosTaps] = {rootHalf * cosA - half * sinA, -(half * sinA + rootHalf * cosA), sinA,
                                       -(half * sinA - rootHalf * cosA), -half * sinA - rootHalf * cosA, sinA};
    bool const nearCentre = f < centre || f > 1.0f - centre;
    float const common = nearCentre ? static_cast<float>(kLanczosRadius) * std::sin(pi * f) / (pi * pi) : 1.0f;
    for (int k = 0; k < kLanczosTaps; ++k) {
        float const t = f + static_cast<float>(kLanczosRadius - 1 - k);
        weight[k] = std::fabs(t) < centre ? 1.0f : common * third[k] / (t * t);
    }
}

// The taps of one axis: first index and normalised weights.
struct Taps {
    int first;
    int count;
    float weight[kLanczosTaps];
};

Taps AxisTaps(float position, bool lanczos)
{
    float const base = std::floor(position);
    float const f = position - base;
    Taps taps{};
    if (f == 0.0f) { // on a pixel: that pixel alone, exactly
        taps.first = static_cast<int>(base);
        taps.count = 1;
        taps.weight[0] = 1.0f;
    } else if (lanczos) {
        taps.first = static_cast<int>(base) - kLanczosRadius + 1;
        taps.count = kLanczosTaps;
        LanczosTaps(f, taps.weight);
        float sum = 0.0f;
        for (int k = 0; k < kLanczosTaps; ++k) {
            sum += taps.weight[k];
        }
        for (int k = 0; k < kLanczosTaps; ++k) {
            taps.weight[k] /= sum;
        }
    } else {
        taps.first = static_cast<int>(base);
        taps.count = 2;
        taps.weight[0] = 1.0f - f;
        taps.weight[1] = f;
    }
    return taps;
}

void WritePixel(ImageView const& output, int x, int y, int channels, float const* values)
{
    for (int c = 0; c < channels; ++c) {
        *output.at<float>(x, y, c) = values[c];
    }
}

void WarpKernelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    WarpBand(launch.image(0), launch.image(1), launch.image(2), band, launch.channels(), launch.param<bool>(0));
}

void LatLongWarpKernelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    int const frameWidth = launch.param<KRP::Common::Detail::Int2>(1)[0];
    WarpBand(launch.image(0), launch.image(1), launch.image(2), band, launch.channels(), launch.param<bool>(0),
             std::max(frameWidth, 1));
}

// The source column of tap column c: wrapped around the frame's width when there is one, then limited to the
// source's columns.
int SourceColumn(int c, Box const& s, int frameWidth)
{
    if (frameWidth > 0) {
        c %= frameWidth;
        c += c < 0 ? frameWidth : 0;
    }
    return std::clamp(c, s.x, s.r - 1);
}

// A warped sample whose taps met a sample that is not a finite number. When the pixel nearest the position is such a
// sample, the result is that sample (a damaged pixel stays damaged); otherwise the finite taps alone, their weights
// normalised again (the nearest pixel alone when those weights nearly cancel), so that one damaged pixel does not
// spread over the filter's footprint.
float FiniteTapsSample(ImageView const& source, Box const& s, int frameWidth, Taps const& tx, Taps const& ty, float sx,
                       float sy, int c)
{
    int const nearestColumn = SourceColumn(static_cast<int>(std::floor(sx + 0.5f)), s, frameWidth);
    int const nearestRow = std::clamp(static_cast<int>(std::floor(sy + 0.5f)), s.y, s.t - 1);
    float const nearest = *source.at<float>(nearestColumn, nearestRow, c);
    if (!std::isfinite(nearest)) {
        return nearest;
    }
    float sum = 0.0f, weights = 0.0f;
    for (int j = 0; j < ty.count; ++j) {
        int const row = std::clamp(ty.first + j, s.y, s.t - 1);
        for (int i = 0; i < tx.count; ++i) {
            float const value = *source.at<float>(SourceColumn(tx.first + i, s, frameWidth), row, c);
            if (std::isfinite(value)) {
                float const w = tx.weight[i] * ty.weight[j];
                sum += w * value;
                weights += w;
            }
        }
    }
    constexpr float kLeastWeight = 1e-3f;
    return std::fabs(weights) < kLeastWeight ? nearest : sum / weights;
}

// Sums that are not finite numbers taken again from the finite taps (FiniteTapsSample).
void RepairSums(float* sum, ImageView const& source, Box const& s, int frameWidth, Taps const& tx, Taps const& ty,
                float sx, float sy, int channels)
{
    for (int c = 0; c < channels; ++c) {
        if (!std::isfinite(sum[c])) {
            sum[c] = FiniteTapsSample(source, s, frameWidth, tx, ty, sx, sy, c);
        }
    }
}

} // namespace

void WarpBand(ImageView const& source, ImageView const& vectors, ImageView const& output, Box const& band,
              int channels, bool lanczos, int frameWidth)
{
    channels = std::clamp(std::min({channels, source.channels, output.channels}), 0, 4);
    Box const cut = band.intersect(output.bounds);
    Box const s = source.bounds;
    if (cut.isEmpty() || channels == 0 || s.isEmpty() || vectors.channels < 2) {
        return;
    }
    float const zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int y = cut.y; y < cut.t; ++y) {
        for (int x = cut.x; x < cut.r; ++x) {
            if (!vectors.contains(x, y)) {
                WritePixel(output, x, y, channels, zero);
                continue;
            }
            float const u = *vectors.at<float>(x, y, 0);
            float const v = *vectors.at<float>(x, y, 1);
            if (!std::isfinite(u) || !std::isfinite(v)) {
                WritePixel(output, x, y, channels, zero);
                continue;
            }
            float sx = static_cast<float>(x) + u;
            if (frameWidth > 0) { // any whole number of turns around the frame lands on the same column
                sx -= static_cast<float>(frameWidth) * std::floor(sx / static_cast<float>(frameWidth));
            } else {
                sx = std::clamp(sx, s.x - kOutsideMargin, s.r + kOutsideMargin);
            }
            float const sy = std::clamp(static_cast<float>(y) + v, s.y - kOutsideMargin, s.t + kOutsideMargin);
            Taps const tx = AxisTaps(sx, lanczos);
            Taps const ty = AxisTaps(sy, lanczos);
            float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            bool const inside = frameWidth <= 0 && tx.first >= s.x && tx.first + tx.count <= s.r &&
                                ty.first >= s.y && ty.first + ty.count <= s.t;
            if (inside) { // every tap inside the source: the same sums, without clamping each tap
                for (int c = 0; c < channels; ++c) {
                    for (int j = 0; j < ty.count; ++j) {
                        float const* const samples = source.at<float>(tx.first, ty.first + j, c);
                        for (int i = 0; i < tx.count; ++i) {
                            sum[c] += (tx.weight[i] * ty.weight[j]) * samples[i * source.columnStride];
                        }
                    }
                }
                RepairSums(sum, source, s, frameWidth, tx, ty, sx, sy, channels);
                WritePixel(output, x, y, channels, sum);
                continue;
            }
            for (int j = 0; j < ty.count; ++j) {
                int const row = std::clamp(ty.first + j, s.y, s.t - 1);
                for (int i = 0; i < tx.count; ++i) {
                    int const column = SourceColumn(tx.first + i, s, frameWidth);
                    float const w = tx.weight[i] * ty.weight[j];
                    for (int c = 0; c < channels; ++c) {
                        sum[c] += w * *source.at<float>(column, row, c);
                    }
                }
            }
            RepairSums(sum, source, s, frameWidth, tx, ty, sx, sy, channels);
            WritePixel(output, x, y, channels, sum);
        }
    }
}

void RegisterWarpKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace KRP::Common::Detail;
        RegisterKernel(KRP::Kernels::krpImageWarper_rpp,
                       MakeDefinition(kImageWarperKernel, &WarpKernelBand,
                                      {InputParam(kImageWarperKernel, "useLanczos", KRP::CodeGen::kParamBool)}),
                       {{AnyChannels(), Channels(2), SameChannelsAs(0)}});
        RegisterKernel(KRP::Kernels::krpLatLongImageWarper_rpp,
                       MakeDefinition(kLatLongImageWarperKernel, &LatLongWarpKernelBand,
                                      {InputParam(kLatLongImageWarperKernel, "useLanczos", KRP::CodeGen::kParamBool),
                                       InputParam(kLatLongImageWarperKernel, "frame", KRP::CodeGen::kParamInt, 2)}),
                       {{AnyChannels(), Channels(2), SameChannelsAs(0)}});
    });
}

} // namespace KRP::PictureBuilder::Detail
