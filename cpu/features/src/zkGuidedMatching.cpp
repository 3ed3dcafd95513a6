// The optional stages of camera matching: guided matching under a motion model and the orientation and
// smoothness checks.
#include "features/zkKeypointCameraMatcher.h"

#include "features/zkFeatureMatchLists.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkShares.h>
#include <geometry/zkStructureAndMotionParameters.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace Zelkor::Geomkit {

namespace {

// 1.4826 x 2.5: a robust cut in units of a median value.
constexpr float kOutlierFactor = 1.4826f * StructureAndMotionParameters::TRACK_OUTLIER_THRESHOLD;

Zelkor::KDVectorPointSet<float>::Point pointOf(const GvVec2& p)
{
    Zelkor::KDVectorPointSet<float>::Point point(2);
    point << p.x, p.y;
    return point;
}

GvVec2 displacement(const FeatureMatch* match)
{
    return match->second->getPosition() - match->first->getPosition();
}

float length(const GvVec2& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

const Keypoint* describedKeypoint(const Feature* feature)
{
    const auto* keypoint = dynamic_cast<const Keypoint*>(feature);
    return keypoint && keypoint->descriptor.size() > 0 ? keypoint : nullptr;
}

float orientationOf(const Feature* feature)
{
    const auto* keypoint = dynamic_cast<const Keypoint*>(feature);
    return keypoint ? keypoint->orientation : 0.0f;
}

} // namespace

// For a described left keypoint, finds the right keypoint that fits the motion model, moves like
// nearby guide matches and has a similar descriptor, and stores the best pair in guided. Matches
// already in guided are deleted first, also when a camera is missing or the guide is empty.
void KeypointCameraMatcher::guidedMatch(Pointainer<FeatureMatch>& guided, MotionModel& model,
                                        const std::vector<FeatureMatch*>& guide) const
{
    guided.deleteAll();
    if (!left || !right || guide.empty())
        return;
    model.sqrThreshold = double(16.0f * StructureAndMotionParameters::MODEL_SQR_DISTANCE_THRESHOLD);
    Zelkor::KDVectorPointSet<float> positions;
    positions.points.reserve(guide.size());
    // positions keeps the order of guide, so a neighbour's index n.first also names its guide
    // match.
    for (const FeatureMatch* match : guide)
        positions.points.push_back(pointOf(match->first->getPosition()));
    Zelkor::KDTree<float> tree;
    tree.createTree(positions, 10);
    const ZkRectI& box = left->getWorkingBox();
    const double width = double(box.r - box.x + 1);

    std::vector<const Keypoint*> candidates;
    for (const Feature* feature : right->getFeatures())
        if (const Keypoint* b = describedKeypoint(feature))
            candidates.push_back(b);

    const auto& features = left->getFeatures();
    std::vector<FeatureMatchList> lists = forkLists<FeatureMatchList>(int(features.size()), [&](int i, FeatureMatchList& list) {
        const Keypoint* a = describedKeypoint(features[std::size_t(i)]);
        if (!a)
            return;
        std::vector<Zelkor::KDNeighbour> neighbours;
        tree.approxNearestNeighbourBBF(neighbours, pointOf(a->getPosition()), positions, 10, 0.0, 200);
        std::vector<const FeatureMatch*> near;
        // The neighbour value is a squared distance, hence the root; 50 pixels in a working box
        // 1000 wide become 0.05, which must lie below guidedMatchingDistance.
        for (const Zelkor::KDNeighbour& n : neighbours)
            if (float(std::sqrt(double(n.second)) / width) < guidedMatchingDistance)
                near.push_back(guide[n.first]);
        // Without a guide match close by there is no motion to compare with, and the score would
        // divide by zero.
        if (near.empty())
            return;
        float best = FLT_MAX;
        const Keypoint* bestMatch = nullptr;
        for (const Keypoint* b : candidates) {
            // The negated comparison also rejects a NaN model error; unequal descriptor sizes
            // would make the subtraction below invalid.
            if (!(model.sqrThreshold > double(model.sqrModelError(a, b))) || b->descriptor.size() != a->descriptor.size())
                continue;
            const float w = (a->descriptor - b->descriptor).squaredNorm();
            const GvVec2 moved = b->getPosition() - a->getPosition();
            float sum = 0.0f;
            for (const FeatureMatch* m : near)
                sum = float(double(sum) + double(length(displacement(m) - moved)) / width);
            // Mean deviation times squared descriptor distance, lowest wins: guide matches that
            // differ from the candidate's motion by 10 and 30 pixels at width 1000 average 0.02,
            // and w = 0.5 makes 0.01. On a tie the earlier candidate stays.
            const float score = sum / float(near.size()) * w;
            if (best > score) {
                best = score;
                bestMatch = b;
            }
        }
        if (bestMatch)
            list.push_back(makeFeatureMatch(const_cast<Keypoint*>(a), const_cast<Keypoint*>(bestMatch),
                                            (a->descriptor - bestMatch->descriptor).squaredNorm()));
    });
    joinLists(lists, guided);
}

// Keeps the matches whose orientation difference lies near the median one. It overwrites the
// scores and reorders matches; with two or fewer matches kept stays empty.
void KeypointCameraMatcher::validateMatchOrientation(std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& kept)
{
    kept.clear();
    for (FeatureMatch* match : matches) {
        float v = float(std::fabs(double(orientationOf(match->first)) - double(orientationOf(match->second))) /
                        std::numbers::pi);
        if (v > 1.0f)
            v -= 1.0f;
        match->score = v;
    }
    if (matches.size() <= 2)
        return;
    const auto mid = matches.begin() + std::ptrdiff_t(matches.size() / 2);
    std::nth_element(matches.begin(), mid, matches.end(), sortDecreasingMatchScore);
    const float median = (*mid)->score;
    // From here the score is the distance from the median, and a second median, now of these
    // distances, sets the cut.
    for (FeatureMatch* match : matches)
        match->score = std::fabs(match->score - median);
    std::nth_element(matches.begin(), mid, matches.end(), sortDecreasingMatchScore);
    const float cut = kOutlierFactor * (*mid)->score;
    // The cut itself is included: if more than half of the differences equal the median, the cut
    // is 0 and those matches are still kept.
    for (FeatureMatch* match : matches)
        if (match->score <= cut)
            kept.push_back(match);
}

// Scores a match by how much its displacement differs on average from those of its neighbours in
// the second image, then cuts at a multiple of the median score.
void KeypointCameraMatcher::validateSmoothMatches(const std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& kept)
{
    kept.clear();
    if (matches.empty())
        return;
    Zelkor::KDVectorPointSet<float> positions;
    positions.points.reserve(matches.size());
    for (const FeatureMatch* match : matches)
        positions.points.push_back(pointOf(match->second->getPosition()));
    Zelkor::KDTree<float> tree;
    tree.createTree(positions, 10);
    std::vector<float> values;
    std::vector<Zelkor::KDNeighbour> neighbours;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        // Asks for 11 because the match itself is normally among the neighbours and is skipped
        // below, leaving 10.
        tree.approxNearestNeighbourBBF(neighbours, positions.points[i], positions, 11, 0.0, 200);
        const GvVec2 own = displacement(matches[i]);
        float sum = 0.0f;
        int count = 0;
        for (const Zelkor::KDNeighbour& n : neighbours)
            if (n.first != i) {
                sum += length(displacement(matches[n.first]) - own);
                ++count;
            }
        matches[i]->score = count > 0 ? sum / float(count) : 0.0f;
        // Zero scores stay out of the median, which keeps the cut above 0, so the strict
        // comparison at the end still accepts perfectly smooth matches.
        if (matches[i]->score > 0.0f)
            values.push_back(matches[i]->score);
    }
    float cut = FLT_MAX;
    // With two or fewer nonzero scores the cut stays at FLT_MAX; otherwise a median of 2 pixels
    // gives a cut of about 7.4.
    if (values.size() > 2) {
        const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
        std::nth_element(values.begin(), mid, values.end());
        cut = kOutlierFactor * *mid;
    }
    for (FeatureMatch* match : matches)
        if (match->score < cut)
            kept.push_back(match);
}

} // namespace Zelkor::Geomkit
