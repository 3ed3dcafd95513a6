#include "SyntheticScene.h"

#include "base/zkTembraBridge.h"
#include "geometry/zkFundamentalMatrixCalculator.h"
#include "geometry/zkHomographyCalculator.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace GeometryTesting;
using Zelkor::TembraBridge::HostThreader;

namespace {

// Results depend on the worker count: pin it.
class Robust : public ::testing::Test {
protected:
    void SetUp() override { HostThreader::SetNumProcs(4); }
    void TearDown() override { HostThreader::SetNumProcs(HostThreader::GetNumCPUs()); }
};

struct Recall {
    int truePositives = 0, inliers = 0, trueInliers = 0;
};

Recall recallOf(const SyntheticPair& pair, const std::vector<FeatureMatch*>& inliers)
{
    Recall r;
    r.inliers = int(inliers.size());
    for (std::size_t i = 0; i < pair.list.size(); ++i) {
        if (pair.outlier[i])
            continue;
        ++r.trueInliers;
        if (std::find(inliers.begin(), inliers.end(), pair.list[i]) != inliers.end())
            ++r.truePositives;
    }
    return r;
}

} // namespace

struct NoisyCase {
    const char* name;
    double noise;
    double outliers;
    double thresholdFactor; // times the default threshold (the solver uses 16)
};

class RobustFundamental : public Robust, public ::testing::WithParamInterface<NoisyCase> {};

TEST_P(RobustFundamental, RecoversTheEpipolarGeometryFromNoisyMatches)
{
    const SyntheticPair pair(300, GetParam().noise, GetParam().outliers, 42);
    FundamentalMatrixCalculator calculator;
    calculator.threshold = GetParam().thresholdFactor * calculator.threshold;
    std::vector<FeatureMatch*> inliers, outliers;
    calculator.inlierMatches = &inliers;
    calculator.outlierMatches = &outliers;
    calculator.setFeatureMatches(const_cast<std::vector<FeatureMatch*>*>(&pair.list));
    FundamentalMatrix F;
    ASSERT_TRUE(calculator.calculateFundamentalMatrix(F));
    EXPECT_NEAR(F.getMatrix().norm(), 1.0, 1e-9);
    EXPECT_LT(std::fabs(F.getMatrix().determinant()), 1e-12);
    EXPECT_EQ(inliers.size() + outliers.size(), pair.list.size());
    // The split is that of the matrix returned.
    const std::vector<FeatureMatch*> returned = inliers;
    calculator.calculateInlierMatches(F);
    EXPECT_EQ(inliers, returned);
    const Recall recall = recallOf(pair, inliers);
    EXPECT_GE(recall.truePositives, int(0.95 * recall.trueInliers));
    EXPECT_LE(recall.inliers - recall.truePositives, int(0.05 * pair.list.size()) + 1);
    // Epipolar lines of the exact positions within a fraction of the noise (pixels).
    EXPECT_LT(pair.meanEpipolarDistance(F), std::max(0.05, 0.6 * GetParam().noise));
}

