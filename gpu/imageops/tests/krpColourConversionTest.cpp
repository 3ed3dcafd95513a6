// Colour conversions: the fixed matrices, the published formulas written out in double precision, round
// trips, in-place chains and the fourth channel.

#include "imageops/krpColourConversion.h"

#include "krpColourKernels.h"
#include "krpTestImages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;

Image Pixel(float r, float g, float b, float a = 0.5f, int channels = 3)
{
    float const v[4] = {r, g, b, a};
    return ImageOf({0, 0, 1, 1}, channels, [v](int, int, int c) { return v[c]; });
}

TEST(RGBToXYZ, WhiteMapsToOneAndGreenToTheMatrixColumn)
{
    Image const white = Pixel(1.0f, 1.0f, 1.0f);
    Image const xyz = MakeImage({0, 0, 1, 1}, 3);
    ScopedLaunchLog log;
    RGBToXYZ(white, xyz);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(Sample(xyz, 0, 0, c), 1.0f, 2e-7f);
    }
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kernelName, "krpMatrixMultiplyKernel");
    EXPECT_TRUE(records[0].variantKey.find("_19_3f_3f") != std::string::npos);
    XYZToRGB(xyz, xyz);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(Sample(xyz, 0, 0, c), 1.0f, 1e-6f);
    }
    Image const green = Pixel(0.0f, 1.0f, 0.0f);
    RGBToXYZ(green, green);
    EXPECT_EQ(Sample(green, 0, 0, 0), 0.37622687f);
    EXPECT_EQ(Sample(green, 0, 0, 1), 0.7151691f);
    EXPECT_EQ(Sample(green, 0, 0, 2), 0.10946182f);
}

double LabF(double t)
{
    double const d = 6.0 / 29.0;
    return t > d * d * d ? std::cbrt(t) : t / (3.0 * d * d) + 4.0 / 29.0;
}

TEST(RGBToLAB, MatchesThePublishedFormulasInPlaceAndRoundTrips)
{
    double const m[9] = {0.4339115, 0.37622687, 0.1898616, 0.21264936, 0.7151691,
                         0.07218152, 0.01775321, 0.10946182, 0.8727849};
    Box const bounds{-1, 2, 6, 7};
    auto const makeSource = [&bounds] {
        Image const image = RandomImage(bounds, 4, 21, 0.0f, 1.0f);
        SetSample(image, 0, 3, 0, 0.0f); // a dark pixel on the linear segment
        SetSample(image, 0, 3, 1, 0.001f);
        SetSample(image, 0, 3, 2, 0.0f);
        return image;
    };
    Image const source = makeSource();
    Image const lab = MakeImage(bounds, 4);
    RGBToLAB(source, lab);
    for (int y = bounds.y; y < bounds.t; ++y) {
        for (int x = bounds.x; x < bounds.r; ++x) {
            double rgb[3], xyz[3];
            for (int c = 0; c < 3; ++c) {
                rgb[c] = Sample(source, x, y, c);
            }
            for (int i = 0; i < 3; ++i) {
                xyz[i] = m[3 * i] * rgb[0] + m[3 * i + 1] * rgb[1] + m[3 * i + 2] * rgb[2];
            }
            double const expected[3] = {116.0 * LabF(xyz[1]) - 16.0, 500.0 * (LabF(xyz[0]) - LabF(xyz[1])),
                                        200.0 * (LabF(xyz[1]) - LabF(xyz[2]))};
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(Sample(lab, x, y, c), expected[c], 2e-4) << x << ", " << y << " channel " << c;
            }
            ASSERT_EQ(Sample(lab, x, y, 3), Sample(source, x, y, 3));
        }
    }
    Image const inPlace = makeSource();
    RGBToLAB(inPlace, inPlace);
    EXPECT_EQ(Compare(inPlace, lab, 0.0f), "");
    LABToRGB(inPlace, inPlace);
    EXPECT_EQ(Compare(inPlace, source, 2e-5f), "");
}

