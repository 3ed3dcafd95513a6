// The image warper: argument checks, the sRGB round trip and the warp launch.

#include "picture/krpImageWarper.h"

#include "krpWarpKernels.h"

#include "imageops/krpColourConversion.h"

#include "krpLaunch.h"

namespace KRP::PictureBuilder {

namespace {

using KRP::Common::Detail::KernelLaunch;
using KRP::Common::Detail::Require;
using KRP::Image::Image;

void RequireWarpArguments(Image const& source, Image const& vectors, Image const& output)
{
    Require(!source.isEmpty() && !vectors.isEmpty() && !output.isEmpty(), "the warp's images are not empty");
    Require(source.type() == KRP::Pixel::kDataFloat && vectors.type() == KRP::Pixel::kDataFloat &&
                output.type() == KRP::Pixel::kDataFloat,
            "the warp's images hold float samples");
    Require(vectors.channels() == 2, "the warp's vectors have two channels");
    Require(source.channels() >= 1 && source.channels() <= 4 && output.channels() == source.channels(),
            "the warp's source and output have the same channel count, 1 to 4");
    Require(!source.sharesPixelsWith(output), "the warp's output is not its source");
}

void Warp(Image const& source, Image const& vectors, Image const& output, bool useLanczos, KRP::CodeGen::Flags flags)
{
    KernelLaunch launch(KRP::Kernels::krpImageWarper_rpp, Detail::kImageWarperKernel, {&source, &vectors, &output},
                        flags);
    launch.set("useLanczos", useLanczos);
    launch.run();
}

} // namespace

ImageWarper::ImageWarper(KRP::CodeGen::Flags flags) : _flags(flags)
{
    Detail::RegisterWarpKernels();
}

void ImageWarper::process(Image const& source, Image const& vectors, Image const& output) const
{
    RequireWarpArguments(source, vectors, output);
    if (!_convertToSRGB) {
        Warp(source, vectors, output, _useLanczos, _flags);
        return;
    }
    Image const encoded = KRP::Common::Detail::MakeImageLike(source);
    KRP::Common::RGBToSRGB(source, encoded);
    Warp(encoded, vectors, output, _useLanczos, _flags);
    KRP::Common::SRGBToRGB(output, output);
}

} // namespace KRP::PictureBuilder
