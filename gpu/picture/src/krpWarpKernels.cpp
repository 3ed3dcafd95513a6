// The kernel krpImageWarper: Lanczos and bilinear backward warps.

#include "krpWarpKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <numbers>
#include <vector>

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
// fraction f in (0, 1), up to a factor common to the six taps (normalised away), from one sine-cosine pair:
// sin(pi t_k) = (-1)^k sin(pi f), and sin(pi t_k / 3) = sin(a + (2 - k) pi / 3) with a = pi f / 3 expands into
// sin a and cos a. Away from the taps' centre the common factor 3 sin(pi f) / pi^2 is left out; within a
// millionth of a pixel of it the window is evaluated whole (1 at the centre). Equal to the window evaluated tap by
// tap within float rounding once normalised.
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kCentre = 1e-6f;

// The taps of one axis: first index and normalised weights.
struct Taps {
    int first;
    int count;
    float weight[kLanczosTaps];
};

// The normalised Lanczos weights of n fractions from their sine-cosine pairs and common factors, tap-major
// (weight[k n + p]): one vectorised loop over the positions, each position's weights made and summed in the
// window's order.
KRP_VECTOR_CLONES void LanczosWeights(float const* __restrict fraction, float const* __restrict sinA,
                                      float const* __restrict cosA, float const* __restrict common, int n,
                                      float* __restrict weight)
{
    constexpr float half = 0.5f, rootHalf = 0.5f * std::numbers::sqrt3_v<float>;
    for (int p = 0; p < n; ++p) {
        float const f = fraction[p], s = sinA[p], c = cosA[p], m = common[p];
        // sin(a + m pi / 3) for m = 2, 1, 0, -1, -2, -3, signed by (-1)^k
        float const third[kLanczosTaps] = {rootHalf * c - half * s, -(half * s + rootHalf * c), s,
                                           -(half * s - rootHalf * c), -half * s - rootHalf * c, s};
        float w[kLanczosTaps];
        for (int k = 0; k < kLanczosTaps; ++k) {
            float const t = f + static_cast<float>(kLanczosRadius - 1 - k);
            float const q = m * third[k] / (t * t);
            w[k] = std::fabs(t) < kCentre ? 1.0f : q;
        }
        float sum = 0.0f;
        for (int k = 0; k < kLanczosTaps; ++k) {
            sum += w[k];
        }
        for (int k = 0; k < kLanczosTaps; ++k) {
            weight[static_cast<std::ptrdiff_t>(k) * n + p] = w[k] / sum;
        }
    }
}

// The taps of a row of positions along one axis: a position on a pixel takes that pixel alone, exactly; otherwise
// the six Lanczos taps (the sine-cosine pairs position by position, the weights of the whole row in LanczosWeights)
// or the two bilinear ones.
class RowTaps {
public:
    void make(float const* position, int n, bool lanczos)
    {
        _n = n;
        _lanczos = lanczos;
        for (std::vector<float>* v : {&_fraction, &_sinA, &_cosA, &_common}) {
            v->resize(static_cast<std::size_t>(n));
        }
        _base.resize(static_cast<std::size_t>(n));
        _weight.resize(static_cast<std::size_t>(n) * kLanczosTaps);
        for (int p = 0; p < n; ++p) {
            float const base = std::floor(position[p]);
            float const f = position[p] - base;
            _base[static_cast<std::size_t>(p)] = static_cast<int>(base);
            _fraction[static_cast<std::size_t>(p)] = f;
            float sinA = 0.0f, cosA = 1.0f, common = 1.0f;
            if (lanczos && f != 0.0f) {
                float const a = kPi * f / static_cast<float>(kLanczosRadius);
                sinA = std::sin(a);
                cosA = std::cos(a);
                bool const nearCentre = f < kCentre || f > 1.0f - kCentre;
                common = nearCentre ? static_cast<float>(kLanczosRadius) * std::sin(kPi * f) / (kPi * kPi) : 1.0f;
            }
            _sinA[static_cast<std::size_t>(p)] = sinA;
            _cosA[static_cast<std::size_t>(p)] = cosA;
            _common[static_cast<std::size_t>(p)] = common;
        }
        if (lanczos) {
            LanczosWeights(_fraction.data(), _sinA.data(), _cosA.data(), _common.data(), n, _weight.data());
        }
    }

    Taps at(int p) const
    {
        float const f = _fraction[static_cast<std::size_t>(p)];
        int const base = _base[static_cast<std::size_t>(p)];
        Taps taps{};
        if (f == 0.0f) {
            taps.first = base;
            taps.count = 1;
            taps.weight[0] = 1.0f;
        } else if (_lanczos) {
            taps.first = base - kLanczosRadius + 1;
            taps.count = kLanczosTaps;
            for (int k = 0; k < kLanczosTaps; ++k) {
                taps.weight[k] = _weight[static_cast<std::size_t>(k) * static_cast<std::size_t>(_n) + p];
            }
        } else {
            taps.first = base;
            taps.count = 2;
            taps.weight[0] = 1.0f - f;
            taps.weight[1] = f;
        }
        return taps;
    }

private:
    int _n = 0;
    bool _lanczos = false;
    std::vector<int> _base;
    std::vector<float> _fraction, _sinA, _cosA, _common, _weight;
};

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
    int const n = cut.width();
    std::vector<float> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
    std::vector<char> valid(static_cast<std::size_t>(n));
    RowTaps rowX, rowY;
    for (int y = cut.y; y < cut.t; ++y) {
        // The row's sample positions and their taps first (0 where the vectors are missing or not finite).
        for (int x = cut.x; x < cut.r; ++x) {
            std::size_t const p = static_cast<std::size_t>(x - cut.x);
            float const u = vectors.contains(x, y) ? *vectors.at<float>(x, y, 0) : 0.0f;
            float const v = vectors.contains(x, y) ? *vectors.at<float>(x, y, 1) : 0.0f;
            valid[p] = vectors.contains(x, y) && std::isfinite(u) && std::isfinite(v);
            if (!valid[p]) {
                xs[p] = ys[p] = 0.0f;
                continue;
            }
            float sx = static_cast<float>(x) + u;
            if (frameWidth > 0) { // any whole number of turns around the frame lands on the same column
                sx -= static_cast<float>(frameWidth) * std::floor(sx / static_cast<float>(frameWidth));
            } else {
                sx = std::clamp(sx, s.x - kOutsideMargin, s.r + kOutsideMargin);
            }
            xs[p] = sx;
            ys[p] = std::clamp(static_cast<float>(y) + v, s.y - kOutsideMargin, s.t + kOutsideMargin);
        }
        rowX.make(xs.data(), n, lanczos);
        rowY.make(ys.data(), n, lanczos);
        for (int x = cut.x; x < cut.r; ++x) {
            int const p = x - cut.x;
            if (!valid[static_cast<std::size_t>(p)]) {
                WritePixel(output, x, y, channels, zero);
                continue;
            }
            float const sx = xs[static_cast<std::size_t>(p)], sy = ys[static_cast<std::size_t>(p)];
            Taps const tx = rowX.at(p);
            Taps const ty = rowY.at(p);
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
