#include "Tembra/ExamplePair.h"
#include "Tembra/FilePattern.h"
#include "Tembra/HostError.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tembra {
namespace {

struct View {
  const ImageBuffer& image;
  const char* vectorX;  // this view's field into the other view
  const char* vectorY;
};

// For every pixel of `from`: follow its disparity into `to`. Where the mask says visible, the match
// must lie inside the image, show bit-identical colour and point straight back; where the mask
// says occluded, the match must lie outside or point elsewhere (left-right check fails).
void CheckConsistency(const View& from, const View& to, const char* what) {
  const ImageBuffer& a = from.image;
  const ImageBuffer& b = to.image;
  const int vx = a.channelIndex(from.vectorX);
  const int vy = a.channelIndex(from.vectorY);
  const int back = b.channelIndex(to.vectorX);
  const int mask = a.channelIndex("mask_occlusion.alpha");
  ASSERT_GE(vx, 0);
  ASSERT_GE(vy, 0);
  ASSERT_GE(back, 0);
  ASSERT_GE(mask, 0);
  int occluded = 0;
  for (int y = 0; y < a.formatHeight; ++y) {
    for (int x = 0; x < a.formatWidth; ++x) {
      const float* p = a.pixel(x, y);
      ASSERT_TRUE(std::isfinite(p[vx]) && p[vx] == std::round(p[vx])) << what;
      ASSERT_EQ(p[vy], 0.0f) << what;
      const int mx = x + static_cast<int>(p[vx]);
      const bool inside = mx >= 0 && mx < a.formatWidth;
      const bool pointsBack = inside && b.pixel(mx, y)[back] == -p[vx];
      const float m = p[mask];
      ASSERT_TRUE(m == 0.0f || m == 1.0f) << what;
      if (m == 0.0f) {
        ASSERT_TRUE(pointsBack) << what << " visible pixel " << x << "," << y << " has no match";
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(b.pixel(mx, y)[c], p[c]) << what << " colour " << c << " at " << x << "," << y;
        }
      } else {
        ++occluded;
        ASSERT_FALSE(pointsBack) << what << " occluded pixel " << x << "," << y << " has a match";
        if (inside) {
          // Another layer hides it: the layers' red ranges are disjoint, so the colour differs.
          ASSERT_NE(b.pixel(mx, y)[0], p[0]) << what << " at " << x << "," << y;
        }
      }
    }
  }
  EXPECT_GT(occluded, 0) << what;
}

class ExamplePairSizes : public testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(ExamplePairSizes, DisparityColourAndMaskAgree) {
  auto [width, height, frame] = GetParam();
  Examples::StereoImages pair = Examples::MakeExamplePair(width, height, frame);
  CheckConsistency({pair.left, "disparityR.x", "disparityR.y"}, {pair.right, "disparityL.x", "disparityL.y"},
                   "left to right");
  CheckConsistency({pair.right, "disparityL.x", "disparityL.y"}, {pair.left, "disparityR.x", "disparityR.y"},
                   "right to left");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExamplePairSizes,
                         testing::Values(std::make_tuple(160, 90, 1), std::make_tuple(203, 117, 3),
                                         std::make_tuple(64, 200, -4)));

TEST(ExamplePair, BothViewsCarryTheSameFourDisparityChannels) {
  Examples::StereoImages pair = Examples::MakeExamplePair(96, 54, 2);
  for (const char* channel : {"disparityL.x", "disparityL.y", "disparityR.x", "disparityR.y"}) {
    const int c = pair.left.channelIndex(channel);
    ASSERT_GE(c, 0);
    for (int y = 0; y < 54; ++y) {
      for (int x = 0; x < 96; ++x) ASSERT_EQ(pair.left.pixel(x, y)[c], pair.right.pixel(x, y)[c]) << channel;
    }
  }
}

TEST(ExamplePair, TheNearPlaneHasTheLargestDisparityAndMoves) {
  Examples::StereoImages first = Examples::MakeExamplePair(1000, 500, 1);
  Examples::StereoImages later = Examples::MakeExamplePair(1000, 500, 2);
  const int dx = first.left.channelIndex("disparityR.x");
  // The disc's centre (0.62 W, 0.42 H) shows the near plane, the corner the background.
  EXPECT_EQ(first.left.pixel(620, 210)[dx], -60.0f);
  EXPECT_EQ(first.left.pixel(2, 2)[dx], -10.0f);
  EXPECT_EQ(first.left.pixel(300, 110)[dx], -30.0f);  // mid plane, outside the disc
  // The near plane moves 6 pixels left per frame: its colour at x in frame 1 is at x - 6 in frame 2.
  EXPECT_EQ(later.left.pixel(614, 210)[0], first.left.pixel(620, 210)[0]);
  EXPECT_NE(later.left.pixel(620, 210)[0], first.left.pixel(620, 210)[0]);
}

TEST(ExamplePair, WrittenFilesReadBackExactly) {
  Testing::TempFolder folder;
  const std::string prefix = folder.file("shot/example");
  std::vector<std::string> paths = Examples::WriteExamplePair(prefix, 40, 30, 4, 5, {"L", "R"});
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], prefix + "_L.0004.exr");
  EXPECT_EQ(paths[3], prefix + "_R.0005.exr");
  Examples::StereoImages pair = Examples::MakeExamplePair(40, 30, 5);
  ImageBuffer right = ReadImageFile(ExpandFilePattern(Examples::ExamplePairPattern(prefix), 5, "R"));
  ASSERT_EQ(right.channels, Examples::ExamplePairChannels());
  EXPECT_EQ(right.pixels, pair.right.pixels);
}

TEST(ExamplePair, RejectsBadSizesAndNames) {
  EXPECT_THROW(Examples::MakeExamplePair(0, 10, 1), HostError);
  EXPECT_THROW(Examples::MakeExamplePair(10, 100000, 1), HostError);
  Testing::TempFolder folder;
  EXPECT_THROW(Examples::WriteExamplePair(folder.file("a"), 8, 8, 1, 1, {"same", "same"}), HostError);
  EXPECT_THROW(Examples::WriteExamplePair(folder.file("a_#"), 8, 8, 1, 1), HostError);
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace Tembra
