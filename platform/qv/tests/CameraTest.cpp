#include "Qv/Image/CameraOp.h"
#include "Qv/Image/Graph.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobSet.h"
#include "Qv/Image/Quaternion.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Qv::Image;

namespace {

// The pixel a camera shows a world point at, for a format: rows 0, 1 and 3 of
// S * projection * imatrix (S scales y by (w/h)*aspect), then x and y mapped from -1..1 to pixels.
std::array<double, 2> pixelOf(const CameraOp& camera, const Format& format, double x, double y, double z) {
  const Matrix4 pv = camera.projection() * camera.imatrix();
  double c[4];
  for (int r = 0; r < 4; ++r) c[r] = pv(r, 0) * x + pv(r, 1) * y + pv(r, 2) * z + pv(r, 3);
  const double w = format.width(), h = format.height();
  c[1] *= w / h * format.pixel_aspect();
  return {w / 2 * (c[0] / c[3] + 1), h / 2 * (c[1] / c[3] + 1)};
}

class CameraTest : public ::testing::Test {
protected:
  void SetUp() override {
    graph.setFormat(format);
    camera = dynamic_cast<CameraOp*>(graph.addNode("Camera", "cam"));
    ASSERT_NE(camera, nullptr);
  }
  void set(const char* knob, std::initializer_list<double> values) {
    int i = 0;
    for (double v : values) camera->knob(knob)->setValue(v, i++);
  }

  Format format{2048, 1556, 1.0};
  Graph graph;
  CameraOp* camera = nullptr;
};

TEST_F(CameraTest, KnobsHaveTheHostDefaults) {
  EXPECT_DOUBLE_EQ(camera->focal_length(), 50.0);
  EXPECT_DOUBLE_EQ(camera->film_width(), 24.576);
  EXPECT_DOUBLE_EQ(camera->film_height(), 18.672);
  for (const char* name : {"focal", "haperture", "vaperture", "translate", "rotate", "win_translate", "win_scale", "skew"})
    EXPECT_NE(camera->knob(name), nullptr) << name;
}

TEST_F(CameraTest, ProjectionPutsTheFilmWidthAcrossTheFormat) {
  set("translate", {0, 0, 10});
  const double a = 2 * 50.0 / 24.576;
  const auto centre = pixelOf(*camera, format, 0, 0, 0);
  EXPECT_NEAR(centre[0], 1024.0, 1e-3);
  EXPECT_NEAR(centre[1], 778.0, 1e-3);
  const auto right = pixelOf(*camera, format, 10 / a, 0, 0);
  EXPECT_NEAR(right[0], 2048.0, 1e-2);
  EXPECT_NEAR(right[1], 778.0, 1e-3);
  // y has the units of x: a point as high as the right edge is wide lands at 778 + 1024.
  const auto up = pixelOf(*camera, format, 0, 10 / a, 0);
  EXPECT_NEAR(up[1], 778.0 + 1024.0, 1e-2);
}

TEST_F(CameraTest, RotationAndWindowMoveTheImage) {
  set("rotate", {0, 90, 0});  // looking down -x
  const auto centre = pixelOf(*camera, format, -10, 0, 0);
  EXPECT_NEAR(centre[0], 1024.0, 1e-2);
  EXPECT_NEAR(centre[1], 778.0, 1e-2);
  set("rotate", {0, 0, 0});
  set("win_translate", {0.5, 0});
  EXPECT_NEAR(pixelOf(*camera, format, 0, 0, -10)[0], 1024.0 - 0.5 * 1024.0, 1e-2);
  set("win_scale", {2, 1});
  EXPECT_NEAR(pixelOf(*camera, format, 0, 0, -10)[0], 1024.0 - 0.25 * 1024.0, 1e-2);
}

TEST_F(CameraTest, RotationOrderIsZThenXThenY) {
  set("translate", {1, 2, 3});
  set("rotate", {30, 40, 50});
  const double d = M_PI / 180;
  const Matrix4 expected = Matrix4::translation(1, 2, 3) * Matrix4::rotationY(40 * d) * Matrix4::rotationX(30 * d) *
                           Matrix4::rotationZ(50 * d);
  const Matrix4 world = camera->matrix();
  const Matrix4 back = camera->imatrix() * world;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(world(r, c), expected(r, c), 1e-6) << r << ", " << c;
      EXPECT_NEAR(back(r, c), r == c ? 1.0 : 0.0, 1e-5) << r << ", " << c;
    }
}

