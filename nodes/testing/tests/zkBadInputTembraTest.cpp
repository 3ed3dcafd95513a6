// Bad input through every node plug-in in the real `tembra`, each node as a user chains it (below a B_Solver,
// with a Camera, on a Source that carries the channels it reads): frames holding NaN and infinities in the
// picture or in every vector, depth and mask channel, huge finite values in those channels, frames of one
// pixel, one column and one row, one view only, inputs without the channels a node reads, an empty view, and
// damaged saved state (the solver's stored analysis, knob values of the wrong kind, channel cache files).
// Whatever the input, the command ends within its time limit and either fails with exit status 1 (2 for a
// script the host refuses) and a message that names the node and the problem, or succeeds with an output that
// is finite where the node promises finite samples, is not an empty or black picture made from a picture, and,
// for an execution, says so when it keyed nothing.

#include "zkTembraSweep.h"

#include "Tembra/CommandRun.h"
#include "Tembra/ExamplePair.h"
#include "Tembra/ImageFile.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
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
using Tembra::Examples::BuildFolder;
using Tembra::Examples::CommandResult;
using Tembra::Examples::RunCommand;

constexpr int kWidth = 32;
constexpr int kHeight = 18;

// The channels the nodes read, beyond the example pair's colour, disparity and occlusion mask.
std::vector<std::string> const kMotionAndDepth = {"forward.u", "forward.v", "backward.u", "backward.v", "depth.Z"};
std::vector<std::string> const kDisparityChannels = {"disparityL.x", "disparityL.y", "disparityR.x", "disparityR.y"};

// A view of the example pair with every channel a node reads: the pair's own, a motion of one pixel
// right per frame in both directions, and the inverse depth that the view's disparity gives for a rig of
// unit interaxial and focal length.
ImageBuffer WithEveryChannel(ImageBuffer const& view)
{
    std::vector<std::string> channels = view.channels;
    channels.insert(channels.end(), kMotionAndDepth.begin(), kMotionAndDepth.end());
    ImageBuffer image = ImageBuffer::Make(view.formatWidth, view.formatHeight, channels);
    int const disparity = view.channelIndex("disparityR.x");
    for (int y = 0; y < view.formatHeight; ++y) {
        for (int x = 0; x < view.formatWidth; ++x) {
            float const* in = view.pixel(x, y);
            float* out = image.pixel(x, y);
            std::copy(in, in + view.channels.size(), out);
            float* extra = out + view.channels.size();
            extra[0] = 1.0f;
            extra[1] = 0.0f;
            extra[2] = -1.0f;
            extra[3] = 0.0f;
            extra[4] = std::abs(in[disparity]) / float(view.formatWidth);
        }
    }
    return image;
}

std::vector<std::string> const kPictureChannels = {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"};

bool IsPicture(std::string const& channel)
{
    return std::find(kPictureChannels.begin(), kPictureChannels.end(), channel) != kPictureChannels.end();
}

// The same view with NaN, +infinity or -infinity in a sixth of the samples of its picture (picture true) or of
// its other channels (picture false), drawn at random (seeded).
ImageBuffer WithNonFiniteSamples(ImageBuffer image, bool picture)
{
    float const bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    std::minstd_rand random(1);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        std::minstd_rand::result_type const k = random() % 18;
        if (k < 3 && IsPicture(image.channels[i % image.channels.size()]) == picture) {
            image.pixels[i] = bad[k];
        }
    }
    return image;
}

// The same view with the largest floats and 1e20 of either sign in a sixth of the samples of its channels other
// than the picture: finite, but far beyond any pixel position or depth.
ImageBuffer WithHugeSamples(ImageBuffer image)
{
    float const huge[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1e20f, -1e20f};
    std::minstd_rand random(2);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        std::minstd_rand::result_type const k = random() % 24;
        if (k < 4 && !IsPicture(image.channels[i % image.channels.size()])) {
            image.pixels[i] = huge[k];
        }
    }
    return image;
}

