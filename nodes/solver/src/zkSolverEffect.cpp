/*
 * Maintains the solver's analysis in the node's store: the keys, the matches of each key and the
 * solves built on them. Edits open a write session, change a key's record and, where existing
 * matches are altered or removed, invalidate the solves that depend on it. updateSolverData()
 * later recomputes what is not marked as done, in the order matches, key solve, single solve.
 * Matching rebuilds a key's two cameras from scratch, carrying the user's matches across as plain
 * positions because the features they refer to go away with the old cameras.
 */
#include "zkSolverEffect.h"

#include "zkSolver.h"
#include "zkSolverEffectStore.h"

#include <binoq/zkBinoqPluginBase.h>
#include <base/zkException.h>
#include <geometry/zkCamera.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkFeature.h>
#include <geometry/zkScene.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace Zelkor::Binoq {

namespace {

bool isFinite(const GvVec2& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

} // namespace

// The feature and the camera must know each other, so both links are set here. From then on the
// feature is removed through the camera, as keepMatchedFeatures() does.
Geomkit::Feature* B_SolverEffect::addFeatureAt(Geomkit::Camera* camera, const GvVec2& position)
{
    auto* feature = new Geomkit::Feature;
    feature->setCamera(camera);
    feature->setPosition(position);
    camera->addFeature(feature);
    return feature;
}

namespace {

// The user flag is what makes calculateCameraMatch() carry a match over when the key is analysed
// again.
Geomkit::FeatureMatch* newUserMatch(Geomkit::Feature* left, Geomkit::Feature* right)
{
    auto* match = new Geomkit::FeatureMatch;
    match->first = left;
    match->second = right;
    match->score = 1.0f;
    match->user = true;
    return match;
}

} // namespace

// May be null, so callers test the result before opening a session on it.
B_SolverEffectStore* B_SolverEffect::store() const
{
    return _node->getStore();
}

void B_SolverEffect::invalidateRecord(B_SolverEffectStore& store, const CameraFeatureMatch* record)
{
    store.invalidateSolves(record);
}

std::vector<int> B_SolverEffect::getAllKeyframes() const
{
    const B_SolverEffectStore* s = store();
    return s ? std::vector<int>(s->keyframes.begin(), s->keyframes.end()) : std::vector<int>();
}

// Keeps three things in step under one write session: the key set, the key's match record and its
// solve. A frame that is already a key returns false and changes nothing. The flag is passed on to
// the match record only; the solve starts out unsolved.
bool B_SolverEffect::addKeyframe(int frame, bool solved)
{
    B_SolverEffectStore* s = store();
    if (!s)
        return false;
    B_SolverEffectStore::WriteSession session(*s);
    if (!s->insertKey(frame))
        return false;
    s->addCameraMatch(frame, solved);
    s->addSolve(frame, false);
    return true;
}

bool B_SolverEffect::deleteKeyframe(int frame)
{
    B_SolverEffectStore* s = store();
    if (!s)
        return false;
    B_SolverEffectStore::WriteSession session(*s);
    if (!s->eraseKey(frame))
        return false;
    s->deleteFrame(frame);
    return true;
}

// Asks for the key's solve instead of searching the key set; the two agree as long as keys are
// added and deleted through the methods here, which change both.
bool B_SolverEffect::getIsKeyframe(int frame) const
{
    const B_SolverEffectStore* s = store();
    return s && s->getSolve(frame) != nullptr;
}

bool B_SolverEffect::deleteAllKeyframes()
{
    B_SolverEffectStore* s = store();
    if (!s)
        return false;
    B_SolverEffectStore::WriteSession session(*s);
    // Has to be read before the keys are cleared, as it is the return value.
    const bool hadKeys = !s->keyframes.empty();
    s->clearKeys();
    s->deleteAllFrames();
    return hadKeys;
}

bool B_SolverEffect::deleteFeatureMatches(int frame, bool userMatches, bool automaticMatches)
{
    B_SolverEffectStore* s = store();
    if (!s)
        return false;
    B_SolverEffectStore::WriteSession session(*s);
    CameraFeatureMatch* record = s->getCameraMatch(frame);
    if (record)
        record->deleteMatches(userMatches, automaticMatches);
    invalidateRecord(*s, record);
    return true;
}

// Indices refer to the list as it stands on entry. Repeated indices collapse in the set, and those
// outside the list match nothing.
bool B_SolverEffect::deleteFeatureMatches(const std::vector<int>& indices, int frame)
{
    B_SolverEffectStore* s = store();
    if (!s)
        return false;
    B_SolverEffectStore::WriteSession session(*s);
    CameraFeatureMatch* record = s->getCameraMatch(frame);
    if (record) {
        const std::set<int> doomed(indices.begin(), indices.end());
        // Survivors are gathered in one pass so that no index shifts midway: deleting 1 and 3 of
        // five matches keeps 0, 2 and 4. Erasing one at a time would remove 1 and then the
        // original 4.
        std::vector<Geomkit::FeatureMatch*> kept;
        for (std::size_t i = 0; i < record->featureMatches.size(); ++i) {
            if (doomed.count(int(i)))
                delete record->featureMatches[i];
            else
                kept.push_back(record->featureMatches[i]);
        }
        record->featureMatches.assign(kept.begin(), kept.end());
    }
    invalidateRecord(*s, record);
    return true;
}

ZkRectI B_SolverEffect::sourceBox(int frame, int view) const
{
    const ZkRectI box = _node->getInputBounds(0, double(frame), view);
    // Frames the host has not prepared for the node: the Source's box at the node's own frame.
    return box.r < box.x ? _node->getInputBounds(0) : box;
}

// Bounds are inclusive, so a box with r equal to x is one pixel wide and only r < x means empty.
// Both views must have an image.
bool B_SolverEffect::hasSourceImage(int frame, int leftView, int rightView) const
{
    for (const int view : {leftView, rightView}) {
        const ZkRectI box = sourceBox(frame, view);
        if (box.r < box.x || box.t < box.y)
            return false;
    }
    return true;
}

// Throws a string when the view has no image, so callers either test hasSourceImage() first or run
// inside reportingFailures().
Geomkit::Camera* B_SolverEffect::createKeyCamera(Geomkit::Scene& scene, int view, int frame, float scale)
{
    const ZkRectI box = sourceBox(frame, view);
    if (box.r < box.x || box.t < box.y)
        throw std::string("Input Source has no image to analyse");
    float aspect = _node->getPixelAspect(0, double(frame), view);
    // The negated comparison also catches NaN, and the second test catches infinity; square pixels
    // are assumed then.
    if (!(aspect > 0.0f) || !std::isfinite(aspect))
        aspect = 1.0f;
    return scene.createCamera(view, double(frame), box, scale, aspect);
}

// Matches added to the same key share one camera per view, which is created when the first of them
// needs it.
Geomkit::Camera* B_SolverEffect::keyCamera(Geomkit::Scene& scene, int view, int frame)
{
    if (Geomkit::Camera* camera = scene.getCamera(view, double(frame)))
        return camera;
    return createKeyCamera(scene, view, frame, _node->getProxyScale(0));
}

// On success the index is the new match's position in the key's list, valid until matches are
// deleted or the key is matched again. On failure it is left unset.
bool B_SolverEffect::addFeatureMatch(int& index, GvVec2 left, GvVec2 right, int frame)
{
    B_SolverEffectStore* s = store();
    int leftView = 0;
    int rightView = 0;
    if (!s || !GetViewPairFromKnob(_node, leftView, rightView))
        return false;
    B_SolverEffectStore::WriteSession session(*s);
    CameraFeatureMatch* record = s->getCameraMatch(frame);
    // Positions arrive in proxy pixels and are stored at full size: at scale 0.5, x = 100 becomes
    // 200. A scale of zero yields non-finite values, which the check below rejects.
    const float scale = _node->getProxyScale(0);
    left = left * (1.0f / scale);
    right = right * (1.0f / scale);
    // Everything is checked before the first feature is made, so a refused match leaves no stray
    // feature behind and createKeyCamera() does not throw for want of an image.
    if (!record || !isFinite(left) || !isFinite(right) || !hasSourceImage(frame, leftView, rightView))
        return false;
    Geomkit::Feature* leftFeature = addFeatureAt(keyCamera(s->scene, leftView, frame), left);
    Geomkit::Feature* rightFeature = addFeatureAt(keyCamera(s->scene, rightView, frame), right);
    index = int(record->featureMatches.size());
    record->featureMatches.push_back(newUserMatch(leftFeature, rightFeature));
    return true;
}

void B_SolverEffect::setFeatureMatch(int index, GvVec2 left, GvVec2 right, int frame)
{
    B_SolverEffectStore* s = store();
    if (!s)
        return;
    B_SolverEffectStore::WriteSession session(*s);
    CameraFeatureMatch* record = s->getCameraMatch(frame);
    if (!record)
        return;
    const float scale = _node->getProxyScale(0);
    left = left * (1.0f / scale);
    right = right * (1.0f / scale);
    // An index out of range or a non-finite position leaves the match as it was, yet the solves
    // are still invalidated below.
    if (index >= 0 && std::size_t(index) < record->featureMatches.size() && isFinite(left) && isFinite(right)) {
        Geomkit::FeatureMatch* match = record->featureMatches[std::size_t(index)];
        match->first->setPosition(left);
        match->second->setPosition(right);
    }
    invalidateRecord(*s, record);
}

void B_SolverEffect::invalidateCameraMatch(int frame)
{
    B_SolverEffectStore* s = store();
    if (!s)
        return;
    B_SolverEffectStore::WriteSession session(*s);
    CameraFeatureMatch* record = s->getCameraMatch(frame);
    if (record)
        record->reset();
    invalidateRecord(*s, record);
}

// Copies positions by value, so the result stays usable after the read attempt ends. The list is
// cleared first and is therefore empty on every false return.
bool B_SolverEffect::getCurrentFeatureMatches(std::vector<FeatureMatch>& out, int frame) const
{
    out.clear();
    const B_SolverEffectStore* s = store();
    if (!s)
        return false;
    B_SolverEffectStore::ReadAttempt read(*s);
    const CameraFeatureMatch* record = read.held() ? s->getCameraMatch(frame) : nullptr;
    if (!record)
        return false;
    for (const Geomkit::FeatureMatch* match : record->featureMatches)
        out.emplace_back(match->first->getPosition(), match->second->getPosition(), match->user);
    return true;
}

// Brings one key and the single solve up to date, skipping whatever is already marked done. The
// order matters, since the solves read the matches. The first failure ends the update, so the
// single solve is not tried after a failed key. The write session spans the whole calculation.
bool B_SolverEffect::updateSolverData(int frame, bool report)
{
    B_SolverEffectStore* s = store();
    if (!s)
        return false;
    B_SolverEffectStore::WriteSession session(*s);
    CameraFeatureMatch* record = s->getCameraMatch(frame);
    if (record && !record->matched && !calculateCameraMatch(record, s->scene, report))
        return false;
    FundamentalMatrixSolve* solve = s->getSolve(frame);
    if (solve && !solve->solved && !calculateCameraData(solve))
        return false;
    return s->singleSolve.solved || calculateCameraData(&s->singleSolve);
}

// The features are made anew on the given cameras, because the ones the saved matches came from
// were deleted with the old cameras.
void B_SolverEffect::restoreUserMatches(CameraFeatureMatch* record, Geomkit::Camera* left, Geomkit::Camera* right,
                                        const std::vector<FeatureMatch>& saved)
{
    for (const FeatureMatch& match : saved)
        record->featureMatches.push_back(
            newUserMatch(addFeatureAt(left, match.leftPosition), addFeatureAt(right, match.rightPosition)));
}

// Runs the work and turns the exception types caught here into an error message and a false
// result. After an interruption the message is withheld, as the user asked for the stop.
// Exceptions of other types pass through to the caller.
bool B_SolverEffect::reportingFailures(const std::function<bool()>& work)
{
    try {
        return work();
    } catch (Zelkor::Exceptions::ExceptionI& failure) {
        if (!_node->isInterrupted())
            _node->sendErrorMessage(failure.getErrorString().getMessage());
    } catch (const char* text) {
        if (!_node->isInterrupted())
            _node->sendErrorMessage(text ? text : "");
    } catch (const std::string& text) {
        if (!_node->isInterrupted())
            _node->sendErrorMessage(text);
    }
    return false;
}

// Mark and sweep: features used by a match are marked, the rest deleted, and the marks cleared
// again for the next run. A mark left over from elsewhere would keep an unused feature alive.
void B_SolverEffect::keepMatchedFeatures(const CameraFeatureMatch& record, Geomkit::Camera* left,
                                         Geomkit::Camera* right)
{
    for (const Geomkit::FeatureMatch* match : record.featureMatches) {
        match->first->setMark(true);
        match->second->setMark(true);
    }
    for (Geomkit::Camera* camera : {left, right}) {
        // Collected first and deleted afterwards, because deleting changes the list being walked.
        std::vector<Geomkit::Feature*> unmatched;
        for (Geomkit::Feature* feature : camera->getFeatures())
            if (!feature->getMark())
                unmatched.push_back(feature);
        for (Geomkit::Feature* feature : unmatched)
            camera->deleteFeature(feature);
        for (Geomkit::Feature* feature : camera->getFeatures())
            feature->setMark(false);
    }
}

// Rebuilds the key's matches: saves the user's, replaces both cameras, tracks features between
// them, then puts the user's matches back. False means that the analysis failed or was
// interrupted, or that the key ended up with no match of either kind.
bool B_SolverEffect::calculateCameraMatch(CameraFeatureMatch* record, Geomkit::Scene& scene, bool report)
{
    record->reset();
    int leftView = 0;
    int rightView = 0;
    if (!GetViewPairFromKnob(_node, leftView, rightView))
        return false;
    const int frame = record->frame;
    if (!hasSourceImage(frame, leftView, rightView)) {
        if (!_node->isInterrupted())
            _node->sendErrorMessage("Input Source has no image to analyse");
        return false;
    }
    _node->setProgressMessage("Matching: frame =" + std::to_string(frame));
    _node->setProgress(0.0f);

    // Taken after the reset above, so this relies on reset() leaving the user's matches in the
    // record.
    std::vector<FeatureMatch> saved;
    for (const Geomkit::FeatureMatch* match : record->featureMatches)
        if (match->user)
            saved.emplace_back(match->first->getPosition(), match->second->getPosition(), true);
    // Matches point to features of the old cameras, so they go before those cameras are deleted.
    record->featureMatches.deleteAll();

    // Declared outside the work so that they are still null below if it fails before creating
    // them.
    Geomkit::Camera* left = nullptr;
    Geomkit::Camera* right = nullptr;
    bool found = false;
    // Whether the automatic search ran to its end (not stopped by the camera input or a failure).
    const bool searched = reportingFailures([&] {
        const double time = double(frame);
        const float scale = _node->getProxyScale(0);
        for (const int view : {leftView, rightView})
            if (Geomkit::Camera* old = scene.getCamera(view, time))
                scene.deleteCamera(old);
        left = createKeyCamera(scene, leftView, frame, scale);
        right = createKeyCamera(scene, rightView, frame, scale);
        left->setIsPrincipal(true);
        right->setIsPrincipal(false);
        left->setKeyframeCamera(true);
        right->setKeyframeCamera(true);
        left->addCameraMatch(right);
        right->addCameraMatch(left);

        const bool useCameras = _node->getIsCameraConnected();
        // With a camera input the known projections are set before tracking, and
        // createMatchesFromTracks() is told so. An unusable input ends the search, having already
        // shown its own message.
        if (useCameras) {
            Matrix34d leftProjection;
            Matrix34d rightProjection;
            if (!getConditionedCameraProjection(leftProjection, rightProjection, frame))
                return false;
            left->setConditionedProjectionMatrix(leftProjection);
            right->setConditionedProjectionMatrix(rightProjection);
        }
        found = trackCameras(scene, left, right) && createMatchesFromTracks(record, left, right, useCameras);
        return true;
    });

    if (searched && !found && saved.empty() && report && !_node->isInterrupted())
        _node->sendUserMessageBox("Failed to find sufficient automatic matches for valid alignment. Check the input "
                                  "mask does not cover the image, use a different frame as an analysis key or "
                                  "create manual feature matches to set alignment.",
                                  Zelkor::Support::ZYK::kMessageError);
    // The scene keeps no track, and of the key's cameras only the features its matches use.
    scene.deleteFeatureTracks(std::vector<Geomkit::FeatureTrack*>(scene.getFeatureTracks().begin(),
                                                                  scene.getFeatureTracks().end()),
                              false);
    // Also runs after a failed or interrupted search, so the user's matches survive it once the
    // cameras exist. They must be restored before the sweep, which would otherwise delete their
    // new features.
    if (left && right) {
        left->releaseImages();
        right->releaseImages();
        restoreUserMatches(record, left, right, saved);
        keepMatchedFeatures(*record, left, right);
    }
    if (!searched || _node->isInterrupted())
        return false;
    // User matches alone are enough: a search that finds nothing still counts as matched if any
    // were saved.
    record->matched = found || !saved.empty();
    return record->matched;
}

} // namespace Zelkor::Binoq
