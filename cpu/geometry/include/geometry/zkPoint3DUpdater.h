#pragma once

#include "imaging/zkVector.h"

#include "binoq/zkMatrixTypes.h"

#include <vector>

namespace Zelkor::Geomkit {

class Feature;

// A 4x3 double matrix: the pseudo-inverse of a camera projection.
using Matrix43d = Eigen::Matrix<double, 4, 3, kFixedMatrixOptions>;

// Triangulation of a 3-D point from two or more views, judged against a squared reprojection threshold.
// Positions are conditioned positions with conditioned 3x4 projections (one projection and one
// observation per view, in the same order). Results are homogeneous (X, unit length after triangulation);
// errors are mean and largest squared reprojection distances.
class Point3DUpdater {
public:
    explicit Point3DUpdater(float threshold) : _threshold(threshold) {}

    // The linear (DLT) solution: right singular vector of the smallest singular value, unit length. Answers
    // the mean squared reprojection error when computeError is set, else 0.
    static float triangulatePoint3DLinear(GvVec4& X, const std::vector<Matrix34d>& projections,
                                          const std::vector<GvVec2>& observations, bool computeError);
    // Levenberg-Marquardt refinement from X (residuals scaled by 10000 for the minimiser), then unit length.
    static float triangulatePoint3DNonlinear(GvVec4& X, const std::vector<Matrix34d>& projections,
                                             const std::vector<GvVec2>& observations, bool computeError);
    // Up to three Gauss-Newton steps from X, with the largest component fixed, accepting only steps that
    // do not raise the error; X (unit length) and the answered mean squared error belong together.
    static float triangulatePoint3DNonlinearFast(GvVec4& X, const std::vector<Matrix34d>& projections,
                                                 const std::vector<GvVec2>& observations);
    // The midpoint of the shortest segment between the rays of two pixels, from the projections'
    // pseudo-inverses A, their centres C and homogeneous image points x. Parallel rays give NaN; a centre
    // at the world origin is an ordinary centre.
    static void triangulatePoint3DTwoView(Vector3d& X, const Matrix43d& A1, const Matrix43d& A2,
                                          const Vector3d& C1, const Vector3d& C2, const Vector3d& x1,
                                          const Vector3d& x2);
    // The views of a feature's track: [P] and [its conditioned position] first, then every other feature
    // of its track whose camera has a conditioned projection (and, with flaggedOnly, is a keyframe camera).
    // True with at least two views.
    static bool getProjection(std::vector<Matrix34d>& projections, std::vector<GvVec2>& observations,
                              const Feature* feature, const Matrix34d& P, bool flaggedOnly);

    // Stores X and judges it: accepted = golden, or factor x threshold > mean squared error.
    void update(const GvVec4& X, const std::vector<Matrix34d>& projections, const std::vector<GvVec2>& observations,
                float factor, bool golden);

    // Triangulate a feature's track (linear, then refined). False (and everything zero) when the track
    // gives fewer than two views.
    bool triangulatePoint3D(const Feature* feature, const Matrix34d& P, bool flaggedOnly);
    // Refine from the track's existing valid point / from a given start.
    bool optimizePoint3D(const Feature* feature, const Matrix34d& P, bool flaggedOnly);
    bool optimizePosition3D(const GvVec4& start, const Feature* feature, const Matrix34d& P, bool flaggedOnly);
    bool triangulatePoint3DFast(const Feature* feature, const Matrix34d& P, bool flaggedOnly);
    bool optimizePoint3DFast(const Feature* feature, const Matrix34d& P, bool flaggedOnly);
    // The linear solution alone, accepted up to 1.333 x the threshold.
    bool triangulatePoint3DLinear(const Feature* feature, const Matrix34d& P, bool flaggedOnly);
    bool setPosition(const GvVec4& X, const Feature* feature, const Matrix34d& P, bool flaggedOnly);
    // sqrt(smallest / largest eigenvalue) of the point's reprojection Jacobian normal matrix: 0 for a badly
    // conditioned (or unusable) point, towards 1 for a well conditioned one.
    float triangulationAccuracy(const Feature* feature, const Matrix34d& P, bool flaggedOnly);

    float getThreshold() const { return _threshold; }
    const GvVec4& getPosition() const { return _X; }
    float getMeanError() const { return _meanError; }
    float getMaxError() const { return _maxError; }
    bool getAccepted() const { return _accepted; }

private:
    enum class Refinement { None, LevenbergMarquardt, GaussNewton };
    void clear();
    // The feature-based members: the views of the feature's track, a start (the linear solution when
    // null), a refinement, and the judgement with the factor.
    bool solve(const Feature* feature, const Matrix34d& P, bool flaggedOnly, const GvVec4* start,
               Refinement refinement, float factor);

    float _threshold;
    GvVec4 _X;
    float _meanError = 0.0f;
    float _maxError = 0.0f;
    bool _accepted = false;
};

} // namespace Zelkor::Geomkit
