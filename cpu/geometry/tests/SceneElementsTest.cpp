/*
 * Checks how cameras, features, tracks and points behave in memory, above all the pointers between
 * them: which links appear when an object is added and which are cleared when either end is
 * deleted, merged away or detached. Where a test puts tracks on the stack beside a Scene, it
 * declares them after the scene, so they are destroyed while the scene's cameras and features
 * still exist. Tracks created with new are either handed to the scene or deleted by the test. The
 * closing tests build small synthetic images, store a patch of one image in a track and then offer
 * the track features to compare with it.
 */
#include "SyntheticScene.h"

#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"
#include "geometry/zkStructureAndMotionParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace GeometryTesting;

namespace {

// Copies the track's features into a vector, so a test can index them and compare content and
// order with one ==.
std::vector<Feature*> listed(const FeatureTrack& track)
{
    return {track.getFeatures().begin(), track.getFeatures().end()};
}

} // namespace

TEST(Feature, PositionsRoundToThousandthsAndConditionOverTheWorkingBox)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Feature* feature = addFeature(camera, GvVec2(10.12345f, 20.0006f));
    // The third decimal is the last one kept: 10.12345 goes down to 10.123 and 20.0006 goes up to
    // 20.001.
    EXPECT_EQ(feature->getPosition(), GvVec2(10.123f, 20.001f));

    // Setting the position also refreshes the conditioned one, which runs from -1 to 1 along each
    // axis. The expected values follow 2 * x / 1920 - 1 and 2 * y / 1080 - 1, so y = 540 gives 0.
    feature->setPosition(GvVec2(0.0f, 1080.0f));
    EXPECT_EQ(feature->getConditionedPosition(), GvVec2(-1.0f, 1.0f));
    feature->setPosition(GvVec2(1920.0f, 540.0f));
    EXPECT_EQ(feature->getConditionedPosition(), GvVec2(1.0f, 0.0f));

    // A feature without a camera keeps no conditioned position.
    Feature loose;
    loose.setPosition(GvVec2(5.0f, 5.0f));
    EXPECT_EQ(loose.getConditionedPosition(), GvVec2(0.0f, 0.0f));
}

TEST(Feature, TheParameterTableHoldsTheWidenedSinglePrecisionThresholds)
{
    using P = StructureAndMotionParameters;
    // These comparisons are exact on purpose. The literal is the float nearest to 3 / (720 * 576),
    // widened to double; it differs from the double quotient from about the eighth significant
    // digit. Declaring the constant as a double would change the value and fail both this check
    // and the next.
    EXPECT_EQ(double(P::SQR_DISTANCE_THRESHOLD), 7.233796168293338e-06);
    EXPECT_NE(double(P::SQR_DISTANCE_THRESHOLD), 3.0 / (720.0 * 576.0));
    EXPECT_EQ(double(P::PMODEL_SQR_DISTANCE_THRESHOLD), 2.1701389414374717e-05);
    EXPECT_EQ(double(P::PMODEL_MAX_SQR_DISTANCE_THRESHOLD), 0.00017361111531499773);
    EXPECT_EQ(double(P::PMODEL_OUTLIER_SQR_DISTANCE_THRESHOLD), 0.002170138992369175);
    EXPECT_EQ(double(P::TRIFOCAL_SQR_DISTANCE_THRESHOLD), 8.680555765749887e-05);
    EXPECT_EQ(double(P::TRACK_SQR_DISTANCE_THRESHOLD), 3.858024865621701e-05);
}

// A track whose cameras are (frame 1, view 0) and (frame 2, view 0) takes a newcomer at its (frame, view)
// place, before entries of equal frame and view.
struct InsertionCase {
    const char* name;
    double frame;
    int view;
    // Position of the newcomer in the list of three, counted from 0 after the insertion.
    int expectedIndex;
};

class TrackInsertion : public ::testing::TestWithParam<InsertionCase> {};

