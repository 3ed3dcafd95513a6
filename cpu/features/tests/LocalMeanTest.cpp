#include "FeaturesTestSupport.h"
#include "features/zkLocalMean.h"

#include <gtest/gtest.h>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

TEST(LocalMean, BoxMeanWithMirroredEdgesForAnyWorkerCount)
{
    ZkTextureF image;
    fillTexture(image, 37, 23, [](int x, int y) { return blobsAndSquares(11 * x, 9 * y) + 0.01f * float(x * y); });
    image.SetEdgeMethod(kZkEdgeMirror, kZkEdgeMirror);
    const int radius = 6;
    ZkTextureF reference(image);
    {
        WorkerCount one(1);
        localMean(image, reference, radius);
    }
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            double sum = 0.0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx)
                    sum += image.GetPixel(x + dx, y + dy).c[0];
            ASSERT_NEAR(reference.row(y)[x].c[0], sum / 169.0, 1e-5) << x << "," << y;
        }
    for (int workers : {2, 8}) {
        WorkerCount count(workers);
        ZkTextureF mean(image);
        localMean(image, mean, radius);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(mean.row(y)[x].c[0], reference.row(y)[x].c[0]) << workers << " workers at " << x << "," << y;
    }
}

// Reads beyond the texture follow its edge methods however far they reach (a box wider than the image
// folds more than once), on textures placed anywhere, in blocks of columns that do not fill the last one;
// the same for the mean at one pixel.
TEST(LocalMean, BoxMeanOfPlacedTexturesAndBoxesWiderThanTheImage)
{
    const struct {
        int width, height, radius, x0, y0;
        ZkTexEdgeEnum edge;
    } cases[] = {
        {5, 40, 9, 3, -2, kZkEdgeMirror},
        {70, 3, 2, -4, 7, kZkEdgeMirror},
        {33, 9, 4, 0, 0, kZkEdgeClamp},
        {12, 12, 3, 2, 2, kZkEdgeNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " radius " << c.radius);
        ZkTextureF image;
        fillTexture(image, c.width, c.height, [](int x, int y) { return blobsAndSquares(13 * x, 7 * y) + 0.02f * float(x - y); });
        image.PlaceAt(c.x0, c.y0);
        image.SetEdgeMethod(c.edge, c.edge);
        ZkTextureF mean(image);
        localMean(image, mean, c.radius);
        const int side = 2 * c.radius + 1;
        for (int y = c.y0; y < c.y0 + c.height; ++y)
            for (int x = c.x0; x < c.x0 + c.width; ++x) {
                double sum = 0.0;
                for (int dy = -c.radius; dy <= c.radius; ++dy)
                    for (int dx = -c.radius; dx <= c.radius; ++dx)
                        sum += image.GetPixel(x + dx, y + dy).c[0];
                ASSERT_NEAR(mean.GetPixel(x, y).c[0], sum / double(side * side), 1e-5) << x << "," << y;
                // The mean at one pixel, summed directly, is the same float up to its double sums' rounding.
                ASSERT_FLOAT_EQ(localMeanAt(image, x, y, c.radius), mean.GetPixel(x, y).c[0]) << x << "," << y;
            }
    }
}
