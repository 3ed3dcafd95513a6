/*
 * Checks how features are followed from one image to the next: a single window, a whole camera
 * pair, and a search guided by homographies. The images come from functions moved by a known
 * shift, so the expected position is known to a fraction of a pixel. Window tests pass textures
 * and a ready gradient straight to trackWindow. Camera tests start from detected corners on tracks
 * of length one and let updateTracks add what it finds in the second camera; the homography pass
 * also needs initializeTrack before and postTrack after. Failure cases check which outputs and
 * tracks stay unchanged.
 */
#include "CameraTestSupport.h"
#include "features/zkHomographyTracker.h"
#include "features/zkImageWindowTracker.h"
#include "features/zkKLTFeatureDetector.h"

#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// The gradient belongs to the second image, the one searched; trackWindow takes the three textures
// in this order.
struct Images {
    ZkTextureF first, second;
    ZkTextureVec2 gradient;
};

// First image from value, second from value shifted by (dx, dy) plus a constant, and the second's
// central-difference gradient.
Images shiftedImages(const std::function<float(float, float)>& value, float dx, float dy, float offset = 0.0f)
{
    // Subtracting the shift inside value moves the content by plus (dx, dy): what lies at p in the
    // first image lies at p + (dx, dy) in the second, which is the displacement the tests expect.
    // Sampling at +0.5 puts pixel centres on half coordinates.
    Images images;
    fillTexture(images.first, 64, 64, [&](int x, int y) { return value(float(x) + 0.5f, float(y) + 0.5f); });
    fillTexture(images.second, 64, 64,
                [&](int x, int y) { return value(float(x) + 0.5f - dx, float(y) + 0.5f - dy) + offset; });
    // Clamping repeats the border texels, so a read that strays past the 64 x 64 image still has a
    // value.
    images.second.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    computeGradientImage(images.second, images.gradient);
    images.gradient.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    // The two samples of a central difference lie two pixels apart, so halving gives the slope per
    // pixel. Without it the gradient would not match the image's real change per pixel of
    // displacement.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            *images.gradient.texel(x, y) *= 0.5f;
    return images;
}

// A square of half-width h about the point: (32, 30, 8) spans 24 to 40 in x and 22 to 38 in y.
GvBox2 windowAround(float x, float y, float h)
{
    GvBox2 box;
    box.xmin = x - h;
    box.xmax = x + h;
    box.ymin = y - h;
    box.ymax = y + h;
    return box;
}

// A Gaussian bump with peak 1 at (32, 30), falling to about 0.61 five pixels away. It varies in
// both directions inside the test windows, so both components of a shift can be recovered.
float blob(float x, float y)
{
    const float dx = x - 32.0f, dy = y - 30.0f;
    return std::exp(-(dx * dx + dy * dy) / 50.0f);
}

// Two cameras of the blob field, the second shifted by (dx, dy), with corner features in the first,
// each on its own track.
struct ShiftedPair {
    Scene scene;
    BlobField field;
    Camera* first;
    Camera* second;

    // The field is sampled at (x - dx, y - dy) for the second camera, so a corner at p in the
    // first is expected at p + (dx, dy). The second camera starts without features, which lets
    // tests count or compare exactly what tracking added. The one-feature tracks must exist before
    // updateTracks, since a match is recorded by extending them.
    ShiftedPair(float dx, float dy, int width = 400, int height = 300)
    {
        first = makeCamera(scene, 0, 1.0, width, height, field);
        second = makeCamera(scene, 0, 2.0, width, height, [&](float x, float y) { return field(x - dx, y - dy); });
        KLTFeatureDetector detector;
        detector.featureSeparation = 9;
        detector.featureSpread = 0.99f;
        detector.minFeatureSeparation = 9;
        detector.detectFeatures(first, 150, false);
        for (Feature* f : first->getFeatures())
            scene.addFeatureTrack(new FeatureTrack(f));
    }
};

