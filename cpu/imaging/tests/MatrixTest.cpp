/*
 * Checks the matrix types by worked numbers: products in both orders, the in-place builders,
 * inverses and adjoints, block conversions, the look-at and four-corner builders, and stream
 * output. Results that come out as small exact numbers are compared for equality, while those that
 * pass through rotations or divisions get a tolerance. A matrix times a GvVec2 does not divide by
 * the third component, so project does that division itself, and the corner test depends on it.
 */
#include "imaging/zkMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

void expectNear(const GvMatrix33& a, const GvMatrix33& b, float tolerance = 1e-5f)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m[std::size_t(i)], b.m[std::size_t(i)], tolerance) << "element " << i;
}

// M * v followed by division by the third component.
GvVec2 project(const GvMatrix33& m, const GvVec2& p)
{
    // Lifting p to (x, y, 1) lets the translation and perspective terms take part. h.z is the
    // divisor, so it must not be zero for the points used here.
    const GvVec3 h = m * GvVec3(p.x, p.y, 1.0f);
    return {h.x / h.z, h.y / h.z};
}

// The corners run row by row, not round the outline. The destination and source arrays further
// down keep the same order, because corner k of one is paired with corner k of the other.
const GvVec2 kUnitSquare[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

} // namespace

TEST(Matrix, TheTwoProductForms)
{
    const GvVec2 p(1, 2);
    EXPECT_EQ(gvIdMat33 * p, p);
    EXPECT_EQ(p * gvIdMat33, p);
    GvMatrix33 moved = gvIdMat33;
    moved.Translate(5, 7);
    EXPECT_EQ(moved * p, GvVec2(6, 9));
    EXPECT_EQ(p * moved, p); // the translation sits in the last row, which the column form ignores

    // Perspective terms in the last column never divide.
    const GvMatrix33 projective(1, 0, 0.5f, 0, 1, 0.25f, 0, 0, 1);
    EXPECT_EQ(projective * p, p);

    GvMatrix44 space = gvIdMat44;
    space.Translate(1, 2, 3);
    EXPECT_EQ(space * GvVec3(1, 1, 1), GvVec3(2, 3, 4));
    // A fourth component of 0 cancels the translation, so the vector is treated as a direction.
    // Delta gives the same effect for a three-component vector.
    EXPECT_EQ(space * GvVec4(1, 1, 1, 0), GvVec4(1, 1, 1, 0));
    EXPECT_EQ(space.Delta(GvVec3(1, 1, 1)), GvVec3(1, 1, 1));
    // A 2 x 2 matrix acts on x and y only and passes the third component, 9, through unchanged.
    EXPECT_EQ(gvIdMat22 * GvVec3(1, 2, 9), GvVec3(1, 2, 9));

    // Scale then translate: the builders apply the old map first.
    GvMatrix33 chain = gvIdMat33;
    // The point (1, 1) scales to (2, 3) and then moves to (3, 4). Translating first would give (4,
    // 6), so the order of the calls matters. Delta leaves out the move and stops at (2, 3).
    chain.Scale(2, 3).Translate(1, 1);
    EXPECT_EQ(chain * GvVec2(1, 1), GvVec2(3, 4));
    EXPECT_EQ(chain.Delta(GvVec2(1, 1)), GvVec2(2, 3));
    GvMatrix33 shear = gvIdMat33;
    shear.Shear(0.5f, 0);
    EXPECT_EQ(shear * GvVec2(2, 4), GvVec2(4, 4));
}

TEST(Matrix, InversesAndSingularMatrices)
{
    EXPECT_EQ(Invert(GvMatrix33()), gvIdMat33);
    EXPECT_EQ(Invert(GvMatrix44()), gvIdMat44);
    EXPECT_EQ(Invert(GvMatrix22()), gvIdMat22);
    // The determinant is 1 * 4 - 2 * 2 = 0. A singular matrix yields the identity instead of an
    // error, so the result alone does not tell a caller that the inversion failed.
    EXPECT_EQ(Invert(GvMatrix22(1, 2, 2, 4)), gvIdMat22);

    GvMatrix33 m = gvIdMat33;
    m.Rotate(0.3f).Scale(2, 0.5f).Translate(4, -1);
    expectNear(m * Invert(m), gvIdMat33);
    GvMatrix33 copy = m;
    // The in-place Invert returns the determinant the matrix had before it was inverted. That is 1
    // here: the rotation gives 1, the scale 2 * 0.5, and the translation changes nothing.
    EXPECT_NEAR(copy.Invert(), m.Determinant(), 1e-9);
    EXPECT_NEAR(m.Determinant(), 1.0, 1e-6);
    // Dividing multiplies by the inverse, and a singular divisor inverts to the identity, so m
    // comes back unchanged.
    const GvMatrix33 unchanged = m / GvMatrix33();
    EXPECT_EQ(unchanged, m);

    GvMatrix44 r = gvIdMat44;
    r.RotateX(0.2f).RotateY(-0.7f).Translate(1, 2, 3);
    const GvMatrix44 product = r * Invert(r);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product(i, j), i == j ? 1.0f : 0.0f, 1e-5f);

    const GvMatrix33 a(2, 1, 0, 1, 3, 1, 0, 1, 4);
    // A matrix times its adjoint is its determinant times the identity: 2 * (3 * 4 - 1 * 1) - 1 *
    // (1 * 4 - 0) = 18.
    const GvMatrix33 scaled = a * Adjoint(a);
    expectNear(scaled, GvMatrix33(18, 0, 0, 0, 18, 0, 0, 0, 18));
}

