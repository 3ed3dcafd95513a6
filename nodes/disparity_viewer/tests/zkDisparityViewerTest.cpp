// B_DisparityViewer loaded from its plug-in file and rendered through the host: its class, knobs and help,
// the coupling of the percent and pixel limits and the enabling by display, each display on the example pair
// (whose disparity is exact) against the display drawn directly from the pair's own pixels, the violation
// tint pixel by pixel, a Source without disparity, and disparity that is not a number or infinite.

#include "zkDisparityViewerTestNodes.h"
#include "zkOcclusionDetectorTestNodes.h"

#include <displays/zkViewerDisplays.h>

#include "Tembra/ExamplePair.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobSet.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/PluginLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;
using Zelkor::Viewer::ViewRole;

// The class name ends in 4_0 while the display name checked below does not, so nodes are added
// under one name and shown under another.
const char* const kNodeClass = "B_DisparityViewer4_0";
// At 320 pixels wide, one percent of the width is 3.2 pixels; the limits worked out in the tests
// depend on this number.
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kLeft = 1, kRight = 2; // host views

std::string PluginFile()
{
    // Without TEMBRA_BUILD_DIR the path is relative to the working directory, so the program then
    // has to run in a directory that sits beside plugins.
    const char* build = std::getenv("TEMBRA_BUILD_DIR");
    return std::string(build != nullptr ? build : "..") + "/plugins/B_DisparityViewer.so";
}

// Channels are looked up by name, so the order in which the image stores them does not matter; the
// texture gets red, green, blue, alpha. Pixels are read from (0, 0) on, which takes an image box
// that starts at the origin.
ZkTextureRGBAF ColourOf(const Tembra::ImageBuffer& image)
{
    ZkTextureRGBAF texture(image.box.width(), image.box.height());
    const char* const names[] = {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"};
    for (int y = 0; y < texture.height(); ++y)
        for (int x = 0; x < texture.width(); ++x)
            for (int c = 0; c < 4; ++c)
                (*texture.texel(x, y))[c] = image.pixel(x, y)[image.channelIndex(names[c])];
    return texture;
}

// "disparityR" or "disparityL" of an image.
ZkTextureVec2 DisparityOf(const Tembra::ImageBuffer& image, const std::string& layer)
{
    ZkTextureVec2 texture(image.box.width(), image.box.height());
    // Looked up once before the loops, since a channel has the same index throughout the image.
    const int cx = image.channelIndex(layer + ".x"), cy = image.channelIndex(layer + ".y");
    for (int y = 0; y < texture.height(); ++y)
        for (int x = 0; x < texture.width(); ++x)
            *texture.texel(x, y) = GvVec2(image.pixel(x, y)[cx], image.pixel(x, y)[cy]);
    return texture;
}

// Gives each test a fresh graph in which Pair feeds View, while the plug-in is loaded once for the
// whole suite. Tests that check pixels render View and compare it with values worked out beside
// the node.
class DisparityViewer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Qv::Image::PluginLoader::Failure failure;
        // A failed load is only recorded here; SetUp turns it into a failure of each test, with
        // the reason in the message.
        loaded = Qv::Image::PluginLoader::load(PluginFile(), &failure);
        loadFailure = failure.reason;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests need not check
        // for the plug-in themselves.
        ASSERT_TRUE(loaded) << PluginFile() << ": " << loadFailure;
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.addNode(OcclusionTesting::PairNode::kClassName, "Pair");
        graph.addNode(kNodeClass, "View");
        graph.setInput("View", 0, "Pair");
    }

    // A missing knob is reported as a non-fatal failure and comes back as null, which set tests
    // for before it uses the pointer.
    Qv::Image::Knob* knob(const char* name, const std::string& node = "View")
    {
        Qv::Image::Knob* k = graph.node(node)->knob(name);
        EXPECT_NE(k, nullptr) << node << "." << name;
        return k;
    }
    void set(const char* name, const std::string& text, const std::string& node = "View")
    {
        if (Qv::Image::Knob* k = knob(name, node)) {
            // The value is given in its text form, so an enumeration entry carries its own quotes
            // inside the string. The assertion leaves only this helper; the calling test goes on.
            ASSERT_NO_THROW(k->fromText(text)) << name << " = " << text;
        }
    }

    // The node's rgba in a view; the render's result in *result.
    ImagePlane render(int view, Qv::Image::RenderResult* result = nullptr)
    {
        // The plane takes its size from the graph's format at the time of the call, so a test that
        // changes the format gets a plane of the new size.
        ImagePlane plane(graph.format().box(), false, ChannelSet::rgba());
        const Qv::Image::RenderResult r = graph.render("View", graph.context(1, view), plane);
        // A caller that passes result judges the outcome itself, which lets a test expect an
        // error; otherwise a failed render counts as a test failure.
        if (result)
            *result = r;
        else
            EXPECT_TRUE(r.ok) << r.error;
        return plane;
    }

    // Compares without any tolerance, and a NaN on either side counts as a difference because it
    // is unequal to everything. The loops run over the expected texture, so the plane must be at
    // least that large.
    static void ExpectSame(const ImagePlane& plane, const ZkTextureRGBAF& expected)
    {
        using namespace Qv::Image;
        const Channel channels[] = {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha};
        // Counts all differences but prints only the first four, since ++differences < 5 holds for
        // 1 to 4. A wholly wrong 320 x 180 image would otherwise print 230400 messages.
        int differences = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                for (int c = 0; c < 4; ++c)
                    if (plane.at(x, y, plane.chanNo(channels[c])) != (*expected.texel(x, y))[c] && ++differences < 5)
                        ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": "
                                      << plane.at(x, y, plane.chanNo(channels[c])) << " instead of "
                                      << (*expected.texel(x, y))[c];
        EXPECT_EQ(differences, 0);
    }

    // Static because SetUpTestSuite runs without a test object; SetUp reads both values for each
    // test.
    static inline bool loaded = false;
    static inline std::string loadFailure;
    Qv::Image::Graph graph;
    // Has the size that SetUp gives the graph, so pixel (x, y) here corresponds to pixel (x, y) of
    // the render.
    const Tembra::Examples::StereoImages pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
};

