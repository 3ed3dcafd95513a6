#pragma once

#include "KRP/Image/Image.h"
#include "KRP/Library.h"

#include <functional>

// Helpers of the framework's tests: images on the CPU device filled from a function and read back.
namespace KRP::TestImages {

inline Compute::Device& CPU()
{
    return KRPLibrary::GetCurrentCPUContext()->device();
}

inline Image::Image MakeFloat(Zelkor::Math::Rect<int> const& bounds, int channels,
                              Compute::Device& device = CPU(), Image::LayoutSpec const& spec = {})
{
    return Image::Image(Image::Info(bounds, channels, Pixel::kDataFloat), device, spec);
}

// Writes value(x, y, c) into every sample of a host-addressable float image.
inline void Fill(Image::Image const& image, std::function<float(int, int, int)> const& value)
{
    Kernel::ImageView const view = image.hostView();
    for (int c = 0; c < view.channels; ++c)
        for (int y = view.bounds.y; y < view.bounds.t; ++y)
            for (int x = view.bounds.x; x < view.bounds.r; ++x)
                *view.at<float>(x, y, c) = value(x, y, c);
}

inline float At(Image::Image const& image, int x, int y, int c)
{
    return *image.hostView().at<float>(x, y, c);
}

// A recognisable value per sample.
inline float Pattern(int x, int y, int c)
{
    return float(x) + 100.0f * float(y) + 10000.0f * float(c);
}

} // namespace KRP::TestImages
