// The two converters on textures, without the host: the worked cases, the cases without depth, the
// camera at the world origin, boxes that do not match, and one converter undoing the other.

#include "zkDepthTestScene.h"

#include <depth/zkDepthToDisparity.h>
#include <depth/zkDisparityToDepthConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

using namespace DepthTesting;
using Zelkor::Matrix33d;
using Zelkor::Geomkit::DepthToDisparity;
using Zelkor::Geomkit::DisparityToDepthConverter;

constexpr float kNoDepth = std::numeric_limits<float>::max();
constexpr double kFocal = 500.0;
constexpr int kSize = 32;

// K [I | -C] with focal length kFocal, the principal point at the centre of a kSize image, no rotation.
Matrix34d Camera(const Vector3d& centre)
{
    Matrix33d K;
    // The principal point is (16, 16). A point at (0, 0, 10) lands there for a camera at the
    // origin and at x = 16 - 500 / 10 = -34 for one at (1, 0, 0), a disparity of -50.
    K << kFocal, 0, kSize / 2.0, 0, kFocal, kSize / 2.0, 0, 0, 1;
    Matrix34d P;
    P.leftCols<3>() = K;
    // This column makes P times (centre, 1) zero, which is what lets the converter recover the
    // centre from the matrix.
    P.col(3) = -K * centre;
    return P;
}

// A texture with one disparity everywhere. The box is inclusive and texels count from its corner,
// so {4, 4, 11, 11} holds 8 x 8 texels and image pixel (4, 4) is texel (0, 0).
ZkTextureVec2 Disparity(const ZkRectI& box, GvVec2 value)
{
    ZkTextureVec2 texture(box);
    for (int y = box.y; y <= box.t; ++y)
        for (int x = box.x; x <= box.r; ++x)
            *texture.texel(x - box.x, y - box.y) = value;
    return texture;
}

// The same for inverse depth: value is 1 / Z, not Z.
ZkTextureF InverseDepth(const ZkRectI& box, float value)
{
    ZkTextureF texture(box);
    for (int y = box.y; y <= box.t; ++y)
        for (int x = box.x; x <= box.r; ++x)
            (*texture.texel(x - box.x, y - box.y))[0] = value;
    return texture;
}

// Takes an image position and does no bounds check, so x and y must lie in the texture's box.
float DepthAt(const ZkTextureF& texture, int x, int y)
{
    return (*texture.texel(x - texture.xIndexer.origin, y - texture.yIndexer.origin))[0];
}

GvVec2 OffsetAt(const ZkTextureVec2& texture, int x, int y)
{
    return *texture.texel(x - texture.xIndexer.origin, y - texture.yIndexer.origin);
}

// The output has its own box, which may be larger than that of the disparity; the tests of
// uncovered pixels rely on this.
ZkTextureF ToDepth(const Matrix34d& self, const Matrix34d& other, ZkTextureVec2& disparity, const ZkRectI& box,
                   bool behindCameraTest = false)
{
    ZkTextureF depth(box);
    DisparityToDepthConverter converter(self, other, behindCameraTest);
    converter.process(disparity, depth);
    return depth;
}

// The counterpart of ToDepth, with the same order of cameras: self is the view that the depth
// belongs to.
ZkTextureVec2 ToDisparity(const Matrix34d& self, const Matrix34d& other, ZkTextureF& depth, const ZkRectI& box)
{
    ZkTextureVec2 disparity(box);
    DepthToDisparity converter(self, other);
    converter.process(depth, disparity);
    return disparity;
}

const ZkRectI kBox{0, 0, kSize - 1, kSize - 1};

// Rigs of two cameras one unit apart along x, by where the left one stands.
struct RigCase {
    std::string name;
    Vector3d leftCentre;
};

void PrintTo(const RigCase& rig, std::ostream* out) { *out << rig.name; }

// The right camera is placed relative to the left one, so the expected disparity is -500 / Z
// wherever the rig stands. Only the numerical path through the centres and pseudo-inverses differs
// between the cases.
class ParallelRig : public testing::TestWithParam<RigCase> {
protected:
    Matrix34d left() const { return Camera(GetParam().leftCentre); }
    Matrix34d right() const { return Camera(GetParam().leftCentre + Vector3d(1, 0, 0)); }
};

TEST_P(ParallelRig, DisparityGivesTheInverseOfTheAxialDepth)
{
    // The depths give disparities of -250, -50 and -4 pixels. The first lies far outside the 32
    // pixel image, which is no obstacle, as matches are not limited to the image. The tolerance
    // scales with 1 / Z and so is a relative one.
    for (const double Z : {2.0, 10.0, 125.0}) {
        ZkTextureVec2 disparity = Disparity(kBox, GvVec2(float(-kFocal / Z), 0.0f));
        const ZkTextureF depth = ToDepth(left(), right(), disparity, kBox);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{16, 16}, std::pair{31, 7}})
            EXPECT_NEAR(DepthAt(depth, x, y), 1.0 / Z, 1e-5 / Z) << "Z " << Z << " at " << x << ", " << y;
    }
}

