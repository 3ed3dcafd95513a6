// B_VerticalAligner on a real pair with B_Solver's own automatic matches, through the real `tembra`: the
// aloe pair at full size with its right view turned by 0.4 degrees and moved up by 3 pixels by a host
// CornerPin2D (as examples/aloe_align.json does); B_Solver analysed with `tembra execute` and no user
// matches; its matches read back by a test reader below it; the aligner rendered with its warp
// coordinates. Each match is followed through the warp coordinates of its two views: after alignment its
// two positions lie on one row, within a tenth of a pixel on average and up to the matches' own placement
// errors; against the known turn and shift, which leaves those errors out, the correction is within a
// tenth of a pixel.

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

#include "zkVerticalAlignerWarpFollowing.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using Tembra::ImageBuffer;
using Tembra::Examples::BuildFolder;
using Tembra::Examples::RunCommand;
using VerticalAlignerTesting::OutputOf;
using VerticalAlignerTesting::Point;

namespace {

constexpr const char* kAloeFolder = "/usr/share/doc/opencv-doc/examples/data";
constexpr int kWidth = 1282;
constexpr int kHeight = 1110;
constexpr double kTurnDegrees = 0.4;
constexpr double kShiftUp = 3.0;

// Where the misalignment puts a position of the right view (a turn about the format centre, then the
// shift up; sign +1), and back (sign -1).
Point Turned(Point p, double sign)
{
  const double a = sign * kTurnDegrees * M_PI / 180.0;
  const double cx = kWidth * 0.5, cy = kHeight * 0.5;
  if (sign < 0) p.y -= kShiftUp;
  Point q{cx + std::cos(a) * (p.x - cx) - std::sin(a) * (p.y - cy), cy + std::sin(a) * (p.x - cx) + std::cos(a) * (p.y - cy)};
  if (sign > 0) q.y += kShiftUp;
  return q;
}

struct Match {
  Point left;
  Point right;
};

// The matches of the reader's report ("match LX LY RX RY USER" lines).
std::vector<Match> ReadMatches(const fs::path& report)
{
  std::ifstream in(report);
  std::vector<Match> matches;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    Match m;
    if (words >> word && word == "match" && words >> m.left.x >> m.left.y >> m.right.x >> m.right.y)
      matches.push_back(m);
  }
  return matches;
}

double Mean(const std::vector<double>& values)
{
  double sum = 0.0;
  for (double v : values) sum += v;
  return values.empty() ? 0.0 : sum / double(values.size());
}

