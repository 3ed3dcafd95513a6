/*
 * Exercises the corner and scale-space keypoint detectors on cameras rendered from a synthetic
 * blob field. A detector adds its features to the camera and returns the same pointers, and the
 * descriptor builder then fills in the keypoints among them. The last test runs the whole chain on
 * damaged pixels: detection, descriptors, then matching against a clean camera. Cameras are
 * created in a scene local to the test, so feature pointers are used only while that scene is
 * alive.
 */
#include "CameraTestSupport.h"
#include "features/zkKLTFeatureDetector.h"
#include "features/zkKeypointCameraMatcher.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetection.h"
#include "features/zkMultiScaleHarrisDetector.h"

#include <geometry/zkFeature.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// The solver's corner detector settings.
KLTFeatureDetector solverDetector()
{
    // A separation of 9 and a patch size of 5 are in working-grid pixels; the tests convert them
    // to image pixels where the working scale is not 1.
    KLTFeatureDetector detector;
    detector.patchSize = 5;
    detector.featureSeparation = 9;
    detector.featureSpread = 0.99f;
    detector.minFeatureSeparation = 9;
    detector.refine = true;
    return detector;
}

} // namespace

TEST(KLTFeatureDetector, FindsCornersInFullResolutionPixelsAndLeavesExistingFeaturesAlone)
{
    Scene scene;
    // The field spans 400 by 300 by default, so dividing by 3.6 below stretches it over the whole
    // 1440 by 1080 image.
    const BlobField field;
    // 1440 x 1080: working scale 0.5, so positions come back doubled from the working grid.
    Camera* camera = makeCamera(scene, 0, 1.0, 1440, 1080, [&](float x, float y) { return field(x / 3.6f, y / 3.6f); });
    ASSERT_DOUBLE_EQ(camera->getWorkingScale(), 0.5);
    auto* existing = new Feature(1.0f);
    existing->setPosition({700.123f, 501.457f});
    existing->setCamera(camera);
    camera->addFeature(existing);
    // Read back rather than taken from the literals, because the camera may round a position when
    // it is set. The later exact comparisons then detect only changes made by the detector.
    const GvVec2 before = existing->getPosition();

    KLTFeatureDetector detector = solverDetector();
    const std::vector<Feature*> found = detector.detectFeatures(camera, 100, false);
    ASSERT_GT(found.size(), 20u);
    EXPECT_LE(found.size(), 100u);
    // The extra one is the feature added by hand. It stays first in the camera's list, which is
    // why found[i] is compared with entry i + 1 below.
    EXPECT_EQ(camera->getFeatures().size(), found.size() + 1);
    EXPECT_EQ(existing->getPosition().x, before.x);
    EXPECT_EQ(existing->getPosition().y, before.y);
    float largestX = 0.0f;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(camera->getFeatures()[i + 1], found[i]);
        EXPECT_EQ(found[i]->getCamera(), camera);
        const GvVec2 p = found[i]->getPosition();
        largestX = std::max(largestX, p.x);
        // Outside the border band of patch size + 1 working pixels and away from the existing feature.
        EXPECT_GE(p.x, 12.0f);
        EXPECT_LT(p.x, 1440.0f - 12.0f);
        EXPECT_FALSE(std::fabs(p.x - before.x) < 18.0f && std::fabs(p.y - before.y) < 18.0f) << i;
    }
    // The working grid is only 720 wide, so a position left in its coordinates could not exceed
    // this.
    EXPECT_GT(largestX, 720.0f) << "positions are in full-resolution pixels";
}

TEST(KLTFeatureDetector, FlatOrImagelessCameraGivesNothing)
{
    Scene scene;
    Camera* flat = makeCamera(scene, 0, 1.0, 200, 150, [](float, float) { return 0.5f; });
    // Created directly instead of through makeCamera, so no luminance image is ever set on it.
    Camera* empty = scene.createCamera(1, 1.0, {0, 0, 199, 149}, 1.0f, 1.0f);
    KLTFeatureDetector detector = solverDetector();
    EXPECT_TRUE(detector.detectFeatures(flat, 50, false).empty());
    EXPECT_TRUE(detector.detectFeatures(empty, 50, false).empty());
    // An empty return value alone would not show that the camera was left untouched.
    EXPECT_TRUE(flat->getFeatures().empty());
}

