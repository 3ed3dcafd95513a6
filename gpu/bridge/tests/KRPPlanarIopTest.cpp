// The planar node base: the three render handlers and their texts, progress through the node and through a
// BinoqProgress, the render state.
#include "BridgeTestNodes.h"

#include "bridge/zkBinoqProgress.h"
#include "bridge/zkKRPPlanarIop.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace BridgeTesting;
using Zelkor::KRPSupport::RenderInfo;
using Zelkor::KRPSupport::RenderState;

// One way for the node's render to end, and what the host should then see. An interruption counts
// as ok with an empty text, so error alone does not tell it from a normal return.
struct HandlerCase {
    char const* name;
    ThrowMode mode;
    bool ok;
    char const* error;
};

class RenderHandlerTest : public testing::TestWithParam<HandlerCase> {};

TEST_P(RenderHandlerTest, SetsTheIntendedErrorText)
{
    HandlerCase const& c = GetParam();
    Qv::Image::Graph graph;
    graph.addNode("BridgeTestThrower", "thrower");
    // The knob picks how the node's render ends, so it has to be set before the graph renders.
    graph.node("thrower")->knob("mode")->setValue(c.mode);
    // Filled by the callback during the render. The same three fractions are expected in each
    // mode, so an exception may neither lose a progress step nor add one.
    std::vector<double> fractions;
    Qv::Image::RenderOptions options;
    options.progress = [&](std::string const&, double fraction, std::string const&) { fractions.push_back(fraction); };
    Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, 4, 4), false, Qv::Image::ChannelSet::rgba());
    Qv::Image::RenderResult const result = graph.render("thrower", graph.context(1.0, 1), plane, options);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, c.error);
    // 0.25 from the node, 0.75 and 1 (dismissed) through a child sink on [0.5, 1].
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.75, 1.0}));
}

// Only a core exception with a non-empty user message gets its own text through to the host. A
// missing or empty message, a standard exception and any other thrown value share the general
// text.
INSTANTIATE_TEST_SUITE_P(
    Modes, RenderHandlerTest,
    testing::Values(HandlerCase{"Returns", kReturn, true, ""},
                    HandlerCase{"InterruptedIsSilent", kInterrupted, true, ""},
                    HandlerCase{"CoreUserMessage", kCoreWithMessage, false, "Device gpu0 failed"},
                    HandlerCase{"CoreWithoutUserMessage", kCoreWithoutMessage, false,
                                "Exception while running kernel on device"},
                    HandlerCase{"CoreEmptyUserMessage", kCoreEmptyMessage, false,
                                "Exception while running kernel on device"},
                    HandlerCase{"StandardException", kStandard, false, "Exception while running kernel on device"},
                    HandlerCase{"AnythingElse", kOther, false, "Exception while running kernel on device"}),
    [](testing::TestParamInfo<HandlerCase> const& info) { return std::string(info.param.name); });

TEST(RenderHandler, TheDefaultRenderOfTheStereoBaseWritesNothingAndSetsNoError)
{
    Qv::Image::Graph graph;
    graph.addNode("BridgeTestPattern", "source");
    graph.addNode("BridgeTestBase", "base");
    // The base has a connected input, so the zero read below also shows that the default render
    // does not pass its input through.
    graph.setInput("base", 0, "source");
    Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, 8, 6), false, Qv::Image::ChannelSet::rgba());
    Qv::Image::RenderResult const result = graph.render("base", graph.context(1.0, 1), plane);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(plane.at(5, 5, 0), 0.0f);
}

TEST(RenderState, AFailureHoldsUntilTheRequestChanges)
{
    RenderState state;
    EXPECT_TRUE(state.isOK());
    RenderInfo const request(Qv::Image::Hash(42), Qv::Image::Box(0, 0, 10, 10));
    // The request is stored before the failure is set, because update clears the failure when it
    // is given a different request.
    state.update(request);
    state.setLastRenderFailed(true);
    // Repeating the same hash and box keeps the failure, so isOK stays false for a render that
    // would only fail again.
    state.update(request);
    EXPECT_FALSE(state.isOK());
    // The hash is unchanged and the box is one pixel wider, 11 instead of 10. That alone makes it
    // a new request and clears the failure.
    state.update(RenderInfo(Qv::Image::Hash(42), Qv::Image::Box(0, 0, 11, 10)));
    EXPECT_TRUE(state.isOK());
}

TEST(RenderInfo, TheDefaultMatchesOnlyAnAllOnesHash)
{
    RenderInfo const empty;
    EXPECT_EQ(empty.hash().value(), ~0ULL);
    // A hash one below all ones, with a default box, already differs from the default value.
    EXPECT_NE(empty, RenderInfo(Qv::Image::Hash(~0ULL - 1), Qv::Image::Box()));
    // Equality needs both hash and box to match, and a box of four zeros equals a default one. A
    // request with these exact values would therefore look like the default.
    EXPECT_EQ(empty, RenderInfo(Qv::Image::Hash(~0ULL), Qv::Image::Box(0, 0, 0, 0)));
}

// A sink that records what reaches it, as the end of a chain.
struct RecordingSink : Zelkor::Base::Progress {
    void report(float x) override { values.push_back(x); }
    // The text is copied into a string, so the caller's pointer need not stay valid after the
    // call.
    void message(char const* text) override { messages.push_back(text); }
    std::vector<float> values;
    std::vector<std::string> messages;
};

TEST(BinoqProgress, AChildMapsOntoItsParentsInterval)
{
    RecordingSink root;
    // The child keeps reporting to root through the pointer, so root is declared first and
    // destroyed last.
    Zelkor::Binoq::BinoqProgress child(&root, 0.5f, 1.0f);
    // Half of the child's range lands at 0.5 + 0.5 * (1.0 - 0.5) = 0.75. These values are exact in
    // binary, so the comparison below needs no tolerance.
    child.report(0.5f);
    child.message("solving");
    // Compared while the child still exists, so the list holds just what the report call passed
    // on.
    EXPECT_EQ(root.values, std::vector<float>{0.75f});
    EXPECT_EQ(root.messages, std::vector<std::string>{"solving"});
}

TEST(BinoqProgress, AChildWithoutParentDropsEverything)
{
    // A null parent is allowed: reports and messages end here without an error.
    Zelkor::Binoq::BinoqProgress orphan(nullptr, 0.0f, 1.0f);
    EXPECT_NO_THROW(orphan.report(0.5f));
    EXPECT_NO_THROW(orphan.message("nothing"));
}

} // namespace
