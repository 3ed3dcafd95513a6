#pragma once

// Fixtures of the picture-builder tests: framework images filled by a function, on the CPU or copied to
// another device, and their samples read back on the CPU.

#include "KRP/CodeGen/Flags.h"
#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"

#include <functional>
#include <string>

namespace KRP::PictureBuilder::Testing {

// The code-generation flags the tests launch their kernels with.
inline constexpr CodeGen::Flags kFlags = 19;

using Box = Zelkor::Math::Rect<int>;
using KRP::Image::Image;
using Fill = std::function<float(int x, int y, int c)>;

KRP::Compute::Device& CpuDevice();

// A float image with sample (x, y, c) = fill(x, y, c), in the image's own coordinates, on device.
Image MakeImage(Box const& bounds, int channels, Fill const& fill, KRP::Compute::Device& device = CpuDevice());
Image MakeConstant(Box const& bounds, int channels, float value, KRP::Compute::Device& device = CpuDevice());
// Sample (x, y, c) in the image's own coordinates, from any device.
float At(Image const& image, int x, int y, int c = 0);
// The samples of an image on the CPU, in row order, for bit-exact comparisons.
std::vector<float> Samples(Image const& image);
// The first difference of two images over a's bounds beyond tolerance (NaN equals NaN), or an empty text.
std::string Compare(Image const& a, Image const& b, float tolerance);

} // namespace KRP::PictureBuilder::Testing
