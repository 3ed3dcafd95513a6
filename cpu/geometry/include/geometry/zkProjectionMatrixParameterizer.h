#pragma once

#include "geometry/zkBundleAdjuster.h"

#include "binoq/zkMatrixTypes.h"

namespace Zelkor::Geomkit {

class Camera;

// A camera's conditioned projection as a parameter vector, for fourteen camera models: the projective
// matrix or its left block, or a metric camera K [R | -R C] (K upper triangular with K22 = -1, the rotation
// as a rotation vector) of which a type carries some parts. What a type does not carry is taken from the
// camera the parameterizer was made for: its focal length, rotation and centre. Metric decompositions
// describe the matrix up to scale and sign.
//
// | type | parameters                          | type | parameters                      |
// |------|-------------------------------------|------|---------------------------------|
// | 0    | P row-major (12)                    | 7    | f, C (4)                        |
// | 1    | left 3x3 block, row-major (9)       | 8    | f (1)                           |
// | 2    | K00, K01, K02, K11, K12, w, C (11)  | 9    | w, C (6)                        |
// | 3    | K00, K01, K02, K11, K12, w (8)      | 10   | w (3)                           |
// | 4    | f, w, C (7)                         | 11   | w, centre at the origin (3)     |
// | 5    | f, w (4)                            | 12   | C (3)                           |
// | 6    | f, w, centre at the origin (4)      | 13   | none                            |
//
// The focal-only types use K = diag(f, f x pixel aspect x box aspect, -1); f is the first diagonal entry
// of the conditioned K. Type 1 recomposes with a zero fourth column.
class ProjectionMatrixParameterizer {
public:
    static constexpr int kCameraTypes = 14;

    // The camera's box and pixel aspects, its conditioned rotation and centre, and a focal length chosen
    // as bundle adjustment chooses it: the camera's own conditioned K00 (kFocalOptimised, kFocalKept), the
    // root camera's (kFocalRootCamera; the camera's own without a root camera) or 2 x its focal length / W
    // (kFocalKnown).
    ProjectionMatrixParameterizer(int cameraType, const Camera& camera, FocalLengthBundleEnum focalMode = kFocalKept,
                                  const Camera* rootCamera = nullptr);

    // The type bundle adjustment of that state adjusts: projective 0 (general motion) or 1 (nodal);
    // metric 4 or 6 with the focal length optimised per camera, else 9 or 11.
    static int getCameraType(const StructureAndMotionState& state, bool keepFocal);
    // The vector length of a type; 0 outside 0 .. 13.
    static int getNumberParameters(int cameraType);
    int getNumberParameters() const { return getNumberParameters(_type); }
    int getCameraType() const { return _type; }

    VectorXd decomposeProjectionMatrix(const Matrix34d& P) const;
    Matrix34d recomposeProjectionMatrix(const VectorXd& parameters) const;
    // [R | -R C] of the parameters (the camera's own for the projective types).
    Matrix34d recomposeExtrinsicsMatrix(const VectorXd& parameters) const;
    // How far K (any scale) is from the metric form of this camera: skew, principal point and the aspect
    // of the focal lengths against pixel aspect x box aspect, as a sum of squares in single precision.
    float calculateMetricError(const Matrix33d& K) const;

private:
    struct Metric {
        Matrix33d K;
        Vector3d rotation;
        Vector3d centre;
    };
    // K, rotation vector and centre of P, with P's sign chosen so that the rotation is proper.
    static Metric split(const Matrix34d& P);
    Matrix33d focalOnlyK(double focal) const;
    Metric metricOf(const VectorXd& parameters) const;

    int _type;
    double _boxAspect;
    double _pixelAspect;
    double _focal;
    Metric _camera;
};

} // namespace Zelkor::Geomkit
