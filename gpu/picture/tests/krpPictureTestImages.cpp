// Fixtures of the picture-builder tests.

#include "krpPictureTestImages.h"

#include "KRP/Library.h"

#include <cmath>
#include <sstream>

namespace KRP::PictureBuilder::Testing {

// The fixtures' default device. The tests also pass its address to the buffer manager to count the
// images still held there.
KRP::Compute::Device& CpuDevice()
{
    return KRPLibrary::GetCurrentCPUContext()->device();
}

// The samples are written through a host view, so the image is built on the CPU first, whatever
// the target, and distributed to device at the end.
Image MakeImage(Box const& bounds, int channels, Fill const& fill, KRP::Compute::Device& device)
{
    Image image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, CpuDevice());
    KRP::Kernel::ImageView const view = image.hostView();
    for (int y = bounds.y; y < bounds.t; ++y)
        for (int x = bounds.x; x < bounds.r; ++x)
            for (int c = 0; c < channels; ++c)
                *view.at<float>(x, y, c) = fill(x, y, c);
    return image.distributeTo(device);
}

Image MakeConstant(Box const& bounds, int channels, float value, KRP::Compute::Device& device)
{
    return MakeImage(bounds, channels, [value](int, int, int) { return value; }, device);
}

// Distributes the image on each call, so reading many pixels from another device is better done
// through Samples.
float At(Image const& image, int x, int y, int c)
{
    Image const onCpu = image.distributeTo(CpuDevice());
    return *onCpu.hostView().at<float>(x, y, c);
}

std::vector<float> Samples(Image const& image)
{
    Image const onCpu = image.distributeTo(CpuDevice());
    KRP::Kernel::ImageView const view = onCpu.hostView();
    std::vector<float> samples;
    Box const b = image.bounds();
    // Channels are the outermost loop: the rows of channel 0 come first, then those of channel 1.
    for (int c = 0; c < image.channels(); ++c)
        for (int y = b.y; y < b.t; ++y)
            for (int x = b.x; x < b.r; ++x)
                samples.push_back(*view.at<float>(x, y, c));
    return samples;
}

// Walks a's bounds and channels without comparing them with b's, so b must cover them.
std::string Compare(Image const& a, Image const& b, float tolerance)
{
    Image const ca = a.distributeTo(CpuDevice());
    Image const cb = b.distributeTo(CpuDevice());
    Box const box = a.bounds();
    for (int c = 0; c < a.channels(); ++c)
        for (int y = box.y; y < box.t; ++y)
            for (int x = box.x; x < box.r; ++x) {
                float const va = *ca.hostView().at<float>(x, y, c);
                float const vb = *cb.hostView().at<float>(x, y, c);
                // A NaN on one side alone makes the difference NaN, and the comparison with
                // tolerance is then false, so it counts as a difference.
                bool const same = (std::isnan(va) && std::isnan(vb)) || std::fabs(va - vb) <= tolerance;
                if (!same) {
                    std::ostringstream text;
                    text << "(" << x << ", " << y << ", " << c << "): " << va << " against " << vb;
                    return text.str();
                }
            }
    return {};
}

} // namespace KRP::PictureBuilder::Testing