// The same view with its red, green and blue only: no alpha, disparity, occlusion mask, motion or depth.
ImageBuffer ColourOnly(ImageBuffer const& view)
{
    ImageBuffer image = ImageBuffer::Make(view.formatWidth, view.formatHeight, {"rgba.red", "rgba.green", "rgba.blue"});
    for (int y = 0; y < view.formatHeight; ++y) {
        for (int x = 0; x < view.formatWidth; ++x) {
            std::copy(view.pixel(x, y), view.pixel(x, y) + 3, image.pixel(x, y));
        }
    }
    return image;
}

json Read(std::string const& name, std::string const& file, json knobs = json::object())
{
    knobs["file"] = file;
    return Node("Read", name, json::array(), std::move(knobs));
}

// What reaches the chain under test: the nodes whose last, "In", is the chain's input, and the script around.
struct BadInput {
    std::string name;
    json nodes;
    int width = kWidth;
    int height = kHeight;
    json views = {"left", "right"};
    // Where "In" holds NaN and infinities (or huge values): only the channels a node promises finite are
    // checked, and the picture when only the other channels hold them.
    enum class NonFinite { Nowhere, InThePicture, InTheOtherChannels } nonFinite = NonFinite::Nowhere;
};

void PrintTo(BadInput const& input, std::ostream* out) { *out << input.name; }

// A node as a user chains it: the nodes it needs behind it, the last one, the node under test, named "Node",
// with "In" as the first input of the first of them; and what the node promises of its output. The nodes that
// can read the Source's alpha as a mask do, so that a Source without alpha shows what they make of it.
struct NodeChain {
    std::string name;
    json nodes;                       // after "In"; may add nodes that need no input (a Camera)
    std::vector<std::string> finite;  // the output channels finite whatever the input (every channel when the
                                      // input is finite)
    bool executed = false;            // the node is executed (`tembra execute`) over frame 1 before the render
};

void PrintTo(NodeChain const& chain, std::ostream* out) { *out << chain.name; }

json const kRig = Node("Camera", "Rig", json::array(),
                       {{"focal", 35}, {"translate", {{"views", {{"left", {0, 0, 0}}, {"right", {0.16, 0, 0}}}}}}});

std::vector<NodeChain> const& Chains()
{
    static std::vector<NodeChain> const chains = [] {
        std::vector<std::string> const disparity = kDisparityChannels;
        std::vector<std::string> motion = {"forward.u", "forward.v", "backward.u", "backward.v"};
        return std::vector<NodeChain>{
            {"DisparityGenerator", {Node("B_DisparityGenerator4_0", "Node", {"In"}, {{"maskWith", "Source Alpha"}})},
             disparity},
            {"VectorGenerator", {Node("B_VectorGenerator4_0", "Node", {"In"})}, motion},
            {"OcclusionDetector", {Node("B_OcclusionDetector4_0", "Node", {"In"})}, {"mask_occlusion.alpha"}},
            // The Source carries the occlusion mask that these four read, as B_OcclusionDetector writes it: they
            // read it (and its NaN) themselves, and a Source without it reaches them.
            {"NewView", {Node("B_NewView4_0", "Node", {"In"})}, {}},
            {"InteraxialShifter", {Node("B_InteraxialShifter4_0", "Node", {"In"})}, {}},
            {"ColourMatcher", {Node("B_ColourMatcher4_0", "Node", {"In"})}, {}},
            {"FocusMatcher", {Node("B_FocusMatcher4_0", "Node", {"In"}, {{"maskWith", "Source Alpha"}})}, {}},
            {"Retimer", {Node("B_Retimer4_0", "Node", {"In", nullptr}, {{"speed", 0.5}})}, {}},
            {"MultiSample",
             {Node("B_MultiSample4_0", "Node", {"In"},
                   {{"channels", "disparityL.x disparityL.y disparityR.x disparityR.y"}, {"sample", "Source Alpha"}})},
             disparity},
            {"Solver", {Node("B_Solver4_0", "Node", {"In"}, {{"executeType", "Manual-key"}})}, {}, true},
            {"VerticalAligner",
             {Node("B_Solver4_0", "Solver", {"In"}),
              Node("B_VerticalAligner4_0", "Node", {"Solver"},
                   {{"alignCamera", false}, {"alignScale", false}, {"alignShift", false}, {"alignRotate", false},
                    {"alignPerspective", false}, {"alignVerticalSkew", false}, {"localAlignment", true},
                    {"outputSTMap", true}})},
             {"vaSTMap.u", "vaSTMap.v"}},
            {"DisparityToDepth", {kRig, Node("B_DisparityToDepth4_0", "Node", {"In", "Rig"})}, {"depth.Z"}},
            {"DepthToDisparity", {kRig, Node("B_DepthToDisparity4_0", "Node", {"In", "Rig"})}, disparity},
            {"DisparityViewer", {Node("B_DisparityViewer4_0", "Node", {"In"})}, {}},
        };
    }();
    return chains;
}