TEST_P(TrackInsertion, KeepsFrameThenViewOrder)
{
    Scene scene;
    Camera* a = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* b = scene.createCamera(0, 2.0, kBox, 1.0f, 1.0f);
    // The newcomer's camera carries the key under test. Against the existing keys (1, 0) and (2,
    // 0), the key (1, 1) falls between them and gets index 1, while (1, 0) ties with the first and
    // goes ahead of it, at index 0.
    Camera* c = scene.createCamera(GetParam().view, GetParam().frame, kBox, 1.0f, 1.0f);
    FeatureTrack track;
    track.addFeature(addFeature(a, {1, 1}), 1.0f);
    track.addFeature(addFeature(b, {2, 2}), 1.0f);
    Feature* newcomer = addFeature(c, {3, 3});
    track.addFeature(newcomer, 4.0f);
    const std::vector<Feature*> features = listed(track);
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[std::size_t(GetParam().expectedIndex)], newcomer);
    // The mean is taken over the strengths passed in: (1 + 1 + 4) / 3 = 2.
    EXPECT_FLOAT_EQ(track.getMeanStrength(), 2.0f);
    EXPECT_EQ(newcomer->getFeatureTrack(), &track);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackInsertion,
                         ::testing::Values(InsertionCase{"LaterFrameOtherViewGoesLast", 2.0, 1, 2},
                                           InsertionCase{"SameFrameAndViewGoesFirst", 1.0, 0, 0},
                                           InsertionCase{"SameFrameLaterViewGoesSecond", 1.0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FeatureTrack, AFeatureIsNeverListedTwice)
{
    Scene scene;
    Camera* a = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* b = scene.createCamera(0, 2.0, kBox, 1.0f, 1.0f);
    FeatureTrack track;
    Feature* first = addFeature(a, {1, 1});
    Feature* second = addFeature(b, {2, 2});
    track.addFeature(first, 1.0f);
    track.addFeature(second, 1.0f);
    // At its own place: unchanged list, but the mean strength still moves.
    track.addFeature(second, 4.0f);
    EXPECT_EQ(listed(track), (std::vector<Feature*>{first, second}));
    // The repeated call counts as a third sample, (1 + 1 + 4) / 3 = 2, although the list still has
    // two entries.
    EXPECT_FLOAT_EQ(track.getMeanStrength(), 2.0f);
    // Its camera now sorts it elsewhere: still one entry.
    second->setCamera(scene.createCamera(0, 0.5, kBox, 1.0f, 1.0f));
    // Frame 0.5 sorts before frame 1, so the insertion place is now the front while the old entry
    // sits at the end. Looking for a duplicate only at the insertion place would miss it.
    track.addFeature(second, 1.0f);
    EXPECT_EQ(track.getTrackLength(), 2);
}

TEST(FeatureTrack, DeletingFeaturesMovesTheInitialFeature)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* other = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
    auto* track = new FeatureTrack();
    scene.addFeatureTrack(track);
    Feature* first = addFeature(camera, {1, 1});
    Feature* second = addFeature(other, {2, 2});
    track->addFeature(first, 1.0f);
    track->addFeature(second, 1.0f);
    // Deleting through the camera must also take the feature out of its track, otherwise the track
    // would keep a dangling pointer. The initial feature passes to the one that remains, and
    // becomes null once the list is empty. The track itself survives, empty.
    camera->deleteFeature(first);
    EXPECT_EQ(track->getInitFeature(), second);
    other->deleteFeature(second);
    EXPECT_EQ(track->getInitFeature(), nullptr);
    EXPECT_EQ(track->getTrackLength(), 0);
}

TEST(FeatureTrack, MergeTakesTheOtherFeaturesAndLeavesItEmpty)
{
    Scene scene;
    Camera* a = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* b = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
    FeatureTrack one, two;
    Feature* fa = addFeature(a, {1, 1});
    Feature* fb = addFeature(b, {2, 2});
    one.addFeature(fa, 1.0f);
    two.addFeature(fb, 3.0f);
    one.mergeTrack(&two);
    // Merging a track with itself must change nothing; moving its features and then emptying the
    // source would lose them.
    one.mergeTrack(&one);
    EXPECT_EQ(listed(one), (std::vector<Feature*>{fa, fb}));
    EXPECT_EQ(fb->getFeatureTrack(), &one);
    EXPECT_EQ(two.getTrackLength(), 0);
    EXPECT_EQ(two.getInitFeature(), nullptr);
    EXPECT_EQ(one.getFeature(b), fb);
    // Both cameras are at frame 1.0, so a lookup by frame matches both features and returns the
    // first listed, that of view 0. The lookup by camera above has no such tie.
    EXPECT_EQ(one.getFeature(1.0), fa);
}

TEST(Point3D, LinksToItsTrackAreClearedFromEitherSide)
{
    auto* track = new FeatureTrack();
    auto* point = new Point3D(track, GvVec3(1, 2, 3));
    EXPECT_TRUE(point->getIsValid());
    EXPECT_EQ(track->getPoint3D(), point);
    // Neither object owns the other: the track outlives this point, and further down the second
    // point outlives the track. Whichever goes first has to reset the pointer held by the
    // survivor.
    delete point;
    EXPECT_EQ(track->getPoint3D(), nullptr);

    point = new Point3D(track, GvVec4(2, 4, 6, 2));
    // The weight is divided out: (2, 4, 6) / 2 = (1, 2, 3).
    EXPECT_EQ(point->getPosition3D(), GvVec3(1, 2, 3));
    delete track;
    EXPECT_EQ(point->getFeatureTrack(), nullptr);
    EXPECT_FALSE(point->getIsValid());
    delete point;
}