// Fails on the feature with the given index after the other workers' features have been tracked.
class FailingTracker : public GradientTracker {
public:
    // Throws only for the chosen feature and otherwise does the normal gradient tracking, so the
    // remaining work is real work. While failOn is null, no actual feature matches it.
    Feature* extendFeatureTrack(FeatureTrack* track, Feature* feature, Camera* second,
                                ImageWindowTracker& windowTracker) const override
    {
        if (feature == failOn)
            throw std::runtime_error("worker failure");
        return GradientTracker::extendFeatureTrack(track, feature, second, windowTracker);
    }
    const Feature* failOn = nullptr;
};

} // namespace

TEST(ImageWindowTracker, FindsAKnownShiftToATenthOfAPixel)
{
    for (auto [dx, dy] : {std::pair{1.3f, -0.7f}, std::pair{-2.2f, 0.4f}}) {
        const Images images = shiftedImages(blob, dx, dy);
        ImageWindowTracker tracker;
        // The search starts from no displacement, so the whole shift has to be found by the
        // iterations.
        GvVec2 d(0, 0);
        const float residual = tracker.trackWindow(d, windowAround(32, 30, 8), images.first, images.second,
                                                   images.gradient, 25, 1.0f, PixelMotionPredictor());
        EXPECT_NEAR(d.x, dx, 0.1f);
        EXPECT_NEAR(d.y, dy, 0.1f);
        EXPECT_LT(residual, 0.01f);
    }
}

TEST(ImageWindowTracker, EdgeCases)
{
    ImageWindowTracker tracker;
    const Images flat = shiftedImages([](float, float) { return 0.5f; }, 0, 0);
    // A non-zero start makes it visible whether a call leaves the displacement alone or overwrites
    // it.
    GvVec2 d(0.25f, 0.5f);
    EXPECT_EQ(tracker.trackWindow(d, windowAround(32, 32, 5), flat.first, flat.second, flat.gradient, 25, 1.0f,
                                  PixelMotionPredictor()),
              ImageWindowTracker::kNoResult);
    EXPECT_EQ(d, GvVec2(0.25f, 0.5f)) << "a flat window leaves the displacement";

    const Images textured = shiftedImages(blob, 1, 0);
    // d still holds (0.25, 0.5) from the flat case, so the zero expected below shows that this
    // call resets it. The iteration limit is 0 here, against 25 elsewhere.
    EXPECT_EQ(tracker.trackWindow(d, windowAround(32, 30, 5), textured.first, textured.second, textured.gradient, 0,
                                  1.0f, PixelMotionPredictor()),
              ImageWindowTracker::kNoResult);
    EXPECT_EQ(d, GvVec2(0, 0)) << "no iterations";

    GvBox2 row = windowAround(32, 30, 5);
    // Collapses the window to zero height. The displacement is set to (0.5, 0.5) again first, so
    // that a reset to zero can be told from an untouched value.
    row.ymin = row.ymax = 30.0f;
    d = GvVec2(0.5f, 0.5f);
    EXPECT_EQ(tracker.trackWindow(d, row, textured.first, textured.second, textured.gradient, 25, 1.0f,
                                  PixelMotionPredictor()),
              ImageWindowTracker::kNoResult);
    EXPECT_EQ(d, GvVec2(0, 0)) << "a single row scores nothing";

    // A vertical edge: the step is along x only.
    const Images edge = shiftedImages([](float x, float) { return 1.0f / (1.0f + std::exp(-(x - 32.0f))); }, 1.5f, 0);
    // The image does not change along y, so its y gradient is zero and gives no information on
    // vertical motion. The y component must stay exactly 0, while x is only held to a tenth of a
    // pixel.
    d = GvVec2(0, 0);
    tracker.trackWindow(d, windowAround(32, 32, 6), edge.first, edge.second, edge.gradient, 25, 1.0f,
                        PixelMotionPredictor());
    EXPECT_NEAR(d.x, 1.5f, 0.1f);
    EXPECT_EQ(d.y, 0.0f);
}

