#include "zkSolverAlignment.h"

#include <binoq/zkBinoqAlignTypes.h>
#include <binoq/zkBinoqAlignmentMapping.h>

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
    return float(box.r() - box.x()) * units * (1.0f / 2048.0f);
}

double RightViewAlignment::correctedRightY(const MatchedFeaturePair& match) const
{
    double x = match.rightX;
    double y = match.rightY;
    ForwardGlobalCorrection(_right, x, y);
    return y;
}

} // namespace Zelkor::Binoq
