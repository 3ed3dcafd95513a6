// B_MultiSample loaded from its plug-in file and rendered through the host: the sample and mask modes, the
// error texts, Sources without alpha, scripts without a stereo pair, vector planes, a one-pixel Source, and
// the simulated-GPU road with its CPU reruns giving the CPU's pixels.

#include "zkMultiSampleTestNodes.h"
#include "zkNodeTesting.h"

#include "KRP/Compute/Context.h"
#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Memory.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/PlanarIop.h"
#include "Qv/Image/PluginLoader.h"
#include "Qv/Image/Request.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using MultiSampleTesting::PlanarCopyNode;
using MultiSampleTesting::SourceNode;
using Qv::Image::Box;
using Qv::Image::Chan_Alpha;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

char const* const kNodeClass = "B_MultiSample4_0";

class MultiSample : public NodeTesting::GraphTest {
protected:
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(64, 48));
        addSource("Source");
        graph.addNode(kNodeClass, "Fill");
        graph.setInput("Fill", 0, "Source");
    }

    void addSource(std::string const& name) { graph.addNode(SourceNode::kClassName, name); }

    // The hole box (x, y, r, t) of a test source.
    void setHole(std::string const& node, int x, int y, int r, int t)
    {
        char const* const knobs[] = {"holeX", "holeY", "holeR", "holeT"};
        int const values[] = {x, y, r, t};
        for (int i = 0; i < 4; ++i)
            set(node, knobs[i], std::to_string(values[i]));
    }

    // Renders the Fill node over box for the channels at frame 1 of a view.
    Qv::Image::RenderResult render(ImagePlane& plane, int view = 1, Qv::Image::RenderOptions const& options = {})
    {
        return graph.render("Fill", graph.context(1, view), plane, options);
    }

    // The Source's value of channel c at (x, y) of view v (outside its hole) with its current knobs.
    float sourceValue(int x, int y, Qv::Image::Channel c, int view = 1) const
    {
        Qv::Image::Op* const source = graph.node("Source");
        return SourceNode::Value(float(source->knob("value")->value()), source->knob("ramp")->value() != 0.0, x, y,
                                 c, view);
    }

    static inline NodeTesting::SuitePlugin plugin{"B_MultiSample"};
};

// Calls check(x, y, component) for every pixel and component of the plane.
void ForEachSample(ImagePlane const& plane, std::function<void(int, int, int)> const& check)
{
    Box const& b = plane.bounds();
    for (int y = b.y(); y < b.t(); ++y)
        for (int x = b.x(); x < b.r(); ++x)
            for (int c = 0; c < plane.nComps(); ++c)
                check(x, y, c);
}

TEST_F(MultiSample, RegistersItsClassAndLabelsItsInputs)
{
    Qv::Image::Op* const fill = graph.node("Fill");
    EXPECT_STREQ(fill->Class(), kNodeClass);
    EXPECT_STREQ(fill->displayName(), "B_MultiSample");
    char buffer[256];
    EXPECT_STREQ(fill->input_label(0, buffer), "Source");
    EXPECT_STREQ(fill->input_label(1, buffer), "Sample");
    EXPECT_STREQ(fill->input_label(2, buffer), "Mask");
    EXPECT_STREQ(fill->input_label(3, buffer), "Invalid");
    EXPECT_FALSE(fill->optional_input(1));
    EXPECT_TRUE(fill->optional_input(2));
    EXPECT_EQ(fill->knob("viewPair"), nullptr) << "the node needs no stereo pair";
    for (char const* knob : {"channels", "sample", "mask", "useGPUIfAvailable", "binoqPlugin"})
        EXPECT_NE(fill->knob(knob), nullptr) << knob;
    std::string const help = fill->node_help();
    for (char const* piece :
         {"B_MultiSample provides a fast filter to expand sampled channels to cover the image.<p>Use B_MultiSample to "
          "in-fill problem areas. For example, where there is a glitch in disparity vectors or for marker removal. ",
          "<p>Alternatively use B_MultiSample to sample channels in one region and expand to cover another. For "
          "example, to expand foreground disparity vectors into edge regions when correlating paint fixes. ",
          "<p>Use the 'Mask' input to key-mix between the original and sampled result."})
        EXPECT_NE(help.find(piece), std::string::npos) << piece;
    EXPECT_EQ(fill->node_help(), fill->node_help()) << "built once";
}

TEST_F(MultiSample, SampleNoneLeavesEverySelectedChannelAsTheSource)
{
    setHole("Source", 5, 0, 20, 10);
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgba());
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    ForEachSample(plane, [&](int x, int y, int c) {
        bool const hole = x >= 5 && x < 20 && y < 10;
        Qv::Image::Channel const z = plane.channels().channels()[static_cast<std::size_t>(c)];
        float const expected = z == Chan_Alpha ? (hole ? 0.0f : 1.0f) : hole ? 1000.0f : sourceValue(x, y, z);
        ASSERT_EQ(plane.at(x, y, c), expected) << x << ", " << y << ", " << c;
    });
}

