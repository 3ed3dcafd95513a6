/*
 * Checks how gradient directions around a keypoint become its orientation, and when a keypoint is
 * copied for further directions. The first tests feed hand-made 36-bin histograms to
 * peakOrientations(). The later ones build a small scene and its pyramid, then run process(),
 * which changes the keypoint vector in place and appends copies at its end.
 */
#include "FeaturesTestSupport.h"
#include "features/zkOrientationExtraction.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// Width of one of 36 histogram bins, 10 degrees in radians. A peak with equal neighbours lies
// exactly at its bin number times this width.
constexpr float kBin = float(2.0 * std::numbers::pi / 36.0);

// Bins that are not listed stay 0, so each listed bin stands alone as a peak unless two of them
// are adjacent.
MultiScaleHarrisOrientationExtraction::Histogram peaks(std::initializer_list<std::pair<int, float>> bins)
{
    MultiScaleHarrisOrientationExtraction::Histogram h{};
    for (auto [b, v] : bins)
        h[std::size_t(b)] = v;
    return h;
}

} // namespace

TEST(OrientationPeaks, TableOfHistograms)
{
    struct Case {
        const char* name;
        MultiScaleHarrisOrientationExtraction::Histogram histogram;
        std::vector<float> expected;
    };
    // Together the cases bracket the limit for further peaks: 0.79 of the highest is dropped, 0.85
    // is kept. With five peaks the result is cut to four in bin order, not by height, so bin 26 is
    // left out although its 0.99 exceeds the 0.85 of bin 20.
    const Case cases[] = {
        {"empty", peaks({}), {}},
        {"single peak", peaks({{9, 1.0f}}), {9 * kBin}},
        {"two equal peaks: the first is the orientation", peaks({{4, 1.0f}, {20, 1.0f}}), {4 * kBin, 20 * kBin}},
        {"a weak second peak is dropped", peaks({{4, 1.0f}, {20, 0.79f}}), {4 * kBin}},
        {"five peaks give three copies", peaks({{2, 1.0f}, {8, 0.9f}, {14, 0.95f}, {20, 0.85f}, {26, 0.99f}}),
         {2 * kBin, 8 * kBin, 14 * kBin, 20 * kBin}},
    };
    for (const Case& c : cases) {
        const auto angles = MultiScaleHarrisOrientationExtraction::peakOrientations(c.histogram);
        ASSERT_EQ(angles.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < angles.size(); ++i)
            EXPECT_NEAR(angles[i], c.expected[i], 1e-5f) << c.name << " angle " << i;
    }
}

TEST(OrientationPeaks, PeakInBinZeroLeaningBackWrapsBelowTwoPi)
{
    // Bin 35 is the left neighbour of bin 0. Its 0.5 outweighs the 0.2 in bin 1, which pulls the
    // peak slightly below angle 0, so it must be reported just under two pi and not as a negative
    // angle.
    const auto angles = MultiScaleHarrisOrientationExtraction::peakOrientations(peaks({{0, 1.0f}, {35, 0.5f}, {1, 0.2f}}));
    ASSERT_EQ(angles.size(), 1u);
    EXPECT_GT(angles[0], float(2.0 * std::numbers::pi) - kBin);
    EXPECT_LT(angles[0], float(2.0 * std::numbers::pi));
}

namespace {

// An image with its pyramid. keypointAt() takes source pixels and converts them, because keypoints
// store level 0 coordinates whatever level they belong to.
struct Scene {
    ZkMipTexF image;
    ScaleSpacePyramid pyramid;
    explicit Scene(const std::function<float(int, int)>& value)
    {
        fillImage(image, 200, 160, value);
        pyramid.buildImagePyramid(image);
    }
    ScaleSpaceKeypoint keypointAt(float x, float y, int level) const
    {
        ScaleSpaceKeypoint kp;
        kp.position = pyramid.toLevel0(GvVec2(x, y));
        kp.level = level;
        return kp;
    }
};

} // namespace

TEST(OrientationExtraction, ZeroGradientKeepsOrientationZeroWithoutCopies)
{
    Scene scene([](int, int) { return 0.3f; });
    // The centre of the image keeps the keypoint away from the border, where the step to 0 outside
    // would give a gradient.
    std::vector<ScaleSpaceKeypoint> keypoints{scene.keypointAt(100, 80, 3)};
    MultiScaleHarrisOrientationExtraction(scene.pyramid, keypoints).process();
    ASSERT_EQ(keypoints.size(), 1u);
    EXPECT_EQ(keypoints[0].orientation, 0.0f);
}

TEST(OrientationExtraction, StepEdgePointsAcrossTheEdgeWithoutCopies)
{
    // Brighter below: the gradient points down the rows (+y), orientation pi / 2.
    Scene scene([](int, int y) { return y < 80 ? 0.0f : 1.0f; });
    std::vector<ScaleSpaceKeypoint> keypoints{scene.keypointAt(100, 80, 3)};
    MultiScaleHarrisOrientationExtraction(scene.pyramid, keypoints).process();
    ASSERT_EQ(keypoints.size(), 1u);
    // pi / 2 is the exact position of bin 9, and the tolerance is about a ninth of a bin.
    EXPECT_NEAR(keypoints[0].orientation, float(std::numbers::pi / 2), 0.02f);
}

TEST(OrientationExtraction, CopiesFollowTheirKeypointsInOrderForAnyWorkerCount)
{
    // A bright square's corner has two strong gradient directions.
    Scene scene([](int x, int y) { return x >= 100 && y >= 80 ? 1.0f : 0.0f; });
    std::vector<ScaleSpaceKeypoint> reference;
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        // The middle keypoint lies in the dark area and gains no copy. The copies therefore land
        // at index 3, from the first keypoint, and index 4, from the third. Both corners share a
        // position, so the level tells whose copy is whose.
        std::vector<ScaleSpaceKeypoint> keypoints{scene.keypointAt(100, 80, 3), scene.keypointAt(30, 30, 3),
                                                  scene.keypointAt(100, 80, 4)};
        MultiScaleHarrisOrientationExtraction(scene.pyramid, keypoints).process();
        if (workers == 1) {
            reference = keypoints;
            ASSERT_EQ(reference.size(), 5u) << "each corner keypoint gains one copy";
            EXPECT_EQ(reference[3].level, 3);
            EXPECT_EQ(reference[4].level, 4);
            continue;
        }
        ASSERT_EQ(keypoints.size(), reference.size());
        for (std::size_t i = 0; i < keypoints.size(); ++i)
            EXPECT_EQ(keypoints[i].orientation, reference[i].orientation) << workers << " workers, " << i;
    }
}
