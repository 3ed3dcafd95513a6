// The frame interpolator: both pictures moved to the in-between position by splatting, the combined matte,
// and the edge correction around motion boundaries.

#include "picture/krpFrameInterpolator.h"

#include "picture/krpImageWarper.h"
#include "picture/krpManagedBlur.h"
#include "picture/krpOcclusionEstimator.h"
#include "picture/krpSplatter.h"

#include "krpInterpolationKernels.h"
#include "krpScratchImage.h"

#include "matching/krpPullPush.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpMorphology.h"
#include "imageops/krpSetAndMask.h"

#include "krpLaunch.h"

#include <cmath>
#include <memory>

namespace KRP::PictureBuilder {

namespace {

using KRP::Common::Detail::KernelLaunch;
using KRP::Common::Detail::Require;
using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;
using Scratch = Detail::ScratchImage;

// Both modes pass this limit to processWithCoherence, so the simple and the advanced path agree on
// which vectors count as inconsistent.
constexpr float kCoherenceThreshold = 1.0f;
constexpr float kMotionEdgeThreshold = 1.0f;
// Second-pass value of the splats: marks the pixels no sample reached, for fixHoles.
constexpr float kEmptySplatValue = 10000.0f;
// runPass splats the back vectors and the layer differences with this sigma, then switches to
// kCoverageSigma. processSimple keeps it for its forward field as well.
constexpr float kLayerSigma = 0.5f;
// kInversePi holds for this sigma only. A change here calls for a new scale, both in this file and
// in the matte kernel, which has its own copy of the constant.
constexpr float kCoverageSigma = 1.0f;
// The splat weight of a fully covered pixel (sigma 1) is about pi: this scales it to about 1.
constexpr float kInversePi = 0.31830987f;
// Compared after the scaling by kInversePi, so it stands for a raw splat weight of about 0.95 /
// 0.3183 = 2.98.
constexpr float kFullCoverage = 0.95f;
// A motion edge is moved by an interpolating warp, which leaves values between 0 and 1; this level
// turns them back into a mask.
constexpr float kEdgeLevel = 0.75f;
constexpr KRP::CodeGen::Flags kPullPushFlags = 19;

void DilateAll(Image const& source, Image const& destination, int radius)
{
    KRP::Common::Dilate(source, destination, radius, true, true, true, true);
}

// A scratch image of the manager with the description, set to 0 when asked.
std::unique_ptr<Scratch> NewScratch(BufferManager& manager, KRP::Image::Info const& info, bool zeroed)
{
    // With zeroed false the pixels are not set here, so the caller has to fill the image before
    // reading it.
    auto image = std::make_unique<Scratch>(manager, info);
    if (zeroed) {
        KRP::Common::Zero(image->get());
    }
    return image;
}

// Positions are left out of the comparison because process moves all four images to the origin
// before it works on them.
bool SameSize(Image const& a, Image const& b)
{
    return a.bounds().width() == b.bounds().width() && a.bounds().height() == b.bounds().height();
}

} // namespace

// One pass: a field with its fraction, its own picture and the other, and what the pass leaves for the merge.
struct FrameInterpolator::Pass {
    BufferManagedImage& field;
    BufferManagedImage& own;
    BufferManagedImage& other;
    // The part of the way from the own picture to the in-between position. For a frame at 0.25,
    // pass 1 has 0.25 and pass 2 has 0.75.
    float t;
    // Holds this meaning only up to runPass, which inverts the image in place several times and
    // finally overwrites it with the bounds check.
    std::unique_ptr<Scratch> coherence{};  // C: 1 where the field disagrees with the other field
    std::unique_ptr<Scratch> edges{};      // M: motion edges, dilated
    std::unique_ptr<Scratch> layers{};     // S: splatted layer differences
    std::unique_ptr<Scratch> occluded{};   // I: coverage by the inconsistent samples
    // Holds the raw coverage of the consistent samples first; the mask replaces it near the end of
    // runPass.
    std::unique_ptr<Scratch> holes{};      // J: 1 where the consistent samples do not cover
    std::unique_ptr<Scratch> outside{};    // K: coverage by the samples whose vectors leave the image
    std::unique_ptr<Scratch> forward{};    // L: the filled field splatted forward, into the other picture
    std::unique_ptr<Scratch> ownWarped{};  // N: the own picture at the in-between position
    std::unique_ptr<Scratch> otherWarped{}; // O: the other picture along the forward field
};

FrameInterpolator::FrameInterpolator(BufferManager& manager, bool simple, KRP::CodeGen::Flags flags)
    : _manager(manager), _simple(simple), _flags(flags)
{
    // Registration comes before any launch of the two kernels and runs once per process, however
    // many interpolators are built.
    Detail::RegisterInterpolationKernels();
}

KRP::Image::Info FrameInterpolator::description(int channels) const
{
    // Takes its bounds from _maskDescription, so it gives the current size only after process has
    // set that member.
    return KRP::Image::Info{_maskDescription.bounds, channels, KRP::Pixel::kDataFloat};
}

// Checks the images, splits the paired vectors into two fields, and hands everything to the simple
// or the advanced path. The size descriptions are members that the const helpers read, so calls on
// one object must not overlap.
void FrameInterpolator::process(Image const& first, Image const& second, Image const& vectors, float t, Image& output)
{
    auto const isFloat = [](Image const& image) {
        return !image.isEmpty() && image.type() == KRP::Pixel::kDataFloat;
    };
    Require(isFloat(first) && isFloat(second) && isFloat(vectors) && isFloat(output),
            "the interpolator's images are float images with pixels");
    Require(first.channels() >= 1 && first.channels() <= 4 && second.channels() == first.channels() &&
                output.channels() == first.channels(),
            "the pictures and the output have one channel count, 1 to 4");
    Require(vectors.channels() == 4, "the paired vectors have four channels");
    Require(SameSize(first, second) && SameSize(first, vectors) && SameSize(first, output),
            "the pictures, the vectors and the output have one size");
    // Only finiteness is required, not a range. The passes use t as given, while the matte kernel
    // clamps it to 0..1.
    Require(std::isfinite(t), "the fraction is a number");

    // The working images all start at 0,0, so the scratch images made from the descriptions line
    // up with the inputs pixel for pixel, wherever the caller's images lie.
    auto const atOrigin = [](Image const& image) { return image.translate(-image.bounds().x, -image.bounds().y); };
    Image const firstAtOrigin = atOrigin(first);
    Image const secondAtOrigin = atOrigin(second);
    Image const vectorsAtOrigin = atOrigin(vectors);
    Image outputAtOrigin = atOrigin(output);

    _maskDescription = KRP::Image::Info{firstAtOrigin.bounds(), 1, KRP::Pixel::kDataFloat};
    // Must follow the line above, because description reads the bounds stored there.
    _vectorDescription = description(2);
    _colourDescription = description(4);

    Scratch secondToFirst(_manager, _vectorDescription);
    Scratch firstToSecond(_manager, _vectorDescription);
    {
        // Channels 0 and 1 of the pair hold the vectors from the second picture to the first,
        // channels 2 and 3 those from the first to the second. The block ends the life of the
        // paired handle before the passes start.
        BufferManagedImage const paired(_manager, vectorsAtOrigin);
        KRP::Common::CopyChannel(paired.get(), secondToFirst.get(), 0, 0);
        KRP::Common::CopyChannel(paired.get(), secondToFirst.get(), 1, 1);
        KRP::Common::CopyChannel(paired.get(), firstToSecond.get(), 2, 0);
        KRP::Common::CopyChannel(paired.get(), firstToSecond.get(), 3, 1);
    }
    BufferManagedImage firstHandle(_manager, firstAtOrigin);
    BufferManagedImage secondHandle(_manager, secondAtOrigin);
    // The frame is built in a scratch image and copied out as the last step, so the caller's
    // output keeps its old pixels until the result is complete.
    Scratch result(_manager, outputAtOrigin.info());
    KRP::Common::Zero(result.get());
    if (_simple) {
        processSimple(firstHandle, secondHandle, secondToFirst, firstToSecond, t, result.get());
    } else {
        processAdvanced(firstHandle, secondHandle, secondToFirst, firstToSecond, t, result.get());
    }
    outputAtOrigin.copyFrom(result.get());
}

// Replaces the inconsistent vectors with values spread from consistent neighbours and keeps the
// consistent ones. The coherence image must still be 1 at the inconsistent pixels. The caller's
// scratch image is overwritten, while edges stays as it was.
void FrameInterpolator::fillInconsistentVectors(Image const& field, Image const& coherence, Image const& edges,
                                                Image const& filled, Image const& scratch) const
{
    // The weights of the fill: the consistent pixels near motion edges, whose vectors are the ones to spread
    // into the inconsistent areas beside them.
    Scratch weights(_manager, _maskDescription);
    // One pixel of growth brings pixels on both sides of an edge into the weights, not just the
    // edge itself.
    DilateAll(edges, scratch, 1);
    KRP::Common::Invert(coherence, weights.get());
    // The product is nonzero only where a pixel is both near an edge and consistent: near an edge
    // with coherence 1 gives 1 * (1 - 1) = 0, with coherence 0 it gives 1.
    KRP::Common::Multiply(scratch, weights.get(), weights.get());
    KRP::Common::Zero(filled);
    PullPush(_manager, kPullPushFlags).process(field, weights.get(), filled);
    // The coherence acts as the matte: the spread vectors go in where it is 1, and the original
    // field stays where it is 0.
    KRP::Common::MattedMergeUnsafe(filled, field, coherence, filled);
}

// Runs one direction: it repairs the field, splats the vectors and coverages to the in-between
// position, then warps both pictures there. The order matters, since the coherence image changes
// meaning on the way and scratch is reused by nearly every step. Images needed later are unloaded
// as soon as they are done, and whoever reads them next has to load them first; occluded and holes
// stay loaded.
void FrameInterpolator::runPass(Pass& pass, Image const& ones, Image const& scratch) const
{
    OcclusionEstimator const estimator(_manager, _flags);
    // processAdvanced unloads both fields before the passes, so the field has to come back before
    // its first use.
    pass.field.loadToTargetDevice();
    Image const& field = pass.field.get();
    Image const& coherence = pass.coherence->get();

    pass.edges = NewScratch(_manager, _maskDescription, true);
    estimator.processWithMotionGradient(field, pass.edges->get(), kMotionEdgeThreshold, true);
    Scratch filled(_manager, _vectorDescription);
    // Must run before the edges are widened below: the fill grows them by one pixel itself, and
    // the wider mask would let vectors farther from the boundary take part.
    fillInconsistentVectors(field, coherence, pass.edges->get(), filled.get(), scratch);
    // The wider mask is the one processAdvanced moves to the in-between position for the edge
    // correction.
    DilateAll(pass.edges->get(), scratch, 2);
    KRP::Common::Copy(scratch, pass.edges->get());
    pass.edges->unloadFromTargetDevice();

    Splatter splatter(_manager, _flags, kLayerSigma);
    // The back vectors of the consistent samples: a warp of the own picture along them moves it to t.
    Scratch back(_manager, _vectorDescription);
    // Turned to 1 at the consistent samples for this splat, then turned back. Each pair of
    // inversions restores the meaning the next step relies on, so a step added in between must
    // respect the current state.
    KRP::Common::Invert(coherence, coherence);
    splatter.processPriority(field, field, coherence, back.get(), pass.t, false, true, kEmptySplatValue);
    KRP::Common::Invert(coherence, coherence);
    // Has to come before the warp: a pixel left at kEmptySplatValue would be read as a vector
    // 10000 pixels long.
    splatter.fixHoles(back.get());
    back.unloadFromTargetDevice();

    Scratch differences(_manager, _colourDescription);
    getLayerDifferences(field, differences.get());
    pass.layers = NewScratch(_manager, _colourDescription, true);
    KRP::Common::Invert(coherence, coherence);
    // The differences are measured on the field of the own picture, then carried to the in-between
    // position, where the matte kernel compares both passes at the same pixel. Pixels no sample
    // reaches get 0, meaning no difference.
    splatter.processPriority(field, differences.get(), coherence, pass.layers->get(), pass.t, false, false, 0.0f);
    KRP::Common::Invert(coherence, coherence);
    differences.clear();
    pass.layers->unloadFromTargetDevice();

    // From here on the splats use sigma 1, including the forward field further down; the scaling
    // by kInversePi depends on it.
    splatter.setSigma(kCoverageSigma);
    pass.occluded = NewScratch(_manager, _maskDescription, true);
    // The fourth image receives the summed weights, which are the coverage wanted here. The
    // averaged ones land in scratch and are not used.
    splatter.process(field, ones, coherence, pass.occluded->get(), scratch, pass.t, false, false, kEmptySplatValue);
    KRP::Common::Invert(coherence, coherence); // from here on: the consistent samples
    pass.holes = NewScratch(_manager, _maskDescription, true);
    splatter.process(field, ones, coherence, pass.holes->get(), scratch, pass.t, false, false, kEmptySplatValue);
    pass.outside = NewScratch(_manager, _maskDescription, false);
    // Overwrites the coherence, whose last use was the splat above. It now selects the samples
    // whose vectors leave the image.
    estimator.processWithBoundsCheck(field, coherence);
    splatter.process(field, ones, coherence, pass.outside->get(), scratch, pass.t, false, false, kEmptySplatValue);
    pass.outside->unloadFromTargetDevice();
    pass.field.unloadFromTargetDevice();

    // The blurs evens out the coverage before it is judged, so small ripples between splats do not
    // turn into holes. It goes through scratch and is copied back.
    ManagedGaussianBlur(_manager, pass.holes->get(), scratch, 2.0f);
    KRP::Common::Copy(scratch, pass.holes->get());
    ManagedGaussianBlur(_manager, pass.occluded->get(), scratch, 3.0f);
    // Stays in raw splat units. The matte kernel does the scaling by kInversePi for this image,
    // whereas the holes are scaled below.
    KRP::Common::Copy(scratch, pass.occluded->get());

    // Every sample takes part with weight 1, the inconsistent ones too, because the filled field
    // gives them usable vectors. This is what makes the forward warp available around motion
    // boundaries.
    pass.forward = NewScratch(_manager, _vectorDescription, false);
    splatter.process(filled.get(), filled.get(), ones, scratch, pass.forward->get(), pass.t, false, false,
                     kEmptySplatValue);
    splatter.fixHoles(pass.forward->get());
    filled.clear();

    // Holes: the pixels the consistent samples cover to less than kFullCoverage, grown by one pixel.
    KRP::Common::ConstMultiply(pass.holes->get(), scratch, kInversePi);
    KRP::Common::Clamp(scratch, scratch, 0.0f, 1.0f);
    KRP::Common::Threshold(scratch, scratch, kFullCoverage, true);
    KRP::Common::Invert(scratch, scratch);
    DilateAll(scratch, pass.holes->get(), 1);

    ImageWarper warper(_flags);
    warper.setUseLanczos(_useLanczos);
    pass.ownWarped = NewScratch(_manager, description(pass.own.get().channels()), false);
    pass.own.loadToTargetDevice();
    // The back vectors were unloaded while the splats ran and are needed only for this one warp.
    back.loadToTargetDevice();
    warper.process(pass.own.get(), back.get(), pass.ownWarped->get());
    back.clear();
    pass.own.unloadFromTargetDevice();
    pass.ownWarped->unloadFromTargetDevice();
    pass.otherWarped = NewScratch(_manager, description(pass.other.get().channels()), false);
    pass.other.loadToTargetDevice();
    warper.process(pass.other.get(), pass.forward->get(), pass.otherWarped->get());
    pass.other.unloadFromTargetDevice();
    pass.otherWarped->unloadFromTargetDevice();
    pass.forward->unloadFromTargetDevice();
}

// Runs both passes, blends the two own-picture warps by the combined matte, then replaces the
// areas around motion edges with a cross-fade of the two other-picture warps.
void FrameInterpolator::processAdvanced(BufferManagedImage& first, BufferManagedImage& second,
                                        BufferManagedImage& secondToFirst, BufferManagedImage& firstToSecond, float t,
                                        Image const& output) const
{
    Pass pass1{firstToSecond, first, second, t};
    // The second picture has the rest of the way to go, hence 1 - t: at t = 0.25 its samples move
    // by 0.75 of their vectors.
    Pass pass2{secondToFirst, second, first, 1.0f - t};
    pass1.coherence = NewScratch(_manager, _maskDescription, false);
    pass2.coherence = NewScratch(_manager, _maskDescription, false);
    // Each pass gets its own test with the fields swapped, since a vector can be confirmed in one
    // direction and fail in the other. Both tests need both fields, so they run before the
    // unloading.
    OcclusionEstimator(_manager, _flags)
        .processWithCoherence(firstToSecond.get(), secondToFirst.get(), pass1.coherence->get(), kCoherenceThreshold);
    OcclusionEstimator(_manager, _flags)
        .processWithCoherence(secondToFirst.get(), firstToSecond.get(), pass2.coherence->get(), kCoherenceThreshold);
    first.unloadFromTargetDevice();
    second.unloadFromTargetDevice();
    firstToSecond.unloadFromTargetDevice();
    secondToFirst.unloadFromTargetDevice();

    Scratch ones(_manager, _maskDescription);
    KRP::Common::Set(ones.get(), 1.0f);
    // One image serves both passes and the merge; nothing in it is kept from one step to the next
    // unless the next line reads it.
    Scratch scratch(_manager, _maskDescription);
    runPass(pass1, ones.get(), scratch.get());
    runPass(pass2, ones.get(), scratch.get());

    // The motion edges of each picture moved to the in-between position along the other pass's forward field.
    ImageWarper edgeWarper(_flags);
    // The edges are a mask, not a picture. Lanczos weights can overshoot 0 and 1 beside a sharp
    // step, and the sRGB curve would shift the values that kEdgeLevel is compared with.
    edgeWarper.setUseLanczos(false);
    edgeWarper.setConvertToSRGB(false);
    auto const movedEdges = [&](Pass& from, Pass& along) {
        auto moved = NewScratch(_manager, _maskDescription, true);
        along.forward->loadToTargetDevice();
        from.edges->loadToTargetDevice();
        edgeWarper.process(from.edges->get(), along.forward->get(), moved->get());
        // Each pass's edges and forward field are read by just one of the two calls below, so they
        // can be freed here. A third call would find them gone.
        from.edges.reset();
        along.forward.reset();
        KRP::Common::Threshold(moved->get(), moved->get(), kEdgeLevel, true);
        return moved;
    };
    // The forward field of pass 1 leads into the second picture, and the edges of pass 2 were
    // found on that picture's field, so the two are paired crosswise.
    std::unique_ptr<Scratch> const edges1 = movedEdges(pass2, pass1);
    std::unique_ptr<Scratch> const edges2 = movedEdges(pass1, pass2);

    Scratch matte(_manager, _maskDescription);
    pass1.layers->loadToTargetDevice();
    pass2.layers->loadToTargetDevice();
    BufferManagedImage* const layers[] = {pass1.layers.get(), pass2.layers.get()};
    BufferManagedImage* const occluded[] = {pass1.occluded.get(), pass2.occluded.get()};
    BufferManagedImage* const holes[] = {pass1.holes.get(), pass2.holes.get()};
    // The matte gives the share of the first picture: 1 shows only pass 1, 0 only pass 2.
    generateCombinedMatte(layers, occluded, holes, matte.get(), t);
    pass1.layers.reset();
    pass2.layers.reset();

    // Samples whose vectors leave the image: only their own picture shows them.
    for (Pass* pass : {&pass1, &pass2}) {
        pass->outside->loadToTargetDevice();
        Image const& outside = pass->outside->get();
        // Any coverage above 0 counts here, and the mask then grows by two pixels, unlike the
        // holes, which need nearly full coverage.
        KRP::Common::Threshold(outside, outside, 0.0f, true);
        DilateAll(outside, scratch.get(), 2);
        KRP::Common::Copy(scratch.get(), outside);
    }
    Image const& outside1 = pass1.outside->get();
    Image const& outside2 = pass2.outside->get();
    ManagedGaussianBlur(_manager, matte.get(), scratch.get(), 2.0f);
    KRP::Common::SetMasked(scratch.get(), outside1, 1.0f, false);
    // The second write wins where both masks overlap, so such pixels go to the second picture. The
    // blur that follows softens the steps both writes cut into the matte.
    KRP::Common::SetMasked(scratch.get(), outside2, 0.0f, false);
    ManagedGaussianBlur(_manager, scratch.get(), matte.get(), 2.0f);

    pass1.ownWarped->loadToTargetDevice();
    pass2.ownWarped->loadToTargetDevice();
    KRP::Common::MattedMergeUnsafe(pass1.ownWarped->get(), pass2.ownWarped->get(), matte.get(), output);
    pass1.ownWarped.reset();
    pass2.ownWarped.reset();

    // The edge correction: the cross-fade of the two forward warps inside the moved motion edges.
    Scratch crossFade(_manager, output.info());
    // The first of these holds the second picture, the other the first picture, since each pass
    // warps its other picture along the forward field.
    pass1.otherWarped->loadToTargetDevice();
    pass2.otherWarped->loadToTargetDevice();
    KRP::Common::Blend(pass1.otherWarped->get(), pass2.otherWarped->get(), crossFade.get(), t, true);
    pass1.otherWarped.reset();
    pass2.otherWarped.reset();
    Scratch region(_manager, _maskDescription);
    KRP::Common::Max(edges1->get(), edges2->get(), region.get());
    // The cross-fade needs both pictures, but these areas are visible in one only, so the
    // correction is switched off there and the matte's choice stands.
    KRP::Common::SetMasked(region.get(), outside1, 0.0f, false);
    KRP::Common::SetMasked(region.get(), outside2, 0.0f, false);
    // Writes the grown, soft-edged mask to scratch, which then serves as the matte of the
    // correction and, if asked for, as the alpha channel.
    ManagedGrowAndFeather(_manager, region.get(), scratch.get(), _adjustEdges, _featherEdges);
    KRP::Common::MattedMergeUnsafe(crossFade.get(), output, scratch.get(), output);
    // Replaces the interpolated alpha with the correction mask, and applies only to pictures with
    // four channels.
    if (_outputEdgesToAlpha && output.channels() == 4) {
        KRP::Common::CopyChannel(scratch.get(), output, 0, 3);
    }
}

// The cheaper mode: no matte, holes or edge correction. It computes the two other-picture warps
// that processAdvanced uses only near motion edges and cross-fades them over the whole frame.
void FrameInterpolator::processSimple(BufferManagedImage& first, BufferManagedImage& second,
                                      BufferManagedImage& secondToFirst, BufferManagedImage& firstToSecond, float t,
                                      Image const& output) const
{
    Scratch coherence1(_manager, _maskDescription);
    Scratch coherence2(_manager, _maskDescription);
    OcclusionEstimator const estimator(_manager, _flags);
    estimator.processWithCoherence(firstToSecond.get(), secondToFirst.get(), coherence1.get(), kCoherenceThreshold);
    estimator.processWithCoherence(secondToFirst.get(), firstToSecond.get(), coherence2.get(), kCoherenceThreshold);
    Scratch scratch(_manager, _maskDescription);
    Scratch ones(_manager, _maskDescription);
    KRP::Common::Set(ones.get(), 1.0f);
    ImageWarper const warper(_flags);
    Splatter const splatter(_manager, _flags, kLayerSigma);
    // The other picture warped along the pass's forward-splatted, filled field.
    auto const forwardWarp = [&](BufferManagedImage& field, Image const& coherence, BufferManagedImage& other,
                                 float fraction, Image const& warped) {
        // These images live for one call of the lambda, so the memory of the first direction is
        // free before the second starts.
        Scratch edges(_manager, _maskDescription);
        estimator.processWithMotionGradient(field.get(), edges.get(), kMotionEdgeThreshold, true);
        Scratch filled(_manager, _vectorDescription);
        fillInconsistentVectors(field.get(), coherence, edges.get(), filled.get(), scratch.get());
        Scratch forward(_manager, _vectorDescription);
        splatter.process(filled.get(), filled.get(), ones.get(), scratch.get(), forward.get(), fraction, false, false,
                         kEmptySplatValue);
        splatter.fixHoles(forward.get());
        warper.process(other.get(), forward.get(), warped);
    };
    Scratch otherWarped1(_manager, output.info());
    Scratch otherWarped2(_manager, output.info());
    // The first result is the second picture seen from the in-between position, the second result
    // the first picture, in the same order as in the advanced path.
    forwardWarp(firstToSecond, coherence1.get(), second, t, otherWarped1.get());
    forwardWarp(secondToFirst, coherence2.get(), first, 1.0f - t, otherWarped2.get());
    KRP::Common::Blend(otherWarped1.get(), otherWarped2.get(), output, t, true);
}

void FrameInterpolator::getLayerDifferences(Image const& field, Image const& layers) const
{
    KernelLaunch launch(KRP::Kernels::krpLayerDifferences_rpp, Detail::kLayerDifferencesKernel, {&field, &layers},
                        _flags);
    launch.run();
}

void FrameInterpolator::generateCombinedMatte(BufferManagedImage* const* layers,
                                              BufferManagedImage* const* occludedCoverage,
                                              BufferManagedImage* const* holes, Image const& matte, float t) const
{
    // The occluded and hole images go in with pass 2 before pass 1, while the layers go in as pass
    // 1, then pass 2. CombinedMatteBand reads them by position, so a change of order has to be
    // made in both places.
    KernelLaunch launch(KRP::Kernels::krpGenerateCombinedMatte_rpp, Detail::kCombinedMatteKernel,
                        {&layers[0]->get(), &layers[1]->get(), &occludedCoverage[1]->get(),
                         &occludedCoverage[0]->get(), &holes[1]->get(), &holes[0]->get(), &matte},
                        _flags);
    launch.set("t", t);
    launch.run();
}

} // namespace KRP::PictureBuilder
