/*
 * Matches the keypoints of two cameras by descriptor and filters the result in stages. Raw matches
 * can be checked against a motion model, reduced to one per right feature, matched again under the
 * guidance of that model, and tested for orientation and smoothness. The stages pass lists of
 * plain pointers to matches held by two containers local to createMatches. Only the last step
 * builds new matches and replaces the stored ones.
 */
#include "features/zkKeypointCameraMatcher.h"

#include "features/zkChunkedFork.h"
#include "features/zkFeatureMatchLists.h"
#include "features/zkMatchPlacement.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFundamentalMatrix.h>
#include <geometry/zkFundamentalMatrixCalculator.h>
#include <geometry/zkHomographyCalculator.h>
#include <geometry/zkStructureAndMotionParameters.h>

#include <unordered_map>
#include <utility>

namespace Zelkor::Geomkit {

void KeypointCameraMatcher::initializeMatches(Pointainer<FeatureMatch>& all) const
{
    // The trees are built from these point sets and the matcher takes both, so the sets are
    // declared first and outlive the trees.
    KeypointPointSet leftSet, rightSet;
    leftSet.setPoints(left);
    rightSet.setPoints(right);
    DescriptorTree leftTree, rightTree;
    // The two trees are built at once, each on one worker.
    const std::pair<DescriptorTree*, const KeypointPointSet*> sides[] = {{&leftTree, &leftSet}, {&rightTree, &rightSet}};
    forkChunks(2, 1, [&](int side) { sides[side].first->createTree(*sides[side].second, 1); });
    KeypointMatcher(leftSet, leftTree, rightSet, rightTree, ratioThreshold, true).process(all);
}

void KeypointCameraMatcher::validateInlierMatches(std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& inliers,
                                                  std::unique_ptr<MotionModel>& model) const
{
    using Parameters = StructureAndMotionParameters;
    const double modelThreshold = double(Parameters::MODEL_SQR_DISTANCE_THRESHOLD);
    // Each of the branches below fills this list through the pointer given to its calculator, and
    // each sets the model.
    inliers.clear();
    FundamentalMatrixCalculator calculator;
    calculator.sampleCount = Parameters::F_MAPSAC_ITERATIONS;
    calculator.threshold = 16.0 * double(Parameters::SQR_DISTANCE_THRESHOLD);
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&matches);
    FundamentalMatrix F(Matrix33d::Identity());

    if (useCameraProjections && left && right && left->getConditionedProjectionMatrix().isSet() &&
        right->getConditionedProjectionMatrix().isSet()) {
        // With both projections known, the fundamental matrix follows from them directly. No
        // sampling is needed, and the matches are only tested against it.
        F.set(left->getConditionedProjectionMatrix(), right->getConditionedProjectionMatrix());
        calculator.calculateInlierMatches(F);
    } else if (useHomography) {
        // Reached only when the projections are not used, so useHomography has no effect while
        // that first branch applies.
        HomographyCalculator homography;
        homography.sampleCount = Parameters::H_MAPSAC_ITERATIONS;
        homography.threshold = 64.0 * double(Parameters::SQR_DISTANCE_THRESHOLD);
        homography.inlierMatches = &inliers;
        homography.setFeatureMatches(&matches);
        homography.calculateHomography();
        model = std::make_unique<HomographyMotionModel>(homography.getHomography(), modelThreshold);
        return;
    } else {
        calculator.calculateFundamentalMatrix(F);
    }
    model = std::make_unique<FundamentalMatrixMotionModel>(F.getMatrix(), modelThreshold);
}

// A match survives only if its score is strictly smaller than that of every other match with the
// same right feature. Scores 0.2 and 0.3 keep the first; 0.2 and 0.2 keep neither. Repeated left
// features are not checked. The two lists must be different objects, because the output is cleared
// before the input is read.
void KeypointCameraMatcher::extractUniqueMatches(const std::vector<FeatureMatch*>& matches, std::vector<FeatureMatch*>& unique)
{
    unique.clear();
    std::unordered_map<const Feature*, std::vector<const FeatureMatch*>> byRight;
    for (const FeatureMatch* match : matches)
        byRight[match->second].push_back(match);
    for (FeatureMatch* match : matches) {
        bool smallest = true;
        for (const FeatureMatch* other : byRight[match->second])
            if (other != match && !(match->score < other->score)) {
                smallest = false;
                break;
            }
        if (smallest)
            unique.push_back(match);
    }
}

bool KeypointCameraMatcher::sortDecreasingMatchScore(const FeatureMatch* a, const FeatureMatch* b)
{
    // The strict comparison returns false for equal scores, as the standard sorting algorithms
    // require.
    return a->score > b->score;
}

void KeypointCameraMatcher::createMatches()
{
    Pointainer<FeatureMatch> all;
    initializeMatches(all);
    // Leaving here, or at the later test for an empty list, keeps the matches of an earlier run,
    // since they are deleted only at the end.
    if (all.empty())
        return;
    std::vector<FeatureMatch*> unique;
    std::unique_ptr<MotionModel> model;
    if (checkInliers) {
        std::vector<FeatureMatch*> inliers;
        validateInlierMatches(all, inliers, model);
        extractUniqueMatches(inliers, unique);
    } else {
        extractUniqueMatches(all, unique);
    }
    if (unique.empty())
        return;

    // Declared outside the block below because unique may point into it until the final loop has
    // run.
    Pointainer<FeatureMatch> guided;
    // A model exists only if checkInliers was on, so guided matching does nothing without it.
    const bool guide = guidedMatching && model;
    if (guide) {
        guidedMatch(guided, *model, unique);
        extractUniqueMatches(guided, unique);
    }
    if (checkOrientationAndSmoothness || guide) {
        std::vector<FeatureMatch*> kept;
        // The two checks run in sequence: kept takes the matches that pass orientation, and the
        // smoothness check writes its result back into unique.
        validateMatchOrientation(unique, kept);
        validateSmoothMatches(kept, unique);
    }

    if (placeByWindowTracking && left && right)
        placeMatchesByWindowTracking(*left, *right, unique);

    FeatureMatchList result;
    result.reserve(unique.size());
    // New matches are made from the feature pairs alone, so the stored list does not refer to
    // objects in the local containers. The earlier scores are not carried over.
    for (const FeatureMatch* match : unique)
        result.push_back(makeFeatureMatch(match->first, match->second, 0.0f));
    matches.deleteAll();
    std::vector<FeatureMatchList> lists(1);
    lists[0] = std::move(result);
    joinLists(lists, matches);
}

} // namespace Zelkor::Geomkit
