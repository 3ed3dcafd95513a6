#pragma once

// Small images for the Fourier and convolution tests: made on the CPU from a function of (x, y, c), copied to
// other devices, and read back sample by sample.

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"

#include <functional>
#include <vector>

namespace FourierTest {

using Rect = Zelkor::Math::Rect<int>;
using Value = std::function<float(int x, int y, int c)>;

KRP::Compute::Device& CPU();

// A planar float image of bounds and channels on the CPU, sample (x, y, c) = value(x, y, c).
KRP::Image::Image MakeImage(Rect const& bounds, int channels, Value const& value);
// Deterministic pseudo-random samples in [-1, 1].
Value Noise(unsigned seed);

// Sample (x, y, c) of an image on any device.
class Samples {
public:
    explicit Samples(KRP::Image::Image const& image);
    float operator()(int x, int y, int c = 0) const { return *_view.at<float>(x, y, c); }
    Rect const& bounds() const { return _view.bounds; }

private:
    KRP::Image::Image _cpu;
    KRP::Kernel::ImageView _view;
};

} // namespace FourierTest
