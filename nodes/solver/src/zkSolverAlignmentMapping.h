#pragma once

// Where a position of a view lands after the view's vertical-alignment correction: the sampler's output
// warp (homogeneous; a position at infinity stays where it is), then, when the alignment type has the
// vertical-skew bit, the forward skew offset interpolated over the sampler's format box at the warped
// position (none over a box without area). Computed in double precision.

#include <binoq/zkBinoqAlignmentSampler.h>
#include <imaging/zkVector.h>

namespace Zelkor::Binoq {

constexpr int kVerticalSkewAlignmentBit = 0x20;

inline void MapThroughAlignment(const BinoqAlignmentSampler& sampler, GvVec2& position)
{
    const Matrix33d& W = sampler.getOutputWarp();
    double x = position.x;
    double y = position.y;
    const double w = W(2, 0) * x + W(2, 1) * y + W(2, 2);
    if (w != 0.0) {
        const double wx = (W(0, 0) * x + W(0, 1) * y + W(0, 2)) / w;
        const double wy = (W(1, 0) * x + W(1, 1) * y + W(1, 2)) / w;
        x = wx;
        y = wy;
    }
    const Qv::Image::Box& box = sampler.getFormat();
    // A box without area carries no skew (its offsets are 0) and cannot be interpolated over.
    if ((sampler.getAlignmentType() & kVerticalSkewAlignmentBit) && box.r() > box.x() && box.t() > box.y()) {
        const Vector4d& s = sampler.getForwardSkewOffsets();
        const double u = (x - box.x()) / double(box.r() - box.x());
        const double v = (y - box.y()) / double(box.t() - box.y());
        y += (1.0 - v) * ((1.0 - u) * s[0] + u * s[1]) + v * ((1.0 - u) * s[2] + u * s[3]);
    }
    position = GvVec2(float(x), float(y));
}

} // namespace Zelkor::Binoq
