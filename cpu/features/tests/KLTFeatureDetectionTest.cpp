/*
 * Runs the corner detector on small synthetic images. Each test turns a function of the pixel into
 * a gradient image and passes it to the detector, which either writes its corner map or returns a
 * list of candidates. The square scene has corners at known coordinates to compare with; the other
 * tests check candidates against the map or between worker counts.
 */
#include "FeaturesTestSupport.h"
#include "features/zkKLTFeatureDetection.h"

#include <gtest/gtest.h>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

ZkTextureVec2 gradientOf(int width, int height, const std::function<float(int, int)>& value)
{
    ZkTextureF image;
    fillTexture(image, width, height, value);
    ZkTextureVec2 gradient;
    computeGradientImage(image, gradient);
    return gradient;
}

float squareScene(int x, int y)
{
    // The half-open ranges cover columns 30 to 59 and rows 20 to 44, so the edges lie at 30, 60,
    // 20 and 45, the numbers the corner test compares with.
    return x >= 30 && x < 60 && y >= 20 && y < 45 ? 1.0f : 0.0f;
}

} // namespace

TEST(KLTFeatureDetection, FlatImageHasNoCandidates)
{
    const ZkTextureVec2 gradient = gradientOf(64, 48, [](int, int) { return 0.5f; });
    KLTFeatureDetection detection;
    detection.featureSpread = 0.99f;
    ZkTextureF map;
    // Away from the border (where the image meets the zero outside) the map is 0.
    detection.makeCornerMap(gradient, map);
    EXPECT_EQ(map.row(24)[32].c[0], 0.0f);
    EXPECT_EQ(map.row(0)[0].c[0], 0.0f) << "the kernel does not fit at the edge";
    // The candidate list is checked on an all-zero image, because the 0.5 image still has a step
    // where it meets the zero outside.
    const ZkTextureVec2 zero = gradientOf(64, 48, [](int, int) { return 0.0f; });
    EXPECT_TRUE(detection.process(zero).empty());
}

TEST(KLTFeatureDetection, SquareCornersComeFirst)
{
    const ZkTextureVec2 gradient = gradientOf(90, 70, squareScene);
    KLTFeatureDetection detection;
    detection.featureSeparation = 9;
    detection.featureSpread = 0.99f;
    const auto candidates = detection.process(gradient);
    ASSERT_GE(candidates.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const GvVec2 p = candidates[std::size_t(i)].position;
        const bool nearCorner = (std::fabs(p.x - 30.0f) < 2.5f || std::fabs(p.x - 60.0f) < 2.5f) &&
                                (std::fabs(p.y - 20.0f) < 2.5f || std::fabs(p.y - 45.0f) < 2.5f);
        EXPECT_TRUE(nearCorner) << p.x << "," << p.y;
    }
    for (std::size_t i = 1; i < candidates.size(); ++i)
        EXPECT_GE(candidates[i - 1].strength, candidates[i].strength);
}

TEST(KLTFeatureDetection, WithoutSpreadTheThresholdIsAbsolute)
{
    const ZkTextureVec2 gradient = gradientOf(90, 70, squareScene);
    KLTFeatureDetection detection;
    detection.featureSpread = 0.0f;
    ZkTextureF map;
    detection.makeCornerMap(gradient, map);
    const auto candidates = detection.process(gradient);
    ASSERT_FALSE(candidates.empty());
    for (const CornerCandidate& c : candidates) {
        // Truncating the position gives the pixel to read, so 30.5 would read column 30. The
        // equality is exact, so process() must arrive at the same map as the separate
        // makeCornerMap() call.
        const float value = map.row(int(c.position.y))[int(c.position.x)].c[0];
        EXPECT_EQ(c.strength, value);
        EXPECT_GE(value, 0.2f);
    }
}

TEST(KLTFeatureDetection, SameCandidatesForOneTwoAndEightWorkers)
{
    // Taking every third scene pixel fits about 480 by 300 pixels of the scene into 160 by 100.
    const ZkTextureVec2 gradient = gradientOf(160, 100, [](int x, int y) { return blobsAndSquares(3 * x, 3 * y); });
    KLTFeatureDetection detection;
    detection.featureSeparation = 9;
    detection.featureSpread = 0.99f;
    std::vector<CornerCandidate> reference;
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        const auto candidates = detection.process(gradient);
        // The single-worker run must stay first in the list, as it fills the reference for the
        // others.
        if (workers == 1) {
            reference = candidates;
            ASSERT_FALSE(reference.empty());
            continue;
        }
        ASSERT_EQ(candidates.size(), reference.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_EQ(candidates[i].position.x, reference[i].position.x) << workers << " workers, " << i;
            EXPECT_EQ(candidates[i].position.y, reference[i].position.y) << workers << " workers, " << i;
        }
    }
}
