/*
 * Carries features from one camera to another by aligning small image windows over mip levels,
 * from coarse to fine. The updateTracks overloads collect the first camera's features whose tracks
 * have no feature in the second, and trackFeatures splits them into worker shares. A worker calls
 * extendFeatureTrack, which gets the displacement from trackLevels and offers the new feature to
 * its track. The new features are added to the second camera after the workers are done, so its
 * feature list is not changed while they run.
 */
#include "features/zkGradientTracker.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkShares.h>
#include <geometry/zkStructureAndMotionParameters.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Zelkor::Geomkit {

namespace {

// Level-0 pixels of a camera's image mip chain per feature unit (working-box pixel); 0 without pixels.
float levelScale(const Camera& camera)
{
    if (!camera.imageMipMap.data())
        return 0.0f;
    const ZkRectI& box = camera.getWorkingBox();
    return float(double(camera.imageMipMap.width()) / double(box.r - box.x + 1));
}

} // namespace

int GradientTracker::windowResolution() const
{
    // trackLevels skips levels wider than maxWindowScale times the working width, so with a scale
    // of at least 1 a window's half-size stays within featurePatchSize * maxWindowScale; the 2
    // adds room to the full size.
    return int(std::ceil(2.0f * float(featurePatchSize) * maxWindowScale + 2.0f));
}

// Refines d, the displacement in level-0 pixels, through the levels that pass the size limits.
// Returns false if a camera has no pixels; if no level qualifies, d keeps its starting value and
// the result is still true.
template <class Predictor>
bool GradientTracker::trackLevels(const Feature& feature, const Camera& second, ImageWindowTracker& windowTracker,
                                  const Predictor& predictor, int minLevelWidth, GvVec2& d, float& scaleA,
                                  float& scaleB) const
{
    const Camera& first = *feature.getCamera();
    scaleA = levelScale(first);
    scaleB = levelScale(second);
    if (scaleA == 0.0f || scaleB == 0.0f)
        return false;
    const float width = StructureAndMotionParameters::WORKING_IMAGE_WIDTH;
    const GvVec2 p = feature.getPosition();
    const float xA = p.x * scaleA, yA = p.y * scaleA;
    d = GvVec2(p.x * scaleB - xA, p.y * scaleB - yA);
    const int L = std::min(std::min(first.imageMipMap.levelCount(), second.imageMipMap.levelCount()) - 2, 8);
    for (int level = L; level >= 0; --level) {
        const float s = float(1 << level);
        const ZkTextureF& a = first.imageMipMap.level(level);
        const int W = a.width(), H = a.height();
        if (W <= 3 || W < minLevelWidth || H <= 3 || float(W) > maxWindowScale * width)
            continue;
        // Below the working width the half-size is fixed in level pixels, so coarser levels cover
        // more of the image. Above it the half-size grows with W: a level twice that width gets
        // twice the half-size.
        const float h = float(W) < width ? float(featurePatchSize) : float(featurePatchSize) * float(W) / width;
        const auto clampX = [&](float v) { return std::clamp(v, float(a.xIndexer.origin), float(a.xIndexer.origin + W - 1)); };
        const auto clampY = [&](float v) { return std::clamp(v, float(a.yIndexer.origin), float(a.yIndexer.origin + H - 1)); };
        GvBox2 window;
        window.xmin = clampX(xA / s - h);
        window.xmax = clampX(xA / s + h);
        window.ymin = clampY(yA / s - h);
        window.ymax = clampY(yA / s + h);
        GvVec2 found = d * (1.0f / s);
        windowTracker.trackWindow(found, window, a, second.imageMipMap.level(level), second.gradientMipMap.level(level),
                                  float(W) < width ? 25 : 10, scaleA / s, predictor);
        // An alignment that moves by 20 percent of the level's width or more, or yields NaN, is
        // dropped, and the next finer level starts from the last accepted d.
        if (std::sqrt(found.x * found.x + found.y * found.y) / float(W) < 0.2f)
            d = found * s;
    }
    return true;
}

// The template is defined here but also called from zkHomographyTracker.cpp, which needs this
// instantiation to link.
template bool GradientTracker::trackLevels<HomographyMotionPredictor>(const Feature&, const Camera&, ImageWindowTracker&,
                                                                      const HomographyMotionPredictor&, int, GvVec2&,
                                                                      float&, float&) const;

