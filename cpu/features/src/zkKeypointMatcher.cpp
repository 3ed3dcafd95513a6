/*
 * Matches keypoints between two sets by descriptor, with a tree search for five neighbours and a
 * ratio test between the nearest and the next distinct one. The trees return indices, which are
 * looked up in the point set passed along with them, so a tree and its set must belong together.
 * process runs findKeypointMatch for each query, may search back from the target found, and joins
 * the lists filled by the workers into the output.
 */
#include "features/zkKeypointMatcher.h"

#include "features/zkChunkedFork.h"
#include "features/zkFeatureMatchLists.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Zelkor::Geomkit {

void KeypointPointSet::setPoints(const std::vector<Camera*>& cameras)
{
    _keypoints.clear();
    for (Camera* camera : cameras) {
        if (!camera)
            continue;
        for (Feature* feature : camera->getFeatures())
            if (auto* keypoint = dynamic_cast<Keypoint*>(feature); keypoint && keypoint->descriptor.size() > 0)
                _keypoints.push_back(keypoint);
    }
}

void KeypointPointSet::setPoints(Camera* camera)
{
    setPoints(std::vector<Camera*>{camera});
}

// The first descriptor speaks for the whole set; later ones may be shorter or longer. An empty set
// gives 0.
unsigned KeypointPointSet::dimensions() const
{
    return _keypoints.empty() ? 0u : unsigned(_keypoints.front()->descriptor.size());
}

const KeypointPointSet::Point& KeypointPointSet::operator()(unsigned index) const
{
    return _keypoints[index]->descriptor;
}

namespace {

// A neighbour's squared distance from the query in floats, over the query's length (a shorter point
// counts as padded with zeros, a longer one as cut, as the tree stores it).
float descriptorDistance(const VectorXf& query, const VectorXf& point)
{
    if (point.size() == query.size())
        return (query - point).squaredNorm();
    VectorXf stored = VectorXf::Zero(query.size());
    const Eigen::Index kept = std::min(query.size(), point.size());
    stored.head(kept) = point.head(kept);
    return (query - stored).squaredNorm();
}

} // namespace

// The comparison is exact and looks at neither camera nor descriptor, so copies of one detection
// that differ only in descriptor count as equal.
bool KeypointMatcher::isFeatureEqual(const Keypoint& a, const Keypoint& b)
{
    return a.getPosition().x == b.getPosition().x && a.getPosition().y == b.getPosition().y && a.level == b.level &&
           a.scale == b.scale;
}

bool KeypointMatcher::findKeypointMatch(Keypoint*& match, float& score, const Keypoint& query, const KeypointPointSet& set,
                                        const DescriptorTree& tree, float ratioThreshold)
{
    if (set.size() == 0 || query.descriptor.size() != Eigen::Index(set.dimensions()))
        return false;
    thread_local std::vector<Zelkor::KDNeighbour> neighbours; // kept for all searches of the thread
    tree.approxNearestNeighbourBBF(neighbours, query.descriptor, set, 5, 0.0, 200);
    // With fewer than five neighbours there is no match, so a very small set yields none.
    if (neighbours.size() != 5)
        return false;
    // The distances are computed anew from the descriptors, which can change the order, hence the
    // sort that follows.
    for (Zelkor::KDNeighbour& neighbour : neighbours)
        neighbour.second = descriptorDistance(query.descriptor, set(neighbour.first));
    // Insertion sort of the five: stable, and without the buffer std::stable_sort would allocate.
    for (std::size_t i = 1; i < neighbours.size(); ++i)
        for (std::size_t j = i; j > 0 && neighbours[j].second < neighbours[j - 1].second; --j)
            std::swap(neighbours[j], neighbours[j - 1]);
    Keypoint* nearest = set.getFeature(neighbours[0].first);
    // This is written before the ratio test, so match can be set although the result is false.
    match = nearest;
    const float d1 = std::sqrt(neighbours[0].second);
    for (std::size_t k = 1; k < neighbours.size(); ++k) {
        // A copy of the nearest lies about as close as the nearest itself and would make the ratio
        // test fail.
        if (isFeatureEqual(*set.getFeature(neighbours[k].first), *nearest))
            continue;
        const float d2 = std::sqrt(neighbours[k].second);
        // With a threshold of 0.8, d1 = 0.3 and d2 = 0.5 pass, since 0.4 > 0.3, and score about
        // 0.6. The negated form also rejects NaN, and two zero distances fail.
        if (!(ratioThreshold * d2 > d1))
            return false;
        score = d1 / (d2 + 1.1920929e-7f);
        return true;
    }
    return false;
}

void KeypointMatcher::process(Pointainer<FeatureMatch>& output) const
{
    output.deleteAll();
    const auto match = [&](int q, FeatureMatchList& list) {
        Keypoint* query = _querySet.getFeature(unsigned(q));
        Keypoint* target = nullptr;
        float score = 0.0f;
        if (!findKeypointMatch(target, score, *query, _targetSet, _targetTree, _ratioThreshold))
            return;
        if (_mutualCheck) {
            Keypoint* back = nullptr;
            float unused = 0.0f;
            // At a ratio of 1 the way back only has to be strictly nearer than the next distinct
            // keypoint, but it must end at the very same query object.
            if (!findKeypointMatch(back, unused, *target, _querySet, _queryTree, 1.0f) || back != query)
                return;
        }
        list.push_back(makeFeatureMatch(query, target, score));
    };
    std::vector<FeatureMatchList> lists = forkChunkLists<FeatureMatchList>(int(_querySet.size()), kQueryChunk, match);
    joinLists(lists, output);
}

} // namespace Zelkor::Geomkit
