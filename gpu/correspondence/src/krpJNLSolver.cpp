// The two-frame solver: levels, passes, warps and iterations.

#include "correspondence/krpJNLSolver.h"

#include "correspondence/krpNLTDEPyramids.h"
#include "correspondence/krpStereoOcclusionFill.h"

#include "krpSolverLaunch.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpReductions.h"
#include "imageops/krpSetAndMask.h"

#include <algorithm>
#include <array>
#include <vector>

namespace KRP::NLTDE {

using KRP::Image::Image;
using Box = Zelkor::Math::Rect<int>;

namespace {

// The primal updater's kernels are built with these flags whatever the solver's are.
constexpr KRP::CodeGen::Flags kPrimalFlags = 19;
// Levels of at least this width are upsampled into with the joint bilateral form.
constexpr int kJointBilateralFromWidth = 256;

// The mean absolute difference of the fields' components from the reference's (over both fields); the
// reference is overwritten. NaN when any component is NaN.
float MeanChange(ImageTuple const& vectors, ImageTuple& reference)
{
    // Every field's difference and mean at once, summed in order.
    std::vector<Zelkor::Vector4f> means(vectors.size());
    KRP::Parallel::RunTasks(vectors.size(), [&](std::size_t i) {
        KRP::Common::AbsoluteDifference(vectors[i], reference[i], reference[i]);
        means[i] = KRP::Common::Mean(reference[i]);
    });
    double sum = 0.0;
    int components = 0;
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        Zelkor::Vector4f const& mean = means[static_cast<std::size_t>(i)];
        int const channels = std::min(4, vectors[i].channels());
        for (int c = 0; c < channels; ++c) {
            sum += mean[c];
        }
        components += channels;
    }
    return static_cast<float>(sum / std::max(1, components));
}

ImageTuple Swapped(ImageTuple const& pair)
{
    ImageTuple swapped;
    swapped.add(pair.at(1));
    swapped.add(pair.at(0));
    return swapped;
}

} // namespace

JNLSolver::JNLSolver(KRP::Utils::BufferManagement::BufferManager& manager, MotionType const& motionType,
                     KRP::CodeGen::Flags flags)
    : _lumaWarper(flags), _stereoOcclusions(manager, flags), _motionOcclusions(manager, flags), _median(flags),
      _upScaler(flags), _clamper(flags), _initialiser(flags), _weights(flags), _primal(kPrimalFlags),
      _buffers(manager), _motionType(motionType), _flags(flags)
{
    _lumaWarper.setConvertToSRGB(false);
}

JNLSolver::~JNLSolver() = default;

void JNLSolver::performConversionToSRGBbeforeImageWarping(bool convert)
{
    _convertToSRGB = convert;
}

bool JNLSolver::convertsToSRGBbeforeImageWarping() const
{
    return _convertToSRGB;
}

void JNLSolver::allocateMemory(Box const& region, std::vector<NLTDE_Energy> const& energies, bool withMasks)
{
    _energies = energies;
    NLDEPyramidFactory factory;
    factory.setMaximumScale(region);
    _buffers.allocateOnDevice(factory.getPyramidResolutionsAsRectI(), _energies, _motionType == Motion, withMasks);
}

void JNLSolver::deallocateMemory()
{
    _buffers.clear();
}

void JNLSolver::reset()
{
    _buffers.clear();
}

ImageTuple JNLSolver::computeVectors(std::string const& framesName, std::string const& masksName,
                                     std::vector<NLTDE_SolverSetUp> const& setUps, Box const& region,
                                     Zelkor::Base::Progress* progress)
{
    return computeVectors(framesName, masksName, setUps, AlignmentConstraints(), region, progress);
}