TEST(Point3D, ReprojectionGuardsThePrincipalPlane)
{
    Point3D point(nullptr, GvVec4(1, 2, 0, 1));
    Matrix34d identity = Matrix34d::Zero();
    // The matrix is [I | 0], so it maps (x, y, z, w) to (x, y, z). The point's z becomes the
    // divisor of the projection and w plays no part: z = 0 yields NaN in both coordinates, and z =
    // 4 yields (1/4, 2/4).
    identity.leftCols<3>() = Matrix33d::Identity();
    const GvVec2 onPlane = point.reproject(identity);
    EXPECT_TRUE(std::isnan(onPlane.x) && std::isnan(onPlane.y));
    point.setPosition(GvVec4(1, 2, 4, 1));
    EXPECT_EQ(point.reproject(identity), GvVec2(0.25f, 0.5f));
    // A zero weight divides by 1.
    point.setPosition(GvVec4(1, 2, 4, 0));
    EXPECT_EQ(point.getPosition3D(), GvVec3(1, 2, 4));
}

TEST(MultiTrackPoint3D, IsValidWithTracksOfDifferentNeighbouringViews)
{
    Scene scene;
    Camera* left = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* right = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
    Camera* leftLater = scene.createCamera(0, 2.0, kBox, 1.0f, 1.0f);
    FeatureTrack a(addFeature(right, {1, 1})), b(addFeature(left, {1, 1})), c(addFeature(leftLater, {1, 1}));
    {
        MultiTrackPoint3D point(&a);
        // One track alone has no neighbour of another view, so the point is not valid yet.
        EXPECT_FALSE(point.isValid());
        point.addFeatureTrack(&b); // view 0 goes before view 1
        EXPECT_EQ(point.getFeatureTracks().front(), &b);
        EXPECT_TRUE(point.isValid());
        point.addFeatureTrack(&c); // two view-0 tracks side by side
        EXPECT_FALSE(point.isValid());
        // The point was constructed on this track, so detaching it must also move the point's main
        // track to one still listed, here b.
        point.detachFeatureTrack(&a);
        EXPECT_EQ(point.getFeatureTrack(), &b);
        EXPECT_EQ(a.getPoint3D(), nullptr);
    }
    // The inner scope has ended and destroyed the point, which must clear the links of the tracks
    // still attached to it. The tracks outlive it and would otherwise point to a dead object.
    EXPECT_EQ(b.getPoint3D(), nullptr);
    EXPECT_EQ(c.getPoint3D(), nullptr);
}

TEST(Camera, DestroyingACameraUnlinksItFromEveryMatchedCamera)
{
    Scene scene;
    Camera* a = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* b = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
    Camera* c = scene.createCamera(2, 1.0, kBox, 1.0f, 1.0f);
    a->addCameraMatch(b);
    a->addCameraMatch(b);
    c->addCameraMatch(a); // a is listed by c, but does not list c
    // Adding the same match twice keeps one entry, and c's call did not add c to this list: a
    // match is recorded on one side only.
    EXPECT_EQ(a->getCameraMatches().size(), 1u);
    // Walking a's own matches would reach b but not c, so the removal has to find the cameras that
    // list a as well.
    scene.deleteCamera(a);
    EXPECT_TRUE(b->getCameraMatches().empty());
    EXPECT_TRUE(c->getCameraMatches().empty());
    scene.deleteCamera(b); // nothing left pointing at a
}

TEST(Camera, DeleteFeatureRemovesOnlyTheFirstListedEntry)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Feature* kept = addFeature(camera, {1, 1});
    Feature unlisted;
    // The feature lives on the stack and is not in the camera's list, so the call must neither
    // delete it nor touch the listed one.
    camera->deleteFeature(&unlisted);
    EXPECT_EQ(camera->getFeatures().size(), 1u);
    auto* tracked = addFeature(camera, {2, 2});
    FeatureTrack track(tracked);
    camera->removeUntrackedFeatures();
    ASSERT_EQ(camera->getFeatures().size(), 1u);
    EXPECT_EQ(camera->getFeatures()[0], tracked);
    (void)kept;
    camera->scaleFeatures(0.5f);
    EXPECT_EQ(tracked->getPosition(), GvVec2(1, 1));
}

