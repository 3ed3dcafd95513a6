#include "FeaturesTestSupport.h"
#include "geometry/zkGaussianFilter.h"

#include <gtest/gtest.h>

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

TEST(GaussianBlur, InPlaceEqualsSeparateAndAnyWorkerCount)
{
    ZkTextureF source;
    fillTexture(source, 97, 61, [](int x, int y) { return blobsAndSquares(4 * x, 4 * y); });
    ZkTextureF reference(source);
    {
        WorkerCount one(1);
        GeomkitUtilities::blurTextureGaussian(&source, &reference, 1.769973);
    }
    for (int workers : {2, 8}) {
        WorkerCount count(workers);
        ZkTextureF inPlace;
        fillTexture(inPlace, 97, 61, [](int x, int y) { return blobsAndSquares(4 * x, 4 * y); });
        GeomkitUtilities::blurTextureGaussian(&inPlace, &inPlace, 1.769973);
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 97; ++x)
                ASSERT_EQ(inPlace.row(y)[x].c[0], reference.row(y)[x].c[0]) << workers << " workers at " << x << "," << y;
    }
}

// Rows of every width from 1 to 24 (none, some or many columns with all nine taps inside) against the
// blur written out pixel by pixel: inner columns use the window as it is, edge columns the taps inside
// renormalised, each sum taken tap by tap in ascending order, so the values are equal to the bit.
TEST(GaussianBlur, RowsOfAnyWidthMatchThePixelByPixelSum)
{
    const double sigma = 1.769973;
    std::vector<float> kernel;
    GeomkitUtilities::createGaussianWindow(float(sigma), kernel);
    const int taps = int(kernel.size()), half = taps / 2;
    for (int width = 1; width <= 24; ++width) {
        ZkTextureF row;
        fillTexture(row, width, 1, [](int x, int) { return blobsAndSquares(37 * x, 11 * x); });
        ZkTextureF out(row);
        GeomkitUtilities::blurTextureGaussian(&row, &out, sigma);
        for (int x = 0; x < width; ++x) {
            const bool whole = x - half >= 0 && x + half < width;
            float inside = 0.0f;
            for (int t = 0; t < taps; ++t)
                if (const int q = x - half + t; q >= 0 && q < width)
                    inside += kernel[std::size_t(t)];
            float expected = 0.0f;
            for (int t = 0; t < taps; ++t)
                if (const int q = x - half + t; q >= 0 && q < width)
                    expected += (whole ? kernel[std::size_t(t)] : kernel[std::size_t(t)] / inside) * row.row(0)[q].c[0];
            ASSERT_EQ(out.row(0)[x].c[0], expected) << "width " << width << ", column " << x;
        }
    }
}