ImageTuple JNLSolver::computeVectors(std::string const& framesName, std::string const& masksName,
                                     std::vector<NLTDE_SolverSetUp> const& setUps,
                                     AlignmentConstraints const& constraints, Box const& region,
                                     Zelkor::Base::Progress* progress)
{
    auto& manager = _buffers.getBufferManager();
    ImageTuple frames = manager.getImageTuple(framesName, region);
    ImageTuple const masks = manager.getImageTuple(masksName, region);
    bool const withMasks = !masks.empty();
    if (frames.size() < 2 || !frames[0].hasPixels() || !frames[1].hasPixels()) {
        return ImageTuple();
    }
    Detail::Require(region.width() <= NLDEPyramidFactory::_allowedPyramidResolutions[0],
                    "a solve region at most 1024 pixels wide");
    Detail::Require(!setUps.empty() && setUps.size() == _energies.size(), "as many set-ups as energies");
    _constraints = constraints;

    NLTDEPyramidFactory levels;
    levels.setMaximumScale(region);
    std::vector<Box> const rectangles = levels.getPyramidResolutionsAsRectI();
    _buffers.allocateOnDevice(rectangles, _energies, _motionType == Motion, withMasks);
    bool convergenceChecked = false;
    int const levelCount = static_cast<int>(rectangles.size()), setUpCount = static_cast<int>(setUps.size());
    for (int L = 0; L < levelCount && setUpCount >= levelCount; ++L) {
        convergenceChecked |= setUps[static_cast<std::size_t>(EntryForLevel(L, setUpCount, levelCount))]
                                  .convergenceTolerance > 0.0f;
    }
    _buffers.keepConvergenceReference(convergenceChecked);

    NLTDEPyramidFactory factory;
    factory.setBlur(setUps.front().pyramidBlur);
    MonofyIntoAlpha(&frames, factory.getMonoWeights(), false);

    Image scratch = manager.getSubImage(_buffers.warpedSourceFramesAt(0)[0], region);
    std::vector<ImageTuple> frameBuffers{manager.getSubImageTuple(_buffers.pyramidBufferForInput(0), rectangles),
                                         manager.getSubImageTuple(_buffers.pyramidBufferForInput(1), rectangles)};
    ImagePyramidTuple const framePyramids = factory.makePyramid(frames.inRange(0, 1), frameBuffers, scratch);
    ImagePyramidTuple maskPyramids;
    if (withMasks) {
        Image maskScratch = manager.getSubImage(_buffers.occlusionsAt(0)[0], region);
        std::vector<ImageTuple> maskBuffers{manager.getSubImageTuple(_buffers.pyramidBufferForMask(0), rectangles),
                                            manager.getSubImageTuple(_buffers.pyramidBufferForMask(1), rectangles)};
        maskPyramids = factory.makePyramid(Swapped(masks), maskBuffers, maskScratch);
    }

    int const nL = framePyramids.nLevels();
    int const nE = static_cast<int>(_energies.size());
    Detail::Require(nE >= nL, "at least as many energies and set-ups as pyramid levels");
    ImageTuple result;
    for (int L = nL - 1; L >= 0; --L) {
        int const j = EntryForLevel(L, nE, nL);
        Detail::Require(!setUps[static_cast<std::size_t>(j)].twoPassesPerLevel,
                        "one pass per level (two-pass levels are not supported)");
        NLTDE_Energy const energy = _energies[static_cast<std::size_t>(j)];
        NLTDE_SolverSetUp setUp = setUps[static_cast<std::size_t>(j)];
        if (L == 0) {
            setUp.numberOfPrimalDualIterations = setUp.numberOfPrimalDualIterationsAtLastLevel;
        }
        ImageTuple const F = framePyramids.imageTupleAtLevel(L);
        ImageTuple const M = withMasks ? maskPyramids.imageTupleAtLevel(L) : ImageTuple();
        _buffers.setIndex(L);
        // The coarsest level starts from the coarse search; every finer level re-assigns the upsampled fields at
        // depth edges, the finest too (the joint bilateral upsampling into it smears edges over several pixels).
        if (L == nL - 1) {
            result = _buffers.primal();
            _initialiser.process(F, _buffers.taylorExpansionCoefficients(), result, _motionType,
                                 energy.NCCHalfWindowSize);
        } else if (F.width() < kJointBilateralFromWidth) {
            upsampleVectors(result, true);
        } else {
            upsampleVectors(result, F, setUp, true);
        }
        if (L != nL - 1) {
            _initialiser.reassign(F, result, _buffers.fixedPoint(), energy.NCCHalfWindowSize);
        }
        primalDual(F, result, M, energy, setUp, F, false);
        if (L == 0) {
            // A set-up without flattening iterations has no flattening pass (nor its warp, data term and median).
            setUp.numberOfPrimalDualIterations = setUp.numberOfPrimalDualIterationsForFlattening;
            if (setUp.numberOfPrimalDualIterations > 0) {
                postProcess(F, result, M, energy, setUp);
            }
            // Pixels that the other view does not see take the background's disparity (motion has no such
            // ordering of surfaces).
            if (_motionType == Stereo) {
                StereoOcclusionFill(_flags).process(result, _buffers.fixedPoint());
            }
        }
        if (L < 5) {
            Zelkor::Base::reportProgress(progress, kLevelProgress[L], nullptr);
        }
    }
    return result;
}

