// Blurs: the launch facts (kernels, passes, scalars, regions) and the pixels against straightforward
// two-dimensional implementations.

#include "imageops/krpBlur.h"

#include "krpBlurKernels.h"
#include "krpTestImages.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <tuple>
#include <vector>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;

void PrintBox(std::ostream& os, Box const& b)
{
    os << "(" << b.x << ", " << b.y << ", " << b.r << ", " << b.t << ")";
}

std::string Regions(std::vector<LaunchRecord> const& records)
{
    std::ostringstream os;
    for (LaunchRecord const& r : records) {
        PrintBox(os, r.controller.region);
        os << " ";
    }
    return os.str();
}

// The separable filter with weights w(i), i = -r..r, normalised, samples beyond the source replicating its
// edge: written as one two-dimensional sum per output pixel, in double precision.
Image Reference2D(Image const& source, int r, std::function<double(int)> const& weight)
{
    Box const b = source.bounds();
    Image out = MakeImage(b, source.channels());
    double total = 0.0;
    for (int i = -r; i <= r; ++i) {
        total += weight(i);
    }
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            for (int c = 0; c < source.channels(); ++c) {
                double acc = 0.0;
                for (int j = -r; j <= r; ++j) {
                    for (int i = -r; i <= r; ++i) {
                        int const sx = std::clamp(x + i, b.x, b.r - 1);
                        int const sy = std::clamp(y + j, b.y, b.t - 1);
                        acc += weight(i) * weight(j) * Sample(source, sx, sy, c);
                    }
                }
                SetSample(out, x, y, c, static_cast<float>(acc / (total * total)));
            }
        }
    }
    return out;
}

struct SigmaCase {
    char const* name;
    float sigma;
    float expectedSigma;
    int expectedRadius;
};

class GaussianRadius : public ::testing::TestWithParam<SigmaCase> {};

TEST_P(GaussianRadius, BothPassesGetAbsoluteSigmaAndDerivedRadius)
{
    SigmaCase const& test = GetParam();
    Image const source = RandomImage({0, 0, 9, 7}, 2, 1);
    Image const scratch = MakeImage(source.bounds(), 2);
    Image const destination = MakeImage(source.bounds(), 2);
    EXPECT_EQ(GaussianRadiusFromSigma(test.sigma), test.expectedRadius);
    ScopedLaunchLog log;
    GaussianBlur(source, scratch, destination, test.sigma);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    for (int pass = 0; pass < 2; ++pass) {
        LaunchRecord const& r = records[static_cast<std::size_t>(pass)];
        EXPECT_EQ(r.kernelName, "krpGaussianBlurKernel");
        EXPECT_TRUE(r.controller.region.isZero());
        EXPECT_EQ(r.controller.channels, 0);
        EXPECT_TRUE(r.controller.splitRows);
        EXPECT_EQ(ParamValue<bool>(r, "krpGaussianBlurKernel", "horizontal"), pass == 0);
        EXPECT_EQ(ParamValue<float>(r, "krpGaussianBlurKernel", "sigma"), test.expectedSigma);
        EXPECT_EQ(ParamValue<int>(r, "krpGaussianBlurKernel", "radius"), test.expectedRadius);
        ASSERT_EQ(r.images.size(), 2u);
    }
    EXPECT_EQ(records[0].images[0].data, source.hostView().origin);
    EXPECT_EQ(records[0].images[1].data, scratch.hostView().origin);
    EXPECT_EQ(records[1].images[0].data, scratch.hostView().origin);
    EXPECT_EQ(records[1].images[1].data, destination.hostView().origin);
    EXPECT_TRUE(records[0].variantKey.find("_2_2_19_2f_2f") != std::string::npos) << records[0].variantKey;
}

