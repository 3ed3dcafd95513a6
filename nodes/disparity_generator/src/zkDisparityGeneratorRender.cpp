// B_DisparityGenerator: the render, with the view checks, the fetch of frames and masks, the alignment from an
// upstream analysis, the solver parameters and the solve with its CPU retry.

#include "zkDisparityGenerator.h"

#include "correspondence/krpDisparityGeneratorSolveHandler.h"

#include "bridge/krpBufferManager.h"
#include "bridge/zkBinoqErrorMessages.h"
#include "bridge/zkBinoqProgress.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "binoq/zkBinoqAlignmentCalculator.h"
#include "binoq/zkBinoqAlignmentSampler.h"

#include "KRP/Compute/Context.h"
#include "KRP/Parallel/Parallel.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"

#include <cmath>

namespace Zelkor::Binoq {

namespace {

using KRP::Image::Image;
using KRP::NLTDE::NLTDE_Energy;
using KRP::NLTDE::NLTDE_SolverSetUp;
using Qv::Image::ChannelSet;
using Rect = Zelkor::Math::Rect<int>;

// A warp of the two-frame solve stops iterating once the fields change by less than this per iteration (pixels of
// the level, mean over both fields, over a block of iterations): the coarse levels' 30 iterations mostly creep.
// Fewer bad pixels than the full count on some pairs, a few tenths of a point more on others.
constexpr float kConvergenceTolerance = 0.02f;

char const* const kRegionsError = "The regions of definition for consecutive frames are not compatible with "
                                  "temporal stabilisation: make sure they overlap.";
char const* const kUndefinedViewsError = "The views are undefined for the stereo pair. Please set 'Views to Use'.";
char const* const kInsufficientViewsError =
    "There are insufficient views to define a stereo pair. Please set up views for stereo.";
char const* const kNoAlignmentError =
    "No alignment information available. Please add an analysis key on an upstream B_Solver.";
char const* const kAlignmentFailedError =
    "The alignment could not be calculated from the upstream B_Solver analysis. Please check its analysis keys "
    "or set 'Alignment' to 0.";
char const* const kFetchFailedError = "Input Source could not be read for the disparity calculation.";
char const* const kMaskFetchFailedError = "Input Mask could not be read for the disparity calculation.";

// The alignment corrections the constraints are made of: camera, scale, shift, rotation and perspective (not
// vertical skew).
constexpr int kAlignmentMethods = kAlignCamera | kAlignScale | kAlignShift | kAlignRotate | kAlignPerspective;

// The solver's matrices address pixel corners, the sampler's warp pixel centres: B W A with A moving by
// (+0.5, +0.5) and B back.
Zelkor::Matrix33d CornerToCentre(Zelkor::Matrix33d const& warp)
{
    Zelkor::Matrix33d a = Zelkor::Matrix33d::Identity();
    a(0, 2) = 0.5;
    a(1, 2) = 0.5;
    Zelkor::Matrix33d b = Zelkor::Matrix33d::Identity();
    b(0, 2) = -0.5;
    b(1, 2) = -0.5;
    return b * warp * a;
}

} // namespace

bool B_DisparityGenerator::allViewsAreAvailable()
{
    if (!areBothViewsAvailable(inputNumber(0, 1), inputNumber(0, 2))) {
        checkInterrupted();
        error(GetViewMissingErrorMessage("Source"));
        return false;
    }
    if (maskWith >= 3 && !areBothViewsAvailable(inputNumber(1, 1), inputNumber(1, 2))) {
        checkInterrupted();
        error(GetViewMissingErrorMessage("Mask"));
        return false;
    }
    return true;
}

bool B_DisparityGenerator::fetchFrames(std::vector<Image>& frames, Regions const& regions)
{
    std::string const missing = GetChannelMissingErrorMessage("Source", "rgb");
    for (std::size_t k = 0; k < frames.size(); ++k) {
        Qv::Image::Op* const op = input(0, static_cast<int>(k) + 1);
        Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
        if (source == nullptr || !source->channels().contains(ChannelSet::rgb())) {
            error(missing);
            return false;
        }
    }
    // The frames are fetched at once: an upstream reader decodes its file on one thread, so the views' reads
    // overlap instead of following one another.
    std::vector<Image> fetched(frames.size());
    std::vector<char> succeeded(frames.size(), 0);
    KRP::Parallel::RunTasks(frames.size(), [&](std::size_t k) {
        Rect const& region = regions.regionsOfInterest[k % 2];
        succeeded[k] = Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, fetched[k],
                                                          inputNumber(0, static_cast<int>(k) + 1), RectToBox(region),
                                                          ChannelSet::rgba());
    });
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (succeeded[k] == 0) {
            return false;
        }
        if (!dataIsOnCPU(fetched[k])) {
            error(missing);
            return false;
        }
        // A neighbour frame may cover less than its view's region: the rest reads as 0.
        Rect const& region = regions.regionsOfInterest[k % 2];
        frames[k] = KRP::Common::CoveringRegion(fetched[k], region).translate(-region.x, -region.y);
    }
    return true;
}

