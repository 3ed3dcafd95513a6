// The lat-long blur and rescale: checks at the entry and one launch each.

#include "matching/krpLatLong.h"

#include "krpLatLongKernels.h"

namespace KRP::LatLong {

namespace {

using KRP::Image::Image;
using namespace KRP::Matching::Detail;

void RequirePair(Image const& source, Image const& destination)
{
    Require(!source.isEmpty() && !destination.isEmpty(), "the lat-long images are not empty");
    Require(source.type() == KRP::Pixel::kDataFloat && destination.type() == KRP::Pixel::kDataFloat,
            "the lat-long images hold float samples");
    Require(source.channels() >= 1 && source.channels() <= 4 && source.channels() == destination.channels(),
            "the lat-long images have the same channel count, 1 to 4");
}

} // namespace

void GaussianBlur(Image const& source, Image const& destination, float sigma, float b, float c, bool compensate,
                  Zelkor::Math::Rect<int> const& region)
{
    RequirePair(source, destination);
    Require(!source.sharesPixelsWith(destination), "the lat-long blur's source and destination share no pixels");
    Require(std::isfinite(sigma) && sigma >= 0.0f && std::isfinite(b) && b >= 0.0f && std::isfinite(c),
            "the lat-long blur's sigma and reach are finite and not negative");
    Detail::RegisterLatLongKernels();
    KernelLaunch launch(Kernels::krpLLGaussianBlurKernel_rpp, "krpLLGaussianBlurKernel", {&source, &destination},
                        KRP::Common::Detail::kFilterFlags);
    launch.set("sigma", sigma);
    launch.set("b", b);
    launch.set("c", c);
    launch.set("compensate", compensate);
    Box const cut = region.intersect(destination.bounds());
    if (!cut.isEmpty()) {
        launch.run(cut);
    }
}

void GaussianBlur(Image const& source, Image const& destination, float sigma, float b, float c, bool compensate)
{
    GaussianBlur(source, destination, sigma, b, c, compensate, destination.bounds());
}

void GaussianBlur(Image const& source, Image const& destination, float sigma, bool compensate)
{
    float const rootOfPi = 1.7724539f;
    GaussianBlur(source, destination, sigma, (6.0f * sigma + 1.0f) / rootOfPi, 1.0f, compensate);
}

void BilinearRescale(Image const& source, Image const& destination, Zelkor::Math::Rect<int> const& region,
                     Format const& sourceFormat, Format const& destinationFormat)
{
    RequirePair(source, destination);
    Require(sourceFormat.isValid() && destinationFormat.isValid(), "the lat-long formats of a rescale are valid");
    Detail::RegisterLatLongKernels();
    KernelLaunch launch(Kernels::krpLLBilinearRescaleKernel_rpp, "krpLLBilinearRescaleKernel",
                        {&source, &destination}, KRP::Common::Detail::kFilterFlags);
    launch.set("sourceWidth", sourceFormat.getWidth());
    launch.set("sourceHeight", sourceFormat.getHeight());
    launch.set("destinationWidth", destinationFormat.getWidth());
    launch.set("destinationHeight", destinationFormat.getHeight());
    Box const cut = region.intersect(destination.bounds());
    if (!cut.isEmpty()) {
        launch.run(cut);
    }
}

void BilinearRescale(Image const& source, Image const& destination)
{
    Box const s = source.bounds();
    Box const d = destination.bounds();
    BilinearRescale(source, destination, d, Format(s.width(), s.height()), Format(d.width(), d.height()));
}

} // namespace KRP::LatLong
