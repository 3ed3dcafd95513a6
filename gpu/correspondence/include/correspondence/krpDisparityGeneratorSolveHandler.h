#pragma once

// The stereo solve of the disparity node: the frames (left then right view of the current time, and with
// stabilisation the previous and the next time in the same order) are formatted by the handler base, solved
// by the two-frame solver (one time) or the three-frame solver (three times), and brought back as two
// full-resolution, median-filtered fields in the manager's tuple "vectors":
//   element 0 (getDisparityL) on the right view's grid, pointing into the left view;
//   element 1 (getDisparityR) on the left view's grid, pointing into the right view;
// in full-resolution pixels. Frames too small or too flat for the solver (see inputFormatCompatibleWithSolver)
// are no error: the fields stay zero.
//
// Progress of a one-time solve: 0, the solver within 0.1 to 0.9, 0.9, 0.95 (when upsampling), 1; of a
// three-time solve: 0, 0.1, the solver within 0.1 to 0.9, 0.95 (when upsampling), 1. Exceptions of the
// operators and of the manager pass through; everything made lives in the manager.

#include "correspondence/krpAlignmentConstraints.h"
#include "correspondence/krpSolveHandlerBase.h"

namespace KRP::NLTDE {

class DisparityGeneratorSolveHandler : public SolveHandlerBase {
public:
    DisparityGeneratorSolveHandler(KRP::Utils::BufferManagement::BufferManager& manager,
                                   std::vector<NLTDE_Energy> const& energies,
                                   std::vector<NLTDE_SolverSetUp> const& setUps, KRP::CodeGen::Flags codeGenFlags);

    // frames: 2 images (solveSingleFrame) or 6 (solveMultiFrame) of one size with bounds from (0, 0); masks:
    // none or one one-channel image per frame. A list of another length raises Zelkor::Base::Assert.
    void solveSingleFrame(std::vector<KRP::Image::Image> const& frames, std::vector<KRP::Image::Image> const& masks,
                          float vectorDetail, AlignmentConstraints const& constraints,
                          Zelkor::Base::Progress* progress);
    void solveMultiFrame(std::vector<KRP::Image::Image> const& frames, std::vector<KRP::Image::Image> const& masks,
                         float vectorDetail, AlignmentConstraints const& constraints,
                         Zelkor::Base::Progress* progress);

    KRP::Image::Image const& getDisparityL() const;
    KRP::Image::Image const& getDisparityR() const;

    // The two-frame solve's width: frames wider than the solver's 1024 px are solved at no more than
    // kWideFrameWidth (the joint bilateral upsampling guided by the full-resolution frames brings both fields to
    // full size), narrower ones at the detail's target width (vectorDetailToTargetWidth). The three-frame solve
    // keeps the detail's target width.
    static constexpr int kWideFrameWidth = 768;
    static int stereoSolveWidth(int width, float vectorDetail);

    // Lays the two-frame solve's set-up over per-level energies and set-ups (entry 0 the finest level of a full
    // pyramid, as NLTDE_DefaultsSetter's): one warp and 5 x 5 matching windows at the finest level, 5 iterations
    // there and no flattening pass after it, two warps at the second level, two prior links (the half
    // 4-neighbourhood) at every level, and a 3 x 3 joint bilateral upsampling. Lists of any length; the entries'
    // other fields are left as they are.
    static void setUpTwoFrameSolve(std::vector<NLTDE_Energy>& energies, std::vector<NLTDE_SolverSetUp>& setUps);
};

} // namespace KRP::NLTDE
