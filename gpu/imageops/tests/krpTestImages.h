#pragma once

// Fixtures of the image-operation tests: framework images on the CPU device filled with known or seeded
// random values, and plain sample buffers viewed as kernel images for comparing the kernels' two paths.

#include "krpKernelAdapter.h"
#include "krpKernelImage.h"

#include "KRP/Compute/Device.h"
#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Image/Image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace KRP::Common::Testing {

using Box = Zelkor::Math::Rect<int>;
using KRP::Image::Image;

Compute::Device& CpuDevice();

// A float image of the given bounds and channel count on the CPU device (planar, or interleaved).
Image MakeImage(Box const& bounds, int channels, bool interleaved = false);
// ... with every sample set by value(x, y, c).
Image ImageOf(Box const& bounds, int channels, std::function<float(int, int, int)> const& value,
              bool interleaved = false);
// ... with seeded uniform random samples in [lo, hi).
Image RandomImage(Box const& bounds, int channels, std::uint32_t seed, float lo = 0.0f, float hi = 1.0f,
                  bool interleaved = false);

float Sample(Image const& image, int x, int y, int c);
void SetSample(Image const& image, int x, int y, int c, float value);
void Fill(Image const& image, float value);

// Samples equal within tolerance (relative to max(1, |expected|)), NaN equal to NaN, infinities equal to
// themselves; over every pixel of both bounds' intersection and every channel of both. Returns a description
// of the first difference, or an empty text.
std::string Compare(Image const& actual, Image const& expected, float tolerance);

// The launch records of one kernel name.
std::vector<Diagnostics::LaunchRecord> RecordsOf(std::vector<Diagnostics::LaunchRecord> const& records,
                                                 std::string_view kernel);

// The value of parameter `param` of `kernel` in a launch record; throws when the record has none of type T.
template <class T>
T ParamValue(Diagnostics::LaunchRecord const& record, std::string_view kernel, std::string_view param)
{
    std::optional<T> const v = record.template value<T>(Detail::ParamId(kernel, param));
    if (!v) {
        throw std::runtime_error("no parameter " + std::string(param) + " of that type in the launch of " +
                                 record.kernelName);
    }
    return *v;
}

// Samples owned by a test, viewed as a kernel image: planar (rows of one channel contiguous) or interleaved,
// optionally with padding between rows.
struct SampleBuffer {
    std::vector<float> samples;
    Detail::KernelImage view;
};
SampleBuffer MakeBuffer(Box const& bounds, int channels, bool interleaved, std::uint32_t seed,
                        float nanFraction = 0.0f);
SampleBuffer CopyBuffer(SampleBuffer const& other);

// Equal within tolerance (NaN equal to NaN) over the bounds and channels; a description of the first
// difference, or an empty text.
std::string CompareBuffers(SampleBuffer const& actual, SampleBuffer const& expected, float tolerance);

} // namespace KRP::Common::Testing