INSTANTIATE_TEST_SUITE_P(Sigmas, GaussianRadius,
                         ::testing::Values(SigmaCase{"MinusTwo", -2.0f, 2.0f, 6}, SigmaCase{"PointOne", 0.1f, 0.1f, 0},
                                           SigmaCase{"Zero", 0.0f, 0.0f, 0}, SigmaCase{"Five", 5.0f, 5.0f, 15},
                                           SigmaCase{"OnePointFive", 1.5f, 1.5f, 5}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(GaussianBlur, NegativeSigmaAndRadiusArePassedAsMagnitudes)
{
    Image const source = RandomImage({0, 0, 5, 5}, 1, 2);
    Image const scratch = MakeImage(source.bounds(), 1);
    ScopedLaunchLog log;
    GaussianBlur(source, scratch, source, -1.5f, -4);
    for (LaunchRecord const& r : log.records()) {
        EXPECT_EQ(ParamValue<float>(r, "krpGaussianBlurKernel", "sigma"), 1.5f);
        EXPECT_EQ(ParamValue<int>(r, "krpGaussianBlurKernel", "radius"), 4);
    }
}

TEST(GaussianBlur, MatchesTheTwoDimensionalSumAlsoInPlace)
{
    float const sigma = 1.7f;
    int const r = GaussianRadiusFromSigma(sigma);
    auto const weight = [sigma](int i) { return std::exp(-(i * i) / (2.0 * sigma * sigma)); };
    Image const source = RandomImage({-4, 3, 19, 14}, 4, 3);
    Image const expected = Reference2D(source, r, weight);
    Image const destination = MakeImage(source.bounds(), 4);
    GaussianBlur(source, destination, sigma);
    EXPECT_EQ(Compare(destination, expected, 1e-5f), "");
    GaussianBlur(source, source, sigma); // in place through the allocated scratch image
    EXPECT_EQ(Compare(source, expected, 1e-5f), "");
}

TEST(GaussianBlur, RadiusLargerThanTheImageReplicatesTheEdges)
{
    float const sigma = 4.0f;
    auto const weight = [sigma](int i) { return std::exp(-(i * i) / (2.0 * sigma * sigma)); };
    Image const source = RandomImage({0, 0, 6, 5}, 1, 4);
    Image const destination = MakeImage(source.bounds(), 1);
    GaussianBlur(source, destination, sigma, 12);
    EXPECT_EQ(Compare(destination, Reference2D(source, 12, weight), 1e-5f), "");
}

struct SinglePassCase {
    char const* name;
    Box source;
    Box destination;
    int channels;
    bool interleaved;
    float sigma;
    int radius;
};

class GaussianSinglePass : public ::testing::TestWithParam<SinglePassCase> {};

// Without a scratch image, radii up to 4 run as one launch over the destination's first column, one position per
// band of rows: the same samples, bit for bit, as the two passes through a scratch image of the source's bounds.
TEST_P(GaussianSinglePass, OneLaunchGivesTheTwoPassesValues)
{
    SinglePassCase const& test = GetParam();
    Image const source = RandomImage(test.source, test.channels, 11, -1.0f, 1.0f, test.interleaved);
    SetSample(source, test.source.x + test.source.width() / 2, test.source.y, 0,
              std::numeric_limits<float>::quiet_NaN());
    Image const scratch = MakeImage(test.source, test.channels, test.interleaved);
    Image const expected = MakeImage(test.destination, test.channels, test.interleaved);
    Image const destination = MakeImage(test.destination, test.channels, test.interleaved);
    Fill(expected, 0.25f);
    Fill(destination, 0.25f);
    GaussianBlur(source, scratch, expected, test.sigma, test.radius);
    ScopedLaunchLog log;
    GaussianBlur(source, destination, test.sigma, test.radius);
    EXPECT_EQ(Compare(destination, expected, 0.0f), "");
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    LaunchRecord const& r = records[0];
    EXPECT_EQ(r.kernelName, "krpGaussianBlurSinglePassKernel");
    Box const d = test.destination;
    int const bands = Detail::BlurRowBandsOf(d.height(), std::abs(test.radius)).count;
    EXPECT_EQ(r.controller.region, (Box{d.x, d.y, d.x + 1, d.y + bands}));
    EXPECT_EQ(ParamValue<float>(r, "krpGaussianBlurSinglePassKernel", "sigma"), std::fabs(test.sigma));
    EXPECT_EQ(ParamValue<int>(r, "krpGaussianBlurSinglePassKernel", "radius"), std::abs(test.radius));
    ASSERT_EQ(r.images.size(), 2u);
    EXPECT_EQ(r.images[0].data, source.hostView().origin);
    EXPECT_EQ(r.images[1].data, destination.hostView().origin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianSinglePass,
    ::testing::Values(SinglePassCase{"SigmaOne", {-4, 3, 61, 150}, {-4, 3, 61, 150}, 4, false, 1.0f, 3},
                      SinglePassCase{"RadiusFourInterleaved", {0, 0, 23, 70}, {0, 0, 23, 70}, 3, true, 1.3f, 4},
                      SinglePassCase{"NegativeSigmaAndRadius", {0, 0, 17, 9}, {0, 0, 17, 9}, 2, false, -0.9f, -2},
                      SinglePassCase{"RadiusBeyondTheImage", {2, -1, 5, 2}, {2, -1, 5, 2}, 1, false, 1.2f, 4},
                      SinglePassCase{"OneColumn", {0, 0, 1, 130}, {0, 0, 1, 130}, 2, false, 0.8f, 2},
                      SinglePassCase{"ZeroSigma", {0, 0, 9, 9}, {0, 0, 9, 9}, 1, false, 0.0f, 0},
                      SinglePassCase{"DestinationOffsetFromTheSource", {0, 0, 40, 90}, {-5, 20, 30, 120}, 2, false,
                                     1.0f, 3}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(GaussianBlur, InPlaceOrLargerRadiiGoThroughAScratchImage)
{
    Image const source = RandomImage({0, 0, 31, 27}, 2, 12);
    Image const destination = MakeImage(source.bounds(), 2);
    for (auto const& [sigma, radius, inPlace] : {std::tuple{1.0f, 3, true}, std::tuple{1.5f, 5, false}}) {
        Image const& target = inPlace ? source : destination;
        ScopedLaunchLog log;
        GaussianBlur(source, target, sigma, radius);
        std::vector<LaunchRecord> const records = log.records();
        ASSERT_EQ(records.size(), 2u);
        for (LaunchRecord const& r : records) {
            EXPECT_EQ(r.kernelName, "krpGaussianBlurKernel");
        }
        EXPECT_EQ(records[1].images[1].data, target.hostView().origin);
    }
}

TEST(GaussianBlur3x3, ImpulseGivesTheBinomialWeights)
{
    Image const source = ImageOf({0, 0, 5, 5}, 1, [](int x, int y, int) { return x == 2 && y == 2 ? 16.0f : 0.0f; });
    Image const destination = MakeImage(source.bounds(), 1);
    GaussianBlur3x3(source, destination);
    float const expected[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 3; ++x) {
            EXPECT_FLOAT_EQ(Sample(destination, x, y, 0), expected[y - 1][x - 1]);
        }
    }
    EXPECT_EQ(Sample(destination, 0, 0, 0), 0.0f);
}

TEST(BlurEntryChecks, BadSigmaRadiusOrScratchRaisesBeforeAnyLaunch)
{
    Image const source = RandomImage({0, 0, 4, 4}, 1, 5);
    Image const destination = MakeImage(source.bounds(), 1);
    ScopedLaunchLog log;
    float const nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(GaussianBlur(source, destination, nan), Zelkor::Base::Assert);
    EXPECT_THROW(GaussianBlur(source, destination, std::numeric_limits<float>::infinity()), Zelkor::Base::Assert);
    EXPECT_THROW(GaussianBlur(source, destination, 1.0f, kMaxBlurRadius + 1), Zelkor::Base::Assert);
    EXPECT_THROW(GaussianBlur(source, destination, 1e6f), Zelkor::Base::Assert);
    EXPECT_THROW(GaussianBlur(source, source, destination, 1.0f), Zelkor::Base::Assert);
    EXPECT_THROW(BoxBlur(source, destination, destination, 2), Zelkor::Base::Assert);
    Image const scratch = MakeImage(source.bounds(), 1);
    EXPECT_THROW(MaskedGaussianBlur(source, scratch, destination, destination, 1.0f), Zelkor::Base::Assert);
    EXPECT_THROW(MaskedGaussianBlur(source, scratch, destination, scratch, 1.0f), Zelkor::Base::Assert);
    EXPECT_THROW(MakeGaussianKernel(destination, nan), Zelkor::Base::Assert);
    EXPECT_TRUE(log.records().empty());
}

struct BoxCase {
    char const* name;
    Box bounds;
    int radius;
    int channels;
    Box firstRegion;  // all zeros: the whole image (the naive kernel)
    Box secondRegion; // the first column, one position per band of rows
};

class BoxBlurInPlace : public ::testing::TestWithParam<BoxCase> {};

// In place, through the scratch image: along x the naive kernel up to radius 15 over the whole image, the
// sliding kernel above it over the first column; along y the sliding kernel, one launch position per band of
// rows. The pixels are the plain two-dimensional mean, also across the bands' joins, and the single launch's
// up to float rounding.
TEST_P(BoxBlurInPlace, KernelsRegionsAndPixels)
{
    BoxCase const& test = GetParam();
    Image const source = RandomImage(test.bounds, test.channels, 6);
    Image const image = RandomImage(test.bounds, test.channels, 6);
    Image const scratch = MakeImage(test.bounds, test.channels);
    ScopedLaunchLog log;
    BoxBlur(image, scratch, image, test.radius);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u) << Regions(records);
    bool const naive = test.firstRegion.isZero();
    char const* const first = naive ? "krpNaiveBoxBlurKernel" : "krpBoxBlurKernel";
    EXPECT_EQ(records[0].kernelName, first);
    EXPECT_EQ(records[0].controller.region, test.firstRegion);
    EXPECT_TRUE(records[0].controller.splitRows);
    EXPECT_EQ(ParamValue<int>(records[0], first, "radius"), test.radius);
    EXPECT_TRUE(ParamValue<bool>(records[0], first, "horizontal"));
    EXPECT_EQ(records[1].kernelName, "krpBoxBlurKernel");
    EXPECT_EQ(records[1].controller.region, test.secondRegion);
    EXPECT_TRUE(records[1].controller.splitRows);
    EXPECT_EQ(ParamValue<int>(records[1], "krpBoxBlurKernel", "radius"), test.radius);
    EXPECT_FALSE(ParamValue<bool>(records[1], "krpBoxBlurKernel", "horizontal"));
    std::array<int, 2> const extent{test.bounds.width(), test.bounds.height()};
    for (LaunchRecord const& r : records) {
        if (r.kernelName == "krpBoxBlurKernel") {
            EXPECT_EQ((ParamValue<std::array<int, 2>>(r, "krpBoxBlurKernel", "extent")), extent);
        }
    }
    EXPECT_EQ(Compare(image, Reference2D(source, test.radius, [](int) { return 1.0; }), 1e-5f), "");
    Image const destination = MakeImage(test.bounds, test.channels);
    BoxBlur(source, destination, test.radius);
    EXPECT_EQ(Compare(image, destination, 1e-6f), "");
}

INSTANTIATE_TEST_SUITE_P(
    Radii, BoxBlurInPlace,
    ::testing::Values(BoxCase{"Radius15", {2, 1, 40, 30}, 15, 3, {}, {2, 1, 3, 2}},
                      BoxCase{"Radius16", {2, 1, 40, 30}, 16, 3, {2, 1, 3, 30}, {2, 1, 3, 2}},
                      // 203 rows: six bands of at least 32 rows at radius 2, four of at least 162 at radius 40.
                      BoxCase{"Radius2SixBands", {0, -3, 17, 200}, 2, 2, {}, {0, -3, 1, 3}},
                      BoxCase{"Radius40FourBands", {5, 0, 9, 700}, 40, 1, {5, 0, 6, 700}, {5, 0, 6, 4}},
                      BoxCase{"OneRow", {0, 0, 50, 1}, 3, 4, {}, {0, 0, 1, 1}},
                      BoxCase{"OneColumnTwoBands", {0, 0, 1, 90}, 3, 1, {}, {0, 0, 1, 2}},
                      BoxCase{"OneColumnRadius20", {0, 0, 1, 90}, 20, 2, {0, 0, 1, 90}, {0, 0, 1, 1}}),
    [](::testing::TestParamInfo<BoxCase> const& info) { return std::string(info.param.name); });

struct NonFiniteCase {
    char const* name;
    bool alongX;
    int radius;
};

class BoxBlurNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// A NaN and an infinity in a line of 120 pixels, along a row or down a column (across several bands of rows):
// the plain mean makes only their windows NaN or infinite, in place through a scratch image (the naive kernel
// along x up to radius 15) and in one launch.
TEST_P(BoxBlurNonFinite, StayInTheirWindows)
{
    NonFiniteCase const& test = GetParam();
    int const length = 120;
    Box const bounds = test.alongX ? Box{0, 0, length, 1} : Box{0, 0, 1, length};
    Image const source = ImageOf(bounds, 1, [&](int x, int y, int) {
        int const p = test.alongX ? x : y;
        return p == 10 ? std::numeric_limits<float>::quiet_NaN()
                       : (p == 80 ? std::numeric_limits<float>::infinity() : 1.0f);
    });
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place, two passes through a scratch image" : "one pass");
        auto const copy = [&](int x, int y, int c) { return Sample(source, x, y, c); };
        Image const destination = inPlace ? ImageOf(bounds, 1, copy) : MakeImage(bounds, 1);
        inPlace ? BoxBlur(destination, MakeImage(bounds, 1), destination, test.radius)
                : BoxBlur(source, destination, test.radius);
        for (int p = 0; p < length; ++p) {
            float const v = test.alongX ? Sample(destination, p, 0, 0) : Sample(destination, 0, p, 0);
            if (std::abs(p - 10) <= test.radius) {
                EXPECT_TRUE(std::isnan(v)) << p;
            } else if (std::abs(p - 80) <= test.radius) {
                EXPECT_EQ(v, std::numeric_limits<float>::infinity()) << p;
            } else {
                EXPECT_FLOAT_EQ(v, 1.0f) << p;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, BoxBlurNonFinite,
                         ::testing::Values(NonFiniteCase{"AlongXRadius20", true, 20},
                                           NonFiniteCase{"AlongXRadius2", true, 2},
                                           NonFiniteCase{"AlongYRadius20", false, 20},
                                           NonFiniteCase{"AlongYRadius2", false, 2},
                                           NonFiniteCase{"AlongYRadius15", false, 15}),
                         [](::testing::TestParamInfo<NonFiniteCase> const& info) {
                             return std::string(info.param.name);
                         });

TEST(BoxBlur, NegativeRadiusActsAsACopy)
{
    Image const source = RandomImage({0, 0, 7, 6}, 2, 8);
    Image const destination = MakeImage(source.bounds(), 2);
    ScopedLaunchLog log;
    BoxBlur(source, destination, -5);
    EXPECT_EQ(ParamValue<int>(log.records().at(0), "krpBoxBlurSinglePassKernel", "radius"), -5);
    EXPECT_EQ(Compare(destination, source, 0.0f), "");
    BoxBlur(destination, MakeImage(source.bounds(), 2), destination, -5);
    EXPECT_EQ(ParamValue<int>(log.records().at(1), "krpNaiveBoxBlurKernel", "radius"), -5);
    EXPECT_EQ(Compare(destination, source, 0.0f), "");
}

class BoxBlurSinglePass : public ::testing::TestWithParam<SinglePassCase> {};

// Not in place, with or without a scratch image, one launch over the destination's first column, one position
// per band of rows: the same values either way (the scratch image is not used), the plain two-dimensional mean
// where the destination is the source's bounds, untouched pixels outside the source.
TEST_P(BoxBlurSinglePass, OneLaunchWithOrWithoutAScratchImage)
{
    SinglePassCase const& test = GetParam();
    Image const source = RandomImage(test.source, test.channels, 13, -1.0f, 1.0f, test.interleaved);
    Image const scratch = MakeImage(test.source, test.channels, test.interleaved);
    Image const withScratch = MakeImage(test.destination, test.channels, test.interleaved);
    Image const destination = MakeImage(test.destination, test.channels, test.interleaved);
    Fill(withScratch, 0.25f);
    Fill(destination, 0.25f);
    BoxBlur(source, scratch, withScratch, test.radius);
    ScopedLaunchLog log;
    BoxBlur(source, destination, test.radius);
    EXPECT_EQ(Compare(destination, withScratch, 0.0f), "");
    if (test.source == test.destination) {
        EXPECT_EQ(Compare(destination, Reference2D(source, std::max(test.radius, 0), [](int) { return 1.0; }), 1e-5f),
                  "");
    } else {
        EXPECT_EQ(Sample(destination, test.destination.x, test.destination.t - 1, 0), 0.25f);
    }
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    LaunchRecord const& r = records[0];
    EXPECT_EQ(r.kernelName, "krpBoxBlurSinglePassKernel");
    Box const d = test.destination;
    int const bands = Detail::BlurRowBandsOf(d.height(), test.radius).count;
    EXPECT_EQ(r.controller.region, (Box{d.x, d.y, d.x + 1, d.y + bands}));
    EXPECT_EQ(ParamValue<int>(r, "krpBoxBlurSinglePassKernel", "radius"), test.radius);
    EXPECT_EQ((ParamValue<std::array<int, 2>>(r, "krpBoxBlurSinglePassKernel", "extent")),
              (std::array<int, 2>{d.width(), d.height()}));
    ASSERT_EQ(r.images.size(), 2u);
    EXPECT_EQ(r.images[0].data, source.hostView().origin);
    EXPECT_EQ(r.images[1].data, destination.hostView().origin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxBlurSinglePass,
    ::testing::Values(SinglePassCase{"Radius2FourChannelsSixBands", {-4, 3, 61, 203}, {-4, 3, 61, 203}, 4, false, 0, 2},
                      SinglePassCase{"Radius8Interleaved", {0, 0, 23, 70}, {0, 0, 23, 70}, 3, true, 0, 8},
                      SinglePassCase{"Radius40", {0, 0, 17, 400}, {0, 0, 17, 400}, 1, false, 0, 40},
                      SinglePassCase{"RadiusBeyondTheImage", {2, -1, 5, 2}, {2, -1, 5, 2}, 1, false, 0, 20},
                      SinglePassCase{"OneColumn", {0, 0, 1, 130}, {0, 0, 1, 130}, 2, false, 0, 3},
                      SinglePassCase{"OneRow", {0, 0, 130, 1}, {0, 0, 130, 1}, 4, false, 0, 16},
                      SinglePassCase{"DestinationOffsetFromTheSource", {0, 0, 40, 90}, {-5, 20, 30, 120}, 2, false,
                                     0, 3}),
    [](auto const& info) { return std::string(info.param.name); });

// Destinations beyond the caches get their rows by stores around the caches: a large frame, blurred into another
// and in place, against the same blurs into destinations of a few rows of it (whose bands of rows start
// elsewhere, so the last bits may differ).
TEST(BoxBlur, LargeFramesGetTheValuesOfSmallOnes)
{
    Box const bounds{-1, 0, 2048, 1025};
    Image const source = RandomImage(bounds, 4, 5);
    Image const large = MakeImage(bounds, 4);
    Image const inPlace = RandomImage(bounds, 4, 5);
    BoxBlur(source, large, 6);
    BoxBlur(inPlace, MakeImage(bounds, 4), inPlace, 6);
    for (int y0 : {0, 509, 1017}) {
        Image const strip = MakeImage({bounds.x, y0, bounds.r, y0 + 8}, 4);
        BoxBlur(source, strip, 6);
        double worst = 0.0;
        double worstInPlace = 0.0;
        for (int y = y0; y < y0 + 8; ++y) {
            for (int x = bounds.x; x < bounds.r; ++x) {
                for (int c = 0; c < 4; ++c) {
                    float const expected = Sample(strip, x, y, c);
                    worst = std::max(worst, std::fabs(double(Sample(large, x, y, c)) - expected));
                    worstInPlace = std::max(worstInPlace, std::fabs(double(Sample(inPlace, x, y, c)) - expected));
                }
            }
        }
        EXPECT_LE(worst, 1e-6) << "rows from " << y0;
        EXPECT_LE(worstInPlace, 1e-6) << "rows from " << y0;
    }
}

// The box blur of radius of source into each of tiles, and of interleavedSource (the same samples, rows not
// contiguous) into an interleaved image, give the bits of source's blur into a planar image of its bounds.
void ExpectTilesAndInterleavedGiveTheWholeBits(Image const& source, Image const& interleavedSource, int radius,
                                               std::vector<Box> const& tiles)
{
    Box const bounds = source.bounds();
    int const channels = source.info().channels;
    Image const whole = MakeImage(bounds, channels);
    BoxBlur(source, whole, radius);
    for (Box const& tile : tiles) {
        Image const part = MakeImage(tile, channels);
        BoxBlur(source, part, radius);
        EXPECT_EQ(Compare(part, whole, 0.0f), "") << "radius " << radius << ", tile from " << tile.x << ", "
                                                  << tile.y;
    }
    Image const interleaved = MakeImage(bounds, channels, true);
    BoxBlur(interleavedSource, interleaved, radius);
    EXPECT_EQ(Compare(interleaved, whole, 0.0f), "") << "radius " << radius;
}

// The one launch's column sums are exact in double and its sums along x start afresh at fixed columns of the
// image, so where its bands of rows, its stretches of a row or a tile start changes no bit: a frame with a NaN
// and an infinity in it, blurred whole, equals the same blur into tiles of it (starting inside, just below and
// well below the windows of the non-finite samples, columns cut anywhere) and into an interleaved image (rows
// not contiguous, so summed sample by sample).
TEST(BoxBlur, TilesAndLayoutsGiveTheSameBits)
{
    Box const bounds{0, 0, 301, 233};
    Image const source = RandomImage(bounds, 3, 9, -1.0f, 1.0f);
    SetSample(source, 40, 100, 0, std::numeric_limits<float>::quiet_NaN());
    SetSample(source, 200, 60, 1, std::numeric_limits<float>::infinity());
    Image const interleavedSource =
        ImageOf(bounds, 3, [&](int x, int y, int c) { return Sample(source, x, y, c); }, true);
    for (int radius : {2, 8}) {
        ExpectTilesAndInterleavedGiveTheWholeBits(source, interleavedSource, radius,
                                                  {Box{17, 101, 150, 140}, Box{3, 100 + radius + 1, 290, 200},
                                                   Box{150, 0, 301, 233}, Box{0, 50, 121, 70}, Box{1, 1, 300, 232}});
    }
}

// Where the sums along x round (samples of 1 to 2 with every 23rd or 19th column 2^40 or 2^30 times larger: a
// column's sums are exact, but a window's sum holding a large column rounds, and the rounding stays in the
// running sums as the column leaves), the order of the additions along a row decides the last bits of the
// means: the blur into tiles and into an interleaved image (summed sample by sample) still gives the whole
// planar image's bits.
TEST(BoxBlur, TilesAndLayoutsGiveTheSameBitsWhereTheSumsAlongXRound)
{
    Box const bounds{-7, 0, 530, 61};
    Image const noise = RandomImage(bounds, 2, 17, 1.0f, 2.0f);
    auto const value = [&](int x, int y, int c) {
        int const exponent = c == 0 ? ((x + 7) % 23 == 5 ? 40 : 0) : ((x + 7) % 19 == 3 ? 30 : 0);
        return std::ldexp(Sample(noise, x, y, c), exponent) * ((x + y + c) % 3 == 0 ? -1.0f : 1.0f);
    };
    Image const source = ImageOf(bounds, 2, value);
    Image const interleavedSource = ImageOf(bounds, 2, value, true);
    for (int radius : {3, 8}) {
        ExpectTilesAndInterleavedGiveTheWholeBits(
            source, interleavedSource, radius, {Box{20, 5, 300, 40}, Box{233, 30, 530, 61}, Box{-6, 1, 529, 60}});
    }
}

// The box mean of radius r of channel c at every pixel of the source's bounds (edges replicated) by direct
// sums in double, down each column's window and then along each row's, with the largest magnitude in each
// window; row-major from the bounds' first row.
struct BoxMeans {
    std::vector<double> mean;
    std::vector<double> largest;
};

BoxMeans DirectBoxMeans(Image const& source, int r, int c)
{
    Box const b = source.bounds();
    std::size_t const w = static_cast<std::size_t>(b.width());
    std::vector<double> columnSum(w * static_cast<std::size_t>(b.height()));
    std::vector<double> columnLargest(columnSum.size());
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            double sum = 0.0;
            double largest = 0.0;
            for (int j = -r; j <= r; ++j) {
                float const v = Sample(source, x, std::clamp(y + j, b.y, b.t - 1), c);
                sum += v;
                largest = std::max(largest, std::fabs(double(v)));
            }
            std::size_t const i = static_cast<std::size_t>(y - b.y) * w + static_cast<std::size_t>(x - b.x);
            columnSum[i] = sum;
            columnLargest[i] = largest;
        }
    }
    BoxMeans out{std::vector<double>(columnSum.size()), std::vector<double>(columnSum.size())};
    double const area = (2.0 * r + 1.0) * (2.0 * r + 1.0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(b.height()); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            double sum = 0.0;
            double largest = 0.0;
            for (int i = -r; i <= r; ++i) {
                std::size_t const k = y * w + static_cast<std::size_t>(std::clamp(x + i, 0, b.width() - 1));
                sum += columnSum[k];
                largest = std::max(largest, columnLargest[k]);
            }
            out.mean[y * w + static_cast<std::size_t>(x)] = sum / area;
            out.largest[y * w + static_cast<std::size_t>(x)] = largest;
        }
    }
    return out;
}

struct ToleranceCase {
    char const* name;
    Box bounds;
    int radius;
};

class BoxBlurTolerance : public ::testing::TestWithParam<ToleranceCase> {};

// Values of every magnitude side by side (samples near 1e-3 of both signs, patches of 1e6 and of -3e4, a
// channel of small values only): in one launch and in place through a scratch image, every mean lies within
// a float rounding of the largest magnitude in its window (FLT_EPSILON times it) of the mean summed directly
// in double, give or take the double roundings the running sums carry along a row or column (64 DBL_EPSILON
// times the channel's largest magnitude: 1.4e-8 beside values of 1e6). The two passes round their first pass
// (along x) to floats; the launch rounds only its means. The largest frame is written by stores around the
// caches.
TEST_P(BoxBlurTolerance, WithinAFloatRoundingOfTheWindowsLargestMagnitude)
{
    ToleranceCase const& test = GetParam();
    Image const source = RandomImage(test.bounds, 4, 21, -1e-3f, 1e-3f);
    for (int y = test.bounds.y; y < test.bounds.t; ++y) {
        for (int x = test.bounds.x; x < test.bounds.r; ++x) {
            for (int c = 0; c < 3; ++c) {
                int const patch = ((x >> 4) + 3 * (y >> 3) + c) % 7;
                float const small = Sample(source, x, y, c);
                SetSample(source, x, y, c, patch == 0 ? 1e6f + small * 1e3f : (patch == 3 ? -3e4f : small));
            }
        }
    }
    Image const oneLaunch = MakeImage(test.bounds, 4);
    BoxBlur(source, oneLaunch, test.radius);
    Image const inPlace = ImageOf(test.bounds, 4, [&](int x, int y, int c) { return Sample(source, x, y, c); });
    BoxBlur(inPlace, MakeImage(test.bounds, 4), inPlace, test.radius);
    std::size_t const w = static_cast<std::size_t>(test.bounds.width());
    for (int c = 0; c < 4; ++c) {
        BoxMeans const expected = DirectBoxMeans(source, test.radius, c);
        double const channelLargest = *std::max_element(expected.largest.begin(), expected.largest.end());
        for (Image const* image : {&oneLaunch, &inPlace}) {
            double worst = 0.0;
            for (int y = test.bounds.y; y < test.bounds.t; ++y) {
                for (int x = test.bounds.x; x < test.bounds.r; ++x) {
                    std::size_t const i = static_cast<std::size_t>(y - test.bounds.y) * w +
                                          static_cast<std::size_t>(x - test.bounds.x);
                    double const error = std::fabs(Sample(*image, x, y, c) - expected.mean[i]);
                    double const tolerance = std::numeric_limits<float>::epsilon() * expected.largest[i] +
                                             64.0 * std::numeric_limits<double>::epsilon() * channelLargest;
                    worst = std::max(worst, error / tolerance);
                }
            }
            EXPECT_LE(worst, 1.0) << "channel " << c << (image == &oneLaunch ? ", one launch" : ", in place");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Radii, BoxBlurTolerance,
    ::testing::Values(ToleranceCase{"Radius2", {-3, 5, 301, 200}, 2}, ToleranceCase{"Radius32", {0, 0, 250, 160}, 32},
                      ToleranceCase{"Radius8LargeFrame", {-1, 0, 2048, 520}, 8}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(BoxBlur, InPlaceGoesThroughAScratchImage)
{
    Image const source = RandomImage({0, 0, 31, 27}, 2, 12);
    ScopedLaunchLog log;
    BoxBlur(source, source, 3);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kernelName, "krpNaiveBoxBlurKernel");
    EXPECT_EQ(records[1].kernelName, "krpBoxBlurKernel");
    EXPECT_EQ(records[1].images[1].data, source.hostView().origin);
}

struct ManagedCase {
    char const* name;
    int radius;
    Box bounds;
    char const* pass1;
    char const* pass2;
};

class ManagedBoundaries : public ::testing::TestWithParam<ManagedCase> {};

TEST_P(ManagedBoundaries, LaunchRegionsAreCutAndEmptyOnesSkipped)
{
    ManagedCase const& test = GetParam();
    Image const source = RandomImage(test.bounds, 1, 9);
    Image const scratch = MakeImage(test.bounds, 1);
    Image const destination = MakeImage(test.bounds, 1);
    ScopedLaunchLog log;
    GaussianBlurManagedBoundaries(source, scratch, destination, 1.0f, test.radius);
    std::vector<LaunchRecord> const records = log.records();
    std::vector<LaunchRecord> pass1, pass2;
    for (LaunchRecord const& r : records) {
        bool const horizontal = r.kernelName == "krpGaussianBlurKernel"
                                    ? ParamValue<bool>(r, "krpGaussianBlurKernel", "horizontal")
                                    : ParamValue<bool>(r, "krpGaussianBlurManagedBoundariesKernel", "horizontal");
        (horizontal ? pass1 : pass2).push_back(r);
    }
    EXPECT_EQ(Regions(pass1), test.pass1);
    EXPECT_EQ(Regions(pass2), test.pass2);
}

INSTANTIATE_TEST_SUITE_P(
    Radii, ManagedBoundaries,
    ::testing::Values(
        ManagedCase{"Radius3", 3, {0, 0, 100, 50}, "(3, 0, 97, 50) (97, 0, 100, 50) (0, 0, 3, 50) ",
                    "(0, 3, 100, 47) (0, 47, 100, 50) (0, 0, 100, 3) "},
        ManagedCase{"TallerThanTwiceTheRadius", 30, {0, 0, 100, 50}, "(30, 0, 70, 50) (70, 0, 100, 50) (0, 0, 30, 50) ",
                    "(0, 30, 100, 50) (0, 0, 100, 30) "},
        ManagedCase{"RadiusBeyondTheImage", 200, {5, 5, 25, 15}, "(5, 5, 25, 15) ", "(5, 5, 25, 15) "},
        ManagedCase{"NegativeRadius", -3, {0, 0, 10, 8}, "(3, 0, 7, 8) (7, 0, 10, 8) (0, 0, 3, 8) ",
                    "(0, 3, 10, 5) (0, 5, 10, 8) (0, 0, 10, 3) "}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ManagedBoundaries, RenormalisesTheGaussianAtTheEdges)
{
    // With radius trunc(3 sigma + 0.5) the interior and the border kernel use the same taps, so the result is
    // the separable Gaussian renormalised over the image's pixels.
    float const sigma = 1.0f;
    int const r = 3;
    Box const b{0, 0, 13, 9};
    Image const source = RandomImage(b, 2, 10);
    Image const destination = MakeImage(b, 2);
    GaussianBlurManagedBoundaries(source, destination, sigma);
    auto const w = [sigma](int i) { return std::exp(-(i * i) / (2.0 * sigma * sigma)); };
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            for (int c = 0; c < 2; ++c) {
                double acc = 0.0;
                double weights = 0.0;
                for (int j = -r; j <= r; ++j) {
                    for (int i = -r; i <= r; ++i) {
                        if (b.contains(x + i, y + j)) {
                            acc += w(i) * w(j) * Sample(source, x + i, y + j, c);
                            weights += w(i) * w(j);
                        }
                    }
                }
                ASSERT_NEAR(Sample(destination, x, y, c), acc / weights, 1e-5) << x << ", " << y;
            }
        }
    }
}

TEST(MaskedGaussianBlur, BindsTheMaskBetweenTheImagesAndIgnoresUnmaskedPixels)
{
    Box const b{0, 0, 9, 9};
    Image const source = ImageOf(b, 1, [](int x, int, int) { return x < 4 ? 1.0f : 100.0f; });
    Image const mask = ImageOf(b, 1, [](int x, int, int) { return x < 4 ? 1.0f : 0.0f; });
    Image const scratch = MakeImage(b, 1);
    Image const destination = MakeImage(b, 1);
    ScopedLaunchLog log;
    MaskedGaussianBlur(source, scratch, destination, mask, 2.0f);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    for (LaunchRecord const& r : records) {
        ASSERT_EQ(r.images.size(), 3u);
        EXPECT_EQ(r.images[1].data, mask.hostView().origin);
    }
    // Pixels with masked neighbours average only those: the unmasked 100s never leak in.
    EXPECT_FLOAT_EQ(Sample(destination, 5, 4, 0), 1.0f);
    EXPECT_FLOAT_EQ(Sample(destination, 0, 0, 0), 1.0f);
}

TEST(MakeGaussianKernel, NormalisesACentredGaussian)
{
    Image const filter = MakeImage({0, 0, 7, 7}, 1);
    MakeGaussianKernel(filter, 1.2f);
    double sum = 0.0;
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            sum += Sample(filter, x, y, 0);
            EXPECT_FLOAT_EQ(Sample(filter, x, y, 0), Sample(filter, 6 - x, y, 0));
            EXPECT_FLOAT_EQ(Sample(filter, x, y, 0), Sample(filter, y, x, 0));
            EXPECT_LE(Sample(filter, x, y, 0), Sample(filter, 3, 3, 0));
        }
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(MakeGaussianKernel, ScalesBySumOnlyWhenPositive)
{
    // Sigma 0 on an even size: no pixel centre is the image's centre, the sum is 0 and nothing is scaled.
    Image const even = MakeImage({0, 0, 4, 4}, 1);
    ScopedLaunchLog log;
    MakeGaussianKernel(even, 0.0f);
    EXPECT_EQ(log.records().size(), 1u);
    EXPECT_EQ(Sample(even, 1, 1, 0), 0.0f);
    Diagnostics::LaunchLog::clear();
    // A very wide Gaussian on 2x2 pixels: every value is 1, the sum 4, the factor 0.25.
    Image const flat = MakeImage({0, 0, 2, 2}, 1);
    MakeGaussianKernel(flat, 1e6f);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kernelName, "krpConstMultiplyKernel");
    EXPECT_EQ((ParamValue<std::array<float, 4>>(records[1], "krpConstMultiplyKernel", "value")),
              (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_FLOAT_EQ(Sample(flat, 1, 0, 0), 0.25f);
}

} // namespace
} // namespace KRP::Common::Testing
