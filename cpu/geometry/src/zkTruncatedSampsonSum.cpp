#include "geometry/zkTruncatedSampsonSum.h"

#include "geometry/zkFeature.h"
#include "geometry/zkMapsac.h"

#include <base/zkVectorClones.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelkor::Geomkit {

namespace {

// The sums keep kLanes running sums (match i into lane i mod kLanes). The AVX2 clones compute kLanes
// terms at once with the same operations in the same order as the baseline ones (no fused multiply-add),
// so every processor gives the same bits.
constexpr std::size_t kLanes = 4;
constexpr std::size_t kBlock = PackedMatchPositions::kBlock;

// min(Sampson error, t) of one match; a non-finite error gives t.
inline double cappedSampson(const double* __restrict f, double t, double u1, double v1, double u2, double v2)
{
    const double a0 = f[0] * u1 + f[1] * v1 + f[2], a1 = f[3] * u1 + f[4] * v1 + f[5], a2 = f[6] * u1 + f[7] * v1 + f[8];
    const double b0 = f[0] * u2 + f[3] * v2 + f[6], b1 = f[1] * u2 + f[4] * v2 + f[7];
    const double r = u2 * a0 + v2 * a1 + a2;
    const double e = r * r / (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1);
    return e < t ? e : t;
}

// The running sums of lanes after the terms of matches start .. start + Block - 1 (those from n on
// count 0).
template <std::size_t Block>
inline void addBlock(const double* __restrict f, double t, const double* __restrict u1, const double* __restrict v1,
                     const double* __restrict u2, const double* __restrict v2, std::size_t start, std::size_t n,
                     double lanes[kLanes])
{
    const std::size_t count = std::min(Block, n - start);
    double capped[Block];
    for (std::size_t i = 0; i < Block; ++i) {
        const std::size_t k = start + i;
        const double c = cappedSampson(f, t, u1[k], v1[k], u2[k], v2[k]);
        capped[i] = i < count ? c : 0.0;
    }
    for (std::size_t i = 0; i < Block; i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j)
            lanes[j] += capped[i + j];
}

inline double total(const double lanes[kLanes]) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }

ZK_VECTOR_CLONES
double sumInOrder(const double* __restrict f, double t, const double* __restrict u1, const double* __restrict v1,
                  const double* __restrict u2, const double* __restrict v2, std::size_t n, double bound)
{
    double lanes[kLanes] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t start = 0; start < n; start += kBlock) {
        addBlock<kBlock>(f, t, u1, v1, u2, v2, start, n, lanes);
        if (total(lanes) > bound)
            return Mapsac::kLargeError;
    }
    return total(lanes);
}

// The screen's terms: lower bounds of the capped terms, in single precision. er bounds, for every match,
// the distance of both the single- and the double-precision r from the exact one, eDenominator how far
// the double-precision denominator may exceed the single-precision one (see truncatedSampsonSumExceeds).
struct ScreenConstants {
    float f[9];
    float er, eDenominator;
    float t;      // the threshold rounded down
    float shrink; // covers the rounding of the quotient and of the denominator's bound
};

constexpr std::size_t kScreenLanes = 8;
// The screen adds up its lanes once per block: a longer block than the sum's.
constexpr std::size_t kScreenBlock = 32;
constexpr std::size_t kLargestScreenedCount = std::size_t(1) << 22;

// True once the partial sum of the lower bounds, in blocks of kScreenBlock, passes limit. The positions
// are padded to whole blocks with NaN, whose bounds are 0.
ZK_VECTOR_CLONES
bool lowerSumPasses(const ScreenConstants& k, const float* __restrict u1, const float* __restrict v1,
                    const float* __restrict u2, const float* __restrict v2, std::size_t n, double limit)
{
    const float f0 = k.f[0], f1 = k.f[1], f2 = k.f[2], f3 = k.f[3], f4 = k.f[4], f5 = k.f[5], f6 = k.f[6], f7 = k.f[7],
                f8 = k.f[8];
    const float er = k.er, eDenominator = k.eDenominator, t = k.t, shrink = k.shrink;
    float lanes[kScreenLanes] = {};
    for (std::size_t start = 0; start < n; start += kScreenBlock) {
        for (std::size_t i = 0; i < kScreenBlock; i += kScreenLanes)
            for (std::size_t j = 0; j < kScreenLanes; ++j) {
                const std::size_t m = start + i + j;
                const float a0 = f0 * u1[m] + f1 * v1[m] + f2, a1 = f3 * u1[m] + f4 * v1[m] + f5,
                            a2 = f6 * u1[m] + f7 * v1[m] + f8;
                const float b0 = f0 * u2[m] + f3 * v2[m] + f6, b1 = f1 * u2[m] + f4 * v2[m] + f7;
                const float r = u2[m] * a0 + v2[m] * a1 + a2;
                const float rLow = std::fabs(r) - er;
                const float q = rLow * rLow / (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1 + eDenominator) * shrink;
                const float capped = q < t ? q : t;
                // |r| within its error bound, or a quotient that is not a number, bounds nothing: 0 (one
                // selection for both conditions keeps the loop vectorisable).
                lanes[j] += (rLow > 0.0f) & (q == q) ? capped : 0.0f;
            }
        float sum = 0.0f;
        for (float lane : lanes)
            sum += lane;
        if (double(sum) > limit)
            return true;
    }
    return false;
}

