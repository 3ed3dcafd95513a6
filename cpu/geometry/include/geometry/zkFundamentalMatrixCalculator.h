#pragma once

#include "base/zkMultiThreader.h"
#include "geometry/zkFundamentalMatrix.h"
#include "geometry/zkMapsac.h"
#include "geometry/zkStructureAndMotionParameters.h"
#include "geometry/zkTruncatedSampsonSum.h"
#include "imaging/zkMultiProcessor.h"

#include <cmath>
#include <vector>

namespace Zelkor::Geomkit {

struct FeatureMatch;

// Robust estimation of the fundamental matrix of two cameras from feature matches with outliers, on the
// conditioned positions of the matches' features:
// - a seeded random search over minimal 7-match samples (Zelkor::Geomkit::Mapsac), spread over the worker
//   threads, ranking candidates by the golden matches they satisfy (user-made matches, or matches whose
//   first feature is on a golden track) and then by the sum of Sampson errors capped at the threshold,
//   stopping once an all-inlier sample has been drawn with 0.999 confidence (at most sampleCount);
// - a linear least-squares candidate from the golden matches (at least 8);
// - from the linear least-squares F of the search's inliers (when it holds at least as many), made rank
//   2: Levenberg-Marquardt refinement of the Sampson distances of the inliers under a robust kernel,
//   through a rank-2 parameterisation of F by seven values; the refined F splits the matches again and
//   is refined again on its inliers, until the split stays the same (at most kRefinementRounds);
// - the GRIC model-selection score.
// The calculator holds pointers to the caller's match lists and owns none of them. Use: construct, set
// the threshold and sample count if needed, setFeatureMatches, set inlierMatches (and optionally
// outlierMatches), then calculateFundamentalMatrix or calculateInlierMatches, then getGRICscore.
class FundamentalMatrixCalculator : public ZkInterruptible,
                                    public Zelkor::Thread::Forker<FundamentalMatrixCalculator>,
                                    public FeatureMatchErrorFinder {
public:
    FundamentalMatrixCalculator() = default;
    ~FundamentalMatrixCalculator() override = default;

    // The caller's lists. inlierMatches must be set before estimation or the inlier split.
    std::vector<FeatureMatch*>* inlierMatches = nullptr;
    std::vector<FeatureMatch*>* outlierMatches = nullptr;
    // Refinements of calculateFundamentalMatrix, each followed by a new split.
    static constexpr int kRefinementRounds = 4;
    // The scale of the refinements' robust kernel (Tukey's biweight) in threshold distances: a match near
    // the threshold weighs little, so an outlier that passed the split pulls F less than an inlier.
    static constexpr double kRobustScale = 1.5;

    // The most samples of one search (split over the threads).
    int sampleCount = StructureAndMotionParameters::F_MAPSAC_ITERATIONS;
    // A squared conditioned distance: inliers have a Sampson error strictly below it.
    double threshold = double(StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);

    // Stores the list (not owned) and collects its golden matches. The matches' positions are read here and
    // again at the start of every estimation.
    void setFeatureMatches(std::vector<FeatureMatch*>* matches);
    const std::vector<FeatureMatch*>& getGoldenMatches() const { return _golden; }

    // Estimates F (in/out) and splits the matches by the F it returns. False with F and the lists
    // unchanged for fewer than 7 matches; false after an inlier split when interrupted. F keeps its value on entry when the search
    // finds no candidate at all.
    bool calculateFundamentalMatrix(FundamentalMatrix& F);
    // The inlier split for a given F: a match is an inlier when threshold > its Sampson error (a
    // non-finite error is an outlier).
    void calculateInlierMatches(const FundamentalMatrix& F);
    // Sum over all matches of min(e / threshold, 2) (e the one-sided error) + 3 n ln 4 + 7 ln(4n).
    double getGRICscore(const FundamentalMatrix& F) const;
    // The data term of the GRIC score alone.
    double getRobustTransferError(const FundamentalMatrix& F) const;
    // The search and the inlier split only (at least 7 matches).
    bool calculateFundamentalMatrixLinear(FundamentalMatrix& F);
    // The refinements over the inliers already found (at least 7): of the nine values (at least 10
    // inliers), then of the seven of F made rank 2.
    bool optimizeFundamentalMatrix(FundamentalMatrix& F);

    // The 1 to 3 solutions of a 7-match sample, written into the list; their count.
    int calculateFundamentalFromNPoints(const std::vector<FeatureMatch*>& sample, std::vector<Vector9d>& solutions) const;
    // Sum over all matches of min(Sampson error, threshold) for f normalised (a non-finite error counts as
    // the threshold); kLargeError as soon as the sum passes the bound.
    double calculateFundamentalMatrixError(const Vector9d& f, double bound) const;
    // Golden matches whose Sampson error (single precision) is strictly below the threshold.
    int getNumGoldenMatchesSatisfied(const Vector9d& f) const;
    static void makeFundamentalRank2(Matrix33d& F);

    // The samples the last search drew.
    int getSamplesDrawn() const { return _samplesDrawn; }

private:
    // The calling worker's share of a batch of the search.
    void searchBatch(Mapsac::Batch<Vector9d>& batch);
    // The inlier count that bounds the search's samples for its best candidate f: the inliers of f or,
    // when more, those of the linear least-squares F of f's inliers (a sampled F carries the noise of
    // its seven matches, so its own count understates the inlier share).
    int inliersForTheStop(const Vector9d& f) const;
    // The linear least-squares F of the inliers of f (from at least 8) into fitted and its inlier count
    // into fittedInliers (0 when there is none); the inlier count of f.
    int linearRefit(const Vector9d& f, Vector9d& fitted, int& fittedInliers) const;
    int linearRefitOnce(const Vector9d& f, Vector9d& fitted, int& fittedInliers) const;
    void calculateFundamentalMatrixWithMapsac(FundamentalMatrix& F);
    void calculateFundamentalMatrixNonLinear(FundamentalMatrix& F);
    void calculateFundamentalMatrixNonLinearRankConstrained(FundamentalMatrix& F);
    void refine(FundamentalMatrix& F);
    // kRobustScale threshold distances (the square root of the threshold).
    double robustScale() const { return kRobustScale * std::sqrt(threshold); }
    void capturePositions();
    // calculateInlierMatches on the positions captured for the estimation in progress.
    void splitCapturedMatches(const FundamentalMatrix& F);
    // The solutions of the sample of those match indices, from the packed positions.
    int calculateFundamentalFromSample(const int* sample, std::vector<Vector9d>& solutions) const;
    static int solveSevenPoint(const Eigen::Matrix<double, 7, 9>& design, std::vector<Vector9d>& solutions);

    std::vector<FeatureMatch*>* _matches = nullptr;
    std::vector<FeatureMatch*> _golden;
    // The conditioned positions of every match.
    PackedMatchPositions _packed;
    // The last linear refit, for the same positions.
    struct Refit {
        bool valid = false;
        Vector9d f, fitted;
        int inliers = 0, fittedInliers = 0;
    };
    mutable Refit _lastRefit;
    int _samplesDrawn = 0;
};

// The linear least-squares F of at least 8 matches (null vector of the design matrix, made rank 2, not
// normalised); false for fewer.
bool calculateFundamentalOverconstrained(const std::vector<FeatureMatch*>& matches, Vector9d& f);

} // namespace Zelkor::Geomkit
