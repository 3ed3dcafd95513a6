// Test images of the solver.

#include "krpSolverTestImages.h"

#include <cmath>
#include <random>

namespace KRP::NLTDE::Testing {

// Makes the synthetic pictures the solver is tested on and reads single samples back. Pictures are
// written on the CPU by MakeImage, which evaluates a function per sample and then hands the result
// to the requested device; At goes the other way. Texture is a formula rather than stored pixels,
// so the frame makers can sample it at fractional positions without interpolation error.
KRP::Compute::Device& CpuDevice()
{
    return KRPLibrary::GetCurrentCPUContext()->device();
}

Texture::Texture(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < 20; ++k) {
        float const angle = 6.2831853f * unit(random);
        // Ranges from 0.15 to 1.2 rad/px, so wavelengths run from about 42 down to 5.2 pixels,
        // well above the two-pixel sampling limit.
        float const omega = 0.15f + 1.05f * unit(random);
        _wx[k] = omega * std::cos(angle);
        _wy[k] = omega * std::sin(angle);
        _phase[k] = 6.2831853f * unit(random);
        // Twenty amplitudes below 0.02 sum to less than 0.4, keeping values between 0.1 and 0.9.
        _a[k] = 0.01f + 0.01f * unit(random);
    }
}

float Texture::operator()(float x, float y) const
{
    float v = 0.5f;
    for (int k = 0; k < 20; ++k) {
        v += _a[k] * std::sin(_wx[k] * x + _wy[k] * y + _phase[k]);
    }
    return v;
}

Image MakeImage(Box bounds, int channels, std::function<float(int, int, int)> const& f, KRP::Compute::Device& device)
{
    Image image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, CpuDevice());
    KRP::Kernel::ImageView const view = image.hostView();
    // f gets coordinates relative to the corner of bounds, while the view is addressed with
    // absolute ones.
    for (int j = 0; j < bounds.height(); ++j)
        for (int i = 0; i < bounds.width(); ++i)
            for (int c = 0; c < channels; ++c)
                *view.at<float>(bounds.x + i, bounds.y + j, c) = f(i, j, c);
    return &device == &CpuDevice() ? image : image.distributeTo(device);
}

Image MakeFrame(Texture const& texture, int width, int height, std::function<float(int, int)> const& dx,
                std::function<float(int, int)> const& dy)
{
    return MakeImage({0, 0, width, height}, 4, [&](int i, int j, int c) {
        // Subtracting dx moves content right: with dx = 1.5, texture position 10 appears at pixel
        // 11.5. Channels 0, 1 and 2 are scaled by 1, 1.05 and 1.1.
        return c == 3 ? 1.0f
                      : texture(static_cast<float>(i) - dx(i, j), static_cast<float>(j) - dy(i, j)) *
                            (1.0f + 0.05f * static_cast<float>(c));
    });
}

Image MakeSquareOverBackground(Texture const& background, Texture const& object, int width, int height,
                               MovingSquare square, std::function<std::pair<float, float>(float y)> const& motion,
                               float t)
{
    return MakeImage({0, 0, width, height}, 4, [&](int i, int j, int c) {
        if (c == 3) {
            return 1.0f;
        }
        float const x = static_cast<float>(i), y = static_cast<float>(j);
        float const ox = square.x + t * square.vx, oy = square.y + t * square.vy;
        // Half-open edges: size 10 at ox = 2.5 covers columns 3 to 12, exactly ten.
        if (x >= ox && x < ox + square.size && y >= oy && y < oy + square.size) {
            return object(x - ox, y - oy);
        }
        // The motion is taken at the output pixel's row, not at the row it came from.
        auto const [u, v] = motion(y);
        return background(x - t * u, y - t * v);
    });
}

float At(Image const& image, int i, int j, int c)
{
    // An image on another device is transferred again on every call, which adds up in pixel loops.
    Image const onCpu = image.device() == &CpuDevice() ? image : image.distributeTo(CpuDevice());
    return *onCpu.hostView().at<float>(onCpu.bounds().x + i, onCpu.bounds().y + j, c);
}

} // namespace KRP::NLTDE::Testing
