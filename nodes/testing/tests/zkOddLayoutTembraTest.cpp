// Inputs whose layout is odd but legal, through every node plug-in in the real `tembra`, each node chained as a
// user chains it: B_DisparityGenerator -> B_OcclusionDetector -> B_NewView, B_InteraxialShifter,
// B_ColourMatcher, B_FocusMatcher; B_VectorGenerator -> B_Retimer; B_Solver -> B_VerticalAligner; disparity ->
// B_DisparityToDepth -> B_DepthToDisparity; B_DisparityViewer; B_MultiSample; all in one script with a Write
// below each node. The inputs: data windows that are not the format (moved either way, larger, smaller, and
// different in the two views), 8-bit PNG, 16-bit TIFF, half-float EXR, one channel, extra layers, no alpha,
// three views, view names with blanks, and sequences (the ends of the range, one frame, a frame missing).
// Every render succeeds with finite output that lies where the data is and is not black in the views of the
// pair, or fails naming the node; the shift-invariant nodes give, on a moved input, their output moved.

#include "zkTembraSweep.h"

#include "Tembra/CommandRun.h"
#include "Tembra/ExamplePair.h"
#include "Tembra/ImageFile.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TembraSweep::ExpectNoFault;
using TembraSweep::kTimeLimitSeconds;
using TembraSweep::Node;
using Tembra::ImageBuffer;
using Tembra::PixelBox;
using Tembra::Examples::BuildFolder;
using Tembra::Examples::CommandResult;
using Tembra::Examples::RunCommand;

constexpr int kWidth = 64;
constexpr int kHeight = 36;
// The offset of the moved input: left and up, so that the data window starts left of the format and ends
// above it.
constexpr int kMoveX = -6;
constexpr int kMoveY = 4;
// Sampling positions counted from the format's origin round differently when the pixels move.
constexpr float kTolerance = 1e-5f;

// A node under test in the chain, the Write of every channel below it, and whether its output moves with its
// input (B_VerticalAligner's map holds positions in the format, B_DisparityViewer draws over the format, and the
// depth conversions follow the rays of the camera through each pixel's place in the format).
struct Tested {
    std::string node;
    bool shiftInvariant;
};

std::vector<Tested> const kTested = {
    {"Disparity", true},  {"Occlusion", true}, {"NewView", true},   {"Shifter", true},  {"Colour", true},
    {"Focus", true},      {"Vectors", true},   {"Retimer", true},   {"Filled", true},   {"Depth", false},
    {"Disparity2", false}, {"Viewer", false},  {"Aligner", false},  {"Stabilised", true},
};

// Every node of the toolset on "In", as a user chains them, with a Write of every channel of each tested node
// to NODE_%V.####.exr in the folder out.
json Chain(std::string const& file, json const& readKnobs, std::vector<std::string> const& views,
           std::string const& out)
{
    json read = readKnobs;
    read["file"] = file;
    json rig = {{"focal", 35}};
    json translate = json::object();
    for (std::size_t v = 0; v < views.size(); ++v) {
        translate[views[v]] = {0.08 * double(v), 0, 0};
    }
    rig["translate"] = {{"views", translate}};
    json nodes = {
        Node("Read", "In", json::array(), read),
        Node("B_DisparityGenerator4_0", "Disparity", {"In"}),
        Node("B_DisparityGenerator4_0", "Stabilised", {"In"}, {{"stabilisation", 0.1}}),
        Node("B_OcclusionDetector4_0", "Occlusion", {"Disparity"}),
        Node("B_NewView4_0", "NewView", {"Occlusion"}),
        Node("B_InteraxialShifter4_0", "Shifter", {"Occlusion"}),
        Node("B_ColourMatcher4_0", "Colour", {"Occlusion"}),
        Node("B_FocusMatcher4_0", "Focus", {"Occlusion"}),
        Node("B_VectorGenerator4_0", "Vectors", {"In"}),
        Node("B_Retimer4_0", "Retimer", {"Vectors", nullptr}, {{"speed", 0.5}}),
        Node("B_MultiSample4_0", "Filled", {"Disparity"},
             {{"channels", "disparityL.x disparityL.y disparityR.x disparityR.y"}}),
        Node("Camera", "Rig", json::array(), rig),
        Node("B_DisparityToDepth4_0", "Depth", {"Disparity", "Rig"}),
        Node("B_DepthToDisparity4_0", "Disparity2", {"Depth", "Rig"}),
        Node("B_DisparityViewer4_0", "Viewer", {"Disparity"}),
        Node("B_Solver4_0", "Solver", {"Disparity"}),
        // Local alignment alone, from the disparity: no analysis key is needed.
        Node("B_VerticalAligner4_0", "Aligner", {"Solver"},
             {{"alignCamera", false}, {"alignScale", false}, {"alignShift", false}, {"alignRotate", false},
              {"alignPerspective", false}, {"alignVerticalSkew", false}, {"localAlignment", true},
              {"outputSTMap", true}}),
    };
    for (Tested const& tested : kTested) {
        nodes.push_back(Node("Write", "Write" + tested.node, {tested.node},
                             {{"file", out + "/" + tested.node + "_%V.####.exr"}, {"channels", "all"}}));
    }
    return nodes;
}

