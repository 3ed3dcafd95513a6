#pragma once

#include "base/zkMultiThreader.h"
#include "geometry/zkFundamentalMatrix.h"
#include "geometry/zkMapsac.h"
#include "geometry/zkStructureAndMotionParameters.h"
#include "imaging/zkBox.h"
#include "imaging/zkMultiProcessor.h"

#include <vector>

namespace Zelkor::Geomkit {

struct FeatureMatch;

// Robust estimation of the homography H with x2 ~ H x1 between the conditioned positions of the first and
// second features of matches, by the search of the fundamental-matrix calculator (Mapsac) over 4-match
// samples (stopping once an all-inlier sample has been drawn with 0.999 confidence, at most sampleCount)
// and the transfer error (x2 - H x1 dehomogenised, squared, in single precision), then
// Levenberg-Marquardt refinement over the inliers (at least 5). Golden matches here are those whose first
// feature is on a golden track (a user flag alone does not count). Holds pointers to the caller's lists.
class HomographyCalculator : public ZkInterruptible, public Zelkor::Thread::Forker<HomographyCalculator> {
public:
    HomographyCalculator() : _H(Matrix33d::Identity()) {}
    ~HomographyCalculator() override = default;

    std::vector<FeatureMatch*>* inlierMatches = nullptr;
    std::vector<FeatureMatch*>* outlierMatches = nullptr;
    // The most samples of one search.
    int sampleCount = StructureAndMotionParameters::H_MAPSAC_ITERATIONS;
    // A squared conditioned distance: inliers have a transfer error strictly below it.
    double threshold = double(StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);

    void setFeatureMatches(std::vector<FeatureMatch*>* matches);

    // True at once when already solved; false for fewer than 4 matches (H unchanged) or when interrupted
    // (not solved, so a later call estimates again). H keeps its value when the search finds no candidate.
    bool calculateHomography();
    // With at least 4 matches: H becomes the given one, the calculator is solved and the matches split.
    void calculateInlierMatches(const Matrix33d& H);
    // The split for the current H (inlier: threshold > transfer error; a non-finite error is an outlier).
    void calculateInlierMatches();
    // Estimates first when not solved; then sum of min(d^2 / threshold, 4) + 2 n ln 4 + 8 ln(4n).
    double getGRICscore();
    bool optimizeHomography();

    bool isSolved() const { return _solved; }
    const Matrix33d& getHomography() const { return _H; }
    // H in the pixel coordinates of a box: T^-1 H T (not normalised).
    Matrix33d getScaledHomography(const ZkRectI& box) const { return scaleConditionedHomography(_H, box); }
    static Matrix33d scaleConditionedHomography(const Matrix33d& H, const ZkRectI& box);

    // The exact H (h22 = 1) of 4 matches; a degenerate sample gives a non-finite or wild H.
    static void calculateHomographyFromFourPoints(const std::vector<FeatureMatch*>& sample, Vector9d& h);
    // Sum over all matches of min(d^2, threshold) for h normalised (non-finite counts as the threshold);
    // the large error as soon as it passes the bound.
    double calculateHomographyError(const Vector9d& h, double bound) const;
    int getNumGoldenMatchesSatisfied(const Vector9d& h) const;
    // Squared transfer error of one match (single precision; NaN when H x1 lies at infinity).
    static float transferError(const FeatureMatch* match, const Vector9d& h);

    // The samples the last search drew.
    int getSamplesDrawn() const { return _samplesDrawn; }

private:
    // The calling worker's share of a batch of the search.
    void searchBatch(Mapsac::Batch<Vector9d>& batch);
    // Matches whose transfer error under h is below the threshold.
    int countInliers(const Vector9d& h) const;
    void calculateHomographyWithMapsac();
    void calculateHomographyNonLinear();

    bool _solved = false;
    std::vector<FeatureMatch*>* _matches = nullptr;
    std::vector<FeatureMatch*> _golden;
    Matrix33d _H;
    int _samplesDrawn = 0;
};

// Least-squares refinement of a homography from point lists of equal length or from matches (at least 5);
// false and H unchanged otherwise.
struct HomographyOptimizer {
    static bool optimizeHomography(Matrix33d& H, const std::vector<GvVec2>& source, const std::vector<GvVec2>& target);
    static bool optimizeHomography(Matrix33d& H, const std::vector<FeatureMatch*>& matches);
};

} // namespace Zelkor::Geomkit
