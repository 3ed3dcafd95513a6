// Knob and frame-range utilities: casts (rounding, NaN and huge values), knobs by name with a fall-back,
// the inputs' common frame range.
#include "BridgeGraph.h"

#include "bridge/zkZYKUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

using namespace BridgeTesting;
using namespace Zelkor::ZYKSupport;

TEST(CastKnobValue, RoundsHalvesToEvenAndClampsWhatIntCannotHold)
{
    // One input with the result expected from each integer cast; the float and bool casts are
    // checked separately below the loop.
    struct Case {
        double value;
        int asInt;
        unsigned asUnsigned;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // The ties 2.5 and 3.5 give 2 and 4: rounding half up would give 3 for the first, truncation 3
    // for the second. The unsigned column stops at INT_MAX, not UINT_MAX, and negative values
    // become 0 instead of wrapping.
    Case const cases[] = {{2.5, 2, 2u},       {3.5, 4, 4u},       {-3.0, -3, 0u},         {-2.5, -2, 0u},
                          {0.49, 0, 0u},      {nan, 0, 0u},       {inf, INT_MAX, INT_MAX}, {-inf, INT_MIN, 0u},
                          {1e300, INT_MAX, INT_MAX}, {-1e300, INT_MIN, 0u}};
    for (Case const& c : cases) {
        EXPECT_EQ(CastKnobValue<int>(c.value), c.asInt) << c.value;
        EXPECT_EQ(CastKnobValue<unsigned int>(c.value), c.asUnsigned) << c.value;
    }
    EXPECT_FALSE(CastKnobValue<bool>(0.0));
    // Bool tests for non-zero without rounding first: -0.5 rounded to an integer would be 0, hence
    // false. NaN also counts as true, although the integer casts turn it into 0.
    EXPECT_TRUE(CastKnobValue<bool>(-0.5));
    EXPECT_TRUE(CastKnobValue<bool>(nan));
    EXPECT_EQ(CastKnobValue<float>(0.1), 0.1f);
    float const largest = std::numeric_limits<float>::max();
    // A finite double beyond float's range is clamped to the largest finite float, while a true
    // infinity stays infinite.
    EXPECT_EQ(CastKnobValue<float>(1e300), largest);
    EXPECT_EQ(CastKnobValue<float>(-1e300), -largest);
    EXPECT_EQ(CastKnobValue<float>(inf), std::numeric_limits<float>::infinity());
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(CastKnobValue<float>(nan)));
}

TEST(ManagedKnobs, ReadAndWriteByNameWithAFallBack)
{
    BridgeGraph g;
    Qv::Image::Op* source = g.graph.node("source");
    EXPECT_EQ(GetManagedKnobValue<int>(source, "r", -1, false), 8);
    EXPECT_EQ(GetManagedKnobValue<int>(source, "r", -1, true), -1) << "the fall-back is asked for";
    EXPECT_EQ(GetManagedKnobValue<int>(source, "nothing", -1, false), -1);
    EXPECT_EQ(GetManagedKnobValue<int>(nullptr, "r", -1, false), -1);
    SetManagedKnobValue<int>(source, "r", 12);
    // Written as int and read as float: the type asked for need not be the one used for writing.
    EXPECT_EQ(GetManagedKnobValue<float>(source, "r", 0.0f, false), 12.0f);
    // No expectation follows: writing to an unknown knob only has to return without throwing.
    SetManagedKnobValue<int>(source, "nothing", 12);

    Qv::Image::Op* base = g.graph.node("base");
    // The fall-back is the opposite of the expected value, here and after the write, so returning
    // it by mistake fails the test.
    EXPECT_TRUE(GetManagedKnobValue<bool>(base, "useGPUIfAvailable", false, false));
    SetManagedKnobValue<bool>(base, "useGPUIfAvailable", false);
    EXPECT_FALSE(GetManagedKnobValue<bool>(base, "useGPUIfAvailable", true, false));

    EXPECT_EQ(GetManagedKnobText(base, "gpuName", "fallback", false), "Not available");
    EXPECT_EQ(GetManagedKnobText(base, "nothing", "fallback", false), "fallback");
    EXPECT_EQ(GetManagedKnobText(base, "gpuName", "fallback", true), "fallback");
}

struct RangeCase {
    // Becomes the test's name suffix, so it must be unique and hold only characters googletest
    // accepts.
    char const* name;
    std::vector<std::pair<int, int>> inputs; // frame ranges of the connected inputs 0, 1, ...
    std::pair<int, int> expected;
};

class FrameRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(FrameRangeTest, IsTheIntersectionOfThePresentInputs)
{
    RangeCase const& c = GetParam();
    Qv::Image::Graph graph;
    graph.addNode("BridgeTestBase", "base");
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        std::string const name = "source" + std::to_string(i);
        Qv::Image::Op* source = graph.addNode("BridgeTestPattern", name);
        source->knob("first")->setValue(c.inputs[i].first);
        source->knob("last")->setValue(c.inputs[i].second);
        graph.setInput("base", int(i), name);
    }
    Qv::Image::Op* base = graph.node("base");
    base->setOutputContext(graph.context(1.0, 1));
    base->validate(true);
    EXPECT_EQ(GetInputFrameRangeIntersection(base->iop()), c.expected);
}

// The range runs from the largest first frame to the smallest last frame: {1, 100} and {20, 150}
// give {20, 100}. Disjoint inputs give first above last, {20, 10}, which is returned as it is.
// With no inputs the loop adds no source, and the result is {1, 1}.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FrameRangeTest,
    testing::Values(RangeCase{"Overlapping", {{1, 100}, {20, 150}}, {20, 100}},
                    RangeCase{"Disjoint", {{1, 10}, {20, 30}}, {20, 10}}, RangeCase{"One", {{5, 9}}, {5, 9}},
                    RangeCase{"AllDisconnected", {}, {1, 1}}),
    [](testing::TestParamInfo<RangeCase> const& info) { return std::string(info.param.name); });

TEST(FrameRange, ANullNodeGivesOneToOne)
{
    EXPECT_EQ(GetInputFrameRangeIntersection(nullptr), std::make_pair(1, 1));
}

} // namespace
