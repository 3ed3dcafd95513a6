/*
 * Prunes feature tracks that disagree with the motion of the rest. The three validate methods
 * share one scheme: measure an error per feature that continues in another camera, derive a cut
 * from the median of those errors, and act on the features beyond it. The error is the misfit to a
 * two-camera model, the deviation from constant velocity over three cameras, or the difference
 * from the motion of nearby features. Features taken out of a track are swept from the camera
 * afterwards, while tracks marked invalid stay in the scene until deleteInvalidTracks collects
 * them.
 */
#include "features/zkFeatureTracker.h"
#include "features/zkKDTree.h"
#include "features/zkMotionModel.h"

#include <geometry/zkCamera.h>
#include <geometry/zkCameraMatch.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkScene.h>
#include <geometry/zkStructureAndMotionParameters.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace Zelkor::Geomkit {

namespace {

using Parameters = StructureAndMotionParameters;

// 1.4826 x TRACK_OUTLIER_THRESHOLD: the robust cut in units of the median (absolute deviation).
constexpr double kMedianCut = 1.4826 * double(Parameters::TRACK_OUTLIER_THRESHOLD);

// The element at index n / 2 after selection (values reordered).
template <class T> T median(std::vector<T>& values)
{
    // The vector must not be empty, since the selected element is dereferenced. An even count
    // gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
    const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// The element at index k in ascending order (values reordered).
template <class T> T ranked(std::vector<T>& values, std::size_t k)
{
    // k must be below the size. The values may come in any order, so this can run on a copy that
    // median has already reordered.
    const auto at = values.begin() + std::ptrdiff_t(k);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// An outlier feature leaves its track only at an end of it, never as its initial feature, never from a
// golden track.
void removeFromTrackEnd(Feature* feature)
{
    FeatureTrack* track = feature->getFeatureTrack();
    if (!track || track->getIsGolden() || feature == track->getInitFeature())
        return;
    // An outlier in the middle of a track is left in place, so a removal here never opens a gap
    // between two remaining features.
    if (feature == track->getFeatures().front() || feature == track->getFeatures().back())
        track->removeFeature(feature);
}

// The current camera's features whose track has a feature in the previous camera, with that feature.
std::vector<std::pair<Feature*, const Feature*>> continuedFeatures(const Camera* previous, const Camera* current)
{
    std::vector<std::pair<Feature*, const Feature*>> pairs;
    for (Feature* f : current->getFeatures()) {
        const FeatureTrack* track = f->getFeatureTrack();
        // Each returned feature is therefore known to have a track, which lets callers use
        // getFeatureTrack() without a null check.
        if (const Feature* g = track ? track->getFeature(previous) : nullptr)
            pairs.emplace_back(f, g);
    }
    return pairs;
}

double squaredLength(double x, double y)
{
    return x * x + y * y;
}

} // namespace

void FeatureTracker::deleteInvalidTracks(bool all)
{
    if (!scene || scene->getCameras().empty())
        return;
    const double newest = scene->getCameras().back()->getFrame();
    // Collected first and deleted together, so the scene's track list is not changed while it is
    // being walked.
    std::vector<FeatureTrack*> doomed;
    for (FeatureTrack* track : scene->getFeatureTracks()) {
        if (track->getIsValid() || track->getIsGolden())
            continue;
        // Unless all is set, an invalid track that still reaches the newest frame is spared. A
        // track without features, or whose last feature has no camera, has no such claim and is
        // deleted.
        const Feature* last = track->getFeatures().empty() ? nullptr : track->getFeatures().back();
        if (!all && last && last->getCamera() && last->getCamera()->getFrame() == newest)
            continue;
        doomed.push_back(track);
    }
    scene->deleteFeatureTracks(doomed, false);
    for (Camera* camera : scene->getCameras())
        camera->removeUntrackedFeatures();
}

void FeatureTracker::validateTracks(Camera* camera, bool forward)
{
    if (!scene || !camera)
        return;
    const std::vector<Camera*> cameras(scene->getCameras().begin(), scene->getCameras().end());
    const auto at = std::find(cameras.begin(), cameras.end(), camera);
    // Past this check the camera has a neighbour in the chosen direction, so the search for the
    // reference starts on a valid index.
    if (at == cameras.end() || (forward && at + 1 == cameras.end()) || (!forward && at == cameras.begin()))
        return;

    // Tracks shared with every camera, and the frames the camera's tracks span.
    std::unordered_map<const Camera*, int> shared;
    int tracked = 0;
    // The two start reversed, so that with no tracks at all the search below stops at the adjacent
    // camera.
    double earliest = cameras.back()->getFrame(), latest = cameras.front()->getFrame();
    for (const Feature* feature : camera->getFeatures()) {
        const FeatureTrack* track = feature->getFeatureTrack();
        if (!track)
            continue;
        ++tracked;
        for (const Feature* member : track->getFeatures()) {
            const Camera* other = member->getCamera();
            if (!other)
                continue;
            ++shared[other];
            earliest = std::min(earliest, other->getFrame());
            latest = std::max(latest, other->getFrame());
        }
    }

    // The reference: the farthest camera in the direction before the tracks end or thin out.
    const std::ptrdiff_t step = forward ? 1 : -1;
    const std::ptrdiff_t end = forward ? std::ptrdiff_t(cameras.size()) - 1 : 0;
    std::ptrdiff_t index = (at - cameras.begin()) + step;
    // The camera that triggers a stop is itself the reference. If none does, the index ends on the
    // outermost camera, so it is valid either way.
    for (; index != end; index += step) {
        const Camera* candidate = cameras[std::size_t(index)];
        if (forward ? candidate->getFrame() >= latest : candidate->getFrame() <= earliest)
            break;
        // Thinning out is judged only against cameras of the same view; those of other views are
        // passed over. With 100 tracked features, a candidate sharing 84 of them gives 0.84 and
        // stops the search, while one sharing 85 or more does not stop it here.
        if (candidate->getView() == camera->getView() && tracked > 0 &&
            float(shared[candidate]) / float(tracked) < 0.85f)
            break;
    }
    Camera* reference = cameras[std::size_t(index)];

    CameraMatch match(camera, reference, useCameraProjections);
    match.createValidMatchesFromTracks(Parameters::TRACK_MIN_INLIER_RATE, true);
    const double threshold = double(Parameters::MODEL_SQR_DISTANCE_THRESHOLD);
    std::unique_ptr<MotionModel> model;
    // Lower bound of the cut. When most matches fit almost exactly the median is near zero, and
    // without a floor tiny errors would count as outliers.
    double floor = threshold;
    if (useHomography && !match.getIsFundamental()) {
        model = std::make_unique<HomographyMotionModel>(match.getHomography(), threshold);
        floor = double(Parameters::PMODEL_MAX_SQR_DISTANCE_THRESHOLD);
    } else {
        model = std::make_unique<FundamentalMatrixMotionModel>(match.getFundamentalMatrix().getMatrix(), threshold);
    }
    if (useCameraProjections)
        floor *= 10.0;

    const Pointainer<FeatureMatch>& matches = match.getMatches();
    std::vector<float> errors;
    errors.reserve(matches.size());
    for (const FeatureMatch* m : matches)
        errors.push_back(model->sqrModelError(m->first, m->second));
    // Decides whether anything is judged: with 20 matches and a rate of 0.04 the product 0.8
    // truncates to 0, and no track is changed. The return also keeps an empty list away from
    // median.
    const int rejectable = int(float(matches.size()) * Parameters::TRACK_MAX_REJECTION_RATE);
    if (rejectable <= 0)
        return;
    // Selection reorders its input, and errors must stay index-aligned with matches for the loop
    // below.
    std::vector<float> sorted(errors);
    const double cut = std::max(floor, kMedianCut * double(median(sorted)));

    for (std::size_t i = 0; i < matches.size(); ++i) {
        FeatureTrack* track = matches[i]->first->getFeatureTrack();
        // A non-finite error is never within the cut.
        if (track->getIsGolden() || double(errors[i]) < cut) {
            // A match within the cut also restores a track that was marked invalid earlier.
            track->setValid(true);
            continue;
        }
        Feature* second = matches[i]->second;
        // This is the track's end on the side away from the reference. If it lies in the camera's
        // own frame, dropping the reference feature is enough. If the track extends further, or
        // the reference feature is its initial one, the whole track is marked invalid instead.
        const Feature* end = forward ? track->getFeatures().front() : track->getFeatures().back();
        if (second == track->getInitFeature() || !end->getCamera() || end->getCamera()->getFrame() != camera->getFrame())
            track->setValid(false);
        else
            track->removeFeature(second);
    }
    camera->removeUntrackedFeatures();
}

void FeatureTracker::validateTemporalTracks(Camera* previous, Camera* current, float rate)
{
    if (!previous || !current)
        return;
    std::vector<Feature*> judged;
    std::vector<double> errors;
    for (const auto& [f, g] : continuedFeatures(previous, current)) {
        const FeatureTrack* track = f->getFeatureTrack();
        for (const Camera* before : previous->getCameraMatches()) {
            // The current camera is excluded because the prediction would otherwise be built from
            // the very feature it is meant to test.
            if (before == current || before->getView() != previous->getView())
                continue;
            const Feature* h = track->getFeature(before);
            if (!h)
                continue;
            const GvVec2 &pf = f->getConditionedPosition(), &pg = g->getConditionedPosition(),
                         &ph = h->getConditionedPosition();
            judged.push_back(f);
            // Squared distance from the constant-velocity prediction. With x positions 10 in the
            // earlier camera and 12 in the previous one, 14 is expected; finding 15 gives an error
            // of 1.
            errors.push_back(squaredLength(double(pf.x) - (2.0 * pg.x - ph.x), double(pf.y) - (2.0 * pg.y - ph.y)));
            // One earlier camera per feature is enough, so each feature is judged at most once.
            break;
        }
    }
    // Clamped before the conversion, since a negative product would become a huge unsigned count.
    const std::size_t rejectable = std::size_t(std::max(0, int(float(errors.size()) * rate)));
    if (rejectable == 0)
        return;
    std::vector<double> sorted(errors);
    const double m = median(sorted);
    // Only errors above the median count, so the spread describes the upper side alone. If all
    // errors are equal the list stays empty and nothing is removed.
    std::vector<double> deviations;
    for (double e : errors)
        if (e > m)
            deviations.push_back(e - m);
    if (!deviations.empty()) {
        const double floor = double(Parameters::TRACK_SQR_DISTANCE_THRESHOLD);
        std::vector<double> work(deviations);
        const double spread = kMedianCut * median(work);
        const double atRank = rejectable < deviations.size() ? std::max(floor, ranked(work, rejectable)) : floor;
        const double cut = std::max(spread, atRank);
        for (std::size_t i = 0; i < errors.size(); ++i)
            if (errors[i] > m && errors[i] - m > cut)
                removeFromTrackEnd(judged[i]);
    }
    current->removeUntrackedFeatures();
}

void FeatureTracker::validateSmoothTracks(Camera* previous, Camera* current, float rate)
{
    if (!previous || !current)
        return;
    std::vector<Feature*> judged;
    std::vector<GvVec2> motions;
    KDVectorPointSet<float> positions;
    for (const auto& [f, g] : continuedFeatures(previous, current)) {
        // The three lists grow in step, so a neighbour's index in the point set also finds its
        // motion.
        judged.push_back(f);
        motions.push_back(f->getPosition() - g->getPosition());
        KDVectorPointSet<float>::Point p(2);
        p << f->getPosition().x, f->getPosition().y;
        positions.points.push_back(std::move(p));
    }
    const std::size_t rejectable = std::size_t(std::max(0, int(float(judged.size()) * rate)));
    if (rejectable == 0)
        return;
    KDTree<float> tree;
    tree.createTree(positions, 10);
    std::vector<double> scores(judged.size(), 0.0);
    std::vector<KDNeighbour> neighbours;
    for (std::size_t i = 0; i < judged.size(); ++i) {
        // Eleven neighbours are asked for because the query point is in the set itself, which
        // leaves up to ten others.
        tree.approxNearestNeighbourBBF(neighbours, positions.points[i], positions, 11, 0.0, 200);
        double farthest = 0.0;
        for (const KDNeighbour& n : neighbours)
            farthest = std::max(farthest, std::sqrt(double(n.second)));
        double weighted = 0.0, weights = 0.0;
        for (const KDNeighbour& n : neighbours) {
            if (n.first == i)
                continue;
            // The weight falls linearly with distance: with the farthest neighbour at 10, one at 4
            // counts 0.6 and the farthest counts 0. When all neighbours coincide with the point
            // the weights are zero and so is the score.
            const double w = farthest > 0.0 ? 1.0 - std::sqrt(double(n.second)) / farthest : 0.0;
            const GvVec2 difference = motions[n.first] - motions[i];
            weighted += w * std::sqrt(squaredLength(difference.x, difference.y));
            weights += w;
        }
        scores[i] = weights > 0.0 ? weighted / weights : 0.0;
    }
    std::vector<double> work(scores);
    const double spread = kMedianCut * median(work);
    const double atRank = rejectable < scores.size() ? ranked(work, rejectable) : 0.0;
    const double cut = std::max(spread, atRank);
    // The comparison is strict, so when every feature moves alike and all scores and the cut are
    // zero, nothing is removed.
    for (std::size_t i = 0; i < judged.size(); ++i)
        if (scores[i] > cut)
            removeFromTrackEnd(judged[i]);
    current->removeUntrackedFeatures();
}

} // namespace Zelkor::Geomkit
