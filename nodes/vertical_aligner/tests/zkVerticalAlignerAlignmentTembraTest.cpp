// B_VerticalAligner as a user runs it, through the real `tembra`: the example pair with its right view
// turned by 0.4 degrees and moved up by 3 pixels; B_Solver given matches of the pair and analysed with
// `tembra execute`; the aligner rendered with its warp coordinates "vaSTMap.u" and "vaSTMap.v". Each
// matched point is followed through the warp coordinates of its view to its output position: after
// alignment the two positions of a match lie on the same row.

#include "Tembra/CommandRun.h"
#include "Tembra/ExamplePair.h"
#include "Tembra/ImageFile.h"

#include "zkVerticalAlignerWarpFollowing.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using Tembra::ImageBuffer;
using Tembra::Examples::BuildFolder;
using Tembra::Examples::RunCommand;
using VerticalAlignerTesting::Bilinear;
using VerticalAlignerTesting::OutputOf;
using VerticalAlignerTesting::Point;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kTurnDegrees = 0.4;
constexpr double kShiftUp = 3.0;

// The right view's misalignment: a turn about the format centre, then the shift up.
Point Misaligned(Point p)
{
  const double a = kTurnDegrees * M_PI / 180.0;
  const double cx = kWidth * 0.5, cy = kHeight * 0.5;
  return {cx + std::cos(a) * (p.x - cx) - std::sin(a) * (p.y - cy),
          cy + std::sin(a) * (p.x - cx) + std::cos(a) * (p.y - cy) + kShiftUp};
}

Point Unmisaligned(Point p)
{
  const double a = -kTurnDegrees * M_PI / 180.0;
  const double cx = kWidth * 0.5, cy = kHeight * 0.5;
  const double y = p.y - kShiftUp;
  return {cx + std::cos(a) * (p.x - cx) - std::sin(a) * (y - cy),
          cy + std::sin(a) * (p.x - cx) + std::cos(a) * (y - cy)};
}

// The colour of the view seen through the misalignment.
ImageBuffer MisalignedColour(const ImageBuffer& view)
{
  ImageBuffer out = ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Point source = Unmisaligned({x + 0.5, y + 0.5});
      for (int c = 0; c < 4; ++c)
        out.pixel(x, y)[c] = Bilinear(view, view.channelIndex(out.channels[std::size_t(c)]), source);
    }
  return out;
}

ImageBuffer ColourOf(const ImageBuffer& view)
{
  ImageBuffer out = ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c)
        out.pixel(x, y)[c] = view.pixel(x, y)[view.channelIndex(out.channels[std::size_t(c)])];
  return out;
}

struct Match {
  Point left;
  Point right;
};

// An alignment preset with its switches, as choosing it in the panel sets them.
struct Preset {
  const char* name;
  json knobs;
};

void PrintTo(const Preset& preset, std::ostream* out)
{
  *out << preset.name;
}

