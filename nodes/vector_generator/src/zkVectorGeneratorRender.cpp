// B_VectorGenerator: the render, with the fetch of the pair's frames and masks, the solver parameters and the
// solve of one direction with its CPU retry, or the field of the same solve kept from an earlier render.

#include "zkVectorGenerator.h"

#include "krpMotionDefaultsSetter.h"
#include "krpVectorGeneratorSolveHandler.h"

#include "bridge/krpBufferManager.h"
#include "bridge/zkBinoqErrorMessages.h"
#include "bridge/zkBinoqProgress.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpArithmetic.h"

#include "KRP/Compute/Context.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"

#include <cstdint>
#include <optional>

namespace Zelkor::Binoq {

namespace {

using KRP::Image::Image;
using KRP::NLTDE::NLTDE_Energy;
using KRP::NLTDE::NLTDE_SolverSetUp;
using Qv::Image::ChannelSet;
using Rect = Zelkor::Math::Rect<int>;

char const* const kOverlapError = "Input frames and their respective masks do not overlap.";

// Entries of the frame and mask lists.
constexpr std::size_t kCurrent = 0;
constexpr std::size_t kPrevious = 1;
constexpr std::size_t kNext = 2;

} // namespace

bool B_VectorGenerator::fetchFrames(std::vector<Image>& frames, Regions const& regions,
                                    std::vector<std::size_t> const& entries)
{
    std::string const missing = GetChannelMissingErrorMessage("Source", "rgb");
    // A frame that was missing at validation has no region to fetch over.
    if (!frames.empty() && !regions.framesPresent) {
        error(missing);
        return false;
    }
    for (std::size_t k = 0; k < frames.size(); ++k) {
        int const split = static_cast<int>(k) + 1;
        Qv::Image::Op* const op = input(0, split);
        Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
        if (source == nullptr || !source->channels().contains(ChannelSet::rgb())) {
            error(missing);
            return false;
        }
    }
    for (std::size_t k : entries) {
        int const split = static_cast<int>(k) + 1;
        Rect const& region = regions.regionsOfInterest[k];
        Image image;
        if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, image, inputNumber(0, split), RectToBox(region),
                                               ChannelSet::rgba())) {
            return false;
        }
        if (!dataIsOnCPU(image)) {
            error(missing);
            return false;
        }
        frames[k] = image.translate(-region.x, -region.y);
    }
    return true;
}

bool B_VectorGenerator::fetchMasks(std::vector<Image>& masks, Regions const& regions,
                                   std::vector<std::size_t> const& entries)
{
    if (masks.empty()) {
        return true;
    }
    // Source modes read the alpha of Source splits 1 to 3, Mask modes Mask splits 0 to 2.
    bool const fromMask = maskWith >= 3;
    int const n = fromMask ? 1 : 0;
    auto const splitOf = [&](std::size_t k) { return fromMask ? static_cast<int>(k) : static_cast<int>(k) + 1; };
    ChannelSet const channels = getMaskChannels(maskWith);
    for (std::size_t k = 0; k < masks.size(); ++k) {
        Qv::Image::Op* const op = input(n, splitOf(k));
        Qv::Image::Iop* const mask = op != nullptr ? op->iop() : nullptr;
        if (mask == nullptr || channels.empty() || !mask->channels().contains(channels)) {
            error(GetMaskMissingErrorMessage("Mask"));
            return false;
        }
    }
    for (std::size_t k : entries) {
        Rect const& region = regions.regionsOfInterest[k];
        if (!fetchMask(maskWith, n, splitOf(k), region, masks[k])) {
            return false;
        }
        masks[k] = masks[k].translate(-region.x, -region.y);
    }
    return true;
}

void B_VectorGenerator::solverParameters(std::vector<NLTDE_Energy>& energies,
                                         std::vector<NLTDE_SolverSetUp>& setUps) const
{
    KRP::NLTDE::MotionDefaultsSetter::process(energies, setUps);
    for (NLTDE_Energy& energy : energies) {
        energy.dataTermGain *= strength;
        energy.NLAlpha *= smoothness;
        energy.coherenceGain = consistency * 0.1f;
    }
    for (NLTDE_SolverSetUp& setUp : setUps) {
        setUp.convergenceTolerance = KRP::NLTDE::VectorGeneratorSolveHandler::kConvergenceTolerance;
    }
}

void B_VectorGenerator::renderStripe(Qv::Image::ImagePlane& plane)
{
    renderGuarded([&] { render(plane); });
}

