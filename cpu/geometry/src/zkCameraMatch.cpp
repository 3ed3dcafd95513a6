/*
 * Pairs the features that two cameras share through tracks and decides whether a fundamental
 * matrix or a homography explains the pairs better. Both ways of gathering candidates end in
 * fitModels, which fits or derives the models, compares their scores and keeps the chosen matches.
 * When both cameras have projections and their use is enabled, the models come from those
 * projections instead of being estimated. The match list owns its match objects, but these only
 * point at features, which must outlive them.
 */
#include "geometry/zkCameraMatch.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkFundamentalMatrixCalculator.h"
#include "geometry/zkHomographyCalculator.h"
#include "geometry/zkStructureAndMotionParameters.h"

#include "binoq/zkPseudoInverse.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelkor::Geomkit {

CameraMatch::CameraMatch(Camera* first, Camera* second, bool useCameras, std::vector<Feature*>* features)
    : _first(first), _second(second), _features(features), _useCameras(useCameras)
{
}

// Number of random samples needed so that the chance of never drawing one made only of inliers is
// 0.001, rounded up to a multiple of 100. With an inlier rate of 0.5, a sample of 7 needs about
// 881 draws, giving 900, and a sample of 4 needs about 107, giving 200.
int CameraMatch::sampleCountFor(float inlierRate, int sampleSize)
{
    constexpr double kMaxSamples = 1000000.0;
    // A zero, negative or NaN rate means that no usable estimate exists, so the configured count
    // applies.
    if (!(inlierRate > 0.0f))
        return StructureAndMotionParameters::F_MAPSAC_ITERATIONS;
    if (inlierRate >= 1.0f)
        return 100;
    const double allInliers = std::pow(double(inlierRate), sampleSize);
    // The log1p form stays accurate when the all-inlier probability is tiny, where subtracting it
    // from 1 first would lose digits.
    const double samples = 100.0 * std::ceil(std::log(0.001) / std::log1p(-allInliers) / 100.0);
    // Clamping happens before the conversion because a very low rate gives a value, even infinity,
    // that an int cannot hold.
    return int(std::clamp(samples, 100.0, kMaxSamples));
}

bool CameraMatch::usesCameras() const
{
    return _useCameras && _first && _second && _first->getProjectionMatrix().isSet() &&
           _second->getProjectionMatrix().isSet();
}

namespace {

// The caller takes ownership of the returned match. It counts as a user match when either feature
// is golden.
FeatureMatch* candidateMatch(Feature* first, Feature* second)
{
    auto* match = new FeatureMatch();
    match->first = first;
    match->second = second;
    match->score = 0.0f;
    match->user = first->getIsGolden() || second->getIsGolden();
    return match;
}

} // namespace

// Starts from the supplied feature list, or from the first camera's features if there is none. Old
// matches are deleted first, so an early return leaves an empty list. Setting all also admits
// tracks that are not valid.
void CameraMatch::createValidMatchesFromTracks(float inlierRate, bool all)
{
    _matches.deleteAll();
    if (!_first || !_second)
        return;
    Pointainer<FeatureMatch> candidates;
    const std::vector<Feature*>& owned = _first->getFeatures();
    const std::vector<Feature*>& features = _features ? *_features : owned;
    for (Feature* feature : features) {
        const FeatureTrack* track = feature ? feature->getFeatureTrack() : nullptr;
        if (!track || !(all || track->getIsValid()))
            continue;
        if (Feature* other = track->getFeature(_second))
            candidates.push_back(candidateMatch(feature, other));
    }
    fitModels(candidates, inlierRate, all, true);
}

// Starts from tracks instead of features, so each track must be seen by both cameras. Unlike the
// other overload, it fits nothing with fewer than 7 pairs.
void CameraMatch::createValidMatchesFromTracks(const std::vector<FeatureTrack*>& tracks, float inlierRate, bool all)
{
    _matches.deleteAll();
    if (!_first || !_second)
        return;
    Pointainer<FeatureMatch> candidates;
    for (const FeatureTrack* track : tracks) {
        if (!track || !(all || track->getIsValid()))
            continue;
        Feature* first = track->getFeature(_first);
        Feature* second = track->getFeature(_second);
        if (first && second)
            candidates.push_back(candidateMatch(first, second));
    }
    fitModels(candidates, inlierRate, all, false);
}

