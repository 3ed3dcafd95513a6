#pragma once

#include "geometry/zkArchiveTraits.h"
#include "geometry/zkLensDistortion.h"
#include "geometry/zkPointainer.h"
#include "imaging/zkBox.h"
#include "imaging/zkVector.h"

#include "binoq/zkMatrixTypes.h"

#include <vector>

namespace Zelkor::Geomkit {

class Camera;
class Feature;
class FeatureTrack;
class Point3D;
class SurveyPoint3D;

// The data model of a multi-view analysis: cameras (one per view and frame, kept in ascending frame
// order, equal frames in insertion order), their features, the feature tracks across cameras, the 3-D
// points of tracks, surveyed points, a lens model and a survey transform. The scene owns every camera,
// track, point and survey point in its lists; the root camera and the matched-camera lists only refer to
// them.
class Scene {
public:
    // The input record of the track builders.
    struct SceneFeatureData {
        int view = 0;
        double frame = 0.0;
        GvVec2 position;
        float strength = 0.0f;
    };

    Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene();

    // Deletes all cameras, tracks, points and survey points; no root camera, next track id 0, identity
    // survey transform. The lens model stays.
    void reset();
    // Exchanges the whole content of two scenes.
    void swap(Scene& other) noexcept;

    const Pointainer<Camera>& getCameras() const { return _cameras; }
    const Pointainer<FeatureTrack>& getFeatureTracks() const { return _featureTracks; }
    const Pointainer<Point3D>& getPoints3D() const { return _points3D; }
    const Pointainer<SurveyPoint3D>& getSurveyPoints3D() const { return _surveyPoints3D; }
    const LensDistortion::LensModel& getLensModel() const { return _lensModel; }
    unsigned getNextTrackId() const { return _nextTrackId; }

    // The first camera of that view at exactly that frame, or null.
    Camera* getCamera(int view, double frame) const;
    Camera* getRootCamera() const { return _rootCamera; }
    void setRootCamera(Camera* camera) { _rootCamera = camera; }

    // A camera for a view and frame of a source box (inclusive) shown at a proxy scale: working box
    // (0, 0, trunc(W / scale) - 1, trunc(H / scale) - 1), working scale min(720 / W, 576 / H) x scale
    // (float) clamped to 1. Added in frame order; the scene owns it.
    Camera* createCamera(int view, double frame, const ZkRectI& box, float scale, float pixelAspect);
    // Inserts before the first camera of a greater frame; the scene owns it.
    void addCamera(Camera* camera);
    // Deletes the camera (clearing the root camera when it was that one).
    void deleteCamera(Camera* camera);

    // Appends a track (owned from then on) with id nextTrackId, which then increments.
    void addFeatureTrack(FeatureTrack* track);
    FeatureTrack* getFeatureTrack(unsigned id) const;
    void deleteFeatureTrack(FeatureTrack* track, bool deleteFeatures);
    void deleteFeatureTracks(const std::vector<FeatureTrack*>& tracks, bool deleteFeatures);
    // Removes every feature from the track and deletes each from its camera.
    void deleteFeaturesForTrack(FeatureTrack* track);
    // Keeps the user tracks (renumbered 0, 1, ...), deletes the others with their features and every
    // point left without a track; with dropEmptyCameras also the cameras left without features, the
    // root camera and the solve.
    void resetTracks(bool dropEmptyCameras);

    void addPoint3D(Point3D* point);
    void deletePoint3D(Point3D* point);
    void deletePoints(const std::vector<Point3D*>& points);
    void deletePointsWithoutTrack();

    void addSurveyPoint3D(SurveyPoint3D* point);
    void resetSurveyPoints(bool resetTransform);
    const Matrix44d& getSurveyTransform() const { return _surveyTransform; }
    void setSurveyTransform(const Matrix44d& transform) { _surveyTransform = transform; }

    // Both projections of every camera unset, signs not fixed, every track valid, every point deleted,
    // identity survey transform.
    void resetSolve();

    // Copies the model; the squeeze counts only when its flag is set (else 1).
    void setLensModel(const LensDistortion::LensModel& model);
    void undistortCameras();
    void restoreCameraDistortion();
    // Frees every camera's working and gradient images.
    void releaseAllImages();

    // Builds a golden user track from feature records (cameras created as needed); null for no records.
    FeatureTrack* createFeatureTrack(const std::vector<SceneFeatureData>& records, const ZkRectI& box,
                                     float scale, float pixelAspect);
    // Replaces the track's features by new ones from the records, keeping its id and flags.
    void updateFeatureTrack(FeatureTrack* track, const std::vector<SceneFeatureData>& records,
                            const ZkRectI& box, float scale, float pixelAspect);

    // Reprojection errors in pixels (pixel projections, undistorted feature positions): the RMS over the
    // valid points of a list, over one point (every feature, no validity test), the largest of one point,
    // over the valid points of a camera or of cameras, and the distance of one feature. -1 when nothing
    // counts (or, for one point, without a track).
    double computeReprojectionError(const std::vector<Point3D*>& points) const;
    double computeReprojectionError(const Point3D* point) const;
    double computeMaxReprojectionError(const Point3D* point) const;
    double computeReprojectionError(const Camera* camera) const;
    double computeReprojectionError(const std::vector<Camera*>& cameras) const;
    double computeReprojectionError(const Feature* feature) const;
    // The same in conditioned units, over every valid point / one point.
    double computeConditionedReprojectionError() const;
    double computeConditionedReprojectionError(const Point3D* point) const;
    // 1.4826 x 2.5 x the median RMS error of the valid points, at least 3 pixels.
    double computeRMSReprojectionThreshold() const;

private:
    // After a load: drops what a corrupt text could make inconsistent (null or twice-owned elements, links
    // that the other side does not return) so that every element is owned once and destruction is safe.
    void repairLoadedLinks();
    template <class Archive> void loadBody(Archive& archive, unsigned version);
    struct ErrorSum;
    double pixelError(const Camera* camera, const Feature* feature, const Point3D* point) const;
    void addPointErrors(ErrorSum& sum, const Point3D* point, bool conditioned) const;

    Camera* _rootCamera = nullptr;
    Pointainer<Camera> _cameras;
    Pointainer<FeatureTrack> _featureTracks;
    Pointainer<Point3D> _points3D;
    Pointainer<SurveyPoint3D> _surveyPoints3D;
    LensDistortion::LensModel _lensModel;
    unsigned _nextTrackId = 0;
    Matrix44d _surveyTransform;

    ZK_STORED_BODY()
};

} // namespace Zelkor::Geomkit

ZK_STORED_CLASS(Zelkor::Geomkit::Scene, 2, track_never)
