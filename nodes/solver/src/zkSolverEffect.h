#pragma once

// The analysis engine of one B_Solver node: every change of the node's analysis store goes through it
// (keys, matches, the analysis of a key and its camera solves).
//
// Frames are int; positions are full-resolution pixels of the Source input (y up). Positions from the
// viewer (addFeatureMatch, setFeatureMatch) are at the Source's proxy scale and are divided by it here.
// Operations marked "write" run inside the store's WriteSession (write lock and busy flag, released on
// every exit). None of them is called from inside another.

#include "zkSolverRecords.h"

#include <binoq/zkMatrixTypes.h>
#include <imaging/zkBox.h>
#include <imaging/zkVector.h>

#include <functional>
#include <vector>

namespace Zelkor::Geomkit {
class Camera;
class Feature;
class Scene;
} // namespace Zelkor::Geomkit

namespace Zelkor::Binoq {

class B_Solver;
class B_SolverEffectStore;

class B_SolverEffect {
public:
    explicit B_SolverEffect(B_Solver* node) : _node(node) {}
    virtual ~B_SolverEffect() = default;
    B_SolverEffect(const B_SolverEffect&) = delete;
    B_SolverEffect& operator=(const B_SolverEffect&) = delete;

    // ---- Keys ----
    // The keys, ascending (empty without a store).
    std::vector<int> getAllKeyframes() const;
    // Write. A new key with its match record and solve; false, nothing changed, for an existing key.
    // With solved true the new key's record and solve start out current only when the key already
    // holds what that claims (a record whose matches were found); a key that was never analysed is
    // always stale, so nothing uncomputed is ever marked solved.
    bool addKeyframe(int frame, bool solved);
    // Write. Removes the key and everything stored for it; false when the frame is not a key.
    bool deleteKeyframe(int frame);
    // Whether a per-key solve covers the frame.
    bool getIsKeyframe(int frame) const;
    // Write. Removes every key, record and per-key solve (the scene stays); true when there were keys.
    bool deleteAllKeyframes();

    // ---- Matches ----
    // Write. Deletes the frame's user matches and/or automatic matches, then invalidates its solves.
    bool deleteFeatureMatches(int frame, bool userMatches, bool automaticMatches);
    // Write. Deletes the matches at those positions of the frame's list (duplicates count once, indices
    // past the end name nothing), then invalidates its solves.
    bool deleteFeatureMatches(const std::vector<int>& indices, int frame);
    // Write. A user match (score 1) appended to the frame's record, with its features on the frame's
    // cameras (made when missing); index receives its position. False when the view pair cannot be
    // read, the frame has no record, or a position is not finite. Solves are left as they are.
    bool addFeatureMatch(int& index, GvVec2 left, GvVec2 right, int frame);
    // Write. Moves the match at index to the given positions (nothing for an index outside the list or
    // a non-finite position), then invalidates the frame's solves. Nothing when the frame has no record.
    void setFeatureMatch(int index, GvVec2 left, GvVec2 right, int frame);
    // Write. Deletes the frame's automatic matches, marks its record stale and invalidates its solves.
    void invalidateCameraMatch(int frame);
    // The frame's matches in list order; false (out empty) while the store is busy or without a record.
    bool getCurrentFeatureMatches(std::vector<FeatureMatch>& out, int frame) const;