// The view's image with its data window moved by (dx, dy), the pixels with it.
ImageBuffer Moved(ImageBuffer image, int dx, int dy)
{
    image.box = {image.box.x + dx, image.box.y + dy, image.box.r + dx, image.box.t + dy};
    return image;
}

// The part of the image inside box (within its data window), in the same format.
ImageBuffer Cut(ImageBuffer const& image, PixelBox const& box)
{
    ImageBuffer cut = ImageBuffer::Make(box.width(), box.height(), image.channels);
    cut.formatWidth = image.formatWidth;
    cut.formatHeight = image.formatHeight;
    cut.box = box;
    for (int y = box.y; y < box.t; ++y) {
        std::copy_n(image.pixel(box.x, y), std::size_t(box.width()) * image.channels.size(), cut.pixel(box.x, y));
    }
    return cut;
}

// The image with only the named channels, in that order.
ImageBuffer Channels(ImageBuffer const& image, std::vector<std::string> const& names)
{
    ImageBuffer result = ImageBuffer::Make(image.formatWidth, image.formatHeight, names);
    result.box = image.box;
    result.pixels.resize(std::size_t(image.box.width()) * std::size_t(image.box.height()) * names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        int const from = image.channelIndex(names[c]);
        std::size_t const count = result.pixels.size() / names.size();
        for (std::size_t i = 0; i < count; ++i) {
            result.pixels[i * names.size() + c] = from < 0 ? 0.0f : image.pixels[i * image.channels.size() + std::size_t(from)];
        }
    }
    return result;
}

