// The two-frame solver on a real stereo pair with ground truth: the example pair, scaled to the solver's
// working width of 1024 pixels (slow: a whole pyramid at full working size).

#include "krpSolverTestPictures.h"
#include "krpSolverTestSolves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>

namespace KRP::NLTDE {
namespace {

using namespace Testing;

Image FrameOf(Picture const& picture)
{
    return MakeImage({0, 0, picture.width, picture.height}, 4, [&](int i, int j, int c) {
        return c == 3 ? 1.0f : picture(i, j, std::min(c, picture.channels - 1));
    });
}

// disparityR (on the left view) against the ground truth, scaled to the working width, over the pixels whose
// disparity is known: the shares of pixels more than 1 and 3 pixels off and the mean error, in working pixels.
TEST(JNLSolverOnTheExamplePair, MatchesTheGroundTruth)
{
    int const w = 1024;
    Picture const truth = ReadPicture(ExamplePairFile("aloeGT.png"));
    if (truth.empty()) {
        GTEST_SKIP() << "the example pair is not installed";
    }
    float const scale = static_cast<float>(w) / static_cast<float>(truth.width);
    int const h = static_cast<int>(std::lround(static_cast<float>(truth.height) * scale));
    Picture const left = ReadPicture(ExamplePairFile("aloeL.jpg"), w, h);
    Picture const right = ReadPicture(ExamplePairFile("aloeR.jpg"), w, h);
    ASSERT_FALSE(left.empty() || right.empty());
    Solved const s = Solve(FrameOf(left), FrameOf(right), Stereo);
    int n = 0, bad1 = 0, bad3 = 0;
    double sum = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            int const ti = std::min(truth.width - 1, static_cast<int>((static_cast<float>(i) + 0.5f) / scale));
            int const tj = std::min(truth.height - 1, static_cast<int>((static_cast<float>(j) + 0.5f) / scale));
            float const d = std::round(truth(ti, tj) * 255.0f);
            if (d <= 0.0f) {
                continue;
            }
            // Left pixel x matches right pixel x - d: disparityR is -d.
            double const error = std::fabs(-s.x(1, i, j) - d * scale);
            bad1 += error > 1.0;
            bad3 += error > 3.0;
            sum += error;
            ++n;
        }
    ASSERT_GT(n, 0);
    double const rate1 = static_cast<double>(bad1) / n, rate3 = static_cast<double>(bad3) / n, mean = sum / n;
    std::printf("example pair at %dx%d: %.1f %% of known pixels off by more than 1 px, %.1f %% by more than 3 px, "
                "mean error %.2f px\n",
                w, h, 100.0 * rate1, 100.0 * rate3, mean);
    // Measured 28.3 %, 21.9 % and 5.94 px (31.4 %, 25.6 % and 5.45 px before the occlusion fill and the
    // support-weighted re-assignment: the fill takes the share off by more than 3 px down but moves a few pixels
    // far, to a wrong background on their row; 39.5 %, 32.2 % and 6.6 px with the data term's regularisation at
    // 0.01 and re-assignment only after upsampling, above the finest level; starting the coarsest level from zero
    // fields gave 96.5 %, 96.4 % and 52 px). Most of what remains is the leaves' slanted, plain surfaces.
    EXPECT_LT(rate1, 0.32);
    EXPECT_LT(rate3, 0.25);
    EXPECT_LT(mean, 6.5);
}

} // namespace
} // namespace KRP::NLTDE