void CameraMatch::fitModels(Pointainer<FeatureMatch>& candidates, float inlierRate, bool all, bool fitHomographyAlone)
{
    const std::size_t n = candidates.size();
    // A homography needs 4 pairs and a fundamental matrix needs 7. With 4 to 6 pairs only the
    // homography can be fitted, and only if the caller allows it.
    if (n < 4 || (n < 7 && !fitHomographyAlone))
        return;
    const bool cameras = usesCameras();
    const Matrix34d& P1 = _first->getConditionedProjectionMatrix().getMatrix();
    const Matrix34d& P2 = _second->getConditionedProjectionMatrix().getMatrix();

    std::vector<FeatureMatch*> inliersF, inliersH;
    // Infinity marks the fundamental matrix as not fitted, which the comparison below relies on.
    double gricF = std::numeric_limits<double>::infinity();
    if (n >= 7) {
        FundamentalMatrixCalculator calculator;
        calculator.sampleCount = sampleCountFor(inlierRate, 7);
        calculator.inlierMatches = &inliersF;
        calculator.setFeatureMatches(&candidates);
        if (cameras) {
            // The matrix follows from the two projections, so the calculator only has to sort the
            // candidates into inliers and outliers.
            _F.set(_first->getConditionedProjectionMatrix(), _second->getConditionedProjectionMatrix());
            calculator.calculateInlierMatches(_F);
        } else {
            calculator.calculateFundamentalMatrix(_F);
        }
        gricF = calculator.getGRICscore(_F);
    }

    HomographyCalculator homography;
    homography.sampleCount = sampleCountFor(inlierRate, 4);
    homography.inlierMatches = &inliersH;
    homography.setFeatureMatches(&candidates);
    // Uses the left 3x3 blocks alone, which gives the homography for points at infinity and leaves
    // out the camera translation.
    if (cameras)
        homography.calculateInlierMatches(Matrix33d(P2.leftCols<3>() * Numerics::PseudoInverse(Matrix33d(P1.leftCols<3>()))));
    else
        homography.calculateHomography();
    _H = homography.getHomography();
    const double gricH = homography.getGRICscore();

    if (std::isfinite(gricF)) {
        // The lower score wins. Scores of 100 for the fundamental matrix and 150 for the
        // homography select the former, with a ratio of 1.5.
        _isFundamental = gricF < gricH;
        _gricRatio = gricH / gricF;
    } else {
        _isFundamental = false;
        _gricRatio = 0.0;
    }

    // The kept matches move into the match list; the candidates' list deletes the rest.
    const std::vector<FeatureMatch*>& kept = all ? candidates : (_isFundamental ? inliersF : inliersH);
    _matches.reserve(kept.size());
    _matches.assign(kept.begin(), kept.end());
    // A copy is required: with all set, kept refers to the candidates themselves, and the loop
    // below overwrites their entries while searching.
    std::vector<FeatureMatch*> moved(kept);
    std::sort(moved.begin(), moved.end());
    for (FeatureMatch*& match : candidates)
        if (std::binary_search(moved.begin(), moved.end(), match))
            match = nullptr;
}

// Swaps the roles of the cameras without refitting. Transposing F and inverting H gives the same
// relations in the opposite direction, and each match must swap its features to agree with them.
void CameraMatch::reverse()
{
    std::swap(_first, _second);
    _F.setMatrix(Matrix33d(_F.getMatrix().transpose()));
    _H = Matrix33d(_H.inverse());
    for (FeatureMatch* match : _matches)
        std::swap(match->first, match->second);
}

// Reads the positions from the features at call time, so the result follows any later undistortion
// or scaling.
void CameraMatch::getMatchPositions(std::vector<MatchedPair>& positions) const
{
    positions.clear();
    positions.reserve(_matches.size());
    for (const FeatureMatch* match : _matches)
        positions.push_back({match->first->getPosition(), match->second->getPosition()});
}

} // namespace Zelkor::Geomkit