std::vector<std::string> const kColour = {"rgba.red", "rgba.green", "rgba.blue"};
std::vector<std::string> const kColourAlpha = {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"};

// An odd input: how its files are made from the example pair's views, the Read's file and knobs, the views of
// the script, the frames of the script and of the render, and whether the render must succeed.
struct OddInput {
    std::string name;
    std::string file;                      // the Read's file pattern
    std::vector<std::string> views = {"left", "right"};
    int firstFrame = 1;                    // the script's range
    int lastFrame = 1;
    std::string frames = "1";              // the frames rendered
    json readKnobs = json::object();
    bool fails = false;                    // the render fails, naming a node
};

void PrintTo(OddInput const& input, std::ostream* out) { *out << input.name; }

// A fresh temporary folder holding every input file, removed with everything in it at the end.
class OddLayoutFolder {
public:
    OddLayoutFolder() : _path(fs::temp_directory_path() / ("odd_layout_" + std::to_string(::getpid())))
    {
        fs::create_directories(_path);
        for (int frame = 1; frame <= 3; ++frame) {
            Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, frame);
            Tembra::Examples::StereoImages const wide =
                Tembra::Examples::MakeExamplePair(kWidth + 16, kHeight + 12, frame);
            for (bool const left : {true, false}) {
                std::string const view = left ? "left" : "right";
                ImageBuffer const& image = left ? pair.left : pair.right;
                write("pair", view, frame, image);
                if (frame != 2) {
                    write("gap", view, frame, image);
                }
                if (frame > 1) {
                    continue;
                }
                write("moved", view, frame, Moved(image, kMoveX, kMoveY));
                ImageBuffer larger = Moved(left ? wide.left : wide.right, -8, -6);
                larger.formatWidth = kWidth;
                larger.formatHeight = kHeight;
                write("larger", view, frame, larger);
                PixelBox const inside{10, 8, kWidth - 14, kHeight - 8};
                write("smaller", view, frame, Cut(image, inside));
                write("unequal", view, frame, left ? Cut(image, inside) : image);
                write("offsets", view, frame, left ? Cut(image, {0, 0, kWidth - 8, kHeight}) : Cut(image, {8, 4, kWidth, kHeight}));
                write("png8", view, frame, Channels(image, kColourAlpha), "png", {"uint8", ""});
                write("tiff16", view, frame, Channels(image, kColour), "tif", {"uint16", ""});
                write("half", view, frame, image, "exr", {"half", ""});
                write("single", view, frame, Channels(image, {"rgba.red"}));
                std::vector<std::string> layered = image.channels;
                layered.insert(layered.end(), {"spec.red", "spec.green", "extra.z"});
                write("layers", view, frame, Channels(image, layered));
                std::vector<std::string> noAlpha = image.channels;
                noAlpha.erase(std::find(noAlpha.begin(), noAlpha.end(), "rgba.alpha"));
                write("noalpha", view, frame, Channels(image, noAlpha));
                write("three", view, frame, image);
                write("blanks", view + " eye", frame, image);
                if (left) {
                    write("three", "centre", frame, image);
                }
            }
        }
    }
    ~OddLayoutFolder()
    {
        std::error_code ignored;
        fs::remove_all(_path, ignored);
    }
    OddLayoutFolder(OddLayoutFolder const&) = delete;
    OddLayoutFolder& operator=(OddLayoutFolder const&) = delete;

    // Writes the chain on the input as the script NAME.json and renders it, within the time limit.
    CommandResult render(OddInput const& input) const
    {
        json const script = {{"views", input.views},
                             {"first_frame", input.firstFrame},
                             {"last_frame", input.lastFrame},
                             {"format", {kWidth, kHeight, 1.0}},
                             {"nodes", Chain(input.file, input.readKnobs, input.views, input.name)}};
        std::ofstream(_path / (input.name + ".json")) << script.dump(1);
        return RunCommand("cd '" + _path.string() + "' && timeout -k 5 " + std::to_string(kTimeLimitSeconds) + " '" +
                          (BuildFolder() / "bin" / "tembra").string() + "' render " + input.name + ".json --frames " +
                          input.frames);
    }

    // Frame of a view of a tested node's output of the input named.
    ImageBuffer output(std::string const& input, std::string const& node, std::string const& view, int frame) const
    {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", frame);
        return Tembra::ReadImageFile((_path / input / (node + "_" + view + "." + number + ".exr")).string());
    }

    // The data window of a view of an input file (frame 1).
    PixelBox box(OddInput const& input, std::string const& view) const
    {
        std::string file = input.file;
        file.replace(file.find("%V"), 2, view);
        file.replace(file.find("####"), 4, "0001");
        return Tembra::ReadImageLayout((_path / file).string()).box;
    }

private:
    void write(std::string const& prefix, std::string const& view, int frame, ImageBuffer const& image,
               std::string const& extension = "exr", Tembra::WriteOptions const& options = {}) const
    {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", frame);
        Tembra::WriteImageFile((_path / (prefix + "_" + view + "." + number + "." + extension)).string(), image,
                               options);
    }

    fs::path _path;
};

bool Overlap(PixelBox const& a, PixelBox const& b)
{
    return a.x < b.r && b.x < a.r && a.y < b.t && b.y < a.t;
}

// Finite samples everywhere, a box over the data, and, in the views of the pair, colour that is not black.
void ExpectPromisedOutput(ImageBuffer const& image, PixelBox const& data, bool pairView, std::string const& what)
{
    int nonFinite = 0;
    for (float sample : image.pixels) {
        nonFinite += !std::isfinite(sample);
    }
    EXPECT_EQ(nonFinite, 0) << what;
    EXPECT_TRUE(Overlap(image.box, data)) << what << ": the output lies beside the data";
    if (!pairView) {
        return;
    }
    int const red = image.channelIndex("rgba.red");
    bool coloured = false;
    for (int c = red; c >= 0 && c < red + 3; ++c) {
        for (std::size_t i = std::size_t(c); i < image.pixels.size(); i += image.channels.size()) {
            coloured = coloured || image.pixels[i] != 0.0f;
        }
    }
    EXPECT_TRUE(coloured) << what << ": a black output";
}

class OddLayoutTembra : public testing::TestWithParam<OddInput> {
protected:
    static void SetUpTestSuite() { folder = std::make_unique<OddLayoutFolder>(); }
    static void TearDownTestSuite() { folder.reset(); }