TEST_F(DisparityViewer, RegistersItsClassKnobsAndHelp)
{
    Qv::Image::Op* node = graph.node("View");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_DisparityViewer");
    EXPECT_EQ(node->minimum_inputs(), 1);
    EXPECT_EQ(node->maximum_inputs(), 1);
    char buffer[64];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    // A search backwards from position 0 can match only at the very start, so this checks the
    // beginning of the help and leaves the rest open.
    EXPECT_EQ(std::string(node->node_help()).rfind("B_DisparityViewer 4.08\n\nB_DisparityViewer provides a tool", 0), 0u)
        << node->node_help();

    struct KnobCase {
        const char* name;
        const char* kind;
        const char* label;
        const char* value;
        double min, max; // no range when min > max
    };
    // The pixel defaults are the percent defaults on a width of 1920: -1 percent gives -19.2 and 2
    // percent gives 38.4. They are unrounded, unlike the values the coupling writes later.
    const KnobCase cases[] = {
        {"display", "enumeration", "Display", "\"Disparity Vectors\"", 1, 0},
        {"disparityRColour", "colour with alpha", "disparityR", "[1,0,0,0.5]", 1, 0},
        {"disparityLColour", "colour with alpha", "disparityL", "[0,1,0,0.5]", 1, 0},
        {"showBothDirections", "bool", "Show Both Directions", "false", 1, 0},
        {"spacing", "int", "Vector Spacing", "30", 1, 1000},
        {"histogramRange", "enumeration", "Histogram Range", "\"User Defined\"", 1, 0},
        {"histogramRangeMinPct", "float", "Histogram Min", "-2.5", -10, 10},
        {"histogramRangeMaxPct", "float", "Histogram Max", "4", -10, 10},
        {"negativeParallaxLimitInPct", "float", "Negative Limit", "-1", -10, 0},
        {"negativeParallaxLimitInPixels", "float", "Pixels", "-19.2", 1, 0},
        {"positiveParallaxLimitInPct", "float", "Positive Limit", "2", 0, 10},
        {"positiveParallaxLimitInPixels", "float", "Pixels", "38.4", 1, 0},
        {"negativeViolationColour", "colour with alpha", "Negative Violation", "[1,0,0,0.5]", 1, 0},
        {"positiveViolationColour", "colour with alpha", "Positive Violation", "[0,1,0,0.5]", 1, 0},
    };
    for (const KnobCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Qv::Image::Knob* k = knob(c.name);
        ASSERT_NE(k, nullptr);
        EXPECT_STREQ(k->kindName(), c.kind);
        EXPECT_EQ(k->label(), c.label);
        // Floats are compared as numbers after rounding both sides to float, because the text of a
        // value such as -19.2 depends on the precision it is held and printed in.
        if (std::string(c.kind) == "float")
            EXPECT_FLOAT_EQ(float(k->value()), std::stof(c.value));
        else
            EXPECT_EQ(k->toText(), c.value);
        EXPECT_FALSE(k->tooltip().empty());
        EXPECT_EQ(k->hasRange(), c.min <= c.max);
        if (c.min <= c.max) {
            EXPECT_EQ(k->rangeMin(), c.min);
            EXPECT_EQ(k->rangeMax(), c.max);
        }
    }
    EXPECT_TRUE(knob("spacing")->hasFlag(0x10));
    for (const char* pixels : {"negativeParallaxLimitInPixels", "positiveParallaxLimitInPixels"})
        EXPECT_FALSE(knob(pixels)->hasFlag(Qv::Image::KNOB_STARTLINE)) << pixels;
    // The long runs of spaces belong to the tooltip and are compared too.
    EXPECT_EQ(knob("display")->tooltip(),
              "What disparity information to display.               Use 'Vectors' to review the alignment of disparity "
              "vectors.               Use 'Histogram' to review the disparity distribution and measure parallax "
              "limits.               Use 'Violation' to review where disparity exceeds the parallax limits in the "
              "image.");
    EXPECT_EQ(knob("viewPair")->label(), "Views to Use");
}

