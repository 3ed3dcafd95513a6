/*
 * Drives the Read and Write nodes through real graphs and files on disk. Each fixture test starts
 * with a small stereo pair in its own temporary folder, builds a two-node graph from JSON script
 * text, then renders, validates or executes it and compares pixels, errors, metadata or folder
 * contents with what is expected. Views are numbered from 1 in the graph, left then right, but
 * named in render jobs. Several failure tests also look at the output folder, because a failed or
 * cancelled render must not leave a file behind or disturb an earlier one.
 */
#include "Tembra/ExamplePair.h"
#include "Tembra/FilePattern.h"
#include "Tembra/HostNodes.h"
#include "Tembra/ImageFile.h"
#include "Tembra/RenderScript.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptGraph.h"

#include "TempFolder.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/Iop.h>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cmath>
#include <limits>

namespace Tembra {
namespace {

using namespace Qv::Image;

constexpr int kWidth = 48;
constexpr int kHeight = 30;

// A folder holding the example pair for frames 1-2 at 48x30, and a graph built from a script.
class HostNodes : public testing::Test {
protected:
  // Runs before each test, so RegisterHostNodes is called repeatedly in one process. Registration
  // has to come before Build, because the script text names the Read and Write classes.
  void SetUp() override {
    RegisterHostNodes();
    prefix_ = folder_.file("in/pair");
    Examples::WriteExamplePair(prefix_, kWidth, kHeight, 1, 2);
  }

