#pragma once

#include "geometry/zkFundamentalMatrix.h"

#include <cstddef>
#include <vector>

// The ranking error of the fundamental-matrix search: over all matches, the Sampson error of a candidate
// capped at the threshold, summed in a fixed order, and a screen that proves early that a candidate's sum
// exceeds a bound without computing that sum.
namespace Zelkor::Geomkit {

struct FeatureMatch;

// The conditioned positions of a list of matches, one array per coordinate, padded with zeros to whole
// blocks of kBlock matches (the padding's errors are never counted); the same in single precision (the
// positions are single-precision values), and the largest magnitude of a coordinate in each image.
struct PackedMatchPositions {
    static constexpr std::size_t kBlock = 16;

    void assign(const std::vector<FeatureMatch*>* matches);

    std::vector<double> u1, v1, u2, v2;
    std::vector<float> u1f, v1f, u2f, v2f;
    double largest1 = 0.0, largest2 = 0.0;
    std::size_t count = 0;
};

// Sum over the matches of min(Sampson error under fn, t), a non-finite error counting as t. Match i goes
// into running sum i mod 4, the total is (s0 + s1) + (s2 + s3), and once the total after a block of
// kBlock matches passes the bound the result is kLargeError. Every term is non-negative, so the result is
// kLargeError exactly when the complete sum exceeds the bound, and the complete sum otherwise.
double truncatedSampsonSum(const Vector9d& fn, double t, const PackedMatchPositions& positions, double bound);

// True only when truncatedSampsonSum(fn, t, positions, bound) exceeds the bound: a screen that settles
// most comparisons of a losing candidate at a fraction of the sum's cost. It sums, in single precision
// over twice as many lanes, a lower bound of every capped term (the term of single-precision arithmetic
// less a bound of its rounding error and of that of the double-precision term) and stops once the
// partial sum passes the bound by more than its own rounding can explain. False when it cannot tell
// (then also for some sums just above the bound).
bool truncatedSampsonSumExceeds(const Vector9d& fn, double t, const PackedMatchPositions& positions, double bound);

} // namespace Zelkor::Geomkit
