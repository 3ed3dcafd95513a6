/*
 * Checks the two per-level response maps, Laplacian of Gaussian and Harris corners, on tiny images
 * whose answer is known: constant, spot, edge and corner. Harris maps are computed from a gradient
 * image that counts everything outside as 0, so image borders act as steps unless the image itself
 * is 0 there.
 */
#include "FeaturesTestSupport.h"
#include "features/zkScaleSpaceMaps.h"

#include <gtest/gtest.h>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

TEST(LaplacianOfGaussian, ConstantImageGivesZero)
{
    ZkTextureF image, map;
    fillTexture(image, 20, 16, [](int, int) { return 7.0f; });
    // Clamping continues the 7 past the edges, so the border texels see a constant image too. The
    // map starts at -1 so that a texel left unwritten fails.
    image.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    fillTexture(map, 20, 16, [](int, int) { return -1.0f; });
    LaplacianOfGaussianProc log;
    log.process(image, map);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(map.row(y)[x].c[0], 0.0f);
}

TEST(LaplacianOfGaussian, SpotResponseIsScaleNormalised)
{
    ZkTextureF image, map, doubled;
    fillTexture(image, 21, 21, [](int x, int y) { return x == 10 && y == 10 ? 1.0f : 0.0f; });
    fillTexture(map, 21, 21, [](int, int) { return 0.0f; });
    fillTexture(doubled, 21, 21, [](int, int) { return 0.0f; });
    LaplacianOfGaussianProc log;
    log.process(image, map);
    log.sigma = 2.0;
    log.scale = 1.0;
    log.process(image, doubled);
    EXPECT_GT(map.row(10)[10].c[0], 0.0f);
    // The first run used the default settings. With sigma 2 the response at the spot must be four
    // times as large, 4 being 2 squared.
    EXPECT_NEAR(doubled.row(10)[10].c[0], 4.0f * map.row(10)[10].c[0], 1e-3f);
}

namespace {

// The corner map of a level image computed as the detector does.
void cornerMapOf(ZkTextureF& image, ZkTextureF& map)
{
    // The map may come in without a size, as in the tests below.
    ZkTextureVec2 gradient;
    computeGradientImage(image, gradient);
    HarrisCornerMapProc harris;
    harris.processCornerMap(gradient, map);
}

} // namespace

TEST(HarrisCornerMap, FlatEdgeAndCorner)
{
    ZkTextureF flat, edge, corner, map;
    // With an image of 0 there is no step at the border either, so the whole map must be 0.
    fillTexture(flat, 40, 40, [](int, int) { return 0.0f; });
    cornerMapOf(flat, map);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(map.row(y)[x].c[0], 0.0f) << "a zero gradient gives 0, not NaN";

    fillTexture(edge, 40, 40, [](int x, int) { return x < 20 ? 0.0f : 1.0f; });
    cornerMapOf(edge, map);
    // Read before the map is reused for the corner. Texel 19 is the last dark one beside the step,
    // where the gradient has a single direction.
    const float alongEdge = map.row(20)[19].c[0];

    fillTexture(corner, 40, 40, [](int x, int y) { return x >= 20 && y >= 20 ? 1.0f : 0.0f; });
    cornerMapOf(corner, map);
    const float atCorner = map.row(20)[20].c[0];
    EXPECT_NEAR(alongEdge, 0.0f, 1e-3f);
    EXPECT_GT(atCorner, 10.0f);
}

TEST(HarrisCornerMap, UniformImageRespondsOnlyNearTheBorder)
{
    ZkTextureF image, map;
    fillTexture(image, 30, 24, [](int, int) { return 1.0f; });
    cornerMapOf(image, map);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) {
            // Only the outermost texels have a gradient here. The zeros from the fourth texel
            // inwards show that a response reaches at most two texels beyond them.
            const bool inner = x >= 3 && x < 27 && y >= 3 && y < 21;
            if (inner) {
                EXPECT_EQ(map.row(y)[x].c[0], 0.0f) << x << "," << y;
            }
        }
    EXPECT_GT(map.row(0)[0].c[0], 0.0f);
}