TEST(KLTFeatureDetector, SameFeaturesForOneTwoAndEightWorkers)
{
    const BlobField field;
    std::vector<GvVec2> reference;
    // One worker must come first, because that run fills the reference the others are compared
    // with.
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        // A fresh scene for every run keeps features found earlier from influencing the next
        // detection.
        Scene scene;
        Camera* camera = makeCamera(scene, 0, 1.0, 400, 300, field);
        KLTFeatureDetector detector = solverDetector();
        std::vector<GvVec2> positions;
        for (const Feature* f : detector.detectFeatures(camera, 200, false))
            positions.push_back(f->getPosition());
        if (workers == 1)
            reference = positions;
        // The sizes must match before the loop indexes both lists, hence an assertion that ends
        // the test.
        ASSERT_EQ(positions.size(), reference.size()) << workers;
        for (std::size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(positions[i], reference[i]) << workers << " workers, feature " << i;
    }
}

TEST(MultiScaleHarrisDetector, KeypointsOfACameraWithDescriptors)
{
    Scene scene;
    const BlobField field;
    Camera* camera = makeCamera(scene, 0, 1.0, 400, 300, field);
    MultiScaleHarrisDetector detector; // the solver's settings
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(camera->imageMipMap);
    const std::vector<Feature*> found = detector.detectFeatures(camera, &pyramid, 150, false);
    ASSERT_GT(found.size(), 30u);
    ASSERT_EQ(camera->getFeatures().size(), found.size());
    for (Feature* f : found) {
        // The list holds base pointers, so the cast proves that this detector creates keypoints.
        // It also justifies the static cast used after the descriptors are built.
        auto* k = dynamic_cast<Keypoint*>(f);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->type, 2);
        EXPECT_EQ(k->getCamera(), camera);
        EXPECT_GE(k->level, 1);
        EXPECT_GT(k->scale, 0.0f);
        EXPECT_GE(k->getPosition().x, 0.0f);
        EXPECT_LT(k->getPosition().x, 400.0f);
        // Detection leaves descriptors empty; they appear only once the builder has run.
        EXPECT_EQ(k->descriptor.size(), 0);
    }
    // A plain feature in the list is skipped by the descriptor builder.
    auto* plain = new Feature(1.0f);
    camera->addFeature(plain);
    KeypointDescriptorBuilder::buildDescriptors(camera, &pyramid);
    // Walks the detector's own list, not the camera's, which now also holds the plain feature that
    // is no Keypoint.
    for (Feature* f : found) {
        const auto* k = static_cast<Keypoint*>(f);
        ASSERT_EQ(k->descriptor.size(), KeypointDescriptorBuilder::kDescriptorSize);
        EXPECT_NEAR(k->descriptor.norm(), 1.0f, 1e-4f);
    }
    // The virtual form builds its own pyramid: the same keypoints.
    Scene other;
    Camera* again = makeCamera(other, 0, 1.0, 400, 300, field);
    const std::vector<Feature*> second = detector.detectFeatures(again, 150, false);
    ASSERT_EQ(second.size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(second[i]->getPosition(), found[i]->getPosition());
    Camera* imageless = other.createCamera(1, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    EXPECT_TRUE(detector.detectFeatures(imageless, 10, false).empty());
}

// The minimum response is a contrast threshold: the keypoints kept are candidates that reach it (the faint
// ones are never selected).
TEST(MultiScaleHarrisDetector, MinimumResponseKeepsTheFaintCandidatesOut)
{
    const BlobField field;
    // The keypoints selected at a minimum response, and the candidates that reach it (image positions).
    const auto keypointsAt = [&](float minimumResponse) {
        Scene scene;
        Camera* camera = makeCamera(scene, 0, 1.0, 400, 300, field);
        MultiScaleHarrisDetector detector;
        detector.minimumResponse = minimumResponse;
        ScaleSpacePyramid pyramid;
        pyramid.buildImagePyramid(camera->imageMipMap);
        // Positions are returned by value because the scene, and the features with it, end with
        // the lambda.
        std::vector<GvVec2> positions;
        for (Feature* f : detector.detectFeatures(camera, &pyramid, 1, true))
            positions.push_back(f->getPosition());
        std::vector<ScaleSpaceKeypoint> candidates;
        // Runs the raw detection on the same pyramid, giving every candidate before any selection
        // by the detector.
        MultiScaleHarrisFeatureDetection(pyramid, candidates).run();
        std::vector<GvVec2> strong;
        std::vector<float> responses;
        for (const ScaleSpaceKeypoint& k : candidates) {
            responses.push_back(k.response);
            if (k.response >= minimumResponse)
                strong.push_back(pyramid.toImage(k.position));
        }
        std::sort(responses.begin(), responses.end());
        return std::make_tuple(positions, strong, responses);
    };
    const auto [every, candidates, responses] = keypointsAt(0.0f);
    ASSERT_GT(responses.size(), 20u);
    // The middle response serves as the minimum, so the threshold adapts to the image. With 21
    // candidates it is the one at index 10, which leaves ten at or below it in sorted order.
    const auto [kept, strong, unused] = keypointsAt(responses[responses.size() / 2]);
    ASSERT_FALSE(kept.empty());
    // Without a drop in the count the threshold would have had no visible effect, and the check
    // below could pass trivially.
    EXPECT_LT(kept.size(), every.size());
    for (const GvVec2& p : kept)
        EXPECT_TRUE(std::any_of(strong.begin(), strong.end(), [&](const GvVec2& q) {
            return std::hypot(q.x - p.x, q.y - p.y) < 0.002f; // camera positions keep three decimals
        })) << p.x << ", " << p.y;
}

// Non-finite pixels neither crash a detector nor give a feature a non-finite position.
TEST(CameraDetectors, NonFinitePixels)
{
    Scene scene;
    const BlobField field;
    // Pixel centres from 100.5 to 139.5 across and 60.5 to 89.5 down are replaced: 20 columns of
    // NaN followed by 20 of infinity, over 30 rows.
    Camera* camera = makeCamera(scene, 0, 1.0, 300, 200, [&](float x, float y) {
        if (x > 100 && x < 140 && y > 60 && y < 90)
            return x < 120 ? NAN : INFINITY;
        return field(x, y);
    });
    KLTFeatureDetector corners = solverDetector();
    MultiScaleHarrisDetector keypoints;
    std::vector<Feature*> found = corners.detectFeatures(camera, 100, false);
    const std::vector<Feature*> more = keypoints.detectFeatures(camera, 100, false);
    found.insert(found.end(), more.begin(), more.end());
    // Guards the loop below, which would pass without checking anything if the bad block had
    // suppressed all detections.
    EXPECT_FALSE(found.empty());
    for (const Feature* f : found) {
        EXPECT_TRUE(std::isfinite(f->getPosition().x));
        EXPECT_TRUE(std::isfinite(f->getPosition().y));
    }
    // Matched against a clean view: every match has finite positions.
    Camera* clean = makeCamera(scene, 1, 1.0, 300, 200, field);
    for (Camera* c : {camera, clean}) {
        ScaleSpacePyramid pyramid;
        pyramid.buildImagePyramid(c->imageMipMap);
        // The damaged camera already has its keypoints from above, and detecting again would add
        // to them. Only the clean one still needs them before its descriptors are built.
        if (c == clean)
            keypoints.detectFeatures(c, &pyramid, 100, false);
        KeypointDescriptorBuilder::buildDescriptors(c, &pyramid);
    }
    KeypointCameraMatcher matcher(camera, clean, 0.8f);
    matcher.createMatches();
    for (const FeatureMatch* m : matcher.getMatches())
        EXPECT_TRUE(std::isfinite(m->first->getPosition().x) && std::isfinite(m->second->getPosition().x));
}