    static inline std::unique_ptr<OddLayoutFolder> folder;
};

TEST_P(OddLayoutTembra, EveryNodeRendersWhereTheDataIsOrFailsNamingTheNode)
{
    OddInput const& input = GetParam();
    CommandResult const result = folder->render(input);
    ExpectNoFault(result, 1);
    if (input.fails) {
        EXPECT_EQ(result.status, 1) << result.output;
        // "NODE: " and what is wrong.
        bool named = false;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            for (Tested const& tested : kTested) {
                named = named || (line.rfind(tested.node + ": ", 0) == 0 && line.size() > tested.node.size() + 12);
            }
        }
        EXPECT_TRUE(named) << result.output;
        return;
    }
    ASSERT_EQ(result.status, 0) << result.output;
    for (int frame = input.firstFrame; frame <= input.lastFrame; ++frame) {
        for (std::size_t v = 0; v < input.views.size(); ++v) {
            PixelBox const data = folder->box(input, input.views[v]);
            for (Tested const& tested : kTested) {
                ExpectPromisedOutput(folder->output(input.name, tested.node, input.views[v], frame), data, v < 2,
                                     tested.node + " " + input.views[v] + " " + std::to_string(frame));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OddLayoutTembra,
    testing::Values(
        OddInput{"LargerThanFormat", "larger_%V.####.exr"},
        OddInput{"SmallerThanFormat", "smaller_%V.####.exr"},
        // The left view smaller than the right: the retimer's other-view motion once covered less than its region.
        OddInput{"ViewsOfUnequalBoxes", "unequal_%V.####.exr"},
        OddInput{"ViewsAtDifferentOffsets", "offsets_%V.####.exr"},
        OddInput{"Png8", "png8_%V.####.png"},
        OddInput{"Tiff16", "tiff16_%V.####.tif"},
        OddInput{"HalfFloat", "half_%V.####.exr"},
        // Red alone: the nodes that read colour need red, green and blue.
        OddInput{"OneChannel", "single_%V.####.exr", {"left", "right"}, 1, 1, "1", json::object(), true},
        OddInput{"ExtraLayers", "layers_%V.####.exr"},
        OddInput{"NoAlpha", "noalpha_%V.####.exr"},
        OddInput{"ThreeViews", "three_%V.####.exr", {"left", "right", "centre"}},
        OddInput{"ViewNamesWithBlanks", "blanks_%V.####.exr", {"left eye", "right eye"}},
        OddInput{"WholeSequence", "pair_%V.####.exr", {"left", "right"}, 1, 3, "1-3"},
        OddInput{"MissingMiddleFrame", "gap_%V.####.exr", {"left", "right"}, 1, 3, "1-3", {{"on_error", "black"}},
                 true}),
    [](testing::TestParamInfo<OddInput> const& info) { return info.param.name; });

// Every node renders the pair moved by (kMoveX, kMoveY), out of the format on two sides, where its data is; the
// shift-invariant nodes give their output on the pair moved by as much.
TEST_F(OddLayoutTembra, AMovedInputGivesTheMovedOutput)
{
    OddInput const pair{"Pair", "pair_%V.####.exr"};
    OddInput const moved{"Moved", "moved_%V.####.exr"};
    for (OddInput const& input : {pair, moved}) {
        CommandResult const result = folder->render(input);
        ExpectNoFault(result, 1);
        ASSERT_EQ(result.status, 0) << result.output;
    }
    for (Tested const& tested : kTested) {
        for (std::string const view : {"left", "right"}) {
            ImageBuffer const actual = folder->output("Moved", tested.node, view, 1);
            ExpectPromisedOutput(actual, folder->box(moved, view), true, tested.node + " " + view);
            if (!tested.shiftInvariant) {
                continue;
            }
            ImageBuffer const expected = Moved(folder->output("Pair", tested.node, view, 1), kMoveX, kMoveY);
            EXPECT_EQ(actual.box, expected.box) << tested.node << " " << view;
            EXPECT_EQ(actual.channels, expected.channels) << tested.node << " " << view;
            ASSERT_EQ(actual.pixels.size(), expected.pixels.size()) << tested.node << " " << view;
            float largest = 0.0f;
            for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
                largest = std::max(largest, std::abs(actual.pixels[i] - expected.pixels[i]));
            }
            EXPECT_LE(largest, kTolerance) << tested.node << " " << view;
        }
    }
}

} // namespace
