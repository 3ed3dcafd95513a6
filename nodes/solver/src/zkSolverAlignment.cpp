/*
 * Fits or interpolates a vertical correction for the right view and measures matches against it.
 * Either fit or predict fills the samplers that correctedRightY reads, so one must succeed first.
 * MatchResidualBound works apart from them, turning residuals into a cut-off.
 */
#include "zkSolverAlignment.h"

#include <binoq/zkBinoqAlignTypes.h>
#include <binoq/zkBinoqAlignmentMapping.h>

#include <algorithm>
#include <cmath>

namespace Zelkor::Binoq {

namespace {

constexpr int kAlignmentMethods = kAlignScale | kAlignShift | kAlignRotate | kAlignPerspective;

} // namespace

RightViewAlignment::RightViewAlignment(const ZkRectI& format)
    : _calculator(kBinoqAlignRight, kAlignmentMethods, Qv::Image::Box(format.x, format.y, format.r, format.t))
{
}

bool RightViewAlignment::fit(const std::vector<MatchedFeaturePair>& matches)
{
    const Matrix34d none = Matrix34d::Zero();
    return _calculator.calculateVerticalAlignment(_left, _right, matches, none, none);
}

bool RightViewAlignment::predict(BinoqDataProviderI* provider, double time)
{
    return _calculator.calculateVerticalAlignment(provider, _left, _right, time);
}

float RightViewAlignment::tolerance(float units) const
{
    const Qv::Image::Box& box = _calculator.getBox();
    // For a format 4096 wide, 5 units give 10 pixels.
    return float(box.r() - box.x()) * units * (1.0f / 2048.0f);
}

double RightViewAlignment::correctedRightY(const MatchedFeaturePair& match) const
{
    double x = match.rightX;
    double y = match.rightY;
    ForwardGlobalCorrection(_right, x, y);
    return y;
}

double MatchResidualBound(const std::vector<double>& residuals, float tolerance, float floor)
{
    std::vector<double> kept;
    // The strict comparison also drops NaN, which would break the ordering nth_element needs.
    for (double r : residuals)
        if (std::abs(r) < double(tolerance))
            kept.push_back(r);
    if (kept.empty())
        return double(tolerance);
    // Needs a non-empty list, which it reorders; an even count yields the upper middle value.
    const auto median = [](std::vector<double>& values) {
        const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    const double centre = median(kept);
    for (double& r : kept)
        r = std::abs(r - centre);
    // Residuals 0.1, 0.2 and 0.3 have centre 0.2 and median deviation 0.1, so the spread is about
    // 0.74.
    const double spread = kMatchResidualSpread * 1.4826 * median(kept);
    // Applied last, the tolerance wins over a larger floor.
    return std::min(double(tolerance), std::max(double(floor), spread));
}

} // namespace Zelkor::Binoq