TEST_F(MultiSample, ConstantFieldWithAnAlphaMarkedHoleIsFilledWithTheConstant)
{
    set("Source", "channels", "rgba disparityL.x disparityL.y disparityR.x disparityR.y");
    set("Source", "ramp", "false");
    set("Source", "value", "5");
    setHole("Source", 10, 4, 27, 19);
    set("Fill", "channels", "rgb disparityL.x disparityL.y disparityR.x disparityR.y");
    set("Fill", "sample", "Source Alpha");
    for (int view : {1, 2}) {
        SCOPED_TRACE(view);
        ChannelSet const channels{Qv::Image::Chan_Red, Qv::Image::Chan_Blue, Qv::Image::Chan_DisparityL_X,
                                  Qv::Image::Chan_DisparityR_Y};
        ImagePlane plane(Box(0, 0, 32, 24), false, channels);
        Qv::Image::RenderResult const result = render(plane, view);
        ASSERT_TRUE(result.ok) << result.error;
        ForEachSample(plane, [&](int x, int y, int c) { ASSERT_NEAR(plane.at(x, y, c), 5.0f, 1e-5f) << x << ", " << y; });
    }
}

// The Source's own inverted alpha marks the pixels to fill: alpha 1 is filled, alpha 0 kept.
TEST_F(MultiSample, SourceInvertedAlphaFillsWhereAlphaIsOne)
{
    set("Source", "ramp", "false");
    set("Source", "value", "2");
    set("Source", "holeValue", "-3");
    setHole("Source", 8, 8, 16, 16);
    set("Fill", "sample", "Source Inverted Alpha");
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
    ASSERT_TRUE(render(plane).ok);
    ForEachSample(plane, [&](int x, int y, int c) { ASSERT_NEAR(plane.at(x, y, c), -3.0f, 1e-5f) << x << ", " << y; });
}

// A Sample input whose box is the left half of the Source's: the left half keeps the Source, the right half
// is filled from it (so it never reaches the larger values the ramp has there).
TEST_F(MultiSample, SampleWindowSmallerThanTheSourceIsFilledOutside)
{
    addSource("Marks");
    set("Marks", "r", "16");
    graph.setInput("Fill", 1, "Marks");
    set("Fill", "sample", "Sample Alpha");
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    ForEachSample(plane, [&](int x, int y, int c) {
        Qv::Image::Channel const z = plane.channels().channels()[static_cast<std::size_t>(c)];
        if (x < 16)
            ASSERT_EQ(plane.at(x, y, c), sourceValue(x, y, z)) << x << ", " << y;
        else
            ASSERT_LE(plane.at(x, y, c), sourceValue(15, 23, z) + 1e-3f) << x << ", " << y;
    });
}

// The filled result inside the mask, the Source outside it.
TEST_F(MultiSample, MaskKeyMixesTheResultWithTheSource)
{
    set("Source", "ramp", "false");
    set("Source", "value", "5");
    setHole("Source", 4, 0, 24, 12);
    addSource("Matte");
    setHole("Matte", 0, 0, 12, 24);
    graph.setInput("Fill", 2, "Matte");
    set("Fill", "sample", "Source Alpha");
    set("Fill", "mask", "Mask Alpha");
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    ForEachSample(plane, [&](int x, int y, int c) {
        bool const sourceHole = x >= 4 && x < 24 && y < 12;
        float const expected = x < 12 && sourceHole ? 1000.0f : 5.0f;
        ASSERT_NEAR(plane.at(x, y, c), expected, 1e-4f) << x << ", " << y;
    });
}