class AlignerAloeTembra : public testing::Test {
protected:
  void SetUp() override
  {
    if (!fs::exists(fs::path(kAloeFolder) / "aloeL.jpg")) GTEST_SKIP() << "the aloe pair is not installed (opencv-doc)";
    folder = fs::temp_directory_path() / ("aligner_aloe_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(fs::path(kAloeFolder) / "aloeL.jpg", folder / "aloe_left.jpg");
    fs::copy_file(fs::path(kAloeFolder) / "aloeR.jpg", folder / "aloe_right.jpg");

    json pin;
    const Point corners[4] = {{0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}};
    for (int i = 0; i < 4; ++i) {
      const Point to = Turned(corners[i], 1.0);
      pin["from" + std::to_string(i + 1)] = {corners[i].x, corners[i].y};
      pin["to" + std::to_string(i + 1)] = {to.x, to.y};
    }
    const json script = {
      {"views", {"left", "right"}},
      {"first_frame", 1},
      {"last_frame", 1},
      {"format", {kWidth, kHeight, 1.0}},
      {"nodes",
       {{{"class", "Read"}, {"name", "Aloe"}, {"inputs", json::array()}, {"knobs", {{"file", "aloe_%V.jpg"}}}},
        {{"class", "CornerPin2D"}, {"name", "Turned"}, {"inputs", {"Aloe"}}, {"knobs", pin}},
        {{"class", "JoinViews"}, {"name", "Misaligned"}, {"inputs", {"Aloe", "Turned"}}},
        {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Misaligned"}}},
        {{"class", "ZkSolverReader"}, {"name", "Reader"}, {"inputs", {"Solver"}}, {"knobs", {{"file", "report.txt"}}}},
        {{"class", "B_VerticalAligner4_0"}, {"name", "Aligner"}, {"inputs", {"Solver"}}, {"knobs", {{"outputSTMap", true}}}},
        {{"class", "Write"},
         {"name", "Out"},
         {"inputs", {"Aligner"}},
         {"knobs", {{"file", "aligned_%V.####.exr"}, {"channels", "all"}}}}}}};
    std::ofstream(folder / "script.json") << script.dump(2);
  }
  void TearDown() override
  {
    if (!folder.empty()) fs::remove_all(folder);
  }

  Tembra::Examples::CommandResult tembra(const std::string& arguments)
  {
    return RunCommand("cd '" + folder.string() + "' && TEMBRA_PLUGIN_PATH='" + (BuildFolder() / "test-plugins").string() +
                      "' '" + (BuildFolder() / "bin" / "tembra").string() + "' " + arguments);
  }

  fs::path folder;
};

TEST_F(AlignerAloeTembra, TheSolversOwnMatchesLandOnOneRow)
{
  const auto analysed = tembra("execute script.json Solver --frames 1");
  ASSERT_EQ(analysed.status, 0) << analysed.output;
  const auto read = tembra("execute script.json Reader --frames 1");
  ASSERT_EQ(read.status, 0) << read.output;
  const std::vector<Match> matches = ReadMatches(folder / "report.txt");
  ASSERT_GT(matches.size(), 100u);
  // The reader has done its work (a render would take it for a writer): the script keeps the analysis.
  json script = json::parse(std::ifstream(folder / "script.json"));
  auto& nodes = script["nodes"];
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const json& node) { return node["name"] == "Reader"; }),
              nodes.end());
  std::ofstream(folder / "script.json") << script.dump(2);
  const auto rendered = tembra("render script.json");
  ASSERT_EQ(rendered.status, 0) << rendered.output;
  const ImageBuffer left = Tembra::ReadImageFile((folder / "aligned_left.0001.exr").string());
  const ImageBuffer right = Tembra::ReadImageFile((folder / "aligned_right.0001.exr").string());

  // Per match: the vertical offset of its two positions before and after alignment; its own placement
  // error (the pair itself is rectified: once the turn and shift are undone, a true match lies on its
  // left position's row); and after alignment the offset of its left position to where the known
  // misalignment puts its true partner (on that row of the unturned right view, at the match's own
  // horizontal distance), which leaves the placement errors out.
  std::vector<double> before, after, placement, truth;
  for (const Match& m : matches) {
    const std::optional<Point> l = OutputOf(left, m.left), r = OutputOf(right, m.right);
    const Point unturned = Turned(m.right, -1.0);
    const std::optional<Point> p = OutputOf(right, Turned({unturned.x, m.left.y}, 1.0));
    if (!l || !r || !p) continue;
    before.push_back(std::abs(m.left.y - m.right.y));
    after.push_back(std::abs(l->y - r->y));
    placement.push_back(std::abs(unturned.y - m.left.y));
    truth.push_back(std::abs(l->y - p->y));
  }
  ASSERT_GE(after.size(), matches.size() * 9 / 10);
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::cout << "aloe " << kWidth << "x" << kHeight << ", right view turned " << kTurnDegrees << " degrees and moved up "
            << kShiftUp << " px; " << after.size() << " of B_Solver's " << matches.size()
            << " matches followed: mean vertical offset " << Mean(before) << " px before, " << Mean(after)
            << " px after (median " << median(after) << "); the matches' own placement error " << Mean(placement)
            << " px (median " << median(placement) << "); after alignment against the known misalignment "
            << Mean(truth) << " px (median " << median(truth) << ")" << std::endl;
  EXPECT_GT(Mean(before), 2.0);
  // What remains over the matches is their own placement error, which the correction does not add to.
  EXPECT_LT(Mean(after), Mean(placement));
  EXPECT_LT(Mean(after), 0.1);
  EXPECT_LT(Mean(truth), 0.1);
}

} // namespace
