#pragma once

#include "features/zkKeypointMatcher.h"
#include "features/zkMotionModel.h"

#include <geometry/zkPointainer.h>

#include <memory>
#include <vector>

namespace Zelkor::Geomkit {

class Camera;
struct FeatureMatch;

// Matches the described keypoints of two cameras: mutual ratio-test descriptor matching from the left
// to the right camera, optionally a robust model check (the fundamental matrix of the cameras'
// projections, a robust homography, or a robust fundamental matrix), uniqueness on the right side,
// optionally guided matching under the model and the orientation and smoothness checks, and last the
// right keypoints placed by window tracking of the left ones (placeMatchesByWindowTracking) when both
// cameras hold their images. The result (getMatches) holds new matches of score 0, owned by the matcher.
class KeypointCameraMatcher {
public:
    KeypointCameraMatcher(Camera* left, Camera* right, float ratioThreshold,
                          float guidedMatchingDistance = KeypointMatcherParams::GUIDED_MATCHING_DISTANCE,
                          bool useCameraProjections = false, bool useHomography = false, bool guidedMatching = false,
                          bool checkOrientationAndSmoothness = false, bool checkInliers = true)
        : left(left), right(right), ratioThreshold(ratioThreshold), guidedMatchingDistance(guidedMatchingDistance),
          useCameraProjections(useCameraProjections), useHomography(useHomography), guidedMatching(guidedMatching),
          checkOrientationAndSmoothness(checkOrientationAndSmoothness), checkInliers(checkInliers)
    {
    }

    // Runs the pipeline; the matches list is replaced only when the pipeline keeps any match.
    void createMatches();
    const Pointainer<FeatureMatch>& getMatches() const { return matches; }

    // Mutual ratio-test matches of the left keypoints among the right ones, in left feature order.
    void initializeMatches(Pointainer<FeatureMatch>& all) const;
    // The model check: inliers (pointers into matches) and the model they agree with (identity when too
    // few matches).
    void validateInlierMatches(std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& inliers,
                               std::unique_ptr<MotionModel>& model) const;
    // The matches whose score is strictly below that of every other match with the same right feature, in
    // input order.
    static void extractUniqueMatches(const std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& unique);

    // Guided matching: every left keypoint's best right keypoint within the model (its threshold set to
    // 16 MODEL_SQR_DISTANCE_THRESHOLD) by the agreement of its displacement with nearby guide matches,
    // weighted by the descriptor distance; new matches, scored by the squared descriptor distance.
    void guidedMatch(Pointainer<FeatureMatch>& guided, MotionModel& model, const std::vector<FeatureMatch*>& guide) const;
    // Rejects matches whose change of orientation is an outlier (scores become the orientation
    // deviation); the input is reordered. Two or fewer matches are all rejected.
    static void validateMatchOrientation(std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& kept);
    // Rejects matches whose displacement differs from those of their ten nearest neighbours (in the
    // right image) by more than the robust cut (scores become the mean difference); input order kept.
    static void validateSmoothMatches(const std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& kept);
    static bool sortDecreasingMatchScore(const FeatureMatch* a, const FeatureMatch* b);

    Camera* left;
    Camera* right;
    float ratioThreshold;
    float guidedMatchingDistance;
    bool useCameraProjections;
    bool useHomography;
    bool guidedMatching;
    bool checkOrientationAndSmoothness;
    bool checkInliers;
    // Moves each matched right keypoint to where the left keypoint's window is found (cameras without
    // image mip chains are left alone).
    bool placeByWindowTracking = true;
    Pointainer<FeatureMatch> matches;
};

} // namespace Zelkor::Geomkit
