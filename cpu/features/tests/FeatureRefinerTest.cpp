/*
 * Feeds the refiner inputs whose answers are known: a start level from an image size, a rough
 * position that must move onto a synthetic corner, and one in a flat area that must stay put. The
 * corner, flat and worker-count checks share one gradient image, made from two soft edges and then
 * flipped in y.
 */
#include "FeaturesTestSupport.h"
#include "features/zkFeatureRefiner.h"

#include <gtest/gtest.h>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

float soft(float t)
{
    return 1.0f / (1.0f + std::exp(-t));
}

} // namespace

TEST(FeatureRefiner, StartLevel)
{
    EXPECT_EQ(FeatureRefiner::startLevel(1920, 1080), 1);
    EXPECT_EQ(FeatureRefiner::startLevel(720, 576), 0);
    EXPECT_EQ(FeatureRefiner::startLevel(320, 200), 0);
    EXPECT_EQ(FeatureRefiner::startLevel(2880, 2304), 2);
}

TEST(FeatureRefiner, MovesToTheCornerAndLeavesFlatAreas)
{
    ZkTextureF image;
    // Two logistic edges, at x = 40.3 and y = 30.7, multiply into one bright quadrant whose corner
    // is the known answer. Adding 0.5 samples at pixel centres.
    fillTexture(image, 96, 80, [](int x, int y) {
        return soft((float(x) + 0.5f - 40.3f) / 0.5f) * soft((float(y) + 0.5f - 30.7f) / 0.5f);
    });
    // The refiner reads gradients as the camera's gradient images hold them: the second component
    // counts upwards, against the rows.
    ZkTextureVec2 gradient;
    computeGradientImage(image, gradient);
    for (int y = 0; y < gradient.height(); ++y)
        for (int x = 0; x < gradient.width(); ++x)
            gradient.row(y)[x].y = -gradient.row(y)[x].y;
    const FeatureRefiner refiner;
    const GvVec2 corner = refiner.refine(GvVec2(42.0f, 29.0f), gradient, 1.0);
    EXPECT_NEAR(corner.x, 40.3f, 0.15f);
    EXPECT_NEAR(corner.y, 30.7f, 0.15f);

    // The edge at 40.3 is about 60 edge widths away, so the gradient here is practically zero and
    // the position must come back exactly.
    const GvVec2 flat = refiner.refine(GvVec2(10.0f, 70.0f), gradient, 1.0);
    EXPECT_EQ(flat.x, 10.0f);
    EXPECT_EQ(flat.y, 70.0f);

    std::vector<GvVec2> reference;
    // One worker comes first because its positions become the reference.
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        std::vector<GvVec2> positions;
        for (int k = 0; k < 20; ++k)
            positions.emplace_back(36.0f + 0.4f * float(k), 27.0f + 0.3f * float(k));
        refiner.processLevel(positions, gradient, 1.0);
        if (workers == 1) {
            reference = positions;
            continue;
        }
        for (std::size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(positions[i].x, reference[i].x) << workers << " workers";
    }
}