void B_VectorGenerator::render(Qv::Image::ImagePlane& plane)
{
    BinoqProgress progress(this);
    // The regions as validation left them, taken once for the whole render.
    Regions const regions = this->regions();
    if (!regions.inputsOverlap) {
        error(kOverlapError);
        return;
    }
    progress.message("Generating motion vectors");
    progress.report(0.0f);
    // The other frame first, frame t second: the handler's first field lies on frame t's grid.
    bool const forward = ForwardMotionChannels().contains(plane.channels());
    std::size_t const other = forward ? kNext : kPrevious;
    bool const onGPU = useGPU && gpuContext;
    auto* const first = dynamic_cast<B_VectorGenerator*>(firstOp());
    RecentMotionSolves& recent = (first != nullptr ? *first : *this).recentSolves;
    std::uint64_t const key = solveKey(other, kCurrent, regions, onGPU);
    std::optional<Image> const known = recent.find(key);
    std::vector<std::size_t> const toFetch =
        known ? std::vector<std::size_t>{} : std::vector<std::size_t>{other, kCurrent};

    // A fetch the host refused (no error set by the fetch) ends the render with the fetch's own text: a render
    // that writes nothing never passes for a good one.
    auto const failed = [&](bool fetched, std::string const& unreadable) {
        checkInterrupted();
        if (!fetched && !hasError()) {
            error(unreadable);
        }
        return !fetched;
    };
    std::vector<Image> frames(3);
    if (failed(fetchFrames(frames, regions, toFetch), GetChannelMissingErrorMessage("Source", "rgb"))) {
        return;
    }
    progress.report(0.1f);
    std::vector<Image> masks(static_cast<std::size_t>(getNumberOfMasks()));
    if (failed(fetchMasks(masks, regions, toFetch), GetMaskMissingErrorMessage("Mask"))) {
        return;
    }
    progress.report(0.2f);

    Zelkor::KRPSupport::ContextPtr const context = onGPU ? gpuContext : cpuContext;
    KRP::Compute::AutoContextThreadBinder const binder(context);
    KRP::Utils::BufferManagement::BufferManager manager(context->device(0), cpuContext->device(0));
    // The field on frame t's grid, region-relative, on the CPU.
    Image field;
    if (known) {
        field = *known;
    } else {
        std::vector<NLTDE_Energy> energies;
        std::vector<NLTDE_SolverSetUp> setUps;
        solverParameters(energies, setUps);
        progress.report(0.2f);
        KRP::NLTDE::VectorGeneratorSolveHandler handler(manager, energies, setUps, getCodeGenFlags());
        std::vector<Image> const pair{frames[other], frames[kCurrent]};
        std::vector<Image> const maskPair =
            masks.empty() ? std::vector<Image>{} : std::vector<Image>{masks[other], masks[kCurrent]};
        BinoqProgress solveProgress(&progress, 0.2f, 0.9f);
        handler.convertInputsToSRGB(true);
        // The field on frame t's grid is written; the other is kept for the neighbour's render of the other way.
        handler.bringSecondFieldToFullResolution(true);
        bool fellBack = false;
        try {
            handler.solve(pair, maskPair, vectorDetail, &solveProgress);
        } catch (...) {
            checkInterrupted();
            manager.resetToCPU(true);
            fellBack = true;
            handler.solve(pair, maskPair, vectorDetail, &solveProgress);
        }
        checkInterrupted();
        auto const onCPU = [&](Image const& solved) {
            Image copy = solved.makeLike(manager.getCPUDevice());
            copy.copyFrom(solved);
            return copy;
        };
        field = onCPU(handler.getVectorsForward());
        if (!fellBack) {
            recent.keep(solveKey(kCurrent, other, regions, onGPU), onCPU(handler.getVectorsBackward()));
            recent.keep(key, field);
        }
    }
    progress.report(0.9f);
    checkInterrupted();
    progress.report(0.95f);

    // The solve saw both frames from the origin: the offset between their regions makes the vectors offsets
    // between the frames' own pixel positions (into a copy: the field may be kept).
    Rect const& current = regions.regionsOfInterest[kCurrent];
    Rect const& neighbour = regions.regionsOfInterest[other];
    Image vectors = field;
    if (neighbour.x != current.x || neighbour.y != current.y) {
        vectors = field.makeLike(manager.getCPUDevice());
        KRP::Common::ConstAdd(field, vectors,
                              Zelkor::Vector4f{static_cast<float>(neighbour.x - current.x),
                                               static_cast<float>(neighbour.y - current.y), 0.0f, 0.0f});
    }
    ZeroImagePlane(plane);
    transferROIToOutput(plane, vectors, forward ? ForwardMotionChannels() : BackwardMotionChannels(),
                        vectors.bounds(), current.x, current.y);
    manager.clear();
    progress.report(1.0f);
}

std::uint64_t B_VectorGenerator::solveKey(std::size_t into, std::size_t on, Regions const& regions, bool onGPU) const
{
    Qv::Image::Hash key;
    for (std::size_t k : {into, on}) {
        Qv::Image::Op* const source = input(0, static_cast<int>(k) + 1);
        key.append(source != nullptr ? source->hash() : Qv::Image::Hash());
        key.append(source != nullptr ? source->outputContext().frame() : 0.0);
        Qv::Image::Op* const mask = maskWith >= 3 ? input(1, static_cast<int>(k)) : nullptr;
        key.append(mask != nullptr ? mask->hash() : Qv::Image::Hash());
        Rect const& region = regions.regionsOfInterest[k];
        for (int value : {region.x, region.y, region.r, region.t}) {
            key.append(value);
        }
    }
    for (float value : {vectorDetail, strength, consistency, smoothness}) {
        key.append(value);
    }
    key.append(maskWith);
    key.append(outputContext().view());
    key.append(onGPU);
    return key.value();
}

} // namespace Zelkor::Binoq
