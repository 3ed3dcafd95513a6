#pragma once

#include "base/zkMultiThreader.h"
#include "geometry/zkFundamentalMatrix.h"
#include "geometry/zkMapsac.h"
#include "geometry/zkStructureAndMotionParameters.h"
#include "geometry/zkTruncatedSampsonSum.h"
#include "imaging/zkMultiProcessor.h"

#include <vector>

namespace Zelkor::Geomkit {

struct FeatureMatch;

// Robust estimation of the fundamental matrix of two cameras from feature matches with outliers, on the
// conditioned positions of the matches' features:
// - a seeded random search over minimal 7-match samples (Zelkor::Geomkit::Mapsac), spread over the worker
//   threads, ranking candidates by the golden matches they satisfy (user-made matches, or matches whose
//   first feature is on a golden track) and then by the sum of Sampson errors capped at the threshold;
// - a linear least-squares candidate from the golden matches (at least 8);
// - Levenberg-Marquardt refinement over the inliers, of the nine values (at least 10 inliers) and then of
//   a rank-2 parameterisation of seven;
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
    // Samples of one search (split over the threads).
    int sampleCount = StructureAndMotionParameters::F_MAPSAC_ITERATIONS;
    // A squared conditioned distance: inliers have a Sampson error strictly below it.
    double threshold = double(StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);

    // Stores the list (not owned) and collects its golden matches. The matches' positions are read here and
    // again at the start of every estimation.
    void setFeatureMatches(std::vector<FeatureMatch*>* matches);
    const std::vector<FeatureMatch*>& getGoldenMatches() const { return _golden; }

    // Estimates F (in/out) and splits the matches. False with F and the lists unchanged for fewer than 7
    // matches; false after the inlier split when interrupted. F keeps its value on entry when the search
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
    // The refinements over the inliers already found (at least 7).
    bool optimizeFundamentalMatrix(FundamentalMatrix& F);

    // The 1 to 3 solutions of a 7-match sample, written into the list; their count.
    int calculateFundamentalFromNPoints(const std::vector<FeatureMatch*>& sample, std::vector<Vector9d>& solutions) const;
    // Sum over all matches of min(Sampson error, threshold) for f normalised (a non-finite error counts as
    // the threshold); kLargeError as soon as the sum passes the bound.
    double calculateFundamentalMatrixError(const Vector9d& f, double bound) const;
    // Golden matches whose Sampson error (single precision) is strictly below the threshold.
    int getNumGoldenMatchesSatisfied(const Vector9d& f) const;
    static void makeFundamentalRank2(Matrix33d& F);

private:
    void searchThreaded(std::vector<Mapsac::Candidate<Vector9d>>& results);
    void calculateFundamentalMatrixWithMapsac(FundamentalMatrix& F);
    void calculateFundamentalMatrixNonLinear(FundamentalMatrix& F);
    void calculateFundamentalMatrixNonLinearRankConstrained(FundamentalMatrix& F);
    void refine(FundamentalMatrix& F);
    void capturePositions();
    // The solutions of the sample of those match indices, from the packed positions.
    int calculateFundamentalFromSample(const std::vector<int>& sample, std::vector<Vector9d>& solutions) const;
    static int solveSevenPoint(const Eigen::Matrix<double, 7, 9>& design, std::vector<Vector9d>& solutions);

    std::vector<FeatureMatch*>* _matches = nullptr;
    std::vector<FeatureMatch*> _golden;
    // The conditioned positions of every match.
    PackedMatchPositions _packed;
};

// The linear least-squares F of at least 8 matches (null vector of the design matrix, made rank 2, not
// normalised); false for fewer.
bool calculateFundamentalOverconstrained(const std::vector<FeatureMatch*>& matches, Vector9d& f);

} // namespace Zelkor::Geomkit