void JNLSolver::upsampleVectors(ImageTuple& vectors, bool scale)
{
    ImageTuple const coarse = _buffers.fixedPointAt(_buffers.getIndex() + 1);
    vectors = _buffers.primal();
    // Each field's copy of the coarse level and its upsampling, both fields at once.
    KRP::Parallel::RunTasks(std::min(vectors.size(), coarse.size()), [&](std::size_t field) {
        int const i = static_cast<int>(field);
        KRP::Common::Copy(vectors[i], coarse[i]);
        _upScaler.process(coarse[i], vectors[i], scale);
    });
}

void JNLSolver::upsampleVectors(ImageTuple& vectors, ImageTuple const& guides, NLTDE_SolverSetUp const& setUp,
                                bool scale)
{
    KRP::BilateralFilter::JointBilateralUpsampler upsampler(setUp.upsamplerSigmaSpatial, setUp.upsamplerSigmaColour,
                                                            setUp.upsamplerRadius, _flags);
    ImageTuple const coarse = _buffers.fixedPointAt(_buffers.getIndex() + 1);
    vectors = _buffers.primal();
    float const r = static_cast<float>(vectors.width()) / static_cast<float>(coarse.width());
    int const fields = static_cast<int>(std::min(vectors.size(), coarse.size()));
    // Each field's copy of the coarse level, scaled, both fields at once.
    KRP::Parallel::RunTasks(static_cast<std::size_t>(fields), [&](std::size_t field) {
        int const i = static_cast<int>(field);
        KRP::Common::Copy(vectors[i], coarse[i]);
        if (scale) {
            KRP::Common::ConstMultiply(coarse[i], coarse[i], r);
        }
    });
    std::vector<Box> regions;
    for (int i = 0; i < fields; ++i) {
        regions.push_back(vectors[i].bounds());
    }
    // Both fields at once, in strips (RunStripsOfEach).
    Detail::RunStripsOfEach(regions, [&](int i, Box const& strip) {
        upsampler.process(coarse[i], guides.at(1 - i), vectors[i], strip);
    });
}

