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
    // The alignment test of the automatic key search: whether the frame needed a key of its own (then
    // kept). Answers false, with no key added, until the alignment prediction is built.
    bool addKeyframeIfAlignmentInvalid(int frame);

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
    bool solveFromCameras(FundamentalMatrixSolve* solve, Geomkit::Camera* left, Geomkit::Camera* right);
    bool solveFromMatches(FundamentalMatrixSolve* solve, Geomkit::Scene& scene, Geomkit::Camera* left,
                          Geomkit::Camera* right);

    B_Solver* _node;
};

} // namespace Zelkor::Binoq
