#pragma once

// The records of a solver analysis: the node's own match record, the matches found at one analysis key,
// and one camera solve.
//
// Positions are full-resolution pixels of the Source input (y up), as the scene's features hold them.

#include <geometry/zkArchiveTraits.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFundamentalMatrix.h>
#include <geometry/zkPointainer.h>
#include <imaging/zkVector.h>

#include <binoq/zkMatrixTypes.h>

#include <vector>

namespace Zelkor::Binoq {

// One match as the viewer overlay, the user-match editing and the match preview pass it around: a left
// and a right position and whether the user made it. All zero and automatic by default.
struct FeatureMatch {
    FeatureMatch() = default;
    FeatureMatch(const GvVec2& left, const GvVec2& right, bool user)
        : leftPosition(left), rightPosition(right), userMatch(user)
    {
    }

    GvVec2 leftPosition{0.0f, 0.0f};
    GvVec2 rightPosition{0.0f, 0.0f};
    bool userMatch = false;
};

// The matches found at one analysis key. Owns its feature matches; their features belong to the cameras
// of the store's scene.
class CameraFeatureMatch {
public:
    CameraFeatureMatch() = default;
    CameraFeatureMatch(int frame, bool matched) : frame(frame), matched(matched) {}
    CameraFeatureMatch(const CameraFeatureMatch&) = delete;
    CameraFeatureMatch& operator=(const CameraFeatureMatch&) = delete;

    // The automatic matches deleted (user matches kept in their order), matched false.
    void reset();
    // Deletes the matches chosen by the flags (user-made, automatic), keeping the order of the rest.
    void deleteMatches(bool userMatches, bool automaticMatches);

    int frame = 0;
    // The automatic matches are current.
    bool matched = false;
    Pointainer<Geomkit::FeatureMatch> featureMatches;

private:
    ZK_STORED_BODY()
};

// The geometry of the stereo pair over the keys whose records it lists: the fundamental matrix from the
// left view to the right view (conditioned coordinates) and a 3x4 camera matrix per view (pixels).
class FundamentalMatrixSolve {
public:
    // Unsolved, identity fundamental matrix, default cameras, no records.
    FundamentalMatrixSolve();
    FundamentalMatrixSolve(const FundamentalMatrixSolve&) = delete;
    FundamentalMatrixSolve& operator=(const FundamentalMatrixSolve&) = delete;

    // Unsolved, identity fundamental matrix, both cameras the default; the records stay.
    void reset();
    // Whether a listed record is of that frame.
    bool covers(int frame) const;
    // Removes the records of that frame; answers whether one was removed.
    bool removeFrame(int frame);
    // Exchanges the whole content with another solve.
    void swap(FundamentalMatrixSolve& other) noexcept;

    // The default camera matrix: rows (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, -1, 0).
    static Matrix34d defaultCamera();

    // The matrices below are current for the listed records.
    bool solved = false;
    Geomkit::FundamentalMatrix fundamentalMatrix;
    Matrix34d leftCamera;
    Matrix34d rightCamera;
    // The records this solve covers; owned by the store.
    std::vector<CameraFeatureMatch*> cameraMatches;

private:
    ZK_STORED_BODY()
};

} // namespace Zelkor::Binoq

ZK_STORED_CLASS(Zelkor::Binoq::CameraFeatureMatch, 0, track_always)
ZK_STORED_CLASS(Zelkor::Binoq::FundamentalMatrixSolve, 0, track_always)