// The fused one-pass conversions against the single steps chained, on rows wider than the fast path's chunk,
// with values on both sides of the cube root's threshold, huge, infinite, negative and NaN samples.
TEST(RGBToLAB, OnePassEqualsTheStepsChainedOnEveryKindOfValue)
{
    float const special[] = {0.0f,      -0.5f, 0.008856f, 0.0088565f, 0.0089f, 1e-30f, 3e38f, 1e20f,
                             INFINITY, -INFINITY, NAN};
    Box const bounds{-3, 1, 700, 4};
    for (int channels : {3, 4}) {
        for (bool interleaved : {false, true}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << (interleaved ? "interleaved" : "planar"));
            Image const source = MakeImage(bounds, channels, interleaved);
            Image const random = RandomImage(bounds, channels, 5, -0.1f, 2.0f);
            for (int y = bounds.y; y < bounds.t; ++y) {
                for (int x = bounds.x; x < bounds.r; ++x) {
                    for (int c = 0; c < channels; ++c) {
                        std::size_t const k = static_cast<std::size_t>(x * 7 + c * 3 + y) % 40;
                        SetSample(source, x, y, c, k < std::size(special) ? special[k] : Sample(random, x, y, c));
                    }
                }
            }
            Image const chained = MakeImage(bounds, channels);
            RGBToXYZ(source, chained);
            XYZToLAB(chained, chained);
            Image const fused = MakeImage(bounds, channels);
            RGBToLAB(source, fused);
            EXPECT_EQ(Compare(fused, chained, 2e-5f), "");
            LABToXYZ(chained, chained);
            XYZToRGB(chained, chained);
            LABToRGB(fused, fused);
            EXPECT_EQ(Compare(fused, chained, 2e-5f), "");
        }
    }
}

