#include "FeaturesTestSupport.h"
#include "features/zkMultiScaleHarrisDetection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// A continuous scene in scene units: soft-edged rotated squares of several sizes on a gentle ramp. An
// image of it at scale s and offset t puts the scene point u at image position s u + t (pixel centres at
// integer + 0.5), so the same corners appear in every image, each sampled on its own pixel grid.
float scene(float u, float v)
{
    float value = 0.3f + 0.0004f * u;
    for (int i = 0; i < 24; ++i) {
        const float cx = 40.0f + float((i * 97) % 560), cy = 40.0f + float((i * 61) % 280);
        const float half = 6.0f + float((i * 7) % 17), a = 0.37f * float(i);
        const float du = u - cx, dv = v - cy;
        const float along = std::cos(a) * du + std::sin(a) * dv, across = -std::sin(a) * du + std::cos(a) * dv;
        const float inside = (0.5f - 0.5f * std::tanh((std::fabs(along) - half) / 0.7f)) *
                             (0.5f - 0.5f * std::tanh((std::fabs(across) - half * 0.6f) / 0.7f));
        value += (i % 2 ? 0.35f : -0.25f) * inside;
    }
    return value;
}

struct View {
    float scale;
    GvVec2 offset;
};

// The keypoints of the scene's view, in image pixels, with the level they were found at.
std::vector<ScaleSpaceKeypoint> keypointsOf(const View& view)
{
    const int width = int(std::lround(640.0f * view.scale)), height = int(std::lround(360.0f * view.scale));
    ZkMipTexF image;
    fillImage(image, width, height, [&](int x, int y) {
        return scene((float(x) + 0.5f - view.offset.x) / view.scale, (float(y) + 0.5f - view.offset.y) / view.scale);
    });
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(image);
    std::vector<ScaleSpaceKeypoint> found;
    MultiScaleHarrisFeatureDetection(pyramid, found).run();
    for (ScaleSpaceKeypoint& kp : found)
        kp.position = pyramid.toImage(kp.position);
    return found;
}

} // namespace

// Keypoints of one scene seen at another scale and sub-pixel offset land, on average, where the scene
// maps them: no half-pixel slip between pixel centres and corners, and no wrong scale, in the working
// image (doubled up to 2048 pixels, brought to 4096 above), in the levels or in the way back to image
// pixels. Such a fault moves every keypoint of a level or an image alike, so it shows in the mean
// offset of the keypoints found in both views, however scattered single keypoints are.
TEST(KeypointPlacement, KeypointsFollowTheSceneAcrossScalesAndSubPixelOffsets)
{
    const View reference{1.0f, {0.0f, 0.0f}};
    const std::vector<ScaleSpaceKeypoint> base = keypointsOf(reference);
    ASSERT_GT(base.size(), 50u);
    const struct {
        View view;
        const char* what;
    } cases[] = {
        {{1.0f, {0.37f, -0.62f}}, "sub-pixel shift, same working scale"},
        {{0.8f, {0.25f, 0.5f}}, "reduced, same working scale"},
        {{1.25f, {-0.3f, 0.41f}}, "enlarged, same working scale"},
        {{2.5f, {0.5f, -0.25f}}, "enlarged past 1024 pixels, same working scale"},
        {{4.0f, {0.5f, -0.25f}}, "enlarged past 2048 pixels: working scale 1.6 instead of 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ScaleSpaceKeypoint> other = keypointsOf(c.view);
        double sumX = 0.0, sumY = 0.0;
        int pairs = 0;
        for (const ScaleSpaceKeypoint& kp : base) {
            const GvVec2 expected(kp.position.x * c.view.scale + c.view.offset.x,
                                  kp.position.y * c.view.scale + c.view.offset.y);
            const ScaleSpaceKeypoint* nearest = nullptr;
            float best = 0.75f * c.view.scale;
            for (const ScaleSpaceKeypoint& candidate : other) {
                const float d = std::hypot(candidate.position.x - expected.x, candidate.position.y - expected.y);
                if (d < best) {
                    best = d;
                    nearest = &candidate;
                }
            }
            if (!nearest)
                continue;
            sumX += (nearest->position.x - expected.x) / c.view.scale;
            sumY += (nearest->position.y - expected.y) / c.view.scale;
            ++pairs;
        }
        ASSERT_GT(pairs, 30);
        EXPECT_NEAR(sumX / pairs, 0.0, 0.05) << pairs << " keypoints found in both views";
        EXPECT_NEAR(sumY / pairs, 0.0, 0.05) << pairs << " keypoints found in both views";
    }
}

// The keypoints of a scene drawn larger or smaller are found again where the scene maps them, most to
// half a pixel: each keypoint is placed on its own level's corner map. Carried down through the finer
// levels' maps instead, a keypoint lands on whichever finer maximum is nearest, another one in each
// image when the scale differs (then 78 % at 0.8 and 61 % at 1.25).
TEST(KeypointPlacement, KeypointsOfAScaledSceneAreFoundAgain)
{
    const std::vector<ScaleSpaceKeypoint> base = keypointsOf({1.0f, {0.0f, 0.0f}});
    ASSERT_GT(base.size(), 50u);
    for (float scale : {0.8f, 1.25f}) {
        const View view{scale, {0.25f, 0.5f}};
        const std::vector<ScaleSpaceKeypoint> other = keypointsOf(view);
        int found = 0;
        for (const ScaleSpaceKeypoint& kp : base) {
            const GvVec2 expected(kp.position.x * scale + view.offset.x, kp.position.y * scale + view.offset.y);
            found += std::any_of(other.begin(), other.end(), [&](const ScaleSpaceKeypoint& c) {
                return std::hypot(c.position.x - expected.x, c.position.y - expected.y) <= 0.5f;
            });
        }
        EXPECT_GE(found, int(base.size()) * 8 / 10) << "scale " << scale << ", of " << base.size();
    }
}