// A Source that computes its rows as they are asked for is fetched row by row, each row pulled into the fill
// while it is in the caches; one that hands over a plane it holds is fetched whole. Both give the same bits in
// every sample and mask mode, with alpha among the selected channels or not, and with samples that are not
// numbers.
TEST_F(MultiSample, SourceFetchedRowByRowFillsAsASourceHandedOverWhole)
{
    Box const box(3, 2, 74, 69);
    graph.setFormat(Qv::Image::Format(80, 72));
    char const* const corner[][2] = {{"x", "3"}, {"y", "2"}, {"r", "74"}, {"t", "69"}};
    for (auto const& [knob, value] : corner)
        set("Source", knob, value);
    setHole("Source", 10, 5, 40, 30);
    addSource("Matte");
    setHole("Matte", 0, 0, 20, 72);
    graph.setInput("Fill", 1, "Matte");
    graph.setInput("Fill", 2, "Matte");
    graph.addNode(PlanarCopyNode::kClassName, "Whole");
    graph.setInput("Whole", 0, "Source");
    graph.addNode(kNodeClass, "FillWhole");
    graph.setInput("FillWhole", 0, "Whole");
    graph.setInput("FillWhole", 1, "Matte");
    graph.setInput("FillWhole", 2, "Matte");
    struct Case {
        char const* channels;
        char const* sample;
        char const* mask;
        char const* holeSpecial;
    } const cases[] = {
        {"rgba", "Source Alpha", "None", "none"},          {"rgb", "Source Alpha", "None", "nan"},
        {"rgba", "None", "None", "inf"},                   {"rgb", "Sample Luminance", "None", "-inf"},
        {"rgba", "Source Alpha", "Mask Inverted Alpha", "none"}, {"rgba", "Sample Alpha", "Source Alpha", "nan"},
        {"rgba", "Source Inverted Alpha", "None", "none"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.channels) + ", " + c.sample + ", " + c.mask + ", " + c.holeSpecial);
        set("Source", "holeSpecial", c.holeSpecial);
        for (char const* fill : {"Fill", "FillWhole"}) {
            set(fill, "channels", c.channels);
            set(fill, "sample", c.sample);
            set(fill, "mask", c.mask);
        }
        ChannelSet const channels = std::string(c.channels) == "rgba" ? ChannelSet::rgba() : ChannelSet::rgb();
        ImagePlane byRows(box, false, channels);
        ImagePlane whole(box, false, channels);
        Qv::Image::RenderResult const rowsResult = render(byRows);
        ASSERT_TRUE(rowsResult.ok) << rowsResult.error;
        Qv::Image::RenderResult const wholeResult = graph.render("FillWhole", graph.context(1, 1), whole);
        ASSERT_TRUE(wholeResult.ok) << wholeResult.error;
        ForEachSample(byRows, [&](int x, int y, int k) {
            float const want = whole.at(x, y, k);
            float const got = byRows.at(x, y, k);
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << x << ", " << y << ", " << k << ": " << got;
        });
    }
}

TEST_F(MultiSample, KnobsCarryTheirLabelsOptionsAndTooltips)
{
    Qv::Image::Op* const fill = graph.node("Fill");
    Qv::Image::Knob const* const channels = fill->knob("channels");
    Qv::Image::Knob const* const sample = fill->knob("sample");
    Qv::Image::Knob const* const mask = fill->knob("mask");
    ASSERT_TRUE(channels != nullptr && sample != nullptr && mask != nullptr);
    EXPECT_EQ(channels->label(), "Channels");
    EXPECT_EQ(channels->tooltip(), "Set the channels that are sampled on the Source input.");
    EXPECT_EQ(channels->toText(), "\"rgba.red rgba.green rgba.blue\"");
    EXPECT_EQ(sample->label(), "Sample");
    EXPECT_EQ(sample->options(),
              (std::vector<std::string>{"None", "Source Alpha", "Source Inverted Alpha", "Sample Luminance",
                                        "Sample Inverted Luminance", "Sample Alpha", "Sample Inverted Alpha"}));
    EXPECT_EQ(sample->tooltip().rfind("Set the channel that defines where samples are taken from the Source input. "
                                      "The Source is sampled at the marked pixels and expanded to fill unmarked "
                                      "pixels. ",
                                      0),
              0u);
    EXPECT_EQ(mask->label(), "Mask");
    EXPECT_EQ(mask->options(),
              (std::vector<std::string>{"None", "Source Alpha", "Source Inverted Alpha", "Mask Luminance",
                                        "Mask Inverted Luminance", "Mask Alpha", "Mask Inverted Alpha"}));
    EXPECT_EQ(mask->tooltip(), "Which channel to use for the output mask. Use this to keymix between the original "
                               "image and the sampled output.");
    for (Qv::Image::Knob const* mode : {sample, mask}) {
        EXPECT_EQ(mode->value(), 0.0) << mode->name();
        EXPECT_TRUE(mode->hasFlag(std::uint64_t{1} << 31)) << mode->name();
    }
    EXPECT_FALSE(channels->hasFlag(std::uint64_t{1} << 31));
}

// A selected channel holding NaN or an infinity is no sample: it is filled from the finite values around it,
// also with every pixel marked as a sample.
TEST_F(MultiSample, NonFiniteSourceValuesAreFilled)
{
    set("Source", "ramp", "false");
    set("Source", "value", "5");
    setHole("Source", 6, 3, 14, 11);
    for (char const* special : {"nan", "inf", "-inf"}) {
        SCOPED_TRACE(special);
        set("Source", "holeSpecial", special);
        ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
        Qv::Image::RenderResult const result = render(plane);
        ASSERT_TRUE(result.ok) << result.error;
        ForEachSample(plane, [&](int x, int y, int c) { ASSERT_NEAR(plane.at(x, y, c), 5.0f, 1e-5f) << x << ", " << y; });
    }
}