  // Builds Read -> Write with the given Write knobs (JSON object text).
  void Build(const std::string& readKnobs, const std::string& writeKnobs) {
    // The knob texts are spliced in unescaped, so callers must pass complete JSON objects. Tests
    // find the nodes and check errors by the names Plate and Out.
    const std::string text = R"({"first_frame": 1, "last_frame": 2, "format": [48, 30, 1],
      "nodes": [{"class": "Read", "name": "Plate", "knobs": )" + readKnobs + R"(},
                {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": )" + writeKnobs + "}]}";
    BuildGraph(ParseScript(text, "test.json"), graph_, "test.json");
  }

  std::string ReadKnobs(const std::string& pattern) const {
    return R"({"file": ")" + pattern + R"("})";
  }

  // Runs the Write node for one frame and view, where 1 is left and 2 is right. Failures come back
  // in the result, so callers must check ok.
  RenderResult Execute(int frame, int view, const RenderOptions& options = {}) {
    return graph_.execute("Out", graph_.context(frame, view), options);
  }

  // Members are destroyed in reverse order, so the graph and its nodes go before the folder object
  // whose files they use.
  Testing::TempFolder folder_;
  std::string prefix_;
  Graph graph_;
};

TEST_F(HostNodes, ReadGivesTheFileYUpWithEveryChannel) {
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": "unused.exr"})");
  const Examples::StereoImages pair = Examples::MakeExamplePair(kWidth, kHeight, 2);
  for (int view : {1, 2}) {
    const ImageBuffer& truth = view == 1 ? pair.left : pair.right;
    std::vector<Channel> channels;
    ChannelSet set;
    for (const std::string& name : truth.channels) {
      // The channels stay in the order of the truth image, so index c means the same channel in
      // both; chanNo then finds its position in the plane, whose order may differ.
      channels.push_back(getChannel(name.c_str()));
      set += channels.back();
    }
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, set);
    RenderResult result = graph_.render("Plate", graph_.context(2, view), plane);
    ASSERT_TRUE(result.ok) << result.node << ": " << result.error;
    for (size_t c = 0; c < channels.size(); ++c) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          ASSERT_EQ(plane.at(x, y, plane.chanNo(channels[c])), truth.pixel(x, y)[c])
              << truth.channels[c] << " view " << view << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(HostNodes, ReadHoldsTheEndsOfItsRangeAndRendersWidenIt) {
  // Frames 1 to 3 whose red is their frame number; the script's range is 1-2.
  const std::string in = folder_.file("in/numbered.####.exr");
  // Frame 3 has a file but lies outside the script's range. That separates the two behaviours
  // below: a held end shows 2, a read of the frame's own file shows 3.
  for (int frame : {1, 2, 3}) {
    ImageBuffer image = ImageBuffer::Make(kWidth, kHeight, {"R"});
    std::fill(image.pixels.begin(), image.pixels.end(), float(frame));
    WriteImageFile(ExpandFilePattern(in, frame, "left"), image);
  }
  const std::string out = folder_.file("out/o.####.exr");
  Build(ReadKnobs(in), R"({"file": ")" + out + R"("})");
  const auto shown = [this](double frame) {
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet(Chan_Red));
    RenderResult result = graph_.render("Plate", graph_.context(frame, 1), plane);
    EXPECT_TRUE(result.ok) << frame << ": " << result.error;
    return plane.at(kWidth - 1, kHeight - 1, 0);
  };
  const auto written = [&out](int frame) {
    return ReadImageFile(ExpandFilePattern(out, frame, "left")).pixels.at(0);
  };
  // Neighbours of the first and last frame, as a stabilised solve asks for them: the ends are held.
  EXPECT_EQ(shown(0), 1.0f);
  EXPECT_EQ(shown(-7.5), 1.0f);
  EXPECT_EQ(shown(3), 2.0f);
  // A render or an execution of frames beyond the range reads their own files, and leaves the range.
  RenderJob job;
  job.frames = {3, 3};
  job.views = {"left"};
  RenderOutcome outcome = RenderScript(graph_, job);
  ASSERT_TRUE(outcome.ok) << outcome.node << ": " << outcome.error;
  EXPECT_EQ(written(3), 3.0f);
  // Removes the job's output, so the next check can pass only if executeFrames writes the file
  // itself.
  std::filesystem::remove(ExpandFilePattern(out, 3, "left"));
  RenderResult executed = graph_.executeFrames("Out", {3});
  ASSERT_TRUE(executed.ok) << executed.error;
  EXPECT_EQ(written(3), 3.0f);
  // Widening the range is temporary: after both calls it is 1-2 again, and frame 3 is once more
  // held to 2.
  EXPECT_EQ(graph_.firstFrame(), 1);
  EXPECT_EQ(graph_.lastFrame(), 2);
  EXPECT_EQ(shown(3), 2.0f);
}

TEST_F(HostNodes, WriteRoundTripsTheStereoPairWithItsDisparityExactly) {
  const std::string out = folder_.file("out/copy_%v.%04d.exr");
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": ")" + out + R"(", "channels": "all"})");
  for (int frame : {1, 2}) {
    const Examples::StereoImages pair = Examples::MakeExamplePair(kWidth, kHeight, frame);
    for (int view : {1, 2}) {
      RenderResult result = Execute(frame, view);
      ASSERT_TRUE(result.ok) << result.node << ": " << result.error;
      const ImageBuffer& truth = view == 1 ? pair.left : pair.right;
      ImageBuffer back = ReadImageFile(ExpandFilePattern(out, frame, view == 1 ? "left" : "right"));
      ASSERT_EQ(back.channels.size(), truth.channels.size());
      for (size_t c = 0; c < truth.channels.size(); ++c) {
        // Channels are matched by name, because an EXR file keeps them in its own sorted order.
        const int b = back.channelIndex(truth.channels[c]);
        ASSERT_GE(b, 0) << truth.channels[c];
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) ASSERT_EQ(back.pixel(x, y)[b], truth.pixel(x, y)[c]) << truth.channels[c];
        }
      }
    }
  }
  // The listing is compared whole, so a leftover temporary file would fail the test too.
  EXPECT_EQ(Testing::TempFolder::List(folder_.path() / "out"),
            (std::vector<std::string>{"copy_l.0001.exr", "copy_l.0002.exr", "copy_r.0001.exr", "copy_r.0002.exr"}));
}

// The pair also holds disparity channels, which a PNG cannot carry. An all-channel Write leaves
// them out, whereas WriteImageFile called directly with such a channel throws.
TEST_F(HostNodes, PngGetsColourOnlyFromAnAllChannelWrite) {
  const std::string out = folder_.file("png_%V.#.png");
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": ")" + out + R"(", "channels": "all"})");
  ASSERT_TRUE(Execute(1, 2).ok);
  ImageBuffer back = ReadImageFile(folder_.file("png_right.1.png"));
  EXPECT_EQ(back.channels, (std::vector<std::string>{"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"}));
  const Examples::StereoImages pair = Examples::MakeExamplePair(kWidth, kHeight, 1);
  // Eight-bit storage rounds to the nearest 1/255, an error of at most 0.5 / 255, about 0.00196;
  // the 1e-6 allows for float arithmetic.
  EXPECT_NEAR(back.pixel(5, kHeight - 1)[0], pair.right.pixel(5, kHeight - 1)[0], 0.5 / 255 + 1e-6);
}

