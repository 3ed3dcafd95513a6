/*
 * Verifies shape rendering by comparing rendered textures with the shapes' own coverage function.
 * A shape gets its placement fields, then filtered and setXfm, after which mixValue gives its
 * coverage at a point; the renderer takes pointers to such shapes, folds their coverages with the
 * or operator and writes one value per pixel. Composites are used the same way and pass the set-up
 * on to their children. The helpers build arrowheads, render into a texture filled beforehand with
 * -1, and read pixels back.
 */
#include <draw/zkShapeRenderer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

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
    // Comes last because it derives the matrices from the rotation, translation and scale as they
    // stand at this call.
    t.setXfm();
    return t;
}

// The vector holds plain pointers, so the shapes must stay alive until process returns. Passing
// false for threads renders without worker threads.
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
    // Softness 0 narrows the band to 1 rather than to nothing, so the edge keeps a transition.
    t.softness(0.0f);
    EXPECT_FLOAT_EQ(t.band.x, 1.0f);
    EXPECT_FLOAT_EQ(t.band.y, 1.0f);
}

TEST(Shape, ArrowheadCoverageIsOneInsideAndZeroOnAndBeyondTheOutline)
{
    const TriangleShape t = arrowhead(GvVec2(20.0f, 20.0f), 0.0f);
    // The band is held in the shape's own units: 1.414 pixels at scale 5 are 1.414 / 5 = 0.2828.
    EXPECT_NEAR(t.band.x, 0.2828f, 1e-4f);
    EXPECT_FLOAT_EQ(t.mixValue(GvVec2(20.0f, 20.0f)), 1.0f);
    EXPECT_NEAR(t.mixValue(GvVec2(20.0f, 20.0f - 5.0f * TriangleShape::kBaseY)), 0.0f, 1e-5f) << "on the base";
    EXPECT_EQ(t.mixValue(GvVec2(20.0f, 20.0f - 5.0f * TriangleShape::kBaseY - 1.0f)), 0.0f) << "below the base";
    // At the height of its centre the unit triangle reaches 0.6667 to each side, so the outline is
    // met at x = 23.33 and 16.67.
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
    // Unfiltered, the triangle and the rectangle report 0 even at their centre while the circle
    // reports 1, so mixValue of an unfiltered triangle is no reference for its rendered pixels.
    EXPECT_EQ(triangle.mixValue(origin), 0.0f);
    EXPECT_EQ(rectangle.mixValue(origin), 0.0f);
    EXPECT_EQ(circle.mixValue(origin), 1.0f);
    circle.filtered(1);
    EXPECT_EQ(circle.mixValue(origin), 1.0f) << "inner radius 0 at band 1.414";
}

TEST(Shape, AZeroScaleInvertsToTheIdentity)
{
    TriangleShape t;
    // A zero scale has no inverse, so the identity has to stand in for it.
    t.scale = GvVec2(0.0f, 0.0f);
    t.setXfm();
    EXPECT_EQ(t.invXfm, GvMatrix33::identity());
}

TEST(Shape, CombineOperators)
{
    const float acc = 0.25f, v = 0.5f;
    // The index is the operator number. Entry 0 is the product, entry 1 is 0.25 + 0.5 - 0.125 =
    // 0.625, entries 5 to 9 are 1 minus entries 0 to 4, and entries 10 and 11 are the plain sum
    // and difference, so a result can be negative.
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
    // The tolerance allows for the pixels along the outline, which count whole or not at all.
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
                // A solid run writes exactly 1 without evaluating the coverage, so a pixel at,
                // say, 0.9995 may come out as 1. The count checked below keeps such pixels rare.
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
            // The or of two coverages is their sum less their product: 0.5 and 0.5 give 0.75.
            const float c1 = at(one, i, j), c2 = at(two, i, j);
            ASSERT_NEAR(at(both, i, j), std::min(1.0f, c1 + c2 - c1 * c2), 1e-6f) << i << "," << j;
            // Exact, not near: rendering with threads must give the same floats as rendering
            // without.
            ASSERT_EQ(at(both, i, j), at(inline_, i, j));
        }
}

