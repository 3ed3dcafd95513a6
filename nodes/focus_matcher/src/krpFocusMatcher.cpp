/*
 * Matches the focus of one stereo view to an image of the other view rebuilt at its position,
 * working in Lab on scratch images. The outer process checks the caller's images and parameters,
 * wraps them and copies the finished result out; the inner one converts to Lab, runs the chosen
 * mode and merges the result with the source through the mask. Both modes take the noise off first
 * and then split source and target into a blurred base and a detail. One scales the source's
 * detail by a ratio of local contrasts, the other brings in the target's detail and uses the first
 * inside the compensated area. The modes overwrite S and T as they go, so the order of the steps
 * matters.
 */
#include "focus_matcher/krpFocusMatcher.h"

#include "krpScratchImage.h"

#include "matching/krpBilateralFilter.h"
#include "matching/krpGuidedFilter.h"

#include "picture/krpManagedBlur.h"

#include "imageops/krpImageOps.h"

#include "core/zkException.h"
#include "core/zkThrow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KRP::FocusMatcher {

namespace {

using KRP::Image::Image;
using KRP::PictureBuilder::ManagedBoxBlur;
using KRP::PictureBuilder::ManagedGaussianBlur;
using KRP::PictureBuilder::ManagedGrowAndFeather;
using KRP::Utils::BufferManagement::BufferManagedImage;
using Zelkor::Base::Require;
using Scratch = KRP::PictureBuilder::Detail::ScratchImage;

constexpr int kDenoiseRadius = 3;

bool IsFloat(Image const& image, int channels)
{
    return !image.isEmpty() && image.type() == KRP::Pixel::kDataFloat && image.channels() == channels;
}

float DenoiseEpsilon(float noiseLevel)
{
    return std::pow(10.0f, 5.0f * noiseLevel - 8.0f);
}

} // namespace

FocusMatcher::FocusMatcher(BufferManager& manager, KRP::CodeGen::Flags flags) : _manager(manager), _flags(flags) {}

// ---- Entry points ----

void FocusMatcher::process(Image const& source, Image const& target, Image const& mask, Image const& occlusions,
                           Image const& edges, Image const& out) const
{
    Require(IsFloat(source, 4) && IsFloat(target, 4) && IsFloat(out, 4),
            "four-channel float source, target and output");
    Require(IsFloat(mask, 1) && IsFloat(occlusions, 1) && IsFloat(edges, 1),
            "one-channel float mask, occlusions and edges");
    auto const& b = source.bounds();
    Require(b.width() > 0 && b.height() > 0, "a source that is not empty");
    // The mask is left out of this comparison: it may have bounds of its own and is placed into a
    // full-size matte later.
    Require(target.bounds() == b && occlusions.bounds() == b && edges.bounds() == b && out.bounds() == b,
            "source, target, occlusions, edges and output of the same bounds");
    Require(std::isfinite(_strength) && std::isfinite(_preserveHighFreq) && std::isfinite(_edgeScale) &&
                std::isfinite(_compensateFeather) && std::isfinite(_edgeAdjust),
            "finite strength, noise level, edge scale, feather and edge adjust");
    // The colour tolerance and support size are read only when compensation is on, so they are not
    // checked otherwise.
    Require(!_compensate || (std::isfinite(_compensateSigma) && _compensateSupportSize >= 0),
            "a finite colour tolerance and a support size of at least 0");

    BufferManagedImage S(_manager, source);
    BufferManagedImage T(_manager, target);
    BufferManagedImage M(_manager, mask);
    BufferManagedImage O(_manager, occlusions);
    BufferManagedImage E(_manager, edges);
    // The result is built in a scratch image and copied at the end, so an exception on the way
    // leaves the caller's output unwritten.
    Scratch R(_manager, out.info());
    process(S, T, M, O, E, R);
    Image destination = out; // a handle on the caller's pixels, wherever they lie
    destination.copyFrom(R.get());
}