// The pixel limits follow the percent limits for the Source's width (320 here), halves rounded up; a
// pixel limit typed by hand sets its percent limit unrounded.
TEST_F(DisparityViewer, PercentAndPixelLimitsMoveTogether)
{
    set("negativeParallaxLimitInPct", "-1.5"); // -4.8 pixels
    set("positiveParallaxLimitInPct", "2.5");  // 8
    // -4.8 + 0.5 is -4.3, and the whole number below that is -5. The other limit, 2.5 percent of
    // 320, is exactly 8 and needs no rounding.
    EXPECT_EQ(knob("negativeParallaxLimitInPixels")->value(), -5.0);
    EXPECT_EQ(knob("positiveParallaxLimitInPixels")->value(), 8.0);
    set("negativeParallaxLimitInPct", "-0.78125"); // -2.5 pixels exactly
    set("positiveParallaxLimitInPct", "0.78125");  // 2.5
    // Halves show which rounding is used: floor(-2.5 + 0.5) is -2 and floor(2.5 + 0.5) is 3, while
    // rounding away from zero would give -3. 0.78125 is 25/32, which binary holds exactly, so the
    // products really are halves.
    EXPECT_EQ(knob("negativeParallaxLimitInPixels")->value(), -2.0);
    EXPECT_EQ(knob("positiveParallaxLimitInPixels")->value(), 3.0);
    // Turning the rounded -2 pixels back into percent would give -0.625, so the pixel update must
    // not feed back into the percent knob.
    EXPECT_EQ(knob("negativeParallaxLimitInPct")->value(), -0.78125) << "the master keeps its value";
    set("negativeParallaxLimitInPixels", "-19");
    // -19 of 320 pixels is -5.9375 percent.
    EXPECT_FLOAT_EQ(float(knob("negativeParallaxLimitInPct")->value()), float(100.0 * -19.0 / 320.0));
    set("positiveParallaxLimitInPixels", "7.5");
    // 7.5 pixels become 2.34375 percent; rounding to 8 pixels first would give 2.5.
    EXPECT_FLOAT_EQ(float(knob("positiveParallaxLimitInPct")->value()), float(100.0 * 7.5 / 320.0));

    // Opening the panel rewrites both pixel limits from the percent limits, here for a width of 1920.
    Qv::Image::Graph wide;
    // A separate graph leaves the fixture's at 320 pixels. FieldNode takes its size from the
    // script format, which makes this Source 1920 wide.
    wide.setFormat(Qv::Image::Format(1920, 1080));
    wide.addNode(ViewerTesting::FieldNode::kClassName, "Field");
    Qv::Image::Op* view = wide.addNode(kNodeClass, "View");
    wide.setInput("View", 0, "Field");
    // No limit is typed here: -1 and 2 percent of 1920 are -19.2 and 38.4 pixels, which round to
    // -19 and 38.
    view->knobSet().openPanel(); // from the defaults -19.2 and 38.4
    EXPECT_EQ(view->knob("negativeParallaxLimitInPixels")->value(), -19.0);
    EXPECT_EQ(view->knob("positiveParallaxLimitInPixels")->value(), 38.0);
}

