// The motion solve of the vector generator.

#include "krpVectorGeneratorSolveHandler.h"

#include "correspondence/krpJNLSolver.h"
#include "correspondence/krpNLTDEPyramids.h"

#include "core/zkThrow.h"

#include <algorithm>

namespace KRP::NLTDE {

using KRP::Image::Image;
using Rect = Zelkor::Math::Rect<int>;

namespace {

constexpr int kFramesPerPair = 2;

} // namespace

VectorGeneratorSolveHandler::VectorGeneratorSolveHandler(KRP::Utils::BufferManagement::BufferManager& manager,
                                                         std::vector<NLTDE_Energy> const& energies,
                                                         std::vector<NLTDE_SolverSetUp> const& setUps,
                                                         KRP::CodeGen::Flags codeGenFlags)
    : SolveHandlerBase(manager, energies, setUps, codeGenFlags)
{
}

// Element 0 is the field on the second frame's grid, so a caller who wants vectors for frame t
// passes t as the second frame.
Image const& VectorGeneratorSolveHandler::getVectorsForward() const
{
    return getVectors().at(0);
}

Image const& VectorGeneratorSolveHandler::getVectorsBackward() const
{
    return getVectors().at(1);
}

// The detail sets the solver width and the second operand caps it. At detail 1, a frame 1920 wide
// gives min(1024, max(512, 960)) = 960, one 800 wide gives min(800, max(512, 400)) = 512, and one
// 400 wide keeps its 400. An odd width is halved upwards.
int VectorGeneratorSolveHandler::motionSolveWidth(int width, float vectorDetail)
{
    int const solverWidth = vectorDetailToTargetWidth(width, vectorDetail);
    return std::min(solverWidth, std::max(kWholeFrameWidth, (width + 1) / 2));
}

// Works on its own copy of the list, so the handler's stored set-ups stay as they were and each
// solve starts from them again.
std::vector<NLTDE_SolverSetUp> VectorGeneratorSolveHandler::setUpsForFrames(std::vector<NLTDE_SolverSetUp> setUps,
                                                                            Rect const& frames)
{
    NLDEPyramidFactory levels;
    levels.setMaximumScale(frames);
    int const levelCount = static_cast<int>(levels.getPyramidResolutionsAsRectI().size());
    int const entryCount = static_cast<int>(setUps.size());
    // A pyramid without levels, or with more levels than there are entries, leaves the list
    // unchanged. Otherwise the entry that serves level 0 gets the first entry's warps: under the
    // motion tables, an entry with 2 warps drops to 1 when it stands for the finest level.
    if (levelCount > 0 && levelCount <= entryCount) {
        setUps[static_cast<std::size_t>(EntryForLevel(0, entryCount, levelCount))].numberOfWarps =
            setUps.front().numberOfWarps;
    }
    return setUps;
}

void VectorGeneratorSolveHandler::solve(std::vector<Image> const& frames, std::vector<Image> const& masks,
                                        float vectorDetail, Zelkor::Base::Progress* progress)
{
    ZK_ASSERT(frames.size() == static_cast<std::size_t>(kFramesPerPair));
    // Made outside the callback and released only after solveAtTargetWidth has returned, so the
    // solver's buffers still exist while the fields it handed back are processed.
    JNLSolver solver(manager(), Motion, codeGenFlags());
    solveAtTargetWidth(frames, masks, motionSolveWidth(frames.front().bounds().width(), vectorDetail), kFramesPerPair, true, progress,
                       [&](Rect const& region, bool withMasks, Zelkor::Base::Progress* subProgress) {
                           solver.allocateMemory(region, energies(), withMasks);
                           // Exactly one side converts: the solver does it only when the handler
                           // has not already done so, or the images would be converted twice.
                           solver.performConversionToSRGBbeforeImageWarping(!convertsInputsToSRGB());
                           ImageTuple const fields = solver.computeVectors(
                               _gFrames, _gMasks, setUpsForFrames(setUps(), region), region, subProgress);
                           return std::pair{fields.at(0), fields.at(1)};
                       });
    solver.deallocateMemory();
    Zelkor::Base::reportProgress(progress, 1.0f, nullptr);
}

} // namespace KRP::NLTDE
