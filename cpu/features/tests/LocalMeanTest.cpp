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
