#include "features/zkFullAngles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using Zelkor::Geomkit::fullAngles;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// std::atan2 moved into [0, 2 pi), in double precision.
double reference(float y, float x)
{
    const double a = std::atan2(double(y), double(x));
    return a < 0.0 ? a + kTwoPi : a;
}

// The distance between two directions, across the turn at 2 pi.
double turnDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, kTwoPi - d);
}

} // namespace

// Every octant, the axes and the diagonals, tiny and huge lengths, and an odd count (the vector loop's
// remainder): within 5e-7 radians of atan2, and the 36 histogram bins and 8 descriptor bins the same
// wherever the direction is farther than that from a bin boundary.
TEST(FullAngles, FollowAtan2WithinHalfAMicroradian)
{
    std::vector<float> ys, xs;
    for (float scale : {1e-30f, 1e-3f, 1.0f, 1e20f}) {
        for (int i = 0; i < 720; ++i) {
            const double a = kTwoPi * i / 720.0;
            xs.push_back(scale * float(std::cos(a)));
            ys.push_back(scale * float(std::sin(a)));
        }
        for (auto [y, x] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {-1.0f, 0.0f}, {1.0f, 1.0f},
                            {-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}}) {
            ys.push_back(scale * y);
            xs.push_back(scale * x);
        }
    }
    std::mt19937 random(3u);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 10001; ++i) {
        ys.push_back(normal(random));
        xs.push_back(normal(random));
    }
    std::vector<float> angles(xs.size());
    fullAngles(ys.data(), xs.data(), angles.data(), int(xs.size()));
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double expected = reference(ys[i], xs[i]);
        ASSERT_GE(angles[i], 0.0f) << ys[i] << ", " << xs[i];
        ASSERT_LE(angles[i], float(kTwoPi)) << ys[i] << ", " << xs[i];
        EXPECT_LT(turnDistance(angles[i], expected), 5e-7) << ys[i] << ", " << xs[i];
        for (int bins : {8, 36}) {
            const double unit = kTwoPi / bins;
            const double position = expected / unit;
            if (std::fabs(position - std::round(position)) * unit > 5e-7) {
                EXPECT_EQ(int(std::floor(angles[i] / unit)) % bins, int(std::floor(position)) % bins)
                    << ys[i] << ", " << xs[i] << ", " << bins << " bins";
            }
        }
    }
}

TEST(FullAngles, ZeroVectorAndEmptyInput)
{
    const float zeros[2] = {0.0f, -0.0f};
    float out[2] = {-1.0f, -1.0f};
    fullAngles(zeros, zeros, out, 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    fullAngles(nullptr, nullptr, nullptr, 0);
}