    // ---- Analysis ----
    // Write. Brings the frame's matches, its solve and the single solve up to date; true on success.
    // report lets a failed match search tell the user in a message box.
    bool updateSolverData(int frame, bool report);
    // The matching of one key into record, with its cameras in scene (no lock taken).
    bool calculateCameraMatch(CameraFeatureMatch* record, Geomkit::Scene& scene, bool report);
    // Fills the solve from the keys it covers (its records' matches, or the camera input); false, the
    // solve left reset, when that cannot be done. Never leaves a non-finite number in the solve.
    bool calculateCameraData(FundamentalMatrixSolve* solve);
    // The conditioned projections of the camera input's left and right view at the frame; false after
    // an error message box when they are missing or do not form a stereo pair.
    bool getConditionedCameraProjection(Matrix34d& left, Matrix34d& right, int frame);
    // The alignment test of the automatic key search: the frame is analysed as a new key, which is kept
    // (true) only when the alignment predicted from the keys around it does not explain the frame's
    // matches, or the frame has none. False, nothing changed, without a prediction or for a key.
    bool addKeyframeIfAlignmentInvalid(int frame);
    // The matches at a frame: a key's own, or those of an analysis of the frame on a scratch scene that
    // leaves the store alone. False when none could be found.
    bool calculateFeatureMatchPreview(std::vector<FeatureMatch>& out, int frame);

    // ---- Automatic matching (steps of calculateCameraMatch) ----
    // The source camera (of the node's scene) gets the Source's image at its view and frame, masked by
    // the "ignore" setting; the keypoints of that image, with their descriptors, go to target (a camera of
    // a scratch scene). A missing Source throws its text.
    void detectFeatures(Geomkit::Camera* target, Geomkit::Camera* source);
    // Corners of left tracked into right under the homography of the two views' keypoint matches; the
    // tracks join scene. Both cameras' images are freed. True when left keeps at least one feature.
    bool trackCameras(Geomkit::Scene& scene, Geomkit::Camera* left, Geomkit::Camera* right);
    // The tracked pairs that are fundamental-matrix inliers (the matrix of the cameras' projections with
    // useCameras, else estimated) and that a right-view vertical alignment explains, appended to the
    // record as automatic matches. True with more than 100 of them (they stay in the record either way).
    bool createMatchesFromTracks(CameraFeatureMatch* record, Geomkit::Camera* left, Geomkit::Camera* right,
                                 bool useCameras);

private:
    // A new feature of the camera at a position (pixels), appended to the camera's features.
    static Geomkit::Feature* addFeatureAt(Geomkit::Camera* camera, const GvVec2& position);
    B_SolverEffectStore* store() const;
    // The record's matches invalidated: every solve covering it, and the single solve.
    void invalidateRecord(B_SolverEffectStore& store, const CameraFeatureMatch* record);
    // The Source's box (inclusive) of a view at a frame.
    ZkRectI sourceBox(int frame, int view) const;
    // Whether both views of the Source have an image at the frame.
    bool hasSourceImage(int frame, int leftView, int rightView) const;
    // A new camera of the scene for the Source's box and pixel aspect at a frame (the text "Input Source
    // has no image to analyse" thrown for an empty box).
    Geomkit::Camera* createKeyCamera(Geomkit::Scene& scene, int view, int frame, float scale);
    // The scene's camera of a view at a frame, made for the Source's box when missing.
    Geomkit::Camera* keyCamera(Geomkit::Scene& scene, int view, int frame);
    // Puts saved user matches back on the key's cameras, after the record's other matches.
    void restoreUserMatches(CameraFeatureMatch* record, Geomkit::Camera* left, Geomkit::Camera* right,
                            const std::vector<FeatureMatch>& saved);
    // Runs work, turning a failure it throws into the node's error (unless the render was interrupted)
    // and the answer false.
    bool reportingFailures(const std::function<bool()>& work);
    // Keeps only the features of the two cameras that a match of the record uses (in their order).
    static void keepMatchedFeatures(const CameraFeatureMatch& record, Geomkit::Camera* left, Geomkit::Camera* right);
    bool solveFromCameras(FundamentalMatrixSolve* solve, Geomkit::Camera* left, Geomkit::Camera* right);
    bool solveFromMatches(FundamentalMatrixSolve* solve, Geomkit::Scene& scene, Geomkit::Camera* left,
                          Geomkit::Camera* right);

    B_Solver* _node;
};

} // namespace Zelkor::Binoq
