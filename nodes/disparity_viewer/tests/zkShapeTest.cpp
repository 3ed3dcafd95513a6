#include <draw/zkShapeRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using Zelkor::ZkPixF;
using Zelkor::ZkPixRGBAF;

namespace {

using namespace Zelkor::ShapeRender;

// The viewer's arrowhead: the unit triangle five times enlarged.
TriangleShape arrowhead(GvVec2 at, float rotation, int filter = 1)
{
    TriangleShape t;
    t.rotation = rotation;
    t.translation = at;
    t.scale = GvVec2(5.0f, 5.0f);
    t.filtered(filter);
    t.setXfm();
    return t;
}

ZkTexture<ZkPixF> render(std::vector<Shape*> shapes, int w = 48, int h = 40, bool threads = true)
{
    ZkTexture<ZkPixF> out(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            (*out.texel(i, j))[0] = -1.0f; // every pixel must be written
    ShapeRenderer renderer;
    renderer.enabled = threads;
    renderer.shapes = std::move(shapes);
    renderer.process(&out);
    return out;
}

float at(const ZkTexture<ZkPixF>& t, int x, int y) { return (*t.texel(x, y))[0]; }

TEST(Shape, AFreshShapeHasAPixelDiagonalBandWhichSoftnessLimitsToOne)
{
    TriangleShape t;
    EXPECT_FLOAT_EQ(t.band.x, 1.414f);
    EXPECT_FLOAT_EQ(t.band.y, 1.414f);
    t.softness(0.0f);
    EXPECT_FLOAT_EQ(t.band.x, 1.0f);
    EXPECT_FLOAT_EQ(t.band.y, 1.0f);
}

TEST(Shape, ArrowheadCoverageIsOneInsideAndZeroOnAndBeyondTheOutline)
{
    const TriangleShape t = arrowhead(GvVec2(20.0f, 20.0f), 0.0f);
    EXPECT_NEAR(t.band.x, 0.2828f, 1e-4f);
    EXPECT_FLOAT_EQ(t.mixValue(GvVec2(20.0f, 20.0f)), 1.0f);
    EXPECT_NEAR(t.mixValue(GvVec2(20.0f, 20.0f - 5.0f * TriangleShape::kBaseY)), 0.0f, 1e-5f) << "on the base";
    EXPECT_EQ(t.mixValue(GvVec2(20.0f, 20.0f - 5.0f * TriangleShape::kBaseY - 1.0f)), 0.0f) << "below the base";
    EXPECT_EQ(t.mixValue(GvVec2(20.0f + 5.0f * 0.6667f, 20.0f)), 0.0f) << "on the right side";
    EXPECT_EQ(t.mixValue(GvVec2(20.0f - 5.0f * 0.6667f, 20.0f)), 0.0f) << "on the left side";
    EXPECT_EQ(t.mixValue(GvVec2(40.0f, 20.0f)), 0.0f);
}

TEST(Shape, UnfilteredCoverageAndTheCentreOfACircle)
{
    TriangleShape triangle;
    RectangleShape rectangle;
    CircleShape circle;
    const GvVec2 origin(0.0f, 0.0f);
    EXPECT_EQ(triangle.mixValue(origin), 0.0f);
    EXPECT_EQ(rectangle.mixValue(origin), 0.0f);
    EXPECT_EQ(circle.mixValue(origin), 1.0f);
    circle.filtered(1);
    EXPECT_EQ(circle.mixValue(origin), 1.0f) << "inner radius 0 at band 1.414";
}

TEST(Shape, AZeroScaleInvertsToTheIdentity)
{
    TriangleShape t;
    t.scale = GvVec2(0.0f, 0.0f);
    t.setXfm();
    EXPECT_EQ(t.invXfm, GvMatrix33::identity());
}

TEST(Shape, CombineOperators)
{
    const float acc = 0.25f, v = 0.5f;
    const float expected[] = {0.125f, 0.625f, 0.5f, 0.125f, 0.375f, 0.875f, 0.375f, 0.5f, 0.875f, 0.625f, 0.75f, -0.25f, 0.25f};
    for (int op = 0; op <= 12; ++op)
        EXPECT_FLOAT_EQ(CombineCoverage(op, acc, v), expected[op]) << op;
    EXPECT_FLOAT_EQ(CombineCoverage(40, acc, v), 0.125f) << "unknown operators multiply";
}

TEST(ShapeRenderer, WithoutShapesEveryPixelIsCleared)
{
    const ZkTexture<ZkPixF> out = render({});
    for (int j = 0; j < out.height(); ++j)
        for (int i = 0; i < out.width(); ++i)
            ASSERT_EQ(at(out, i, j), 0.0f);
    TriangleShape far = arrowhead(GvVec2(500.0f, 500.0f), 0.0f);
    const ZkTexture<ZkPixF> culled = render({&far});
    EXPECT_EQ(at(culled, 10, 10), 0.0f);
}

TEST(ShapeRenderer, AHardEdgedTriangleRendersOnlyZeroAndOne)
{
    TriangleShape t = arrowhead(GvVec2(20.0f, 20.0f), 0.3f, 0);
    const ZkTexture<ZkPixF> out = render({&t});
    int ones = 0;
    for (int j = 0; j < out.height(); ++j)
        for (int i = 0; i < out.width(); ++i) {
            ASSERT_TRUE(at(out, i, j) == 0.0f || at(out, i, j) == 1.0f);
            ones += at(out, i, j) == 1.0f;
        }
    EXPECT_NEAR(ones, 43.3, 12.0) << "about the triangle's area, 25 sqrt(3)";
}

// Every pixel of an anti-aliased shape equals its coverage at the pixel centre, except the solid runs,
// which are filled with 1 where the coverage is within a hair of it: the spans only decide where to
// evaluate.
TEST(ShapeRenderer, AntiAliasedShapesMatchTheirCoverageEverywhere)
{
    TriangleShape t = arrowhead(GvVec2(20.3f, 18.7f), 0.7f);
    CircleShape c;
    c.scale = GvVec2(9.0f, 6.0f);
    c.translation = GvVec2(24.0f, 20.0f);
    c.filtered(1);
    c.setXfm();
    RectangleShape r;
    r.scale = GvVec2(8.0f, 5.0f);
    r.rotation = 0.4f;
    r.translation = GvVec2(22.0f, 21.0f);
    r.filtered(1);
    r.setXfm();
    for (Shape* shape : std::initializer_list<Shape*>{&t, &c, &r}) {
        const ZkTexture<ZkPixF> out = render({shape});
        int solid = 0;
        for (int j = 0; j < out.height(); ++j)
            for (int i = 0; i < out.width(); ++i) {
                const float coverage = shape->mixValue(GvVec2(i + 0.5f, j + 0.5f));
                if (at(out, i, j) == 1.0f && coverage < 1.0f) {
                    ASSERT_GT(coverage, 0.999f) << i << "," << j;
                    ++solid;
                    continue;
                }
                ASSERT_NEAR(at(out, i, j), coverage, 1e-5f) << i << "," << j;
            }
        EXPECT_LT(solid, 5);
    }
}

TEST(ShapeRenderer, OverlapsFoldWithOrAndThreadsDoNotChangeTheResult)
{
    TriangleShape a = arrowhead(GvVec2(20.0f, 20.0f), 0.0f);
    TriangleShape b = arrowhead(GvVec2(23.0f, 21.0f), 1.0f);
    const ZkTexture<ZkPixF> one = render({&a}), two = render({&b}), both = render({&a, &b});
    const ZkTexture<ZkPixF> inline_ = render({&a, &b}, 48, 40, false);
    for (int j = 0; j < both.height(); ++j)
        for (int i = 0; i < both.width(); ++i) {
            const float c1 = at(one, i, j), c2 = at(two, i, j);
            ASSERT_NEAR(at(both, i, j), std::min(1.0f, c1 + c2 - c1 * c2), 1e-6f) << i << "," << j;
            ASSERT_EQ(at(both, i, j), at(inline_, i, j));
        }
}

TEST(ShapeRenderer, ManyShapesOnOneRowAndAWindow)
{
    std::vector<std::unique_ptr<TriangleShape>> heads;
    std::vector<Shape*> shapes;
    for (int i = 0; i < 40; ++i) {
        heads.push_back(std::make_unique<TriangleShape>(arrowhead(GvVec2(4.0f + 3.0f * i, 20.0f), 0.1f * i)));
        shapes.push_back(heads.back().get());
    }
    ZkTexture<ZkPixF> out(130, 40);
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 130; ++i)
            (*out.texel(i, j))[0] = -1.0f;
    ShapeRenderer renderer;
    renderer.shapes = shapes;
    renderer.setWindow(10, 5, 99, 34);
    renderer.process(&out);
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 130; ++i) {
            const bool inside = i >= 10 && i <= 99 && j >= 5 && j <= 34;
            if (!inside) {
                ASSERT_EQ(at(out, i, j), -1.0f);
                continue;
            }
            float acc = 0.0f;
            for (Shape* s : shapes)
                acc = CombineCoverage(kOr, acc, s->mixValue(GvVec2(i + 0.5f, j + 0.5f)));
            ASSERT_NEAR(at(out, i, j), std::min(1.0f, acc), 1e-5f) << i << "," << j;
        }
}

} // namespace
