/*
 * Edits the analysis records in memory: it drops matches of a chosen kind from one key, and
 * resets, queries, trims or swaps a camera solve. CameraFeatureMatch deletes the matches it drops,
 * whereas FundamentalMatrixSolve only unlists records, so removing a frame there frees nothing.
 */
#include "zkSolverRecords.h"

#include <geometry/zkFeature.h>

#include <algorithm>
#include <utility>

namespace Zelkor::Binoq {

void CameraFeatureMatch::reset()
{
    matched = false;
    deleteMatches(false, true);
}

void CameraFeatureMatch::deleteMatches(bool userMatches, bool automaticMatches)
{
    std::vector<Geomkit::FeatureMatch*> kept;
    for (Geomkit::FeatureMatch* match : featureMatches) {
        // The match's own kind picks the flag that decides: with (false, true), as reset() passes,
        // a user match is kept and an automatic one deleted.
        if (match->user ? userMatches : automaticMatches)
            delete match;
        else
            kept.push_back(match);
    }
    featureMatches.assign(kept.begin(), kept.end());
}

FundamentalMatrixSolve::FundamentalMatrixSolve()
{
    reset();
}

Matrix34d FundamentalMatrixSolve::defaultCamera()
{
    Matrix34d camera = Matrix34d::Zero();
    camera(0, 0) = 1.0;
    camera(1, 1) = 1.0;
    // The -1 makes the camera look down negative z: the point (4, 6, -2) maps to (4, 6, 2), which
    // divides to (2, 3).
    camera(2, 2) = -1.0;
    return camera;
}

void FundamentalMatrixSolve::reset()
{
    solved = false;
    fundamentalMatrix.setMatrix(Matrix33d::Identity());
    leftCamera = defaultCamera();
    rightCamera = defaultCamera();
}

bool FundamentalMatrixSolve::covers(int frame) const
{
    return std::any_of(cameraMatches.begin(), cameraMatches.end(),
                       [frame](const CameraFeatureMatch* record) { return record->frame == frame; });
}

bool FundamentalMatrixSolve::removeFrame(int frame)
{
    const auto end = std::remove_if(cameraMatches.begin(), cameraMatches.end(),
                                    [frame](const CameraFeatureMatch* record) { return record->frame == frame; });
    // Must be read before the erase, which invalidates end. The solved flag and the matrices stay
    // as they were.
    const bool removed = end != cameraMatches.end();
    cameraMatches.erase(end, cameraMatches.end());
    return removed;
}

// Fields are exchanged one by one, so a field added to the class needs a line here too.
void FundamentalMatrixSolve::swap(FundamentalMatrixSolve& other) noexcept
{
    std::swap(solved, other.solved);
    std::swap(fundamentalMatrix, other.fundamentalMatrix);
    std::swap(leftCamera, other.leftCamera);
    std::swap(rightCamera, other.rightCamera);
    cameraMatches.swap(other.cameraMatches);
}

} // namespace Zelkor::Binoq
