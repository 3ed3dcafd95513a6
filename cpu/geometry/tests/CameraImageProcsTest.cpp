/*
 * Runs small synthetic images through the gradient and orientation filters and checks the output
 * texels against values known in advance. The parameterised test fixes the Sobel response on its
 * own. The orientation test then uses the output of that same gradient filter as its reference, so
 * it relies on the first test holding. The fast arctangent is checked separately against exact
 * angles and a sweep.
 */
#include "TestImages.h"
#include "geometry/zkCameraImageProcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Zelkor::Geomkit;
using Zelkor::Geomkit::Testing::imageOf;

struct GradientCase {
    const char* name;
    int width, height;
    std::function<float(int, int)> value;
    GvVec2 inside; // the response away from the border
};

class CameraGradient : public ::testing::TestWithParam<GradientCase> {};

TEST_P(CameraGradient, SobelInsideAndZeroOnTheBorder)
{
    const GradientCase& c = GetParam();
    ZkTextureF image = imageOf(c.width, c.height, c.value);
    ZkTextureVec2 gradient(c.width, c.height);
    CameraGradImageProc proc;
    proc.process(&image, &gradient);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // An image less than three pixels wide or high is all border, so TwoRows and OneColumn
            // expect zero everywhere although their values vary.
            const bool border = x == 0 || y == 0 || x == c.width - 1 || y == c.height - 1;
            EXPECT_EQ(*gradient.texel(x, y), border ? GvVec2(0, 0) : c.inside) << x << ", " << y;
        }
}

// The Sobel sums are not normalised: a ramp of slope 1 changes by 2 across the kernel and the
// weights 1, 2, 1 add up to 4, giving 8. Slope 2 gives 16.
INSTANTIATE_TEST_SUITE_P(Cases, CameraGradient,
                         ::testing::Values(GradientCase{"Constant", 9, 7, [](int, int) { return 3.0f; }, {0, 0}},
                                           GradientCase{"HorizontalRamp", 9, 7, [](int x, int) { return float(x); }, {8, 0}},
                                           GradientCase{"VerticalRamp", 6, 11, [](int, int y) { return 2.0f * y; }, {0, 16}},
                                           GradientCase{"TwoRows", 5, 2, [](int x, int) { return float(x); }, {0, 0}},
                                           GradientCase{"OneColumn", 1, 5, [](int, int y) { return float(y); }, {0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraMagOrientation, OrientationNeverNegative)
{
    ZkTextureF image = imageOf(12, 12, [](int x, int y) { return std::sin(0.7f * x) * std::cos(1.3f * y) - 0.1f * x; });
    ZkTextureVec2 out(12, 12);
    CameraMagOrientationImageProc proc;
    proc.process(&image, &out);
    ZkTextureVec2 sobel(12, 12);
    CameraGradImageProc gradient;
    gradient.process(&image, &sobel);
    for (int y = 1; y < 11; ++y)
        for (int x = 1; x < 11; ++x) {
            const GvVec2 g = *sobel.texel(x, y), m = *out.texel(x, y);
            EXPECT_GE(m.x, 0.0f);
            EXPECT_LT(m.x, 2.0f * 3.1415927f + 1e-6f);
            EXPECT_FLOAT_EQ(m.y, std::sqrt(g.x * g.x + g.y * g.y));
            // atan2 gives -pi to pi but the filter gives 0 to 2 pi, so a negative reference moves
            // up one turn.
            float expected = std::atan2(g.y, g.x);
            if (expected < 0.0f)
                expected += 2.0f * 3.1415927f;
            // A zero gradient has no direction to compare. The remainder lets angles just above 0
            // and just below 2 pi count as close.
            if (g.x != 0.0f || g.y != 0.0f)
                EXPECT_NEAR(std::remainder(m.x - expected, 2.0f * 3.1415927f), 0.0f, 0.005f);
        }
    EXPECT_EQ(*out.texel(0, 5), GvVec2(0, 0));
}

TEST(FastAtan2, EdgeCasesAndAccuracy)
{
    EXPECT_EQ(fast_atan2f(0.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(fast_atan2f(1.0f, 0.0f), 1.5707963f);
    EXPECT_FLOAT_EQ(fast_atan2f(0.0f, -1.0f), 3.1415927f);
    const float a = fast_atan2f(-0.5f, -1.0f);
    EXPECT_GT(a, -3.1415927f);
    EXPECT_LT(a, -1.5707963f);
    // The sweep stops short of plus and minus pi, where the angle jumps by 2 pi and a plain
    // difference would fail.
    for (float angle = -3.1f; angle < 3.1f; angle += 0.01f)
        EXPECT_NEAR(fast_atan2f(std::sin(angle), std::cos(angle)), angle, 0.005f) << angle;
}
