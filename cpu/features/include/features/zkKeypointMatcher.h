#pragma once

#include "features/zkKDTree.h"

#include <geometry/zkPointainer.h>

#include <cstdint>
#include <vector>

namespace Zelkor::Geomkit {

class Camera;
class Keypoint;
struct FeatureMatch;

struct KeypointMatcherParams {
    static constexpr float GUIDED_MATCHING_DISTANCE = 0.05f; // fraction of the image width
    static constexpr float MATCHING_THRESHOLD = 0.8f;        // the ratio test the solver uses
    static constexpr int MAX_ANGLES = 4;
    static constexpr int KDTREE_BIN_SIZE = 1;
};

// The k-d tree over descriptors: searched on descriptors stored as bytes (a quarter of the memory of
// floats), whose nearest points the matcher ranks again by their float distances.
using DescriptorTree = Zelkor::KDTree<float, std::uint8_t>;

// The described keypoints of cameras as k-d tree points (their descriptors), in camera order and then in
// the order of each camera's feature list. The keypoints are not owned.
class KeypointPointSet : public Zelkor::KDPointSet<float> {
public:
    // Every Keypoint with a non-empty descriptor of the cameras' feature lists.
    void setPoints(const std::vector<Camera*>& cameras);
    void setPoints(Camera* camera);

    unsigned size() const override { return unsigned(_keypoints.size()); }
    unsigned dimensions() const override;
    const Point& operator()(unsigned index) const override;
    Keypoint* getFeature(unsigned index) const { return _keypoints[index]; }

private:
    std::vector<Keypoint*> _keypoints;
};

// Descriptor matching of a query set against a target set: each query keypoint's nearest target by the
// ratio test (the second distance skips other orientations of the nearest keypoint), optionally
// confirmed by the mutual test (the target's own match, at ratio 1, is the query keypoint). Spread over
// the workers in chunks of consecutive queries and joined in query order, so the result is the same for any
// number of workers. The output matches belong to the output list's owner.
class KeypointMatcher {
public:
    KeypointMatcher(const KeypointPointSet& querySet, const DescriptorTree& queryTree,
                    const KeypointPointSet& targetSet, const DescriptorTree& targetTree, float ratioThreshold,
                    bool mutualCheck)
        : _querySet(querySet), _queryTree(queryTree), _targetSet(targetSet), _targetTree(targetTree),
          _ratioThreshold(ratioThreshold), _mutualCheck(mutualCheck)
    {
    }

    // Empties the output and fills it in query order.
    void process(Pointainer<FeatureMatch>& output) const;

    // The nearest target of a query keypoint (written even when the test fails) and, when the test
    // passes, its score d1 / (d2 + FLT_EPSILON). The tree's five nearest by stored bytes are ranked by
    // their float distances, which the test reads. False without exactly five neighbours, when every
    // other neighbour is the nearest keypoint again, or when ratioThreshold x d2 does not exceed d1.
    static bool findKeypointMatch(Keypoint*& match, float& score, const Keypoint& query, const KeypointPointSet& set,
                                  const DescriptorTree& tree, float ratioThreshold);
    // Same position (exactly), scale level and scale: another orientation of one keypoint.
    static bool isFeatureEqual(const Keypoint& a, const Keypoint& b);

private:
    // Query keypoints a worker takes at a time (the work per query varies a lot).
    static constexpr int kQueryChunk = 32;

    const KeypointPointSet& _querySet;
    const DescriptorTree& _queryTree;
    const KeypointPointSet& _targetSet;
    const DescriptorTree& _targetTree;
    float _ratioThreshold;
    bool _mutualCheck;
};

} // namespace Zelkor::Geomkit