std::vector<BadInput> const& Inputs()
{
    static std::vector<BadInput> const inputs = {
        {"NonFinitePicture", {Read("In", "nonfinite_picture_%V.####.exr")}, kWidth, kHeight, {"left", "right"},
         BadInput::NonFinite::InThePicture},
        {"NonFiniteChannels", {Read("In", "nonfinite_channels_%V.####.exr")}, kWidth, kHeight, {"left", "right"},
         BadInput::NonFinite::InTheOtherChannels},
        {"OnePixel", {Read("In", "pixel_%V.####.exr")}, 1, 1},
        {"OneColumn", {Read("In", "column_%V.####.exr")}, 1, kHeight},
        {"OneRow", {Read("In", "row_%V.####.exr")}, kWidth, 1},
        {"OneView", {Read("In", "pair_%V.####.exr")}, kWidth, kHeight, {"left"}},
        {"ColourOnly", {Read("In", "colour_%V.####.exr")}},
        {"HugeChannels", {Read("In", "huge_%V.####.exr")}, kWidth, kHeight, {"left", "right"},
         BadInput::NonFinite::InTheOtherChannels},
        {"EmptyRightView",
         {Read("Pair", "pair_%V.####.exr"), Read("Missing", "missing_%V.####.exr", {{"on_error", "black"}}),
          Node("JoinViews", "In", {"Pair", "Missing"})}},
    };
    return inputs;
}

// A fresh temporary folder holding the input files, removed with everything in it at the end.
class BadInputFolder {
public:
    BadInputFolder() : _path(fs::temp_directory_path() / ("bad_input_" + std::to_string(::getpid())))
    {
        fs::create_directories(_path);
        struct Size {
            std::string prefix;
            int width, height;
        };
        for (Size const& size : {Size{"pair", kWidth, kHeight}, Size{"pixel", 1, 1}, Size{"column", 1, kHeight},
                                 Size{"row", kWidth, 1}}) {
            Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(size.width, size.height, 1);
            write(size.prefix, "left", WithEveryChannel(pair.left));
            write(size.prefix, "right", WithEveryChannel(pair.right));
            if (size.prefix == "pair") {
                write("huge", "left", WithHugeSamples(WithEveryChannel(pair.left)));
                write("huge", "right", WithHugeSamples(WithEveryChannel(pair.right)));
                for (bool const picture : {true, false}) {
                    std::string const prefix = picture ? "nonfinite_picture" : "nonfinite_channels";
                    write(prefix, "left", WithNonFiniteSamples(WithEveryChannel(pair.left), picture));
                    write(prefix, "right", WithNonFiniteSamples(WithEveryChannel(pair.right), picture));
                }
                write("colour", "left", ColourOnly(pair.left));
                write("colour", "right", ColourOnly(pair.right));
            }
        }
    }
    ~BadInputFolder()
    {
        std::error_code ignored;
        fs::remove_all(_path, ignored);
    }
    BadInputFolder(BadInputFolder const&) = delete;
    BadInputFolder& operator=(BadInputFolder const&) = delete;

    fs::path const& path() const { return _path; }