bool B_DisparityGenerator::fetchMasks(std::vector<Image>& masks, Regions const& regions)
{
    int const maskInput = maskWith >= 3 ? 1 : 0;
    for (std::size_t k = 0; k < masks.size(); ++k) {
        Rect const& region = regions.regionsOfInterest[k % 2];
        if (!fetchMask(maskWith, maskInput, static_cast<int>(k) + 1, region, masks[k])) {
            return false;
        }
        masks[k] = masks[k].translate(-region.x, -region.y);
    }
    return true;
}

bool B_DisparityGenerator::calculateAlignment(BinoqDataProviderI* provider)
{
    Qv::Image::Op* const op = input(0);
    Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
    if (source == nullptr) {
        return false;
    }
    source->validate(false);
    Qv::Image::Format const& format = source->format();
    Qv::Image::Box const box(0, 0, format.width(), format.height());
    alignmentConstraints.setReferenceFormat(format.width(), format.height());
    alignmentConstraints.allocateMemory(stabilisation > 0.0f);

    constexpr int kFrameOffsets[] = {0, -1, 1};
    int const frame = static_cast<int>(outputContext().frame());
    BinoqAlignmentSampler left;
    BinoqAlignmentSampler right;
    for (int s = 0; s < alignmentConstraints.size(); ++s) {
        double const time = frame + kFrameOffsets[s];
        BinoqAlignmentCalculator leftCalculator(kBinoqAlignLeft, kAlignmentMethods, box);
        if (!leftCalculator.calculateVerticalAlignment(provider, left, right, time)) {
            return false;
        }
        alignmentConstraints.getLeftToRightMatrix(s) = CornerToCentre(left.getOutputWarp());
        BinoqAlignmentCalculator rightCalculator(kBinoqAlignRight, kAlignmentMethods, box);
        if (!rightCalculator.calculateVerticalAlignment(provider, left, right, time)) {
            return false;
        }
        alignmentConstraints.getRightToLeftMatrix(s) = CornerToCentre(right.getOutputWarp());
    }
    return true;
}

void B_DisparityGenerator::solverParameters(std::vector<NLTDE_Energy>& energies,
                                            std::vector<NLTDE_SolverSetUp>& setUps) const
{
    KRP::NLTDE::NLTDE_DefaultsSetter::process(energies, setUps);
    for (NLTDE_Energy& energy : energies) {
        energy.dataTermGain *= strength;
        energy.NLAlpha *= smoothness;
        energy.alignmentWeight = alignment;
        energy.temporalConsistency *= stabilisation;
        energy.coherenceGain = consistency * 0.1f;
    }
    for (NLTDE_SolverSetUp& setUp : setUps) {
        setUp.numberOfPrimalDualIterationsAtLastLevel = primalDualIterationsAtLastLevel;
        setUp.numberOfPrimalDualIterationsForFlattening = primalDualIterationsForFlattening;
        setUp.numberOfPrimalDualIterations = primalDualIterations;
        setUp.convergenceTolerance = kConvergenceTolerance;
    }
    if (stabilisation <= 0.0f) {
        KRP::NLTDE::DisparityGeneratorSolveHandler::setUpTwoFrameSolve(energies, setUps);
    }
}