// A NaN in the channel a sample mode reads weighs 0: those pixels are filled, the others keep the Source.
TEST_F(MultiSample, NanSampleWeightsAreHoles)
{
    addSource("Marks");
    setHole("Marks", 8, 8, 16, 16);
    set("Marks", "holeSpecial", "nan");
    graph.setInput("Fill", 1, "Marks");
    set("Fill", "sample", "Sample Luminance");
    setHole("Source", 8, 8, 16, 16);
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    ForEachSample(plane, [&](int x, int y, int c) {
        Qv::Image::Channel const z = plane.channels().channels()[static_cast<std::size_t>(c)];
        if (x >= 8 && x < 16 && y >= 8 && y < 16)
            ASSERT_LT(plane.at(x, y, c), sourceValue(31, 23, z)) << "the hole's 1000 is replaced at " << x << ", " << y;
        else
            ASSERT_EQ(plane.at(x, y, c), sourceValue(x, y, z)) << x << ", " << y;
    });
}

// A NaN or infinite mask value keeps the Source there instead of mixing a non-number into the result.
TEST_F(MultiSample, NonFiniteMaskValuesKeepTheSource)
{
    addSource("Matte");
    setHole("Matte", 8, 8, 16, 16);
    graph.setInput("Fill", 2, "Matte");
    set("Fill", "mask", "Mask Luminance");
    for (char const* special : {"nan", "inf", "-inf"}) {
        SCOPED_TRACE(special);
        set("Matte", "holeSpecial", special);
        ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
        Qv::Image::RenderResult const result = render(plane);
        ASSERT_TRUE(result.ok) << result.error;
        ForEachSample(plane, [&](int x, int y, int c) {
            float const source = sourceValue(x, y, plane.channels().channels()[static_cast<std::size_t>(c)]);
            ASSERT_NEAR(plane.at(x, y, c), source, 1e-3f * std::abs(source) + 1e-4f) << x << ", " << y;
        });
    }
}

// Sample and Mask inputs over boxes of another size and corner than the Source's are matched pixel by pixel
// in image coordinates; where they hold no data the weight and the mask are 0.
TEST_F(MultiSample, SampleAndMaskOfAnotherBoxAreMatchedInImageCoordinates)
{
    set("Source", "ramp", "false");
    set("Source", "value", "5");
    setHole("Source", 0, 0, 16, 24);
    addSource("Other");
    struct Case {
        char const* name;
        int input;
        char const* otherBox[4]; // x, y, r, t
        char const* sample;
        char const* mask;
        std::function<float(int, int)> expected;
    } const cases[] = {
        // Samples only inside Other's box, right of the Source's hole and above row 6: all is filled with 5.
        {"SampleBox", 1, {"16", "6", "48", "40"}, "Sample Alpha", "None", [](int, int) { return 5.0f; }},
        // The fill of the Source's hole (x < 16) shows only inside Other's box (x >= 8, y >= 6).
        {"MaskBox", 2, {"8", "6", "48", "40"}, "Source Alpha", "Mask Alpha",
         [](int x, int y) { return x < 16 && (x < 8 || y < 6) ? 1000.0f : 5.0f; }},
        // A one-pixel Sample or Mask input holds no data to fetch: no sample anywhere, so nothing is known to fill
        // from and the Source stays; a mask of 0 everywhere keeps the Source too.
        {"OnePixelSample", 1, {"3", "3", "4", "4"}, "Sample Alpha", "None",
         [](int x, int) { return x < 16 ? 1000.0f : 5.0f; }},
        {"OnePixelMask", 2, {"3", "3", "4", "4"}, "Source Alpha", "Mask Alpha",
         [](int x, int) { return x < 16 ? 1000.0f : 5.0f; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        char const* const boxKnobs[] = {"x", "y", "r", "t"};
        for (int i = 0; i < 4; ++i)
            set("Other", boxKnobs[i], c.otherBox[i]);
        graph.setInput("Fill", c.input, "Other");
        set("Fill", "sample", c.sample);
        set("Fill", "mask", c.mask);
        ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
        Qv::Image::RenderResult const result = render(plane);
        ASSERT_TRUE(result.ok) << result.error;
        ForEachSample(plane, [&](int x, int y, int ch) {
            ASSERT_NEAR(plane.at(x, y, ch), c.expected(x, y), 1e-4f) << x << ", " << y;
        });
    }
}

// With alpha among the selected channels the Source's alpha is read from the Source's own fetch; without it,
// it is fetched on its own. Both give the same weights and masks, so the filled colour is the same bits.
TEST_F(MultiSample, SourceAlphaFromTheFetchedSourceEqualsItsOwnFetch)
{
    struct Modes {
        char const* sample;
        char const* mask;
    } const cases[] = {
        {"Source Alpha", "None"},
        {"Source Inverted Alpha", "None"},
        {"Source Alpha", "Source Inverted Alpha"},
        {"None", "Source Alpha"},
    };
    set("Source", "ramp", "1");
    setHole("Source", 5, 3, 27, 19);
    for (Modes const& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " / " + c.mask);
        set("Fill", "sample", c.sample);
        set("Fill", "mask", c.mask);
        set("Fill", "channels", "rgb");
        ImagePlane alone(Box(0, 0, 64, 48), false, ChannelSet::rgb());
        ASSERT_TRUE(render(alone).ok);
        set("Fill", "channels", "rgba");
        ImagePlane withAlpha(Box(0, 0, 64, 48), false, ChannelSet::rgb());
        ASSERT_TRUE(render(withAlpha).ok);
        ForEachSample(alone, [&](int x, int y, int ch) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(withAlpha.at(x, y, ch)), std::bit_cast<std::uint32_t>(alone.at(x, y, ch)))
                << x << ", " << y << ", " << ch;
        });
    }
}

