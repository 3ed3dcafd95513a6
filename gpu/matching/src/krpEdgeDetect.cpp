// Sobel edges: checks at the entry and one launch each.

#include "matching/krpEdgeDetect.h"

#include "krpEdgeDetectKernels.h"

namespace KRP::ColourMatcher {

namespace {

using KRP::Image::Image;
using namespace KRP::Matching::Detail;

void RequireEdgeImages(Image const& source, Image const& destination)
{
    Require(!source.isEmpty() && !destination.isEmpty(), "the edge images are not empty");
    Require(source.type() == KRP::Pixel::kDataFloat && destination.type() == KRP::Pixel::kDataFloat,
            "the edge images hold float samples");
    Require(Covers(source.bounds(), destination.bounds()),
            "the edge source covers the destination");
    // Each result reads a 3 x 3 neighbourhood, so writing in place would replace pixels that the
    // next column and row still have to read.
    Require(!source.sharesPixelsWith(destination), "the edge source and destination share no pixels");
}

} // namespace

// Channel 0 of the destination receives the horizontal gradient and channel 1 the vertical one.
// They are unscaled: a vertical step from 0 to 1 gives 4 in channel 0.
void Sobel(Image const& source, Image const& destination)
{
    RequireEdgeImages(source, destination);
    Detail::RegisterEdgeDetectKernels();
    KernelLaunch launch(Kernels::krpSobelKernel_rpp, "krpSobelKernel", {&source, &destination},
                        KRP::Common::Detail::kFilterFlags);
    launch.run();
}

// Normalising multiplies the scale by 0.25, the inverse of the Sobel weights 1 + 2 + 1 on one
// side. A step from 0 to 1 then gives 1 * scale instead of 4 * scale.
void SobelMagnitude(Image const& source, Image const& destination, bool normalised, float scale)
{
    RequireEdgeImages(source, destination);
    Detail::RegisterEdgeDetectKernels();
    KernelLaunch launch(Kernels::krpSobelMagnitudeKernel_rpp, "krpSobelMagnitudeKernel", {&source, &destination},
                        KRP::Common::Detail::kFilterFlags);
    launch.set("normalised", normalised);
    launch.set("scale", scale);
    launch.run();
}

} // namespace KRP::ColourMatcher
