// The engine's two services on top of the key analysis: the alignment test of the automatic key search
// and the matches of the match preview.
#include "zkSolverEffect.h"

#include "zkSolver.h"
#include "zkSolverAlignment.h"

#include <geometry/zkFeature.h>
#include <geometry/zkScene.h>

#include <cmath>

namespace Zelkor::Binoq {

namespace {

// A key is kept when at least this share of its matches deviates from the predicted alignment.
constexpr float kDeviatingShare = 0.25f;

} // namespace

bool B_SolverEffect::addKeyframeIfAlignmentInvalid(int frame)
{
    RightViewAlignment predicted(_node->getInputFormat(0));
    if (!predicted.predict(_node->getDataProvider(), double(frame)))
        return false;
    if (!addKeyframe(frame, false))
        return false;
    std::vector<FeatureMatch> matches;
    if (!updateSolverData(frame, false) || !getCurrentFeatureMatches(matches, frame)) {
        deleteKeyframe(frame);
        return false;
    }
    if (matches.empty())
        return true;
    const double tolerance = double(predicted.tolerance(kKeyAlignmentTolerance));
    int deviating = 0;
    for (const FeatureMatch& m : matches) {
        const MatchedFeaturePair pair{m.leftPosition.x, m.leftPosition.y, m.rightPosition.x, m.rightPosition.y, false};
        if (std::abs(predicted.correctedRightY(pair) - pair.leftY) > tolerance)
            ++deviating;
    }
    if (deviating < int(float(matches.size()) * kDeviatingShare)) {
        deleteKeyframe(frame);
        return false;
    }
    return true;
}

bool B_SolverEffect::calculateFeatureMatchPreview(std::vector<FeatureMatch>& out, int frame)
{
    if (getCurrentFeatureMatches(out, frame))
        return true;
    // Not a key (or the store is busy): the frame analysed on the side, the store untouched.
    Geomkit::Scene scratch;
    CameraFeatureMatch record(frame, false);
    const bool found = calculateCameraMatch(&record, scratch, false);
    if (found)
        for (const Geomkit::FeatureMatch* match : record.featureMatches)
            out.emplace_back(match->first->getPosition(), match->second->getPosition(), match->user);
    return found;
}

} // namespace Zelkor::Binoq
