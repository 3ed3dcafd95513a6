/*
 * Gives the squared error of a match in conditioned coordinates, as the distance of the second
 * point from the point or line predicted by the first.
 */
#include "features/zkMotionModel.h"

#include <geometry/zkFeature.h>

namespace Zelkor::Geomkit {

float HomographyMotionModel::sqrModelError(const Feature* first, const Feature* second) const
{
    const GvVec2 &a = first->getConditionedPosition(), &b = second->getConditionedPosition();
    const Eigen::Vector3d p = homography * Eigen::Vector3d(a.x, a.y, 1.0);
    const double dx = double(b.x) - p[0] / p[2], dy = double(b.y) - p[1] / p[2];
    return float(dx * dx + dy * dy);
}

float FundamentalMatrixMotionModel::sqrModelError(const Feature* first, const Feature* second) const
{
    const GvVec2 &a = first->getConditionedPosition(), &b = second->getConditionedPosition();
    const Eigen::Vector3d l = fundamentalMatrix * Eigen::Vector3d(a.x, a.y, 1.0);
    const double e = double(b.x) * l[0] + double(b.y) * l[1] + l[2];
    // For l = (3, 4, 0) and b = (1, 1), e is 7 and the result 49 / 25 = 1.96. The tiny term keeps
    // the divisor above zero.
    return float(e * e / (l[0] * l[0] + l[1] * l[1] + 1.1754943508222875e-38));
}

} // namespace Zelkor::Geomkit