TEST_F(DisparityViewer, LimitsStayWithoutASource)
{
    // Alone has no input and so no width to convert with. The percent limit and the pixel limit
    // set below must each leave their partner at its default, even after the panel is opened.
    graph.addNode(kNodeClass, "Alone");
    set("negativeParallaxLimitInPct", "-3", "Alone");
    set("positiveParallaxLimitInPixels", "12", "Alone");
    graph.node("Alone")->knobSet().openPanel();
    // The default is held in single precision, so the exact comparison needs -19.2f widened to
    // double; the double -19.2 is a different number.
    EXPECT_EQ(knob("negativeParallaxLimitInPixels", "Alone")->value(), double(-19.2f));
    EXPECT_EQ(knob("positiveParallaxLimitInPct", "Alone")->value(), 2.0);
}

TEST_F(DisparityViewer, EnablesTheKnobsOfTheChosenDisplay)
{
    struct Case {
        const char* display;
        const char* range;
        bool vectors, histogramRange, userRange, limits;
    };
    // The two range bounds need both the histogram display and the User Defined range, while the
    // limits serve the histogram and the violations alike. The first row pairs the vectors with
    // User Defined to show that the range alone does not enable the bounds once the panel has
    // opened.
    const Case cases[] = {
        {"Disparity Vectors", "User Defined", true, false, false, false},
        {"Parallax Histogram", "User Defined", false, true, true, true},
        {"Parallax Histogram", "Automatic", false, true, false, true},
        {"Parallax Violation", "User Defined", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display) + ", " + c.range);
        set("histogramRange", std::string("\"") + c.range + "\"");
        set("display", std::string("\"") + c.display + "\"");
        graph.node("View")->knobSet().openPanel();
        for (const char* k : {"disparityRColour", "disparityLColour", "showBothDirections", "spacing"})
            EXPECT_EQ(knob(k)->isEnabled(), c.vectors) << k;
        EXPECT_EQ(knob("histogramRange")->isEnabled(), c.histogramRange);
        for (const char* k : {"histogramRangeMinPct", "histogramRangeMaxPct"})
            EXPECT_EQ(knob(k)->isEnabled(), c.userRange) << k;
        for (const char* k : {"negativeParallaxLimitInPct", "negativeParallaxLimitInPixels", "positiveParallaxLimitInPct",
                              "positiveParallaxLimitInPixels", "negativeViolationColour", "positiveViolationColour"})
            EXPECT_EQ(knob(k)->isEnabled(), c.limits) << k;
    }
    // The range switch enables its two bounds whatever the display shows.
    set("display", "\"Disparity Vectors\"");
    set("histogramRange", "\"Automatic\"");
    set("histogramRange", "\"User Defined\"");
    // The loop ended on User Defined, so the range goes through Automatic first to make the second
    // set a real change. The panel is not opened again here, which is why the bounds can be on
    // with a display that has them off in the table.
    EXPECT_TRUE(knob("histogramRangeMinPct")->isEnabled());
    set("histogramRange", "\"Automatic\"");
    EXPECT_FALSE(knob("histogramRangeMaxPct")->isEnabled());
}

