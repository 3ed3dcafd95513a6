#pragma once

// The solver's backward warp of a frame along a vector field: warped(p) = frame(p + u(p)), Catmull-Rom cubic,
// clamped to the frame's edge. It stands in for the picture builder's image warper, whose interface it
// follows (process, setConvertToSRGB); the conversion switch is kept and reported but the warp interpolates
// the frame in the encoding it has.

#include "krpSolverLaunch.h"

namespace KRP::NLTDE::Detail {

class FrameWarper {
public:
    explicit FrameWarper(KRP::CodeGen::Flags flags) : _flags(flags) {}

    void setConvertToSRGB(bool convert) { _convertToSRGB = convert; }
    bool getConvertToSRGB() const { return _convertToSRGB; }

    void process(KRP::Image::Image const& frame, KRP::Image::Image const& vectors,
                 KRP::Image::Image const& warped) const
    {
        auto launch =
            SolverLaunch(KRP::Kernels::krpNLTDEFrameWarpKernel_rpp, "krpNLTDEFrameWarpKernel", {&frame, &vectors, &warped}, _flags);
        launch.run();
    }

private:
    KRP::CodeGen::Flags _flags;
    bool _convertToSRGB = true;
};

} // namespace KRP::NLTDE::Detail
