#pragma once

#include "geometry/zkFeature.h"
#include "geometry/zkFundamentalMatrix.h"
#include "geometry/zkPointainer.h"

#include "binoq/zkMatrixTypes.h"

#include <vector>

namespace Zelkor::Geomkit {

class Camera;
class FeatureTrack;

// The matches of two cameras taken from the feature tracks they share, with the two-view model that
// explains them best: a fundamental matrix or a homography, chosen by their GRIC scores. With useCameras
// (and both cameras' pixel projections set) the models come from the cameras' conditioned projections
// and only their inliers are classified; otherwise both are estimated robustly.
class CameraMatch {
public:
    // features: the first camera's features to take candidates from (not owned; null: all of them).
    CameraMatch(Camera* first, Camera* second, bool useCameras, std::vector<Feature*>* features = nullptr);
    CameraMatch(const CameraMatch&) = delete;
    CameraMatch& operator=(const CameraMatch&) = delete;

    // Candidates: the chosen features of the first camera on a valid track (any track with all) paired
    // with their track's feature in the second camera; a match is a user match when either feature is
    // golden. With at least 7 candidates both models are fitted, with 4 to 6 only the homography, with
    // fewer none and the match list stays empty. The matches kept are the inliers of the model chosen (all
    // candidates with all). inlierRate is the expected share of inliers, which sets the sample counts.
    void createValidMatchesFromTracks(float inlierRate, bool all);
    // The same over the given tracks (null entries skipped); models only with at least 7 candidates.
    void createValidMatchesFromTracks(const std::vector<FeatureTrack*>& tracks, float inlierRate, bool all);

    // Swaps the cameras: F transposed, H inverted, every match's features swapped.
    void reverse();
    // The positions of every match's features, in match order (the list is cleared first).
    void getMatchPositions(std::vector<MatchedPair>& positions) const;

    Camera* getFirstCamera() const { return _first; }
    Camera* getSecondCamera() const { return _second; }
    const Pointainer<FeatureMatch>& getMatches() const { return _matches; }
    const FundamentalMatrix& getFundamentalMatrix() const { return _F; }
    const Matrix33d& getHomography() const { return _H; }
    bool getIsFundamental() const { return _isFundamental; }
    // G_H / G_F (0 when no fundamental matrix was fitted).
    double getGRICRatio() const { return _gricRatio; }

    // Samples that find an all-inlier sample of the given size with probability 0.999 at this inlier
    // rate, in hundreds: 100 ceil(ln 0.001 / ln(1 - rate^size) / 100). A rate of 1 or more gives 100;
    // a rate that is not positive gives the estimators' default of 2000; at most one million.
    static int sampleCountFor(float inlierRate, int sampleSize);

private:
    // Fits the models to the candidates and keeps the matches as described above; fitHomographyAlone
    // says whether 4 to 6 candidates still get a homography.
    void fitModels(Pointainer<FeatureMatch>& candidates, float inlierRate, bool all, bool fitHomographyAlone);
    bool usesCameras() const;

    Camera* _first;
    Camera* _second;
    std::vector<Feature*>* _features;
    FundamentalMatrix _F;
    Matrix33d _H = Matrix33d::Identity();
    Pointainer<FeatureMatch> _matches;
    bool _isFundamental = false;
    double _gricRatio = 0.0;
    bool _useCameras;
};

} // namespace Zelkor::Geomkit
