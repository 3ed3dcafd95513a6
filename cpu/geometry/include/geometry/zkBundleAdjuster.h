#pragma once

#include "geometry/zkStructureAndMotionParameters.h"
#include "imaging/zkVector.h"

#include "binoq/zkMatrixTypes.h"

#include <set>
#include <vector>

namespace Zelkor::Geomkit {

class Camera;
class Point3D;
class Scene;

// The settings handed to bundle adjustment. cameraMotion 0: every camera rotates about one common centre
// (nodal); otherwise general motion.
struct StructureAndMotionState {
    bool sharedFocalLength = false;
    bool knownFocalLength = false;
    bool metric = false;
    int cameraMotion = 1;
    Scene* scene = nullptr;
    bool verbose = false;
};

// Which focal length a metric camera is rebuilt with: 0 its own parameter; 1 the root camera's
// conditioned K00; 2 its own conditioned K00 before adjustment; 3 its focal length (pixels) x 2 / W.
enum FocalLengthBundleEnum { kFocalOptimised = 0, kFocalRootCamera = 1, kFocalKept = 2, kFocalKnown = 3 };

// Sparse Levenberg-Marquardt adjustment of cameras and 3-D points that minimises a robust (Huber)
// reprojection error in conditioned coordinates, with the point blocks eliminated by a Schur complement so
// that only a dense system over the camera parameters is solved (a few cameras, many points).
//
// Observations are the conditioned positions of the points' track features in the listed cameras. Free
// points move and are down-weighted beyond kOutlierThresholdSqr; survey points (listed after the free
// ones) are fixed and weigh kSurveyPointWeight. Constraint cameras (listed after the adjusted ones) shape
// the solution and keep their matrices. The error compared is the robust RMS in working pixels
// (conditioned units x kImageScale). A step is accepted only when its error is finite and not above the
// current error + kConvergenceThreshold; a refused step changes no parameter. Jacobians are forward
// differences. The scene is written only at the end, for the adjusted cameras and the free points.
class BundleAdjuster {
public:
    static constexpr double kSurveyPointWeight = 10.0;
    static constexpr double kImageScale = 643.987548828125;
    static constexpr double kConvergenceThreshold = 0.0001;
    static constexpr double kLambdaMax = 1000000.0;
    static constexpr double kInitialLambda = 0.001;
    static constexpr int kNumberIterations = 10;
    static constexpr float kOutlierThresholdSqr = StructureAndMotionParameters::PMODEL_SQR_DISTANCE_THRESHOLD;

    BundleAdjuster(int numParams, FocalLengthBundleEnum focalMode, int numPointParams = 3);
    virtual ~BundleAdjuster() = default;

    // Point and camera parameterisations. The default point form fixes the largest of the four components.
    virtual void decomposeVector(const GvVec4& X, double* params, double& scale, unsigned& scaleIndex) const;
    virtual GvVec4 recomposeVector(const double* params, double scale, unsigned scaleIndex) const;
    virtual void decomposeMatrix(unsigned camera, const Matrix34d& P, double* params, double& scale,
                                 unsigned& scaleIndex) const = 0;
    virtual Matrix34d recomposeMatrix(unsigned camera, const double* params, double scale, unsigned scaleIndex) const = 0;

    // The lists are the caller's and must outlive optimize().
    void setScene(Scene* scene, std::vector<Camera*>* cameras, std::vector<Point3D*>* points, int numAdjustedCameras,
                  int numFreePoints);
    // Nothing without a scene, an adjusted camera or a point.
    void optimize();

    int getNumParams() const { return _numParams; }
    // After optimize(): the robust RMS error (working pixels) at the start and at the end, and the steps
    // accepted.
    double getInitialError() const { return _initialError; }
    double getError() const { return _error; }
    int getAcceptedSteps() const { return _iteration - 1; }

protected:
    Scene* _scene = nullptr;
    FocalLengthBundleEnum _focalMode;
    std::vector<Camera*>* _cameras = nullptr;
    std::vector<Point3D*>* _points = nullptr;

    // The largest-entry scaling: the entry of largest magnitude (ties: the last) is fixed; the others
    // divided by it are the parameters.
    static void decomposeLargest(const double* values, int count, double* params, double& scale, unsigned& index);
    static void recomposeLargest(const double* params, int count, double scale, unsigned index, double* values);

private:
    struct Workspace;
    void iterate(Workspace& w);
    double calculateError(Workspace& w) const;

