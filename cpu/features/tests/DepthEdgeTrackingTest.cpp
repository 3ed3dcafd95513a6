// Tracking corners across a depth edge: a nearer textured surface in front of another, the pair
// rectified, so every true match lies on its own row at its surface's disparity. A window that straddles
// the edge (or covers background the nearer surface hides in the second view) can correlate well as a
// whole at a place that is neither surface's; tracked back, it does not return to its corner. The
// homography tracker's return check refuses those tracks and keeps the ones whose window lies on one
// surface.
#include "CameraTestSupport.h"
#include "features/zkHomographyTracker.h"
#include "features/zkKLTFeatureDetector.h"

#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kPatch = 5;

// The pair: the background surface everywhere at disparity `far`, the nearer surface from column `edge`
// of the first view on at disparity `near` (a first-view pixel x is seen at x - disparity in the second).
struct DepthEdge {
    float edge;
    float far;
    float near;

    BlobField background{260, 500.0f, 300.0f};
    BlobField foreground{200, 500.0f, 400.0f};

    float nearer(float x, float y) const { return foreground(y * 1.3f + 40.0f, x * 0.8f); }
    float firstView(float x, float y) const { return x >= edge ? nearer(x, y) : background(x, y); }
    float secondView(float x, float y) const
    {
        return x + near >= edge ? nearer(x + near, y) : background(x + far, y);
    }
    float disparity(float x) const { return x >= edge ? near : far; }
    // Whether a feature's correlation window lies wholly on one surface and is wholly seen in the second
    // view (background pixels from edge - (near - far) on are hidden there), with a pixel to spare.
    bool onOneSurface(float x) const
    {
        return x + float(kPatch) + 1.0f < edge - (near - far) || x - float(kPatch) - 1.0f > edge;
    }
};

struct Tracked {
    GvVec2 from;
    GvVec2 to;
};

// Corners of the first view tracked into the second under homographies fitted to exact matches on a grid
// (as keypoint matches would give), with the return check set or left off.
std::vector<Tracked> trackAcross(const DepthEdge& pair, bool checked)
{
    const auto first = [&](float x, float y) { return pair.firstView(x, y); };
    const auto second = [&](float x, float y) { return pair.secondView(x, y); };
    Scene keys;
    Camera* firstKeys = makeCamera(keys, 0, 1.0, kWidth, kHeight, first);
    Camera* secondKeys = makeCamera(keys, 0, 2.0, kWidth, kHeight, second);
    for (float y = 12.5f; y < float(kHeight) - 12.0f; y += 12.0f)
        for (float x = 12.5f; x < float(kWidth) - 12.0f; x += 12.0f) {
            if (x < pair.edge && x >= pair.edge - (pair.near - pair.far))
                continue; // hidden in the second view
            auto* a = new Feature(1.0f);
            a->setPosition({x, y});
            a->setCamera(firstKeys);
            firstKeys->addFeature(a);
            auto* b = new Feature(1.0f);
            b->setPosition({x - pair.disparity(x), y});
            b->setCamera(secondKeys);
            secondKeys->addFeature(b);
            auto* track = new FeatureTrack(a);
            track->addFeature(b, 1.0f);
            keys.addFeatureTrack(track);
        }

    Scene scene;
    Camera* firstCamera = makeCamera(scene, 0, 1.0, kWidth, kHeight, first);
    Camera* secondCamera = makeCamera(scene, 0, 2.0, kWidth, kHeight, second);
    KLTFeatureDetector detector;
    detector.featureSeparation = 9;
    detector.featureSpread = 0.99f;
    detector.minFeatureSeparation = 9;
    detector.detectFeatures(firstCamera, 400, false);
    for (Feature* f : firstCamera->getFeatures())
        scene.addFeatureTrack(new FeatureTrack(f));

    HomographyTracker tracker;
    tracker.featurePatchSize = kPatch;
    tracker.matchThreshold = 0.95f;
    tracker.maxWindowScale = 3.0f;
    tracker.minLevelDivisor = 64;
    if (checked)
        tracker.maxReturnDistance = 0.1f;
    tracker.initializeTrack(firstKeys, secondKeys);
    tracker.updateTracks(firstCamera, secondCamera);
    tracker.postTrack();
    std::vector<Tracked> tracked;
    for (const Feature* f : firstCamera->getFeatures())
        if (const Feature* g = f->getFeatureTrack()->getFeature(secondCamera))
            tracked.push_back({f->getPosition(), g->getPosition()});
    return tracked;
}

// How far a track is off its row, and off the column a surface's disparity gives it (a corner on the edge
// itself is the nearer surface's outline: it may go with either).
struct Error {
    float row;
    float column;
};
Error errorOf(const DepthEdge& pair, const Tracked& t)
{
    float column = std::fabs(t.to.x - (t.from.x - pair.disparity(t.from.x)));
    if (std::fabs(t.from.x - pair.edge) <= 1.0f)
        column = std::min(column, std::fabs(t.to.x - (t.from.x - pair.near)));
    return {std::fabs(t.to.y - t.from.y), column};
}

} // namespace

TEST(HomographyTracker, ChecksRefuseTracksAcrossADepthEdgeAndKeepTheRest)
{
    // Jumps of 7, 17 and 4 pixels, at whole and fractional places and disparities.
    for (const DepthEdge& pair : {DepthEdge{200.5f, 2.0f, 9.0f}, DepthEdge{190.0f, -3.0f, 14.0f},
                                  DepthEdge{210.25f, 1.5f, 5.5f}}) {
        SCOPED_TRACE("edge " + std::to_string(pair.edge) + ", disparities " + std::to_string(pair.far) + " and " +
                     std::to_string(pair.near));
        const std::vector<Tracked> plain = trackAcross(pair, false);
        const std::vector<Tracked> checked = trackAcross(pair, true);

        // Without the check some tracks across the edge are off their row by more than half a pixel.
        EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [&](const Tracked& t) { return errorOf(pair, t).row > 0.5f; }));

        // With it no track is, every track is near a surface's column, and every track whose window
        // lies on one surface, away from the image's border, is kept at its place.
        for (const Tracked& t : checked) {
            EXPECT_LT(errorOf(pair, t).row, 0.5f) << "from " << t.from.x << ", " << t.from.y;
            EXPECT_LT(errorOf(pair, t).column, 0.75f) << "from " << t.from.x << ", " << t.from.y;
        }
        int clean = 0, kept = 0;
        for (const Tracked& t : plain) {
            const bool inside = std::min({t.from.x, t.from.y, float(kWidth) - t.from.x, float(kHeight) - t.from.y}) > 15.0f;
            if (!inside || !pair.onOneSurface(t.from.x) || std::max(errorOf(pair, t).row, errorOf(pair, t).column) > 0.1f)
                continue;
            ++clean;
            kept += std::count_if(checked.begin(), checked.end(), [&](const Tracked& u) {
                return u.from == t.from && std::hypot(u.to.x - t.to.x, u.to.y - t.to.y) < 1e-3f;
            });
        }
        EXPECT_GT(clean, 100);
        EXPECT_EQ(kept, clean);
    }
}
