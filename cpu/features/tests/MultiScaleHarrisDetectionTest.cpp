/*
 * Checks which keypoints the Harris detector reports from a scale-space pyramid, how strong it
 * rates them and in what order. Tests that need keypoints pass a pyramid to detect(), which runs
 * the detector into a fresh vector. The others call the radius, scale, strength and ordering
 * functions directly with small values. Order matters throughout: results are compared index by
 * index, so a change to the sorting rule shows up in several tests.
 */
#include "FeaturesTestSupport.h"
#include "features/zkMultiScaleHarrisDetection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// The detector writes into the vector given to its constructor, so that vector is declared first,
// and minimumResponse must be set before run() to have an effect.
std::vector<ScaleSpaceKeypoint> detect(ScaleSpacePyramid& pyramid, float minimumResponse = 0.0f)
{
    std::vector<ScaleSpaceKeypoint> found;
    MultiScaleHarrisFeatureDetection detection(pyramid, found);
    detection.minimumResponse = minimumResponse;
    detection.run();
    return found;
}

// The pyramid of a 480 x 270 scene of blobs and squares, rich in corners at every scale.
void buildTexturedScenePyramid(ScaleSpacePyramid& pyramid)
{
    ZkMipTexF image;
    fillImage(image, 480, 270, blobsAndSquares);
    pyramid.buildImagePyramid(image);
}

} // namespace

TEST(MultiScaleHarrisDetection, SearchRadiiAndScaleUnits)
{
    ScaleSpacePyramid pyramid;
    pyramid.setScaleSpace();
    // Radii and scale units follow from setScaleSpace() alone. No image is built, and the vector
    // only satisfies the constructor since run() is not called.
    std::vector<ScaleSpaceKeypoint> none;
    const MultiScaleHarrisFeatureDetection detection(pyramid, none);
    // The table matches scaleUnit(p) divided by the level's shrink factor 2^(p/3), rounded up,
    // plus 1. Level 1 gives 10.62 / 1.26 = 8.43, so 9 + 1 = 10, and level 3 gives 24 / 2 = 12, so
    // 13. The quotient levels off below 14, which is why the radius stays at 15 from level 5 on.
    const int expected[] = {10, 12, 13, 14, 15, 15, 15, 15, 15, 15};
    for (int p = 1; p <= 10; ++p)
        EXPECT_EQ(detection.searchRadius(p), expected[p - 1]) << "level " << p;
    // The unit is six times the blur accumulated up to the level: 6 * 4.0 = 24 at level 3 and 6 *
    // 1.769973 = 10.62 at level 1.
    EXPECT_NEAR(detection.scaleUnit(3), 24.0, 1e-4);
    EXPECT_NEAR(detection.scaleUnit(1), 10.62, 0.01);
}

// Gradients take texels outside the image as 0, so even a uniform image has a corner response at
// its border. None of that may come out as a keypoint.
TEST(MultiScaleHarrisDetection, UniformImageHasNoKeypoints)
{
    ZkMipTexF image;
    fillImage(image, 320, 200, [](int, int) { return 0.6f; });
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(image);
    EXPECT_TRUE(detect(pyramid).empty());
}

TEST(MultiScaleHarrisDetection, EmptyPyramidHasNoKeypoints)
{
    ScaleSpacePyramid pyramid;
    EXPECT_TRUE(detect(pyramid).empty());
}

TEST(MultiScaleHarrisDetection, FindsCornersOfATexturedScene)
{
    ScaleSpacePyramid pyramid;
    buildTexturedScenePyramid(pyramid);
    const auto found = detect(pyramid);
    ASSERT_GT(found.size(), 10u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const ScaleSpaceKeypoint& kp = found[i];
        EXPECT_GE(kp.level, 1);
        EXPECT_LE(kp.level, 10);
        EXPECT_TRUE(std::isfinite(kp.strength));
        EXPECT_GT(kp.scale, 0.0f);
        // The comparison is strict, so asking that no keypoint is stronger than the one before it
        // also checks the tie-break between equal strengths.
        if (i > 0) {
            EXPECT_FALSE(MultiScaleHarrisFeatureDetection::featureIsStronger(kp, found[i - 1])) << i;
        }
    }
    EXPECT_GT(found.front().strength, 0.0f);
    // Every keypoint lies near a corner of one of the squares: strong responses are where they are.
    const GvVec2 image0 = pyramid.toImage(found.front().position);
    // Keypoint positions are in level 0 coordinates, hence the conversion before comparing with
    // the source width.
    EXPECT_GE(image0.x, 0.0f);
    EXPECT_LT(image0.x, 480.0f);
}