TEST(ShapeRenderer, ManyShapesOnOneRowAndAWindow)
{
    // The heads are held by pointer so that the addresses in shapes stay valid while this vector
    // grows.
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
    // Both corners belong to the window, and pixels outside it must keep the -1 they were given.
    renderer.setWindow(10, 5, 99, 34);
    renderer.process(&out);
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 130; ++i) {
            const bool inside = i >= 10 && i <= 99 && j >= 5 && j <= 34;
            if (!inside) {
                ASSERT_EQ(at(out, i, j), -1.0f);
                continue;
            }
            // Folds the 40 coverages in list order, starting from 0, which is the value the
            // renderer must reach however many heads overlap the pixel.
            float acc = 0.0f;
            for (Shape* s : shapes)
                acc = CombineCoverage(kOr, acc, s->mixValue(GvVec2(i + 0.5f, j + 0.5f)));
            ASSERT_NEAR(at(out, i, j), std::min(1.0f, acc), 1e-5f) << i << "," << j;
        }
}

} // namespace

// ---- Polygons and composites -------------------------------------------------------------------------

template <class S> std::unique_ptr<S> placed(std::unique_ptr<S> shape, GvVec2 at, GvVec2 scale, float rotation = 0.0f)
{
    // Leaves setXfm to the caller, so the matrices do not yet reflect these values. In the
    // composite test one call on the outermost shape also covers its children.
    shape->translation = at;
    shape->scale = scale;
    shape->rotation = rotation;
    return shape;
}

