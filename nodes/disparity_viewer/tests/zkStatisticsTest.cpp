/*
 * Exercises histogram counting, range finding and channel extraction on small textures whose
 * results can be worked out by hand. A counting test sizes a Histogram with createHistogram,
 * points the counter's result at it and, where wanted, its mask at a weight texture, then calls
 * process, which adds the pixels to the bins. Single-row textures serve as plain lists of values.
 */
#include <stats/zkStatisticsProcs.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Zelkor::ZkPixF;
using Zelkor::ZkPixRGBAF;

namespace {

ZkTexture<ZkPixF> row(const std::vector<float>& values)
{
    ZkTexture<ZkPixF> t(int(values.size()), 1);
    for (std::size_t i = 0; i < values.size(); ++i)
        (*t.texel(int(i), 0))[0] = values[i];
    return t;
}

TEST(Histogram, BinCounts)
{
    struct Case {
        float min, max, step;
        std::size_t bins;
    };
    // The counts agree with ceil((max - min) / step) + 1: 10 / 3 rounds up to 4, which gives 5. An
    // empty range or a zero step gives one bin.
    for (const Case& c : {Case{0, 10, 1, 11}, Case{0, 10, 3, 5}, Case{2, 2, 0, 1}, Case{0, 10, 0, 1}}) {
        Zelkor::Histogram<double> h;
        h.createHistogram(c.min, c.max, c.step);
        EXPECT_EQ(h.bins.size(), c.bins) << c.min << " " << c.max << " " << c.step;
    }
}

TEST(Histogram, RefusesAReversedOrNonNumericRangeUnchanged)
{
    Zelkor::Histogram<double> h;
    h.createHistogram(0, 10, 1);
    // The range has to be checked before the histogram is touched, since its 11 bins and its
    // maximum of 10 must survive the throw.
    for (const auto& [lo, hi] : {std::pair{3.0f, 2.0f}, {NAN, 2.0f}, {1.0f, NAN}}) {
        EXPECT_THROW(h.createHistogram(lo, hi, 1.0f), Zelkor::Exceptions::AssertionFailed);
        EXPECT_EQ(h.bins.size(), 11u);
        EXPECT_EQ(h.max, 10.0f);
    }
}

struct CountCase {
    const char* name;
    bool reject, interpolate;
    std::vector<float> values;
    std::vector<std::pair<int, double>> expected; // non-zero bins
};

class HistogramCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(HistogramCountTest, CountsIntoTheBins)
{
    const CountCase& c = GetParam();
    Zelkor::Histogram<double> h;
    // Makes eleven bins, one for each whole value from 0 to 10, which the expected vector relies
    // on.
    h.createHistogram(0.0f, 10.0f, 1.0f);
    ZkTexture<ZkPixF> source = row(c.values);
    Zelkor::Processor::HistogramProcessorLum count;
    count.result = &h;
    count.reject = c.reject;
    count.interpolate = c.interpolate;
    count.process(&source);
    std::vector<double> expected(11, 0.0);
    for (const auto& [bin, n] : c.expected)
        expected[std::size_t(bin)] = n;
    for (std::size_t i = 0; i < 11; ++i)
        EXPECT_DOUBLE_EQ(h.bins[i], expected[i]) << "bin " << i;
}

// Without reject, 25 joins bin 10, and the negatives and NaN join 0 and 0.99 in bin 0. With
// reject, 10 itself still counts. Interpolation splits 2.25 into 0.75 for bin 2 and 0.25 for bin
// 3, while 12 goes whole into the last bin.
INSTANTIATE_TEST_SUITE_P(Cases, HistogramCountTest,
                         testing::Values(CountCase{"clampsToTheEndBins", false, false, {0.0f, 0.99f, 10.0f, 25.0f, -0.5f, -7.0f, NAN}, {{0, 5}, {10, 2}}},
                                         CountCase{"rejectsOutside", true, false, {25.0f, -7.0f, 10.0f, 3.5f}, {{10, 1}, {3, 1}}},
                                         CountCase{"interpolates", false, true, {2.25f, 12.0f}, {{2, 0.75}, {3, 0.25}, {10, 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistogramProcessor, MaskWeightsAndSkips)
{
    Zelkor::Histogram<double> h;
    h.createHistogram(0.0f, 10.0f, 1.0f);
    ZkTexture<ZkPixF> source = row({1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    // Only weights above zero count, 0.5 + 1 = 1.5; the negative and NaN weights add nothing.
    ZkTexture<ZkPixF> mask = row({0.0f, -1.0f, NAN, 0.5f, 1.0f});
    Zelkor::Processor::HistogramProcessorLum count;
    count.result = &h;
    count.mask = &mask;
    count.process(&source);
    EXPECT_DOUBLE_EQ(h.bins[1], 1.5);
}

TEST(HistogramProcessor, ManyThreadsCountEveryPixelOnce)
{
    ZkTexture<ZkPixF> source(300, 200);
    for (int j = 0; j < 200; ++j)
        for (int i = 0; i < 300; ++i)
            (*source.texel(i, j))[0] = float((i + j) % 10);
    Zelkor::Histogram<double> h;
    h.createHistogram(0.0f, 9.0f, 1.0f);
    Zelkor::Processor::HistogramProcessorLum count;
    count.result = &h;
    count.process(&source);
    // 60000 pixels spread evenly over ten values; a count lost between threads would leave a bin
    // short of 6000.
    for (double n : h.bins)
        EXPECT_DOUBLE_EQ(n, 6000.0);
}

// The colour counters each count their own channel of RGBA pixels, masked like the luminance one.
TEST(HistogramProcessor, RedGreenAndBlueCountTheirChannel)
{
    ZkTexture<ZkPixRGBAF> source(4, 1);
    for (int i = 0; i < 4; ++i)
        *source.texel(i, 0) = ZkPixRGBAF{{float(i), float(2 * i), 9.0f, -3.0f}};
    ZkTexture<ZkPixF> mask = row({1.0f, 1.0f, 0.0f, 1.0f});
    // An rvalue reference to the base class lets each channel's counter be passed as a temporary
    // while keeping its derived type.
    const auto count = [&](Zelkor::Processor::HistogramProcessorOf<ZkPixRGBAF>&& counter) {
        Zelkor::Histogram<double> h;
        h.createHistogram(0.0f, 10.0f, 1.0f);
        counter.result = &h;
        counter.mask = &mask;
        counter.process(&source);
        return h.bins;
    };
    const auto bins = [](std::vector<std::pair<int, double>> counts) {
        std::vector<double> all(11, 0.0);
        for (const auto& [bin, n] : counts)
            all[std::size_t(bin)] = n;
        return all;
    };
    // The mask drops the third pixel, so red 2 and green 4 are missing from the bins.
    EXPECT_EQ(count(Zelkor::Processor::HistogramProcessorRed{}), bins({{0, 1}, {1, 1}, {3, 1}}));
    EXPECT_EQ(count(Zelkor::Processor::HistogramProcessorGreen{}), bins({{0, 1}, {2, 1}, {6, 1}}));
    EXPECT_EQ(count(Zelkor::Processor::HistogramProcessorBlue{}), bins({{9, 3}}));
}

TEST(RangeFinder, IgnoresNotANumber)
{
    ZkTexture<ZkPixF> source = row({3.0f, NAN, -2.0f, 7.0f});
    ZkRangeFinderProc range;
    range.process(&source);
    EXPECT_EQ(range.min, -2.0f);
    EXPECT_EQ(range.max, 7.0f);
    // Reusing range shows that process starts afresh. With no numeric pixel, min is the largest
    // float and max its negative, so min > max marks an empty result.
    ZkTexture<ZkPixF> none = row({NAN, NAN});
    range.process(&none);
    EXPECT_EQ(range.min, 3.4028235e38f);
    EXPECT_EQ(range.max, -3.4028235e38f);
}

TEST(ChannelExtractor, CopiesTheChosenComponent)
{
    ZkTexture<GvVec2> input(2, 1);
    *input.texel(0, 0) = GvVec2(4.0f, -1.0f);
    *input.texel(1, 0) = GvVec2(NAN, 2.0f);
    ZkTexture<ZkPixF> out(2, 1);
    Zelkor::Processor::ExtractChannel(input, 1, out);
    EXPECT_EQ((*out.texel(0, 0))[0], -1.0f);
    EXPECT_EQ((*out.texel(1, 0))[0], 2.0f);
    Zelkor::Processor::ExtractChannel(input, 0, out);
    EXPECT_EQ((*out.texel(0, 0))[0], 4.0f);
    EXPECT_TRUE(std::isnan((*out.texel(1, 0))[0]));
}

} // namespace
