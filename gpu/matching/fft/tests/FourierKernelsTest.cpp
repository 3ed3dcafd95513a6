// The three kernels of the Fourier code: where ExtractComponent, ExtractFilterComponent and ReplaceComponent
// put each sample.

#include "FourierTestImages.h"

#include "fft/krpFourierTransform.h"
#include "fft/krpHostFFT_FFTW.h"

#include <gtest/gtest.h>

namespace {

using namespace FourierTest;
using KRP::Image::Image;

class FourierKernels : public testing::Test {
protected:
    KRP::FFT::Host::FourierTransformHelper helper{CPU()};
};

TEST_F(FourierKernels, ExtractMovesTheSourceCornerToTheOriginAndPadsWithZeros)
{
    Image const source = MakeImage({5, -3, 8, 1}, 2, [](int x, int y, int c) { return float(100 * c + 10 * x + y); });
    Samples const out(KRP::FFT::ExtractComponent(source, 1, {0, 0, 6, 6}, helper));
    // Source column 5 and row -3 land on (0, 0): 100 * 1 + 10 * 5 - 3 = 147. The source is 3 x 4,
    // so column 3 and row 4 of the result are the first padding.
    EXPECT_EQ(out(0, 0), 100.0f + 50.0f - 3.0f);
    EXPECT_EQ(out(2, 3), 100.0f + 70.0f + 0.0f);
    EXPECT_EQ(out(3, 0), 0.0f);
    EXPECT_EQ(out(0, 4), 0.0f);
}

TEST_F(FourierKernels, FilterMiddleGoesToTheOriginAndTapsWrap)
{
    // 3 x 3 filter, middle (1, 1): tap (0, 0) is offset (-1, -1), at (5, 5) of a 6 x 6 padded image.
    Image const filter = MakeImage({2, 2, 5, 5}, 1, [](int x, int y, int) { return float(1 + (x - 2) + 3 * (y - 2)); });
    Samples const out(KRP::FFT::ExtractFilterComponent(filter, 0, {0, 0, 6, 6}, helper));
    // The middle tap holds 1 + 1 + 3 = 5; its right neighbour, 6, goes to (1, 0) and the tap in
    // the next row, 8, to (0, 1).
    EXPECT_EQ(out(0, 0), 5.0f);
    EXPECT_EQ(out(5, 5), 1.0f);
    EXPECT_EQ(out(1, 0), 6.0f);
    EXPECT_EQ(out(0, 1), 8.0f);
    EXPECT_EQ(out(3, 3), 0.0f);

    // Taps that wrap onto the same pixel add up: a 5-wide row of ones on a 2-wide image.
    Image const wide = MakeImage({0, 0, 5, 1}, 1, [](int, int, int) { return 1.0f; });
    Samples const folded(KRP::FFT::ExtractFilterComponent(wide, 0, {0, 0, 2, 1}, helper));
    // With the middle at 2 the offsets run from -2 to 2: -2, 0 and 2 fall on column 0, -1 and 1 on
    // column 1.
    EXPECT_EQ(folded(0, 0), 3.0f);
    EXPECT_EQ(folded(1, 0), 2.0f);
}

TEST_F(FourierKernels, ReplaceWritesOneChannelInsideTheRegionScaled)
{
    Image const result = MakeImage({0, 0, 4, 2}, 1, [](int x, int y, int) { return float(8 * (1 + x + 4 * y)); });
    Image const destination = MakeImage({0, 0, 6, 4}, 2, [](int, int, int) { return -1.0f; });
    KRP::FFT::ReplaceComponent(result, destination, 1, {2, 1, 5, 3});
    Samples const d(destination);
    // The scale is one over the pixel count of the result, 1 / (4 * 2): 8 / 8 = 1 here, and 8 * (1
    // + 2 + 4) / 8 = 7 at (4, 2). The region's upper limits are exclusive, so column 5 and row 3
    // keep -1.
    EXPECT_EQ(d(2, 1, 1), 1.0f);
    EXPECT_EQ(d(4, 2, 1), 7.0f);
    EXPECT_EQ(d(5, 2, 1), -1.0f);
    EXPECT_EQ(d(2, 1, 0), -1.0f);
    EXPECT_EQ(d(1, 1, 1), -1.0f);
    EXPECT_EQ(d(2, 3, 1), -1.0f);
}

TEST_F(FourierKernels, ChannelsOutsideTheImageAreRefused)
{
    Image const source = MakeImage({0, 0, 4, 4}, 1, Noise(41));
    EXPECT_THROW(KRP::FFT::ExtractComponent(source, 1, {0, 0, 4, 4}, helper), Zelkor::Base::Assert);
    EXPECT_THROW(KRP::FFT::ReplaceComponent(source, source, 2, {0, 0, 4, 4}), Zelkor::Base::Assert);
}

} // namespace
