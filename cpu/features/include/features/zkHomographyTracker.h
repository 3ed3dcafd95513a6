#pragma once

#include "features/zkGradientTracker.h"
#include "features/zkKDTree.h"

#include <binoq/zkMatrixTypes.h>
#include <geometry/zkPointainer.h>

namespace Zelkor::Geomkit {

struct FeatureMatch;

// The matches between two cameras' features that share a track, as 2-D points (the first features'
// positions) for a k-d tree. Owns its matches.
class FeatureMatchSet : public Zelkor::KDPointSet<float> {
public:
    // Rebuilds the set from the features of first whose track has a feature in second (the match is
    // golden when the track is); empty when either camera is null.
    void setMatches(Camera* first, Camera* second);
    void reset();
    bool getIsValid() const { return !_matches.empty(); }
    FeatureMatch* getFeatureMatch(unsigned index) const { return _matches[index]; }

    unsigned size() const override { return unsigned(_points.size()); }
    unsigned dimensions() const override { return 2; }
    const Point& operator()(unsigned index) const override { return _points[index]; }

private:
    std::vector<Point> _points;
    Pointainer<FeatureMatch> _matches;
};

// The window tracker that predicts each feature's window in the second camera by a homography fitted to
// the 32 nearest matches of the prepared camera pair (at least 8 inliers), tracks it through the mip
// chains with the mean brightness difference removed, and accepts it when the normalised
// cross-correlation of the two 11 x 11 windows (patch size 5) exceeds matchThreshold.
//
// A tracking pass: initializeTrack, updateTracks, postTrack.
class HomographyTracker : public GradientTracker {
public:
    ~HomographyTracker() override = default;

    void initializeTrack(Camera* first, Camera* second);
    void postTrack();

    // The local homography H (feature coordinates of the first camera to the second) around a position
    // and the position it predicts; false without a prepared pass, with fewer than 8 inliers or for a
    // prediction at infinity (H keeps the estimate).
    bool calculateHomography(GvVec2& predicted, Matrix33d& H, const GvVec2& position) const;

    Feature* extendFeatureTrack(FeatureTrack* track, Feature* feature, Camera* second,
                                ImageWindowTracker& windowTracker) const override;
    // The tracking and acceptance step for a given homography; the new feature joins the track with the
    // correlation as strength.
    Feature* extendFeatureTrack(FeatureTrack* track, Feature* feature, Camera* second, ImageWindowTracker& windowTracker,
                                const HomographyMotionPredictor* predictor) const;
    // Normalised cross-correlation in [-1, 1] of the feature's window in its camera's working image and
    // the predicted window, shifted by e (feature units), in the second camera's; -1 when a sample of the
    // second window leaves the second working image.
    float correlateFeatureTrack(const Feature* feature, const Camera* second, const GvVec2& e,
                                const HomographyMotionPredictor* predictor) const;

    // Places one position of the first image in the second under a homography H of their image
    // coordinates (through temporary cameras and a tracking pass of their mip chains, with no match set);
    // true with the position found and its correlation score when the correlation exceeds matchThreshold.
    // The pyramid follows the nearest minimum of its windows' difference, which on a repetitive texture
    // can be a wrong one that still correlates above the threshold; so the position counts as found only
    // when it is the clear best of its search square: the square that the pyramid's coarsest window
    // reaches around the prediction is correlated at every whole pixel over a window kVerificationScale
    // times the patch, sampled every other pixel (repeated texture differs more there than in the
    // patch), the pyramid is run again
    // from the best peak when it ended elsewhere, and a best peak that another peak (more than 2 pixels
    // away) comes within kDistinctPeakMargin of is ambiguous, so nothing is found.
    // Both images are left with their placement and with clamped edges.
    bool trackFeature(GvVec2& position, float& score, const Matrix33d& H, const GvVec2& start, ZkTextureF& firstImage,
                      ZkTextureF& secondImage) const;

    // How much better than any other peak of its search square a placed position must correlate.
    static constexpr float kDistinctPeakMargin = 0.05f;
    // The half side of the verification window, in patch sizes.
    static constexpr int kVerificationScale = 3;

    int minLevelDivisor = 64;

    // When positive, an automatically extended track must come back: the position found is tracked back
    // into the first camera under the inverse homography, and the track is extended only when that lands
    // within this distance (feature units) of the feature. A window that straddles a depth edge, or one
    // that settled on a wrong place, can correlate above matchThreshold as a whole and still be off by a
    // pixel or more; tracked back, it mostly lands elsewhere (a wrong place that matches as well both
    // ways, as on a strictly repeated texture, still passes). 0 (the default) leaves the check out;
    // trackFeature never makes it.
    float maxReturnDistance = 0.0f;

private:
    // The pyramid tracking and the correlation test of one feature under a predictor: the position found
    // in the second camera (feature units) and its correlation; false when the correlation does not
    // exceed matchThreshold.
    bool trackPosition(const Feature& feature, const Camera& second, ImageWindowTracker& windowTracker,
                       const HomographyMotionPredictor& predictor, GvVec2& position, float& score) const;
    // The half side (level-0 pixels) of the square around a prediction that the coarsest tracked level's
    // window covers; 0 when no level is tracked.
    int searchRadius(const Camera& first, const Camera& second) const;
    // Whether the position found for a feature, tracked back into the feature's camera, lands within
    // maxReturnDistance of it; false when the homography has no inverse or the way back is not found.
    bool returnsTo(const Feature& feature, const GvVec2& position, Camera& second, ImageWindowTracker& windowTracker,
                   const HomographyMotionPredictor& predictor) const;

    FeatureMatchSet _matchSet;
    Zelkor::KDTree<float> _matchTree;
    Camera* _firstCamera = nullptr;
    Camera* _secondCamera = nullptr;
};

} // namespace Zelkor::Geomkit