TEST_F(CameraTest, ValuesArePerView) {
  Knob* translate = camera->knob("translate");
  ASSERT_TRUE(translate->splitView(2));
  translate->setValue(3.0, 0, 2);
  camera->knobSet().store(*camera, graph.context(1, 2));
  EXPECT_FLOAT_EQ(camera->matrix()(0, 3), 3.0f);
  EXPECT_FLOAT_EQ(camera->imatrix()(0, 3), -3.0f);
  camera->knobSet().store(*camera, graph.context(1, 1));
  EXPECT_FLOAT_EQ(camera->matrix()(0, 3), 0.0f);
}

// What a consumer reads from a camera: the pixel projection of a format (y scaled by w/h*aspect, the
// depth row dropped, -1..1 mapped to pixels), split into intrinsics K (K(2,2) = -1, positive focal
// lengths) and a world-to-camera rotation R by an RQ decomposition.
struct Decomposed {
  Eigen::Matrix3d K;
  Eigen::Matrix3d R;
};

Decomposed decompose(const CameraOp& camera, const Format& format) {
  const double w = format.width(), h = format.height();
  Eigen::Matrix4d S = Eigen::Matrix4d::Identity();
  S(1, 1) = w / h * format.pixel_aspect();
  Eigen::Matrix4d projection, view;
  const Matrix4 p = camera.projection(), v = camera.imatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      projection(r, c) = p(r, c);
      view(r, c) = v(r, c);
    }
  const Eigen::Matrix4d m = S * projection * view;
  Eigen::Matrix3d toPixels;
  toPixels << w / 2, 0, w / 2, 0, h / 2, h / 2, 0, 0, 1;
  Eigen::Matrix3d left;
  left << m.block<2, 3>(0, 0), m.block<1, 3>(3, 0);
  left = toPixels * left;
  Eigen::Matrix3d exchange;
  exchange << 0, 0, 1, 0, 1, 0, 1, 0, 0;
  const Eigen::HouseholderQR<Eigen::Matrix3d> qr((exchange * left).transpose());
  const Eigen::Matrix3d q = qr.householderQ();
  const Eigen::Matrix3d upper = qr.matrixQR().triangularView<Eigen::Upper>();
  Decomposed d{exchange * upper.transpose() * exchange, exchange * q.transpose()};
  d.K /= std::abs(d.K(2, 2));
  Eigen::Matrix3d signs = Eigen::Matrix3d::Identity(), flip = Eigen::Matrix3d::Identity();
  flip(2, 2) = -1;
  for (int i = 0; i < 3; ++i)
    if (d.K(i, i) < 0) signs(i, i) = -1;
  d.K = d.K * signs * flip;
  d.R = flip * signs * d.R;
  return d;
}

TEST_F(CameraTest, ADecomposedPixelProjectionReadsBackAsTheHeaderSays) {
  const Format wide(2048, 1556, 1.3);
  set("focal", {35});
  set("translate", {1, 2, 3});
  set("rotate", {10, 20, 30});
  set("win_translate", {0.2, -0.3});
  set("win_scale", {1.5, 0.8});
  set("skew", {0.1});
  camera->knobSet().store(*camera, graph.context(1, 1));
  const Decomposed d = decompose(*camera, wide);
  const double w = 2048, h = 1556, aspect = 1.3, degrees = 180 / M_PI;
  EXPECT_NEAR(camera->film_width() / w * d.K(0, 0), 35 / 1.5, 1e-4);                                 // focal length
  EXPECT_NEAR(d.K(1, 1) / d.K(0, 0), aspect * 1.5 / 0.8, 1e-5);                                     // pixel aspect
  EXPECT_NEAR(-std::atan(d.K(0, 1) / (d.K(1, 1) / aspect)) * degrees, -std::atan(0.1 * 0.8 / 1.5) * degrees, 1e-4);
  EXPECT_NEAR(0.5 * w + d.K(0, 2), w / 2 * 0.2 / 1.5, 1e-2);                                         // centre shift
  EXPECT_NEAR(0.5 * h + d.K(1, 2), w * aspect / 2 * -0.3 / 0.8, 1e-2);
  const Eigen::Matrix3d& R = d.R;
  const double s = std::hypot(R(2, 0), R(2, 2));
  EXPECT_NEAR(std::atan2(-R(2, 1), s) * degrees, 10, 1e-3);  // rotation angles about x, y and z
  EXPECT_NEAR(std::atan2(R(2, 0), R(2, 2)) * degrees, 20, 1e-3);
  EXPECT_NEAR(std::atan2(R(0, 1), R(1, 1)) * degrees, 30, 1e-3);
}

