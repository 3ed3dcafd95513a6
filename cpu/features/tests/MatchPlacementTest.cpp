#include "CameraTestSupport.h"
#include "features/zkMatchPlacement.h"

#include <geometry/zkFeature.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// Matches on a grid of left positions of a scene and its copy shifted by `shift`, the right features
// misplaced by up to two pixels in both directions (as keypoints of the two images found on different
// points of one structure), and the right positions after placement.
struct MisplacedMatches {
    std::vector<std::unique_ptr<Feature>> features;
    std::vector<std::unique_ptr<FeatureMatch>> owned;
    std::vector<FeatureMatch*> matches;

    MisplacedMatches(Camera* left, Camera* right, GvVec2 shift)
    {
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 10; ++i) {
                const GvVec2 p(40.0f + 35.0f * float(i) + 0.3f * float(j), 40.0f + 30.0f * float(j));
                const GvVec2 slip(2.0f * std::sin(1.7f * float(i + 10 * j)), 2.0f * std::cos(2.3f * float(i + 10 * j)));
                auto l = std::make_unique<Feature>(), r = std::make_unique<Feature>();
                l->setPosition(p);
                l->setCamera(left);
                r->setPosition(p - shift + slip);
                r->setCamera(right);
                owned.push_back(std::make_unique<FeatureMatch>(FeatureMatch{l.get(), r.get(), 0.0f}));
                matches.push_back(owned.back().get());
                features.push_back(std::move(l));
                features.push_back(std::move(r));
            }
    }
    std::vector<GvVec2> rights() const
    {
        std::vector<GvVec2> out;
        for (const FeatureMatch* m : matches)
            out.push_back(m->second->getPosition());
        return out;
    }
};

} // namespace

// Right features misplaced by up to two pixels are moved to where the left window really lies in the
// right image, most to a tenth of a pixel, with the same positions for any number of workers.
TEST(MatchPlacement, MisplacedMatchesOfAKnownShiftAreMovedToTheTruePosition)
{
    const BlobField field;
    const GvVec2 shift(7.25f, -1.6f);
    std::vector<GvVec2> reference;
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        Scene scene;
        Camera* left = makeCamera(scene, 0, 1.0, 400, 300, field);
        Camera* right = makeCamera(scene, 1, 1.0, 400, 300, [&](float x, float y) { return field(x + shift.x, y + shift.y); });
        MisplacedMatches set(left, right, shift);
        placeMatchesByWindowTracking(*left, *right, set.matches);
        const std::vector<GvVec2> placed = set.rights();
        std::vector<double> errors;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const GvVec2 truth = set.matches[i]->first->getPosition() - shift;
            errors.push_back(std::hypot(placed[i].x - truth.x, placed[i].y - truth.y));
        }
        std::sort(errors.begin(), errors.end());
        // Windows on the flat parts of the scene between its blobs cannot be placed and stay as they were;
        // the others start under a motion fitted to misplaced neighbours, slightly sheared.
        EXPECT_LT(errors[errors.size() * 8 / 10], 0.1) << workers << " workers";
        EXPECT_LT(errors[errors.size() / 2], 0.05) << workers << " workers";
        if (workers == 1)
            reference = placed;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(placed[i].x, reference[i].x) << workers << " workers, match " << i;
            EXPECT_EQ(placed[i].y, reference[i].y) << workers << " workers, match " << i;
        }
    }
}

// Nothing moves without images, or with too few matches to fit the motion around each one.
TEST(MatchPlacement, LeavesMatchesAloneWithoutImagesOrNeighbours)
{
    const BlobField field;
    const GvVec2 shift(3.0f, 0.0f);
    Scene scene;
    Camera* left = makeCamera(scene, 0, 1.0, 400, 300, field);
    Camera* right = makeCamera(scene, 1, 1.0, 400, 300, [&](float x, float y) { return field(x + shift.x, y); });
    Camera* bare = scene.createCamera(2, 1.0, {0, 0, 399, 299}, 1.0f, 1.0f);

    MisplacedMatches withoutImage(left, bare, shift);
    const std::vector<GvVec2> before = withoutImage.rights();
    placeMatchesByWindowTracking(*left, *bare, withoutImage.matches);
    EXPECT_EQ(withoutImage.rights(), before);

    MisplacedMatches few(left, right, shift);
    few.matches.resize(5);
    const std::vector<GvVec2> fewBefore = few.rights();
    placeMatchesByWindowTracking(*left, *right, few.matches);
    EXPECT_EQ(few.rights(), fewBefore);

    placeMatchesByWindowTracking(*left, *right, {});
}
