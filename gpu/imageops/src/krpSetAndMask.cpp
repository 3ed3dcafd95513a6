// Mono, set and masking: launches of their kernels.

#include "imageops/krpSetAndMask.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"

#include <array>

namespace KRP::Common {

using namespace Detail;
using KRP::Image::Image;

namespace {

// Launches the kernels that fill, clear, mask or convert images. The functions share one pattern:
// bind the images in the kernel's order, set the parameters by name, then run. Overloads taking a
// single float or returning an image prepare their arguments and call the fuller form. Parameters
// have to be set before the run, and the names have to match those the kernel declares.
std::array<float, 4> ToArray(Zelkor::Vector4f const& v)
{
    return {v[0], v[1], v[2], v[3]};
}

} // namespace

void Mono(Image const& source, Image const& destination, Zelkor::Vector4f const& weights, bool normalise)
{
    KernelLaunch launch(Kernels::krpMonoKernel_rpp, "krpMonoKernel", {&source, &destination}, kPlainFlags);
    launch.set("weights", ToArray(weights));
    launch.set("normalise", normalise);
    launch.run();
}

// The result has one channel and takes its bounds and sample type from the source, which is also
// passed to MakeImage as the model for the new image.
Image Mono(Image const& source, Zelkor::Vector4f const& weights, bool normalise)
{
    Image result = MakeImage(KRP::Image::Info(source.bounds(), 1, source.type()), source);
    Mono(source, result, weights, normalise);
    return result;
}

void Zero(Image const& image, Zelkor::Math::Rect<int> const& region)
{
    // An empty rectangle is nothing to clear; the framework would read all zeros as the whole image.
    if (region.isEmpty()) {
        return;
    }
    KernelLaunch launch(Kernels::krpZeroKernel_rpp, "krpZeroKernel", {&image}, kPlainFlags);
    launch.run(region);
}

// Passing the bounds explicitly sends an image without pixels through the empty test of the other
// overload, so it returns without a launch.
void Zero(Image const& image)
{
    Zero(image, image.bounds());
}

// Works in place: the one bound image is both read and written.
void ReplaceInvalidValues(Image const& image, float value)
{
    KernelLaunch launch(Kernels::krpReplaceInvalidValuesKernel_rpp, "krpReplaceInvalidValuesKernel", {&image},
                        kPlainFlags);
    launch.set("value", value);
    launch.run();
}

void Set(Image const& image, Zelkor::Vector4f const& value)
{
    KernelLaunch launch(Kernels::krpSetKernel_rpp, "krpSetKernel", {&image}, kPlainFlags);
    launch.set("value", ToArray(value));
    launch.run();
}

// The value is repeated in all four components, so it applies whichever of the four channels the
// image has.
void Set(Image const& image, float value)
{
    Set(image, Zelkor::Vector4f(value, value, value, value));
}

void DetectValidValues(Image const& source, Image const& destination)
{
    KernelLaunch launch(Kernels::krpDetectValidValuesKernel_rpp, "krpDetectValidValuesKernel",
                        {&source, &destination}, kPlainFlags);
    launch.run();
}

// The image is bound first and the mask second, the reverse of the masked reductions. Swapping
// them would make the mask the image that is written.
void SetMasked(Image const& image, Image const& mask, Zelkor::Vector4f const& value, bool whereZero)
{
    KernelLaunch launch(Kernels::krpSetMaskedKernel_rpp, "krpSetMaskedKernel", {&image, &mask}, kPlainFlags);
    launch.set("value", ToArray(value));
    launch.set("whereZero", whereZero);
    launch.run();
}

void SetMasked(Image const& image, Image const& mask, float value, bool whereZero)
{
    SetMasked(image, mask, Zelkor::Vector4f(value, value, value, value), whereZero);
}

// The two inputs come first and the destination last, in the order the kernel expects.
void MultiplyByMatte(Image const& source, Image const& matte, Image const& destination, bool allChannels)
{
    KernelLaunch launch(Kernels::krpMultiplyByMatteKernel_rpp, "krpMultiplyByMatteKernel",
                        {&source, &matte, &destination}, kPlainFlags);
    launch.set("allChannels", allChannels);
    launch.run();
}

// Writes to a new image made like the input and leaves the input unchanged. The result is bound as
// the third image, after the two that are read.
Image Mask(Image const& image, Image const& mask, bool whereSet)
{
    Image result = MakeImageLike(image);
    KernelLaunch launch(Kernels::krpMaskKernel_rpp, "krpMaskKernel", {&image, &mask, &result}, kPlainFlags);
    launch.set("whereSet", whereSet);
    launch.run();
    return result;
}

} // namespace KRP::Common
