#pragma once

// The motion solve of the vector generator: two frames of one view (the neighbouring frame first, the frame
// being rendered second) and optionally their masks are formatted by the handler base (frames and masks in
// sRGB, the masks blurred), solved by the two-frame solver in motion mode at the motion solve width, and brought
// back as two full-resolution, median-filtered fields in the manager's tuple "vectors":
//   element 0 (getVectorsForward) on the second frame's grid, the offset to its match in the first frame;
//   element 1 (getVectorsBackward) on the first frame's grid, the offset to its match in the second frame
//     (zero when the caller asked for the first field alone: bringSecondFieldToFullResolution(false));
// in full-resolution pixels, channel 0 horizontal and channel 1 vertical. Frames too small or too flat for the
// solver are no error: the fields stay zero.
//
// Progress: 0, the solver within 0.1 to 0.9, 0.9, 0.95 (when upsampling), 1. Exceptions of the operators and of
// the manager pass through with what was made left in the manager; solve may run again (after the manager's
// reset to the CPU) and makes everything anew.

#include "correspondence/krpSolveHandlerBase.h"

namespace KRP::NLTDE {

class VectorGeneratorSolveHandler : public SolveHandlerBase {
public:
    // The convergence tolerance B_VectorGenerator solves with (px an iteration, the mean change of the fields'
    // components over a block of iterations): a warp's iterations end once the fields move less. With the shared
    // tables' 30 iterations a warp it cut 9 to 15 % of the benchmark pairs' iterations (the coarse levels settle;
    // the finest runs all) for under 1 % of the mean end-point error; with the motion tables' 10 the benchmark's
    // errors are the same to four digits with and without it.
    static constexpr float kConvergenceTolerance = 0.0005f;

    // Frames up to this width are solved at their own width (times "Vector Detail"); wider ones at no more than
    // half their width.
    static constexpr int kWholeFrameWidth = 512;

    // The width the motion is solved at: the solver width of the vector detail (detail times the smaller of
    // width and 1024, within 64 to 1024), but no more than half the frame's width for frames wider than
    // kWholeFrameWidth (and never below kWholeFrameWidth for them). A finest level of the frame's own size costs
    // about half of a solve; instead the joint bilateral upsampling guided by the full-resolution frame brings the
    // field of half the width to full size.
    static int motionSolveWidth(int width, float vectorDetail);

    // The set-ups a solve of frames of this size runs: whatever the pyramid's depth, its finest level takes the
    // warps of entry 0 (the finest level of a full pyramid), the coarser levels theirs by the shared mapping.
    static std::vector<NLTDE_SolverSetUp> setUpsForFrames(std::vector<NLTDE_SolverSetUp> setUps,
                                                          Zelkor::Math::Rect<int> const& frames);

    VectorGeneratorSolveHandler(KRP::Utils::BufferManagement::BufferManager& manager,
                                std::vector<NLTDE_Energy> const& energies, std::vector<NLTDE_SolverSetUp> const& setUps,
                                KRP::CodeGen::Flags codeGenFlags);

    // frames: two images of one size with bounds from (0, 0), solved at motionSolveWidth; masks: none or two
    // one-channel images of that size.
    // A list of another length raises Zelkor::Base::Assert. progress may be null.
    void solve(std::vector<KRP::Image::Image> const& frames, std::vector<KRP::Image::Image> const& masks,
               float vectorDetail, Zelkor::Base::Progress* progress);

    KRP::Image::Image const& getVectorsForward() const;
    KRP::Image::Image const& getVectorsBackward() const;
};

} // namespace KRP::NLTDE
