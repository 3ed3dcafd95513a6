#pragma once

#include "geometry/zkFundamentalMatrix.h"

#include <vector>

// The refinement of a fundamental matrix over inlier matches: Levenberg-Marquardt on the Sampson
// distances (the square roots of the Sampson errors: the first-order distances of a match from the
// epipolar relation, in both images at once) with their analytic derivatives, minimising the sum of
// their squares or, given a scale c, of Tukey's biweight (c^2 / 3 (1 - (1 - (d / c)^2)^3), d^2 for small
// d, c^2 / 3 from d = c on), which lets matches near c pull less and those beyond it not at all.
namespace Zelkor::Geomkit {

struct FeatureMatch;

class SampsonDistanceFit {
public:
    // Takes the conditioned positions of the matches; scale 0 for plain least squares.
    explicit SampsonDistanceFit(const std::vector<FeatureMatch*>& matches, double scale = 0.0);

    std::size_t size() const { return std::size_t(_positions.rows()); }

    // Refines the nine values of f, kept at unit length. False (f unchanged) when there are fewer matches
    // than nine or the distances at f are not finite.
    bool fitNineValues(Vector9d& f) const;
    // Refines a rank-2 F through seven values: its largest entry fixed, one column free, the third a
    // combination of those two. F ends with unit Frobenius norm. With fewer than seven matches F is only
    // put through its parameterisation; false then and when the distances at F are not finite.
    bool fitRankTwo(Matrix33d& F) const;

private:
    // The normal equations of the (weighted) distances in the nine values at f, J^T J and J^T d; the sum
    // minimised at f (infinity when it or they are not finite).
    double normalEquations(const Vector9d& f, Eigen::Matrix<double, 9, 9>& JtJ, Vector9d& Jtd) const;

    double _scale;
    // Per match: u1, v1, u2, v2, u2 u1, u2 v1, v2 u1, v2 v1.
    Eigen::Matrix<double, Eigen::Dynamic, 8> _positions;
    mutable Eigen::Matrix<double, Eigen::Dynamic, 9> _jacobian;
    mutable VectorXd _distances;
    mutable VectorXd _terms;
};

} // namespace Zelkor::Geomkit