TEST(QuaternionTest, SlerpRunsAlongTheShorterArc) {
  const Quaternion a = Quaternion::fromAxisAngle(0, 0, 0, 1);
  const Quaternion b = Quaternion::fromAxisAngle(M_PI / 2, 0, 0, 1);
  const Matrix4 half = a.slerp(b, 0.5).matrix();
  EXPECT_NEAR(half(0, 0), std::cos(M_PI / 4), 1e-6);
  EXPECT_NEAR(half(1, 0), std::sin(M_PI / 4), 1e-6);
  const Quaternion back(Matrix4::rotationY(0.3));
  EXPECT_NEAR(back.matrix()(0, 2), std::sin(0.3), 1e-6);
  // q and -q are the same rotation: slerp must not go the long way round.
  const Quaternion negated{-b.w, -b.x, -b.y, -b.z};
  EXPECT_NEAR(a.slerp(negated, 0.5).matrix()(1, 0), std::sin(M_PI / 4), 1e-6);
}

TEST(Matrix4Test, StorageIsColumnMajorAndInverseUndoes) {
  const Matrix4 t = Matrix4::translation(1, 2, 3);
  EXPECT_EQ(t.array()[12], 1.0f);
  EXPECT_EQ(t[3][1], 2.0f);
  EXPECT_EQ(t(2, 3), 3.0f);
  const Matrix4 m = t * Matrix4::rotationX(0.7) * Matrix4::scaling(2, 3, 4);
  const Matrix4 id = m * m.inverse();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(id(r, c), r == c ? 1.0 : 0.0, 1e-5);
  EXPECT_FALSE(Matrix4::scaling(1, 0, 1).inverse().isFinite());
}

// A camera hangs from the Axis (or Camera) on its input: its world transform is the parent's times its
// own, through any number of parents; anything else on the input is no parent.
TEST_F(CameraTest, TheParentInputCarriesTheCamera) {
  set("translate", {0, 0, 10});
  const Matrix4 own = camera->matrix();
  auto* rig = dynamic_cast<AxisOp*>(graph.addNode("Axis", "rig"));
  ASSERT_NE(rig, nullptr);
  rig->knob("translate")->setValue(1, 0);
  rig->knob("translate")->setValue(2, 1);
  rig->knob("rotate")->setValue(90, 1);
  auto* world = dynamic_cast<AxisOp*>(graph.addNode("Axis", "world"));
  world->knob("translate")->setValue(-5, 2);
  graph.setInput("cam", 0, "rig");
  graph.setInput("rig", 0, "world");
  // The rig's matrix holds the world's translation.
  EXPECT_NEAR(rig->matrix()(0, 3), 1.0, 1e-6);
  EXPECT_NEAR(rig->matrix()(1, 3), 2.0, 1e-6);
  EXPECT_NEAR(rig->matrix()(2, 3), -5.0, 1e-6);
  const Matrix4 expected = rig->matrix() * own;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(camera->matrix()(r, c), expected(r, c), 1e-5) << r << ", " << c;
  // The camera at (0, 0, 10) of the rig sees the rig's origin at the format's centre.
  const Matrix4& m = rig->matrix();
  const auto centre = pixelOf(*camera, format, m(0, 3), m(1, 3), m(2, 3));
  EXPECT_NEAR(centre[0], 1024.0, 1e-2);
  EXPECT_NEAR(centre[1], 778.0, 1e-2);

  graph.setInput("cam", 0, "");
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(camera->matrix()(r, c), own(r, c), 1e-6) << r << ", " << c;
}

} // namespace