TEST_F(HostNodes, MissingFilesFailNamingTheFileAndWriteNothing) {
  const std::string out = folder_.file("out/never.####.exr");
  Build(ReadKnobs(folder_.file("in/absent.####.exr")), R"({"file": ")" + out + R"("})");
  RenderResult result = Execute(1, 1);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.node, "Plate");
  const std::string absent = folder_.file("in/absent.0001.exr");
  EXPECT_NE(result.error.find(absent + "' does not exist"), std::string::npos)
      << result.error;
  // Not even the output folder may exist, so Write must not create it before its input is known to
  // be readable.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "out"));
}

TEST_F(HostNodes, AnAbortedRenderLeavesNoFileAndKeepsTheOldOne) {
  const std::string out = folder_.file("out/a.####.exr");
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": ")" + out + R"(", "channels": "all"})");
  RenderOptions abortSoon;
  // Stops after 3 of the 30 rows, when some of the image is computed but the file cannot be
  // complete.
  abortSoon.abortAfterRows = 3;
  RenderResult result = Execute(1, 1, abortSoon);
  EXPECT_FALSE(result.ok);
  // A cancelled render is not ok either, so callers need this flag to tell an abort from an error.
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(std::filesystem::exists(folder_.file("out/a.0001.exr")));

  ASSERT_TRUE(Execute(1, 1).ok);
  const auto written = std::filesystem::last_write_time(folder_.file("out/a.0001.exr"));
  result = Execute(1, 1, abortSoon);
  EXPECT_TRUE(result.cancelled);
  // One entry means no partial file lies beside the old one, and the unchanged modification time
  // below means the old one was not rewritten.
  EXPECT_EQ(Testing::TempFolder::List(folder_.path() / "out"), std::vector<std::string>{"a.0001.exr"});
  EXPECT_EQ(std::filesystem::last_write_time(folder_.file("out/a.0001.exr")), written);
}

TEST_F(HostNodes, BlackOnErrorGivesAnEmptyImageThatWriteRefuses) {
  // With on_error set to black, the missing file is no longer Plate's error. It yields an image
  // with nothing in it, and the failure moves to Out, which refuses to write that.
  Build(R"({"file": ")" + folder_.file("absent.####.exr") + R"(", "on_error": "black"})",
        R"({"file": ")" + folder_.file("o.####.exr") + R"("})");
  RenderResult result = Execute(1, 1);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.node, "Out");
  EXPECT_NE(result.error.find("nothing to write"), std::string::npos) << result.error;
}

TEST_F(HostNodes, FramesThatAreNotFrameNumbersAreErrorsNamingTheFrame) {
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": ")" + folder_.file("o.####.exr") + R"("})");
  struct Case {
    double frame;
    const char* error;
  };
  // NaN and infinity can be no frame at all, while -1e12 is finite but far outside a 32-bit int.
  // They have to be caught before conversion, since converting an out-of-range double to int is
  // undefined in C++.
  for (const Case& c : {Case{std::nan(""), "the frame to render is not a number"},
                        Case{std::numeric_limits<double>::infinity(), "the frame to render is not a number"},
                        Case{-1e12, "frame -1000000000000.000000 is not a frame number"}}) {
    for (const char* node : {"Plate", "Out"}) {
      RenderResult result = graph_.validate(node, graph_.context(c.frame, 1));
      EXPECT_FALSE(result.ok) << c.frame;
      EXPECT_EQ(result.error, c.error);
    }
  }
  // A fractional frame reads the file of the frame below it.
  ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet(Chan_Red));
  // 1.75 goes down to frame 1; rounding to the nearest would give 2 and the wrong image.
  ASSERT_TRUE(graph_.render("Plate", graph_.context(1.75, 2), plane).ok);
  EXPECT_EQ(plane.at(3, 4, 0), Examples::MakeExamplePair(kWidth, kHeight, 1).right.pixel(3, 4)[0]);
  EXPECT_TRUE(folder_.entries() == std::vector<std::string>{"in"});
}

