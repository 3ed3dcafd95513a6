// The three-frame solver: levels, warps, and the view updates.

#include "correspondence/krpJNLTSolver.h"

#include "correspondence/krpNLTDEPyramids.h"
#include "correspondence/krpStereoOcclusionFill.h"

#include "krpSolverLaunch.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"

#include "KRP/Parallel/Parallel.h"

namespace KRP::NLTDE {

using KRP::Image::Image;
using Box = Zelkor::Math::Rect<int>;

namespace {

// Handed to _primal alone; the other members that take flags get the constructor's argument.
constexpr KRP::CodeGen::Flags kPrimalFlags = 19;
// Level width at which upsampling changes method: a 128-wide level goes through _upScaler, while a
// 256-wide one is already upsampled with the frames as guides.
constexpr int kJointBilateralFromWidth = 256;
// Time slots per view. Tuples of fields and masks hold 2 * kSlots images: entries 0 to 2 belong to
// the first half and 3 to 5 to the second, so slot s of the second half is at kSlots + s.
constexpr int kSlots = 3;

// Keeps the order of the indices, which is how frames and masks get from their order in the
// manager to slot order.
ImageTuple Pick(ImageTuple const& from, std::initializer_list<int> indices)
{
    ImageTuple picked;
    for (int i : indices) {
        picked.add(from.at(i));
    }
    return picked;
}

} // namespace

JNLTSolver::JNLTSolver(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags)
    : _lumaWarper(flags), _occlusions(manager, flags), _median(flags), _upScaler(flags), _clamper(flags),
      _initialiser(flags), _spatialWeights(flags), _temporalWeights(flags), _iteration(flags),
      _primal(kPrimalFlags), _buffers(manager), _flags(flags)
{
    // innerLoop gives the warper single-channel luma planes, not colour frames, so there is no
    // colour to convert.
    _lumaWarper.setConvertToSRGB(false);
}

// Has to run before computeVectors, which takes the energies stored here and requires one set-up
// for each of them. The buffers are laid out again there for the region actually solved.
void JNLTSolver::allocateMemory(Box const& rect, std::vector<NLTDE_Energy> const& energies, bool withMasks)
{
    _energies = energies;
    NLDEPyramidFactory factory;
    factory.setMaximumScale(rect);
    _buffers.allocateOnDevice(factory.getPyramidResolutionsAsRectI(), _energies, false, withMasks);
}

void JNLTSolver::performConversionToSRGBbeforeImageWarping(bool convert)
{
    _convertToSRGB = convert;
}

// Only the buffers go: _energies stays, and computeVectors makes its own allocation call.
void JNLTSolver::deallocateMemory()
{
    _buffers.clear();
}

void JNLTSolver::reset()
{
    _buffers.clear();
}

// Solves with default-constructed alignment constraints; everything else is as in the overload
// below.
ImageTuple JNLTSolver::computeVectors(std::string const& framesName, std::string const& masksName,
                                      std::vector<NLTDE_SolverSetUp> const& setUps, Box const& rect,
                                      Zelkor::Base::Progress* progress)
{
    return computeVectors(framesName, masksName, setUps, AlignmentConstraints(), rect, progress);
}

// Solves from the coarsest level to level 0. Each level gets its starting fields, has them
// initialised or re-assigned slot by slot, and then runs primalDual; level 0 adds the flattening
// pass and the occlusion fill. The result is the level-0 primal tuple of _buffers: three fields of
// the first half, then three of the second, each in slot order.
ImageTuple JNLTSolver::computeVectors(std::string const& framesName, std::string const& masksName,
                                      std::vector<NLTDE_SolverSetUp> const& setUps,
                                      AlignmentConstraints const& constraints, Box const& rect,
                                      Zelkor::Base::Progress* progress)
{
    auto& manager = _buffers.getBufferManager();
    ImageTuple frames = manager.getImageTuple(framesName, rect);
    ImageTuple const masks = manager.getImageTuple(masksName, rect);
    // An empty mask tuple is how a caller solves without masks; it then stays empty through every
    // level.
    bool const withMasks = !masks.empty();
    Detail::Require(frames.size() == 6, "six frames: both views at t, t - 1 and t + 1");
    Detail::Require(!withMasks || masks.size() == 6, "six masks or none");
    Detail::Require(rect.width() <= NLDEPyramidFactory::_allowedPyramidResolutions[0],
                    "a solve region at most 1024 pixels wide");
    // Both vectors are read with the same index k below, and setUps.front() needs at least one
    // entry.
    Detail::Require(!setUps.empty() && setUps.size() == _energies.size(), "as many set-ups as energies");
    _constraints = constraints;

    NLTDEPyramidFactory levels;
    levels.setMaximumScale(rect);
    // The same rectangles size the solver's buffers and cut the pyramid sub-images, so a level of
    // a pyramid matches the fields solved on it.
    std::vector<Box> const rectangles = levels.getPyramidResolutionsAsRectI();
    _buffers.allocateOnDevice(rectangles, _energies, false, withMasks);

    NLTDEPyramidFactory factory;
    factory.setBlur(setUps.front().pyramidBlur);
    // Has to come before the pyramids are built: every level then carries the mono value in
    // channel 3, where innerLoop looks for the luma of frames with four or more channels.
    MonofyIntoAlpha(&frames, factory.getMonoWeights(), false);

    // Pair p (images 2p, 2p + 1) is slot {1, 0, 2}[p]: slot order t - 1, t, t + 1.
    ImageTuple const view0 = Pick(frames, {2, 0, 4});
    // Slot 0 thus pairs frames 2 and 3 (t - 1), slot 1 frames 0 and 1 (t), and slot 2 frames 4 and
    // 5 (t + 1).
    ImageTuple const view1 = Pick(frames, {3, 1, 5});
    // Borrowed from the solver's level-0 buffers; the pyramids are finished before the level loop
    // starts to use those.
    Image scratch = manager.getSubImage(_buffers.warpedSourceFramesAt(0)[0], rect);
    std::vector<ImageTuple> buffers0, buffers1, maskBuffers;
    for (int i = 0; i < kSlots; ++i) {
        buffers0.push_back(manager.getSubImageTuple(_buffers.pyramidBufferForInput(i), rectangles));
        buffers1.push_back(manager.getSubImageTuple(_buffers.pyramidBufferForInput(kSlots + i), rectangles));
    }
    ImagePyramidTuple const pyramids0 = factory.makePyramid(view0, buffers0, scratch);
    ImagePyramidTuple const pyramids1 = factory.makePyramid(view1, buffers1, scratch);
    ImagePyramidTuple maskPyramids;
    if (withMasks) {
        // Right masks of slots 0 to 2 (the grid of the view-0 fields), then left masks (view-1 fields).
        ImageTuple const maskSet = Pick(masks, {3, 1, 5, 2, 0, 4});
        for (int i = 0; i < 2 * kSlots; ++i) {
            maskBuffers.push_back(manager.getSubImageTuple(_buffers.pyramidBufferForMask(i), rectangles));
        }
        Image maskScratch = _buffers.occlusionsAt(0)[0];
        maskPyramids = factory.makePyramid(maskSet, maskBuffers, maskScratch);
    }

    int const nE = static_cast<int>(_energies.size()), nL = pyramids0.nLevels();
    Detail::Require(nE >= nL, "at least as many energies and set-ups as pyramid levels");
    ImageTuple fields;
    for (int L = nL - 1; L >= 0; --L) {
        int const k = EntryForLevel(L, nE, nL);
        Detail::Require(!setUps[static_cast<std::size_t>(k)].twoPassesPerLevel,
                        "one pass per level (two-pass levels are not supported)");
        NLTDE_Energy const energy = _energies[static_cast<std::size_t>(k)];
        // Copies of the entry, so the changes made for level 0 do not reach the caller's set-ups.
        NLTDE_SolverSetUp setUp = setUps[static_cast<std::size_t>(k)];
        if (L == 0) {
            setUp.numberOfPrimalDualIterations = setUp.numberOfPrimalDualIterationsAtLastLevel;
        }
        ImageTuple const F0 = pyramids0.imageTupleAtLevel(L), F1 = pyramids1.imageTupleAtLevel(L);
        ImageTuple const M = withMasks ? maskPyramids.imageTupleAtLevel(L) : ImageTuple();
        // Selects the level that the accessors without an index refer to. It must precede
        // primal(), fixedPoint() and the upsampling, which finds the coarser level as getIndex() +
        // 1.
        _buffers.setIndex(L);
        // The coarsest level has nothing to upsample; its primal images are filled by the
        // initialiser below.
        if (L == nL - 1) {
            fields = _buffers.primal();
        } else if (F0.width() < kJointBilateralFromWidth) {
            upsampleVectors(fields, true);
        } else {
            upsampleVectors(fields, F0, F1, setUp, true);
        }
        // Each slot's pair of fields starts from the coarse search, and is re-assigned at depth edges at every
        // finer level (as in the two-frame solver).
        for (int slot = 0; slot < kSlots; ++slot) {
            // Slot 1, for example, takes frame 1 of each view together with fields 1 and 4.
            ImageTuple pair, slotFields;
            pair.add(F0.at(slot));
            pair.add(F1.at(slot));
            slotFields.add(fields.at(slot));
            slotFields.add(fields.at(kSlots + slot));
            if (L == nL - 1) {
                _initialiser.process(pair, _buffers.taylorExpansionCoefficients(), slotFields, Stereo,
                                     energy.NCCHalfWindowSize);
            } else {
                _initialiser.reassign(pair, slotFields, _buffers.fixedPoint(), energy.NCCHalfWindowSize);
            }
        }
        // The frames are passed twice: once as the images to match and once as the guides of the
        // smoothness weights.
        primalDual(F0, F1, fields, M, energy, setUp, F0, F1);
        if (L == 0) {
            // Changes the count only after the main solve of this level, so it applies to
            // postProcess alone.
            setUp.numberOfPrimalDualIterations = setUp.numberOfPrimalDualIterationsForFlattening;
            postProcess(F0, F1, fields, M, energy, setUp);
            // Pixels that the other view does not see take the background's disparity (as in the two-frame
            // solver), each slot's pair of fields on its own.
            for (int slot = 0; slot < kSlots; ++slot) {
                ImageTuple slotFields;
                slotFields.add(fields.at(slot));
                slotFields.add(fields.at(kSlots + slot));
                // Comes after the last primal-dual pass, so no later iteration smooths or moves
                // the filled values.
                StereoOcclusionFill(_flags).process(slotFields, _buffers.fixedPoint());
            }
        }
        // Keeps the index into kLevelProgress below 5; coarser levels report nothing.
        if (L < 5) {
            Zelkor::Base::reportProgress(progress, kLevelProgress[L], nullptr);
        }
    }
    return fields;
}

void JNLTSolver::upsampleVectors(ImageTuple& fields, bool scale)
{
    ImageTuple coarse = _buffers.fixedPointAt(_buffers.getIndex() + 1);
    fields = _buffers.primal();
    int const n = static_cast<int>(fields.size()), h = n / 2;
    for (int half = 0; half < 2; ++half) {
        CopyInRange(fields, &coarse, half * h, half * h + h - 1, 0);
        for (int i = 0; i < h; ++i) {
            _upScaler.process(coarse[i], fields[half * h + i], scale);
        }
    }
}

void JNLTSolver::upsampleVectors(ImageTuple& fields, ImageTuple const& view0Frames, ImageTuple const& view1Frames,
                                 NLTDE_SolverSetUp const& setUp, bool scale)
{
    KRP::BilateralFilter::JointBilateralUpsampler upsampler(setUp.upsamplerSigmaSpatial, setUp.upsamplerSigmaColour,
                                                            setUp.upsamplerRadius, _flags);
    ImageTuple coarse = _buffers.fixedPointAt(_buffers.getIndex() + 1);
    fields = _buffers.primal();
    // Vectors are measured in pixels of their own level, so they grow with the width: from 128 to
    // 256 columns r is 2, and a shift of 3 becomes 6.
    float const r = static_cast<float>(fields.width()) / static_cast<float>(coarse.width());
    int const n = static_cast<int>(fields.size()), h = n / 2;
    for (int half = 0; half < 2; ++half) {
        CopyInRange(fields, &coarse, half * h, half * h + h - 1, 0);
        // The first half of the fields lies on the grid of view 1 and the second on that of view
        // 0, so each is guided by the view whose edges it has to follow; primalDual chooses its
        // guides the same way.
        ImageTuple const& guides = half == 0 ? view1Frames : view0Frames;
        for (int i = 0; i < h; ++i) {
            if (scale) {
                // Done here because the joint bilateral kernel only averages the values and does
                // not rescale them.
                KRP::Common::ConstMultiply(coarse[i], coarse[i], r);
            }
            upsampler.process(coarse[i], guides.at(i), fields[half * h + i]);
        }
    }
}

// Alternates between the two halves once per warp. The first call warps view 0 towards view 1, the
// second the reverse, and each gets the other half's fields for coupling. The energy is taken by
// value because secondVectorField is switched between the calls.
void JNLTSolver::primalDual(ImageTuple const& view0Frames, ImageTuple const& view1Frames, ImageTuple const& fields,
                            ImageTuple const& masks, NLTDE_Energy energy, NLTDE_SolverSetUp const& setUp,
                            ImageTuple const& view0FramesAtLevel, ImageTuple const& view1FramesAtLevel)
{
    ImageTuple const fields0 = fields.inRange(0, kSlots - 1), fields1 = fields.inRange(kSlots, 2 * kSlots - 1);
    ImageTuple const masks0 = masks.empty() ? ImageTuple() : masks.inRange(0, kSlots - 1);
    ImageTuple const masks1 = masks.empty() ? ImageTuple() : masks.inRange(kSlots, 2 * kSlots - 1);
    for (int warp = 0; warp < setUp.numberOfWarps; ++warp) {
        energy.secondVectorField = false;
        innerLoop(fields0, fields1, view0Frames, view1Frames, masks0, view1FramesAtLevel, energy, setUp);
        energy.secondVectorField = true;
        // Runs second, so it sees fields0 as this warp's first call left them, not as they were
        // when the warp began.
        innerLoop(fields1, fields0, view1Frames, view0Frames, masks1, view0FramesAtLevel, energy, setUp);
    }
}

// One warp of one half: occlusions and weights are derived from the fields on entry, the data term
// is linearised around those fields, and the primal-dual iterations then run with all of these
// held fixed. Clamping and the median finish the warp.
void JNLTSolver::innerLoop(ImageTuple const& ownFields, ImageTuple const& otherFields, ImageTuple const& ownFrames,
                           ImageTuple const& otherFrames, ImageTuple const& masks, ImageTuple const& guides,
                           NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp)
{
    // These buffers belong to the current level and serve both halves in turn, so whatever a call
    // needs from them has to be made again within that call.
    ImageTuple const dual = _buffers.dual();
    ImageTuple const weights = _buffers.weights();
    ImageTuple const occlusions = _buffers.occlusions();
    ImageTuple fixedPoint = _buffers.fixedPoint();
    ImageTuple const luma = _buffers.luma();
    ImageTuple const warped = _buffers.warpedLuma();
    ImageTuple const coefficients = _buffers.taylorExpansionCoefficients();

    _occlusions.process(ownFields, occlusions, energy, setUp);
    // A positive threshold makes the spatial weights depend on the current fields as well as on
    // the guides.
    if (energy.priorFlatteningThreshold > 0.0f) {
        _spatialWeights.process(guides, ownFields, masks, weights, energy);
    } else {
        _spatialWeights.process(guides, masks, weights, energy);
    }
    _temporalWeights.process(guides, masks, weights, energy);
    // Freezes the point of linearisation. It must precede the warp, which reads it, and the
    // iterations, which go on to change ownFields while still needing the point they started from.
    Copy(ownFields, &fixedPoint);
    // Only the luma is warped: all the data term reads of a warped frame (the sRGB round trip never converts it).
    std::vector<Box> lumaRegions;
    for (int i = 0; i < kSlots; ++i) {
        // Channel 3 holds the mono value written by MonofyIntoAlpha; a frame with fewer than four
        // channels supplies channel 0 instead.
        KRP::Common::CopyChannel(ownFrames.at(i), luma.at(i), ownFrames.at(i).channels() >= 4 ? 3 : 0, 0);
        lumaRegions.push_back(warped.at(i).bounds());
    }
    // Every slot's warp at once, in strips (RunStripsOfEach).
    Detail::RunStripsOfEach(lumaRegions, [&](int i, Box const& strip) {
        _lumaWarper.processRegion(luma.at(i), fixedPoint.at(i), warped.at(i), strip);
    });
    computeTaylorExpansionCoefficients(warped, otherFrames, coefficients, energy);
    // The step sizes start afresh with every warp, in line with the duals, and then advance once
    // per iteration.
    _primal.resetLambdas();
    // The constraints are asked for at the size of this level's fields, and the direction follows
    // the half being solved.
    std::vector<float const*> const alignment =
        energy.secondVectorField ? _constraints.getLeftToRightBuffer(ownFields.width(), ownFields.height())
                                 : _constraints.getRightToLeftBuffer(ownFields.width(), ownFields.height());
    // Each warp's duals start from 0: the first iteration takes them as 0 instead of reading zeroed buffers.
    int const iterations = setUp.numberOfPrimalDualIterations;
    // With three iterations the first-iteration flag is true, false, false and the last argument,
    // which tells whether another follows, is true, true, false.
    for (int iteration = 0; iteration < iterations; ++iteration) {
        _primal.updateLambdas();
        _iteration.process(ownFields, dual, weights, fixedPoint, coefficients, otherFields, occlusions, masks,
                           alignment, energy, _primal.getAccelerationFactor(), iteration == 0,
                           iteration + 1 < iterations);
    }
    // Outside the iteration loop, so a warp with zero iterations is still clamped and filtered.
    for (int i = 0; i < kSlots; ++i) {
        _clamper.process(ownFields[i], fixedPoint[i], setUp);
        _median.process(ownFields[i], fixedPoint[i]);
    }
}

void JNLTSolver::computeTaylorExpansionCoefficients(ImageTuple const& warped, ImageTuple const& otherFrames,
                                                    ImageTuple const& coefficients, NLTDE_Energy const& energy)
{
    // Every frame's coefficients at once (the band the window leaves cleared, the rest written by the launch): a
    // small level's launch is one band or a few, on as many threads. Coefficients beyond the frames stay cleared.
    int const frames = std::clamp(energy.numberOfFrames, 0, static_cast<int>(coefficients.size()));
    // With numberOfFrames at 2 and three coefficient images, image 2 is zeroed here, so its data
    // term cannot keep values from an earlier warp.
    for (int i = frames; i < static_cast<int>(coefficients.size()); ++i) {
        if (coefficients.at(i).hasPixels()) {
            KRP::Common::Zero(coefficients.at(i));
        }
    }
    // Each task writes only the coefficients of its own frame, so the frames need no order among
    // themselves.
    KRP::Parallel::RunTasks(static_cast<std::size_t>(std::max(0, energy.numberOfFrames)), [&](std::size_t frame) {
        int const i = static_cast<int>(frame);
        if (coefficients.at(i).hasPixels()) {
            Detail::ZeroOutsideTaylorWindows(coefficients.at(i), warped.at(i), otherFrames.at(i),
                                             energy.NCCHalfWindowSize);
        }
        Detail::LaunchTaylorCoefficients(warped.at(i), otherFrames.at(i), coefficients.at(i), energy.NCCHalfWindowSize,
                                         _flags);
    });
}

// Runs one more warp over both halves at full resolution, with the iteration count the caller has
// put into setUp. Energy and set-up are copies, so the overrides end with this call.
void JNLTSolver::postProcess(ImageTuple const& view0Frames, ImageTuple const& view1Frames, ImageTuple const& fields,
                             ImageTuple const& masks, NLTDE_Energy energy, NLTDE_SolverSetUp setUp)
{
    // For this last warp, halos around occlusions are switched on and the NCC reweighting is
    // turned off by a factor of 0.
    if (energy.blockOccludedDataAtLastWarp) {
        energy.useOcclusionHalos = true;
        energy.NCCReweightingFactor = 0.0f;
    }
    setUp.numberOfWarps = 1;
    primalDual(view0Frames, view1Frames, fields, masks, energy, setUp, view0Frames, view1Frames);
}

} // namespace KRP::NLTDE