// A render aborted while the inputs are produced ends cancelled, without an error of the node; the next
// render starts afresh and gives the full result.
TEST_F(MultiSample, AbortedRenderEndsCleanlyAndTheNextRenderIsWhole)
{
    set("Fill", "sample", "Source Alpha");
    setHole("Source", 4, 0, 20, 10);
    ImagePlane whole(Box(0, 0, 32, 24), false, ChannelSet::rgb());
    ASSERT_TRUE(render(whole).ok);
    for (std::int64_t rows : {0, 1, 30}) {
        SCOPED_TRACE(rows);
        Qv::Image::RenderOptions options;
        options.abortAfterRows = rows;
        ImagePlane aborted(Box(0, 0, 32, 24), false, ChannelSet::rgb());
        Qv::Image::RenderResult const result = render(aborted, 1, options);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.cancelled) << result.node << ": " << result.error;
        ImagePlane again(Box(0, 0, 32, 24), false, ChannelSet::rgb());
        ASSERT_TRUE(render(again).ok);
        ForEachSample(whole, [&](int x, int y, int c) { ASSERT_EQ(again.at(x, y, c), whole.at(x, y, c)); });
    }
}

// Fills the host's pool with freed blocks of NaN the size of planes of 1 to 5 channels over box, so that the
// planes of the next render are made over them.
void PoisonHostPool(Box const& box)
{
    std::vector<std::pair<float*, std::size_t>> blocks;
    for (std::size_t channels = 1; channels <= 5; ++channels) {
        std::size_t const count = std::size_t(box.w()) * std::size_t(box.h()) * channels;
        auto* block = static_cast<float*>(Qv::Image::Memory::allocate_void(count * sizeof(float)));
        std::fill_n(block, count, std::numeric_limits<float>::quiet_NaN());
        blocks.emplace_back(block, count * sizeof(float));
    }
    for (auto const& [block, bytes] : blocks)
        Qv::Image::Memory::deallocate_void(block, bytes);
}

// A render aborted at any point, over memory the host hands out again from earlier frames, leaves in the
// output only what the node computed or zeros, never what the memory held before; and it gives back every
// block it took: the host's image memory and the device's scratch memory in use are what they were.
TEST_F(MultiSample, AbortedRenderOverReusedMemoryShowsNoStaleSamplesAndKeepsNoBlock)
{
    Box const box(0, 0, 640, 480); // planes of a megabyte and more: the host pools them
    graph.setFormat(Qv::Image::Format(box.w(), box.h()));
    set("Fill", "sample", "Source Alpha");
    setHole("Source", 100, 50, 400, 300);
    ImagePlane whole(box, false, ChannelSet::rgb());
    ASSERT_TRUE(render(whole).ok);
    KRP::Compute::Device& cpu = KRPLibrary::GetCurrentCPUContext()->device(0);
    for (std::int64_t rows : {0, 1, 240, 479, 700, 100000}) {
        SCOPED_TRACE(rows);
        PoisonHostPool(box);
        std::size_t const hostBefore = Qv::Image::Memory::usage();
        std::uint64_t const deviceBefore = cpu.nBytesUsedInTotal();
        {
            Qv::Image::RenderOptions options;
            options.abortAfterRows = rows;
            ImagePlane aborted(box, false, ChannelSet::rgb());
            Qv::Image::RenderResult const result = render(aborted, 1, options);
            EXPECT_TRUE(result.ok || result.cancelled) << result.node << ": " << result.error;
            if (rows == 0 || rows > 1000) {
                EXPECT_EQ(result.ok, rows > 1000);
            }
            if (aborted.readable()) {
                ForEachSample(aborted, [&](int x, int y, int c) {
                    float const value = aborted.at(x, y, c);
                    ASSERT_TRUE(value == whole.at(x, y, c) || (!result.ok && value == 0.0f))
                        << value << " at " << x << ", " << y << ", " << c;
                });
            } else {
                EXPECT_FALSE(result.ok);
            }
        }
        EXPECT_EQ(Qv::Image::Memory::usage(), hostBefore);
        EXPECT_EQ(cpu.nBytesUsedInTotal(), deviceBefore);
    }
}

