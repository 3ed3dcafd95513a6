#include "FeaturesTestSupport.h"
#include "geometry/zkGaussianFilter.h"
#include "geometry/zkWeightedRowSums.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

TEST(GaussianWindow, TapCountsAndWeights)
{
    struct Case {
        float sigma;
        std::vector<float> expected; // leading taps; the window is symmetric
        std::size_t taps;
    };
    const Case cases[] = {
        {0.4f, {}, 3},
        {0.5f, {0.1065f, 0.7870f}, 3},
        {1.0f, {0.0545f, 0.2442f, 0.4026f}, 5},
        {2.0f, {}, 9},
        {1.769973f, {}, 9},
        {0.0f, {}, 3},
    };
    for (const Case& c : cases) {
        std::vector<float> w;
        GeomkitUtilities::createGaussianWindow(c.sigma, w);
        ASSERT_EQ(w.size(), c.taps) << "sigma " << c.sigma;
        if (c.sigma > 0.0f) {
            EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0f), 1.0f, 1e-6f) << "sigma " << c.sigma;
        }
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(w[i], c.expected[i], 1e-4f) << "sigma " << c.sigma << " tap " << i;
            EXPECT_FLOAT_EQ(w[i], w[w.size() - 1 - i]);
        }
    }
}

TEST(GaussianWindow, FirstDerivativeIsPositiveOnTheLowSide)
{
    std::vector<float> w;
    GeomkitUtilities::createFirstDerivativeGaussianWindow(1.0f, w);
    ASSERT_EQ(w.size(), 7u);
    EXPECT_GT(w[0], 0.0f);
    EXPECT_EQ(w[3], 0.0f);
    EXPECT_FLOAT_EQ(w[1], -w[5]);
}

TEST(GaussianBlur, ConstantImageStaysConstantUpToItsBorders)
{
    ZkTextureF image;
    fillTexture(image, 13, 9, [](int, int) { return 3.0f; });
    GeomkitUtilities::blurTextureGaussian(&image, &image, 2.0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
            EXPECT_NEAR(image.row(y)[x].c[0], 3.0f, 1e-5f) << x << "," << y;
}

TEST(GaussianBlur, CutTapsAreRenormalisedAtTheWindowEdge)
{
    // One row: the first output column is (0.7870 a + 0.1065 b) / 0.8935.
    ZkTextureF image;
    fillTexture(image, 5, 1, [](int x, int) { return float(x * x + 1); });
    ZkTextureF out(image);
    GeomkitUtilities::blurTextureGaussian(&image, &out, 0.5);
    std::vector<float> w;
    GeomkitUtilities::createGaussianWindow(0.5f, w);
    EXPECT_NEAR(out.row(0)[0].c[0], (w[1] * 1.0f + w[2] * 2.0f) / (w[1] + w[2]), 1e-6f);
    EXPECT_NEAR(out.row(0)[2].c[0], w[0] * 2.0f + w[1] * 5.0f + w[2] * 10.0f, 1e-5f);
}

// Out of place the workers take bands of rows, each making the along-row results of its band and of the
// kernel's reach beyond it; in place the along-row pass of the whole image is stored first. Both give the
// bits of one worker's out-of-place blur, for images of one band or many and images shorter than the
// kernel's reach.
TEST(GaussianBlur, InPlaceEqualsSeparateAndAnyWorkerCount)
{
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{97, 61}, Size{5, 150}, Size{13, 3}, Size{1, 1}, Size{9, 20}, Size{40, 7}}) {
        const auto fill = [&](ZkTextureF& image) {
            fillTexture(image, size.width, size.height, [](int x, int y) { return blobsAndSquares(4 * x, 4 * y); });
        };
        ZkTextureF source;
        fill(source);
        ZkTextureF reference(source);
        {
            WorkerCount one(1);
            GeomkitUtilities::blurTextureGaussian(&source, &reference, 1.769973);
        }
        for (int workers : {1, 2, 8}) {
            WorkerCount count(workers);
            ZkTextureF inPlace, separate(source);
            fill(inPlace);
            GeomkitUtilities::blurTextureGaussian(&inPlace, &inPlace, 1.769973);
            GeomkitUtilities::blurTextureGaussian(&source, &separate, 1.769973);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    ASSERT_EQ(inPlace.row(y)[x].c[0], reference.row(y)[x].c[0])
                        << size.width << "x" << size.height << ", " << workers << " workers at " << x << "," << y;
                    ASSERT_EQ(separate.row(y)[x].c[0], reference.row(y)[x].c[0])
                        << size.width << "x" << size.height << ", " << workers << " workers at " << x << "," << y;
                }
        }
    }
}