// Destinations beyond the caches are written another way (stores around the caches): a large frame, converted
// into another and then back in place, against the same conversions into destinations of a few rows of it.
TEST(RGBToLAB, LargeFramesGetTheValuesOfSmallOnes)
{
    Box const bounds{-1, 0, 2048, 1025};
    Image const source = RandomImage(bounds, 4, 7, -0.1f, 1.2f);
    Image const large = MakeImage(bounds, 4);
    RGBToLAB(source, large);
    LABToRGB(large, large);
    for (int y0 : {0, 509, 1017}) {
        Image const strip = MakeImage({bounds.x, y0, bounds.r, y0 + 8}, 4);
        RGBToLAB(source, strip);
        LABToRGB(strip, strip);
        int differences = 0;
        for (int y = y0; y < y0 + 8; ++y) {
            for (int x = bounds.x; x < bounds.r; ++x) {
                for (int c = 0; c < 4; ++c) {
                    differences += Sample(large, x, y, c) == Sample(strip, x, y, c) ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(differences, 0) << "rows from " << y0;
    }
}

TEST(RGBToLAB, WhiteIsLightnessOneHundred)
{
    Image const white = Pixel(1.0f, 1.0f, 1.0f);
    RGBToLAB(white, white);
    EXPECT_NEAR(Sample(white, 0, 0, 0), 100.0f, 1e-4f);
    EXPECT_NEAR(Sample(white, 0, 0, 1), 0.0f, 1e-4f);
    EXPECT_NEAR(Sample(white, 0, 0, 2), 0.0f, 1e-4f);
}

TEST(SRGB, TransferCurveValuesAndRoundTripKeepAlpha)
{
    Image const image = Pixel(0.5f, 0.001f, -0.01f, 0.25f, 4);
    RGBToSRGB(image, image);
    EXPECT_NEAR(Sample(image, 0, 0, 0), 1.055 * std::pow(0.5, 1.0 / 2.4) - 0.055, 1e-6);
    EXPECT_FLOAT_EQ(Sample(image, 0, 0, 1), 0.01292f);
    EXPECT_FLOAT_EQ(Sample(image, 0, 0, 2), -0.1292f);
    EXPECT_EQ(Sample(image, 0, 0, 3), 0.25f);
    SRGBToRGB(image, image);
    EXPECT_NEAR(Sample(image, 0, 0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(Sample(image, 0, 0, 1), 0.001f, 1e-8f);
    EXPECT_NEAR(Sample(image, 0, 0, 2), -0.01f, 1e-8f);

    Image const grey = ImageOf({0, 0, 1, 1}, 1, [](int, int, int) { return 0.5f; });
    Image const encoded = MakeImage({0, 0, 1, 1}, 1);
    RGBToSRGB(grey, encoded);
    EXPECT_NEAR(Sample(encoded, 0, 0, 0), 0.735357f, 1e-5f);
}

// Samples of 8-bit files take the curve from a table: every byte value, as a division k / 255 and as a product
// with the float 1 / 255 (the two readers' ways), its float neighbours, signed zeros, values beyond 1 and NaN give
// the bits of the formula itself.
TEST(SRGB, ByteSamplesAndTheirNeighboursGiveTheFormulasBits)
{
    std::vector<float> values{0.0f, -0.0f, 1.0f, 1.5f, 255.0f, -1.0f / 255.0f, std::nanf("")};
    for (int k = 0; k < 256; ++k) {
        for (float const v : {static_cast<float>(k) / 255.0f, static_cast<float>(k) * (1.0f / 255.0f)}) {
            values.insert(values.end(), {v, std::nextafter(v, -1.0f), std::nextafter(v, 2.0f)});
        }
    }
    int const n = static_cast<int>(values.size());
    Image const linear = ImageOf({0, 0, n, 1}, 3, [&](int x, int, int) { return values[static_cast<std::size_t>(x)]; });
    Image const encoded = MakeImage({0, 0, n, 1}, 3);
    RGBToSRGB(linear, encoded);
    for (int x = 0; x < n; ++x) {
        float const v = values[static_cast<std::size_t>(x)];
        float const formula = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(Sample(encoded, x, 0, c)), std::bit_cast<std::uint32_t>(formula))
                << "linear " << v;
        }
    }
}

TEST(LAlphaBeta, RoundTripsAndBlackStaysFinite)
{
    Box const bounds{0, 0, 5, 4};
    Image const source = RandomImage(bounds, 3, 22, 0.01f, 1.0f);
    SetSample(source, 0, 0, 0, 0.0f);
    SetSample(source, 0, 0, 1, 0.0f);
    SetSample(source, 0, 0, 2, 0.0f);
    Image const lab = MakeImage(bounds, 3);
    RGBToLAlphaBeta(source, lab);
    EXPECT_TRUE(std::isfinite(Sample(lab, 0, 0, 0)));
    // Grey has no chroma: alpha and beta vanish up to the rounding of the LMS rows.
    Image const grey = Pixel(0.4f, 0.4f, 0.4f);
    RGBToLAlphaBeta(grey, grey);
    EXPECT_NEAR(Sample(grey, 0, 0, 2), 0.0f, 0.02f);
    LAlphaBetaToRGB(lab, lab);
    Image const expected = RandomImage(bounds, 3, 22, 0.01f, 1.0f);
    SetSample(expected, 0, 0, 0, 0.0f);
    SetSample(expected, 0, 0, 1, 0.0f);
    SetSample(expected, 0, 0, 2, 0.0f);
    EXPECT_EQ(Compare(lab, expected, 1e-4f), "");
}

} // namespace
} // namespace KRP::Common::Testing

namespace KRP::Common::Testing {
namespace {

// How far the vectorisable cube root of t lies from the exact one, in units of the last place of the
// exact root rounded to a float.
double CubeRootErrorInUlps(float t)
{
    double const exact = std::cbrt(static_cast<double>(t));
    float const rounded = static_cast<float>(exact);
    double const ulp = std::nextafter(rounded, INFINITY) - rounded;
    return std::fabs(Detail::CubeRoot(t) - exact) / ulp;
}

// The vectorisable cube root against the exact one, from 2^-123 (far below the L*a*b* threshold) up to the
// largest float: at most 1 ulp away, exact for exact cubes and at the largest float.
TEST(CubeRoot, WithinOneUlpEverywhereAndExactForCubes)
{
    double worst = 0.0;
    float worstAt = 0.0f;
    for (float t = 0x1p-123f; std::isfinite(t); t = std::nextafter(t * 1.0001f, INFINITY)) {
        double const error = CubeRootErrorInUlps(t);
        if (error > worst) {
            worst = error;
            worstAt = t;
        }
    }
    EXPECT_LE(worst, 1.0) << "at " << worstAt;
    for (float root : {0.25f, 0.5f, 1.0f, 2.0f, 3.0f, 10.0f, 1024.0f, 0x1p40f}) {
        EXPECT_EQ(Detail::CubeRoot(root * root * root), root);
    }
    EXPECT_EQ(Detail::CubeRoot(std::numeric_limits<float>::max()), std::cbrt(std::numeric_limits<float>::max()));
    EXPECT_EQ(Detail::CubeRoot(INFINITY), INFINITY);
}

// Near the largest float, where the cube of the root overflows unless the last step scales it: every float
// from 3.3e38 up, and every 64th one down to 1e37, within 1 ulp.
TEST(CubeRoot, WithinOneUlpNearTheLargestFloat)
{
    double worst = 0.0;
    float worstAt = 0.0f;
    for (float t = 1e37f; std::isfinite(t); t = std::nextafter(t, INFINITY)) {
        if (t < 3.3e38f && std::bit_cast<std::uint32_t>(t) % 64 != 0) {
            continue;
        }
        double const error = CubeRootErrorInUlps(t);
        if (error > worst) {
            worst = error;
            worstAt = t;
        }
    }
    EXPECT_LE(worst, 1.0) << "at " << worstAt;
}

} // namespace
} // namespace KRP::Common::Testing