struct ErrorCase {
    char const* name;
    std::vector<std::pair<std::string, std::string>> knobs; // "node.knob", value
    char const* error;
};

std::vector<ErrorCase> const kErrorCases = {
    {"SampleAlphaWithoutSampleInput", {{"Fill.sample", "Sample Alpha"}},
     "Channel selected as Sample is missing. Please connect the correct input."},
    {"SampleLuminanceWithoutSampleInput", {{"Fill.sample", "Sample Inverted Luminance"}},
     "Channel selected as Sample is missing. Please connect the correct input."},
    {"SourceAlphaOnASourceWithoutAlpha", {{"Source.channels", "rgb"}, {"Fill.sample", "Source Alpha"}},
     "Channel selected as Sample is missing. Please connect the correct input."},
    {"MaskAlphaWithoutMaskInput", {{"Fill.mask", "Mask Alpha"}},
     "Channel selected as Mask is missing. Please connect the correct input."},
    {"AChannelTheSourceLacks", {{"Fill.channels", "rgba.red disparityR.x"}}, "Input Source missing selected channels"},
    {"RgbaAndMoreOnASourceWithoutAlpha", {{"Source.channels", "rgb"}, {"Fill.channels", "rgba depth.Z"}},
     "Input Source missing selected channels"},
};

class MultiSampleErrors : public MultiSample, public testing::WithParamInterface<ErrorCase> {};

TEST_P(MultiSampleErrors, ExactText)
{
    for (auto const& [path, value] : GetParam().knobs) {
        std::size_t const dot = path.find('.');
        set(path.substr(0, dot), path.substr(dot + 1).c_str(), value);
    }
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
    Qv::Image::RenderResult const result = render(plane);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.node, "Fill");
    EXPECT_EQ(result.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(MissingData, MultiSampleErrors, testing::ValuesIn(kErrorCases),
                         [](testing::TestParamInfo<ErrorCase> const& info) { return std::string(info.param.name); });

TEST_F(MultiSample, RgbaOnASourceWithoutAlphaIsAccepted)
{
    set("Source", "channels", "rgb");
    set("Fill", "channels", "rgba");
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    ForEachSample(plane, [&](int x, int y, int c) {
        ASSERT_EQ(plane.at(x, y, c), sourceValue(x, y, plane.channels().channels()[static_cast<std::size_t>(c)]));
    });
}

// With no channel selected the node changes nothing: the Source comes out as it is, hole included.
TEST_F(MultiSample, NoSelectedChannelPassesTheSourceThrough)
{
    setHole("Source", 4, 0, 20, 10);
    set("Fill", "channels", "none");
    set("Fill", "sample", "Source Alpha");
    ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgba());
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    ForEachSample(plane, [&](int x, int y, int c) {
        bool const hole = x >= 4 && x < 20 && y < 10;
        Qv::Image::Channel const z = plane.channels().channels()[static_cast<std::size_t>(c)];
        float const expected = z == Chan_Alpha ? (hole ? 0.0f : 1.0f) : hole ? 1000.0f : sourceValue(x, y, z);
        ASSERT_EQ(plane.at(x, y, c), expected) << x << ", " << y << ", " << c;
    });
}

// No stereo pair is needed: a one-view script, and a third view that no pair names, render normally.
TEST_F(MultiSample, RendersWithoutAStereoPair)
{
    struct {
        std::vector<std::string> views;
        int view;
    } const cases[] = {{{"main"}, 1}, {{"left", "right", "centre"}, 3}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.views.size());
        graph.setViews(c.views);
        set("Fill", "sample", "Source Alpha");
        ImagePlane plane(Box(0, 0, 32, 24), false, ChannelSet::rgb());
        Qv::Image::RenderResult const result = render(plane, c.view);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(plane.at(3, 4, 0), sourceValue(3, 4, Qv::Image::Chan_Red, c.view));
    }
}

