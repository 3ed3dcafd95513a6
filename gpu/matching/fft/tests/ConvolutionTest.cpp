// Convolution: the direct road, the Fourier road against it and against a plain circular convolution, the
// choice between them, filter channels, normalisation and the empty filter.

#include "FourierTestImages.h"

#include "fft/krpConvolutionHelper.h"
#include "fft/krpConvolve.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

namespace {

using namespace FourierTest;
using KRP::Image::Image;

// An asymmetric filter of w x h, so that a flipped or shifted filter shows.
Image Filter(int w, int h, int channels)
{
    return MakeImage({0, 0, w, h}, channels, [](int x, int y, int c) { return 0.01f * float(1 + x + 3 * y + 7 * c); });
}

Image Zeros(Rect const& bounds, int channels)
{
    return MakeImage(bounds, channels, [](int, int, int) { return 0.0f; });
}

// The convolution by its definition, source samples outside the source taken from wrap (circular over the
// padded size) or as 0.
float PlainConvolution(Samples const& source, Samples const& filter, int x, int y, int c, int fc,
                       Rect const* padded = nullptr)
{
    Rect const& s = source.bounds();
    Rect const& f = filter.bounds();
    // The middle tap lies on the output pixel. An even width has its middle right of centre: 6
    // gives cx = 3, with three taps before it and two after.
    int const cx = f.width() / 2, cy = f.height() / 2;
    double sum = 0.0;
    for (int j = 0; j < f.height(); ++j) {
        for (int i = 0; i < f.width(); ++i) {
            // The filter runs backwards over the source, which makes this a convolution and not a
            // correlation: with width 5, tap 0 reads the pixel at x + 2. Subtracting the source
            // origin makes the coordinates zero-based for the range check below.
            int sx = x - (i - cx) - s.x, sy = y - (j - cy) - s.y;
            if (padded != nullptr) {
                // In C++ % keeps the sign of the dividend, so the width is added and the remainder
                // taken again: -6 on a width of 10 gives -6, then 4.
                sx = ((sx % padded->width()) + padded->width()) % padded->width();
                sy = ((sy % padded->height()) + padded->height()) % padded->height();
            }
            if (sx >= 0 && sy >= 0 && sx < s.width() && sy < s.height()) {
                sum += double(filter(f.x + i, f.y + j, fc)) * source(s.x + sx, s.y + sy, c);
            }
        }
    }
    return float(sum);
}

TEST(Convolve, DirectRoadIsTheConvolution)
{
    // The bounds start away from the origin, so an implementation that forgets the offset fails.
    Image const source = MakeImage({-3, 2, 17, 15}, 2, Noise(31));
    Image const filter = Filter(5, 3, 2);
    Image const destination = Zeros(source.bounds(), 2);
    KRP::Convolution::SimpleConvolve(source, filter, destination);
    Samples const s(source), f(filter), d(destination);
    for (int c = 0; c < 2; ++c) {
        for (int y = 2; y < 15; ++y) {
            for (int x = -3; x < 17; ++x) {
                EXPECT_NEAR(d(x, y, c), PlainConvolution(s, f, x, y, c, c), 1e-5) << x << ", " << y << ", " << c;
            }
        }
    }
}

TEST(Convolve, NormaliseLeavesAChannelThatSumsToZero)
{
    // Channel 0 sums to 9 * 2 = 18, so each 2 becomes 2 / 18 = 1 / 9. Each row of channel 1 is -1,
    // 0, 1 with sum 0, which cannot be divided by, so the values must stay exactly as they are.
    Image const filter = MakeImage({0, 0, 3, 3}, 2, [](int x, int, int c) { return c == 0 ? 2.0f : float(x - 1); });
    KRP::Convolution::Normalise(filter);
    Samples const f(filter);
    EXPECT_NEAR(f(0, 0, 0), 1.0f / 9.0f, 1e-6);
    EXPECT_EQ(f(0, 0, 1), -1.0f);
    EXPECT_EQ(f(2, 0, 1), 1.0f);
}

struct Road {
    char const* name;
    int filterWidth;
    int filterHeight;
    // The expected choice: whether the helper must have a Fourier helper after process().
    bool fourier;
};

class ConvolutionRoad : public testing::TestWithParam<Road> {};

// With threshold 3 a 5 x 5 filter is applied directly, 6 x 5 and 5 x 6 through the transform; both roads give
// the convolution away from the edges (where the Fourier road wraps around the padded image).
TEST_P(ConvolutionRoad, GivesTheConvolutionAwayFromTheEdges)
{
    Image const source = MakeImage({4, 1, 44, 33}, 3, Noise(32));
    Image const filter = Filter(GetParam().filterWidth, GetParam().filterHeight, 1);
    Image const destination = Zeros(source.bounds(), 3);
    KRP::Convolution::ConvolutionHelper helper(CPU(), filter, 3);
    helper.process(source, destination);
    EXPECT_EQ(helper.fourierHelper() != nullptr, GetParam().fourier);
    Samples const s(source), f(filter), d(destination);
    for (int c = 0; c < 3; ++c) {
        // A filter side of 6 reaches 3 pixels from its middle, so 3 pixels at each edge are left
        // out, where wrapped and zero-padded samples differ.
        for (int y = 1 + 3; y < 33 - 3; ++y) {
            for (int x = 4 + 3; x < 44 - 3; ++x) {
                EXPECT_NEAR(d(x, y, c), PlainConvolution(s, f, x, y, c, 0), 1e-4) << x << ", " << y << ", " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, ConvolutionRoad,
                         testing::Values(Road{"Direct5x5", 5, 5, false}, Road{"Fourier6x5", 6, 5, true},
                                         Road{"Fourier5x6", 5, 6, true}),
                         [](testing::TestParamInfo<Road> const& info) { return std::string(info.param.name); });

TEST(ConvolutionHelper, FilterChannelsFollowTheImageChannels)
{
    Image const source = MakeImage({0, 0, 20, 16}, 3, Noise(33));
    Image const filter = Filter(7, 7, 2);
    Image const destination = Zeros(source.bounds(), 3);
    KRP::Convolution::ConvolutionHelper helper(CPU(), filter, 3);
    helper.process(source, destination);
    // The filter channel stops at the last one: image channel 0 uses filter channel 0, channels 1
    // and 2 use filter channel 1. The spectrum held at the end is therefore that of channel 1.
    EXPECT_EQ(helper.kernelSpectrumChannel(), 1);
    Samples const s(source), f(filter), d(destination);
    for (int c = 0; c < 3; ++c) {
        // A filter 7 wide reaches 3 pixels, so at (10, 8) no tap leaves the 20 x 16 image.
        EXPECT_NEAR(d(10, 8, c), PlainConvolution(s, f, 10, 8, c, std::min(c, 1)), 1e-4) << c;
    }
}

// A filter larger than the source: the padded size is the source's, and the taps wrap around it.
TEST(ConvolutionHelper, LargeFiltersWrapAroundThePaddedImage)
{
    Image const source = MakeImage({0, 0, 10, 10}, 1, Noise(34));
    Image const filter = Filter(13, 15, 1);
    Image const destination = Zeros(source.bounds(), 1);
    KRP::Convolution::ConvolutionHelper helper(CPU(), filter, 3);
    helper.process(source, destination);
    Rect const padded{0, 0, 10, 10};
    Samples const s(source), f(filter), d(destination);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // At x = 0 tap 12 reads column -6, which wraps to 4. No edge is left out, since the
            // reference wraps over the same 10 x 10.
            EXPECT_NEAR(d(x, y), PlainConvolution(s, f, x, y, 0, 0, &padded), 1e-4) << x << ", " << y;
        }
    }
}

TEST(ConvolutionHelper, EmptyFilterOrTooManyChannelsAreErrors)
{
    Image const source = MakeImage({0, 0, 8, 8}, 1, Noise(35));
    // Construction with an empty filter succeeds; the error has to come from process().
    KRP::Convolution::ConvolutionHelper empty(CPU(), Image(), 3);
    try {
        empty.process(source, Zeros(source.bounds(), 1));
        FAIL() << "an empty filter was applied";
    } catch (KRP::FFT::FourierException const& e) {
        EXPECT_THAT(e.formatMessageFromInfo("UserMessage"), testing::HasSubstr("ConvolutionHelper: _kernel is empty."));
    }
    KRP::Convolution::ConvolutionHelper helper(CPU(), Filter(3, 3, 1), 3);
    // The destination has two channels against the one of the source.
    EXPECT_THROW(helper.process(source, Zeros(source.bounds(), 2)), KRP::FFT::FourierException);
}

TEST(ConvolutionHelper, OnTheOpenCLRuntimeDeviceAgreesWithTheHost)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl-runtime");
    KRP::Compute::Device& device = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    Image const source = MakeImage({0, 0, 30, 18}, 2, Noise(36));
    // Larger than the 5 x 5 that threshold 3 still applies directly, so the comparison covers the
    // Fourier road.
    Image const filter = Filter(9, 9, 1);
    Image const onHost = Zeros(source.bounds(), 2);
    KRP::Convolution::ConvolutionHelper(CPU(), filter, 3).process(source, onHost);
    Image const onGPU = Zeros(source.bounds(), 2).distributeTo(device);
    KRP::Convolution::ConvolutionHelper(device, filter.distributeTo(device), 3)
        .process(source.distributeTo(device), onGPU);
    // Samples brings the device image to the CPU, so it is made after process() has written the
    // pixels.
    Samples const h(onHost), g(onGPU);
    for (int c = 0; c < 2; ++c) {
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 30; ++x) {
                EXPECT_NEAR(g(x, y, c), h(x, y, c), 1e-4);
            }
        }
    }
}

} // namespace