// Rows of every width and columns of every height from 1 to 24 (none, some or many pixels with all nine
// taps inside) against the blur written out pixel by pixel: inner pixels use the window as it is, edge pixels the taps inside renormalised, each
// sum taken tap by tap in ascending order, so the values are equal to the bit.
TEST(GaussianBlur, RowsAndColumnsOfAnyLengthMatchThePixelByPixelSum)
{
    const double sigma = 1.769973;
    std::vector<float> kernel;
    GeomkitUtilities::createGaussianWindow(float(sigma), kernel);
    const int taps = int(kernel.size()), half = taps / 2;
    for (const bool column : {false, true})
        for (int length = 1; length <= 24; ++length) {
            ZkTextureF line;
            fillTexture(line, column ? 1 : length, column ? length : 1,
                        [](int x, int y) { return blobsAndSquares(37 * (x + y), 11 * (x + y)); });
            ZkTextureF out(line);
            GeomkitUtilities::blurTextureGaussian(&line, &out, sigma);
            const auto at = [&](const ZkTextureF& image, int i) { return column ? image.row(i)[0].c[0] : image.row(0)[i].c[0]; };
            for (int i = 0; i < length; ++i) {
                const bool whole = i - half >= 0 && i + half < length;
                float inside = 0.0f;
                for (int t = 0; t < taps; ++t)
                    if (const int q = i - half + t; q >= 0 && q < length)
                        inside += kernel[std::size_t(t)];
                float expected = 0.0f;
                for (int t = 0; t < taps; ++t)
                    if (const int q = i - half + t; q >= 0 && q < length)
                        expected += (whole ? kernel[std::size_t(t)] : kernel[std::size_t(t)] / inside) * at(line, q);
                ASSERT_EQ(at(out, i), expected) << (column ? "height " : "width ") << length << ", pixel " << i;
            }
        }
}

// The blur's and the Laplacian's sums of all taps at once against the same sums taken tap after tap, for rows
// long and short enough for the vectorised blocks and the single tail, with -0, infinities, NaN and subnormal
// samples: equal to the bit (NaN where the tap-by-tap sum is NaN).
TEST(WeightedRowSum, EqualsTheTapByTapSum)
{
    std::vector<float> values(200);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = blobsAndSquares(int(13 * i), int(7 * i)) - 0.3f;
    values[3] = -0.0f;
    values[41] = std::numeric_limits<float>::infinity();
    values[77] = std::numeric_limits<float>::quiet_NaN();
    values[90] = std::numeric_limits<float>::denorm_min();
    for (const int taps : {1, 9, 25}) {
        std::vector<float> weights(static_cast<std::size_t>(taps), 0.0f);
        for (int t = 0; t < taps; ++t)
            weights[std::size_t(t)] = t == 2 ? 0.0f : 0.1f * float(t + 1) - 0.7f;
        for (const int count : {0, 1, 31, 32, 33, 64, 95, 100}) {
            std::vector<const float*> sources;
            for (int t = 0; t < taps; ++t)
                sources.push_back(values.data() + 3 * t);
            std::vector<float> sum(std::size_t(count) + 1, 42.0f);
            GeomkitUtilitiesImpl::weightedRowSum(sum.data(), sources.data(), weights.data(), taps, count);
            for (int i = 0; i < count; ++i) {
                float expected = 0.0f + weights[0] * sources[0][i];
                for (int t = 1; t < taps; ++t)
                    expected += weights[std::size_t(t)] * sources[std::size_t(t)][i];
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(sum[std::size_t(i)])) << taps << " taps, " << count << ", " << i;
                else
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(sum[std::size_t(i)]), std::bit_cast<std::uint32_t>(expected))
                        << taps << " taps, " << count << ", " << i;
            }
            EXPECT_EQ(sum[std::size_t(count)], 42.0f) << "written past the row";
        }
    }
}
