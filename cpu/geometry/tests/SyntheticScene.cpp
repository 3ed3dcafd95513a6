/*
 * Builds the camera pair and the matched features that geometry tests measure against. The
 * constructor of SyntheticPair sets up both cameras, draws points in space, projects them through
 * each camera and keeps the exact pixels beside the noisy or replaced ones given to the features.
 * trueF and meanEpipolarDistance then describe or judge a fundamental matrix by that exact
 * geometry, not by the disturbed matches.
 */
#include "SyntheticScene.h"

#include "geometry/zkProjectionMatrix.h"

#include <Eigen/Geometry>

#include <cmath>
#include <random>

namespace GeometryTesting {

Matrix34d pixelProjection(double yawDegrees, double pitchDegrees, const Vector3d& centre)
{
    const double yaw = yawDegrees * M_PI / 180.0, pitch = pitchDegrees * M_PI / 180.0;
    // The yaw about Y acts on a point first and the pitch about X second; swapping the factors
    // gives a different rotation.
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()) *
                               Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()))
                                  .toRotationMatrix();
    Matrix33d K;
    K << 1500.0, 0.0, kWidth / 2.0, 0.0, 1500.0, kHeight / 2.0, 0.0, 0.0, 1.0;
    return ProjectionMatrix::metricMatrix(K, Matrix33d(R), centre);
}

Matrix34d leftProjection()
{
    return pixelProjection(0.0, 0.0, Vector3d(0.0, 0.0, 0.0));
}

Matrix34d rightProjection()
{
    return pixelProjection(-3.0, 1.0, Vector3d(0.5, 0.0, 0.0));
}

Feature* addFeature(Camera* camera, const GvVec2& position)
{
    auto* feature = new Feature();
    feature->setPosition(position);
    camera->addFeature(feature);
    feature->setCamera(camera);
    return feature;
}

namespace {

GvVec2 projectPixel(const Matrix34d& P, const Vector4d& X)
{
    const Vector3d x = P * X;
    return {float(x(0) / x(2)), float(x(1) / x(2))};
}

} // namespace

SyntheticPair::SyntheticPair(int count, double noisePixels, double outlierFraction, unsigned seed, bool planar)
{
    left = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    right = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
    left->setProjectionMatrix(leftProjection());
    right->setProjectionMatrix(rightProjection());
    // One generator feeds all the distributions, so adding or moving a draw changes the later
    // values for the same seed.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(-3.0, 3.0), y(-1.8, 1.8), z(6.0, 15.0);
    std::uniform_real_distribution<double> u(0.0, kWidth), v(0.0, kHeight), unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        const double depth = planar ? 10.0 + 0.3 * x(random) : z(random);
        // Scaling by depth / 10 keeps the image spread equal at every depth: the left pixel column
        // is 960 + 150 x, from 510 to 1410.
        const Vector4d X(x(random) * depth / 10.0, y(random) * depth / 10.0, depth, 1.0);
        points.push_back(X);
        exactLeft.push_back(projectPixel(left->getProjectionMatrix().getMatrix(), X));
        exactRight.push_back(projectPixel(right->getProjectionMatrix().getMatrix(), X));
        // unit lies in [0, 1), so a fraction of 0 makes no outliers and 1 makes every match one.
        const bool isOutlier = unit(random) < outlierFraction;
        outlier.push_back(isOutlier);
        GvVec2 a = exactLeft.back(), b = exactRight.back();
        a += GvVec2(float(noise(random) * noisePixels), float(noise(random) * noisePixels));
        b += GvVec2(float(noise(random) * noisePixels), float(noise(random) * noisePixels));
        if (isOutlier)
            b = GvVec2(float(u(random)), float(v(random)));
        auto* match = new FeatureMatch();
        match->first = addFeature(left, a);
        match->second = addFeature(right, b);
        matches.push_back(match);
        list.push_back(match);
    }
}

FundamentalMatrix SyntheticPair::trueF() const
{
    FundamentalMatrix F;
    F.set(left->getConditionedProjectionMatrix(), right->getConditionedProjectionMatrix());
    return F;
}

double SyntheticPair::meanEpipolarDistance(const FundamentalMatrix& conditionedF) const
{
    // Both cameras were created with kBox, so this one box takes F back to pixels for both images.
    // The mean needs at least one point: a count of 0 gives 0 / 0, which is NaN.
    const FundamentalMatrix pixel = conditionedF.getScaledMatrix(kBox);
    double sum = 0.0;
    for (std::size_t i = 0; i < exactLeft.size(); ++i)
        sum += 0.5 * (pixel.image1_epipolar_distance(exactLeft[i], exactRight[i]) +
                      pixel.image2_epipolar_distance(exactLeft[i], exactRight[i]));
    return sum / double(exactLeft.size());
}

} // namespace GeometryTesting
