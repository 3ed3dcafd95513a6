/*
 * Checks lens distortion on single points first, then on the features of a synthetic camera pair.
 * The handler maps a distorted point to its undistorted position, and the displacement calculator
 * built on it inverts that mapping. Scene and camera calls apply the same model to whole sets of
 * features, and the scene can take it back.
 */
#include "SyntheticScene.h"

#include "geometry/zkLensDistortion.h"

#include <gtest/gtest.h>

using namespace GeometryTesting;
using namespace Zelkor::LensDistortion;

namespace {

// Normalisation that leaves positions as they are, so normalised and pixel forms coincide.
NormalisationParams identity()
{
    NormalisationParams params;
    params.scale[0] = params.scale[1] = 1.0f;
    params.offset[0] = params.offset[1] = 0.0f;
    return params;
}

} // namespace

TEST(LensDistortion, DivisionModelAndItsInverse)
{
    LensModel model;
    model.coefficients = {0.1f};
    const LensDistortionHandler handler(model, identity());
    // At radius 1 the divisor is 1 + 0.1 = 1.1, so x goes from 1 to 1/1.1, about 0.909, and the
    // inverse below must bring it back to 1.
    const GvVec2 undistorted = handler.undistort({1.0f, 0.0f});
    EXPECT_FLOAT_EQ(undistorted.x, 1.0f / 1.1f);
    EXPECT_FLOAT_EQ(undistorted.y, 0.0f);
    const GvVec2 distorted = DisplacementCalculator(handler, 5).distortPoint({1.0f / 1.1f, 0.0f});
    EXPECT_NEAR(distorted.x, 1.0f, 1e-6f);
    EXPECT_NEAR(distorted.y, 0.0f, 1e-7f);
    // Round trip off the axis, with both coefficients and the cross terms.
    model.coefficients = {0.08f, -0.02f};
    model.xCrossTerm = 0.01f;
    model.yCrossTerm = -0.01f;
    const LensDistortionHandler general(model, identity());
    const GvVec2 p(0.6f, -0.4f);
    const GvVec2 back = general.undistort(DisplacementCalculator(general, 5).distortPoint(p));
    EXPECT_NEAR(back.x, p.x, 1e-5f);
    EXPECT_NEAR(back.y, p.y, 1e-5f);
}

TEST(LensDistortion, TheDefaultModelChangesNothing)
{
    LensModel model;
    EXPECT_TRUE(model.isAllZero());
    SyntheticPair pair(3, 0.0, 0.0, 1);
    const GvVec2 before = pair.list[0]->first->getPosition();
    EXPECT_EQ(pair.left->getUndistortedPosition(pair.list[0]->first, model), before);
    EXPECT_FALSE(pair.left->undistortFeatures(model));
    pair.scene.undistortCameras();
    EXPECT_EQ(pair.list[0]->first->getPosition(), before);
    const GvBox2 box{0.2f, 10.6f, 0.0f, 5.5f};
    // Even a zero model rounds the bounds outwards to whole numbers: 0.2 down to 0, 10.6 up to 11
    // and 5.5 up to 6.
    const GvBox2 rounded = LensDistortionHandler(model, NormalisationParams::forBox(1920, 1080, 1.0)).getBoundingBox(box);
    EXPECT_EQ(rounded, (GvBox2{0.0f, 11.0f, 0.0f, 6.0f}));
}

TEST(LensDistortion, CamerasUndistortAndRestoreTheirFeatures)
{
    SyntheticPair pair(4, 0.0, 0.0, 1);
    LensModel model;
    model.coefficients = {0.05f};
    pair.scene.setLensModel(model);
    const GvVec2 before = pair.list[0]->first->getPosition();
    pair.scene.undistortCameras();
    // Holds only for a feature off the distortion centre, which the model leaves fixed.
    EXPECT_NE(pair.list[0]->first->getPosition(), before);
    EXPECT_FALSE(pair.left->undistortFeatures(model)); // already undistorted
    pair.scene.restoreCameraDistortion();
    EXPECT_EQ(pair.list[0]->first->getPosition(), before);
}