Feature* GradientTracker::extendFeatureTrack(FeatureTrack* track, Feature* feature, Camera* second,
                                             ImageWindowTracker& windowTracker) const
{
    if (!track || !feature || !feature->getCamera() || !second)
        return nullptr;
    GvVec2 d;
    float scaleA = 0.0f, scaleB = 0.0f;
    if (!trackLevels(*feature, *second, windowTracker, PixelMotionPredictor(), 0, d, scaleA, scaleB))
        return nullptr;
    const GvVec2 p = feature->getPosition();
    auto found = std::make_unique<Feature>(0.0f);
    // d is added in the first camera's pixels, then the sum is converted to feature units of the
    // second: p.x = 100, both scales 2 and d.x = 6 give 103.
    found->setPosition({(d.x + p.x * scaleA) / scaleB, (d.y + p.y * scaleA) / scaleB});
    found->setCamera(second);
    // A rejected feature is freed by the unique_ptr; an accepted one goes to the caller, which
    // still has to add it to the second camera.
    if (!std::isfinite(found->getPosition().x) || !std::isfinite(found->getPosition().y) ||
        !track->updateTrack(found.get(), matchThreshold, true))
        return nullptr;
    return found.release();
}

void GradientTracker::trackFeatures(Camera* first, Camera* second, const std::vector<Feature*>& features)
{
    if (!first || !second)
        return;
    const int count = int(features.size());
    const int workers = std::max(1, Thread::MultiThreader().mtGetNProcs());
    std::vector<std::vector<Feature*>> results(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) // room for a whole share, so appending never fails
        results[std::size_t(i)].reserve(std::size_t(shareOf(count, i, workers).end - shareOf(count, i, workers).begin));
    // Trackers are passed on by mutable reference, so workers must not share one.
    std::vector<std::unique_ptr<ImageWindowTracker>> windowTrackers(static_cast<std::size_t>(workers));
    for (auto& tracker : windowTrackers)
        tracker = std::make_unique<ImageWindowTracker>(windowResolution());
    try {
        forkShares([&](int index, int forked) {
            const Share share = shareOf(count, index, forked);
            std::vector<Feature*>& found = results.at(std::size_t(index));
            ImageWindowTracker& tracker = *windowTrackers.at(std::size_t(index));
            for (int i = share.begin; i < share.end; ++i) {
                Feature* feature = features[std::size_t(i)];
                FeatureTrack* track = feature->getFeatureTrack();
                if (!track || (track->getIsUserTrack() && track->getIsGolden()))
                    continue;
                if (Feature* extended = extendFeatureTrack(track, feature, second, tracker))
                    found.push_back(extended);
            }
        });
    } catch (...) {
        // These features were not handed to the second camera yet, so they are freed here before
        // the exception goes on.
        for (std::vector<Feature*>& list : results)
            for (Feature* feature : list)
                delete feature; // leaves its track
        throw;
    }
    for (std::vector<Feature*>& list : results)
        for (Feature* feature : list)
            second->addFeature(feature);
}

void GradientTracker::updateTracks(Camera* first, Camera* second)
{
    if (!first || !second)
        return;
    std::vector<Feature*> features;
    for (Feature* feature : first->getFeatures())
        if (feature->hasFeatureTrack() && !feature->getFeatureTrack()->getFeature(second))
            features.push_back(feature);
    trackFeatures(first, second, features);
    // The overload that takes a track list leaves out this removal.
    first->removeUntrackedFeatures();
    first->addCameraMatch(second);
    second->addCameraMatch(first);
}

void GradientTracker::updateTracks(Camera* first, Camera* second, const std::vector<FeatureTrack*>& tracks)
{
    if (!first || !second)
        return;
    std::vector<Feature*> features;
    for (FeatureTrack* track : tracks)
        if (Feature* feature = track ? track->getFeature(first) : nullptr; feature && !track->getFeature(second))
            features.push_back(feature);
    trackFeatures(first, second, features);
    first->addCameraMatch(second);
    second->addCameraMatch(first);
}

} // namespace Zelkor::Geomkit
