/*
 * Checks how a camera match picks between a fundamental matrix and a homography, and which feature
 * pairs it keeps. TrackedPair projects random points into two cameras, joins each pair of features
 * in a track and remembers which right features it falsified. The tests then build matches from
 * those tracks, either through the cameras or from a given list, and compare the outcome with that
 * record. Further tests cover the sample count, small candidate sets and reversing a finished
 * match.
 */
#include "SyntheticScene.h"

#include "geometry/zkCameraMatch.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkHomographyCalculator.h"

#include <gtest/gtest.h>

#include <random>

using namespace GeometryTesting;

namespace {

// What the two views see: points in a volume; points on the plane z = 10; or a volume seen from one
// centre (the right camera only turned). A homography explains every match of the last two.
enum class Geometry { Volume, Plane, Rotation };

// Two cameras of the synthetic rig (pixel projections set) and one track per scene point across them; a
// share of the tracks carry a wrong right feature, and every fifth track can be marked invalid.
struct TrackedPair {
    // Each scene point becomes one feature per camera, one track in the scene and one entry in
    // both tracks and outlier, so the same index describes the same point in those two lists.
    TrackedPair(int count, double outlierFraction, Geometry geometry = Geometry::Volume, bool invalidEveryFifth = false)
    {
        const bool planar = geometry == Geometry::Plane;
        left = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
        right = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
        left->setProjectionMatrix(leftProjection());
        right->setProjectionMatrix(geometry == Geometry::Rotation ? pixelProjection(-3.0, 1.0, Vector3d::Zero())
                                                                  : rightProjection());
        // The fixed seed gives the same points and the same outliers in each run, which the exact
        // expectations on kept and rejected matches rely on.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> x(-3.0, 3.0), y(-1.8, 1.8), z(6.0, 15.0), unit(0.0, 1.0);
        std::uniform_real_distribution<double> u(0.0, kWidth), v(0.0, kHeight);
        for (int i = 0; i < count; ++i) {
            // The plane case draws no depth, so the random sequence shifts and the same seed gives
            // other points and outliers than in the other two geometries.
            const double depth = planar ? 10.0 : z(random);
            // Scaling x and y with depth keeps the viewing angle independent of it: X / Z stays
            // within 0.3 and Y / Z within 0.18 of the axis, whether the point is 6 or 15 away.
            const Vector4d X(x(random) * depth / 10.0, y(random) * depth / 10.0, depth, 1.0);
            // The draw lies in [0, 1), so a fraction of 0 marks no track as wrong.
            const bool wrong = unit(random) < outlierFraction;
            const Vector3d a = left->getProjectionMatrix().getMatrix() * X, b = right->getProjectionMatrix().getMatrix() * X;
            Feature* first = addFeature(left, GvVec2(float(a(0) / a(2)), float(a(1) / a(2))));
            // A wrong feature lands anywhere in the image, unrelated to where the point projects.
            Feature* second = addFeature(right, wrong ? GvVec2(float(u(random)), float(v(random)))
                                                      : GvVec2(float(b(0) / b(2)), float(b(1) / b(2))));
            auto* track = new FeatureTrack(first);
            track->addFeature(second, 1.0f);
            // Invalidates tracks 0, 5, 10 and so on, which makes 8 of 40.
            track->setValid(!(invalidEveryFifth && i % 5 == 0));
            scene.addFeatureTrack(track);
            tracks.push_back(track);
            outlier.push_back(wrong);
        }
    }

    // Looks up the track of each match by linear search and adds its outlier flag. The matches
    // must come from this pair's own tracks, because the index found is used without a check and
    // an unknown track would give one past the end.
    int wrongMatches(const CameraMatch& match) const
    {
        int wrong = 0;
        for (const FeatureMatch* m : match.getMatches())
            wrong += outlier[std::size_t(std::find(tracks.begin(), tracks.end(), m->first->getFeatureTrack()) -
                                         tracks.begin())];
        return wrong;
    }

    Scene scene;
    Camera* left;
    Camera* right;
    std::vector<FeatureTrack*> tracks;
    std::vector<bool> outlier;
};

} // namespace