class AlignerAlignmentTembra : public testing::TestWithParam<Preset> {
protected:
  void SetUp() override
  {
    folder = fs::temp_directory_path() / ("aligner_alignment_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Tembra::Examples::StereoImages pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
    Tembra::WriteImageFile((folder / "pair_left.0001.exr").string(), ColourOf(pair.left));
    Tembra::WriteImageFile((folder / "pair_right.0001.exr").string(), MisalignedColour(pair.right));

    // Matches on a grid of the left view, each with its true place in the misaligned right view (the
    // pair's exact disparity), away from the borders the turn brings in.
    const int dx = pair.left.channelIndex("disparityR.x");
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 8; ++i) {
        const int x = 60 + i * 70, y = 40 + j * 80;
        const Point left{x + 0.5, y + 0.5};
        matches.push_back({left, Misaligned({left.x + pair.left.pixel(x, y)[dx], left.y})});
      }

    json knobs = GetParam().knobs;
    knobs["outputSTMap"] = true;
    const json script = {
      {"views", {"left", "right"}},
      {"first_frame", 1},
      {"last_frame", 1},
      {"format", {kWidth, kHeight, 1.0}},
      {"nodes",
       {{{"class", "Read"}, {"name", "Plate"}, {"inputs", json::array()}, {"knobs", {{"file", "pair_%V.####.exr"}}}},
        {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Plate"}}},
        {{"class", "B_VerticalAligner4_0"},
         {"name", "Aligner"},
         {"inputs", {"Solver"}},
         {"knobs", knobs}},
        {{"class", "Write"},
         {"name", "Out"},
         {"inputs", {"Aligner"}},
         {"knobs", {{"file", "aligned_%V.####.exr"}, {"channels", "all"}}}}}}};
    std::ofstream(folder / "script.json") << script.dump(2);

    std::ofstream py(folder / "matches.py");
    py << "import tembra\nnode = tembra.toNode('Solver')\n";
    for (const Match& m : matches) {
      py << "node['leftFeature'].setValue(" << m.left.x << ", 0)\nnode['leftFeature'].setValue(" << m.left.y << ", 1)\n"
         << "node['rightFeature'].setValue(" << m.right.x << ", 0)\n"
         << "node['rightFeature'].setValue(" << m.right.y << ", 1)\n"
         << "node['addFeatureMatch'].press()\n";
    }
    py << "node['resetFrame'].press()\n";
  }
  void TearDown() override { fs::remove_all(folder); }

  Tembra::Examples::CommandResult tembra(const std::string& arguments)
  {
    const std::string program = (BuildFolder() / "bin" / "tembra").string();
    return RunCommand("cd '" + folder.string() + "' && '" + program + "' " + arguments);
  }

  fs::path folder;
  std::vector<Match> matches;
};

TEST_P(AlignerAlignmentTembra, MatchedPointsLandOnTheSameRowAndTheWarpCoordinatesDescribeTheImage)
{
  const auto matched = tembra("python matches.py script.json");
  ASSERT_EQ(matched.status, 0) << matched.output;
  const auto analysed = tembra("execute script.json Solver --frames 1");
  ASSERT_EQ(analysed.status, 0) << analysed.output;
  const auto rendered = tembra("render script.json");
  ASSERT_EQ(rendered.status, 0) << rendered.output;
  const ImageBuffer left = Tembra::ReadImageFile((folder / "aligned_left.0001.exr").string());
  const ImageBuffer right = Tembra::ReadImageFile((folder / "aligned_right.0001.exr").string());
  ASSERT_GE(left.channelIndex("vaSTMap.u"), 0);
  ASSERT_GE(right.channelIndex("vaSTMap.v"), 0);

  double before = 0.0, after = 0.0, worst = 0.0;
  int followed = 0;
  for (const Match& m : matches) {
    const std::optional<Point> l = OutputOf(left, m.left), r = OutputOf(right, m.right);
    if (!l || !r) continue;
    ++followed;
    before += std::abs(m.left.y - m.right.y);
    after += std::abs(l->y - r->y);
    worst = std::max(worst, std::abs(l->y - r->y));
  }
  ASSERT_GE(followed, int(matches.size()) * 3 / 4);
  before /= followed;
  after /= followed;
  std::cout << GetParam().name << ": mean vertical offset of " << followed << " matches " << before << " px before, "
            << after << " px after alignment (worst " << worst << " px)\n";
  EXPECT_GT(before, 2.0);
  EXPECT_LT(after, 0.1);

  // Each view's colour is its source read at the warp coordinates (bilinear here, the aligner's filter
  // there: compared over the whole image, away from the borders).
  const ImageBuffer sources[2] = {Tembra::ReadImageFile((folder / "pair_left.0001.exr").string()),
                                  Tembra::ReadImageFile((folder / "pair_right.0001.exr").string())};
  const ImageBuffer* outputs[2] = {&left, &right};
  for (int view = 0; view < 2; ++view) {
    const ImageBuffer& out = *outputs[view];
    const int u = out.channelIndex("vaSTMap.u"), v = out.channelIndex("vaSTMap.v"), red = out.channelIndex("rgba.red");
    double warped = 0.0, unwarped = 0.0;
    int count = 0;
    for (int y = 20; y < kHeight - 20; y += 3)
      for (int x = 20; x < kWidth - 20; x += 3) {
        const float* p = out.pixel(x, y);
        const Point s{p[u] * double(kWidth), p[v] * double(kHeight)};
        warped += std::abs(p[red] - Bilinear(sources[view], 0, s));
        unwarped += std::abs(p[red] - sources[view].pixel(x, y)[0]);
        ++count;
      }
    EXPECT_LT(warped / count, 0.25 * unwarped / count) << "view " << view;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Presets, AlignerAlignmentTembra,
  testing::Values(Preset{"Full", json::object()},
                  Preset{"Transform",
                         {{"alignmentType", "Transform"}, {"alignCamera", false}, {"alignPerspective", false}}}),
  [](const auto& info) { return std::string(info.param.name); });

} // namespace
