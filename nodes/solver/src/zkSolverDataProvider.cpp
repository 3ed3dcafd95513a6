/*
 * Answers queries about the solver's keys, matches and solved cameras from the node's store, and
 * about the connected camera from the node's input. Queries for matches and solved cameras first
 * take a read attempt, then let keyframeSolve() choose the solve that answers, and copy values out
 * while the attempt is held. A missing store, a refused attempt and a missing solve all look the
 * same to the caller: a count of zero or false.
 */
#include "zkSolverDataProvider.h"

#include "zkSolver.h"
#include "zkSolverEffectStore.h"

#include <binoq/zkBinoqCameraProjection.h>
#include <geometry/zkFeature.h>

namespace Zelkor::Binoq {

// In single-solve mode the key is not looked at, so even a frame that is no key gets an answer.
// The pointer leads into the store and must not be kept beyond the read attempt.
const FundamentalMatrixSolve* B_SolverDataProvider::keyframeSolve(const B_SolverEffectStore& store, int key) const
{
    if (_solver->getIsSingleSolve())
        return &store.singleSolve;
    return store.getSolve(key);
}

std::uint64_t B_SolverDataProvider::getNumKeys()
{
    const B_SolverEffectStore* store = _solver->getStore();
    return store ? store->keyCount() : 0;
}

bool B_SolverDataProvider::getIsKeyframe(int frame) const
{
    const B_SolverEffectStore* store = _solver->getStore();
    return store && store->hasKey(frame);
}

bool B_SolverDataProvider::getIsMatchMoveCameraConnected() const
{
    return _solver->getIsCameraConnected();
}

// Finds the keys around a time, with equal results on a key or outside the key range. For keys 10,
// 20, 30: time 15 gives 10 and 20, time 20 gives 20 and 20, time 5 gives 10 and 10, time 35 gives
// 30 and 30.
bool B_SolverDataProvider::getKeyframes(double time, int& before, int& after)
{
    const B_SolverEffectStore* store = _solver->getStore();
    if (!store)
        return false;
    B_SolverEffectStore::ReadAttempt read(*store);
    if (!read.held() || store->keyframes.empty())
        return false;
    if (_solver->getIsSingleSolve()) {
        // One solve holds for the whole range, so every time maps to the first key and there is no
        // pair to blend between.
        before = after = *store->keyframes.begin();
        return true;
    }
    bool below = false;
    bool atOrAbove = false;
    int last = 0;
    int next = 0;
    // Stopping at the first key not below the time relies on the keys being in ascending order.
    for (const int key : store->keyframes) {
        if (double(key) < time) {
            last = key;
            below = true;
            continue;
        }
        next = key;
        atOrAbove = true;
        if (double(key) == time)
            last = key, below = true;
        break;
    }
    before = below ? last : next;
    after = atOrAbove ? next : last;
    return true;
}

std::uint64_t B_SolverDataProvider::getNumFeatureMatches(int key)
{
    const B_SolverEffectStore* store = _solver->getStore();
    if (!store)
        return 0;
    B_SolverEffectStore::ReadAttempt read(*store);
    const FundamentalMatrixSolve* solve = read.held() ? keyframeSolve(*store, key) : nullptr;
    if (!solve)
        return 0;
    // A solve can cover several records: two keys with 40 and 25 matches count as 65 under the
    // single solve.
    std::uint64_t count = 0;
    for (const CameraFeatureMatch* record : solve->cameraMatches)
        count += record->featureMatches.size();
    return count;
}

// Fills a vector the caller has already sized, normally from getNumFeatureMatches(). The two calls
// hold separate read attempts, so the count may change in between: too small a vector returns
// false after being filled partly, and surplus entries are left untouched.
bool B_SolverDataProvider::getFeatureMatches(std::vector<MatchedFeaturePair>& matches, int key)
{
    const B_SolverEffectStore* store = _solver->getStore();
    if (!store)
        return false;
    B_SolverEffectStore::ReadAttempt read(*store);
    const FundamentalMatrixSolve* solve = read.held() ? keyframeSolve(*store, key) : nullptr;
    if (!solve)
        return false;
    std::size_t j = 0;
    for (const CameraFeatureMatch* record : solve->cameraMatches) {
        for (const Geomkit::FeatureMatch* match : record->featureMatches) {
            if (j >= matches.size())
                return false;
            const GvVec2& left = match->first->getPosition();
            const GvVec2& right = match->second->getPosition();
            matches[j++] = MatchedFeaturePair{left.x, left.y, right.x, right.y, match->user};
        }
    }
    return true;
}

bool B_SolverDataProvider::getCameraData(Matrix34d& left, Matrix34d& right, double& unused, int key)
{
    const B_SolverEffectStore* store = _solver->getStore();
    if (!store)
        return false;
    B_SolverEffectStore::ReadAttempt read(*store);
    const FundamentalMatrixSolve* solve = read.held() ? keyframeSolve(*store, key) : nullptr;
    if (!solve || !solve->solved)
        return false;
    unused = 0.0;
    left = solve->leftCamera;
    right = solve->rightCamera;
    return true;
}

bool B_SolverDataProvider::getMatchMoveCamera(Matrix34d& left, Matrix34d& right, double& horizontalAperture,
                                              double& verticalAperture)
{
    int leftSplit = 0;
    int rightSplit = 0;
    // The splits of the view pair are needed to pick each view's camera, so a pair that cannot be
    // resolved fails before the input is read.
    if (!getIsMatchMoveCameraConnected() || !_solver->getCameraSplits(leftSplit, rightSplit))
        return false;
    return GetProjectionFromInput(_solver, left, horizontalAperture, verticalAperture, 2, leftSplit) &&
           GetProjectionFromInput(_solver, right, horizontalAperture, verticalAperture, 2, rightSplit);
}

// Both views get the identity at any time: no image-plane correction is reported here.
bool B_SolverDataProvider::getAlignmentTransform(Matrix33d& left, Matrix33d& right, double)
{
    left.setIdentity();
    right.setIdentity();
    return true;
}

} // namespace Zelkor::Binoq