void B_DisparityGenerator::renderStripe(Qv::Image::ImagePlane& plane)
{
    renderGuarded([&] { render(plane); });
}

void B_DisparityGenerator::render(Qv::Image::ImagePlane& plane)
{
    BinoqProgress progress(this);
    bool const threeTimes = stabilisation > 0.0f;
    if (!allViewsAreAvailable()) {
        return;
    }
    // The regions as validation left them, taken once for the whole render.
    Regions const regions = this->regions();
    if (!regions.valid) {
        error(kRegionsError);
        return;
    }
    int const left = pluginKnobVals.getLeftView();
    int const right = pluginKnobVals.getRightView();
    int const views = outputContext().viewcount() - 1;
    if (left < 0 || left >= views || right < 0 || right >= views) {
        error(views > 1 ? kUndefinedViewsError : kInsufficientViewsError);
        return;
    }
    if (views <= 1) {
        error(kInsufficientViewsError);
        return;
    }
    if (alignment > 0.0f) {
        if (!CheckIsSolveDataAvailable(this)) {
            error(kNoAlignmentError);
            return;
        }
        if (!calculateAlignment(GetUpstreamDataProvider(this))) {
            // Never solve with matrices that were not computed.
            alignmentConstraints.reset();
            error(kAlignmentFailedError);
            return;
        }
        alignmentConstraints.updateMatricesToRoIs(regions.regionsOfInterest);
    } else {
        alignmentConstraints.reset();
    }

    // The fields of the other view's render of this frame (or of the other plane of this view), when nothing the
    // solve reads has changed: no fetch, no solve.
    auto* const first = dynamic_cast<B_DisparityGenerator*>(firstOp());
    B_DisparityGenerator& shared = first != nullptr ? *first : *this;
    std::lock_guard<std::mutex> const solving(shared.solveLock);
    std::uint64_t const key = solveKey(regions);
    if (shared.lastSolve.valid && shared.lastSolve.key == key) {
        writeFields(plane, shared.lastSolve.disparityL, shared.lastSolve.disparityR, regions);
        progress.report(1.0f);
        return;
    }
    shared.lastSolve = {};

    progress.message("Generating disparity");
    progress.report(0.0f);
    // A fetch the host refused (no error set by the fetch) ends the render with unreadable's text.
    auto const failed = [&](bool fetched, char const* unreadable) {
        checkInterrupted();
        if (!fetched && !hasError()) {
            error(unreadable);
        }
        return !fetched;
    };
    std::vector<Image> frames(threeTimes ? 6 : 2);
    if (failed(fetchFrames(frames, regions), kFetchFailedError)) {
        return;
    }
    progress.report(0.1f);
    std::vector<Image> masks(static_cast<std::size_t>(getNumberOfMasks()));
    if (failed(fetchMasks(masks, regions), kMaskFetchFailedError)) {
        return;
    }
    progress.report(0.2f);

    bool const onGPU = useGPU && gpuContext;
    Zelkor::KRPSupport::ContextPtr const context = onGPU ? gpuContext : cpuContext;
    KRP::Compute::AutoContextThreadBinder const binder(context);
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    solverParameters(energies, setUps);
    KRP::Utils::BufferManagement::BufferManager manager(context->device(0), cpuContext->device(0));
    KRP::NLTDE::DisparityGeneratorSolveHandler handler(manager, energies, setUps, getCodeGenFlags());
    BinoqProgress solveProgress(&progress, 0.2f, 0.9f);
    handler.convertInputsToSRGB(inputsToSRGB);
    auto const solve = [&] {
        if (threeTimes) {
            handler.solveMultiFrame(frames, masks, vectorDetail, alignmentConstraints, &solveProgress);
        } else {
            handler.solveSingleFrame(frames, masks, vectorDetail, alignmentConstraints, &solveProgress);
        }
    };
    try {
        solve();
    } catch (...) {
        checkInterrupted();
        manager.resetToCPU(true);
        solve();
    }
    checkInterrupted();
    progress.report(0.9f);

    // Offsets between the regions of interest turn region-relative vectors into offsets between the views'
    // own pixel positions.
    Rect const& leftRegion = regions.regionsOfInterest[0];
    Rect const& rightRegion = regions.regionsOfInterest[1];
    auto const dx = static_cast<float>(leftRegion.x - rightRegion.x);
    auto const dy = static_cast<float>(leftRegion.y - rightRegion.y);
    Image const& disparityL = handler.getDisparityL();
    Image const& disparityR = handler.getDisparityR();
    if (dx != 0.0f || dy != 0.0f) {
        KRP::Common::ConstAdd(disparityL, disparityL, Zelkor::Vector4f{dx, dy, 0.0f, 0.0f});
        KRP::Common::ConstAdd(disparityR, disparityR, Zelkor::Vector4f{-dx, -dy, 0.0f, 0.0f});
    }
    // The fields outlive the manager: images on the CPU are kept (clearing the manager drops only its names for
    // them), images on another device copied to the CPU.
    auto const onCPU = [&](Image const& field) {
        if (field.device() == manager.getCPUDevice()) {
            return field;
        }
        Image copy = field.makeLike(manager.getCPUDevice());
        copy.copyFrom(field);
        return copy;
    };
    Image const fieldL = onCPU(disparityL);
    Image const fieldR = onCPU(disparityR);
    writeFields(plane, fieldL, fieldR, regions);
    progress.report(0.95f);
    manager.clear();
    shared.lastSolve = {true, key, fieldL, fieldR};
    progress.report(1.0f);
}