TEST(CameraMatch, SampleCountsFollowTheInlierRate)
{
    // The formula gives the number of samples after which the chance of having drawn no
    // outlier-free one falls to 0.001. The expected counts are whole hundreds: 880.7 becomes 900
    // and 107.0 becomes 200.
    EXPECT_EQ(CameraMatch::sampleCountFor(0.5f, 7), 900);  // ln 0.001 / ln(1 - 1/128) = 880.7
    EXPECT_EQ(CameraMatch::sampleCountFor(0.5f, 4), 200);  // 107.0
    EXPECT_EQ(CameraMatch::sampleCountFor(0.99f, 7), 100); // 3.6
    // At a rate of 1 the logarithm of zero in the divisor leaves no samples to draw, so the
    // expected 100 is the minimum.
    EXPECT_EQ(CameraMatch::sampleCountFor(1.0f, 7), 100);
    // At a rate of 0 the divisor ln(1) is zero and the formula has no answer; this case and NaN
    // get a fixed count instead.
    EXPECT_EQ(CameraMatch::sampleCountFor(0.0f, 7), 2000);
    EXPECT_EQ(CameraMatch::sampleCountFor(std::nanf(""), 7), 2000);
    // 0.01^7 is 1e-14, which would call for about 7e14 samples, so the count is capped at one
    // million.
    EXPECT_EQ(CameraMatch::sampleCountFor(0.01f, 7), 1000000);
}

// Which model explains the tracks, estimated or taken from the cameras, and which matches are kept.
struct ModelCase {
    const char* name;
    Geometry geometry;
    bool useCameras;
    bool expectFundamental;
};

class CameraMatchModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(CameraMatchModels, KeepTheInliersOfTheChosenModel)
{
    const ModelCase& c = GetParam();
    TrackedPair pair(120, 0.2, c.geometry);
    CameraMatch match(pair.left, pair.right, c.useCameras);
    match.createValidMatchesFromTracks(0.5f, false);
    EXPECT_EQ(match.getIsFundamental(), c.expectFundamental);
    EXPECT_GT(match.getGRICRatio(), 0.0);
    // The ratio and the chosen model must agree: above 1 means the fundamental matrix, otherwise
    // the homography.
    EXPECT_EQ(match.getGRICRatio() > 1.0, c.expectFundamental);
    const int inliers = int(std::count(pair.outlier.begin(), pair.outlier.end(), false));
    EXPECT_EQ(pair.wrongMatches(match), 0);
    // Up to two true pairs may be lost, but no wrong pair may be kept.
    EXPECT_GE(int(match.getMatches().size()), inliers - 2);
    for (const FeatureMatch* m : match.getMatches()) {
        EXPECT_EQ(m->first->getCamera(), pair.left);
        EXPECT_EQ(m->second->getCamera(), pair.right);
        EXPECT_EQ(m->first->getFeatureTrack(), m->second->getFeatureTrack());
    }
    // Only a matrix taken from the cameras can equal the true one to 1e-12; an estimated one
    // depends on the samples and on rounded feature positions. isApprox also compares sign and
    // scale, so both must be formed in the same way.
    if (c.useCameras && c.expectFundamental) {
        FundamentalMatrix truth;
        truth.set(pair.left->getConditionedProjectionMatrix(), pair.right->getConditionedProjectionMatrix());
        EXPECT_TRUE(match.getFundamentalMatrix().getMatrix().isApprox(truth.getMatrix(), 1e-12));
    }
    if (!c.expectFundamental) {
        // The homography maps the left positions onto the right ones.
        const Matrix33d H = HomographyCalculator::scaleConditionedHomography(match.getHomography(), kBox);
        for (const FeatureMatch* m : match.getMatches()) {
            const Vector3d y = H * Vector3d(m->first->getPosition().x, m->first->getPosition().y, 1.0);
            EXPECT_NEAR(y(0) / y(2), m->second->getPosition().x, 0.05);
            EXPECT_NEAR(y(1) / y(2), m->second->getPosition().y, 0.05);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraMatchModels,
                         ::testing::Values(ModelCase{"VolumeEstimated", Geometry::Volume, false, true},
                                           ModelCase{"VolumeFromCameras", Geometry::Volume, true, true},
                                           ModelCase{"PlaneEstimated", Geometry::Plane, false, false},
                                           ModelCase{"RotationEstimated", Geometry::Rotation, false, false},
                                           // From the cameras the homography is that of the plane at
                                           // infinity, which explains a turn, not a plane.
                                           ModelCase{"PlaneFromCameras", Geometry::Plane, true, true},
                                           ModelCase{"RotationFromCameras", Geometry::Rotation, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraMatch, CandidatesComeFromValidTracksUnlessAllAreAsked)
{
    // No track carries a wrong feature here, so the 8 invalid tracks alone account for the drop
    // from 40 to 32.
    TrackedPair pair(40, 0.0, Geometry::Volume, true);
    CameraMatch match(pair.left, pair.right, false);
    match.createValidMatchesFromTracks(0.5f, false);
    EXPECT_EQ(match.getMatches().size(), 32u);
    for (const FeatureMatch* m : match.getMatches())
        EXPECT_TRUE(m->first->getFeatureTrack()->getIsValid());
    // With all, every shared track, outliers of the model included.
    TrackedPair noisy(40, 0.25, Geometry::Volume, true);
    CameraMatch everything(noisy.left, noisy.right, false);
    everything.createValidMatchesFromTracks(0.5f, true);
    EXPECT_EQ(everything.getMatches().size(), 40u);
    // The track form over a chosen list: the valid ones, in list order.
    CameraMatch chosen(pair.left, pair.right, false);
    // The list holds tracks 1 to 10, so the first match must belong to track 1.
    const std::vector<FeatureTrack*> tracks(pair.tracks.begin() + 1, pair.tracks.begin() + 11);
    chosen.createValidMatchesFromTracks(tracks, 0.5f, false);
    ASSERT_EQ(chosen.getMatches().size(), 8u); // tracks 5 and 10 are invalid
    EXPECT_EQ(chosen.getMatches()[0]->first->getFeatureTrack(), pair.tracks[1]);
}

// Golden features make user matches.
TEST(CameraMatch, AGoldenTrackMakesAUserMatch)
{
    TrackedPair pair(12, 0.0);
    pair.tracks[3]->setIsGolden(true);
    CameraMatch match(pair.left, pair.right, false);
    // Asking for all keeps each of the 12 tracks, so match i comes from track i and the golden
    // track can be found by index.
    match.createValidMatchesFromTracks(0.5f, true);
    ASSERT_EQ(match.getMatches().size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(match.getMatches()[i]->user, i == 3) << i;
}

struct CountCase {
    const char* name;
    int tracks;
    // True passes the list of tracks; false lets the match collect the tracks the two cameras
    // share.
    bool trackForm;
    std::size_t expectedMatches;
};

class CameraMatchCounts : public ::testing::TestWithParam<CountCase> {};

// Below 4 candidates nothing is fitted; 4 to 6 get a homography alone (the track form needs 7).
TEST_P(CameraMatchCounts, FewCandidates)
{
    const CountCase& c = GetParam();
    TrackedPair pair(c.tracks, 0.0);
    CameraMatch match(pair.left, pair.right, false);
    if (c.trackForm)
        match.createValidMatchesFromTracks(pair.tracks, 0.5f, true);
    else
        match.createValidMatchesFromTracks(0.5f, true);
    EXPECT_EQ(match.getMatches().size(), c.expectedMatches);
    // With fewer than 7 pairs no fundamental matrix is fitted, so there is nothing to weigh the
    // homography against and the ratio stays 0. Code reading the ratio must take 0 as no
    // comparison.
    if (c.expectedMatches < 7) {
        EXPECT_FALSE(match.getIsFundamental());
        EXPECT_EQ(match.getGRICRatio(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraMatchCounts,
                         ::testing::Values(CountCase{"None", 0, false, 0}, CountCase{"Three", 3, false, 0},
                                           CountCase{"FourGetAHomography", 4, false, 4},
                                           CountCase{"SixGetAHomography", 6, false, 6},
                                           CountCase{"SixInTrackForm", 6, true, 0},
                                           CountCase{"SevenInTrackForm", 7, true, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraMatch, ReverseSwapsCamerasModelsAndMatches)
{
    TrackedPair pair(60, 0.0);
    CameraMatch match(pair.left, pair.right, false);
    match.createValidMatchesFromTracks(0.5f, false);
    // Copied by value before the reversal, since reverse changes the match's own matrices.
    const Matrix33d F = match.getFundamentalMatrix().getMatrix(), H = match.getHomography();
    std::vector<MatchedPair> before, after;
    match.getMatchPositions(before);
    ASSERT_EQ(before.size(), match.getMatches().size());
    EXPECT_EQ(before[0].first, match.getMatches()[0]->first->getPosition());
    match.reverse();
    EXPECT_EQ(match.getFirstCamera(), pair.right);
    EXPECT_EQ(match.getSecondCamera(), pair.left);
    EXPECT_TRUE(match.getFundamentalMatrix().getMatrix().isApprox(F.transpose()));
    // The new homography must be the inverse including its scale, because the product is compared
    // with the identity itself.
    EXPECT_TRUE((match.getHomography() * H).isApprox(Matrix33d::Identity(), 1e-9));
    match.getMatchPositions(after);
    ASSERT_EQ(after.size(), before.size());
    // Reversing keeps the order of the matches, so entry i before and after is the same pair with
    // its sides exchanged.
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].first, before[i].second);
        EXPECT_EQ(after[i].second, before[i].first);
        // The feature pointers must swap too, not only the positions read from them.
        EXPECT_EQ(match.getMatches()[i]->first->getCamera(), pair.right);
    }
    // The reversed F still holds for the swapped matches: x1^T F^T x2 = 0.
    for (const FeatureMatch* m : match.getMatches())
        EXPECT_LT(FeatureMatchErrorFinder::sampsonError(m->first->getConditionedPosition(),
                                                        m->second->getConditionedPosition(),
                                                        FundamentalMatrix::matrixToVector(match.getFundamentalMatrix().getMatrix())),
                  1e-8);
}