// Tracks the same shift twice, the second time with 0.2 added to the searched image. A constant
// disappears once the mean is subtracted and does not alter the gradient, so both runs must agree
// in displacement and residual. The runs are compared with each other, not with the true shift.
TEST(ImageWindowTracker, MeanSubtractionIgnoresABrightnessOffset)
{
    const Images plain = shiftedImages(blob, 0.8f, 0.3f);
    const Images brighter = shiftedImages(blob, 0.8f, 0.3f, 0.2f);
    ImageWindowTracker tracker;
    tracker.subtractMean = true;
    GvVec2 a(0, 0), b(0, 0);
    const float ra = tracker.trackWindow(a, windowAround(32, 30, 8), plain.first, plain.second, plain.gradient, 25,
                                         1.0f, PixelMotionPredictor());
    const float rb = tracker.trackWindow(b, windowAround(32, 30, 8), brighter.first, brighter.second,
                                         brighter.gradient, 25, 1.0f, PixelMotionPredictor());
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(ra, rb, 1e-4f);
}

TEST(HomographyMotionPredictor, FallsBackWhereWVanishes)
{
    // With the identity plus a translation of (2, 3), pixel (4, 5) has its centre at (4.5, 5.5),
    // and the factor 2 doubles the translation to (4, 6), giving (8.5, 11.5). The second matrix
    // has a zero bottom row, so w is 0 and a division is impossible; the pixel centre comes back
    // unchanged.
    HomographyMotionPredictor p;
    p.h = {1, 0, 2, 0, 1, 3, 0, 0, 1};
    EXPECT_EQ(p(4, 5, 2.0f), GvVec2(4.5f + 4.0f, 5.5f + 6.0f));
    p.h = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(p(4, 5, 1.0f), GvVec2(4.5f, 5.5f));
}

TEST(GradientTracker, FollowsAKnownShiftForAnyNumberOfWorkers)
{
    // Positions found by the single worker, which must come first in the list. Later runs are
    // compared exactly and in order, so neither the values nor the order of the second camera's
    // features may depend on how the work is divided.
    std::vector<GvVec2> reference;
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        ShiftedPair pair(3.4f, -1.2f);
        GradientTracker tracker;
        tracker.featurePatchSize = 5;
        tracker.updateTracks(pair.first, pair.second);
        std::vector<GvVec2> found;
        for (const Feature* f : pair.second->getFeatures())
            found.push_back(f->getPosition());
        ASSERT_GT(found.size(), 30u);
        // Counts tracks whose feature moved by (3.4, -1.2) to within 0.1 pixel per axis; tracks
        // without a match are skipped. More than nine tenths must be close: with 60 found, at
        // least 55.
        int close = 0;
        for (Feature* f : pair.first->getFeatures())
            if (const Feature* g = f->getFeatureTrack()->getFeature(pair.second))
                close += std::fabs(g->getPosition().x - f->getPosition().x - 3.4f) < 0.1f &&
                         std::fabs(g->getPosition().y - f->getPosition().y + 1.2f) < 0.1f;
        EXPECT_GT(close, int(found.size()) * 9 / 10);
        EXPECT_TRUE(pair.first->hasCameraMatch(pair.second));
        if (workers == 1)
            reference = found;
        EXPECT_EQ(found, reference) << workers << " workers";
    }
}

// Results must reach the tracks and the second camera only once no worker has failed. If workers
// stored matches as they went, those finished before the exception would remain, and the empty
// camera and track lengths of 1 would not hold.
TEST(GradientTracker, AFailingWorkerLeavesTracksAndCamerasAsTheyWere)
{
    WorkerCount count(4);
    ShiftedPair pair(2.0f, 1.0f);
    FailingTracker tracker;
    tracker.featurePatchSize = 5;
    const auto& features = pair.first->getFeatures();
    ASSERT_GT(features.size(), 40u);
    tracker.failOn = features[features.size() - 2]; // in the last worker's share
    EXPECT_ANY_THROW(tracker.updateTracks(pair.first, pair.second));
    EXPECT_TRUE(pair.second->getFeatures().empty());
    for (const Feature* f : features)
        EXPECT_EQ(f->getFeatureTrack()->getTrackLength(), 1);
}