TEST_P(ParallelRig, InverseDepthGivesTheDisparityOfADirectProjection)
{
    // The reverse of the test above with the same depths, but here the tolerance is an absolute
    // 1e-4 of a pixel.
    for (const double Z : {2.0, 10.0, 125.0}) {
        ZkTextureF depth = InverseDepth(kBox, float(1.0 / Z));
        const ZkTextureVec2 disparity = ToDisparity(left(), right(), depth, kBox);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{16, 16}, std::pair{31, 7}}) {
            EXPECT_NEAR(OffsetAt(disparity, x, y).x, -kFocal / Z, 1e-4) << "Z " << Z;
            EXPECT_NEAR(OffsetAt(disparity, x, y).y, 0.0, 1e-4) << "Z " << Z;
        }
    }
}

// The most common rig has its left camera at the world origin, where the pseudo-inverse's ray point has
// no fourth value.
INSTANTIATE_TEST_SUITE_P(Converters, ParallelRig,
                         testing::Values(RigCase{"LeftAtTheOrigin", Vector3d(0, 0, 0)},
                                         RigCase{"BehindTheOrigin", Vector3d(0, 0, -10)},
                                         RigCase{"Elsewhere", Vector3d(-3, 2, 5)}),
                         [](const testing::TestParamInfo<RigCase>& info) { return info.param.name; });

TEST(DisparityToDepthConverter, GivesNoDepthWhereThereIsNone)
{
    const Matrix34d left = Camera(Vector3d(0, 0, -10)), right = Camera(Vector3d(1, 0, -10));
    struct Case {
        const char* name;
        Matrix34d other;
        GvVec2 disparity;
    };
    // The first case has a finite disparity, but both rays start at one centre and give no usable
    // depth. The other two are rejected before triangulation, and one bad component is enough for
    // that.
    const Case cases[] = {
        {"SameCamera", left, GvVec2(-50.0f, 0.0f)},
        {"NaN", right, GvVec2(NAN, 0.0f)},
        {"Infinite", right, GvVec2(0.0f, INFINITY)},
    };
    for (const Case& c : cases) {
        ZkTextureVec2 disparity = Disparity(kBox, c.disparity);
        const ZkTextureF depth = ToDepth(left, c.other, disparity, kBox);
        EXPECT_EQ(DepthAt(depth, 5, 5), kNoDepth) << c.name;
    }
}

TEST(DisparityToDepthConverter, ReadsNoDisparityOutsideItsTexture)
{
    const Matrix34d left = Camera(Vector3d(0, 0, 0)), right = Camera(Vector3d(1, 0, 0));
    ZkTextureVec2 disparity = Disparity(ZkRectI{4, 4, 11, 11}, GvVec2(-50.0f, 0.0f));
    // The output covers 0 to 31 while the disparity covers 4 to 11. Both corners of the small box
    // must convert, and the pixels one step to its left, right and top must not.
    const ZkTextureF depth = ToDepth(left, right, disparity, kBox);
    EXPECT_NEAR(DepthAt(depth, 4, 4), 0.1f, 1e-6);
    EXPECT_NEAR(DepthAt(depth, 11, 11), 0.1f, 1e-6);
    for (const auto& [x, y] : {std::pair{3, 4}, std::pair{12, 11}, std::pair{4, 12}, std::pair{31, 31}})
        EXPECT_EQ(DepthAt(depth, x, y), kNoDepth) << x << ", " << y;
}

TEST(DisparityToDepthConverter, TheBehindCameraTestIsOptional)
{
    // Disparity of the wrong sign: the rays meet behind both cameras.
    const Matrix34d left = Camera(Vector3d(0, 0, 0)), right = Camera(Vector3d(1, 0, 0));
    // With +50 the rays meet at Z = -10. Without the test the absolute value turns this into 0.1,
    // the same as for a point in front; with it, the sign of the third row's product gives no
    // depth.
    ZkTextureVec2 disparity = Disparity(kBox, GvVec2(50.0f, 0.0f));
    EXPECT_NEAR(DepthAt(ToDepth(left, right, disparity, kBox), 8, 8), 0.1f, 1e-6);
    EXPECT_EQ(DepthAt(ToDepth(left, right, disparity, kBox, true), 8, 8), kNoDepth);
}

TEST(DisparityToDepthConverter, CentresAreThoseOfTheProjections)
{
    DisparityToDepthConverter converter(Camera(Vector3d(0.5, -2, 3)), Camera(Vector3d(0, 0, 0)));
    // Called directly, as no texture is processed here that would run preSample.
    converter.calculateCentre();
    EXPECT_NEAR(converter.getThisCentre().x, 0.5f, 1e-6);
    EXPECT_NEAR(converter.getThisCentre().y, -2.0f, 1e-6);
    EXPECT_NEAR(converter.getThisCentre().z, 3.0f, 1e-6);
    EXPECT_NEAR(converter.getOtherCentre().x, 0.0f, 1e-6);
}