// Each display of each view is the display drawn directly from the pair's pixels: the node reads the
// left view's disparity, right to left for the right view.
TEST_F(DisparityViewer, DrawsEachDisplayFromTheLeftViewsDisparity)
{
    // Both fields are read from the left image whichever view is rendered, and the vector drawing
    // is handed both of them.
    const ZkTextureVec2 leftToRight = DisparityOf(pair.left, "disparityR");
    const ZkTextureVec2 rightToLeft = DisparityOf(pair.left, "disparityL");
    struct Case {
        const char* display;
        int view;
        bool both;
    };
    const Case cases[] = {
        {"Disparity Vectors", kLeft, false}, {"Disparity Vectors", kRight, false}, {"Disparity Vectors", kLeft, true},
        {"Parallax Histogram", kLeft, false}, {"Parallax Histogram", kRight, false},
        {"Parallax Violation", kLeft, false}, {"Parallax Violation", kRight, false},
    };
    set("spacing", "20");
    set("histogramRange", "\"Automatic\"");
    set("negativeParallaxLimitInPixels", "-9");
    // The limit of -9 lies between the pair's parallaxes of -3 and -10, so the left view has
    // something to tint; with a limit below -19 the violation display would look just like the
    // Source.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display) + (c.view == kLeft ? " left" : " right") + (c.both ? " both" : ""));
        set("display", std::string("\"") + c.display + "\"");
        set("showBothDirections", c.both ? "true" : "false");
        const ViewRole role = c.view == kLeft ? ViewRole::kLeft : ViewRole::kRight;
        // The colour belongs to the rendered view, but the disparity below stays that of the left
        // image: disparityR for the left view, disparityL for the right.
        ZkTextureRGBAF expected = ColourOf(c.view == kLeft ? pair.left : pair.right);
        ZkTextureVec2 disparity = DisparityOf(pair.left, c.view == kLeft ? "disparityR" : "disparityL");
        ZkTextureF parallax;
        Zelkor::Viewer::MakeParallax(disparity, role, parallax);
        const std::string display = c.display;
        if (display == "Disparity Vectors") {
            Zelkor::Viewer::VectorSettings settings;
            // The settings repeat the knob values set before the loop, so a change to one has to
            // be made in the other.
            settings.spacing = 20;
            settings.showBothDirections = c.both;
            Zelkor::Viewer::DisparityPoints points;
            Zelkor::Viewer::DrawDisparityVectors(expected, ZkRectI{0, 0, kWidth, kHeight}, &leftToRight, &rightToLeft,
                                                 role, settings, points);
        } else if (display == "Parallax Histogram") {
            Zelkor::Viewer::HistogramSettings settings;
            // Stands for the Automatic range chosen on the knob.
            settings.range = 0;
            // Only the negative limit is set, here and on the node; the positive one keeps its
            // default on both sides.
            settings.negativeLimitPx = -9.0f;
            Zelkor::Viewer::DrawParallaxHistogram(expected, parallax, settings);
        } else {
            Zelkor::Viewer::ViolationSettings settings;
            settings.negativeLimitPx = -9.0f;
            Zelkor::Viewer::DrawParallaxViolations(expected, parallax, settings);
        }
        // Equality is exact, so the node has to arrive at the same colour, parallax and settings
        // as the direct drawing.
        ExpectSame(render(c.view), expected);
    }
}

// With the pair's parallax of -3 (background), -10 (mid plane) and -19 (near disc) pixels and the limits
// -9 and 2: the two nearer planes go halfway to red with their alpha kept, the background stays.
TEST_F(DisparityViewer, TintsTheViolationsBeyondTheLimits)
{
    set("display", "\"Parallax Violation\"");
    set("negativeParallaxLimitInPixels", "-10");
    set("positiveParallaxLimitInPixels", "2");
    // -10 pixels is -3.125 percent of 320, which a float holds exactly, so the limit survives a
    // conversion to percent and back. A limit slightly off would move the pixels at exactly -10 to
    // the wrong side.
    const ImagePlane plane = render(kLeft);
    const int dx = pair.left.channelIndex("disparityR.x");
    int tinted = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float* source = pair.left.pixel(x, y);
            // For the left view the parallax is the x of disparityR as it stands, sign included.
            const float parallax = source[dx];
            // The comparison is strict: of -3, -10 and -19 only -19 lies beyond -10, so the near
            // disc alone is tinted. No parallax is positive, so the limit of 2 is not reached.
            const bool violation = parallax < -10.0f; // -10 itself is allowed
            tinted += violation;
            // The default colour [1,0,0,0.5] is mixed in by its alpha of 0.5. A red of 0.4 becomes
            // 0.4 + 0.6 * 0.5 = 0.7 and a green of 0.4 becomes 0.2.
            const float expected[4] = {violation ? source[0] + (1.0f - source[0]) * 0.5f : source[0],
                                       violation ? source[1] * 0.5f : source[1],
                                       violation ? source[2] * 0.5f : source[2], source[3]};
            for (int c = 0; c < 4; ++c)
                ASSERT_FLOAT_EQ(plane.at(x, y, c), expected[c]) << x << ", " << y << " parallax " << parallax;
        }
    // Makes sure the tint was really exercised; without violations the loop would pass on an
    // untouched Source.
    EXPECT_GT(tinted, 1000);
}

