#include "Qv/Image/CameraOp.h"
#include "Qv/Image/Graph.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobSet.h"
#include "Qv/Image/Quaternion.h"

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

} // namespace
