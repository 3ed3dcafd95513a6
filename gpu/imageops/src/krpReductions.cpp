// Per-channel statistics: launches of the reduction kernels and the read-back of their results.

#include "imageops/krpReductions.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"

#include <array>

namespace KRP::Common {

using namespace Detail;
using KRP::Image::Image;

namespace {

// Runs a reduction kernel over an image and returns its four channel results as a vector. The
// public functions choose the program and kernel name, and Reduce or MaskedReduce binds the
// images, sets the mean if there is one, runs the launch and reads "result". Sum and the extremes
// use the untyped read-back, the others the typed one. Variances and deviations take their mean
// from the caller, so it has to be computed first.
enum class ReadBack { Untyped, Typed };

Zelkor::Vector4f ToVector(std::array<float, 4> const& v)
{
    return {v[0], v[1], v[2], v[3]};
}

// No region is passed to the launch, which covers the whole image. A null mean means the kernel
// declares no such parameter, and then none is set.
Zelkor::Vector4f Reduce(Compute::ProgramSource const& program, char const* name, Image const& image,
                        ReadBack readBack, Zelkor::Vector4f const* mean = nullptr)
{
    KernelLaunch launch(program, name, {&image}, kPlainFlags);
    if (mean) {
        launch.set("mean", std::array<float, 4>{(*mean)[0], (*mean)[1], (*mean)[2], (*mean)[3]});
    }
    launch.run();
    // The result exists after the run, so the read-back has to stay last.
    return ToVector(readBack == ReadBack::Untyped ? launch.readUntyped("result") : launch.readTyped("result"));
}

// The mask is bound first; the device, the region (the image's bounds) and the channel count come from the
// image.
Zelkor::Vector4f MaskedReduce(Compute::ProgramSource const& program, char const* name, Image const& image,
                              Image const& mask, Zelkor::Vector4f const* mean = nullptr)
{
    KernelLaunch launch(program, name, {&mask, &image}, kPlainFlags, &image);
    if (mean) {
        launch.set("mean", std::array<float, 4>{(*mean)[0], (*mean)[1], (*mean)[2], (*mean)[3]});
    }
    launch.run(image.bounds(), image.channels());
    return ToVector(launch.readTyped("result"));
}

} // namespace

Zelkor::Vector4f Sum(Image const& image)
{
    return Reduce(Kernels::krpSumKernel_rpp, "krpSumKernel", image, ReadBack::Untyped);
}

Zelkor::Vector4f MaxValue(Image const& image)
{
    return Reduce(Kernels::krpMaxValueKernel_rpp, "krpMaxValueKernel", image, ReadBack::Untyped);
}

Zelkor::Vector4f MinValue(Image const& image)
{
    return Reduce(Kernels::krpMinValueKernel_rpp, "krpMinValueKernel", image, ReadBack::Untyped);
}

Zelkor::Vector4f Mean(Image const& image)
{
    return Reduce(Kernels::krpMeanKernel_rpp, "krpMeanKernel", image, ReadBack::Typed);
}

// The mean is used as given and not checked against the image. With another value the result is
// the average squared distance from that value, not the variance.
Zelkor::Vector4f Variance(Image const& image, Zelkor::Vector4f const& mean)
{
    return Reduce(Kernels::krpVarianceKernel_rpp, "krpVarianceKernel", image, ReadBack::Typed, &mean);
}

// Averages the absolute distances from the given mean: for samples 1 to 6 about 3.5 they sum to 9,
// and 9 / 6 = 1.5.
Zelkor::Vector4f AbsoluteDeviation(Image const& image, Zelkor::Vector4f const& mean)
{
    return Reduce(Kernels::krpAbsoluteDeviationKernel_rpp, "krpAbsoluteDeviationKernel", image, ReadBack::Typed,
                  &mean);
}

Zelkor::Vector4f MaskedMean(Image const& image, Image const& mask)
{
    return MaskedReduce(Kernels::krpMaskedMeanKernel_rpp, "krpMaskedMeanKernel", image, mask);
}

// The mean belongs to the same image and mask, as MaskedMean returns it; an unweighted mean would
// measure the spread about the wrong centre.
Zelkor::Vector4f MaskedVariance(Image const& image, Image const& mask, Zelkor::Vector4f const& mean)
{
    return MaskedReduce(Kernels::krpMaskedVarianceKernel_rpp, "krpMaskedVarianceKernel", image, mask, &mean);
}

} // namespace KRP::Common
