#pragma once

#include "imaging/zkBox.h"
#include "imaging/zkVector.h"

#include <vector>

// A division model of lens distortion with two radial coefficients, a movable centre, two cross terms and
// an optional squeeze of the horizontal terms, evaluated in normalised coordinates (the box centre at the
// origin, half the larger side 1). Undistortion is closed form; distortion inverts it by Newton steps.
namespace Zelkor::LensDistortion {

struct LensModel {
    float centreX = 0.0f, centreY = 0.0f; // distortion centre, normalised coordinates
    float xCrossTerm = 0.0f;              // weight of dy^2 in the x divisor
    float yCrossTerm = 0.0f;              // weight of dx^2 in the y divisor
    float squeeze = 1.0f;                 // divides the x terms when hasSqueeze is set
    std::vector<float> coefficients{0.0f}; // k1, k2 (missing ones count as 0, further ones are ignored)
    bool hasSqueeze = false;

    // Every coefficient and the centre and cross terms are 0 (the squeeze does not count).
    bool isAllZero() const;
};

struct NormalisationParams {
    int area[4] = {0, 0, 0, 0}; // 0, width, 0, height: kept, unused
    float scale[2] = {1.0f, 1.0f};
    float offset[2] = {0.0f, 0.0f};

    // The parameters a camera gives: offset (W/2, H/2), scale (s / pixel aspect, s) with s = max(W, H)/2
    // (the pixel aspect used only when it is not 1).
    static NormalisationParams forBox(float width, float height, double pixelAspect);
};

class LensDistortionHandler {
public:
    LensDistortionHandler(const LensModel& model, const NormalisationParams& params);

    GvVec2 undistort(const GvVec2& position) const;
    void undistortPoint(GvVec2& position) const { position = undistort(position); }
    void undistortPoints(std::vector<GvVec2>& positions) const;
    GvVec2 undistortNormalisedPoint(const GvVec2& normalised) const;

    GvVec2 normalise(const GvVec2& p) const;
    GvVec2 unnormalise(const GvVec2& p) const;
    GvVec2 getDistortionCentre() const { return unnormalise({_cx, _cy}); }
    // The box covering the undistorted corners and side midpoints, rounded to integers (halves up).
    GvBox2 getBoundingBox(const GvBox2& box) const;

private:
    friend class DisplacementCalculator;
    float _cx, _cy;
    float _k1, _k2;
    float _k1x, _k2x;
    double _crossX, _crossY;
    NormalisationParams _params;
};

// The inverse of a handler's undistortion: the position that undistorts to the given one.
class DisplacementCalculator {
public:
    DisplacementCalculator(const LensDistortionHandler& handler, int iterations)
        : _handler(handler), _iterations(iterations)
    {
    }

    GvVec2 distortPoint(const GvVec2& position) const;
    // The same in normalised coordinates (the argument and the result).
    GvVec2 calculateDisplacement(const GvVec2& normalised) const;
    // As calculateDisplacement, stopping before a step that leaves twice the start distance from the
    // centre.
    GvVec2 calculateCornerDisplacement(const GvVec2& normalised) const;

private:
    GvVec2 iterate(const GvVec2& normalised, bool corner) const;
    LensDistortionHandler _handler;
    int _iterations;
};

} // namespace Zelkor::LensDistortion