INSTANTIATE_TEST_SUITE_P(Cases, RobustFundamental,
                         ::testing::Values(NoisyCase{"Exact", 0.0, 0.0, 1.0}, NoisyCase{"HalfPixelNoise", 0.5, 0.0, 1.0},
                                           NoisyCase{"TwentyPercentOutliers", 0.5, 0.2, 1.0},
                                           NoisyCase{"FortyPercentOutliers", 0.5, 0.4, 1.0},
                                           NoisyCase{"SolverThreshold", 0.5, 0.2, 16.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Robust, ExactMatchesAreAllInliers)
{
    const SyntheticPair pair(60, 0.0, 0.0, 9);
    FundamentalMatrixCalculator calculator;
    std::vector<FeatureMatch*> inliers;
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(const_cast<std::vector<FeatureMatch*>*>(&pair.list));
    FundamentalMatrix F;
    ASSERT_TRUE(calculator.calculateFundamentalMatrix(F));
    EXPECT_EQ(inliers.size(), pair.list.size());
}

TEST_F(Robust, FewerThanSevenMatchesChangeNothing)
{
    SyntheticPair pair(6, 0.0, 0.0, 9);
    FundamentalMatrixCalculator calculator;
    std::vector<FeatureMatch*> inliers{pair.list[0]};
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&pair.list);
    FundamentalMatrix F(Matrix33d::Identity());
    EXPECT_FALSE(calculator.calculateFundamentalMatrix(F));
    EXPECT_EQ(F.getMatrix(), Matrix33d::Identity());
    EXPECT_EQ(inliers.size(), 1u);
}

TEST_F(Robust, TheSameMatchesGiveTheSameMatrixForOneWorkerCount)
{
    SyntheticPair pair(120, 0.5, 0.3, 17);
    auto estimate = [&pair] {
        FundamentalMatrixCalculator calculator;
        std::vector<FeatureMatch*> inliers;
        calculator.inlierMatches = &inliers;
        calculator.setFeatureMatches(&pair.list);
        FundamentalMatrix F;
        calculator.calculateFundamentalMatrix(F);
        return F.getMatrix();
    };
    EXPECT_EQ(estimate(), estimate());
}

// Every batch of the sequence is split over the workers, each starting from the best candidate of the
// batches before, and their results merged in sequence order: the estimate is that of one worker, bit for
// bit, with golden matches too and for any sample count.
TEST_F(Robust, TheWorkerCountDoesNotChangeTheEstimate)
{
    SyntheticPair pair(300, 0.5, 0.3, 29);
    for (int i = 0; i < 5; ++i)
        pair.list[std::size_t(i)]->user = true;
    for (int sampleCount : {1680, 37}) {
        std::vector<Matrix33d> estimates;
        std::vector<std::vector<FeatureMatch*>> inlierLists;
        for (int workers : {1, 2, 3, 8}) {
            HostThreader::SetNumProcs(workers);
            FundamentalMatrixCalculator calculator;
            calculator.sampleCount = sampleCount;
            std::vector<FeatureMatch*> inliers;
            calculator.inlierMatches = &inliers;
            calculator.setFeatureMatches(&pair.list);
            ASSERT_EQ(calculator.getGoldenMatches().size(), 5u);
            FundamentalMatrix F;
            ASSERT_TRUE(calculator.calculateFundamentalMatrix(F));
            estimates.push_back(F.getMatrix());
            inlierLists.push_back(inliers);
        }
        for (std::size_t i = 1; i < estimates.size(); ++i) {
            EXPECT_EQ(estimates[i], estimates[0]) << sampleCount << " samples, worker count index " << i;
            EXPECT_EQ(inlierLists[i], inlierLists[0]) << sampleCount << " samples, worker count index " << i;
        }
    }
}

// A search without samples finds no candidate: the matrix on entry is kept. Fewer samples than workers
// leave workers without a share, whose slots the merge skips.
TEST_F(Robust, ASearchWithoutCandidatesLeavesTheMatrixAsItWas)
{
    SyntheticPair pair(30, 0.5, 0.0, 17);
    const FundamentalMatrix truth = pair.trueF();
    for (int sampleCount : {0, 3}) {
        HostThreader::SetNumProcs(8);
        FundamentalMatrixCalculator calculator;
        calculator.sampleCount = sampleCount;
        std::vector<FeatureMatch*> inliers;
        calculator.inlierMatches = &inliers;
        calculator.setFeatureMatches(&pair.list);
        FundamentalMatrix F = truth;
        ASSERT_TRUE(calculator.calculateFundamentalMatrixLinear(F));
        EXPECT_EQ(calculator.getSamplesDrawn(), sampleCount);
        if (sampleCount == 0) {
            EXPECT_EQ(F.getMatrix(), truth.getMatrix());
        }
        EXPECT_TRUE(F.getMatrix().allFinite());
        EXPECT_GE(inliers.size(), pair.list.size() - 3);
    }
}

// The samples that draw one all-inlier sample with 0.999 confidence: ceil(ln 0.001 / ln(1 - w^s)).
TEST(MapsacStop, RequiredSamplesFollowTheConfidenceBound)
{
    struct Case {
        int inliers, matches, sampleSize, maximum, expected;
    };
    const Case cases[] = {{500, 500, 7, 2000, 0},    {0, 500, 7, 2000, 2000},   {300, 500, 7, 2000, 244},
                          {400, 500, 7, 2000, 30},   {100, 500, 7, 2000, 2000}, {80, 100, 4, 400, 14},
                          {499, 500, 7, 2000, 2},    {300, 500, 7, 100, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(Mapsac::requiredSamples(c.inliers, c.matches, c.sampleSize, c.maximum), c.expected)
            << c.inliers << " of " << c.matches << ", " << c.sampleSize << " a sample";
}

// Clean matches stop the search after the first batch; 40 % outliers need hundreds of samples, still
// far fewer than the most allowed. The homography search stops in the same way.
TEST_F(Robust, TheSearchStopsEarlyOnCleanMatchesAndLateOnManyOutliers)
{
    struct Case {
        double outliers;
        int least, most;
    };
    for (const Case& c : {Case{0.0, 1, 2 * Mapsac::kFirstBatch}, Case{0.4, 150, 1200}}) {
        SyntheticPair pair(500, 0.5, c.outliers, 37);
        FundamentalMatrixCalculator calculator;
        std::vector<FeatureMatch*> inliers;
        calculator.inlierMatches = &inliers;
        calculator.setFeatureMatches(&pair.list);
        FundamentalMatrix F;
        ASSERT_TRUE(calculator.calculateFundamentalMatrix(F));
        EXPECT_GE(calculator.getSamplesDrawn(), c.least) << c.outliers;
        EXPECT_LE(calculator.getSamplesDrawn(), c.most) << c.outliers;
        EXPECT_LT(pair.meanEpipolarDistance(F), 0.3) << c.outliers;
    }
    for (const Case& c : {Case{0.0, 1, 2 * Mapsac::kFirstBatch}, Case{0.4, 20, 150}}) {
        SyntheticPair pair(300, 0.3, c.outliers, 41, true);
        HomographyCalculator calculator;
        calculator.threshold *= 16.0;
        std::vector<FeatureMatch*> inliers;
        calculator.inlierMatches = &inliers;
        calculator.setFeatureMatches(&pair.list);
        ASSERT_TRUE(calculator.calculateHomography());
        EXPECT_GE(calculator.getSamplesDrawn(), c.least) << c.outliers;
        EXPECT_LE(calculator.getSamplesDrawn(), c.most) << c.outliers;
    }
}

// The refinement fits the Sampson distances of the inliers and splits again until the split holds: on
// 500 matches with 0.5 px of noise the epipolar lines of the exact positions come within a quarter of
// the noise, with or without outliers.
TEST_F(Robust, TheEstimateComesWithinAFractionOfTheNoise)
{
    for (double outliers : {0.0, 0.2, 0.4}) {
        for (unsigned seed : {3u, 4u, 5u}) {
            SyntheticPair pair(500, 0.5, outliers, seed);
            FundamentalMatrixCalculator calculator;
            std::vector<FeatureMatch*> inliers;
            calculator.inlierMatches = &inliers;
            calculator.setFeatureMatches(&pair.list);
            FundamentalMatrix F;
            ASSERT_TRUE(calculator.calculateFundamentalMatrix(F));
            EXPECT_LT(pair.meanEpipolarDistance(F), 0.25 * 0.5) << outliers << " seed " << seed;
            const Recall recall = recallOf(pair, inliers);
            EXPECT_GE(recall.truePositives, int(0.98 * recall.trueInliers)) << outliers << " seed " << seed;
        }
    }
}

TEST_F(Robust, AMatchExactlyAtTheThresholdIsAnOutlier)
{
    SyntheticPair pair(10, 1.0, 0.0, 23);
    const FundamentalMatrix F = pair.trueF();
    const Vector9d f = FundamentalMatrix::matrixToVector(F.getMatrix());
    FundamentalMatrixCalculator calculator;
    std::vector<FeatureMatch*> inliers, outliers;
    calculator.inlierMatches = &inliers;
    calculator.outlierMatches = &outliers;
    calculator.setFeatureMatches(&pair.list);
    calculator.threshold = FeatureMatchErrorFinder::getCorrectedFeatureMatchError(pair.list[3], f / f.norm());
    calculator.calculateInlierMatches(F);
    EXPECT_NE(std::find(outliers.begin(), outliers.end(), pair.list[3]), outliers.end());
    // A match without a finite error is an outlier too, and costs the threshold in the truncated sum.
    pair.list[4]->second->setPosition(GvVec2(std::numeric_limits<float>::quiet_NaN(), 0.0f));
    calculator.setFeatureMatches(&pair.list);
    calculator.calculateInlierMatches(F);
    EXPECT_NE(std::find(outliers.begin(), outliers.end(), pair.list[4]), outliers.end());
    EXPECT_TRUE(std::isfinite(calculator.calculateFundamentalMatrixError(f, Mapsac::kLargeError)));
}

TEST_F(Robust, AGoldenMatchOutweighsTheErrorSum)
{
    SyntheticPair pair(100, 0.5, 0.0, 29);
    // Make one match a user match that the true geometry does not satisfy.
    pair.list[0]->second->setPosition(pair.list[0]->second->getPosition() + GvVec2(0.0f, 40.0f));
    pair.list[0]->user = true;
    FundamentalMatrixCalculator calculator;
    calculator.threshold *= 16.0;
    std::vector<FeatureMatch*> inliers;
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&pair.list);
    EXPECT_EQ(calculator.getGoldenMatches().size(), 1u);
    FundamentalMatrix F;
    ASSERT_TRUE(calculator.calculateFundamentalMatrixLinear(F));
    EXPECT_EQ(calculator.getNumGoldenMatchesSatisfied(FundamentalMatrix::matrixToVector(F.getMatrix())), 1);
}

TEST_F(Robust, GricPrefersTheFundamentalMatrixForAGeneralScene)
{
    SyntheticPair pair(200, 0.5, 0.1, 31);
    FundamentalMatrixCalculator fCalculator;
    std::vector<FeatureMatch*> fInliers, hInliers;
    fCalculator.inlierMatches = &fInliers;
    fCalculator.setFeatureMatches(&pair.list);
    FundamentalMatrix F;
    ASSERT_TRUE(fCalculator.calculateFundamentalMatrix(F));
    HomographyCalculator hCalculator;
    hCalculator.inlierMatches = &hInliers;
    hCalculator.setFeatureMatches(&pair.list);
    EXPECT_LT(fCalculator.getGRICscore(F), hCalculator.getGRICscore());
    EXPECT_TRUE(hCalculator.isSolved()); // the score estimated first
}

TEST_F(Robust, FourExactMatchesGiveTheExactHomography)
{
    Scene scene;
    Camera* a = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* b = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
    Matrix33d H;
    H << 1.1, 0.05, 0.02, -0.03, 0.95, -0.01, 0.02, 0.01, 1.0;
    Pointainer<FeatureMatch> owned;
    std::vector<FeatureMatch*> matches;
    for (const GvVec2 p : {GvVec2(200, 100), GvVec2(1700, 150), GvVec2(300, 1000), GvVec2(1500, 900)}) {
        auto* m = new FeatureMatch();
        m->first = addFeature(a, p);
        const GvVec2 c = m->first->getConditionedPosition();
        const Vector3d q = H * Vector3d(c.x, c.y, 1.0);
        m->second = addFeature(b, GvVec2(float((q(0) / q(2) + 1.0) * 960.0), float((q(1) / q(2) + 1.0) * 540.0)));
        owned.push_back(m);
        matches.push_back(m);
    }
    HomographyCalculator calculator;
    std::vector<FeatureMatch*> inliers;
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&matches);
    ASSERT_TRUE(calculator.calculateHomography());
    EXPECT_EQ(inliers.size(), 4u);
    const Matrix33d found = calculator.getHomography() / calculator.getHomography()(2, 2);
    EXPECT_LE((found - H).cwiseAbs().maxCoeff(), 1e-5);
    // Solved: a second call does no work even after the list changed.
    matches.pop_back();
    EXPECT_TRUE(calculator.calculateHomography());
}

TEST_F(Robust, HomographyOfAPlaneWithOutliers)
{
    SyntheticPair pair(200, 0.3, 0.25, 37, true);
    HomographyCalculator calculator;
    calculator.threshold *= 16.0;
    std::vector<FeatureMatch*> inliers;
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&pair.list);
    ASSERT_TRUE(calculator.calculateHomography());
    const Recall recall = recallOf(pair, inliers);
    EXPECT_GE(recall.truePositives, int(0.9 * recall.trueInliers));
    EXPECT_LE(recall.inliers - recall.truePositives, 5);
}

