#include "zkSolverAlignment.h"

#include <binoq/zkBinoqAlignTypes.h>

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
    const Matrix33d& M = _right.getOutputWarp();
    double x = match.rightX;
    double y = match.rightY;
    const double w = M(2, 0) * x + M(2, 1) * y + M(2, 2);
    if (w != 0.0) { // a NaN counts as not zero
        const double mappedX = (M(0, 0) * x + M(0, 1) * y + M(0, 2)) / w;
        y = (M(1, 0) * x + M(1, 1) * y + M(1, 2)) / w;
        x = mappedX;
    }
    if (_right.getAlignmentType() & kAlignVerticalSkew) {
        const Qv::Image::Box& box = _right.getFormat();
        const double u = (x - box.x()) / double(box.r() - box.x());
        const double v = (y - box.y()) / double(box.t() - box.y());
        const Vector4d& c = _right.getForwardSkewOffsets();
        y += (1.0 - v) * ((1.0 - u) * c(0) + u * c(1)) + v * ((1.0 - u) * c(2) + u * c(3));
    }
    return y;
}

} // namespace Zelkor::Binoq