TEST(Matrix, OrthogonaliseTransposeAndBlocks)
{
    // The work goes row by row. (2, 0, 0) is normalised to (1, 0, 0); (3, 0, 0) has nothing left
    // once its part along the first row is removed, and stays zero rather than being divided by a
    // zero length.
    EXPECT_EQ(Orthogonalise(GvMatrix33(2, 0, 0, 3, 0, 0, 0, 0, 1)), GvMatrix33(1, 0, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_EQ(Transpose(GvMatrix22(1, 2, 3, 4)), GvMatrix22(1, 3, 2, 4));
    const GvMatrix44 padded(GvMatrix33(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(padded, GvMatrix44(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1));
    EXPECT_EQ(GvMatrix22(GvMatrix33(padded)), GvMatrix22(1, 2, 4, 5));

    GvMatrix33 ortho = gvIdMat33;
    // The rectangle from (0, 0) to (10, 4) is mapped onto -1 to 1 on both axes, so x = 10 becomes
    // 2 * 10 / 10 - 1 = 1.
    ortho.Ortho(0, 0, 10, 4);
    EXPECT_EQ(ortho * GvVec2(0, 0), GvVec2(-1, -1));
    EXPECT_EQ(ortho * GvVec2(10, 4), GvVec2(1, 1));
}

TEST(Matrix, LookAt)
{
    const GvMatrix44 look = GvLookAtMatrix(GvVec3(0, 0, 1));
    const GvVec4 x = look * GvVec4(1, 0, 0, 1);
    EXPECT_NEAR(x.x, -1.0f, 1e-6f);
    EXPECT_NEAR(x.y, 0.0f, 1e-6f);
    EXPECT_NEAR(x.z, 0.0f, 1e-6f);
    EXPECT_EQ(x.w, 1.0f);
}

TEST(Matrix, FourCornerTransform)
{
    expectNear(ZkFourCornerTransform(kUnitSquare, kUnitSquare), gvIdMat33);

    const GvVec2 destination[4] = {{10, 20}, {110, 25}, {5, 90}, {120, 100}};
    const GvVec2 source[4] = {{0, 0}, {1920, 0}, {0, 1080}, {1920, 1080}};
    // The destination comes first, yet the matrix maps source points to destination points.
    // Swapping the arguments gives the opposite mapping.
    const GvMatrix33 pin = ZkFourCornerTransform(destination, source);
    for (int k = 0; k < 4; ++k) {
        const GvVec2 mapped = project(pin, source[k]);
        EXPECT_NEAR(mapped.x, destination[k].x, 1e-3f) << "corner " << k;
        EXPECT_NEAR(mapped.y, destination[k].y, 1e-3f) << "corner " << k;
    }

    // Degenerate corner pins are detectable: every element is non-finite.
    const GvVec2 collapsed[4] = {{5, 5}, {5, 5}, {5, 5}, {5, 5}};
    const GvVec2 collinear[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    for (const auto* bad : {collapsed, collinear}) {
        // Each bad quad is tried in both roles. Since every element must be non-finite, a caller
        // can detect failure by testing a single one.
        for (const GvMatrix33& result : {ZkFourCornerTransform(destination, bad), ZkFourCornerTransform(bad, source)})
            for (float e : result.m)
                EXPECT_FALSE(std::isfinite(e));
    }
}

TEST(Matrix, TextForms)
{
    std::ostringstream three;
    three << GvMatrix33(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // The two sizes print differently: 3 x 3 is bracketed with bare commas and no final newline,
    // while 4 x 4 puts a space after each comma and a newline after every row.
    EXPECT_EQ(three.str(), "[ 1,2,3\n4,5,6\n7,8,9 ]");
    std::ostringstream four;
    four << gvIdMat44;
    EXPECT_EQ(four.str(), "1, 0, 0, 0\n0, 1, 0, 0\n0, 0, 1, 0\n0, 0, 0, 1\n");
}
