/*
 * Reads a camera node through a graph, builds its 3x4 pixel projection and checks it against
 * points projected by hand, then decomposes it and compares the result with the knobs that went
 * in. CameraGraph wires an image to input 0, which supplies the format, and a camera to input 1,
 * with a node under test reading both. The later tests cover what is written on each kind of
 * failure, cameras joined per view, and split or animated knobs read during validation.
 */
#include "binoq/zkBinoqCameraProjection.h"

#include "binoq/zkBinoqCameraData.h"
#include "zkTestCameras.h"
#include "zkTestNodes.h"

#include <Qv/Image/CameraOp.h>
#include <Qv/Image/Format.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/Matrix4.h>

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace Zelkor::Binoq {
namespace {

using Testing::RotationX;
using Testing::RotationY;
using Testing::RotationZ;

// A host camera's knob values and the image format of the node that reads it.
struct CameraCase {
  std::string name;
  Vector3d translate{0, 0, 0};
  Vector3d rotate{0, 0, 0};  // degrees
  double focal = 50.0;
  double haperture = 24.576;
  double vaperture = 18.672;
  Vector2d winTranslate{0, 0};
  Vector2d winScale{1, 1};
  // A shear of x by y in camera space, applied before the window translate and scale.
  double skew = 0.0;
  int width = 2048;
  int height = 1556;
  double aspect = 1.0;
};

// The pixel position of a world point as the host camera's documented convention gives it.
Vector2d ExpectedPixel(const CameraCase& c, const Vector3d& world)
{
  // A point is turned about z first, then x, then y. The transpose is the inverse of this
  // rotation, so it takes world directions into the camera.
  const Matrix33d toWorld = RotationY(c.rotate[1]) * RotationX(c.rotate[0]) * RotationZ(c.rotate[2]);
  const Vector3d p = toWorld.transpose() * (world - c.translate);
  const double a = 2.0 * c.focal / c.haperture;
  // The window translate is subtracted before the scale divides. With translate (0.1, -0.05) and
  // scale (1.2, 0.8), a point on the axis gets -0.0833 and 0.0625, which is pixel (938.67, 842) in
  // a 2048 by 1556 format.
  const double xNdc = (a * (p[0] + c.skew * p[1]) / -p[2] - c.winTranslate[0]) / c.winScale[0];
  const double yNdc = (a * p[1] / -p[2] - c.winTranslate[1]) / c.winScale[1];
  // Both axes are scaled by half the width, since both were divided by the horizontal aperture;
  // the vertical aperture has no part in the pixel position. The default camera puts (1.5, -0.8,
  // -6) at about (2065.67, 222.44), past the right edge, so nothing is clipped to the format.
  return Vector2d(0.5 * c.width * (xNdc + 1.0), 0.5 * c.height + 0.5 * c.width * c.aspect * yNdc);
}

// A graph of an image, a camera and a node reading the camera on its input 1 (both splits).
class CameraGraph {
public:
  explicit CameraGraph(const CameraCase& c)
  {
    Qv::Image::Op* image = graph.addNode("BinoqTestImage", "image");
    image->knob("width")->setValue(c.width);
    image->knob("height")->setValue(c.height);
    image->knob("aspect")->setValue(c.aspect);
    // The member must be set before SetCameraKnobs runs, because that writes through it. The nodes
    // also have to be in the graph before setInput can refer to them by name.
    camera = graph.addNode("Camera", "camera");
    SetCameraKnobs(c);
    user = graph.addNode("BinoqTestCameraUser", "user");
    graph.setInput("user", 0, "image");
    graph.setInput("user", 1, "camera");
  }

  // Writes every camera knob that a CameraCase describes, so a test can call it again on a live
  // graph to move the camera. The image size and aspect are set only in the constructor.
  void SetCameraKnobs(const CameraCase& c)
  {
    for (int i = 0; i < 3; ++i) {
      camera->knob("translate")->setValue(c.translate[i], i);
      camera->knob("rotate")->setValue(c.rotate[i], i);
    }
    camera->knob("focal")->setValue(c.focal);
    camera->knob("haperture")->setValue(c.haperture);
    camera->knob("vaperture")->setValue(c.vaperture);
    for (int i = 0; i < 2; ++i) {
      camera->knob("win_translate")->setValue(c.winTranslate[i], i);
      camera->knob("win_scale")->setValue(c.winScale[i], i);
    }
    camera->knob("skew")->setValue(c.skew);
  }

  // The left view's projection of the camera; fails the test when there is none.
  Matrix34d Projection()
  {
    Matrix34d P = Matrix34d::Zero();
    double horizontal = 0.0;
    double vertical = 0.0;
    // An ASSERT macro needs a function that returns void, so a failure here is recorded without
    // stopping the test, and the caller gets whatever P holds, starting from zero.
    EXPECT_TRUE(GetProjectionFromInput(user, P, horizontal, vertical, 1, 0));
    return P;
  }

  Qv::Image::Graph graph;
  Qv::Image::Op* camera = nullptr;
  Qv::Image::Op* user = nullptr;
};

class HostCameraProjection : public testing::TestWithParam<CameraCase> {};

TEST_P(HostCameraProjection, MapsWorldPointsToThePixelsOfTheInputFormat)
{
  const CameraCase& c = GetParam();
  CameraGraph scene(c);
  Matrix34d P = Matrix34d::Zero();
  double horizontal = 0.0;
  double vertical = 0.0;
  ASSERT_TRUE(GetProjectionFromInput(scene.user, P, horizontal, vertical, 1, 0));
  EXPECT_EQ(horizontal, c.haperture);
  EXPECT_EQ(vertical, c.vaperture);

  Matrix33d K0;
  // Maps normalised coordinates to pixels: -1 goes to 0 and +1 to the full width or height. Taking
  // it off again exposes the matrix before the pixel mapping, which must have unit norm. That
  // fixes the otherwise free scale of a projection and lets other tests compare two of them
  // directly.
  K0 << c.width / 2.0, 0, c.width / 2.0, 0, c.height / 2.0, c.height / 2.0, 0, 0, 1;
  EXPECT_NEAR((K0.inverse() * P).norm(), 1.0, 1e-12);

  const Matrix33d toWorld = RotationY(c.rotate[1]) * RotationX(c.rotate[0]) * RotationZ(c.rotate[2]);
  // The points are given in camera space with negative z, so they stay in front of the camera
  // however it is turned and the division by depth is well defined.
  for (const Vector3d& local : {Vector3d(0, 0, -10), Vector3d(1.5, -0.8, -6), Vector3d(-2, 1.2, -25)}) {
    const Vector3d world = toWorld * local + c.translate;
    const Vector3d x = P * Vector4d(world[0], world[1], world[2], 1.0);
    const Vector2d expected = ExpectedPixel(c, world);
    EXPECT_NEAR(x[0] / x[2], expected[0], 2e-3);
    EXPECT_NEAR(x[1] / x[2], expected[1], 2e-3);
  }
}

CameraCase Moved()
{
  CameraCase c{"MovedAndTurned"};
  c.translate = Vector3d(1, 2, 3);
  c.rotate = Vector3d(10, -20, 5);
  c.focal = 35.0;
  return c;
}

CameraCase Anamorphic()
{
  CameraCase c{"AnamorphicHd"};
  c.width = 1920;
  c.height = 1080;
  // With a pixel aspect of 2 one normalised unit spans 1920 pixels vertically but 960
  // horizontally, so an aspect that is dropped or applied to the wrong axis shows up.
  c.aspect = 2.0;
  c.vaperture = 12.0;
  return c;
}

CameraCase Window()
{
  CameraCase c{"WindowTranslateAndScale"};
  c.winTranslate = Vector2d(0.1, -0.05);
  c.winScale = Vector2d(1.2, 0.8);
  return c;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCameraProjection,
                         testing::Values(CameraCase{"AtTheWorldOriginFullAperture2048x1556"}, Moved(), Anamorphic(),
                                         Window()),
                         [](const testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

TEST(BuildProjection, ScalesTheSecondRowByTheFormatRatio)
{
  // With unit camera matrices Q has rows (1, 0, 0, 0), ((w/h) a, ...), (0, 0, 0, 1).
  Qv::Image::Matrix4 identity;
  Matrix34d P = Matrix34d::Zero();
  ASSERT_TRUE(BuildProjection(P, identity, identity, Qv::Image::Format(2048, 1556, 1.0)));
  const double ratio = 2048.0 / 1556.0;
  // The norm of Q before scaling: two unit entries and the ratio, about 1.932 in total. The pixel
  // mapping then turns the second row into 778 * ratio = 1024, so both focal entries come out
  // equal for square pixels.
  const double norm = std::sqrt(2.0 + ratio * ratio);
  Matrix34d expected;
  expected << 1024.0 / norm, 0, 0, 1024.0 / norm, 0, 778.0 * ratio / norm, 0, 778.0 / norm, 0, 0, 0, 1.0 / norm;
  EXPECT_TRUE(P.isApprox(expected, 1e-12)) << P;
}

// ---- Decomposition of a host camera's projection ----

struct HostDecompositionCase {
  std::string name;
  Vector3d rotate;
  Vector3d expected;
};

class HostCameraDecomposition : public testing::TestWithParam<HostDecompositionCase> {};

TEST_P(HostCameraDecomposition, GivesBackFocalLengthCentreAndRotation)
{
  CameraCase c{"camera"};
  c.translate = Vector3d(0.5, 1.5, 4.0);
  c.rotate = GetParam().rotate;
  c.focal = 35.0;
  CameraGraph scene(c);
  Matrix34d P;
  double horizontal = 0.0;
  double vertical = 0.0;
  ASSERT_TRUE(GetProjectionFromInput(scene.user, P, horizontal, vertical, 1, 0));
  // The aperture read along with the projection is passed on here, since the decomposition finds a
  // focal length in pixels and needs the aperture to turn it into the 35 set on the knob.
  const CameraData data = DecomposeCameraProjection(P, 2048, 1556, 1.0, horizontal);
  EXPECT_NEAR(data.getFocalLength(), 35.0, 1e-4);
  EXPECT_NEAR(data.getFormatPixelAspect(), 1.0, 1e-6);
  EXPECT_NEAR(data.getSkewAngle(), 0.0, 1e-4);
  EXPECT_NEAR(data.getCentreShift()[0], 0.0, 1e-3);
  EXPECT_NEAR(data.getCentreShift()[1], 0.0, 1e-3);
  EXPECT_TRUE(data.getCentre().isApprox(c.translate, 1e-5)) << data.getCentre();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(data.getRotation()[i], GetParam().expected[i], 1e-4) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Cases, HostCameraDecomposition,
  testing::Values(HostDecompositionCase{"Upright", {0, 0, 0}, {0, 0, 0}},
                  HostDecompositionCase{"TiltedUp", {10, 0, 0}, {10, 0, 0}},
                  HostDecompositionCase{"Panned", {0, -25, 0}, {0, -25, 0}},
                  HostDecompositionCase{"Rolled", {0, 0, 30}, {0, 0, 30}},
                  HostDecompositionCase{"LookingStraightDown", {-90, 0, 0}, {-90, 0, 0}}),
  [](const testing::TestParamInfo<HostDecompositionCase>& info) { return info.param.name; });

// ---- Round trip: host camera knobs -> projection -> decomposition -> the same knobs ----

// A host camera and the rotation the decomposition reports for it: its "rotate" knob values, except at
// x = +-90 degrees, where the rotation about y folds into z (z - y at +90, z + y at -90).
struct RoundTripCase {
  std::string name;
  CameraCase camera;
  Vector3d reportedRotate;
};

class HostCameraRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(HostCameraRoundTrip, DecompositionGivesBackTheKnobValues)
{
  const CameraCase& c = GetParam().camera;
  CameraGraph scene(c);
  const Matrix34d P = scene.Projection();

  // Every host camera looks down its -z axis, so the left block of its projection has a negative
  // determinant; K comes out with positive focal lengths and -1 in the corner, R as a proper rotation.
  EXPECT_LT(P.leftCols<3>().determinant(), 0.0);
  Matrix33d K;
  Matrix33d R;
  DecomposeCameraProjection(K, R, P);
  EXPECT_TRUE(K.isUpperTriangular(1e-9)) << K;
  EXPECT_GT(K(0, 0), 0.0);
  EXPECT_GT(K(1, 1), 0.0);
  EXPECT_DOUBLE_EQ(K(2, 2), -1.0);
  EXPECT_TRUE((R * R.transpose()).isIdentity(1e-9));
  // A determinant of +1 rules out a mirrored R, which the orthogonality check above would accept.
  EXPECT_NEAR(R.determinant(), 1.0, 1e-9);

  const CameraData data = DecomposeCameraProjection(P, c.width, c.height, c.aspect, c.haperture);
  const double wsx = c.winScale[0];
  const double wsy = c.winScale[1];
  // Dividing by the window scale magnifies the image, so the scale cannot be told apart from focal
  // length and aspect. For 35 with scale (1.2, 0.8) and aspect 2 the decomposition reports a focal
  // length of 29.17 and an aspect of 3.
  EXPECT_NEAR(data.getFocalLength(), c.focal / wsx, 1e-4);
  EXPECT_NEAR(data.getFormatPixelAspect(), c.aspect * wsx / wsy, 1e-6);
  EXPECT_NEAR(data.getSkewAngle(), -std::atan(c.skew * wsy / wsx) * 180.0 / 3.1415926535, 1e-4);
  // The shift is the format centre minus the principal point, which the window translate moves the
  // other way. For a width of 1920, aspect 2, translate (0.1, -0.05) and scale (1.2, 0.8) it is
  // (80, -120).
  EXPECT_NEAR(data.getCentreShift()[0], 0.5 * c.width * c.winTranslate[0] / wsx, 1e-3);
  EXPECT_NEAR(data.getCentreShift()[1], 0.5 * c.width * c.aspect * c.winTranslate[1] / wsy, 1e-3);
  EXPECT_LT((data.getCentre() - c.translate).norm(), 1e-5) << data.getCentre();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(data.getRotation()[i], GetParam().reportedRotate[i], 1e-4) << "angle " << i;
  }

  // The reported values, put back on the camera, rebuild the same projection.
  CameraCase rebuilt = c;
  // Only position and rotation are put back; focal length, window and skew stay as they were,
  // because the reported lens values already have the window folded in. In the gimbal cases the
  // rotation differs from the original knobs and still has to give the same projection.
  rebuilt.translate = data.getCentre();
  rebuilt.rotate = data.getRotation();
  scene.SetCameraKnobs(rebuilt);
  EXPECT_TRUE(scene.Projection().isApprox(P, 1e-5)) << scene.Projection() << "\n" << P;
}

// The reported rotation is given separately because at x = +-90 it differs from the knobs: (90,
// 20, 30) is reported as (90, 0, 10) and (-90, 15, -25) as (-90, 0, -10).
RoundTripCase RoundTrip(std::string name, Vector3d translate, Vector3d rotate, Vector3d reported)
{
  CameraCase camera{name};
  camera.translate = translate;
  camera.rotate = rotate;
  camera.focal = 35.0;
  return {std::move(name), camera, reported};
}

RoundTripCase WindowedAnamorphicRoundTrip()
{
  RoundTripCase c = RoundTrip("WindowSkewAndAnamorphicFormat", {-2, 0.5, 6}, {12, -25, 8}, {12, -25, 8});
  c.camera.winTranslate = Vector2d(0.1, -0.05);
  c.camera.winScale = Vector2d(1.2, 0.8);
  c.camera.skew = 0.1;
  c.camera.width = 1920;
  c.camera.height = 1080;
  c.camera.aspect = 2.0;
  return c;
}

// x stays within +-90 degrees while y and z go beyond it, as in (20, 135, -170), so both need a
// full-circle recovery. At x = 89 the three angles must still come back separately and not be
// folded.
INSTANTIATE_TEST_SUITE_P(
  Cases, HostCameraRoundTrip,
  testing::Values(RoundTrip("AllThreeAxesAtTheWorldOrigin", {0, 0, 0}, {30, 40, 50}, {30, 40, 50}),
                  RoundTrip("AllThreeAxesNegative", {1, 2, 3}, {-35, -60, -80}, {-35, -60, -80}),
                  RoundTrip("PannedPastNinetyAndRolledOver", {0.5, -1, 2}, {20, 135, -170}, {20, 135, -170}),
                  RoundTrip("NearlyGimbalLocked", {0, 1, 0}, {89, 30, 40}, {89, 30, 40}),
                  RoundTrip("GimbalUpFoldsYIntoZ", {0.5, 1.5, 4}, {90, 20, 30}, {90, 0, 10}),
                  RoundTrip("GimbalDownFoldsYIntoZ", {-3, 2, 1}, {-90, 15, -25}, {-90, 0, -10}),
                  WindowedAnamorphicRoundTrip()),
  [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(HostCameraRoundTrip, NegatedProjectionKeepsTheIntrinsicsAndCentre)
{
  // Projections are equal up to scale: -P is the same camera, with a positive determinant. K keeps its
  // normal form and the centre its place; R becomes the rotation times -1.
  const CameraCase c = RoundTrip("camera", {1, 2, 3}, {10, -20, 30}, {}).camera;
  CameraGraph scene(c);
  const Matrix34d P = scene.Projection();
  const Matrix34d negated = -P;
  EXPECT_GT(negated.leftCols<3>().determinant(), 0.0);
  Matrix33d K;
  Matrix33d R;
  Vector3d centre;
  DecomposeCameraProjection(K, R, centre, P);
  Matrix33d negatedK;
  Matrix33d negatedR;
  Vector3d negatedCentre;
  DecomposeCameraProjection(negatedK, negatedR, negatedCentre, negated);
  EXPECT_TRUE(negatedK.isApprox(K, 1e-12)) << negatedK;
  EXPECT_TRUE(negatedR.isApprox(-R, 1e-12)) << negatedR;
  EXPECT_TRUE(negatedCentre.isApprox(centre, 1e-12)) << negatedCentre;
  EXPECT_LT((negatedCentre - c.translate).norm(), 1e-5);
}

// ---- Failures ----

// Cameras and formats from which no projection can be built.
class ProjectionFailure : public testing::TestWithParam<CameraCase> {};

TEST_P(ProjectionFailure, GivesFalseLeavesTheOutputButWritesTheApertures)
{
  CameraGraph scene(GetParam());
  // The constant marks P as untouched: a failure must leave the caller's matrix whole, not half
  // written. The apertures are different, because by this point a camera and an image have been
  // found and their values are already passed on.
  Matrix34d P = Matrix34d::Constant(7.0);
  double horizontal = 0.0;
  double vertical = 0.0;
  EXPECT_FALSE(GetProjectionFromInput(scene.user, P, horizontal, vertical, 1, 0));
  EXPECT_EQ(P, Matrix34d::Constant(7.0));
  EXPECT_EQ(horizontal, GetParam().haperture);
  EXPECT_EQ(vertical, GetParam().vaperture);
}

CameraCase Failing(std::string name, Vector2d winScale, int width, int height, double aspect)
{
  CameraCase c{std::move(name)};
  c.winScale = winScale;
  c.width = width;
  c.height = height;
  c.aspect = aspect;
  return c;
}

// A window scale of 0 makes the camera's own matrix non-finite, while the other cases have a sound
// camera and a format with a side or aspect that is zero or negative.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectionFailure,
                         testing::Values(Failing("NonFiniteCamera", {0, 1}, 2048, 1556, 1.0),
                                         Failing("ZeroWidth", {1, 1}, 0, 1556, 1.0),
                                         Failing("ZeroHeight", {1, 1}, 2048, 0, 1.0),
                                         Failing("NegativeWidth", {1, 1}, -2048, 1556, 1.0),
                                         Failing("ZeroPixelAspect", {1, 1}, 2048, 1556, 0.0)),
                         [](const testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

// The offset picks the split within an input, where 0 and 1 are valid. An input or offset outside
// its range, negative ones included, has to be refused like a missing connection.
struct WiringCase {
  std::string name;
  std::string input0;  // node class on input 0, "" for none
  std::string input1;  // node class on input 1, "" for none
  int input;
  int offset;
};

class Wiring : public testing::TestWithParam<WiringCase> {};

TEST_P(Wiring, WithoutACameraOrAnImageGivesFalseAndWritesNothing)
{
  const WiringCase& c = GetParam();
  Qv::Image::Graph graph;
  graph.addNode("BinoqTestCameraUser", "user");
  if (!c.input0.empty()) {
    graph.addNode(c.input0, "zero");
    graph.setInput("user", 0, "zero");
  }
  if (!c.input1.empty()) {
    graph.addNode(c.input1, "one");
    graph.setInput("user", 1, "one");
  }
  Matrix34d P = Matrix34d::Constant(7.0);
  // No aperture is -1, so the value shows whether anything was written. The case with a good
  // camera but no image on input 0 expects it to survive, so both nodes must be found before the
  // apertures are stored.
  double horizontal = -1.0;
  double vertical = -1.0;
  EXPECT_FALSE(GetProjectionFromInput(graph.node("user"), P, horizontal, vertical, c.input, c.offset));
  EXPECT_EQ(P, Matrix34d::Constant(7.0));
  EXPECT_EQ(horizontal, -1.0);
  EXPECT_EQ(vertical, -1.0);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, Wiring,
  testing::Values(WiringCase{"CameraInputNotACamera", "BinoqTestImage", "BinoqTestImage", 1, 0},
                  WiringCase{"CameraInputUnconnected", "BinoqTestImage", "", 1, 0},
                  WiringCase{"InputZeroNotAnImage", "BinoqTestPlain", "Camera", 1, 0},
                  WiringCase{"NoSuchInput", "BinoqTestImage", "Camera", 3, 0},
                  WiringCase{"NoSuchSplit", "BinoqTestImage", "Camera", 1, 2},
                  WiringCase{"NegativeInput", "BinoqTestImage", "Camera", -1, 0},
                  WiringCase{"NegativeSplit", "BinoqTestImage", "Camera", 1, -1}),
  [](const testing::TestParamInfo<WiringCase>& info) { return info.param.name; });

TEST(GetProjectionFromInput, NullNodeGivesFalse)
{
  Matrix34d P;
  double horizontal = 0.0;
  double vertical = 0.0;
  EXPECT_FALSE(GetProjectionFromInput(nullptr, P, horizontal, vertical, 1, 0));
}

// ---- A camera rig: one camera per view joined by the host's "JoinViews" ----

// A node of the host's class "JoinViews": in view v it is its input v - 1.
class TestJoinViews : public Qv::Image::Op {
public:
  explicit TestJoinViews(Qv::Image::Node* node) : Qv::Image::Op(node) {}
  const char* Class() const override { return "JoinViews"; }
  const char* node_help() const override { return "Joins one input per view."; }
  int minimum_inputs() const override { return 1; }
  int maximum_inputs() const override { return 2; }
};

// Registers the class under its name at namespace scope, before the tests run, so that addNode can
// create it like a built-in node.
const Qv::Image::Op::Description kJoinViews("JoinViews",
                                            [](Qv::Image::Node* node) -> Qv::Image::Op* { return new TestJoinViews(node); });

// The camera centre is the one point that a projection sends to zero, so it spans the kernel of
// the 3x4 matrix. Dividing by the fourth component gives the world position and assumes a finite
// centre. This keeps the check independent of the decomposition under test.
Vector3d CentreOf(const Matrix34d& P)
{
  const Eigen::FullPivLU<Matrix34d> lu(P);
  const Eigen::Vector4d c = lu.kernel().col(0);
  return c.head<3>() / c(3);
}

TEST(GetCameraFromInput, ARigOfJoinedCamerasGivesEachViewItsOwnCameraThroughNestedJoins)
{
  CameraGraph scene(CameraCase{"rig"});
  scene.graph.addNode("Camera", "right");
  scene.graph.node("right")->knob("translate")->setValue(0.65, 0);
  scene.graph.addNode("JoinViews", "inner");
  scene.graph.setInput("inner", 0, "camera");
  scene.graph.setInput("inner", 1, "right");
  scene.graph.addNode("JoinViews", "rig");
  // Both inputs of the outer join lead to the same inner join, so the outer one alone cannot
  // separate the views. The view has to be carried down: offset 1 goes through input 1 of the rig,
  // then input 1 of the inner join, and ends at the right camera.
  scene.graph.setInput("rig", 0, "inner");
  scene.graph.setInput("rig", 1, "inner");
  // Replaces the direct connection to the camera made by CameraGraph, so every lookup below passes
  // through the joins.
  scene.graph.setInput("user", 1, "rig");

  const Vector3d expected[2] = {Vector3d::Zero(), Vector3d(0.65, 0, 0)};
  for (int offset = 0; offset < 2; ++offset) {
    ASSERT_NE(GetCameraFromInput(scene.user, 1, offset), nullptr) << offset;
    Matrix34d P = Matrix34d::Zero();
    double horizontal = 0.0;
    double vertical = 0.0;
    ASSERT_TRUE(GetProjectionFromInput(scene.user, P, horizontal, vertical, 1, offset)) << offset;
    EXPECT_LT((CentreOf(P) - expected[offset]).norm(), 1e-5) << offset << ": " << CentreOf(P).transpose();
    EXPECT_EQ(horizontal, 24.576);
  }

  // A join of something that is no camera is no camera.
  scene.graph.setInput("inner", 1, "image");
  EXPECT_NE(GetCameraFromInput(scene.user, 1, 0), nullptr);
  EXPECT_EQ(GetCameraFromInput(scene.user, 1, 1), nullptr);
  EXPECT_EQ(GetCameraFromInput(nullptr, 1, 0), nullptr);
}

// ---- Per view and animated, through a render of the host ----

TEST(GetProjectionFromInput, ReadsEachViewOfASplitCameraAtTheRenderedFrame)
{
  CameraCase c{"camera"};
  CameraGraph scene(c);
  Qv::Image::Knob* translate = scene.camera->knob("translate");
  translate->splitView(2);
  // Sets x for view 2 only. View 1 keeps 0, which makes the two splits tell apart by their
  // centres.
  translate->setValue(0.065, 0, 2);
  Qv::Image::Knob* focal = scene.camera->knob("focal");
  focal->setAnimated();
  focal->setValueAt(50.0, 1.0);
  focal->setValueAt(70.0, 3.0);

  std::map<int, CameraData> seen;
  // Runs inside the render, where the node has the frame and view being rendered. Both splits are
  // read in one call, so offset 1 must give view 2 although the render is for view 1.
  Testing::CameraUserTestNode::onValidate = [&seen](Qv::Image::Op& op) {
    for (int offset : {0, 1}) {
      Matrix34d P;
      double horizontal = 0.0;
      double vertical = 0.0;
      if (GetProjectionFromInput(&op, P, horizontal, vertical, 1, offset)) {
        seen[offset] = DecomposeCameraProjection(P, 2048, 1556, 1.0, horizontal);
      }
    }
  };
  // Frame 2 lies midway between the keys at 1 and 3, so the focal length must be 60. A read that
  // ignored the frame and took a key's value would give 50 or 70.
  const Qv::Image::RenderResult result = scene.graph.validate("user", scene.graph.context(2.0, 1));
  // The callback is shared by all nodes of this class and holds a reference to a local map. It is
  // cleared before the first ASSERT, which could return early and leave it pointing at a dead
  // variable.
  Testing::CameraUserTestNode::onValidate = nullptr;
  ASSERT_TRUE(result.ok) << result.error;
  // Needed before the indexing below: operator[] would insert a default CameraData for a missing
  // split, and its zero centre would pass the check for the first view.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].getCentre().isZero(1e-6)) << seen[0].getCentre();
  EXPECT_TRUE(seen[1].getCentre().isApprox(Vector3d(0.065, 0, 0), 1e-5)) << seen[1].getCentre();
  EXPECT_NEAR(seen[0].getFocalLength(), 60.0, 1e-3);
  EXPECT_NEAR(seen[1].getFocalLength(), 60.0, 1e-3);
}

} // namespace
} // namespace Zelkor::Binoq
