/*
 * Tests keypoint matching from a single descriptor query up to whole camera pairs. The small tests
 * build keypoints or matches by hand and call one step each: the ratio test, uniqueness, the
 * orientation check and the smoothness check. The larger ones render two shifted views of a blob
 * field, detect and describe keypoints in both cameras, and let the matcher create matches, whose
 * positions are then compared with the known shift. A lower score means a better match.
 */
#include "CameraTestSupport.h"
#include "features/zkKeypointCameraMatcher.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetector.h"

#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <numbers>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// A keypoint of the camera at a position with a 4-value descriptor.
Keypoint* addKeypoint(Camera* camera, GvVec2 position, std::initializer_list<float> descriptor, float orientation = 0.0f)
{
    auto* k = new Keypoint();
    k->setPosition(position);
    k->setCamera(camera);
    k->level = 1;
    k->scale = 2.0f;
    k->orientation = orientation;
    k->descriptor = VectorXf(Eigen::Index(descriptor.size()));
    int i = 0;
    for (float v : descriptor)
        k->descriptor[i++] = v;
    // The camera gets the keypoint only once it is filled in, and the tests never delete it
    // themselves. The descriptor is as long as the list given, so callers must use one length for
    // keypoints that are to be compared.
    camera->addFeature(k);
    return k;
}

// The point set and search tree of one camera. Both are built once, in the constructor, with the
// set filled before the tree is made from it, so a test must add the camera's keypoints first.
struct Sets {
    KeypointPointSet set;
    DescriptorTree tree;
    explicit Sets(Camera* camera)
    {
        set.setPoints(camera);
        tree.createTree(set, 1);
    }
};

// Matches of two described cameras.
std::vector<std::pair<GvVec2, GvVec2>> matchCameras(Camera* left, Camera* right, bool checkInliers)
{
    KeypointCameraMatcher matcher(left, right, KeypointMatcherParams::MATCHING_THRESHOLD);
    matcher.checkInliers = checkInliers;
    matcher.createMatches();
    std::vector<std::pair<GvVec2, GvVec2>> pairs;
    for (const FeatureMatch* m : matcher.getMatches()) {
        // The scores of the single steps must not remain: createMatches() leaves 0 in each match,
        // with or without the inlier check.
        EXPECT_EQ(m->score, 0.0f);
        // Positions are copied out because the matcher ends with this function, and because
        // positions, unlike pointers, can be compared between separately built scenes.
        pairs.emplace_back(m->first->getPosition(), m->second->getPosition());
    }
    return pairs;
}

void describe(Camera* camera)
{
    ScaleSpacePyramid pyramid;
    // Detection and description share this pyramid; the keypoints travel between them in the
    // camera, which is also all the matcher is given later.
    pyramid.buildImagePyramid(camera->imageMipMap);
    MultiScaleHarrisDetector().detectFeatures(camera, &pyramid, 400, false);
    KeypointDescriptorBuilder::buildDescriptors(camera, &pyramid);
}

} // namespace

struct RatioCase {
    const char* name;
    std::vector<std::vector<float>> targets; // descriptors of the right keypoints
    bool sameKeypoint;                       // targets 1 .. are orientations of target 0
    bool passes;
};

class FindKeypointMatch : public ::testing::TestWithParam<RatioCase> {};