    // Runs `tembra` with the arguments in the folder, within the time limit.
    CommandResult tembra(std::string const& arguments) const
    {
        return RunCommand("cd '" + _path.string() + "' && timeout -k 5 " + std::to_string(kTimeLimitSeconds) + " '" +
                          (BuildFolder() / "bin" / "tembra").string() + "' " + arguments);
    }

    void writeScript(std::string const& name, json const& script) const { std::ofstream(_path / name) << script.dump(1); }

    json readScript(std::string const& name) const { return json::parse(std::ifstream(_path / name)); }

    ImageBuffer read(std::string const& name, std::string const& view) const
    {
        return Tembra::ReadImageFile((_path / (name + "_" + view + ".0001.exr")).string());
    }

private:
    void write(std::string const& prefix, std::string const& view, ImageBuffer const& image) const
    {
        Tembra::WriteImageFile((_path / (prefix + "_" + view + ".0001.exr")).string(), image);
    }

    fs::path _path;
};

// A failed command names one of the nodes and says what is wrong: a line "NAME: " and some words.
void ExpectNamedError(CommandResult const& result, std::vector<std::string> const& names)
{
    std::istringstream lines(result.output);
    std::string line;
    bool named = false;
    while (std::getline(lines, line)) {
        for (std::string const& name : names) {
            std::string const prefix = name + ": ";
            named = named || (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 10);
        }
    }
    EXPECT_TRUE(named) << result.output;
}

std::vector<std::string> NodeNames(json const& script)
{
    std::vector<std::string> names;
    for (json const& node : script["nodes"]) {
        names.push_back(node["name"]);
    }
    names.emplace_back("tembra");
    return names;
}

std::vector<std::string> AllChannels() { return {"all"}; }

// A successful render's output of one view, made from a picture: the channels in finite (or every channel for
// {"all"}) hold no NaN or infinity, and the output is neither empty nor black.
void ExpectPromisedOutput(ImageBuffer const& image, std::vector<std::string> const& finite, std::string const& view)
{
    bool const every = finite == AllChannels();
    for (std::size_t c = 0; c < image.channels.size(); ++c) {
        std::string const& channel = image.channels[c];
        if (!every && std::find(finite.begin(), finite.end(), channel) == finite.end()) {
            continue;
        }
        int nonFinite = 0;
        for (std::size_t i = c; i < image.pixels.size(); i += image.channels.size()) {
            nonFinite += !std::isfinite(image.pixels[i]);
        }
        EXPECT_EQ(nonFinite, 0) << view << " " << channel;
    }
    EXPECT_FALSE(image.box.empty()) << view << ": an empty output";
    int const red = image.channelIndex("rgba.red");
    bool coloured = false;
    for (int c = red; c >= 0 && c < red + 3; ++c) {
        for (std::size_t i = std::size_t(c); i < image.pixels.size(); i += image.channels.size()) {
            coloured = coloured || image.pixels[i] != 0.0f;
        }
    }
    EXPECT_TRUE(coloured) << view << ": a black output";
}

// The output channels that must be finite: every one for a finite input, else those the node promises, and
// the picture too when the input's picture is finite.
std::vector<std::string> FiniteChannels(NodeChain const& chain, BadInput const& input)
{
    switch (input.nonFinite) {
    case BadInput::NonFinite::Nowhere:
        return AllChannels();
    case BadInput::NonFinite::InThePicture:
        return chain.finite;
    case BadInput::NonFinite::InTheOtherChannels:
        break;
    }
    std::vector<std::string> channels = chain.finite;
    channels.insert(channels.end(), kPictureChannels.begin(), kPictureChannels.end());
    return channels;
}

// NaN and infinities in a picture (a sixth of its samples) pass through a node or spread a little, but never
// over most of the output picture.
void ExpectNonFiniteStaysLocal(ImageBuffer const& image, std::string const& view)
{
    for (std::string const& channel : kPictureChannels) {
        int const c = image.channelIndex(channel);
        if (c < 0) {
            continue;
        }
        std::size_t nonFinite = 0;
        for (std::size_t i = std::size_t(c); i < image.pixels.size(); i += image.channels.size()) {
            nonFinite += !std::isfinite(image.pixels[i]);
        }
        EXPECT_LT(nonFinite * 2, image.pixels.size() / image.channels.size()) << view << " " << channel;
    }
}

