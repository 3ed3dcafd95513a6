/*
 * Links keypoints over three cameras without assuming a rigid scene. updateTracks first collects
 * triplets by descriptor search, then drops those whose motion changes too abruptly compared with
 * the rest, and finally turns each survivor into a new track, a merge of two tracks or an addition
 * to existing ones. The triplets live only during that call, while the tracks made from them pass
 * to the scene.
 */
#include "features/zkKeypointNonRigidTracker.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkScene.h>
#include <geometry/zkStructureAndMotionParameters.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace Zelkor::Geomkit {

namespace {

float distance(const GvVec2& p, const GvVec2& q)
{
    return std::hypot(p.x - q.x, p.y - q.y);
}

} // namespace

void KeypointNonRigidTracker::calculateFeatureMatches(Camera* a, Camera* b, Camera* c,
                                                      Pointainer<FeatureTriplet>& triplets) const
{
    if (!a || !b || !c)
        return;
    KeypointPointSet setA, setBC;
    setA.setPoints(a);
    setBC.setPoints(std::vector<Camera*>{b, c});
    // The search below needs two neighbours in the joint set of b and c, and descriptors of one
    // length on both sides.
    if (setA.size() == 0 || setBC.size() < 2 || setA.dimensions() != setBC.dimensions())
        return;
    Zelkor::KDTree<float> treeA, treeBC;
    treeA.createTree(setA, KeypointMatcherParams::KDTREE_BIN_SIZE);
    treeBC.createTree(setBC, KeypointMatcherParams::KDTREE_BIN_SIZE);
    std::vector<Zelkor::KDNeighbour> pair, back;
    for (unsigned i = 0; i < setA.size(); ++i) {
        Keypoint* keypoint = setA.getFeature(i);
        treeBC.approxNearestNeighbourBBF(pair, keypoint->descriptor, setBC, 2, 0.0, 200);
        if (pair.size() != 2)
            continue;
        Keypoint* first = setBC.getFeature(pair[0].first);
        Keypoint* second = setBC.getFeature(pair[1].first);
        // The two nearest must come one from each camera. If both lie in b, the keypoint is given
        // up, even if a good match in c ranks third.
        if (first->getCamera() == second->getCamera())
            continue;
        Keypoint* inB = first->getCamera() == b ? first : second;
        Keypoint* inC = first->getCamera() == b ? second : first;
        // Only the keypoint in c is searched back to a; the one in b is not checked this way.
        treeA.approxNearestNeighbourBBF(back, inC->descriptor, setA, 1, 0.0, 200);
        if (back.size() != 1 || setA.getFeature(back[0].first) != keypoint)
            continue;
        // Each step is limited on its own, so a and c may lie up to nearly twice the limit apart.
        // The negated form also rejects NaN distances.
        if (!(distance(keypoint->getConditionedPosition(), inB->getConditionedPosition()) < distanceLimit) ||
            !(distance(inB->getConditionedPosition(), inC->getConditionedPosition()) < distanceLimit))
            continue;
        triplets.push_back(new FeatureTriplet{keypoint, inB, inC});
    }
}

// The result points into triplets and is valid only as long as that container keeps them.
std::vector<FeatureTriplet*> KeypointNonRigidTracker::getValidTracks(const Pointainer<FeatureTriplet>& triplets) const
{
    std::vector<FeatureTriplet*> valid;
    const std::size_t n = triplets.size();
    if (n == 0)
        return valid;
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        const GvVec2 &a = triplets[i]->a->getPosition(), &b = triplets[i]->b->getPosition(),
                     &c = triplets[i]->c->getPosition();
        // The second difference of the positions is zero for steady motion: x = 10, 12, 14 gives
        // 0, while 10, 12, 17 gives 3 and adds 9 to the value.
        const double x = double(a.x) - 2.0 * b.x + c.x, y = double(a.y) - 2.0 * b.y + c.y;
        values[i] = x * x + y * y;
    }
    std::vector<double> decreasing(values);
    std::sort(decreasing.begin(), decreasing.end(), std::greater<>());
    // In decreasing order, index n / 2 is the lower middle value for an even count: 9, 4, 1, 0
    // gives 1.
    const double median = decreasing[n / 2];
    std::vector<double> excesses;
    for (double value : values)
        if (value > median)
            excesses.push_back(value - median);
    std::sort(excesses.begin(), excesses.end(), std::greater<>());
    double cut = 0.0;
    if (!excesses.empty()) {
        // With n = 8 and rate = 0.25 the rank is 2, so excesses 9, 6, 2, 1 give atRank = 2. A rank
        // past the end gives 0 and leaves the cut to the spread.
        const std::size_t rank = std::size_t(float(n) * rate);
        const double atRank = rank < excesses.size() ? excesses[rank] : 0.0;
        const double spread = 1.4826 * double(StructureAndMotionParameters::TRACK_OUTLIER_THRESHOLD) *
                              excesses[excesses.size() / 2];
        // Taking the larger cut means a triplet is dropped only if it exceeds both limits.
        cut = std::max(atRank, spread);
    }
    // Values up to the median stay whatever the cut is; if all are equal there are no excesses and
    // everything is kept.
    for (std::size_t i = 0; i < n; ++i)
        if (values[i] <= median || values[i] - median < cut)
            valid.push_back(triplets[i]);
    return valid;
}

void KeypointNonRigidTracker::updateTracks(Camera* a, Camera* b, Camera* c)
{
    Pointainer<FeatureTriplet> triplets;
    calculateFeatureMatches(a, b, c, triplets);
    for (FeatureTriplet* t : getValidTracks(triplets)) {
        // The tracks are read afresh for each triplet, as an earlier one may have given these
        // features a track.
        FeatureTrack* ta = t->a->getFeatureTrack();
        FeatureTrack* tb = t->b->getFeatureTrack();
        FeatureTrack* tc = t->c->getFeatureTrack();
        if (!ta && !tb && !tc) {
            // Without a scene there is no owner for a new track, so only existing tracks are
            // extended.
            if (!scene)
                continue;
            auto track = std::make_unique<FeatureTrack>(t->a);
            track->addFeature(t->b, 1.0f);
            track->addFeature(t->c, 1.0f);
            scene->addFeatureTrack(track.release());
            continue;
        }
        // Here b bridges two separate tracks: it joins that of c, which then takes in that of a.
        if (ta && tc && ta != tc && !tb) {
            tc->addFeature(t->b, 1.0f);
            tc->mergeTrack(ta);
            continue;
        }
        // Each feature without a track joins the first of the tracks of c, b and a that has no feature of
        // its camera yet.
        for (Feature* feature : {t->a, t->b, t->c}) {
            if (feature->hasFeatureTrack())
                continue;
            for (FeatureTrack* track : {tc, tb, ta})
                if (track && !track->getFeature(feature->getCamera())) {
                    track->addFeature(feature, 1.0f);
                    break;
                }
        }
    }
}

} // namespace Zelkor::Geomkit
