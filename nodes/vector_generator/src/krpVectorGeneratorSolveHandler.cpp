// The motion solve of the vector generator.

#include "krpVectorGeneratorSolveHandler.h"

#include "correspondence/krpJNLSolver.h"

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

Image const& VectorGeneratorSolveHandler::getVectorsForward() const
{
    return getVectors().at(0);
}

Image const& VectorGeneratorSolveHandler::getVectorsBackward() const
{
    return getVectors().at(1);
}

void VectorGeneratorSolveHandler::solve(std::vector<Image> const& frames, std::vector<Image> const& masks,
                                        float vectorDetail, Zelkor::Base::Progress* progress)
{
    JNLSolver solver(manager(), Motion, codeGenFlags());
    solveAtTargetWidth(frames, masks, vectorDetail, kFramesPerPair, true, progress,
                       [&](Rect const& region, bool withMasks, Zelkor::Base::Progress* subProgress) {
                           solver.allocateMemory(region, energies(), withMasks);
                           solver.performConversionToSRGBbeforeImageWarping(!convertsInputsToSRGB());
                           ImageTuple const fields =
                               solver.computeVectors(_gFrames, _gMasks, setUps(), region, subProgress);
                           return std::pair{fields.at(0), fields.at(1)};
                       });
    solver.deallocateMemory();
    Zelkor::Base::reportProgress(progress, 1.0f, nullptr);
}

} // namespace KRP::NLTDE