json NodeKnobs(json const& script, std::string const& name)
{
    for (json const& node : script["nodes"]) {
        if (node["name"] == name) {
            return node.value("knobs", json::object());
        }
    }
    return json::object();
}

class BadInputTembra : public testing::Test {
protected:
    static void SetUpTestSuite() { folder = std::make_unique<BadInputFolder>(); }
    static void TearDownTestSuite() { folder.reset(); }

    static inline std::unique_ptr<BadInputFolder> folder;
};

using ChainOnInput = std::tuple<NodeChain, BadInput>;

class EveryNode : public BadInputTembra, public testing::WithParamInterface<ChainOnInput> {};

TEST_P(EveryNode, FailsWithTheNodesErrorOrRendersWhatItPromises)
{
    auto const& [chain, input] = GetParam();
    std::string const out = chain.name + "_" + input.name;
    json nodes = input.nodes;
    for (json node : chain.nodes) {
        // A value per view names views that a script of one view lacks: there the node keeps its shared value.
        if (input.views.size() < 2 && node["knobs"].contains("translate")) {
            node["knobs"].erase("translate");
        }
        nodes.push_back(std::move(node));
    }
    nodes.push_back(Node("Write", "Out", {"Node"}, {{"file", out + "_%V.####.exr"}, {"channels", "all"}}));
    json const script = {{"views", input.views},   {"first_frame", 1}, {"last_frame", 1},
                         {"format", {input.width, input.height, 1.0}}, {"nodes", nodes}};
    folder->writeScript(out + ".json", script);
    if (chain.executed) {
        CommandResult const executed = folder->tembra("execute " + out + ".json Node --frames 1");
        ExpectNoFault(executed, 2);
        if (executed.status != 0) {
            ExpectNamedError(executed, NodeNames(script));
        } else {
            // An execution that keyed nothing says so.
            json const knobs = NodeKnobs(folder->readScript(out + ".json"), "Node");
            if (!knobs.contains("analysisKeyframe")) {
                EXPECT_NE(executed.output.find("Node: error: "), std::string::npos) << executed.output;
            }
        }
    }
    CommandResult const result = folder->tembra("render " + out + ".json");
    ExpectNoFault(result, 2);
    if (result.status != 0) {
        ExpectNamedError(result, NodeNames(script));
        return;
    }
    for (json const& view : input.views) {
        ImageBuffer const image = folder->read(out, view);
        ExpectPromisedOutput(image, FiniteChannels(chain, input), view);
        if (input.nonFinite == BadInput::NonFinite::InThePicture) {
            ExpectNonFiniteStaysLocal(image, view);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, EveryNode, testing::Combine(testing::ValuesIn(Chains()), testing::ValuesIn(Inputs())),
                         [](testing::TestParamInfo<ChainOnInput> const& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// A script of the example pair of frame 1 at width x height read into "In", then nodes, then a Write "Out" of
// every channel of the node named by written to OUT_%V.####.exr.
json PairScript(std::string const& file, int width, int height, json nodes, std::string const& written,
                std::string const& out)
{
    json all = {Read("In", file)};
    all.insert(all.end(), nodes.begin(), nodes.end());
    all.push_back(Node("Write", "Out", {written}, {{"file", out + "_%V.####.exr"}, {"channels", "all"}}));
    return {{"views", {"left", "right"}}, {"first_frame", 1}, {"last_frame", 1}, {"format", {width, height, 1.0}},
            {"nodes", all}};
}

// The solver's stored analysis as a damaged script holds it: made from the text of a good one.
struct DamagedText {
    std::string name;
    std::function<json(std::string const&)> damage;
};

void PrintTo(DamagedText const& text, std::ostream* out) { *out << text.name; }

// The text with its whitespace-separated words from first to last replaced by word.
std::string WithWords(std::string const& text, std::size_t first, std::size_t last, std::string const& word)
{
    std::istringstream in(text);
    std::string result;
    std::string current;
    for (std::size_t n = 0; in >> current; ++n) {
        result += (result.empty() ? "" : " ") + (n >= first && n <= last ? word : current);
    }
    return result;
}

// A B_VerticalAligner below a B_Solver whose analysis of the example pair (found by executing the solver) the
// script holds damaged (and, to show that the aligner reads it, intact).
class DamagedAnalysis : public BadInputTembra, public testing::WithParamInterface<DamagedText> {
protected:
    static constexpr int kSolvedWidth = 320;
    static constexpr int kSolvedHeight = 180;

    static void SetUpTestSuite()
    {
        BadInputTembra::SetUpTestSuite();
        Tembra::Examples::WriteExamplePair((folder->path() / "solved").string(), kSolvedWidth, kSolvedHeight, 1, 1);
        folder->writeScript("solved.json", script("", "solved_aligned"));
        CommandResult const executed = folder->tembra("execute solved.json Solver --frames 1");
        analysis = NodeKnobs(folder->readScript("solved.json"), "Solver").value("serializeKnob", "");
        made = executed.status == 0 && !analysis.empty();
    }

    void SetUp() override { ASSERT_TRUE(made) << "the solver found no analysis of the example pair"; }

    // The script with the analysis (none when it is empty), writing the aligner's output to OUT_%V.####.exr.
    static json script(json const& analysis, std::string const& out)
    {
        json solverKnobs = {{"executeType", "Manual-key"}};
        if (analysis != "") {
            solverKnobs["serializeKnob"] = analysis;
        }
        return PairScript(Tembra::Examples::ExamplePairPattern("solved"), kSolvedWidth, kSolvedHeight,
                          {Node("B_Solver4_0", "Solver", {"In"}, solverKnobs), Node("B_VerticalAligner4_0", "Aligner", {"Solver"})},
                          "Aligner", out);
    }

    static inline std::string analysis;
    static inline bool made = false;
};

TEST_P(DamagedAnalysis, RendersAndExecutesWithoutItOrFailsNamingTheNode)
{
    DamagedText const& text = GetParam();
    std::string const out = "damaged_" + text.name;
    json const damaged = script(text.damage(analysis), out);
    folder->writeScript(out + ".json", damaged);
    CommandResult const rendered = folder->tembra("render " + out + ".json");
    ExpectNoFault(rendered, 2);
    if (rendered.status != 0) {
        ExpectNamedError(rendered, NodeNames(damaged));
    } else {
        for (char const* view : {"left", "right"}) {
            ExpectPromisedOutput(folder->read(out, view), AllChannels(), view);
        }
    }
    CommandResult const executed = folder->tembra("execute " + out + ".json Aligner --frames 1");
    ExpectNoFault(executed, 2);
    if (executed.status != 0) {
        ExpectNamedError(executed, NodeNames(damaged));
    } else if (!NodeKnobs(folder->readScript(out + ".json"), "Aligner").contains("analysed")) {
        // An execution that keyed nothing says so.
        EXPECT_NE(executed.output.find("Aligner: error: "), std::string::npos) << executed.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedAnalysis,
    testing::Values(
        DamagedText{"Intact", [](std::string const& text) { return json(text); }},
        DamagedText{"Truncated", [](std::string const& text) { return json(text.substr(0, text.size() / 2)); }},
        DamagedText{"NotAnArchive", [](std::string const&) { return json("not an analysis"); }},
        DamagedText{"CountsHuge", [](std::string const& text) { return json(WithWords(text, 8, 40, "2147483647")); }},
        DamagedText{"NumbersNotFinite", [](std::string const& text) { return json(WithWords(text, 40, 400, "nan")); }},
        DamagedText{"NotAText", [](std::string const&) { return json(42); }}),
    [](testing::TestParamInfo<DamagedText> const& info) { return info.param.name; });

// A knob value of the wrong kind in a script: the host refuses the script, naming the node and the knob.
struct KnobText {
    std::string name;
    std::string nodeClass;
    std::string knob;
    json value;
};

void PrintTo(KnobText const& text, std::ostream* out) { *out << text.name; }

class WrongKnobKind : public BadInputTembra, public testing::WithParamInterface<KnobText> {};

TEST_P(WrongKnobKind, IsRefusedNamingTheNodeAndTheKnob)
{
    KnobText const& text = GetParam();
    std::string const out = "knob_" + text.name;
    folder->writeScript(out + ".json", PairScript("pair_%V.####.exr", kWidth, kHeight,
                                                  {Node(text.nodeClass, "Node", {"In"}, {{text.knob, text.value}})},
                                                  "Node", out));
    CommandResult const result = folder->tembra("render " + out + ".json");
    ExpectNoFault(result, 2);
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find("node 'Node': knob \"" + text.knob + "\""), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, WrongKnobKind,
    testing::Values(KnobText{"NumberAsText", "B_DisparityGenerator4_0", "strength", "strong"},
                    KnobText{"KeysNotPairs", "B_Solver4_0", "analysisKeyframe", {{"keys", "x"}}},
                    KnobText{"ChannelsAsNumber", "B_MultiSample4_0", "channels", 5},
                    KnobText{"AnalysisAsNumber", "B_Solver4_0", "serializeKnob", 42}),
    [](testing::TestParamInfo<KnobText> const& info) { return info.param.name; });

// The channel cache files of the CPU nodes (kept with the host's interface on), damaged between two renders:
// the second render computes the channels again and writes what the first wrote.
struct CacheDamage {
    std::string name;
    std::function<void(fs::path const&)> damage;
};

void PrintTo(CacheDamage const& damage, std::ostream* out) { *out << damage.name; }

class DamagedChannelCache : public BadInputTembra, public testing::WithParamInterface<CacheDamage> {};

TEST_P(DamagedChannelCache, IsComputedAgain)
{
    CacheDamage const& damage = GetParam();
    std::string const out = "cached_" + damage.name;
    fs::path const cache = folder->path() / out;
    folder->writeScript(out + ".json",
                        PairScript("pair_%V.####.exr", kWidth, kHeight,
                                   {kRig, Node("B_DisparityToDepth4_0", "Depth", {"In", "Rig"}),
                                    Node("B_DisparityViewer4_0", "Viewer", {"Depth"})},
                                   "Viewer", out));
    std::string const command = "--gui --cache-dir '" + cache.string() + "' render " + out + ".json";
    ASSERT_EQ(folder->tembra(command).status, 0);
    ImageBuffer const first = folder->read(out, "left");
    int damaged = 0;
    for (fs::directory_entry const& file : fs::directory_iterator(cache)) {
        if (file.is_regular_file()) {
            damage.damage(file.path());
            ++damaged;
        }
    }
    ASSERT_GT(damaged, 0) << "no cache file was written";

    CommandResult const again = folder->tembra(command);
    ExpectNoFault(again, 2);
    ASSERT_EQ(again.status, 0) << again.output;
    ImageBuffer const second = folder->read(out, "left");
    EXPECT_EQ(second.channels, first.channels);
    EXPECT_TRUE(std::equal(first.pixels.begin(), first.pixels.end(), second.pixels.begin(), second.pixels.end(),
                           [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedChannelCache,
    testing::Values(CacheDamage{"Truncated", [](fs::path const& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
                    CacheDamage{"Emptied", [](fs::path const& file) { fs::resize_file(file, 0); }},
                    CacheDamage{"Overwritten",
                                [](fs::path const& file) {
                                    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
                                    bytes.seekp(std::streamoff(fs::file_size(file) / 2));
                                    bytes.write("\xff\xff\xff\xff", 4);
                                }}),
    [](testing::TestParamInfo<CacheDamage> const& info) { return info.param.name; });

} // namespace
