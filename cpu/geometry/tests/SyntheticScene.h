#pragma once

// Synthetic two-camera scenes with known geometry for the geometry tests and benchmarks.

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkFundamentalMatrix.h"
#include "geometry/zkPointainer.h"
#include "geometry/zkScene.h"

#include <vector>

namespace GeometryTesting {

using namespace Zelkor;
using namespace Zelkor::Geomkit;

// Pixel projections K [R | t] of a 1920 x 1080 stereo pair: focal 1500 px, principal point at the centre,
// the right camera 0.5 units to the right, turned 3 degrees inwards and tilted 1 degree.
Matrix34d leftProjection();
Matrix34d rightProjection();
Matrix34d pixelProjection(double yawDegrees, double pitchDegrees, const Vector3d& centre);
inline constexpr int kWidth = 1920, kHeight = 1080;
inline const ZkRectI kBox{0, 0, kWidth - 1, kHeight - 1};

// Points in front of both cameras, matched with Gaussian pixel noise; a fraction of the matches are
// outliers (the second position anywhere in the image). Deterministic for a seed.
struct SyntheticPair {
    SyntheticPair(int count, double noisePixels, double outlierFraction, unsigned seed, bool planar = false);

    Scene scene;
    Camera* left;
    Camera* right;
    std::vector<Vector4d> points;
    std::vector<GvVec2> exactLeft, exactRight; // noise-free pixel positions
    Pointainer<FeatureMatch> matches;
    std::vector<FeatureMatch*> list;
    std::vector<bool> outlier;

    // The true fundamental matrix in conditioned coordinates.
    FundamentalMatrix trueF() const;
    // Mean symmetric epipolar distance (pixels) of the exact positions under a conditioned F.
    double meanEpipolarDistance(const FundamentalMatrix& conditionedF) const;
};

// Adds a feature at a pixel position to a camera (the camera owns it).
Feature* addFeature(Camera* camera, const GvVec2& position);

} // namespace GeometryTesting