TEST_F(HostNodes, ReadRefusesFileChannelsWithoutAHostName) {
  const std::string path = folder_.file("odd.exr");
  // Written with OpenImageIO directly, as the blank in the channel name is what the host's naming
  // rule excludes. Two by two pixels of two channels make the 8 samples below.
  OIIO::ImageSpec spec(2, 2, 2, OIIO::TypeFloat);
  spec.channelnames = {"R", "my mask"};
  auto output = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(output && output->open(path, spec));
  const float samples[8] = {};
  ASSERT_TRUE(output->write_image(OIIO::TypeFloat, samples));
  output->close();

  Build(ReadKnobs(path), R"({"file": ")" + folder_.file("o.exr") + R"("})");
  RenderResult result = graph_.validate("Plate", graph_.context(1, 1));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "image file '" + path + "' holds the channel 'my mask', which has no host channel "
                          "(names are layer.channel without blanks, and at most 1024 channels exist)");
}

TEST_F(HostNodes, ReadTellsTheFileItReadsAndWritePassesItOn) {
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": "unused.exr"})");
  Iop* out = graph_.node("Out")->iop();
  // No context is passed here, and the file name below shows what then applies: frame 1, the start
  // of the range, and the left view.
  ASSERT_TRUE(out->validate(true));
  EXPECT_EQ(out->fetchMetaData("input/filename").getString("input/filename"),
            ExpandFilePattern(Examples::ExamplePairPattern(prefix_), 1, "left"));
}

// What the file's header says: its size, channels, format and pixel type, and the attributes it carries
// under the format's short name.
TEST_F(HostNodes, ReadReportsTheFilesMetadata) {
  // The data is 6x4 but the format is 10x8, so the width and height checks below show that the
  // format size is reported.
  ImageBuffer image = ImageBuffer::Make(6, 4, {"rgba.red", "depth.Z"});
  image.formatWidth = 10;
  image.formatHeight = 8;
  const std::string path = folder_.file("described.exr");
  WriteImageFile(path, image);
  Build(ReadKnobs(path), R"({"file": "unused.exr"})");
  Iop* read = graph_.node("Plate")->iop();
  ASSERT_TRUE(read->validate(true)) << read->errorText();
  const MetaData::Bundle bundle = read->fetchMetaData();
  EXPECT_EQ(bundle.getString("input/filename"), path);
  EXPECT_EQ(bundle.getString("input/width"), "10");
  EXPECT_EQ(bundle.getString("input/height"), "8");
  EXPECT_EQ(bundle.getString("input/channels"), "2");
  EXPECT_EQ(bundle.getString("input/channel_names"), "rgba.red depth.Z");
  EXPECT_EQ(bundle.getString("input/format"), "openexr");
  EXPECT_EQ(bundle.getString("input/pixel_type"), "float");
  EXPECT_EQ(bundle.getString("input/filesize"), std::to_string(std::filesystem::file_size(path)));
  EXPECT_FALSE(bundle.getString("exr/compression").empty());
  // Downstream nodes pass it on.
  EXPECT_EQ(graph_.node("Out")->iop()->fetchMetaData(), bundle);
}

TEST_F(HostNodes, ReadKeepsTheDataWindowAsBoundingBox) {
  ImageBuffer image = ImageBuffer::Make(4, 3, {"depth.Z"});
  image.formatWidth = 10;
  image.formatHeight = 8;
  // Left, bottom, right and top, with right and top exclusive: 6 - 2 = 4 columns and 4 - 1 = 3
  // rows, as Make was asked for. Pixel (5, 3) is therefore the last column of the top row.
  image.box = {2, 1, 6, 4};
  image.pixel(5, 3)[0] = 7.5f;
  WriteImageFile(folder_.file("window.exr"), image);
  Build(ReadKnobs(folder_.file("window.exr")), R"({"file": ")" + folder_.file("w.exr") + R"("})");
  ImagePlane plane(Box(0, 0, 10, 8), false, ChannelSet(Chan_Z));
  ASSERT_TRUE(graph_.render("Plate", graph_.context(1, 1), plane).ok);
  EXPECT_EQ(plane.at(5, 3, 0), 7.5f);
  EXPECT_EQ(plane.at(6, 3, 0), 0.0f);  // outside the box
  Iop* read = graph_.node("Plate")->iop();
  ASSERT_TRUE(read->validate(true));
  EXPECT_EQ(read->info().box(), Box(2, 1, 6, 4));
  EXPECT_EQ(read->info().format().width(), 10);
}