TEST(PolyShape, EdgesAreSignedDistancesToTheSidesWithAFixedBand)
{
    PolyShape square(4);
    square.scale = GvVec2(10.0f, 10.0f);
    square.translation = GvVec2(24.0f, 20.0f);
    square.filtered(1);
    square.setXfm();
    ASSERT_EQ(square.edges.size(), 4u);
    // Side 0 is centred on the -y axis: the bottom side, 10 cos(pi / 4) below the centre.
    const float apothem = 10.0f * std::cos(3.14159265f / 4.0f);
    // a x + b y + c is the distance in pixels from the side, positive inside, so at the centre it
    // equals the apothem, 7.07.
    EXPECT_NEAR(square.edges[0].a * 24.0f + square.edges[0].b * 20.0f + square.edges[0].c, apothem, 1e-4f);
    EXPECT_NEAR(square.edges[0].b, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(square.mixValue(GvVec2(24.0f, 20.0f)), 1.0f);
    // A point half a band inside the side gets 0.707 / 1.414 = 0.5. The band is measured in pixels
    // even at scale 10, unlike the triangle's, which shrinks with the scale.
    EXPECT_NEAR(square.mixValue(GvVec2(24.0f, 20.0f - apothem + 0.707f)), 0.5f, 1e-4f);
    EXPECT_EQ(square.mixValue(GvVec2(24.0f, 20.0f - apothem - 0.1f)), 0.0f);
    // With no sides nothing bounds the shape, so even a distant point is fully covered.
    PolyShape none(0);
    none.filtered(1);
    none.setXfm();
    EXPECT_EQ(none.mixValue(GvVec2(100.0f, -7.0f)), 1.0f);
}

// Whatever spans a shape reports, the renderer's pixels are the shape's own coverage at their centres:
// solid spans only where it is 1, clear only where it is 0.
TEST(CompositeShapes, RenderTheirOwnCoverage)
{
    struct Case {
        const char* name;
        std::function<Shape*(std::vector<std::unique_ptr<Shape>>&)> make;
    };
    // Moves the shape into owned and hands back a plain pointer, which stays good as owned grows
    // because only the unique_ptr is moved.
    const auto keep = [](std::vector<std::unique_ptr<Shape>>& owned, std::unique_ptr<Shape> s) {
        owned.push_back(std::move(s));
        return owned.back().get();
    };
    const Case cases[] = {
        {"hexagon", [&](auto& owned) { return keep(owned, placed(std::make_unique<PolyShape>(6), {24, 20}, {14, 14}, 0.3f)); }},
        {"triangle polygon", [&](auto& owned) { return keep(owned, placed(std::make_unique<PolyShape>(3), {20, 18}, {12, 9})); }},
        {"null of a circle", [&](auto& owned) {
             Shape* c = keep(owned, placed(std::make_unique<CircleShape>(), {0, 0}, {9, 9}));
             return keep(owned, placed(std::make_unique<NullShape>(c), {24, 20}, {1, 1}));
         }},
        {"not of a circle", [&](auto& owned) {
             Shape* c = keep(owned, placed(std::make_unique<CircleShape>(), {24, 20}, {11, 8}));
             return keep(owned, std::make_unique<NotShape>(c));
         }},
        {"and of a circle and a square", [&](auto& owned) {
             Shape* c = keep(owned, placed(std::make_unique<CircleShape>(), {20, 20}, {12, 12}));
             Shape* r = keep(owned, placed(std::make_unique<RectangleShape>(), {30, 18}, {9, 9}, 0.4f));
             return keep(owned, std::make_unique<AndShape>(c, r));
         }},
        {"or of a triangle and a circle", [&](auto& owned) {
             Shape* t = keep(owned, placed(std::make_unique<TriangleShape>(), {16, 20}, {10, 10}));
             Shape* c = keep(owned, placed(std::make_unique<CircleShape>(), {30, 22}, {8, 8}));
             return keep(owned, std::make_unique<OrShape>(std::vector<Shape*>{t, c}));
         }},
        {"not of an or, scaled", [&](auto& owned) {
             // The children are placed in the parent's units: -0.5 under scale 20 and translation
             // 24 puts the rectangle's centre at x = 14.
             Shape* a = keep(owned, placed(std::make_unique<RectangleShape>(), {-0.5f, 0}, {0.3f, 0.4f}));
             Shape* b = keep(owned, placed(std::make_unique<CircleShape>(), {0.4f, 0.1f}, {0.35f, 0.35f}));
             Shape* o = keep(owned, std::make_unique<OrShape>(std::vector<Shape*>{a, b}));
             return keep(owned, placed(std::make_unique<NotShape>(o), {24, 20}, {20, 20}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Shape>> owned;
        Shape* shape = c.make(owned);
        shape->filtered(1);
        shape->setXfm();
        const ZkTexture<ZkPixF> out = render({shape});
        int partial = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const float expected = std::clamp(shape->mixValue(GvVec2(x + 0.5f, y + 0.5f)), 0.0f, 1.0f);
                // Counts the pixels on the soft edge. Without this a shape that came out empty or
                // solid throughout would match its own coverage and pass.
                partial += expected > 0.0f && expected < 1.0f;
                ASSERT_NEAR(at(out, x, y), expected, 1e-5f) << x << ", " << y;
            }
        EXPECT_GT(partial, 10) << "an anti-aliased outline";
    }
}

TEST(CompositeShapes, BoundingBoxes)
{
    CircleShape a;
    a.translation = GvVec2(10.0f, 10.0f);
    a.scale = GvVec2(4.0f, 4.0f);
    RectangleShape b;
    b.translation = GvVec2(13.0f, 9.0f);
    b.scale = GvVec2(2.0f, 3.0f);
    AndShape both(&a, &b);
    both.setXfm();
    both.calculateBoundingBox();
    // The box order is xmin, xmax, ymin, ymax. The circle spans 6 to 14 both ways and the
    // rectangle 11 to 15 by 6 to 12, so the and takes the overlap of the boxes and the or their
    // union.
    EXPECT_EQ(both.boundingBox, (GvBox2{11.0f, 14.0f, 6.0f, 12.0f}));
    OrShape either(std::vector<Shape*>{&a, &b});
    either.setXfm();
    either.calculateBoundingBox();
    EXPECT_EQ(either.boundingBox, (GvBox2{6.0f, 15.0f, 6.0f, 14.0f}));
    OrShape empty(std::vector<Shape*>{});
    empty.setXfm();
    empty.calculateBoundingBox();
    EXPECT_EQ(empty.boundingBox, GvBox2{});
    EXPECT_EQ(empty.mixValue(GvVec2(1.0f, 1.0f)), 0.0f);
    // The complement of a bounded shape is unbounded, so its box reaches to the largest float
    // instead of taking over the circle's.
    NotShape none(&a);
    none.calculateBoundingBox();
    EXPECT_EQ(none.boundingBox.xmax, FLT_MAX);
}
