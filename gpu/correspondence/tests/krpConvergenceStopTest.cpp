// The two-frame solver's convergence stop: a warp stops iterating at the end of the first block of iterations
// whose fields changed by less than the tolerance per iteration, in both modes.

#include "correspondence/krpJNLSolver.h"

#include "krpSolverTestPictures.h"
#include "krpSolverTestSolves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace KRP::NLTDE {
namespace {

using namespace Testing;

constexpr int kInterval = NLTDE_SolverSetUp::kConvergenceCheckInterval;

struct StopCase {
    char const* name;
    MotionType mode;
    float dx; // frame 1's column x' shows frame 0 moved by (dx + slant x', dy)
    float dy;
    float slant;
};

class ConvergenceStop : public testing::TestWithParam<StopCase> {
protected:
    Solved solve(std::function<void(std::vector<NLTDE_SolverSetUp>&)> const& tuneSetUps) const
    {
        StopCase const c = GetParam();
        Texture const texture(19);
        Image const frame0 = MakeFrame(texture, kWidth, kHeight, [](int, int) { return 0.0f; });
        Image const frame1 = MakeFrame(
            texture, kWidth, kHeight, [c](int i, int) { return c.dx + c.slant * static_cast<float>(i); },
            [c](int, int) { return c.dy; });
        return Solve(frame0, frame1, c.mode, CpuDevice(), {}, nullptr, {}, tuneSetUps);
    }

    // The mean distance of field 1 from the true motion over the interior.
    double error(Solved const& s) const
    {
        StopCase const c = GetParam();
        double sum = 0;
        int n = 0;
        for (int j = 12; j < kHeight - 12; ++j)
            for (int i = 12; i < kWidth - 24; ++i) {
                // Frame 1's column x' shows frame 0's column x = x' - dx - slant x'.
                float const truth = (c.dx + c.slant * static_cast<float>(i)) / (1.0f - c.slant);
                sum += std::hypot(s.x(1, i, j) - truth, s.y(1, i, j) - c.dy);
                ++n;
            }
        return sum / n;
    }

    static constexpr int kWidth = 160;
    static constexpr int kHeight = 96;
};

// A tolerance no change reaches stops every warp after its first block: the fields of a solve that runs one
// block's iterations everywhere, bit for bit.
TEST_P(ConvergenceStop, AnUnreachableToleranceStopsAfterTheFirstBlock)
{
    Solved const stopped = solve([](std::vector<NLTDE_SolverSetUp>& setUps) {
        for (NLTDE_SolverSetUp& s : setUps) {
            s.convergenceTolerance = std::numeric_limits<float>::max();
        }
    });
    Solved const oneBlock = solve([](std::vector<NLTDE_SolverSetUp>& setUps) {
        for (NLTDE_SolverSetUp& s : setUps) {
            s.numberOfPrimalDualIterations = kInterval;
            s.numberOfPrimalDualIterationsAtLastLevel = kInterval;
            s.numberOfPrimalDualIterationsForFlattening = kInterval;
        }
    });
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(stopped.field[f], oneBlock.field[f]) << "field " << f;
    }
}

// The node's tolerance (0.02 px an iteration) stops early on this pair and keeps the fields where the full count
// puts them, and accurate.
TEST_P(ConvergenceStop, ASmallToleranceKeepsTheFieldOfTheFullCount)
{
    Solved const full = solve({});
    Solved const stopped = solve([](std::vector<NLTDE_SolverSetUp>& setUps) {
        for (NLTDE_SolverSetUp& s : setUps) {
            s.convergenceTolerance = 0.02f;
        }
    });
    double difference = 0;
    for (int f = 0; f < 2; ++f)
        for (std::size_t k = 0; k < full.field[f].size(); ++k) {
            difference += std::fabs(full.field[f][k] - stopped.field[f][k]);
        }
    difference /= 2.0 * static_cast<double>(full.field[0].size());
    EXPECT_GT(difference, 0.0) << "the stop came nowhere";
    EXPECT_LT(difference, 0.05);
    EXPECT_LT(error(stopped), 0.15);
    EXPECT_LT(error(stopped), error(full) + 0.02);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConvergenceStop,
                         testing::Values(StopCase{"StereoSlantedPlane", Stereo, 2.0f, 0.0f, 0.03f},
                                         StopCase{"MotionTranslation", Motion, 3.2f, -1.7f, 0.0f}),
                         [](testing::TestParamInfo<StopCase> const& info) { return info.param.name; });

// Non-finite input makes the measured change NaN, which never stops a warp: the fields stay finite.
TEST(ConvergenceStopOnDegenerateInput, NaNFramesGiveFiniteFields)
{
    int const w = 96, h = 64;
    Texture const texture(17);
    Image const left = MakeImage({0, 0, w, h}, 4, [](int i, int j, int) {
        return (i * 7 + j * 3) % 11 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                         : 0.5f + 0.1f * std::sin(0.7f * i + 0.3f * j);
    });
    Image const right = MakeFrame(texture, w, h, [](int, int) { return 1.0f; });
    auto const stopEarly = [](std::vector<NLTDE_SolverSetUp>& setUps) {
        for (NLTDE_SolverSetUp& setUp : setUps) {
            setUp.convergenceTolerance = 0.02f;
        }
    };
    Solved const s = Solve(left, right, Stereo, CpuDevice(), {}, nullptr, {}, stopEarly);
    for (int f = 0; f < 2; ++f)
        for (float v : s.field[f]) {
            ASSERT_TRUE(std::isfinite(v));
        }
}

} // namespace
} // namespace KRP::NLTDE