void B_DisparityGenerator::writeFields(Qv::Image::ImagePlane& plane, Image disparityL, Image disparityR,
                                       Regions const& regions) const
{
    Rect const& leftRegion = regions.regionsOfInterest[0];
    Rect const& rightRegion = regions.regionsOfInterest[1];
    ZeroImagePlane(plane);
    transferROIToOutput(plane, disparityL, DisparityLChannels(), disparityL.bounds(), rightRegion.x, rightRegion.y);
    transferROIToOutput(plane, disparityR, DisparityRChannels(), disparityR.bounds(), leftRegion.x, leftRegion.y);
}

std::uint64_t B_DisparityGenerator::solveKey(Regions const& regions) const
{
    Qv::Image::Hash key;
    int const maskInput = maskWith >= 3 ? 1 : 0;
    for (int split = 1; split < split_input(0); ++split) {
        Qv::Image::Op* const source = input(0, split);
        key.append(source != nullptr ? source->hash() : Qv::Image::Hash());
        Qv::Image::Op* const mask = split <= getNumberOfMasks() ? input(maskInput, split) : nullptr;
        key.append(mask != nullptr ? mask->hash() : Qv::Image::Hash());
    }
    for (Rect const& region : regions.regionsOfInterest) {
        key.append(region.x);
        key.append(region.y);
        key.append(region.r);
        key.append(region.t);
    }
    for (float value : {vectorDetail, strength, consistency, smoothness, alignment, stabilisation}) {
        key.append(value);
    }
    for (int value : {maskWith, pluginKnobVals.views[0], pluginKnobVals.views[1], primalDualIterationsAtLastLevel,
                      primalDualIterationsForFlattening, primalDualIterations}) {
        key.append(value);
    }
    key.append(inputsToSRGB);
    key.append(outputContext().frame());
    return key.value();
}

} // namespace Zelkor::Binoq
