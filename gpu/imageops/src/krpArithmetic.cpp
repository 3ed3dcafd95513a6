// Per-pixel arithmetic operations: launches of the arithmetic kernels.

#include "imageops/krpArithmetic.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"

#include <array>

namespace KRP::Common {

using namespace Detail;
using KRP::Image::Image;

namespace {

using Detail::Float4;

// The list order fixes the image indices that the kernel's bindings read: a is 0, b is 1 and
// destination is 2. Swapping a and b would turn a - b into b - a and invert the quotient.
void TwoImageOperation(Compute::ProgramSource const& program, char const* name, Image const& a, Image const& b,
                       Image const& destination)
{
    KernelLaunch launch(program, name, {&a, &b, &destination}, kPlainFlags);
    launch.run();
}

// ConstBand reads its parameter back as a Float4, so the vector has to be set as that type.
Float4 ToArray(Zelkor::Vector4f const& v)
{
    return {v[0], v[1], v[2], v[3]};
}

// The param text must equal the name given to InputParam when the kernel is registered, and T must
// be the type the band function reads. The images are bound by the constructor here, before the
// value is set.
template <class T>
void ConstOperation(Compute::ProgramSource const& program, char const* name, Image const& source,
                    Image const& destination, char const* param, T const& value)
{
    KernelLaunch launch(program, name, {&source, &destination}, kPlainFlags);
    launch.set(param, value);
    launch.run();
}

// The thresholds (code-generation flags 19) set their two scalars before binding (source, destination).
template <class First, class Second>
void ScalarsBeforeImages(Compute::ProgramSource const& program, char const* name, Image const& source,
                         Image const& destination, char const* firstName, First first, char const* secondName,
                         Second second)
{
    // Binding::Later leaves the binding to the explicit bind call below, once both scalars are
    // set. First and Second are separate types because Threshold passes a float and a bool.
    KernelLaunch launch(program, name, {&source, &destination}, kFilterFlags, nullptr, KernelLaunch::Binding::Later);
    launch.set(firstName, first);
    launch.set(secondName, second);
    launch.bind({&source, &destination});
    launch.run();
}

} // namespace

void Add(Image const& a, Image const& b, Image const& destination)
{
    TwoImageOperation(Kernels::krpAddKernel_rpp, "krpAddKernel", a, b, destination);
}

// The order matters: a = 5 and b = 3 give 2.
void Subtract(Image const& a, Image const& b, Image const& destination)
{
    TwoImageOperation(Kernels::krpSubtractKernel_rpp, "krpSubtractKernel", a, b, destination);
}

void Multiply(Image const& a, Image const& b, Image const& destination)
{
    TwoImageOperation(Kernels::krpMultiplyKernel_rpp, "krpMultiplyKernel", a, b, destination);
}

// A zero in b raises no error: 4 / 0 is written as 0.
void Divide(Image const& a, Image const& b, Image const& destination)
{
    TwoImageOperation(Kernels::krpDivideKernel_rpp, "krpDivideKernel", a, b, destination);
}

// Min of NaN and 2 is 2 in either argument order.
void Min(Image const& a, Image const& b, Image const& destination)
{
    TwoImageOperation(Kernels::krpMinKernel_rpp, "krpMinKernel", a, b, destination);
}

void Max(Image const& a, Image const& b, Image const& destination, Zelkor::Math::Rect<int> const* region)
{
    // An empty rectangle is nothing to write; the framework would read all zeros as the whole image.
    if (region && region->isEmpty()) {
        return;
    }
    KernelLaunch launch(Kernels::krpMaxKernel_rpp, "krpMaxKernel", {&a, &b, &destination}, kPlainFlags);
    // A null region passes the all-zero box, which selects the whole image; this is why a caller's
    // empty region must return earlier.
    launch.run(region ? *region : Box{});
}

void AbsoluteDifference(Image const& a, Image const& b, Image const& destination)
{
    TwoImageOperation(Kernels::krpAbsoluteDifferenceKernel_rpp, "krpAbsoluteDifferenceKernel", a, b, destination);
}

Image AbsoluteDifference(Image const& a, Image const& b)
{
    // The result is modelled on a alone; b has no influence on its form.
    Image result = MakeImageLike(a);
    AbsoluteDifference(a, b, result);
    return result;
}

// Channels 0 and 1 are the real and imaginary parts: (1, 2) times (3, 4) gives (3 - 8, 4 + 6) =
// (-5, 10).
void ComplexMultiply(Image const& a, Image const& b, Image const& destination)
{
    TwoImageOperation(Kernels::krpComplexMultiplyKernel_rpp, "krpComplexMultiplyKernel", a, b, destination);
}

// Computes 1 - x without limiting it, so 0.25 becomes 0.75 and 3 becomes -2.
void Invert(Image const& source, Image const& destination)
{
    KernelLaunch launch(Kernels::krpInvertKernel_rpp, "krpInvertKernel", {&source, &destination}, kPlainFlags);
    launch.run();
}

Image Invert(Image const& source)
{
    Image result = MakeImageLike(source);
    Invert(source, result);
    return result;
}

// The destination is input as well as output, so it must hold meaningful values beforehand, and
// repeating the call adds again: 5 with a source of 2 becomes 7, then 9.
void Accumulate(Image const& source, Image const& destination)
{
    KernelLaunch launch(Kernels::krpAccumulateKernel_rpp, "krpAccumulateKernel", {&source, &destination},
                        kPlainFlags);
    launch.run();
}

void ConstAdd(Image const& source, Image const& destination, Zelkor::Vector4f const& value)
{
    ConstOperation(Kernels::krpConstAddKernel_rpp, "krpConstAddKernel", source, destination, "value", ToArray(value));
}

void ConstMultiply(Image const& source, Image const& destination, Zelkor::Vector4f const& value)
{
    ConstOperation(Kernels::krpConstMultiplyKernel_rpp, "krpConstMultiplyKernel", source, destination, "value",
                   ToArray(value));
}

// The factor also applies to channel 3 where the image has one.
void ConstMultiply(Image const& source, Image const& destination, float value)
{
    ConstMultiply(source, destination, Zelkor::Vector4f(value, value, value, value));
}

// Channels 2 and 3 get the factor 1 and so pass unchanged: (4, 4, 4, 4) by (0.5, 2) gives (2, 8,
// 4, 4).
void ConstMultiply(Image const& source, Image const& destination, Zelkor::Vector2f const& value)
{
    ConstMultiply(source, destination, Zelkor::Vector4f(value[0], value[1], 1.0f, 1.0f));
}

void ConstPow(Image const& source, Image const& destination, Zelkor::Vector4f const& value)
{
    ConstOperation(Kernels::krpConstPowKernel_rpp, "krpConstPowKernel", source, destination, "value", ToArray(value));
}

// Channel 3, where present, is raised to the power too.
void ConstPow(Image const& source, Image const& destination, float value)
{
    ConstPow(source, destination, Zelkor::Vector4f(value, value, value, value));
}

// The limits are not checked against each other: low 2 and high 1 turn every number into 1.
void Clamp(Image const& source, Image const& destination, float low, float high)
{
    ScalarsBeforeImages(Kernels::krpClampKernel_rpp, "krpClampKernel", source, destination, "low", low, "high", high);
}

// With threshold 1 and softness 0.5 the knee is 0.5, so -1 becomes -(0.5 + 0.5 tanh(1)), about
// -0.88.
void SoftThreshold(Image const& source, Image const& destination, float threshold, float softness)
{
    ScalarsBeforeImages(Kernels::krpSoftThresholdKernel_rpp, "krpSoftThresholdKernel", source, destination,
                        "threshold", threshold, "softness", softness);
}

// The comparison is strict: at level 0.5 a sample of 0.5 gives 0 in both modes, while 0.6 gives 1
// with binary and 0.6 without.
void Threshold(Image const& source, Image const& destination, float level, bool binary)
{
    ScalarsBeforeImages(Kernels::krpThresholdKernel_rpp, "krpThresholdKernel", source, destination, "level", level,
                        "binary", binary);
}

// Works in place and maps x to a + (x - b) * c / e, so a sample equal to b becomes a. With a = 10,
// b = 4, c = 6 and e = 3 the gain is 2 and the lift 2: 4 becomes 10 and 5 becomes 12.
void LuminanceCorrect(Image const& image, float a, float b, float c, float e)
{
    // A zero e would make the division infinite or NaN; gain 1 leaves a plain shift by a - b.
    float const gain = e == 0.0f ? 1.0f : c / e;
    float const lift = a - gain * b;
    KernelLaunch launch(Kernels::krpGainLiftKernel_rpp, "krpGainLiftKernel", {&image}, kPlainFlags);
    launch.set("gain", gain);
    launch.set("lift", lift);
    launch.run();
}

} // namespace KRP::Common