    int _numParams;
    int _numPointParams;
    double _initialError = 0.0;
    double _error = 0.0;
    int _iteration = 1;
    unsigned _numCameras = 0, _numPoints = 0;
    int _numAdjustedCameras = 0, _numFreePoints = 0;
};

// 3x4 matrices with the largest entry fixed (11 parameters).
class ProjectiveBundleAdjuster : public BundleAdjuster {
public:
    ProjectiveBundleAdjuster() : BundleAdjuster(11, kFocalOptimised) {}
    void decomposeMatrix(unsigned, const Matrix34d& P, double* params, double& scale, unsigned& index) const override;
    Matrix34d recomposeMatrix(unsigned, const double* params, double scale, unsigned index) const override;
};

// [focal], rotation vector, centre (7 or 6 parameters).
class MetricBundleAdjuster : public BundleAdjuster {
public:
    explicit MetricBundleAdjuster(FocalLengthBundleEnum focalMode)
        : BundleAdjuster(focalMode == kFocalOptimised ? 7 : 6, focalMode)
    {
    }
    void decomposeMatrix(unsigned camera, const Matrix34d& P, double* params, double& scale,
                         unsigned& index) const override;
    Matrix34d recomposeMatrix(unsigned camera, const double* params, double scale, unsigned index) const override;
};

// Cameras about one centre: points are directions (fourth component 0, 2 parameters).
class NodalBundleAdjuster : public BundleAdjuster {
public:
    NodalBundleAdjuster(int numParams, FocalLengthBundleEnum focalMode) : BundleAdjuster(numParams, focalMode, 2) {}
    void decomposeVector(const GvVec4& X, double* params, double& scale, unsigned& index) const override;
    GvVec4 recomposeVector(const double* params, double scale, unsigned index) const override;
};

// The left 3x3 block, largest entry fixed (8 parameters); fourth column 0.
class NodalProjectiveBundleAdjuster : public NodalBundleAdjuster {
public:
    NodalProjectiveBundleAdjuster() : NodalBundleAdjuster(8, kFocalOptimised) {}
    void decomposeMatrix(unsigned, const Matrix34d& P, double* params, double& scale, unsigned& index) const override;
    Matrix34d recomposeMatrix(unsigned, const double* params, double scale, unsigned index) const override;
};

// [focal], rotation vector (4 or 3 parameters); centre at the origin.
class NodalMetricBundleAdjuster : public NodalBundleAdjuster {
public:
    explicit NodalMetricBundleAdjuster(FocalLengthBundleEnum focalMode)
        : NodalBundleAdjuster(focalMode == kFocalOptimised ? 4 : 3, focalMode)
    {
    }
    void decomposeMatrix(unsigned camera, const Matrix34d& P, double* params, double& scale,
                         unsigned& index) const override;
    Matrix34d recomposeMatrix(unsigned camera, const double* params, double scale, unsigned index) const override;
};

// Adjusts the state's scene over all its cameras / the given cameras (those with a pixel projection) and
// the valid points they observe; with constraint cameras that take part without moving. Every scene point
// ends with its sign-correct flag set.
void BundleAdjust(StructureAndMotionState* state, bool keepFocal);
void BundleAdjust(StructureAndMotionState* state, const std::vector<Camera*>& cameras, bool keepFocal);
void BundleAdjust(StructureAndMotionState* state, const std::vector<Camera*>& cameras,
                  const std::vector<Camera*>& constraintCameras, bool keepFocal);

// Windowed adjustment around a new camera. The window is every scene camera outside fixedCameras that
// sees more than BA_WINDOW_MATCH_THRESHOLD of the new camera's valid points; the window's points move.
// Cameras outside the window that see more than BA_CONSTRAINT_WINDOW_MATCH_THRESHOLD of those points
// take part without moving: all of them, or, beyond BA_CONSTRAINT_WINDOW_MAX_SIZE x max(window, 3), those
// sharing at least as many points as the candidate at that rank. The focal length is never kept.
void SequentialBundleAdjust(StructureAndMotionState* state, Camera* camera, std::set<Camera*> fixedCameras);
// Orders (count, camera) pairs by decreasing count.
bool sortDecreasingCameraCount(const std::pair<int, Camera*>& a, const std::pair<int, Camera*>& b);

} // namespace Zelkor::Geomkit