void FocusMatcher::process(BufferManagedImage& source, BufferManagedImage& target, BufferManagedImage& mask,
                           BufferManagedImage& occlusions, BufferManagedImage& edges, BufferManagedImage& out) const
{
    Scratch LS0(_manager, source.get().info());
    Scratch LT0(_manager, target.get().info());
    KRP::Common::RGBToLAB(source.get(), LS0.get());
    KRP::Common::RGBToLAB(target.get(), LT0.get());

    // The caller's one-channel images may share the caller's pixels: the working copies take the samples
    // that are not numbers out (occlusions and edges as 1), and the colour samples that are not numbers join
    // the occlusions as 0.
    Scratch O(_manager, occlusions.get().info());
    Scratch E(_manager, edges.get().info());
    KRP::Common::Copy(occlusions.get(), O.get());
    KRP::Common::Copy(edges.get(), E.get());
    KRP::Common::ReplaceInvalidValues(O.get(), 1.0f);
    KRP::Common::ReplaceInvalidValues(E.get(), 1.0f);
    {
        Scratch invalid(_manager, O.get().info());
        for (Scratch const* lab : {&LS0, &LT0}) {
            // Validity has to be read before the replacement below, which would hide the bad
            // samples. Valid samples read 1 and invert to 0, so the maximum raises the occlusion
            // just where a sample is unusable.
            KRP::Common::DetectValidValues(lab->get(), invalid.get());
            KRP::Common::Invert(invalid.get(), invalid.get());
            KRP::Common::Max(O.get(), invalid.get(), O.get());
            KRP::Common::ReplaceInvalidValues(lab->get(), 0.0f);
        }
    }

    // The modes work on the Lab copies. The source is needed again for the final merge, so it is
    // only moved off the device, while the target has no further use and is dropped.
    source.unloadFromTargetDevice();
    target.clear();
    if (_mode == kReconstructEdges) {
        processReconstructEdges(LS0, LT0, O, E, out);
    } else {
        processMatchEdges(LS0, LT0, O, E, out);
    }
    Image const& result = out.get();
    KRP::Common::LABToRGB(result, result);
    source.loadToTargetDevice();

    // The mask at its own position in a zero matte of the result's size (a sample that is not a number reads
    // 0): the result inside, the untouched source outside.
    Scratch matte(_manager, O.get().info());
    Image const& m = mask.get();
    KRP::Common::Zero(matte.get());
    KRP::Common::CopyROI(m, m.bounds(), matte.get(), m.bounds().x, m.bounds().y);
    KRP::Common::ReplaceInvalidValues(matte.get(), 0.0f);
    KRP::Common::MattedMergeUnsafe(result, source.get(), matte.get(), result);
}

// ---- Modes ----