TEST_F(DisparityViewer, ASourceWithoutDisparityFailsWithTheNodesError)
{
    set("channels", "rgba", "Pair");
    for (const char* display : {"Disparity Vectors", "Parallax Histogram", "Parallax Violation"}) {
        SCOPED_TRACE(display);
        set("display", std::string("\"") + display + "\"");
        // Pair still delivers its colour, yet each display has to fail rather than pass it
        // through. Handing over result keeps render from reporting this expected failure itself.
        Qv::Image::RenderResult result;
        render(kLeft, &result);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "Input Source missing disparity");
    }
}

// Disparity that is not a number or infinite: the histogram draws its axes alone, violations leave those
// pixels as they are, vectors there have length 0; nothing fails.
TEST_F(DisparityViewer, NonFiniteDisparityDrawsWhatItCan)
{
    graph.addNode(ViewerTesting::FieldNode::kClassName, "Field");
    // Field takes the place of Pair on input 0, so the disparity can be set as text.
    graph.setInput("View", 0, "Field");
    set("histogramRange", "\"Automatic\"");
    struct Case {
        const char* left;
        const char* right;
    };
    // Covers a half without usable values, an image with no finite value at all, and both
    // infinities. The finite -30 and 50 lie beyond the default limits of -19.2 and 38.4 pixels,
    // one on each side.
    for (const Case& c : {Case{"nan", "-30"}, Case{"nan", "nan"}, Case{"inf", "-30"}, Case{"-inf", "50"}}) {
        SCOPED_TRACE(std::string(c.left) + " | " + c.right);
        set("left", c.left, "Field");
        set("right", c.right, "Field");
        ZkTextureVec2 disparity(kWidth, kHeight);
        // Repeats what FieldNode produces: the same strtof conversion, the same split at column
        // 160 and a y of 0.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                *disparity.texel(x, y) = GvVec2(std::strtof(x < kWidth / 2 ? c.left : c.right, nullptr), 0.0f);
        ZkTextureF parallax;
        Zelkor::Viewer::MakeParallax(disparity, ViewRole::kLeft, parallax);
        // Returns a new copy on each call, because the drawing functions change the texture they
        // are given.
        const auto source = [] {
            ZkTextureRGBAF t(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    for (int k = 0; k < 4; ++k)
                        (*t.texel(x, y))[k] = ViewerTesting::FieldNode::kColour[k];
            return t;
        };

        set("display", "\"Parallax Histogram\"");
        ZkTextureRGBAF chart = source();
        Zelkor::Viewer::HistogramSettings histogram;
        histogram.range = 0;
        Zelkor::Viewer::DrawParallaxHistogram(chart, parallax, histogram);
        ExpectSame(render(kLeft), chart);

        set("display", "\"Parallax Violation\"");
        ZkTextureRGBAF tinted = source();
        Zelkor::Viewer::DrawParallaxViolations(tinted, parallax, Zelkor::Viewer::ViolationSettings{});
        const ImagePlane violations = render(kLeft);
        ExpectSame(violations, tinted);
        // Column 0 lies in the left half. NaN compares false with both limits, so the red there
        // stays 0.25, where a negative tint would give 0.625. Infinite values are checked by the
        // comparison above alone.
        if (std::isnan(std::strtof(c.left, nullptr))) {
            EXPECT_EQ(violations.at(0, 0, 0), ViewerTesting::FieldNode::kColour[0]);
        }

        set("display", "\"Disparity Vectors\"");
        // Only the success of the render is checked here, which render does itself when no result
        // is passed.
        render(kLeft);
    }
}

// A histogram needs 100 x 100 pixels: a smaller Source comes through unchanged.
TEST_F(DisparityViewer, SmallImagesPassTheSourceThroughTheHistogram)
{
    // The width is one pixel short while the height is sufficient, so a single side below 100 must
    // be enough to skip the chart.
    graph.setFormat(Qv::Image::Format(99, 120));
    set("display", "\"Parallax Histogram\"");
    // The fixture's pair is 320 x 180, so the expected image is made again at the new size.
    const Tembra::Examples::StereoImages small = Tembra::Examples::MakeExamplePair(99, 120, 1);
    ExpectSame(render(kLeft), ColourOf(small.left));
}

} // namespace
