// The image warper: argument checks, the sRGB round trip and the warp launch.

#include "picture/krpImageWarper.h"

#include "krpWarpKernels.h"

#include "imageops/krpColourConversion.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"

namespace KRP::PictureBuilder {

namespace {

using KRP::Common::Detail::KernelLaunch;
using KRP::Common::Detail::Require;
using KRP::Image::Image;

// Shared by the entry points. An output that shares pixels with the source is refused because a
// warp reads displaced source positions, which could already have been overwritten.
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

// One warp launch (over region, or output's bounds when region is empty); with a frame, the lat-long kernel.
void Warp(Image const& source, Image const& vectors, Image const& output, bool useLanczos, KRP::CodeGen::Flags flags,
          KRP::Common::Detail::Int2 const* frame, Zelkor::Math::Rect<int> const& region = {})
{
    // The null frame selects the plain kernel. Only this branch uses region; the lat-long launch
    // covers the whole output.
    if (frame == nullptr) {
        KernelLaunch launch(KRP::Kernels::krpImageWarper_rpp, Detail::kImageWarperKernel, {&source, &vectors, &output},
                            flags);
        launch.set("useLanczos", useLanczos);
        launch.run(region);
        return;
    }
    KernelLaunch launch(KRP::Kernels::krpLatLongImageWarper_rpp, Detail::kLatLongImageWarperKernel,
                        {&source, &vectors, &output}, flags);
    launch.set("useLanczos", useLanczos);
    launch.set("frame", *frame);
    launch.run();
}

} // namespace

ImageWarper::ImageWarper(KRP::CodeGen::Flags flags) : _flags(flags)
{
    // The kernels have to be registered before a launch, so building a warper is enough to use
    // them.
    Detail::RegisterWarpKernels();
}

void ImageWarper::process(Image const& source, Image const& vectors, Image const& output) const
{
    warp(source, vectors, output, nullptr);
}

// Warps only the given part of the output, with the plain kernel.
void ImageWarper::processRegion(Image const& source, Image const& vectors, Image const& output,
                                Zelkor::Math::Rect<int> const& region) const
{
    RequireWarpArguments(source, vectors, output);
    // The round trip decodes the whole output in place after the warp. Pixels outside the region,
    // already linear, would be decoded as well, so the caller has to switch the conversion off
    // first.
    Require(!_convertToSRGB, "a warp of part of an image without the sRGB round trip");
    // The intersection equals the region only if no part of it sticks out of the output.
    Require(!region.isEmpty() && output.bounds().intersect(region) == region,
            "the warp's region is not empty and lies inside the output");
    Warp(source, vectors, output, _useLanczos, _flags, nullptr, region);
}

void ImageWarper::processLatLong(Image const& source, Image const& vectors, Image const& output,
                                 KRP::LatLong::Format const& format) const
{
    // The frame is the full size of the lat-long picture. Without a valid format the vectors' own
    // size stands in, which treats them as covering the whole picture.
    KRP::Common::Detail::Int2 const frame = format.isValid()
                                                ? KRP::Common::Detail::Int2{format.getWidth(), format.getHeight()}
                                                : KRP::Common::Detail::Int2{vectors.bounds().width(),
                                                                            vectors.bounds().height()};
    warp(source, vectors, output, &frame);
}

// The common path of the full-image warps. With the conversion on, it encodes a copy of the
// source, interpolates the encoded values and decodes the output in place, so the caller's source
// stays unchanged.
void ImageWarper::warp(Image const& source, Image const& vectors, Image const& output,
                       std::array<int, 2> const* frame) const
{
    RequireWarpArguments(source, vectors, output);
    if (!_convertToSRGB) {
        Warp(source, vectors, output, _useLanczos, _flags, frame);
        return;
    }
    Image const encoded = KRP::Common::Detail::MakeImageLike(source);
    KRP::Common::RGBToSRGB(source, encoded);
    Warp(encoded, vectors, output, _useLanczos, _flags, frame);
    // Decoding in place works because each output pixel has been written by the warp just before.
    KRP::Common::SRGBToRGB(output, output);
}

} // namespace KRP::PictureBuilder