void FocusMatcher::processMatchEdges(BufferManagedImage& S, BufferManagedImage& T, BufferManagedImage& occlusions,
                                     BufferManagedImage& edges, BufferManagedImage& out) const
{
    Scratch A(_manager, occlusions.get().info());
    Scratch N(_manager, S.get().info());
    // From here on S and T hold the denoised images, A the source's alpha and N the source's
    // noise.
    splitNoise(S, T, A, N);

    // Base and detail; the source's wait on the CPU once the detail's contrast is measured.
    Scratch LS(_manager, S.get().info());
    Scratch LT(_manager, T.get().info());
    Scratch HS(_manager, S.get().info());
    Scratch HT(_manager, T.get().info());
    splitDetail(S.get(), LS.get(), HS.get());
    splitDetail(T.get(), LT.get(), HT.get());
    // Of the target, only the contrast of its detail is used in this mode, so the image and its
    // base can go.
    T.clear();
    LS.unloadFromTargetDevice();
    LT.clear();

    // The gain: the ratio of the detail's local contrasts.
    Scratch VS(_manager, HS.get().info());
    computeVariance(HS.get(), VS.get(), kContrastRadius);
    HS.unloadFromTargetDevice();
    Scratch VT(_manager, HT.get().info());
    computeVariance(HT.get(), VT.get(), kContrastRadius);
    HT.clear();
    Scratch G(_manager, VT.get().info());
    // This call turns VS into a 0 or 1 mask, so its contrast values are gone afterwards.
    computeGain(VT.get(), VS.get(), G.get());
    VS.clear();
    KRP::Common::Set(VT.get(), 1.0f); // the all-ones image from here on

    // The gain inside the compensated area rebuilt from around it. Without compensation the area is empty
    // and the gain passes through as it is.
    Scratch C(_manager, occlusions.get().info());
    KRP::Common::Zero(C.get());
    if (_compensate) {
        computeCompensatedArea(occlusions.get(), edges.get(), C.get());
        KRP::BilateralFilter::CrossBilateralInpainter const inpainter(
            _manager, std::max(_compensateSigma, kMinimumColourSigma), _compensateSupportSize, _flags);
        // The denoised source guides the fill, so gains spread between similar colours and not
        // across its edges.
        inpainter.process(G.get(), S.get(), C.get(), out.get());
    } else {
        KRP::Common::Copy(G.get(), out.get());
    }

    // Limits the gain so that detail is at most doubled before the strength applies: contrasts of
    // 0.06 against 0.02 give 3, which becomes 2.
    KRP::Common::Clamp(out.get(), G.get(), 0.0f, 2.0f);
    computeLocalMean(G.get(), G.get(), kContrastRadius);
    // Moves the gain from 1 towards its measured value: a gain of 2 at strength 0.5 becomes 1.5,
    // and strength 0 leaves the source's detail as it was.
    KRP::Common::Blend(G.get(), VT.get(), G.get(), _strength, false);
    VT.clear();

    HS.loadToTargetDevice();
    KRP::Common::Multiply(G.get(), HS.get(), G.get());
    HS.clear();
    LS.loadToTargetDevice();
    KRP::Common::Add(G.get(), LS.get(), out.get());
    LS.clear();
    N.loadToTargetDevice();
    KRP::Common::Add(out.get(), N.get(), out.get());
    // The sums above also ran over the fourth channel, so alpha is written last, from the
    // compensated area or from the source's saved alpha.
    KRP::Common::CopyChannel(_outputCompensatedAreasToAlpha ? C.get() : A.get(), out.get(), 0, 3);
}

// Adds the target's detail to the source's base, so large-scale colour stays the source's own.
// Strength s gives HS + s * (HT - HS) as the detail. T is empty when this returns, and S holds a
// denoised image.
void FocusMatcher::processReconstructEdges(BufferManagedImage& S, BufferManagedImage& T,
                                           BufferManagedImage& occlusions, BufferManagedImage& edges,
                                           BufferManagedImage& out) const
{
    Scratch A(_manager, occlusions.get().info());
    Scratch N(_manager, S.get().info());
    splitNoise(S, T, A, N);

    {
        Scratch LS(_manager, S.get().info());
        Scratch LT(_manager, T.get().info());
        Scratch HS(_manager, T.get().info());
        Scratch HT(_manager, T.get().info());
        splitDetail(S.get(), LS.get(), HS.get());
        splitDetail(T.get(), LT.get(), HT.get());
        KRP::Common::Blend(HT.get(), HS.get(), HT.get(), _strength, false);
        KRP::Common::Add(LS.get(), HT.get(), out.get());
    }

    Scratch C(_manager, occlusions.get().info());
    // C can be copied to alpha below even when compensation is off, so it needs a defined value of
    // 0.
    KRP::Common::Zero(C.get());
    if (_compensate) {
        computeCompensatedArea(occlusions.get(), edges.get(), C.get());
        Scratch M(_manager, T.get().info());
        // S and T are already denoised here, and the call denoises them again with a noise layer
        // of its own, which it adds back. The noise removed first is still in N and is added after
        // the merge. T comes back cleared.
        processMatchEdges(S, T, occlusions, edges, M);
        KRP::Common::MattedMergeUnsafe(M.get(), out.get(), C.get(), out.get());
    }
    T.clear();

    N.loadToTargetDevice();
    KRP::Common::Add(out.get(), N.get(), out.get());
    KRP::Common::CopyChannel(_outputCompensatedAreasToAlpha ? C.get() : A.get(), out.get(), 0, 3);
}

// ---- Building blocks ----

