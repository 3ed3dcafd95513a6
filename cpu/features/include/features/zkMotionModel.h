#pragma once

#include <binoq/zkMatrixTypes.h>

namespace Zelkor::Geomkit {

class Feature;

// A two-view motion model that judges a pair of features by a squared distance between their conditioned
// positions; a pair is accepted when that error is below sqrThreshold (set by whoever builds the model).
class MotionModel {
public:
    explicit MotionModel(double sqrThreshold = 0.0) : sqrThreshold(sqrThreshold) {}
    virtual ~MotionModel() = default;
    virtual float sqrModelError(const Feature* first, const Feature* second) const = 0;

    double sqrThreshold;
};

// One-way transfer error (b - H a dehomogenised)^2 of conditioned positions.
class HomographyMotionModel : public MotionModel {
public:
    HomographyMotionModel(const Matrix33d& homography, double sqrThreshold)
        : MotionModel(sqrThreshold), homography(homography)
    {
    }
    float sqrModelError(const Feature* first, const Feature* second) const override;

    Matrix33d homography;
};

// Squared distance of b from the epipolar line F a (b^T F a = 0), conditioned positions.
class FundamentalMatrixMotionModel : public MotionModel {
public:
    FundamentalMatrixMotionModel(const Matrix33d& fundamentalMatrix, double sqrThreshold)
        : MotionModel(sqrThreshold), fundamentalMatrix(fundamentalMatrix)
    {
    }
    float sqrModelError(const Feature* first, const Feature* second) const override;

    Matrix33d fundamentalMatrix;
};

} // namespace Zelkor::Geomkit
