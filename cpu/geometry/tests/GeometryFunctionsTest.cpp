/*
 * Checks the plane geometry helpers, the canonical camera transform and the look-at matrix with
 * inputs whose answers can be worked out by hand. Lines are triples (a, b, c) standing for ax + by
 * + c = 0, and a triple with a = b = 0 has no finite points. For such lines the tests also capture
 * stderr and compare the full message, so its wording is part of what they fix.
 */
#include "geometry/zkGeomkitUtilities.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelkor;
using namespace Zelkor::Geomkit::GeomkitUtilities;

TEST(GeomkitUtilities, PerpendicularDistances)
{
    // The line is y = 0, so the point (3, 4) is 4 away; the next line, x = 3, passes through it.
    EXPECT_EQ(computePerpendicularDistance({3, 4}, {0, 1, 0}), 4.0);
    EXPECT_EQ(computePerpendicularDistance({3, 4}, {1, 0, -3}), 0.0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(std::isinf(computePerpendicularDistance({3, 4}, {0, 0, 5})));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GeomkitUtilities::computePerpendicularDistance -- line at infinity!\n");
}

TEST(GeomkitUtilities, LineIntersections)
{
    GvVec2 out(-1, -1);
    EXPECT_TRUE(getLineIntersection({1, 0, -2}, {0, 1, -3}, out));
    EXPECT_EQ(out, GvVec2(2, 3));
    // The normals (1, 2) and (2, 4) are parallel, as 1 * 4 - 2 * 2 = 0. The call reports failure
    // and must leave the output as it was.
    EXPECT_FALSE(getLineIntersection({1, 2, 3}, {2, 4, 1}, out));
    EXPECT_EQ(out, GvVec2(2, 3));
}

TEST(GeomkitUtilities, CanonicalCameras)
{
    Matrix34d P = Matrix34d::Zero();
    P.leftCols<3>() = Matrix33d::Identity();
    EXPECT_TRUE(isCanonical(P, 0.0));
    Matrix44d expected = Matrix44d::Identity();
    // The two helpers differ in sign: isCanonical accepts [I | 0] at tolerance 0, while
    // getCanonicalH leads to [diag(1, 1, -1) | 0].
    expected(2, 2) = -1.0;
    EXPECT_LE((getCanonicalH(P) - expected).cwiseAbs().maxCoeff(), 1e-12);
    // This entry is now 2 away from the identity, so a tolerance of 1.99 fails and 2.0 passes: the
    // bound is inclusive.
    P(2, 2) = -1.0;
    EXPECT_FALSE(isCanonical(P, 1.99));
    EXPECT_TRUE(isCanonical(P, 2.0));
    Matrix34d Q;
    Q << 2, 0.1, 0, 1, 0, 1.5, 0.2, -1, 0.1, 0, 1, 3;
    Matrix34d expectedProduct = Matrix34d::Zero();
    expectedProduct.leftCols<3>() = Eigen::Vector3d(1, 1, -1).asDiagonal();
    EXPECT_LE((Q * getCanonicalH(Q) - expectedProduct).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(GeomkitUtilities, LinesWithinABox)
{
    GvBox2 box;
    box.xmin = 0;
    box.xmax = 10;
    box.ymin = 0;
    box.ymax = 10;
    GvLine2 segment;
    // The line y = x leaves the box exactly through two corners, where it meets two sides at once,
    // yet one segment from corner to corner is expected.
    EXPECT_TRUE(getLineWithinBoundary({1, -1, 0}, box, segment));
    EXPECT_EQ(segment, (GvLine2{{0, 0}, {10, 10}}));
    EXPECT_FALSE(getLineWithinBoundary({0, 1, -20}, box, segment));
    EXPECT_TRUE(getLineWithinBoundary({0, 1, -5}, box, segment));
    EXPECT_EQ(segment, (GvLine2{{0, 5}, {10, 5}}));
    // A vertical line has no y for a given x, so it must be cut against the top and bottom; the
    // expected segment runs upwards.
    EXPECT_TRUE(getLineWithinBoundary({1, 0, -4}, box, segment));
    EXPECT_EQ(segment, (GvLine2{{4, 0}, {4, 10}}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getLineWithinBoundary({0, 0, 1}, box, segment));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GeomkitUtilities::getLineWithinBoundary -- line at infinity!\n");
}

// A camera at the eye looks at the target along its third axis; the roll turns the image axes only.
TEST(GeomkitUtilities, LookAtCameraMatrix)
{
    struct Case {
        GvVec3 eye, target;
    };
    // The views are oblique, straight back along z, and almost along y. In the first the offset is
    // (3, -4, 12), so the target is 13 away.
    for (const Case& c : {Case{{1, 2, 3}, {4, -2, 15}}, Case{{0, 0, 0}, {0, 0, -5}}, Case{{-3, 1, 2}, {-3, 7, 2.5f}}}) {
        // A point off the viewing axis is needed to see the roll, as points on the axis do not
        // move under it.
        const GvVec3 offEye(c.target.x + 1.0f, c.target.y - 0.5f, c.target.z + 0.25f);
        const GvMatrix44 straight = GvLookAtCameraMatrix(c.eye, c.target, 0.0f);
        const GvVec3 atEye = straight * c.eye, atTarget = straight * c.target;
        EXPECT_NEAR(std::hypot(atEye.x, atEye.y, atEye.z), 0.0, 1e-5);
        const float distance = std::hypot(c.target.x - c.eye.x, c.target.y - c.eye.y, c.target.z - c.eye.z);
        EXPECT_NEAR(atTarget.x, 0.0, 1e-5);
        EXPECT_NEAR(atTarget.y, 0.0, 1e-5);
        // Only the size of the depth is tested, not on which side of the camera the target lies.
        EXPECT_NEAR(std::fabs(atTarget.z), distance, 1e-5);
        const float roll = 0.3f;
        const GvVec3 p = straight * offEye, q = GvLookAtCameraMatrix(c.eye, c.target, roll) * offEye;
        EXPECT_NEAR(q.x, std::cos(roll) * p.x - std::sin(roll) * p.y, 1e-5);
        EXPECT_NEAR(q.y, std::sin(roll) * p.x + std::cos(roll) * p.y, 1e-5);
        EXPECT_NEAR(q.z, p.z, 1e-6);
        // A rigid motion: distances from the eye are kept.
        const float fromEye = std::hypot(offEye.x - c.eye.x, offEye.y - c.eye.y, offEye.z - c.eye.z);
        EXPECT_NEAR(std::hypot(q.x, q.y, q.z), fromEye, 1e-5);
    }
}
