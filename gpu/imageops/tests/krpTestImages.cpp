/*
 * Builds float images and raw sample buffers with known contents on the CPU device and compares
 * them sample by sample. Images are filled through their host view, with random ones passing
 * through the same loop as those given by a function. Buffers own their samples and carry a view
 * with strides, for code that works on views directly. Both comparisons share one rule for
 * closeness and return the first difference as text, or an empty string when there is none, so a
 * test can expect "" and print the failing pixel.
 */
#include "krpTestImages.h"

#include "KRP/Library.h"

#include <cmath>
#include <random>
#include <sstream>

namespace KRP::Common::Testing {

// The context is fetched once and kept in a static, so the device reference stays valid and all
// callers get the same device.
Compute::Device& CpuDevice()
{
    static Compute::ContextPtr const context = KRPLibrary::GetCurrentCPUContext();
    return context->device();
}

Image MakeImage(Box const& bounds, int channels, bool interleaved)
{
    KRP::Image::LayoutSpec spec;
    spec.order = interleaved ? KRP::Image::kInterleaved : KRP::Image::kPlanar;
    return Image(KRP::Image::Info(bounds, channels, Pixel::kDataFloat), &CpuDevice(), spec);
}

// Calls the function row by row, then by column, then by channel, whatever the layout. Functions
// that keep state, such as the generator in RandomImage, rely on this fixed order.
Image ImageOf(Box const& bounds, int channels, std::function<float(int, int, int)> const& value, bool interleaved)
{
    Image image = MakeImage(bounds, channels, interleaved);
    for (int y = bounds.y; y < bounds.t; ++y) {
        for (int x = bounds.x; x < bounds.r; ++x) {
            for (int c = 0; c < channels; ++c) {
                SetSample(image, x, y, c, value(x, y, c));
            }
        }
    }
    return image;
}

// The same seed, range and size give the same samples for planar and interleaved images. The exact
// values may differ between standard libraries, so tests should not hard-code them.
Image RandomImage(Box const& bounds, int channels, std::uint32_t seed, float lo, float hi, bool interleaved)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(lo, hi);
    return ImageOf(bounds, channels, [&](int, int, int) { return uniform(random); }, interleaved);
}

// Takes absolute coordinates inside the bounds, not offsets from the corner, and needs a float
// image that the host can read; images on another device are first brought over with distributeTo.
float Sample(Image const& image, int x, int y, int c)
{
    return *image.hostView().at<float>(x, y, c);
}

// The image can be const because the write goes through its host view to the pixels and leaves the
// handle as it is.
void SetSample(Image const& image, int x, int y, int c, float value)
{
    *image.hostView().at<float>(x, y, c) = value;
}

void Fill(Image const& image, float value)
{
    Box const b = image.bounds();
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            for (int c = 0; c < image.channels(); ++c) {
                SetSample(image, x, y, c, value);
            }
        }
    }
}

namespace {

bool Close(float actual, float expected, float tolerance)
{
    if (std::isnan(expected) || std::isnan(actual)) {
        return std::isnan(expected) && std::isnan(actual);
    }
    // Infinities need their own test: the tolerance below would grow to infinity with the expected
    // value and accept any finite number.
    if (std::isinf(expected) || std::isinf(actual)) {
        return actual == expected;
    }
    // The tolerance is relative above magnitude 1 and absolute below it. With 1e-3, an expected
    // 100 allows a difference of 0.1, and an expected 0.01 allows 0.001.
    return std::fabs(actual - expected) <= tolerance * std::max(1.0f, std::fabs(expected));
}

std::string Difference(int x, int y, int c, float actual, float expected)
{
    std::ostringstream os;
    os << "pixel (" << x << ", " << y << ") channel " << c << ": " << actual << " instead of " << expected;
    return os.str();
}

} // namespace

std::string Compare(Image const& actual, Image const& expected, float tolerance)
{
    // Only the common rectangle and the common channels are compared, so a difference in size is
    // not reported here; tests that care about it check the bounds and channels themselves.
    Box const b = actual.bounds().intersect(expected.bounds());
    int const channels = std::min(actual.channels(), expected.channels());
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            for (int c = 0; c < channels; ++c) {
                float const a = Sample(actual, x, y, c);
                float const e = Sample(expected, x, y, c);
                if (!Close(a, e, tolerance)) {
                    return Difference(x, y, c, a, e);
                }
            }
        }
    }
    return {};
}

std::vector<Diagnostics::LaunchRecord> RecordsOf(std::vector<Diagnostics::LaunchRecord> const& records,
                                                 std::string_view kernel)
{
    std::vector<Diagnostics::LaunchRecord> out;
    for (Diagnostics::LaunchRecord const& r : records) {
        if (r.kernelName == kernel) {
            out.push_back(r);
        }
    }
    return out;
}

SampleBuffer MakeBuffer(Box const& bounds, int channels, bool interleaved, std::uint32_t seed, float nanFraction)
{
    SampleBuffer buffer;
    // A box with reversed limits counts as empty, so no negative size reaches the strides.
    int const width = std::max(bounds.width(), 0);
    int const height = std::max(bounds.height(), 0);
    int const rowPadding = 3; // rows are not back to back, so strides are exercised
    Detail::KernelImage& v = buffer.view;
    v.bounds = bounds;
    v.channels = channels;
    if (interleaved) {
        v.pixelStride = channels;
        v.channelStride = 1;
        // Five pixels of two channels give a row stride of 5 x 2 + 3 = 13 samples. In the planar
        // case below, the same width gives 8, and four rows put the channels 32 samples apart.
        v.rowStride = static_cast<std::ptrdiff_t>(width) * channels + rowPadding;
        // At least one row is allocated even for an empty box, so the view's origin points at real
        // storage.
        buffer.samples.assign(static_cast<std::size_t>(v.rowStride * std::max(height, 1)), 0.0f);
    } else {
        v.pixelStride = 1;
        v.rowStride = width + rowPadding;
        v.channelStride = v.rowStride * height;
        buffer.samples.assign(static_cast<std::size_t>(std::max<std::ptrdiff_t>(v.channelStride * channels, 1)), 0.0f);
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 2.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The padding is filled as well, so the same seed gives the two layouts different samples at a
    // given pixel.
    for (float& s : buffer.samples) {
        s = unit(random) < nanFraction ? std::nanf("") : uniform(random);
    }
    v.origin = buffer.samples.data();
    return buffer;
}

SampleBuffer CopyBuffer(SampleBuffer const& other)
{
    // The copied view still points at the other buffer's samples. Without the new origin, writing
    // through the copy would change the original.
    SampleBuffer copy = other;
    copy.view.origin = copy.samples.data();
    return copy;
}

std::string CompareBuffers(SampleBuffer const& actual, SampleBuffer const& expected, float tolerance)
{
    // The bounds and channels come from the expected buffer, so the actual one must cover at least
    // those.
    Box const b = expected.view.bounds;
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            for (int c = 0; c < expected.view.channels; ++c) {
                float const a = actual.view.at(x, y, c);
                float const e = expected.view.at(x, y, c);
                if (!Close(a, e, tolerance)) {
                    return Difference(x, y, c, a, e);
                }
            }
        }
    }
    return {};
}

} // namespace KRP::Common::Testing
