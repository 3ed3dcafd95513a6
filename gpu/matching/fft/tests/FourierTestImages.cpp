/*
 * Makes the float images that the tests work on and reads results back, all on the CPU. A test
 * gives MakeImage a function of position and channel, which may come from Noise. Samples then
 * reads an image from whatever device holds it, by bringing it to the CPU first.
 */
#include "FourierTestImages.h"

#include "KRP/Library.h"

#include <random>

namespace FourierTest {

KRP::Compute::Device& CPU()
{
    return KRPLibrary::GetCurrentCPUContext()->device();
}

KRP::Image::Image MakeImage(Rect const& bounds, int channels, Value const& value)
{
    KRP::Image::Image image(KRP::Image::Info(bounds, channels, KRP::Pixel::kDataFloat), CPU());
    KRP::Kernel::ImageView const view = image.hostView();
    for (int c = 0; c < channels; ++c) {
        for (int y = bounds.y; y < bounds.t; ++y) {
            for (int x = bounds.x; x < bounds.r; ++x) {
                *view.at<float>(x, y, c) = value(x, y, c);
            }
        }
    }
    return image;
}

Value Noise(unsigned seed)
{
    return [seed](int x, int y, int c) {
        // The generator is seeded anew for each sample from its position, so the values do not
        // depend on the order in which they are asked for.
        std::minstd_rand random(seed * 7919u + static_cast<unsigned>(x * 131 + y * 8191 + c * 524287 + 1000003));
        random.discard(3);
        return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    };
}

// _view looks into the pixels of _cpu, so that image is kept as a member for as long as the view
// is used.
Samples::Samples(KRP::Image::Image const& image) : _cpu(image.distributeTo(CPU())), _view(_cpu.hostView()) {}

} // namespace FourierTest