TEST(HomographyTracker, TrackFeatureOnIdenticalAndFlatImages)
{
    const BlobField field;
    ZkTextureF a, b;
    fillTexture(a, 300, 200, [&](int x, int y) { return field(float(x) + 0.5f, float(y) + 0.5f); });
    fillTexture(b, 300, 200, [&](int x, int y) { return field(float(x) + 0.5f, float(y) + 0.5f); });
    // Moves both textures off the origin, so start is a position in the placed coordinates. The
    // offset and origin checks after the call make sure that tracking leaves the textures where
    // they were.
    a.PlaceAt(10, 20);
    b.PlaceAt(10, 20);
    HomographyTracker tracker;
    tracker.featurePatchSize = 5;
    tracker.matchThreshold = 0.7f;
    // A textured spot: the strongest blob near the middle.
    GvVec2 position(-1, -1);
    float score = 0.0f;
    const GvVec2 start(161.3f, 122.7f);
    ASSERT_TRUE(tracker.trackFeature(position, score, Matrix33d::Identity(), start, a, b));
    EXPECT_NEAR(position.x, start.x, 0.01f);
    EXPECT_NEAR(position.y, start.y, 0.01f);
    EXPECT_NEAR(score, 1.0f, 1e-3f);
    EXPECT_EQ(a.xIndexer.offset, 10);
    EXPECT_EQ(b.yIndexer.origin, 20);

    ZkTextureF flat1, flat2;
    fillTexture(flat1, 300, 200, [](int, int) { return 0.5f; });
    fillTexture(flat2, 300, 200, [](int, int) { return 0.5f; });
    // The successful call overwrote position, so it is set back to a marker value; the last check
    // then shows that a failed search writes nothing to it.
    position = GvVec2(-1, -1);
    EXPECT_FALSE(tracker.trackFeature(position, score, Matrix33d::Identity(), start, flat1, flat2));
    EXPECT_EQ(position, GvVec2(-1, -1));
}

TEST(HomographyTracker, ExtendsTracksAlongLocalHomographies)
{
    // The prepared pair: keypoint-like matches through shared tracks (here: every third feature of the
    // first camera placed exactly in the second), then the rest is tracked.
    ShiftedPair pair(4.0f, 2.0f);
    const auto features = std::vector<Feature*>(pair.first->getFeatures().begin(), pair.first->getFeatures().end());
    ASSERT_GT(features.size(), 60u);
    // Seeds features 0, 3, 6 and so on with exact matches, leaving two thirds to be tracked. Of 90
    // features, 30 are seeded and 60 remain, so the later check for more than half of the total
    // asks for at least 46 new ones.
    for (std::size_t i = 0; i < features.size(); i += 3) {
        auto* g = new Feature(1.0f);
        g->setPosition(features[i]->getPosition() + GvVec2(4.0f, 2.0f));
        g->setCamera(pair.second);
        pair.second->addFeature(g);
        features[i]->getFeatureTrack()->addFeature(g, 1.0f);
    }
    HomographyTracker tracker;
    tracker.featurePatchSize = 5;
    tracker.matchThreshold = 0.95f;
    // No prepared pass: nothing is extended.
    ImageWindowTracker windowTracker;
    EXPECT_EQ(tracker.extendFeatureTrack(features[1]->getFeatureTrack(), features[1], pair.second, windowTracker), nullptr);

    // The order matters: initializeTrack prepares the pass from the seeded matches, updateTracks
    // uses it, and postTrack ends it. Outside that span extendFeatureTrack returns null. The count
    // is taken after seeding so that only tracked features enter it.
    tracker.initializeTrack(pair.first, pair.second);
    const std::size_t before = pair.second->getFeatures().size();
    tracker.updateTracks(pair.first, pair.second);
    tracker.postTrack();
    const std::size_t added = pair.second->getFeatures().size() - before;
    EXPECT_GT(added, features.size() / 2);
    for (std::size_t i = 1; i < features.size(); i += 3)
        if (const Feature* g = features[i]->getFeatureTrack()->getFeature(pair.second)) {
            EXPECT_NEAR(g->getPosition().x - features[i]->getPosition().x, 4.0f, 0.1f);
            EXPECT_NEAR(g->getPosition().y - features[i]->getPosition().y, 2.0f, 0.1f);
            EXPECT_GT(g->getFeatureStrength(), 0.95f);
        }
    // After postTrack the override finds nothing.
    EXPECT_EQ(tracker.extendFeatureTrack(features[2]->getFeatureTrack(), features[2], pair.second, windowTracker), nullptr);
}