TEST_P(FindKeypointMatch, RatioTestCases)
{
    const RatioCase& c = GetParam();
    Scene scene;
    Camera* left = scene.createCamera(0, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    Camera* right = scene.createCamera(1, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    // With an all-zero query, the distance to a target is simply the target's first value.
    const Keypoint* query = addKeypoint(left, {10, 10}, {0, 0, 0, 0});
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
        const auto& d = c.targets[i];
        // Distinct keypoints are spread along x from 20 on; orientations of one keypoint share
        // (20, 20) and differ only in angle and descriptor.
        addKeypoint(right, c.sameKeypoint ? GvVec2(20, 20) : GvVec2(20.0f + float(i), 20), {d[0], d[1], d[2], d[3]},
                    float(i));
    }
    Sets target(right);
    Keypoint* match = nullptr;
    float score = -1.0f;
    EXPECT_EQ(KeypointMatcher::findKeypointMatch(match, score, *query, target.set, target.tree, 0.8f), c.passes);
    if (c.passes) {
        EXPECT_EQ(match, right->getFeatures()[0]);
        // Holds for the one passing case, with distances 1 and 2. Another passing case would need
        // the same ratio or an expected score of its own.
        EXPECT_NEAR(score, 1.0f / 2.0f, 1e-6f);
    }
}

// The first case passes with 1 / 2 = 0.5, below 0.8. The second has the same two nearest distances
// but only four targets. The third gives 2 / 2.5 = 0.8, and the ratio must be strictly below the
// threshold. In the last, all targets lie at one position, so no other keypoint can supply the
// second distance.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindKeypointMatch,
    ::testing::Values(
        RatioCase{"Passes", {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {5, 0, 0, 0}}, false, true},
        RatioCase{"FewerThanFiveTargets", {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}}, false, false},
        RatioCase{"RatioExactlyAtThreshold", {{2, 0, 0, 0}, {2.5f, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {5, 0, 0, 0}}, false, false},
        RatioCase{"OtherOrientationsOnly", {{1, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeypointMatcher, SecondDistanceSkipsOtherOrientationsOfTheNearestKeypoint)
{
    Scene scene;
    Camera* left = scene.createCamera(0, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    Camera* right = scene.createCamera(1, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    const Keypoint* query = addKeypoint(left, {10, 10}, {0, 0, 0, 0});
    Keypoint* best = addKeypoint(right, {20, 20}, {1, 0, 0, 0});
    // Taken as the second distance, this one would give 1 / 1.1 = 0.91 and fail the test. It still
    // counts towards the five targets a match needs.
    addKeypoint(right, {20, 20}, {1.1f, 0, 0, 0}, 1.0f); // the same keypoint, another orientation
    addKeypoint(right, {30, 20}, {3, 0, 0, 0});
    addKeypoint(right, {40, 20}, {4, 0, 0, 0});
    addKeypoint(right, {50, 20}, {5, 0, 0, 0});
    Sets target(right);
    Keypoint* match = nullptr;
    float score = 0.0f;
    ASSERT_TRUE(KeypointMatcher::findKeypointMatch(match, score, *query, target.set, target.tree, 0.8f));
    EXPECT_EQ(match, best);
    EXPECT_NEAR(score, 1.0f / 3.0f, 1e-6f); // d2 from the keypoint at distance 3, not 1.1
}

TEST(KeypointCameraMatcher, UniquenessKeepsTheStrictlyBestMatchOfARightFeature)
{
    Feature a, b, c, r1, r2;
    FeatureMatch m1{&a, &r1, 0.5f}, m2{&b, &r1, 0.6f}, m3{&c, &r2, 0.4f};
    std::vector<FeatureMatch*> unique;
    // m1 and m2 compete for r1, and m1 wins with 0.5 against 0.6; m3 has r2 to itself.
    KeypointCameraMatcher::extractUniqueMatches({&m2, &m3, &m1}, unique);
    EXPECT_EQ(unique, (std::vector<FeatureMatch*>{&m3, &m1}));
    // Now m1 and m2 tie on r1, so neither is strictly best and both go. The output vector still
    // holds the previous result, so the call must replace its contents.
    m2.score = 0.5f;
    KeypointCameraMatcher::extractUniqueMatches({&m1, &m2, &m3}, unique);
    EXPECT_EQ(unique, (std::vector<FeatureMatch*>{&m3}));
}

TEST(KeypointCameraMatcher, OrientationCheck)
{
    Scene scene;
    Camera* left = scene.createCamera(0, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    const float pi = std::numbers::pi_v<float>;
    // Orientation differences of 0.1, 0.1 and 0.9 pi: median 0.1, deviation 0, cut 0.
    std::vector<std::unique_ptr<FeatureMatch>> owned;
    std::vector<FeatureMatch*> matches;
    for (float difference : {0.1f, 0.9f, 0.1f}) {
        auto m = std::make_unique<FeatureMatch>();
        // Both orientations start from 0.2, so the expected values hold only if the check uses
        // their difference.
        m->first = addKeypoint(left, {1, 1}, {0}, 0.2f);
        m->second = addKeypoint(left, {2, 2}, {0}, 0.2f + difference * pi);
        // The raw pointer has to be taken before the move, which leaves m empty.
        matches.push_back(m.get());
        owned.push_back(std::move(m));
    }
    std::vector<FeatureMatch*> kept;
    KeypointCameraMatcher::validateMatchOrientation(matches, kept);
    ASSERT_EQ(kept.size(), 2u);
    for (const FeatureMatch* m : kept)
        EXPECT_NE(m, owned[1].get());
    // The value folds by subtracting 1: 1.5 pi gives 0.5, exactly pi gives 1.
    for (auto [difference, value] : {std::pair{1.5f, 0.5f}, std::pair{1.0f, 1.0f}, std::pair{0.2f, 0.2f}}) {
        owned[0]->second = addKeypoint(left, {2, 2}, {0}, 0.2f + difference * pi);
        std::vector<FeatureMatch*> one{owned[0].get()};
        // The score is written even though the match is then rejected, which lets a single match
        // show the folded value. The call must also clear what kept holds from before.
        KeypointCameraMatcher::validateMatchOrientation(one, kept);
        EXPECT_NEAR(owned[0]->score, value, 1e-6f) << difference;
        EXPECT_TRUE(kept.empty()) << "two or fewer matches are all rejected";
    }
}

TEST(KeypointCameraMatcher, SmoothnessCheck)
{
    std::vector<std::unique_ptr<Feature>> features;
    std::vector<std::unique_ptr<FeatureMatch>> owned;
    std::vector<FeatureMatch*> matches;
    for (int i = 0; i < 30; ++i) {
        auto l = std::make_unique<Feature>(), r = std::make_unique<Feature>();
        const GvVec2 p(float(10 * (i % 6)), float(10 * (i / 6)));
        l->setPosition(p);
        // The points form a grid of 6 columns and 5 rows. Match 14 starts inside it at (20, 20)
        // and moves by (25, -8), while all the others move by (5, 1).
        r->setPosition(p + GvVec2(5, 1) + (i == 14 ? GvVec2(20, -9) : GvVec2(0, 0)));
        owned.push_back(std::make_unique<FeatureMatch>(FeatureMatch{l.get(), r.get(), 0.0f}));
        matches.push_back(owned.back().get());
        // Left and right features alternate, so match i uses entries 2i and 2i + 1; entries 28 and
        // 29 below belong to match 14. Moving the pointers leaves the features where they are, so
        // the matches stay valid.
        features.push_back(std::move(l));
        features.push_back(std::move(r));
    }
    std::vector<FeatureMatch*> kept;
    KeypointCameraMatcher::validateSmoothMatches(matches, kept);
    EXPECT_EQ(kept.size(), 29u);
    EXPECT_EQ(std::find(kept.begin(), kept.end(), owned[14].get()), kept.end());
    // All with the same displacement: no value, the cut is the largest float, everything stays.
    features[29]->setPosition(features[28]->getPosition() + GvVec2(5, 1));
    KeypointCameraMatcher::validateSmoothMatches(matches, kept);
    EXPECT_EQ(kept.size(), 30u);
    for (const FeatureMatch* m : matches)
        EXPECT_EQ(m->score, 0.0f);
}

TEST(KeypointCameraMatcher, EmptyLeftCameraLeavesTheMatchesAlone)
{
    Scene scene;
    Camera* left = scene.createCamera(0, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    Camera* right = scene.createCamera(1, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    KeypointCameraMatcher matcher(left, right, 0.8f);
    Feature a, b;
    matcher.matches.push_back(new FeatureMatch{&a, &b, 1.0f});
    // With no left features the call returns without clearing the list or resetting scores, so the
    // 1.0 survives where a full run would leave 0.
    matcher.createMatches();
    ASSERT_EQ(matcher.getMatches().size(), 1u);
    EXPECT_EQ(matcher.getMatches()[0]->score, 1.0f);
}

// The left and right view of a textured scene shifted by a known disparity: every match the pipeline
// keeps is right to a pixel, and the result does not depend on the number of workers.
TEST(KeypointCameraMatcher, MatchesAKnownStereoShift)
{
    const BlobField field;
    const float shift = 7.25f;
    std::vector<std::pair<GvVec2, GvVec2>> reference;
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        // The scene is rebuilt in each round so that detection and description also run with this
        // worker count, not just matching.
        Scene scene;
        Camera* left = makeCamera(scene, 0, 1.0, 400, 300, field);
        // The right view samples the field further along x, so a point at 100 in the left image
        // appears at 92.75 in the right one, and adding the shift leads back.
        Camera* right = makeCamera(scene, 1, 1.0, 400, 300, [&](float x, float y) { return field(x + shift, y); });
        describe(left);
        describe(right);
        for (bool checkInliers : {false, true}) {
            const auto pairs = matchCameras(left, right, checkInliers);
            ASSERT_GT(pairs.size(), 40u);
            // Correct within a pixel, the rest off by the keypoints' localisation (a few pixels along the
            // epipolar line, which no model check can see), never a gross mismatch after the check.
            int correct = 0, gross = 0;
            for (const auto& [l, r] : pairs) {
                correct += std::fabs(r.x + shift - l.x) <= 1.0f && std::fabs(r.y - l.y) <= 1.0f;
                gross += std::fabs(r.x + shift - l.x) > 4.0f || std::fabs(r.y - l.y) > 2.0f;
            }
            EXPECT_GE(correct, int(pairs.size()) * 8 / 10) << checkInliers;
            // Integer division makes the limit strict for small sets: 45 pairs allow 2 gross
            // mismatches without the inlier check and none with it.
            EXPECT_LE(gross, int(pairs.size()) / (checkInliers ? 50 : 20)) << checkInliers;
            if (!checkInliers)
                continue;
            // Only the checked result is compared between worker counts. The first round compares
            // the reference with itself.
            if (workers == 1)
                reference = pairs;
            ASSERT_EQ(pairs.size(), reference.size()) << workers;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                EXPECT_EQ(pairs[i].first, reference[i].first) << workers << " workers, match " << i;
                EXPECT_EQ(pairs[i].second, reference[i].second) << workers << " workers, match " << i;
            }
        }
    }
}

TEST(KeypointCameraMatcher, GuidedMatchingAndChecksKeepConsistentMatches)
{
    const BlobField field;
    Scene scene;
    Camera* left = makeCamera(scene, 0, 1.0, 400, 300, field);
    Camera* right = makeCamera(scene, 1, 1.0, 400, 300, [&](float x, float y) { return field(x + 5.5f, y); });
    describe(left);
    describe(right);
    KeypointCameraMatcher matcher(left, right, 0.8f);
    matcher.guidedMatching = true;
    matcher.createMatches();
    ASSERT_GT(matcher.getMatches().size(), 40u);
    int correct = 0;
    for (const FeatureMatch* m : matcher.getMatches()) {
        // Zero for a perfect match: left 100 and right 94.5 give 94.5 + 5.5 - 100.
        const GvVec2 error = m->second->getPosition() + GvVec2(5.5f, 0.0f) - m->first->getPosition();
        correct += std::fabs(error.x) <= 1.0f && std::fabs(error.y) <= 1.0f;
    }
    EXPECT_GE(correct, int(matcher.getMatches().size()) * 8 / 10);
}
