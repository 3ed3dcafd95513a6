// Hit tests of viewer points and the message band drawn into an off-screen OpenGL context.
#include <framework/zkZYKZelkorFunctions.h>

#include <GL/osmesa.h>

#include <gtest/gtest.h>

#include <vector>

using Zelkor::pointNearInterval;
using Zelkor::pointNearSimpleCrossHair;

namespace {

// Checks a point against an interval and a cross-hair, then draws a message band into a memory
// buffer and reads its pixels back. The table drives the interval test, its text naming the case
// that fails. The fixture gives the drawing test a current context cleared to opaque black, so a
// nonzero colour means something was drawn.
struct NearCase {
    const char* name;
    GvVec2 a, b, p;
    bool near;
};

TEST(PointNearInterval, UsesABoxTolerance)
{
    // The offset counts along an axis, not at right angles to the interval: (5, 6.1) is about 0.78
    // from the diagonal but 1.1 above it, a miss.
    const GvVec2 tolerance(1, 1);
    const NearCase cases[] = {
        {"vertical, past the end within tolerance", {0, 0}, {0, 10}, {0.5f, 10.5f}, true},
        {"vertical, beyond", {0, 0}, {0, 10}, {0.5f, 11.5f}, false},
        {"diagonal, within", {0, 0}, {10, 10}, {5, 5.9f}, true},
        {"diagonal, beyond", {0, 0}, {10, 10}, {5, 6.1f}, false},
        {"horizontal, beside", {0, 0}, {10, 0}, {5, 0.9f}, true},
        {"horizontal, before", {0, 0}, {10, 0}, {-1.5f, 0}, false},
        {"point, inside the box", {3, 3}, {3, 3}, {3.9f, 2.1f}, true},
        {"point, outside the box", {3, 3}, {3, 3}, {4.1f, 3}, false},
    };
    for (const NearCase& c : cases)
        EXPECT_EQ(pointNearInterval(c.a, c.b, c.p, tolerance), c.near) << c.name;
    // The first point is 0.5 beside the vertical line through (5, 5); the second is 3 away from
    // both lines.
    EXPECT_TRUE(pointNearSimpleCrossHair({5, 5}, {5.5f, 8}, 4, tolerance));
    EXPECT_FALSE(pointNearSimpleCrossHair({5, 5}, {8, 8}, 4, tolerance));
}

class OffScreen : public testing::Test {
protected:
    void SetUp() override
    {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
        ASSERT_NE(context, nullptr);
        // Sized before the context is made current, because OSMesa draws straight into this
        // memory; a later reallocation would leave it a dangling pointer.
        pixels.assign(std::size_t(kWidth) * kHeight * 4, 0);
        ASSERT_TRUE(OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override { OSMesaDestroyContext(context); }
    // Row 0 is the bottom one, so y = 97 lies near the top of the 100 rows.
    const unsigned char* at(int x, int y) const { return &pixels[(std::size_t(y) * kWidth + x) * 4]; }
    static int depth(GLenum stack)
    {
        GLint d = 0;
        glGetIntegerv(stack, &d);
        return d;
    }

    static constexpr int kWidth = 200, kHeight = 100;
    OSMesaContext context = nullptr;
    std::vector<unsigned char> pixels;
};

TEST_F(OffScreen, TheMessageBandIsDrawnUnderItsTopAndTheStacksAreRestored)
{
    Zelkor::gl_drawUserMessage("", kWidth, kHeight, kWidth, kHeight);
    glFinish();
    EXPECT_EQ(at(100, 90)[0], 0);

    Zelkor::gl_drawUserMessage("ten bytes!", kWidth, kHeight, 150, kHeight);
    glFinish();
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // A new context starts in GL_MODELVIEW, so this pins the mode the call leaves behind.
    EXPECT_EQ(mode, GL_PROJECTION);
    EXPECT_EQ(depth(GL_PROJECTION_STACK_DEPTH), 1);
    EXPECT_EQ(depth(GL_MODELVIEW_STACK_DEPTH), 1);
    EXPECT_GT(at(5, 97)[0], 0);    // inside the band (red)
    EXPECT_EQ(at(5, 97)[2], 0);
    EXPECT_EQ(at(5, 70)[0], 0);    // under it
    EXPECT_EQ(at(170, 97)[0], 0);  // beyond its width
    // The span is centred on x = 100, the middle of 200, not of the 150-wide band. Green and blue
    // tell text from band, whose blue is 0.
    bool white = false;            // the text, white, between x 73.5 and 126.5
    for (int y = 74; y < 100 && !white; ++y)
        for (int x = 70; x < 130 && !white; ++x)
            white = at(x, y)[1] > 200 && at(x, y)[2] > 200;
    EXPECT_TRUE(white);
}

} // namespace