TEST_F(Robust, HomographyNeedsFourMatchesAndCountsNonFiniteErrorsAsTheThreshold)
{
    SyntheticPair pair(3, 0.0, 0.0, 41);
    HomographyCalculator calculator;
    std::vector<FeatureMatch*> inliers;
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&pair.list);
    EXPECT_FALSE(calculator.calculateHomography());
    EXPECT_EQ(calculator.getHomography(), Matrix33d::Identity());

    SyntheticPair bad(20, 0.0, 0.0, 41, true);
    bad.list[0]->first->setPosition(GvVec2(std::numeric_limits<float>::infinity(), 0.0f));
    HomographyCalculator h;
    h.setFeatureMatches(&bad.list);
    Vector9d identity;
    identity << 1, 0, 0, 0, 1, 0, 0, 0, 1;
    const double error = h.calculateHomographyError(identity, Mapsac::kLargeError);
    EXPECT_TRUE(std::isfinite(error));
    EXPECT_LE(error, 20.0 * h.threshold);
}

// The truncated error sum, written out plainly in its documented order: match i's capped Sampson error
// into running sum i mod 4, the bound checked after every 16 matches. The calculator's vectorised code
// (the AVX2 clone on processors that have it) must give exactly these bits, so that the search picks the
// same candidate on every processor.
TEST_F(Robust, TheTruncatedErrorSumHasTheBitsOfItsPlainOrder)
{
    for (int count : {7, 16, 37, 500}) {
        SyntheticPair pair(count, 2.0, 0.3, 41);
        FundamentalMatrixCalculator calculator;
        calculator.setFeatureMatches(&pair.list);
        Vector9d f = FundamentalMatrix::matrixToVector(pair.trueF().getMatrix());
        f(4) += 1e-3; // a slightly wrong F: errors of every size, some capped
        const Vector9d fn = f / f.norm();
        double lanes[4] = {0.0, 0.0, 0.0, 0.0};
        std::vector<double> blockSums;
        for (int i = 0; i < count; ++i) {
            const double e = FeatureMatchErrorFinder::getCorrectedFeatureMatchError(pair.list[std::size_t(i)], fn);
            lanes[i % 4] += e < calculator.threshold ? e : calculator.threshold;
            if (i % 16 == 15 || i == count - 1)
                blockSums.push_back((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
        }
        const double total = blockSums.back();
        EXPECT_EQ(calculator.calculateFundamentalMatrixError(f, Mapsac::kLargeError), total) << count;
        EXPECT_EQ(calculator.calculateFundamentalMatrixError(f, total), total) << count;
        if (blockSums.size() > 1) {
            // A bound passed after the first block ends the sum there.
            EXPECT_EQ(calculator.calculateFundamentalMatrixError(f, blockSums[0] * 0.999), Mapsac::kLargeError);
        }
    }
}