namespace {

// A camera whose working image is a smooth pattern (its own working box at scale 1) with its gradient.
Camera* texturedCamera(Scene& scene, int view, float shift)
{
    // The box ends at the last pixel, 63 and 47, for an image of 64 by 48.
    Camera* camera = scene.createCamera(view, 1.0, {0, 0, 63, 47}, 1.0f, 1.0f);
    camera->workingImage.NewImage(0, 0, 64, 48);
    camera->gradientImage.NewImage(0, 0, 64, 48);
    // Only the wave moves with shift; the ramp 0.02 * x stays in place. With shift 1.5, the
    // pattern found 1.5 pixels further right is therefore brighter by 0.02 * 1.5 = 0.03.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            camera->workingImage.texel(x, y)->c[0] = std::sin(0.3f * (x - shift)) * std::cos(0.25f * y) + 0.02f * x;
    // Central differences: the neighbours are two pixels apart, hence the factor 0.5. The loops
    // stop one pixel short of each border because both neighbours must exist.
    for (int y = 1; y < 47; ++y)
        for (int x = 1; x < 63; ++x)
            *camera->gradientImage.texel(x, y) =
                GvVec2(0.5f * (camera->workingImage.texel(x + 1, y)->c[0] - camera->workingImage.texel(x - 1, y)->c[0]),
                       0.5f * (camera->workingImage.texel(x, y + 1)->c[0] - camera->workingImage.texel(x, y - 1)->c[0]));
    return camera;
}

} // namespace

TEST(FeatureTrackAppearance, APatchNeedsItsWholeWindowInsideTheImage)
{
    Scene scene;
    Camera* camera = texturedCamera(scene, 0, 0.0f);
    FeatureTrack track;
    EXPECT_TRUE(track.setAppearance(addFeature(camera, GvVec2(2.0f, 20.0f)), 2)); // two pixels from the border
    // Half size 2 gives 5 * 5 = 25 samples. At x = 2 the window spans columns 0 to 4 and just
    // fits; at x = 1 it would start at -1. The refused call also drops the patch stored before.
    EXPECT_EQ(track.getAppearance().size(), 25u);
    EXPECT_FALSE(track.setAppearance(addFeature(camera, GvVec2(1.0f, 20.0f)), 2)); // one pixel
    EXPECT_TRUE(track.getAppearance().empty());
    EXPECT_EQ(track.getSupportWindowSize(), 0);
    // Without appearance every feature continues the track, with strength 1.
    Feature* any = addFeature(camera, GvVec2(30, 30));
    EXPECT_TRUE(track.updateTrack(any, 0.99f, true));
    EXPECT_EQ(any->getFeatureTrack(), &track);
    EXPECT_EQ(any->getFeatureStrength(), 1.0f);
}

TEST(FeatureTrackAppearance, TheSamePatternShiftedContinuesTheTrack)
{
    Scene scene;
    Camera* first = texturedCamera(scene, 0, 0.0f);
    Camera* second = texturedCamera(scene, 1, 1.5f);
    FeatureTrack track(addFeature(first, GvVec2(30.0f, 24.0f)));
    ASSERT_TRUE(track.setAppearance(track.getInitFeature(), 5));
    // At x = 31.5 the second image's wave has the same phase as the first image's at x = 30.
    Feature* moved = addFeature(second, GvVec2(31.5f, 24.0f));
    EXPECT_TRUE(track.updateTrack(moved, 0.9f, true));
    EXPECT_EQ(moved->getFeatureTrack(), &track);
    EXPECT_GT(moved->getFeatureStrength(), 0.9f);
    // Far off: refused.
    Feature* elsewhere = addFeature(second, GvVec2(12.0f, 10.0f));
    // With half size 5 the window spans columns 7 to 17 and rows 5 to 15, well inside the image,
    // so the refusal comes from the content and not from the border. A refused feature must stay
    // without a track.
    EXPECT_FALSE(track.addValidFeature(elsewhere, 0.9f, true));
    EXPECT_EQ(elsewhere->getFeatureTrack(), nullptr);
}

TEST(FeatureTrackAppearance, AFlatAreaHasNoGradientToAlignWith)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, {0, 0, 31, 31}, 1.0f, 1.0f);
    camera->workingImage.NewImage(0, 0, 32, 32);
    camera->gradientImage.NewImage(0, 0, 32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            camera->workingImage.texel(x, y)->c[0] = 0.5f;
            *camera->gradientImage.texel(x, y) = GvVec2(0, 0);
        }
    FeatureTrack track(addFeature(camera, GvVec2(16, 16)));
    ASSERT_TRUE(track.setAppearance(track.getInitFeature(), 3));
    // Both windows fit the image and hold the same value 0.5, and the threshold is only 0.1, so
    // neither the border nor a difference in brightness explains the refusal. With a zero gradient
    // no shift can be determined.
    EXPECT_FALSE(track.addValidFeature(addFeature(camera, GvVec2(15, 15)), 0.1f, true));
}
