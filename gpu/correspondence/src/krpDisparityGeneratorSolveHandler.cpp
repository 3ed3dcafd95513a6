// The stereo solve of the disparity node, one time or three times.

#include "correspondence/krpDisparityGeneratorSolveHandler.h"

#include "correspondence/krpJNLSolver.h"
#include "correspondence/krpJNLTSolver.h"

namespace KRP::NLTDE {

using KRP::Image::Image;
using Rect = Zelkor::Math::Rect<int>;

namespace {

constexpr int kFramesPerTime = 2;
constexpr int kFramesOverThreeTimes = 6;

// In the three-time solver's result, the two fields of the current time.
constexpr int kCurrentView0Field = 1;
constexpr int kCurrentView1Field = 4;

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

void DisparityGeneratorSolveHandler::solveSingleFrame(std::vector<Image> const& frames,
                                                      std::vector<Image> const& masks, float vectorDetail,
                                                      AlignmentConstraints const& constraints,
                                                      Zelkor::Base::Progress* progress)
{
    JNLSolver solver(manager(), Stereo, codeGenFlags());
    solveAtTargetWidth(frames, masks, vectorDetail, kFramesPerTime, false, progress,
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
    solveAtTargetWidth(frames, masks, vectorDetail, kFramesOverThreeTimes, false, progress,
              [&](Rect const& region, bool withMasks, Zelkor::Base::Progress* subProgress) {
                  ImageTuple const fields = Solve(solver, region, withMasks, convertsInputsToSRGB(), energies(),
                                                  setUps(), constraints, subProgress);
                  return std::pair{fields.at(kCurrentView0Field), fields.at(kCurrentView1Field)};
              });
    solver.deallocateMemory();
    Zelkor::Base::reportProgress(progress, 1.0f, nullptr);
}

} // namespace KRP::NLTDE