TEST(HomographyTracker, TrackFeatureFindsTheRightPositionOrNothingOnARepetitiveTexture)
{
    // Three crossing waves: an 11 x 11 window of this texture correlates 0.9 and more with places that
    // are not its own, so the pyramid alone ends on such a place for shifts from about 13 pixels on.
    const auto waves = [](int x, int y) {
        const float fx = float(x), fy = float(y);
        return 0.5f + 0.2f * std::sin(0.31f * fx + 0.17f * fy) + 0.15f * std::sin(0.13f * fx - 0.29f * fy + 1.0f) +
               0.1f * std::sin(0.47f * fx * std::cos(0.05f * fy));
    };
    HomographyTracker tracker;
    tracker.featurePatchSize = 5;
    // A patch size of 5 gives the 11 x 11 window. At the 80-pixel level one texel covers four full
    // pixels, so five texels reach 20: a shift of 19 is within reach and 30 is not.
    tracker.matchThreshold = 0.7f;
    tracker.maxWindowScale = 3.0f;
    tracker.minLevelDivisor = 64;
    // 320 pixels wide: the coarsest tracked level is 80 wide, its window reaches 20 pixels.
    struct Case {
        int shift;
        bool reachable;
    };
    for (const Case c : {Case{0, true}, Case{6, true}, Case{13, true}, Case{19, true}, Case{30, false},
                         Case{45, false}, Case{70, false}}) {
        ZkTextureF left, right;
        fillTexture(left, 320, 240, [&](int x, int y) { return waves(x, y); });
        // Adding the shift to x moves the content left, so the match lies at start.x - shift: from
        // 100.5 with shift 13 it is 87.5. Whole-pixel shifts reproduce the same samples, which
        // allows the tight position and score limits below.
        fillTexture(right, 320, 240, [&](int x, int y) { return waves(x + c.shift, y); });
        for (const GvVec2 start : {GvVec2(100.5f, 90.5f), GvVec2(60.5f, 150.5f), GvVec2(180.5f, 40.5f)}) {
            GvVec2 position(-1.0f, -1.0f);
            float score = 0.0f;
            const bool found = tracker.trackFeature(position, score, Matrix33d::Identity(), start, left, right);
            // An unreachable shift must be reported as not found, even though other places
            // correlate above the 0.7 threshold. For shift 70 from x = 60.5 the true place would
            // be -9.5, outside the image.
            EXPECT_EQ(found, c.reachable) << "shift " << c.shift << " from " << start.x << ", " << start.y;
            if (found) {
                EXPECT_NEAR(position.x, start.x - float(c.shift), 0.01f) << "shift " << c.shift;
                EXPECT_NEAR(position.y, start.y, 0.01f) << "shift " << c.shift;
                EXPECT_GT(score, 0.99f);
            } else {
                EXPECT_EQ(position, GvVec2(-1.0f, -1.0f));
            }
        }
    }
}