TEST_F(MultiSample, VectorChannelsFormTwoChannelPlanes)
{
    auto const* planar = dynamic_cast<Qv::Image::PlanarI const*>(graph.node("Fill"));
    ASSERT_NE(planar, nullptr);
    using namespace Qv::Image;
    struct {
        Channel channel;
        ChannelSet plane;
    } const cases[] = {
        {Chan_Forward_U, {Chan_Forward_U, Chan_Forward_V}},       {Chan_Forward_V, {Chan_Forward_U, Chan_Forward_V}},
        {Chan_Backward_U, {Chan_Backward_U, Chan_Backward_V}},    {Chan_Backward_V, {Chan_Backward_U, Chan_Backward_V}},
        {Chan_DisparityL_X, {Chan_DisparityL_X, Chan_DisparityL_Y}},
        {Chan_DisparityL_Y, {Chan_DisparityL_X, Chan_DisparityL_Y}},
        {Chan_DisparityR_X, {Chan_DisparityR_X, Chan_DisparityR_Y}},
        {Chan_DisparityR_Y, {Chan_DisparityR_X, Chan_DisparityR_Y}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(planar->getPlaneFromChannel(c.channel), c.plane) << getName(c.channel);
}

// Requests go to the Source for the selected channels, and to the inputs of the sample and mask modes for
// their channels, only when the asked channels meet the selected ones.
TEST_F(MultiSample, RequestsOnlyWhatTheModesRead)
{
    addSource("Marks");
    addSource("Matte");
    graph.setInput("Fill", 1, "Marks");
    graph.setInput("Fill", 2, "Matte");
    using namespace Qv::Image;
    struct Case {
        char const* name;
        char const* sample;
        char const* mask;
        ChannelSet asked;
        std::vector<std::pair<int, ChannelSet>> expected; // input, channels
    } const cases[] = {
        {"SampleNoneAsksTheSourceOnly", "None", "None", ChannelSet::rgba(), {{0, ChannelSet::rgb()}}},
        {"UnselectedChannelsAskNothing", "Sample Alpha", "Mask Luminance", ChannelSet{Chan_Alpha}, {}},
        {"SampleAndMaskInputs", "Sample Alpha", "Mask Luminance", ChannelSet{Chan_Red},
         {{0, ChannelSet::rgb()}, {1, ChannelSet{Chan_Alpha}}, {2, ChannelSet::rgb()}}},
        {"SourceModesAskTheSource", "Source Inverted Alpha", "Source Alpha", ChannelSet{Chan_Green},
         {{0, ChannelSet::rgb()}, {0, ChannelSet{Chan_Alpha}}, {0, ChannelSet{Chan_Alpha}}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        set("Fill", "sample", c.sample);
        set("Fill", "mask", c.mask);
        Iop const* const fill = graph.node("Fill")->iop();
        ASSERT_NE(fill, nullptr);
        RequestOutput requests;
        fill->getRequests(Box(0, 0, 32, 24), c.asked, 1, requests);
        ASSERT_EQ(requests.requests().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(requests.requests()[i].input, c.expected[i].first) << i;
            EXPECT_EQ(requests.requests()[i].channels, c.expected[i].second) << i;
            EXPECT_EQ(requests.requests()[i].box, Box(0, 0, 32, 24)) << i;
        }
    }
}

// A one-pixel Source has nothing to fill from: it comes out as it is.
TEST_F(MultiSample, OnePixelSourceComesOutAsItIs)
{
    set("Source", "x", "7");
    set("Source", "y", "5");
    set("Source", "r", "8");
    set("Source", "t", "6");
    set("Fill", "sample", "Source Alpha");
    ImagePlane plane(Box(7, 5, 8, 6), false, ChannelSet::rgb());
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    ForEachSample(plane, [&](int x, int y, int c) {
        ASSERT_EQ(plane.at(x, y, c), sourceValue(x, y, plane.channels().channels()[static_cast<std::size_t>(c)]));
    });
}

struct GpuCase {
    char const* name;
    char const* faults;
    char const* warning;
    bool launchesOnGpu; // some kernel ran on the GPU before the fault
};

class MultiSampleOnGpu : public MultiSample, public testing::WithParamInterface<GpuCase> {
protected:
    void SetUp() override
    {
        MultiSample::SetUp();
        graph.setFormat(Qv::Image::Format(kBox.w(), kBox.h()));
        setHole("Source", 3, 2, 29, 13);
        addSource("Matte");
        setHole("Matte", 0, 0, 10, 24);
        graph.setInput("Fill", 2, "Matte");
        set("Fill", "sample", "Source Alpha");
        set("Fill", "mask", "Mask Inverted Alpha");
    }

    // The whole output, rendered over memory the host hands out again (blocks of NaN): the host does not
    // clear the node's plane first, so a sample the node left unwritten would show as NaN.
    ImagePlane renderWithGpuSwitch(bool useGpu)
    {
        set("Fill", "useGPUIfAvailable", useGpu ? "true" : "false");
        PoisonHostPool(kBox);
        ImagePlane plane(kBox, false, ChannelSet::rgb());
        Qv::Image::RenderResult const result = render(plane);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    static inline Box const kBox{0, 0, 512, 512}; // planes of a megabyte and more: the host pools them
};

// A GPU render that fails (a launch, a transfer, memory) is finished on the CPU, with the pixels of a render
// that never touched the GPU, every one of them written.
TEST_P(MultiSampleOnGpu, GivesTheCpuPixels)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    ImagePlane const onCpu = renderWithGpuSwitch(false);

    KRP::Diagnostics::ScopedLaunchLog log;
    testing::internal::CaptureStdout();
    ImagePlane const onGpu = renderWithGpuSwitch(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);

    bool ranOnGpu = false;
    for (auto const& record : log.records())
        ranOnGpu = ranOnGpu || record.deviceName == "Simulated GPU 0";
    EXPECT_EQ(ranOnGpu, GetParam().launchesOnGpu);
    ForEachSample(onCpu, [&](int x, int y, int c) {
        ASSERT_TRUE(std::isfinite(onCpu.at(x, y, c))) << x << ", " << y;
        ASSERT_EQ(onGpu.at(x, y, c), onCpu.at(x, y, c)) << x << ", " << y;
    });
}

// The Source's 32 x 24 box makes five pull-push levels: on the GPU the first two pulls in one launch, two more
// pulls, two pushes and the last two pushes in one launch into the output, then the mask's merge. The launch
// failing midway is the one into the output.
INSTANTIATE_TEST_SUITE_P(
    Faults, MultiSampleOnGpu,
    testing::Values(GpuCase{"NoFault", "", "", true},
                    GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n", true},
                    GpuCase{"LaunchFailsMidway", "launch-fail-after=5", "Warning: switching to CPU.\n", true},
                    GpuCase{"TransfersFail", "copy-fail",
                            "Warning: GPU failed, switching to CPU: Pixel transfer to or from Simulated GPU 0 failed: "
                            "OpenCL error CL_OUT_OF_RESOURCES.\n",
                            false},
                    GpuCase{"MemoryRunsOut", "alloc-fail-after=5", "Warning: not enough memory on GPU, switching to CPU.\n",
                            false}),
    [](testing::TestParamInfo<GpuCase> const& info) { return std::string(info.param.name); });

// Out of GPU memory at each allocation of the render in turn (the reproduction: an RGBA Source with
// an alpha-0 hole, sampled by its alpha), up to a render where every allocation fits: the output is the CPU
// render's, bit for bit, every sample written although the memory it is made on held NaN. Each render makes
// its own script inside its own simulated GPU, so that no render depends on what ran before.
TEST(MultiSampleOutOfGpuMemory, AtAnyAllocationGivesTheCpuPixelsBitForBit)
{
    Qv::Image::PluginLoader::Failure failure;
    ASSERT_TRUE(Qv::Image::PluginLoader::load(NodeTesting::PluginFile("B_MultiSample"), &failure)) << failure.reason;
    auto const renderFill = [](int value, bool useGpu, std::string* out) {
        Box const box(0, 0, 512, 512); // planes of a megabyte and more: the host pools them
        Qv::Image::Graph script;
        script.setFormat(Qv::Image::Format(box.w(), box.h()));
        script.addNode(SourceNode::kClassName, "Source");
        script.node("Source")->knob("value")->fromText(std::to_string(value));
        char const* const hole[][2] = {{"holeX", "3"}, {"holeY", "2"}, {"holeR", "29"}, {"holeT", "13"}};
        for (auto const& [knob, value] : hole)
            script.node("Source")->knob(knob)->fromText(value);
        script.addNode(kNodeClass, "Fill");
        script.setInput("Fill", 0, "Source");
        script.node("Fill")->knob("sample")->fromText("Source Alpha");
        script.node("Fill")->knob("useGPUIfAvailable")->fromText(useGpu ? "true" : "false");
        ImagePlane plane(box, false, ChannelSet::rgba());
        PoisonHostPool(box);
        testing::internal::CaptureStdout();
        Qv::Image::RenderResult const result = script.render("Fill", script.context(1, 1), plane);
        *out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    };
    for (int n = 0;; ++n) {
        SCOPED_TRACE("alloc-fail-after=" + std::to_string(n));
        ASSERT_LT(n, 64) << "the render never fitted";
        std::string out;
        std::optional<ImagePlane> onGpu;
        {
            KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", "alloc-fail-after=" + std::to_string(n));
            onGpu.emplace(renderFill(n, true, &out));
        }
        std::string cpuOut;
        ImagePlane const onCpu = renderFill(n, false, &cpuOut);
        ForEachSample(onCpu, [&](int x, int y, int c) {
            float const want = onCpu.at(x, y, c);
            float const got = onGpu->at(x, y, c);
            ASSERT_TRUE(std::isfinite(want)) << x << ", " << y << ", " << c;
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << x << ", " << y << ", " << c << ": " << got;
        });
        if (out.empty())
            break;
        EXPECT_EQ(out, "Warning: not enough memory on GPU, switching to CPU.\n");
    }
}

} // namespace