void JNLSolver::primalDual(ImageTuple const& frames, ImageTuple& vectors, ImageTuple const& masks,
                           NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp, ImageTuple const& levelFrames,
                           bool levelWeightsMade)
{
    ImageTuple const weights = _buffers.weights();
    ImageTuple const occlusions = _buffers.occlusions();
    ImageTuple const guides = Swapped(levelFrames);
    for (int warp = 0; warp < setUp.numberOfWarps; ++warp) {
        if (energy.priorFlatteningThreshold > 0.0f) {
            // The colour and distance factors once, the flattening by the current fields every warp.
            ImageTuple const unflattened = _buffers.unflattenedWeights();
            if (warp == 0 && !levelWeightsMade) {
                _weights.process(guides, masks, unflattened, energy);
            }
            _weights.flatten(unflattened, vectors, weights, energy);
        } else if (warp == 0 && !levelWeightsMade) {
            _weights.process(guides, masks, weights, energy);
        }
        if (_motionType == Stereo) {
            // Each field's labels read only that field: both at once.
            KRP::Parallel::RunTasks(2, [&](std::size_t field) {
                NLTDE_Energy labels = energy;
                labels.secondVectorField = field == 1;
                _stereoOcclusions.process(vectors[static_cast<int>(field)], occlusions[static_cast<int>(field)],
                                          labels, setUp);
            });
        } else {
            _motionOcclusions.process(vectors, occlusions, energy, setUp, _buffers.tmpOcclusions());
        }
        // Each warp sharpens depth edges a little; the next one starts from the best window of the vectors
        // around (the first warp of a level starts from the coarse search or from the re-assigned upsampling).
        if (warp > 0 && setUp.reassignBeforeLaterWarps) {
            _initialiser.reassign(frames, vectors, _buffers.fixedPoint(), energy.NCCHalfWindowSize);
        }
        innerLoop(vectors, weights, occlusions, masks, frames, energy, setUp);
    }
}

void JNLSolver::innerLoop(ImageTuple& vectors, ImageTuple const& weights, ImageTuple const& occlusions,
                          ImageTuple const& masks, ImageTuple const& frames, NLTDE_Energy const& energy,
                          NLTDE_SolverSetUp const& setUp)
{
    ImageTuple const dual = _buffers.dual();
    ImageTuple fixedPoint = _buffers.fixedPoint();
    ImageTuple const luma = _buffers.luma();
    ImageTuple const warped = _buffers.warpedLuma();
    ImageTuple const coefficients = _buffers.taylorExpansionCoefficients();
    // The fixed points and the frames' luma copied at once in strips (the fields first, then the luma), then both
    // fields' warps at once.
    int const fields = std::min(static_cast<int>(vectors.size()), static_cast<int>(fixedPoint.size()));
    int const lumas = static_cast<int>(frames.size());
    std::vector<Box> copyRegions, lumaRegions;
    for (int i = 0; i < fields; ++i) {
        copyRegions.push_back(fixedPoint[i].bounds());
    }
    for (int i = 0; i < lumas; ++i) {
        copyRegions.push_back(luma.at(i).bounds());
        lumaRegions.push_back(warped.at(i).bounds());
    }
    Detail::RunStripsOfEach(copyRegions, [&](int k, Box const& strip) {
        if (k < fields) {
            KRP::Common::CopyROI(vectors[k], strip, fixedPoint[k], strip.x, strip.y);
            return;
        }
        int const i = k - fields;
        KRP::Common::CopyChannelInROI(frames[i], strip, luma.at(i), frames[i].channels() >= 4 ? 3 : 0, 0, strip.x,
                                      strip.y);
    });
    Detail::RunStripsOfEach(lumaRegions, [&](int i, Box const& strip) {
        _lumaWarper.processRegion(luma.at(i), fixedPoint.at(i), warped.at(i), strip);
    });
    computeTaylorExpansionCoefficients(warped, frames, coefficients, energy);
    std::vector<float const*> const alignment = _constraints.getAlignmentBuffersFor(vectors.width(), vectors.height());
    _primal.resetLambdas();
    ImageTuple others = Swapped(vectors);
    // In motion both fields step from the same state: field 1's coherence reads field 0 as it was before the
    // iteration (field 0's launch copies each row before stepping it), as field 0's reads field 1, so the frames
    // given the other way round give the fields swapped.
    bool const sameState = _motionType == Motion && energy.coherenceGain > 0.0f;
    if (sameState) {
        others[1] = _buffers.previousField();
    }
    int const interval = NLTDE_SolverSetUp::kConvergenceCheckInterval;
    bool const checked = setUp.convergenceTolerance > 0.0f;
    ImageTuple reference = checked ? _buffers.convergenceReference() : ImageTuple();
    // Each warp's duals start from 0: the first iteration takes them as 0 instead of reading zeroed buffers.
    // A block's first iteration keeps the fields as they were into the reference as it steps them; field 0's kept
    // copy is then also the one field 1's coherence reads in motion.
    ImageTuple referenceOthers = others;
    if (sameState && checked) {
        referenceOthers[1] = reference[0];
    }
    // The iterations of a block (up to the next check, or all) run in one parallel region.
    int const iterations = setUp.numberOfPrimalDualIterations;
    for (int start = 0; start < iterations;) {
        int const end = checked ? std::min(iterations, start + interval) : iterations;
        std::vector<PrimalUpdater::Iteration> block;
        for (int iteration = start; iteration < end; ++iteration) {
            bool const blockStarts = checked && iteration % interval == 0;
            PrimalUpdater::Iteration step{others, {sameState ? &others[1] : nullptr, nullptr}, iteration == 0};
            if (blockStarts) {
                step.otherVectors = referenceOthers;
                step.fieldsBefore = {&reference[0], &reference[1]};
            }
            block.push_back(step);
        }
        _primal.iterateBlock(vectors, dual, weights, fixedPoint, coefficients, occlusions, masks, block, alignment,
                             energy, end < iterations);
        bool const blockEnds = checked && (end - 1) % interval == interval - 1;
        if (blockEnds && MeanChange(vectors, reference) < setUp.convergenceTolerance * static_cast<float>(interval)) {
            break;
        }
        start = end;
    }
    // Both fields' update limits, then their medians, each at once in strips: a strip limits its rows and copies
    // them into the fixed point (no longer needed there), which the medians read whole.
    std::vector<Box> fieldRegions;
    for (int i = 0; i < fields; ++i) {
        fieldRegions.push_back(vectors[i].bounds());
    }
    Detail::RunStripsOfEach(fieldRegions, [&](int i, Box const& strip) {
        _clamper.process(vectors[i], fixedPoint[i], setUp, strip);
        KRP::Common::CopyROI(vectors[i], strip, fixedPoint[i], strip.x, strip.y);
    });
    Detail::RunStripsOfEach(fieldRegions, [&](int i, Box const& strip) {
        _median.processFromCopy(vectors[i], fixedPoint[i], strip);
    });
}