TEST_F(HostNodes, RenderScriptWritesEveryFrameAndViewOfTheJob) {
  const std::string out = folder_.file("job/%V.####.exr");
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": ")" + out + R"("})");
  RenderJob job;
  job.frames = {1, 2};
  job.views = {"right"};
  int calls = 0;
  // The total counts files, 2 frames times 1 view, and stays fixed during the job. At least four
  // calls for two files means progress is reported more often than once per file.
  job.progress = [&calls](const RenderProgress& progress) {
    ++calls;
    EXPECT_EQ(progress.total, 2);
  };
  RenderOutcome outcome = RenderScript(graph_, job);
  EXPECT_TRUE(outcome.ok) << outcome.node << ": " << outcome.error;
  EXPECT_EQ(outcome.written, 2);
  EXPECT_GE(calls, 4);
  EXPECT_EQ(Testing::TempFolder::List(folder_.path() / "job"),
            (std::vector<std::string>{"right.0001.exr", "right.0002.exr"}));
}

TEST(ScriptGraph, AGraphSavesAsTheScriptItWasBuiltFrom) {
  RegisterHostNodes();
  // A raw string, so the backslash escapes reach the JSON parser undecoded and are turned into
  // characters there. The compression check further down uses an ordinary literal that holds the
  // decoded characters.
  const std::string text = R"({
    "views": ["main", "side"], "first_frame": 3, "last_frame": 9, "format": [640, 360, 2.0],
    "nodes": [
      {"class": "Read", "name": "Plate", "inputs": [], "knobs": {"file": "in/%V.####.exr", "on_error": "black"}},
      {"class": "Write", "name": "Out", "inputs": ["Plate"],
       "knobs": {"channels": "all", "compression": "line one\r\nline \"two\"\t\\ end\n", "datatype": "uint16",
                 "file": {"views": {"side": "b_%V.exr"}, "shared": "a_%V.exr"}}}]})";
  Script script = ParseScript(text, "g.json");
  Graph graph;
  BuildGraph(script, graph, "g.json");
  Script saved = GraphToScript(graph);
  EXPECT_EQ(saved.views, script.views);
  EXPECT_EQ(saved.firstFrame, 3);
  EXPECT_EQ(saved.lastFrame, 9);
  EXPECT_EQ(saved.pixelAspect, 2.0);
  ASSERT_EQ(saved.nodes.size(), 2u);
  for (size_t n = 0; n < 2; ++n) {
    EXPECT_EQ(saved.nodes[n].className, script.nodes[n].className);
    EXPECT_EQ(saved.nodes[n].inputs, script.nodes[n].inputs);
    // Equal counts mean that knobs the script did not set are not saved as defaults.
    ASSERT_EQ(saved.nodes[n].knobs.size(), script.nodes[n].knobs.size()) << saved.nodes[n].name;
    for (const auto& [name, value] : script.nodes[n].knobs) {
      ASSERT_NE(saved.nodes[n].knob(name), nullptr) << name;
      EXPECT_EQ(*saved.nodes[n].knob(name), value) << name;
    }
  }
  EXPECT_EQ(saved.nodes[1].knob("compression")->get<std::string>(), "line one\r\nline \"two\"\t\\ end\n");
  // Saved, loaded and built again, the graph saves the same text.
  Graph again;
  BuildGraph(ParseScript(SerializeScript(saved), "saved.json"), again, "saved.json");
  EXPECT_EQ(SerializeScript(GraphToScript(again)), SerializeScript(saved));
}

TEST_F(HostNodes, TwoViewsWritingOneFileFailBeforeAnythingIsWritten) {
  // The pattern has no view token, so for frame 1 both views expand to same.0001.exr.
  Build(ReadKnobs(Examples::ExamplePairPattern(prefix_)), R"({"file": ")" + folder_.file("same.####.exr") + R"("})");
  RenderJob job;
  job.frames = {1, 1};
  job.views = {"left", "right"};
  RenderOutcome outcome = RenderScript(graph_, job);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.node, "Out");
  EXPECT_NE(outcome.error.find("writes the views 'left' and 'right' to the same file"), std::string::npos)
      << outcome.error;
  // Only the input folder exists: the clash is found before the first view is written, not when
  // the second would overwrite it.
  EXPECT_EQ(folder_.entries(), std::vector<std::string>{"in"});
  job.views = {"left"};
  EXPECT_TRUE(RenderScript(graph_, job).ok);
}

}  // namespace
}  // namespace Tembra