void resizePadded(PackedMatchPositions& positions, std::size_t count)
{
    const std::size_t padded = (count + kBlock - 1) / kBlock * kBlock;
    for (std::vector<double>* coordinate : {&positions.u1, &positions.v1, &positions.u2, &positions.v2})
        coordinate->assign(padded, 0.0);
    const std::size_t screenPadded = (count + kScreenBlock - 1) / kScreenBlock * kScreenBlock;
    for (std::vector<float>* coordinate : {&positions.u1f, &positions.v1f, &positions.u2f, &positions.v2f})
        coordinate->assign(screenPadded, std::numeric_limits<float>::quiet_NaN());
    positions.count = count;
    positions.largest1 = positions.largest2 = 0.0;
}

} // namespace

void PackedMatchPositions::assign(const std::vector<FeatureMatch*>* matches)
{
    const std::size_t n = matches ? matches->size() : 0;
    resizePadded(*this, n);
    for (std::size_t i = 0; i < n; ++i) {
        const FeatureMatch* m = (*matches)[i];
        const GvVec2& x1 = m->first->getConditionedPosition();
        const GvVec2& x2 = m->second->getConditionedPosition();
        u1[i] = u1f[i] = x1.x;
        v1[i] = v1f[i] = x1.y;
        u2[i] = u2f[i] = x2.x;
        v2[i] = v2f[i] = x2.y;
        // Non-finite coordinates only weaken the screen: the bounds of their terms are 0.
        largest1 = std::fmax(largest1, std::fmax(std::fabs(u1[i]), std::fabs(v1[i])));
        largest2 = std::fmax(largest2, std::fmax(std::fabs(u2[i]), std::fabs(v2[i])));
    }
}

double truncatedSampsonSum(const Vector9d& fn, double t, const PackedMatchPositions& p, double bound)
{
    return sumInOrder(fn.data(), t, p.u1.data(), p.v1.data(), p.u2.data(), p.v2.data(), p.count, bound);
}

// Why the screen's terms are lower bounds. The positions are single-precision values, so only f is
// rounded on the way to single precision (relative 2^-24, or 2^-150 absolute below the normal range).
// With U1 and U2 the largest coordinate magnitudes, |a0| is at most M(a0) = (|f0| + |f1|) U1 + |f2| for
// every match, and likewise for a1, a2, b0 and b1; |r| is at most M(r) = U2 (M(a0) + M(a1)) + M(a2).
// Three products and two sums put a single-precision a0 within about 5 x 2^-24 M(a0) of the exact value
// and the double one within 4 x 2^-53 M(a0); r, built from those, within about 12 x 2^-24 M(r). The
// screen takes 64 x 2^-24 M(r) (plus 2^-60 for what the single-precision range loses) off |r|, which
// leaves at most the double |r|; and it adds 128 x 2^-24 (M(a0)^2 + M(a1)^2 + M(b0)^2 + M(b1)^2) (plus
// 2^-100) to the single-precision denominator, which covers the double one's larger a and b and the
// rounding of both sums of squares. Its quotient then exceeds the double error by at most a few
// roundings of single precision, which the factor 1 - 2^-18 takes back, and the cap rounded down keeps
// the bound below the double capped term. A non-finite value anywhere gives 0. The partial sum of k
// bounds in single precision is at most (1 + 2^-24)^k times their exact sum, and the double sum of all n
// terms at least (1 - 2^-53)^n times theirs; so once the partial sum passes bound x (1 + 4 n 2^-24) the
// double sum passes the bound.
bool truncatedSampsonSumExceeds(const Vector9d& fn, double t, const PackedMatchPositions& p, double bound)
{
    // Beyond this count the partial sum's rounding could outgrow the margin.
    if (p.count > kLargestScreenedCount)
        return false;
    const double e = std::ldexp(1.0, -24);
    auto magnitude = [&fn](int i, int j, int k, double largest) {
        return (std::fabs(fn(i)) + std::fabs(fn(j))) * largest + std::fabs(fn(k));
    };
    const double ma0 = magnitude(0, 1, 2, p.largest1), ma1 = magnitude(3, 4, 5, p.largest1),
                 ma2 = magnitude(6, 7, 8, p.largest1);
    const double mb0 = magnitude(0, 3, 6, p.largest2), mb1 = magnitude(1, 4, 7, p.largest2);
    const double mr = p.largest2 * (ma0 + ma1) + ma2;
    ScreenConstants k;
    for (int i = 0; i < 9; ++i)
        k.f[i] = float(fn(i));
    k.er = float(64.0 * e * mr + std::ldexp(1.0, -60));
    k.eDenominator = float(128.0 * e * (ma0 * ma0 + ma1 * ma1 + mb0 * mb0 + mb1 * mb1) + std::ldexp(1.0, -100));
    k.t = float(t * (1.0 - 4.0 * e));
    k.shrink = float(1.0 - std::ldexp(1.0, -18));
    const double limit = bound * (1.0 + 4.0 * double(p.count) * e);
    return lowerSumPasses(k, p.u1f.data(), p.v1f.data(), p.u2f.data(), p.v2f.data(), p.count, limit);
}

} // namespace Zelkor::Geomkit
