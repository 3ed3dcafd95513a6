// The stereo solve of the disparity node, one time or three times.

#include "correspondence/krpDisparityGeneratorSolveHandler.h"

#include "correspondence/krpJNLSolver.h"
#include "correspondence/krpJNLTSolver.h"

#include "imageops/krpMergeAndCopy.h"

#include "core/zkThrow.h"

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

template <class Solve>
void DisparityGeneratorSolveHandler::solveWith(std::vector<Image> const& frames, std::vector<Image> const& masks,
                                               float vectorDetail, int framesPerSet, Zelkor::Base::Progress* progress,
                                               Solve&& solve)
{
    ZK_ASSERT(frames.size() == static_cast<std::size_t>(framesPerSet));
    ZK_ASSERT(masks.empty() || masks.size() == frames.size());
    bool const threeTimes = framesPerSet == kFramesOverThreeTimes;
    int const width = frames[0].bounds().width();
    int const target = vectorDetailToTargetWidth(width, vectorDetail);
    Zelkor::Base::reportProgress(progress, 0.0f, nullptr);

    allocateVectorsAndAuxiliaryBuffers(frames[0].bounds());
    formatFrames(masks, _gMasks, _gFullResolutionMasks, target, framesPerSet, false);
    blurFrames(_gMasks, kMaskBlurSigma);
    formatFrames(frames, _gFrames, _gFullResolutionFrames, target, framesPerSet, convertsInputsToSRGB());

    Rect const region = getFramesSize();
    if (!inputFormatCompatibleWithSolver(region)) {
        return; // the fields stay zero; the caller reports completion
    }
    bool const withMasks = !masks.empty();
    ImageTuple const fullFrames = manager().getImageTuple(_gFullResolutionFrames);
    ImageTuple const fullMasks = manager().getImageTuple(_gFullResolutionMasks);
    ImageTuple const vectors = getVectors();
    Image const* const guideMask0 = withMasks ? &fullMasks.at(0) : nullptr;
    Image const* const guideMask1 = withMasks ? &fullMasks.at(1) : nullptr;

    if (threeTimes) {
        Zelkor::Base::reportProgress(progress, 0.1f, nullptr);
    }
    Zelkor::Base::Progress subProgress(progress, 0.1f, 0.9f);
    auto const [field0, field1] = solve(region, withMasks, progress != nullptr ? &subProgress : nullptr);
    if (!threeTimes) {
        Zelkor::Base::reportProgress(progress, 0.9f, nullptr);
    }
    if (target < width) {
        upsampleLayer(field0, fullFrames.at(1), vectors.at(0), guideMask1);
        Zelkor::Base::reportProgress(progress, 0.95f, nullptr);
        upsampleLayer(field1, fullFrames.at(0), vectors.at(1), guideMask0);
    } else {
        KRP::Common::Copy(field0, vectors.at(0));
        KRP::Common::Copy(field1, vectors.at(1));
    }
    medianFiltering(vectors);
}

void DisparityGeneratorSolveHandler::solveSingleFrame(std::vector<Image> const& frames,
                                                      std::vector<Image> const& masks, float vectorDetail,
                                                      AlignmentConstraints const& constraints,
                                                      Zelkor::Base::Progress* progress)
{
    JNLSolver solver(manager(), Stereo, codeGenFlags());
    solveWith(frames, masks, vectorDetail, kFramesPerTime, progress,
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
    solveWith(frames, masks, vectorDetail, kFramesOverThreeTimes, progress,
              [&](Rect const& region, bool withMasks, Zelkor::Base::Progress* subProgress) {
                  ImageTuple const fields = Solve(solver, region, withMasks, convertsInputsToSRGB(), energies(),
                                                  setUps(), constraints, subProgress);
                  return std::pair{fields.at(kCurrentView0Field), fields.at(kCurrentView1Field)};
              });
    solver.deallocateMemory();
    Zelkor::Base::reportProgress(progress, 1.0f, nullptr);
}

} // namespace KRP::NLTDE
