#include "SyntheticScene.h"

#include "base/zkTembraBridge.h"
#include "geometry/zkFundamentalMatrixCalculator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

using namespace GeometryTesting;
using Zelkor::TembraBridge::HostThreader;

namespace {

// 64-bit FNV-1a over the bits of the estimate and the indices of its inliers: one number that changes
// when any bit of F or any inlier changes.
class Fingerprint {
public:
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            _hash = (_hash ^ bytes[i]) * 0x100000001b3ull;
    }
    std::uint64_t value() const { return _hash; }

private:
    std::uint64_t _hash = 0xcbf29ce484222325ull;
};

struct EstimateCase {
    const char* name;
    int count;
    double noise;
    double outliers;
    unsigned seed;
    double thresholdFactor; // times the default threshold (the solver uses 16)
    int sampleCount;
    int userMatches; // the first matches made user matches (golden)
    // Fingerprints of F and the inliers for 1, 2 and 8 workers, as the estimator has always given them.
    std::uint64_t expected[3];
};

void PrintTo(const EstimateCase& c, std::ostream* out) { *out << c.name; }

constexpr int kWorkerCounts[3] = {1, 2, 8};

std::uint64_t estimateFingerprint(const EstimateCase& c, int workers, std::string& description)
{
    HostThreader::SetNumProcs(workers);
    SyntheticPair pair(c.count, c.noise, c.outliers, c.seed);
    for (int i = 0; i < c.userMatches; ++i)
        pair.list[std::size_t(i)]->user = true;
    FundamentalMatrixCalculator calculator;
    calculator.threshold = c.thresholdFactor * calculator.threshold;
    calculator.sampleCount = c.sampleCount;
    std::vector<FeatureMatch*> inliers;
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&pair.list);
    FundamentalMatrix F;
    const bool solved = calculator.calculateFundamentalMatrix(F);
    Fingerprint fingerprint;
    fingerprint.add(&solved, sizeof solved);
    const Matrix33d matrix = F.getMatrix();
    fingerprint.add(matrix.data(), sizeof(double) * 9);
    for (std::size_t i = 0; i < pair.list.size(); ++i)
        if (std::find(inliers.begin(), inliers.end(), pair.list[i]) != inliers.end())
            fingerprint.add(&i, sizeof i);
    char text[64];
    std::snprintf(text, sizeof text, "%zu inliers, F00 %a", inliers.size(), matrix(0, 0));
    description = text;
    return fingerprint.value();
}

class RobustFundamentalRegression : public ::testing::TestWithParam<EstimateCase> {
protected:
    void TearDown() override { HostThreader::SetNumProcs(HostThreader::GetNumCPUs()); }
};

} // namespace

// Whole estimates (search, split, both refinements) of scenes of every kind, for several worker counts,
// against the fingerprints of the estimates the calculator gave before its search was made faster: the
// search may skip work, never change a result.
TEST_P(RobustFundamentalRegression, EstimatesKeepEveryBit)
{
    const EstimateCase& c = GetParam();
    for (int k = 0; k < 3; ++k) {
        std::string description;
        const std::uint64_t fingerprint = estimateFingerprint(c, kWorkerCounts[k], description);
        EXPECT_EQ(fingerprint, c.expected[k])
            << kWorkerCounts[k] << " workers: 0x" << std::hex << fingerprint << " (" << description << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, RobustFundamentalRegression,
    ::testing::Values(EstimateCase{"Exact", 80, 0.0, 0.0, 3, 1.0, 2000, 0, {0x80ecff2cc80d9aa8ull, 0x80ecff2cc80d9aa8ull, 0x80ecff2cc80d9aa8ull}},
                      EstimateCase{"HalfPixelNoise", 500, 0.5, 0.0, 11, 1.0, 2000, 0, {0xc50bb08e9ed5ffa6ull, 0xc50bb08e9ed5ffa6ull, 0xc50bb08e9ed5ffa6ull}},
                      EstimateCase{"TwentyPercentOutliers", 500, 0.5, 0.2, 12, 1.0, 2000, 0, {0x87c92b7878b68fcaull, 0x87c92b7878b68fcaull, 0x87c92b7878b68fcaull}},
                      EstimateCase{"FortyPercentOutliers", 500, 0.5, 0.4, 13, 1.0, 2000, 0, {0x3762a764db5fd815ull, 0x3762a764db5fd815ull, 0x3762a764db5fd815ull}},
                      EstimateCase{"SolverThreshold", 300, 1.0, 0.3, 14, 16.0, 2000, 0, {0x2040216dddf98370ull, 0x2040216dddf98370ull, 0x2040216dddf98370ull}},
                      EstimateCase{"WideNoiseTightThreshold", 200, 3.0, 0.1, 15, 0.25, 500, 0, {0xdb9c8e416a56d50cull, 0xdb9c8e416a56d50cull, 0xdb9c8e416a56d50cull}},
                      EstimateCase{"FewUserMatches", 150, 0.5, 0.3, 16, 1.0, 400, 3, {0xa3615bb2a95b96bcull, 0xa3615bb2a95b96bcull, 0xa3615bb2a95b96bcull}},
                      EstimateCase{"LinearCandidateFromUserMatches", 150, 0.5, 0.2, 17, 1.0, 400, 12, {0x28909f1fc852b002ull, 0x28909f1fc852b002ull, 0x28909f1fc852b002ull}},
                      EstimateCase{"SevenMatches", 7, 0.5, 0.0, 18, 1.0, 50, 0, {0x343595cc89499348ull, 0x343595cc89499348ull, 0x343595cc89499348ull}},
                      EstimateCase{"SampleCountNoWorkerCountDivides", 120, 0.5, 0.3, 19, 1.0, 37, 0, {0x0517b07bb516de33ull, 0x0517b07bb516de33ull, 0x0517b07bb516de33ull}},
                      EstimateCase{"MostlyOutliers", 200, 0.5, 0.7, 20, 1.0, 2000, 0, {0xe449388b4cf0bdd8ull, 0xe449388b4cf0bdd8ull, 0xe449388b4cf0bdd8ull}},
                      EstimateCase{"FewSamples", 150, 0.5, 0.5, 21, 1.0, 30, 0, {0x13b86a17641d7154ull, 0x13b86a17641d7154ull, 0x8cd7000b6d353309ull}},
                      EstimateCase{"FewSamplesUserMatches", 150, 0.5, 0.5, 22, 1.0, 30, 4, {0x080b55c2274eae72ull, 0x080b55c2274eae72ull, 0x080b55c2274eae72ull}}),
    [](const auto& info) { return std::string(info.param.name); });