TEST(DepthToDisparity, GivesZeroOffsetsWhereThereIsNoDepth)
{
    const Matrix34d left = Camera(Vector3d(0, 0, 0)), right = Camera(Vector3d(1, 0, 0));
    // Each of these fails the comparison w < kNoDepth, the NaN because every comparison with it is
    // false.
    for (const float w : {kNoDepth, INFINITY, NAN}) {
        ZkTextureF depth = InverseDepth(kBox, w);
        const GvVec2 offset = OffsetAt(ToDisparity(left, right, depth, kBox), 8, 8);
        EXPECT_EQ(offset.x, 0.0f) << w;
        EXPECT_EQ(offset.y, 0.0f) << w;
    }
}

TEST(DepthToDisparity, ReadsNoDepthOutsideItsTexture)
{
    const Matrix34d left = Camera(Vector3d(0, 0, 0)), right = Camera(Vector3d(1, 0, 0));
    // An inverse depth of 0.1 gives -500 x 0.1 = -50 pixels inside the small box; a pixel outside
    // it reads as NaN and gets a zero offset.
    ZkTextureF depth = InverseDepth(ZkRectI{4, 4, 11, 11}, 0.1f);
    const ZkTextureVec2 disparity = ToDisparity(left, right, depth, kBox);
    EXPECT_NEAR(OffsetAt(disparity, 4, 4).x, -50.0f, 1e-4);
    EXPECT_NEAR(OffsetAt(disparity, 11, 11).x, -50.0f, 1e-4);
    for (const auto& [x, y] : {std::pair{3, 4}, std::pair{12, 11}, std::pair{4, 12}, std::pair{31, 31}})
        EXPECT_EQ(OffsetAt(disparity, x, y).x, 0.0f) << x << ", " << y;
}

// A point at infinity (inverse depth 0) has the limit disparity: none for a parallel rig, the
// projection of the ray's direction for a converged one; never a value that is not finite.
TEST(DepthToDisparity, InverseDepthZeroGivesTheLimitDisparity)
{
    ZkTextureF depth = InverseDepth(kBox, 0.0f);
    const GvVec2 parallel = OffsetAt(ToDisparity(Camera(Vector3d(0, 0, 0)), Camera(Vector3d(1, 0, 0)), depth, kBox), 8, 8);
    // Without rotation the ray's direction projects back onto its own pixel, so the zero is exact.
    EXPECT_EQ(parallel.x, 0.0f);
    EXPECT_EQ(parallel.y, 0.0f);

    // Turning the cameras apart by -4 and 4 moves points at infinity by well over a pixel, so this
    // limit cannot be mistaken for the zero offset of a pixel without depth.
    CameraSettings leftCamera, rightCamera;
    leftCamera.rotate = Vector3d(0, -4, 0);
    rightCamera.translate = Vector3d(0.5, 0, 0);
    rightCamera.rotate = Vector3d(1, 4, 0);
    const Matrix34d left = PixelProjection(leftCamera, kSize, kSize), right = PixelProjection(rightCamera, kSize, kSize);
    const ZkTextureVec2 converged = ToDisparity(left, right, depth, kBox);
    // A depth of ten million units stands in for the approach to infinity, and the result at
    // exactly 0 has to continue it smoothly.
    ZkTextureF far = InverseDepth(kBox, 1e-7f);
    const ZkTextureVec2 nearlyInfinite = ToDisparity(left, right, far, kBox);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{16, 16}, std::pair{31, 7}}) {
        const GvVec2 limit = OffsetAt(converged, x, y), approach = OffsetAt(nearlyInfinite, x, y);
        EXPECT_TRUE(std::isfinite(limit.x) && std::isfinite(limit.y));
        EXPECT_GT(std::fabs(limit.x), 1.0f);
        EXPECT_NEAR(limit.x, approach.x, 1e-3);
        EXPECT_NEAR(limit.y, approach.y, 1e-3);
    }
}

// Depth to disparity and back, over a converged rig with a vertical offset and different focal lengths.
TEST(Converters, DisparityFromDepthConvertsBackToTheDepth)
{
    // No two camera settings are alike here apart from z, so an error that swaps the cameras or
    // their lenses cannot cancel out on the way back.
    CameraSettings leftCamera, rightCamera;
    leftCamera.translate = Vector3d(-0.2, 0.1, 1);
    leftCamera.rotate = Vector3d(0, -3, 0);
    rightCamera.translate = Vector3d(0.3, 0.12, 1);
    rightCamera.rotate = Vector3d(0.5, 3, 1);
    rightCamera.focal = 60.0;
    const Matrix34d left = PixelProjection(leftCamera, kSize, kSize), right = PixelProjection(rightCamera, kSize, kSize);
    ZkTextureF depth(kBox);
    // The depth rises from 2 at (0, 0) to 25.25 at (31, 31), so reading a direct neighbour's value
    // would exceed the relative tolerance of 2e-4 below.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            (*depth.texel(x, y))[0] = 1.0f / (2.0f + 0.25f * float(x) + 0.5f * float(y));
    ZkTextureVec2 disparity = ToDisparity(left, right, depth, kBox);
    const ZkTextureF back = ToDepth(left, right, disparity, kBox);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float expected = DepthAt(depth, x, y);
            ASSERT_NEAR(DepthAt(back, x, y), expected, 2e-4 * expected) << x << ", " << y;
        }
}

} // namespace