void FocusMatcher::splitNoise(BufferManagedImage& S, BufferManagedImage& T, BufferManagedImage& alpha,
                              BufferManagedImage& noise) const
{
    // Alpha has to be saved before S is overwritten with its denoised version below.
    KRP::Common::CopyChannel(S.get(), alpha.get(), 3, 0);
    {
        Scratch B(_manager, S.get().info());
        computeEdgeAwareDenoised(S.get(), B.get(), _preserveHighFreq);
        computeEdgeAwareDenoised(T.get(), T.get(), _preserveHighFreq);
        // Only the source's noise is kept. The target's is discarded, so that grain from the other
        // view does not reach the result.
        KRP::Common::Subtract(S.get(), B.get(), noise.get());
        KRP::Common::Copy(B.get(), S.get());
    }
    // Needed again only at the end: it waits on the CPU.
    noise.unloadFromTargetDevice();
}

void FocusMatcher::computeEdgeAwareDenoised(Image const& src, Image const& dst, float x) const
{
    KRP::GuidedFilter::GuidedFilter filter(_manager, kDenoiseRadius, DenoiseEpsilon(x),
                                           KRP::GuidedFilter::kPerChannelGuide, _flags);
    filter.setTiled(true);
    filter.process(src, src, dst);
}

// Base and detail add up to the image again, apart from rounding, and both modes rely on this when
// they recombine them.
void FocusMatcher::splitDetail(Image const& image, Image const& base, Image const& detail) const
{
    computeLowFreq(image, base, _edgeScale);
    computeHighFreq(image, base, detail);
}

void FocusMatcher::computeLowFreq(Image const& src, Image const& dst, float sigma) const
{
    ManagedGaussianBlur(_manager, src, dst, sigma);
}

void FocusMatcher::computeHighFreq(Image const& a, Image const& b, Image const& dst) const
{
    KRP::Common::Subtract(a, b, dst);
}

// Despite its name it yields the standard deviation, the root of mean(x * x) - mean(x)^2. Samples
// 0 and 2 in equal parts have a mean square of 2 and a mean of 1, so the result is 1.
void FocusMatcher::computeVariance(Image const& src, Image const& dst, int r) const
{
    Scratch Q(_manager, src.info());
    KRP::Common::Multiply(src, src, Q.get());
    ManagedBoxBlur(_manager, Q.get(), Q.get(), r);
    ManagedBoxBlur(_manager, src, dst, r);
    KRP::Common::Multiply(dst, dst, dst);
    KRP::Common::Subtract(Q.get(), dst, dst);
    // Rounding leaves a flat area's variance slightly negative: its deviation is 0, not NaN.
    KRP::Common::Clamp(dst, dst, 0.0f, std::numeric_limits<float>::max());
    KRP::Common::ConstPow(dst, dst, 0.5f);
}

void FocusMatcher::computeLocalMean(Image const& src, Image const& dst, int r) const
{
    ManagedBoxBlur(_manager, src, dst, r);
}

void FocusMatcher::featherCompensatedAreas(Image const& src, Image const& dst, float sigma) const
{
    ManagedGaussianBlur(_manager, src, dst, sigma);
}

void FocusMatcher::computeGain(Image const& VT, Image const& VS, Image const& gain) const
{
    // gain x [VS > flat] + (1 - [VS > flat]), then 1 for whatever is still not a finite number (an infinite
    // VT, or NaN from either).
    KRP::Common::Divide(VT, VS, gain);
    KRP::Common::Threshold(VS, VS, kFlatContrast, true);
    KRP::Common::Multiply(gain, VS, gain);
    KRP::Common::Invert(VS, VS);
    KRP::Common::Add(gain, VS, gain);
    KRP::Common::ReplaceInvalidValues(gain, 1.0f);
}

void FocusMatcher::computeCompensatedArea(Image const& occlusions, Image const& edges, Image const& C) const
{
    Scratch E1(_manager, occlusions.info());
    ManagedGrowAndFeather(_manager, edges, C, _edgeAdjust, _compensateFeather);
    featherCompensatedAreas(occlusions, E1.get(), _compensateFeather);
    // The stronger of the two areas wins: an edge of 0.3 and an occlusion of 0.7 give 0.7. With
    // edges of 0 the occlusions alone decide.
    KRP::Common::Max(C, E1.get(), C);
}

} // namespace KRP::FocusMatcher
