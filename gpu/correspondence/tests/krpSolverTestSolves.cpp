// Two-frame solves for the solver's tests.

#include "krpSolverTestSolves.h"

#include "imageops/krpSetAndMask.h"


namespace KRP::NLTDE::Testing {

using KRP::Utils::BufferManagement::BufferManager;

// Runs one complete two-frame solve and returns both vector fields in host memory. The frames, and
// masks if given, go into named tuples of a local buffer manager; the solver finds them by those
// names and its result is read back before its memory is released. Fill and SolverBufferNames suit
// the allocated hook, where together they can overwrite the working buffers between allocation and
// solve.
Solved Solve(Image const& frame0, Image const& frame1, MotionType mode, KRP::Compute::Device& device,
             std::function<void(std::vector<NLTDE_Energy>&)> const& tune, Image const* masks,
             std::function<void(BufferManager&)> const& allocated,
             std::function<void(std::vector<NLTDE_SolverSetUp>&)> const& tuneSetUps)
{
    BufferManager manager(device, CpuDevice());
    // The region starts at the origin whatever the frame's own offset, and its size comes from
    // frame0 alone.
    Box const region{0, 0, frame0.bounds().width(), frame0.bounds().height()};
    manager.addImageTuple("frames", 2);
    manager.setImageInImageTuple("frames", frame0.distributeTo(device), 0);
    manager.setImageInImageTuple("frames", frame1.distributeTo(device), 1);
    if (masks) {
        manager.addImageTuple("masks", 2);
        manager.setImageInImageTuple("masks", masks[0].distributeTo(device), 0);
        manager.setImageInImageTuple("masks", masks[1].distributeTo(device), 1);
    }
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    // The defaults replace whatever the vectors hold, so both tuning hooks must run after this
    // call.
    NLTDE_DefaultsSetter::process(energies, setUps);
    if (tune) {
        tune(energies);
    }
    if (tuneSetUps) {
        tuneSetUps(setUps);
    }
    JNLSolver solver(manager, mode, 19);
    // The energies reach the solver only here, so tuning them later would have no effect on this
    // solve.
    solver.allocateMemory(region, energies, masks != nullptr);
    if (allocated) {
        allocated(manager);
    }
    solver.performConversionToSRGBbeforeImageWarping(false);
    ImageTuple const result = solver.computeVectors("frames", "masks", setUps, region, nullptr);
    Solved solved;
    solved.width = region.width();
    solved.height = region.height();
    for (int f = 0; f < 2; ++f) {
        Image const field = result.at(f).distributeTo(CpuDevice());
        for (int j = 0; j < solved.height; ++j)
            for (int i = 0; i < solved.width; ++i) {
                // Row by row, x before y, as the accessors of Solved expect: at width 64, pixel
                // (3, 2) starts at 2 * (2 * 64 + 3) = 262.
                solved.field[f].push_back(At(field, i, j, 0));
                solved.field[f].push_back(At(field, i, j, 1));
            }
    }
    solver.deallocateMemory();
    return solved;
}

void Fill(BufferManager& manager, std::vector<std::string> const& names, float value)
{
    for (std::string const& name : names) {
        ImageTuple const tuple = manager.getImageTuple(name);
        for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
            KRP::Common::Set(tuple.at(i), value);
        }
        if (manager.hasImageNamed(name)) {
            KRP::Common::Set(manager.getImage(name), value);
        }
    }
}

// Some of these buffers exist only for certain solves, such as the mask pyramids when masks are
// given, so a listed name may have nothing allocated.
std::vector<std::string> SolverBufferNames()
{
    using H = JNLBufferHandler;
    return {H::_kPrimal,
            H::_kDual,
            H::_kOcclusions,
            H::_kTmpOcclusions,
            H::_kPreviousField,
            H::_kWeights,
            H::_kUnflattenedWeights,
            H::_kTaylorExpansionCoefficients,
            H::_kFixedPoint,
            H::_kWarpedSourceFrames,
            H::_kLuma,
            H::_kWarpedLuma,
            H::_kDataPyramidLeft,
            H::_kDataPyramidRight,
            H::_kMaskPyramidLeft,
            H::_kMaskPyramidRight};
}

} // namespace KRP::NLTDE::Testing
