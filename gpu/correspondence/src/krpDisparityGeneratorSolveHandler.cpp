// The stereo solve of the disparity node, one time or three times.

#include "correspondence/krpDisparityGeneratorSolveHandler.h"

#include "correspondence/krpJNLSolver.h"
#include "correspondence/krpJNLTSolver.h"
#include "correspondence/krpNLTDEPyramids.h"

#include <algorithm>

namespace KRP::NLTDE {

using KRP::Image::Image;
using Rect = Zelkor::Math::Rect<int>;

namespace {

constexpr int kFramesPerTime = 2;
constexpr int kFramesOverThreeTimes = 6;

// In the three-time solver's result, the two fields of the current time.
constexpr int kCurrentView0Field = 1;
constexpr int kCurrentView1Field = 4;

// The width of the first frame, 0 for none (the solve then refuses the list).
int FirstWidth(std::vector<Image> const& frames)
{
    return frames.empty() ? 0 : frames.front().bounds().width();
}

// The two-frame solve's trades of work for accuracy, measured through the disparity node on real pairs at
// 1920 x 1080 (bad pixels off by more than 2 px; the correspondence DESIGN notes hold the tables):
// - one warp at the finest level: a second warp and the re-assignment before it cost about a fifth of the render
//   for about a point of bad pixels;
// - 5 x 5 matching windows at the finest level (data term and re-assignment), not 7 x 7: 0.90 to 0.96 of the
//   render's processor time, fewer bad pixels on one pair and a quarter of a point more on the other;
// - two prior links (each pixel's right and lower neighbour) at every level, not ten at the two finest levels and
//   four below: the prior's weight and dual planes shrink as much, and both pairs lose more than a point of bad
//   pixels (the longer links smoothed over depth edges);
// - 5 iterations at the finest level, not 10, and no flattening pass after it: 0.86 of the render's work for half
//   a point to a point of bad pixels;
// - two warps at the second level, not three (one re-assignment fewer there): about 0.9 of the render's work for
//   half a point;
// - a 3 x 3 joint bilateral upsampling, not 5 x 5: the outer ring blurred depth edges and was 16 of the 25 taps.
constexpr int kFinestLevelWarps = 1;
constexpr int kSecondLevelWarps = 2;
constexpr int kFinestLevelHalfWindow = 2;
constexpr int kFinestLevelIterations = 5;
constexpr int kFlatteningIterations = 0;
constexpr int kPriorLinks = 2;
constexpr int kUpsamplerRadius = 1;

// Runs either solver on the reduced frames and masks of the manager.
template <class Solver>
ImageTuple Solve(Solver& solver, Rect const& region, bool withMasks, bool framesAreSRGB,
                 std::vector<NLTDE_Energy> const& energies, std::vector<NLTDE_SolverSetUp> const& setUps,
                 AlignmentConstraints const& constraints, Zelkor::Base::Progress* progress)
{
    solver.allocateMemory(region, energies, withMasks);
    solver.performConversionToSRGBbeforeImageWarping(!framesAreSRGB);
    return solver.computeVectors(SolveHandlerBase::_gFrames, SolveHandlerBase::_gMasks, setUps, constraints, region,
                                 progress);
}

} // namespace

DisparityGeneratorSolveHandler::DisparityGeneratorSolveHandler(KRP::Utils::BufferManagement::BufferManager& manager,
                                                               std::vector<NLTDE_Energy> const& energies,
                                                               std::vector<NLTDE_SolverSetUp> const& setUps,
                                                               KRP::CodeGen::Flags codeGenFlags)
    : SolveHandlerBase(manager, energies, setUps, codeGenFlags)
{
}

Image const& DisparityGeneratorSolveHandler::getDisparityL() const
{
    return getVectors().at(0);
}

Image const& DisparityGeneratorSolveHandler::getDisparityR() const
{
    return getVectors().at(1);
}

int DisparityGeneratorSolveHandler::stereoSolveWidth(int width, float vectorDetail)
{
    int const target = vectorDetailToTargetWidth(width, vectorDetail);
    return width > NLDEPyramidFactory::_allowedPyramidResolutions[0] ? std::min(target, kWideFrameWidth) : target;
}

void DisparityGeneratorSolveHandler::setUpTwoFrameSolve(std::vector<NLTDE_Energy>& energies,
                                                        std::vector<NLTDE_SolverSetUp>& setUps)
{
    if (!setUps.empty()) {
        setUps.front().numberOfWarps = kFinestLevelWarps;
    }
    if (setUps.size() > 1) {
        setUps[1].numberOfWarps = kSecondLevelWarps;
    }
    if (!energies.empty()) {
        energies.front().NCCHalfWindowSize = kFinestLevelHalfWindow;
    }
    for (NLTDE_Energy& energy : energies) {
        energy.NLNeighbourhoodSize = kPriorLinks;
    }
    // Only the finest level reads these two, whichever entry it takes.
    for (NLTDE_SolverSetUp& setUp : setUps) {
        setUp.numberOfPrimalDualIterationsAtLastLevel = kFinestLevelIterations;
        setUp.numberOfPrimalDualIterationsForFlattening = kFlatteningIterations;
        setUp.upsamplerRadius = kUpsamplerRadius;
    }
}

void DisparityGeneratorSolveHandler::solveSingleFrame(std::vector<Image> const& frames,
                                                      std::vector<Image> const& masks, float vectorDetail,
                                                      AlignmentConstraints const& constraints,
                                                      Zelkor::Base::Progress* progress)
{
    JNLSolver solver(manager(), Stereo, codeGenFlags());
    solveAtTargetWidth(frames, masks, stereoSolveWidth(FirstWidth(frames), vectorDetail), kFramesPerTime, false, progress,
              [&](Rect const& region, bool withMasks, Zelkor::Base::Progress* subProgress) {
                  ImageTuple const fields = Solve(solver, region, withMasks, convertsInputsToSRGB(), energies(),
                                                  setUps(), constraints, subProgress);
                  return std::pair{fields.at(0), fields.at(1)};
              });
    solver.deallocateMemory();
    Zelkor::Base::reportProgress(progress, 1.0f, nullptr);
}

void DisparityGeneratorSolveHandler::solveMultiFrame(std::vector<Image> const& frames,
                                                     std::vector<Image> const& masks, float vectorDetail,
                                                     AlignmentConstraints const& constraints,
                                                     Zelkor::Base::Progress* progress)
{
    JNLTSolver solver(manager(), codeGenFlags());
    solveAtTargetWidth(frames, masks, vectorDetailToTargetWidth(FirstWidth(frames), vectorDetail),
                       kFramesOverThreeTimes, false, progress,
              [&](Rect const& region, bool withMasks, Zelkor::Base::Progress* subProgress) {
                  ImageTuple const fields = Solve(solver, region, withMasks, convertsInputsToSRGB(), energies(),
                                                  setUps(), constraints, subProgress);
                  return std::pair{fields.at(kCurrentView0Field), fields.at(kCurrentView1Field)};
              });
    solver.deallocateMemory();
    Zelkor::Base::reportProgress(progress, 1.0f, nullptr);
}

} // namespace KRP::NLTDE
