// The occlusion estimator: the single tests as kernel launches and their fixed combinations.

#include "picture/krpOcclusionEstimator.h"

#include "picture/krpSplatter.h"

#include "krpOcclusionKernels.h"
#include "krpScratchImage.h"

#include "bridge/krpBufferManagedImage.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMorphology.h"
#include "imageops/krpSetAndMask.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"

#include <cmath>

namespace KRP::PictureBuilder {

namespace {

using KRP::Common::Detail::KernelLaunch;
using KRP::Common::Detail::Require;
using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;
using Box = Zelkor::Math::Rect<int>;

// The splat weight of a fully covered pixel (sigma 1) is about pi: this scales it to about 1.
constexpr float kInversePi = 0.31830987f;
constexpr float kEmptySplatValue = 10000.0f;

// The kernels read channels 0 and 1 of a field as floats without looking at its type, so this
// check has to come before a launch.
void RequireField(Image const& field)
{
    Require(!field.isEmpty() && field.type() == KRP::Pixel::kDataFloat && field.channels() == 2,
            "an occlusion test's field is a two-channel float image");
}

// The kernels write their marks as a float 1 into channel 0, which only a float mask can take.
void RequireMask(Image const& mask)
{
    Require(!mask.isEmpty() && mask.type() == KRP::Pixel::kDataFloat && mask.channels() == 1,
            "an occlusion mask is a one-channel float image");
}

using ScratchLike = Detail::ScratchImage;

// A negative radius counts as 0, so callers can pass a sum that dropped below zero.
void DilateAll(Image const& source, Image const& destination, int radius)
{
    KRP::Common::Dilate(source, destination, std::max(0, radius), true, true, true, true);
}

// Radii of the combined test: sums of an int and a float truncated toward zero.
int Truncated(float value)
{
    // NaN and infinity become 0 because their conversion to int is undefined; a finite value has
    // to fit an int. 3.7 gives 3 and -0.5 gives 0.
    return std::isfinite(value) ? static_cast<int>(value) : 0;
}

} // namespace

// The kernels have to be registered before a method launches one. Registration runs once per
// process, so further estimators can be constructed freely.
OcclusionEstimator::OcclusionEstimator(BufferManager& manager, KRP::CodeGen::Flags flags)
    : _manager(manager), _flags(flags)
{
    Detail::RegisterOcclusionKernels();
}

// Marks each pixel whose vector is not finite or whose match centre, x + u + 0.5 and y + v + 0.5,
// leaves the field. In a field with right edge 100, pixel 98 with u = 1.6 reaches 100.1 and is
// marked; with u = 1.4 it reaches 99.9 and is not. Like the other augment methods it only writes
// ones, so marks already in the mask stay.
void OcclusionEstimator::augmentWithBoundsCheck(Image const& field, Image const& mask) const
{
    RequireField(field);
    RequireMask(mask);
    KernelLaunch launch(KRP::Kernels::krpOcclusionEstimatorImageBounds_rpp, Detail::kImageBoundsKernel,
                        {&field, &mask}, _flags);
    // The kernel reads the field at each pixel of this region without a bounds test, so the region
    // must not exceed the field. Marks that fall outside the mask are dropped.
    launch.run(field.bounds());
}

// Follows each vector into the other field, samples that bilinearly and adds the two vectors,
// which cancel for a consistent match. With d = (5, 0) and (-4.2, 0) coming back the rest is 0.8:
// within a threshold of 1, but marked at 0.5. A landing outside the other field or a vector that
// is not finite is marked too, and a negative threshold marks everything.
void OcclusionEstimator::augmentWithCoherence(Image const& field, Image const& other, Image const& mask,
                                              float threshold) const
{
    RequireField(field);
    RequireField(other);
    RequireMask(mask);
    KernelLaunch launch(KRP::Kernels::krpCoherenceOcclusionEstimator_rpp, Detail::kCoherenceKernel,
                        {&field, &other, &mask}, _flags);
    launch.set("threshold", threshold);
    launch.run(field.bounds());
}

// Compares each vector with its four neighbours and marks the pixel when a difference is longer
// than the threshold. With flag false only the slower side of an edge is marked: for neighbours
// with u = 1 and u = 6 and a threshold of 3, that is the pixel with 1; with flag true both are.
// Pixels without a finite vector stay unmarked here.
void OcclusionEstimator::augmentWithMotionGradient(Image const& field, Image const& mask, float threshold,
                                                   bool flag) const
{
    RequireField(field);
    RequireMask(mask);
    KernelLaunch launch(KRP::Kernels::krpOcclusionEstimatorMotion_rpp, Detail::kMotionKernel, {&field, &mask},
                        _flags);
    launch.set("threshold", threshold);
    launch.set("flag", flag);
    launch.run(field.bounds());
}

// Tests each row on the horizontal component alone. In a right view, let pixel 2 have u = 5 and
// its neighbours 0, with threshold 1: it lands on 7, so pixels 3 to 7 are hidden behind it, and a
// dilation of 2 extends the run on its background end to 9. A left view is mirrored. A negative or
// NaN threshold marks nothing.
void OcclusionEstimator::augmentWithDisparityGradient(Image const& field, Image const& mask, float threshold,
                                                      bool leftView, bool boundariesOnly, bool detectOccluded,
                                                      bool detectDisoccluded, float dilation) const
{
    RequireField(field);
    RequireMask(mask);
    KernelLaunch launch(KRP::Kernels::krpSimpleOcclusionEstimator_rpp, Detail::kSimpleOcclusionKernel,
                        {&field, &mask}, _flags);
    launch.set("threshold", threshold);
    launch.set("leftView", leftView);
    launch.set("boundariesOnly", boundariesOnly);
    launch.set("detectOccluded", detectOccluded);
    launch.set("detectDisoccluded", detectDisoccluded);
    // The kernel truncates this to whole pixels and limits it to 0 or more; it has no effect when
    // boundariesOnly is set.
    launch.set("dilation", dilation);
    launch.run(field.bounds());
}

// Differs from the plain gradient test in two ways: an occluder counts only within lookupRange
// pixels, and each run grows by halo on both ends. With u = 5 at pixel 2 of a right view, 0
// elsewhere and threshold 1, a range of 3 hides pixels 3 to 5, and a halo of 1 marks 2 to 6.
void OcclusionEstimator::augmentWithDisparityGradientHalo(Image const& field, Image const& mask, float threshold,
                                                          int lookupRange, int halo, int inset, bool leftView,
                                                          bool boundariesOnly, bool detectOccluded,
                                                          bool detectDisoccluded) const
{
    RequireField(field);
    RequireMask(mask);
    Box const b = field.bounds();
    // The inset limits where marks are written, not what is read: whole rows are still evaluated,
    // so occluders in the border count. It must not be negative, since the kernel indexes its row
    // buffer by positions inside the field.
    Box const region{b.x + inset, b.y + inset, b.r - inset, b.t - inset};
    // A field 10 pixels wide with an inset of 5 leaves nothing to test, and the mask keeps its
    // content.
    if (region.isEmpty()) {
        return;
    }
    KernelLaunch launch(KRP::Kernels::krpHaloOcclusionEstimator_rpp, Detail::kHaloOcclusionKernel, {&field, &mask},
                        _flags);
    launch.set("threshold", threshold);
    launch.set("leftView", leftView);
    launch.set("always", true);
    // The kernel raises a range below 1 to 1 and uses the same range to look for stretches when
    // detectDisoccluded is set.
    launch.set("lookupRange", static_cast<std::int32_t>(lookupRange));
    launch.set("boundariesOnly", boundariesOnly);
    launch.set("detectOccluded", detectOccluded);
    launch.set("detectDisoccluded", detectDisoccluded);
    launch.set("halo", static_cast<std::int32_t>(halo));
    launch.run(region);
}

void OcclusionEstimator::processWithBoundsCheck(Image const& field, Image const& mask) const
{
    // The kernels never clear a pixel, so without this step marks of an earlier use would remain.
    // The other process methods start the same way.
    KRP::Common::Zero(mask);
    augmentWithBoundsCheck(field, mask);
}

void OcclusionEstimator::processWithCoherence(Image const& field, Image const& other, Image const& mask,
                                              float threshold) const
{
    KRP::Common::Zero(mask);
    augmentWithCoherence(field, other, mask, threshold);
}

void OcclusionEstimator::processWithMotionGradient(Image const& field, Image const& mask, float threshold,
                                                   bool flag) const
{
    KRP::Common::Zero(mask);
    augmentWithMotionGradient(field, mask, threshold, flag);
}

void OcclusionEstimator::processWithDisparityGradient(Image const& field, Image const& mask, float threshold,
                                                      bool leftView, bool boundariesOnly, bool detectOccluded,
                                                      bool detectDisoccluded, float dilation) const
{
    KRP::Common::Zero(mask);
    augmentWithDisparityGradient(field, mask, threshold, leftView, boundariesOnly, detectOccluded,
                                 detectDisoccluded, dilation);
}

// The whole mask is cleared, not just the tested region, so the border left out by the inset ends
// as 0.
void OcclusionEstimator::processWithDisparityGradientHalo(Image const& field, Image const& mask, float threshold,
                                                          int lookupRange, int halo, int inset, bool leftView,
                                                          bool boundariesOnly, bool detectOccluded,
                                                          bool detectDisoccluded) const
{
    KRP::Common::Zero(mask);
    augmentWithDisparityGradientHalo(field, mask, threshold, lookupRange, halo, inset, leftView, boundariesOnly,
                                     detectOccluded, detectDisoccluded);
}

// Keeps a gradient mark only where the coherence test failed nearby, then adds the pixels whose
// match leaves the field. The scratch image must be distinct from the mask, as both hold a partial
// result at the same time.
void OcclusionEstimator::processWithDisparityGradientAndCoherence(Image const& field, Image const& other,
                                                                  Image const& mask, float gradientThreshold,
                                                                  float coherenceThreshold, int dilate,
                                                                  bool leftView, bool boundariesOnly,
                                                                  bool detectOccluded, bool detectDisoccluded,
                                                                  Image const& scratch, float dilation) const
{
    processWithCoherence(field, other, mask, coherenceThreshold);
    // The gradient runs are lengthened by dilation, so the coherence marks grow by it as well;
    // otherwise the product below could cut the added pixels off. dilate 2 and dilation 1.5 give a
    // radius of 3. The result moves to scratch because the next call clears the mask.
    DilateAll(mask, scratch, Truncated(static_cast<float>(dilate) + dilation));
    processWithDisparityGradient(field, mask, gradientThreshold, leftView, boundariesOnly, detectOccluded,
                                 detectDisoccluded, dilation);
    // Both images hold 0 or 1, so the product is 1 only where both tests marked the pixel.
    KRP::Common::Multiply(scratch, mask, mask);
    ScratchLike const outside(_manager, mask);
    ScratchLike const dilatedOutside(_manager, mask);
    // The bounds marks get an image of their own so that they can be dilated without widening the
    // combined marks.
    processWithBoundsCheck(field, outside.get());
    DilateAll(outside.get(), dilatedOutside.get(), Truncated(dilation));
    // The maximum acts as a union: out-of-field pixels stay marked even where the gradient test
    // found nothing.
    KRP::Common::Max(mask, dilatedOutside.get(), mask, nullptr);
}

void OcclusionEstimator::processWithDisparityGradientAndCoherence(Image const& field, Image const& other,
                                                                  Image const& mask, float gradientThreshold,
                                                                  float coherenceThreshold, int dilate,
                                                                  bool leftView, bool boundariesOnly,
                                                                  bool detectOccluded, bool detectDisoccluded,
                                                                  float dilation) const
{
    // Checked first because the scratch image is built from the mask.
    RequireMask(mask);
    ScratchLike const scratch(_manager, mask);
    processWithDisparityGradientAndCoherence(field, other, mask, gradientThreshold, coherenceThreshold, dilate,
                                             leftView, boundariesOnly, detectOccluded, detectDisoccluded,
                                             scratch.get(), dilation);
}

// Runs the combined test without dilation and then limits it to the validity image.
void OcclusionEstimator::processWithDisparityGradientAndCoherenceWithMask(
    Image const& field, Image const& other, Image const& validity, Image const& mask, float gradientThreshold,
    float coherenceThreshold, int dilate, bool leftView, bool boundariesOnly, bool detectOccluded,
    bool detectDisoccluded, Image const& scratch) const
{
    RequireMask(validity);
    processWithDisparityGradientAndCoherence(field, other, mask, gradientThreshold, coherenceThreshold, dilate,
                                             leftView, boundariesOnly, detectOccluded, detectDisoccluded, scratch,
                                             0.0f);
    // Being last, this also removes out-of-field marks where validity is 0; a value between 0 and
    // 1 scales the mark.
    KRP::Common::Multiply(mask, validity, mask);
}

void OcclusionEstimator::processWithDisparityGradientAndCoherenceWithMask(
    Image const& field, Image const& other, Image const& validity, Image const& mask, float gradientThreshold,
    float coherenceThreshold, int dilate, bool leftView, bool boundariesOnly, bool detectOccluded,
    bool detectDisoccluded) const
{
    RequireMask(mask);
    ScratchLike const scratch(_manager, mask);
    processWithDisparityGradientAndCoherenceWithMask(field, other, validity, mask, gradientThreshold,
                                                     coherenceThreshold, dilate, leftView, boundariesOnly,
                                                     detectOccluded, detectDisoccluded, scratch.get());
}

// The motion form of the combination: a motion edge counts only within dilate pixels of a
// coherence failure. Here scratch again carries the dilated coherence marks while the mask is
// reused for the gradient.
void OcclusionEstimator::processWithMotionGradientAndCoherence(Image const& field, Image const& other,
                                                               Image const& mask, float gradientThreshold,
                                                               float coherenceThreshold, int dilate, bool flag,
                                                               Image const& scratch) const
{
    processWithCoherence(field, other, mask, coherenceThreshold);
    DilateAll(mask, scratch, dilate);
    processWithMotionGradient(field, mask, gradientThreshold, flag);
    KRP::Common::Multiply(scratch, mask, mask);
    // Added after the product, which would otherwise erase these marks wherever scratch is 0. They
    // are not dilated in this form.
    augmentWithBoundsCheck(field, mask);
}

void OcclusionEstimator::processWithMotionGradientAndCoherence(Image const& field, Image const& other,
                                                               Image const& mask, float gradientThreshold,
                                                               float coherenceThreshold, int dilate,
                                                               bool flag) const
{
    RequireMask(mask);
    ScratchLike const scratch(_manager, mask);
    processWithMotionGradientAndCoherence(field, other, mask, gradientThreshold, coherenceThreshold, dilate, flag,
                                          scratch.get());
}

// Runs the combined disparity test on images held through the manager, with fixed choices: full
// runs instead of boundaries only, occluded pixels on and disoccluded ones off.
void OcclusionEstimator::processManaged(Image const& field, Image const& other, Image const& output,
                                        bool leftView, float gradientThreshold, float coherenceThreshold,
                                        int dilate, int dilation)
{
    RequireField(field);
    RequireField(other);
    RequireMask(output);
    // Read only: sharing the caller's images (the CPU case) is safe.
    BufferManagedImage const ownField(_manager, field);
    BufferManagedImage const otherField(_manager, other);
    ScratchLike const mask(_manager, output);
    ScratchLike const scratch(_manager, output);
    KRP::Common::Zero(mask.get());
    processWithDisparityGradientAndCoherence(ownField.get(), otherField.get(), mask.get(), gradientThreshold,
                                             coherenceThreshold, dilate, leftView, false, true, false,
                                             scratch.get(), static_cast<float>(dilation));
    // All tests work on the scratch mask, so the output is written only by this final copy.
    Image target = output;
    target.copyFrom(mask.get());
}

// Splats an image of ones along the field to measure how densely samples land on each pixel, then
// turns that density into a mask. The images ones and scratch are overwritten, and ones has to
// differ from the mask because it is read while the mask is produced.
void OcclusionEstimator::processWithDensity(Image const& field, Image const& mask, float densityThreshold,
                                            Image const& ones, Image const& scratch) const
{
    RequireField(field);
    RequireMask(mask);
    Splatter splatter(_manager, _flags, 0.5f);
    KRP::Common::Set(ones, 1.0f);
    // The scaling by 1 / pi below holds for sigma 1, so this value and kInversePi have to change
    // together.
    splatter.setSigma(1.0f);
    splatter.process(field, ones, ones, mask, scratch, 1.0f, false, false, kEmptySplatValue);
    KRP::Common::ConstMultiply(mask, mask, kInversePi);
    // A weight of 3.14 scales to about 1; where two samples overlap the sum can reach about 2 and
    // is limited to 1 here.
    KRP::Common::Clamp(mask, mask, 0.0f, 1.0f);
    KRP::Common::Threshold(mask, mask, densityThreshold, true);
    // After the threshold a high value means well covered, whereas an occlusion mask needs 1 for
    // the opposite.
    KRP::Common::Invert(mask, mask);
    // Has to follow the inversion, which would turn these marks into zeros.
    augmentWithBoundsCheck(field, mask);
}

// Two separate images are needed, since the splat uses ones as input and scratch as workspace in
// the same call.
void OcclusionEstimator::processWithDensity(Image const& field, Image const& mask, float densityThreshold) const
{
    RequireMask(mask);
    ScratchLike const ones(_manager, mask);
    ScratchLike const scratch(_manager, mask);
    processWithDensity(field, mask, densityThreshold, ones.get(), scratch.get());
}

void OcclusionEstimator::processWithDensityAndCoherence(Image const& field, Image const& other, Image const& mask,
                                                        float densityThreshold, float coherenceThreshold,
                                                        int dilate, Image const& ones, Image const& scratch) const
{
    processWithDensity(other, mask, densityThreshold, ones, scratch);
    processWithCoherence(field, other, mask, coherenceThreshold);
    DilateAll(mask, scratch, dilate);
    KRP::Common::Multiply(ones, scratch, mask);
    augmentWithBoundsCheck(field, mask);
}

// ---- Lat-long forms ----

namespace {

// The frame of a lat-long test: the format's size when valid, else the field's.
KRP::Common::Detail::Int2 FrameOf(Image const& field, KRP::LatLong::Format const& format)
{
    // The kernels wrap columns around this width. A field 1000 pixels wide in a valid format of
    // 4000 wraps at 4000; without a valid format its own edges are taken to meet.
    return format.isValid() ? KRP::Common::Detail::Int2{format.getWidth(), format.getHeight()}
                            : KRP::Common::Detail::Int2{field.bounds().width(), field.bounds().height()};
}

} // namespace

// A match that leaves one side of the frame re-enters on the other, so only the vertical position
// can fall outside. The horizontal sum is taken the short way round: in a frame 1000 wide, vectors
// of 10 and 990 add up to 1000, which counts as 0. A sample that needs a column outside the field
// is marked.
void OcclusionEstimator::augmentLatLongWithCoherence(Image const& field, Image const& other, Image const& mask,
                                                     float threshold, KRP::LatLong::Format const& format) const
{
    RequireField(field);
    RequireField(other);
    RequireMask(mask);
    KernelLaunch launch(KRP::Kernels::krpLatLongCoherenceOcclusionEstimator_rpp, Detail::kLatLongCoherenceKernel,
                        {&field, &other, &mask}, _flags);
    launch.set("threshold", threshold);
    launch.set("frame", FrameOf(field, format));
    launch.run(field.bounds());
}

void OcclusionEstimator::augmentLatLongWithDisparityGradient(Image const& field, Image const& mask, float threshold,
                                                             bool leftView, bool boundariesOnly, bool detectOccluded,
                                                             bool detectDisoccluded,
                                                             KRP::LatLong::Format const& format, float dilation) const
{
    RequireField(field);
    RequireMask(mask);
    KernelLaunch launch(KRP::Kernels::krpLatLongOcclusionEstimator_rpp, Detail::kLatLongOcclusionKernel,
                        {&field, &mask}, _flags);
    launch.set("threshold", threshold);
    launch.set("leftView", leftView);
    launch.set("boundariesOnly", boundariesOnly);
    launch.set("detectOccluded", detectOccluded);
    launch.set("detectDisoccluded", detectDisoccluded);
    launch.set("dilation", dilation);
    launch.set("frame", FrameOf(field, format));
    launch.run(field.bounds());
}

void OcclusionEstimator::processLatLongWithCoherence(Image const& field, Image const& other, Image const& mask,
                                                     float threshold, KRP::LatLong::Format const& format) const
{
    // Validated here already, because the mask is cleared before the augment method makes its own
    // checks.
    RequireMask(mask);
    KRP::Common::Zero(mask);
    augmentLatLongWithCoherence(field, other, mask, threshold, format);
}

void OcclusionEstimator::processLatLongWithDisparityGradient(Image const& field, Image const& mask, float threshold,
                                                             bool leftView, bool boundariesOnly, bool detectOccluded,
                                                             bool detectDisoccluded,
                                                             KRP::LatLong::Format const& format, float dilation) const
{
    RequireMask(mask);
    KRP::Common::Zero(mask);
    augmentLatLongWithDisparityGradient(field, mask, threshold, leftView, boundariesOnly, detectOccluded,
                                        detectDisoccluded, format, dilation);
}

// Combines the two wrapped tests as the flat form does, but adds no bounds pass: a match that
// leaves the frame at the top or bottom is marked only where the gradient test agrees.
void OcclusionEstimator::processLatLongWithDisparityGradientAndCoherence(
    Image const& field, Image const& other, Image const& mask, float gradientThreshold, float coherenceThreshold,
    int dilate, bool leftView, bool boundariesOnly, bool detectOccluded, bool detectDisoccluded, Image const& scratch,
    KRP::LatLong::Format const& format, float dilation) const
{
    processLatLongWithCoherence(field, other, mask, coherenceThreshold, format);
    KRP::Common::Detail::Int2 const frame = FrameOf(field, format);
    // The dilation needs the frame size so that marks at one side edge also grow into the other.
    // The limit to 0 is repeated here because this call does not go through DilateAll.
    KRP::Common::DilateLatLong(mask, scratch, std::max(0, Truncated(static_cast<float>(dilate) + dilation)),
                               Zelkor::Vector2i(frame[0], frame[1]), true, true, true, true);
    // Clears and refills the mask, which is possible only because the dilated coherence marks are
    // already in scratch.
    processLatLongWithDisparityGradient(field, mask, gradientThreshold, leftView, boundariesOnly, detectOccluded,
                                        detectDisoccluded, format, dilation);
    KRP::Common::Multiply(scratch, mask, mask);
}

// The lat-long counterpart of processManaged, with the same fixed choices; the format passes
// through to both tests and the dilation, so all three wrap at the same width.
void OcclusionEstimator::processLatLongManaged(Image const& field, Image const& other, Image const& output,
                                               bool leftView, float gradientThreshold, float coherenceThreshold,
                                               int dilate, int dilation, KRP::LatLong::Format const& format)
{
    RequireField(field);
    RequireField(other);
    RequireMask(output);
    BufferManagedImage const ownField(_manager, field);
    BufferManagedImage const otherField(_manager, other);
    ScratchLike const mask(_manager, output);
    ScratchLike const scratch(_manager, output);
    KRP::Common::Zero(mask.get());
    processLatLongWithDisparityGradientAndCoherence(ownField.get(), otherField.get(), mask.get(), gradientThreshold,
                                                    coherenceThreshold, dilate, leftView, false, true, false,
                                                    scratch.get(), format, static_cast<float>(dilation));
    Image target = output;
    target.copyFrom(mask.get());
}

} // namespace KRP::PictureBuilder
