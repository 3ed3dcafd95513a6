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
    // Fingerprints of F and the inliers for 1, 2 and 8 workers.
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

// Whole estimates (search, splits, refinements) of scenes of every kind, for several worker counts,
// against fingerprints taken when the search got its confidence stop and the refinement its robust
// Sampson distances: work may be skipped or made cheaper, never a result changed by accident. The
// estimate does not depend on the worker count, so the three fingerprints of a scene are equal.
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
    ::testing::Values(EstimateCase{"Exact", 80, 0.0, 0.0, 3, 1.0, 2000, 0, {0x1755fdfb76c1be1aull, 0x1755fdfb76c1be1aull, 0x1755fdfb76c1be1aull}},
                      EstimateCase{"HalfPixelNoise", 500, 0.5, 0.0, 11, 1.0, 2000, 0, {0x6920ccf501b2498cull, 0x6920ccf501b2498cull, 0x6920ccf501b2498cull}},
                      EstimateCase{"TwentyPercentOutliers", 500, 0.5, 0.2, 12, 1.0, 2000, 0, {0xf4b08643ecd302d2ull, 0xf4b08643ecd302d2ull, 0xf4b08643ecd302d2ull}},
                      EstimateCase{"FortyPercentOutliers", 500, 0.5, 0.4, 13, 1.0, 2000, 0, {0x4e0f1327aca8e447ull, 0x4e0f1327aca8e447ull, 0x4e0f1327aca8e447ull}},
                      EstimateCase{"SolverThreshold", 300, 1.0, 0.3, 14, 16.0, 2000, 0, {0x8c043e6bbabc751ull, 0x8c043e6bbabc751ull, 0x8c043e6bbabc751ull}},
                      EstimateCase{"WideNoiseTightThreshold", 200, 3.0, 0.1, 15, 0.25, 500, 0, {0x6de1d5af83528186ull, 0x6de1d5af83528186ull, 0x6de1d5af83528186ull}},
                      EstimateCase{"FewUserMatches", 150, 0.5, 0.3, 16, 1.0, 400, 3, {0x5a78890790f81ccfull, 0x5a78890790f81ccfull, 0x5a78890790f81ccfull}},
                      EstimateCase{"LinearCandidateFromUserMatches", 150, 0.5, 0.2, 17, 1.0, 400, 12, {0x7c96827d54478b20ull, 0x7c96827d54478b20ull, 0x7c96827d54478b20ull}},
                      EstimateCase{"SevenMatches", 7, 0.5, 0.0, 18, 1.0, 50, 0, {0xa5427163f05a3c8dull, 0xa5427163f05a3c8dull, 0xa5427163f05a3c8dull}},
                      EstimateCase{"SampleCountNoWorkerCountDivides", 120, 0.5, 0.3, 19, 1.0, 37, 0, {0x653a9e5ff7f5dcb4ull, 0x653a9e5ff7f5dcb4ull, 0x653a9e5ff7f5dcb4ull}},
                      EstimateCase{"MostlyOutliers", 200, 0.5, 0.7, 20, 1.0, 2000, 0, {0xaaadb53eab7c5cb3ull, 0xaaadb53eab7c5cb3ull, 0xaaadb53eab7c5cb3ull}},
                      EstimateCase{"FewSamples", 150, 0.5, 0.5, 21, 1.0, 30, 0, {0xd3b4326ccf60dc5eull, 0xd3b4326ccf60dc5eull, 0xd3b4326ccf60dc5eull}},
                      EstimateCase{"FewSamplesUserMatches", 150, 0.5, 0.5, 22, 1.0, 30, 4, {0x54a6f8df630370aull, 0x54a6f8df630370aull, 0x54a6f8df630370aull}}),
    [](const auto& info) { return std::string(info.param.name); });