void JNLSolver::computeTaylorExpansionCoefficients(ImageTuple const& warped, ImageTuple const& frames,
                                                   ImageTuple const& coefficients, NLTDE_Energy const& energy)
{
    // Both fields' coefficients at once (the band the window leaves cleared, the rest written by the launch): a
    // small level's launch is one band or a few, on as many threads.
    KRP::Parallel::RunTasks(2, [&](std::size_t field) {
        int const a = static_cast<int>(field);
        if (coefficients.at(a).hasPixels()) {
            Detail::ZeroOutsideTaylorWindows(coefficients.at(a), warped.at(a), frames.at(1 - a),
                                             energy.NCCHalfWindowSize);
        }
        Detail::LaunchTaylorCoefficients(warped.at(a), frames.at(1 - a), coefficients.at(a), energy.NCCHalfWindowSize,
                                         _flags);
    });
}

void JNLSolver::postProcess(ImageTuple const& frames, ImageTuple& vectors, ImageTuple const& masks, NLTDE_Energy energy,
                            NLTDE_SolverSetUp setUp)
{
    if (energy.blockOccludedDataAtLastWarp) {
        energy.useOcclusionHalos = true;
        energy.NCCReweightingFactor = 0.0f;
    }
    setUp.numberOfWarps = 1;
    // The flattening pass follows the level's warps on the same frames: their plain weights are kept.
    primalDual(frames, vectors, masks, energy, setUp, frames, true);
}

} // namespace KRP::NLTDE