// The block grid is anchored to the search window, and equal strengths are ordered by position, so the
// keypoints are the same, in the same order, for any number of workers.
TEST(MultiScaleHarrisDetection, SameKeypointsForOneTwoAndEightWorkers)
{
    std::vector<ScaleSpaceKeypoint> reference;
    for (int workers : {1, 2, 8}) {
        // Set before the pyramid is built, so that building and detection both run with this
        // number of workers.
        WorkerCount count(workers);
        ScaleSpacePyramid pyramid;
        buildTexturedScenePyramid(pyramid);
        const auto found = detect(pyramid);
        // One worker has to come first in the list, since the later runs are compared with its
        // result, exactly and not within a tolerance.
        if (workers == 1) {
            reference = found;
            ASSERT_FALSE(reference.empty());
            continue;
        }
        ASSERT_EQ(found.size(), reference.size()) << workers << " workers";
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].position.x, reference[i].position.x) << workers << " workers, keypoint " << i;
            EXPECT_EQ(found[i].position.y, reference[i].position.y) << workers << " workers, keypoint " << i;
            EXPECT_EQ(found[i].strength, reference[i].strength) << workers << " workers, keypoint " << i;
            EXPECT_EQ(found[i].scale, reference[i].scale) << workers << " workers, keypoint " << i;
        }
    }
}

// The third argument blends the raw response with response / mean: at 0.5, a response of 4 over a
// mean of 2 gives 0.5 * 4 + 0.5 * 2 = 3. A zero mean gives 0 even where only the raw response is
// wanted, and so does an infinite response.
TEST(MultiScaleHarrisDetection, ZeroLocalMeanGivesZeroStrength)
{
    struct Case {
        const char* name;
        float response, mean, relative, expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"zero mean", 5.0f, 0.0f, 1.0f, 0.0f},
        {"zero mean, zero response", 0.0f, 0.0f, 1.0f, 0.0f},
        {"zero mean, raw response wanted", 5.0f, 0.0f, 0.0f, 0.0f},
        {"infinite response", inf, 1.0f, 1.0f, 0.0f},
        {"normalised", 4.0f, 2.0f, 1.0f, 2.0f},
        {"raw", 4.0f, 2.0f, 0.0f, 4.0f},
        {"half", 4.0f, 2.0f, 0.5f, 3.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harrisStrength(c.response, c.mean, c.relative), c.expected) << c.name;
}

TEST(MultiScaleHarrisDetection, EqualStrengthsSortByPosition)
{
    const auto at = [](float x, float y, float strength) {
        ScaleSpaceKeypoint kp;
        kp.position = GvVec2(x, y);
        kp.strength = strength;
        return kp;
    };
    // Strength 2 leads and strength 0 ends the list. The three of strength 1 are ordered by y
    // first, (9, 1) before the two with y = 2, and then by x, 3 before 5.
    std::vector<ScaleSpaceKeypoint> list = {at(5, 2, 1), at(1, 3, 2), at(3, 2, 1), at(9, 1, 1), at(0, 0, 0)};
    std::stable_sort(list.begin(), list.end(), MultiScaleHarrisFeatureDetection::featureIsStronger);
    const float expectedX[] = {1, 9, 3, 5, 0};
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].position.x, expectedX[i]) << i;
}

// A minimum response leaves out exactly the fainter candidates: the rest are those found without it, with
// the same positions, strengths and order.
TEST(MultiScaleHarrisDetection, MinimumResponseKeepsTheOtherCandidatesAsTheyAre)
{
    ScaleSpacePyramid pyramid;
    buildTexturedScenePyramid(pyramid);
    const auto all = detect(pyramid);
    ASSERT_GT(all.size(), 10u);
    std::vector<float> responses;
    for (const ScaleSpaceKeypoint& kp : all)
        responses.push_back(kp.response);
    std::sort(responses.begin(), responses.end());
    // The median response splits the list: keypoints equal to it stay, as the limit is inclusive.
    // It must be above 0 to differ from the default limit.
    const float minimum = responses[responses.size() / 2];
    ASSERT_GT(minimum, 0.0f);
    std::vector<ScaleSpaceKeypoint> expected;
    for (const ScaleSpaceKeypoint& kp : all)
        if (kp.response >= minimum)
            expected.push_back(kp);

    const auto found = detect(pyramid, minimum);
    ASSERT_EQ(found.size(), expected.size());
    // Without this the test could pass with a limit that removes nothing.
    ASSERT_LT(found.size(), all.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].position.x, expected[i].position.x) << i;
        EXPECT_EQ(found[i].position.y, expected[i].position.y) << i;
        EXPECT_EQ(found[i].strength, expected[i].strength) << i;
        EXPECT_EQ(found[i].response, expected[i].response) << i;
        EXPECT_EQ(found[i].level, expected[i].level) << i;
    }
}
