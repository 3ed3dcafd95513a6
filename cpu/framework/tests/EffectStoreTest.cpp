// The effect store shared by a node's copies and its text in the script ("serializeKnob").
#include "FrameworkTestSupport.h"

#include <framework/zkZYKStoreArchive.h>

#include <Qv/Image/Knob.h>

#include <boost/serialization/vector.hpp>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Qv::Image;
using Zelkor::Support::ZYK::SerializeKnob;

namespace FrameworkTest {
namespace {

// Each test puts numbers straight into the store and checks what the knob's text does with them,
// or the other way round.
class EffectStoreTest : public Script {
protected:
    void SetUp() override
    {
        Script::SetUp();
        op = add("FwStored");
        knob = op->knob("serializeKnob");
        // The op is cast across to EffectBase to reach its store, then down to FwStore, the type
        // the test process's factory makes. If either cast finds another type the pointer is null,
        // and the fatal assertion keeps the test body from running.
        store = dynamic_cast<FwStore*>(dynamic_cast<Zelkor::Support::ZYK::EffectBase*>(op)->getEffectStore());
        ASSERT_NE(store, nullptr);
    }
    std::string script(bool quote = false) const
    {
        std::ostringstream out;
        knob->to_script(out, nullptr, quote);
        return out.str();
    }

    Op* op = nullptr;
    Knob* knob = nullptr;
    FwStore* store = nullptr;
};

// Boost text archives write NaN and infinities; the store's archive streams read them back too.
TEST_F(EffectStoreTest, ATextWithNonFiniteNumbersReadsBackExactly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The list mixes an ordinary number with hard cases: NaN, both infinities, a negative zero and
    // 1e-310, which is below the normal range of a double.
    store->values = {1.5, nan, inf, -inf, -0.0, 1e-310};
    const std::string text = script();
    // Emptying the store first means the values checked below can only have come from the text.
    store->values.clear();
    ASSERT_TRUE(knob->from_script(text.c_str())) << knob->errorText();
    ASSERT_EQ(store->values.size(), 6u);
    EXPECT_EQ(store->values[0], 1.5);
    EXPECT_TRUE(std::isnan(store->values[1]));
    EXPECT_EQ(store->values[2], inf);
    EXPECT_EQ(store->values[3], -inf);
    // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(store->values[4]));
    EXPECT_EQ(store->values[5], 1e-310);
    EXPECT_EQ(script(), text);
}

TEST_F(EffectStoreTest, AFailedReadLeavesTheStoreAsItWas)
{
    store->values = {4, 5};
    const std::string good = script();
    // The texts fail at three stages: FwStore::load throws "x", the archive runs out of data, and
    // the quotes are rejected before load. For the cut archive only the prefix is given, as the
    // rest comes from the archive reader.
    const char* failures[][2] = {
        {"bad text", "Failed to load from script: x"},
        {"22 serialization::archive 19 3 0 1", "Failed to load from script: "},   // an archive cut short
        {"\"unterminated", "Failed to load from script: the quoted text is not well formed"},
    };
    for (const auto& [text, error] : failures) {
        EXPECT_FALSE(knob->from_script(text)) << text;
        EXPECT_EQ(knob->errorText().rfind(error, 0), 0u) << text << ": " << knob->errorText();
        // FwStore::load reads into a local vector and moves it into values only after the whole
        // read succeeds, so {4, 5} must still be there.
        EXPECT_EQ(store->values, (std::vector<double>{4, 5})) << text;
    }
    EXPECT_EQ(script(), good);
}

TEST_F(EffectStoreTest, AnEmptyTextLoadsNothingAndSucceeds)
{
    store->values = {9};
    EXPECT_TRUE(knob->from_script(""));
    EXPECT_EQ(store->values, std::vector<double>{9});
}

// A save that fails never puts a partial text into the script: the last good text is written again.
TEST_F(EffectStoreTest, AFailedSaveWritesTheLastGoodText)
{
    store->values = {1, 2, 3};
    // This successful save is needed: its text is what the failed save below falls back to. The
    // store then changes to {7}, so a save that went through would give a different text.
    const std::string good = script();
    store->values = {7};
    store->failSave = true;
    EXPECT_EQ(script(), good);
    EXPECT_EQ(knob->errorText(), "Failed to save to script: cannot save");
}

TEST_F(EffectStoreTest, QuotedTextsCarryEveryByte)
{
    std::string all;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end. Zero is
    // left out, so the string has 255 bytes.
    for (int c = 1; c < 256; ++c)
        all += char(c);
    const std::string texts[] = {"", "plain", "say \"hi\"\\n", "line\nbreak\ttab\r", "100% %d %s", all};
    for (const std::string& text : texts) {
        const std::string quoted = SerializeKnob<Iop>::quoted(text);
        EXPECT_EQ(quoted.front(), '"');
        EXPECT_EQ(quoted.find_first_of("\n\r", 0), std::string::npos);
        std::string back;
        ASSERT_TRUE(SerializeKnob<Iop>::unquote(quoted, back)) << quoted;
        EXPECT_EQ(back, text);
    }
    std::string unused;
    // In order: a lone quote, no closing quote, a closing quote that is escaped, an unknown
    // escape, a hex escape with one digit, and a bare quote inside the text.
    for (const char* broken : {"\"", "\"a", "\"a\\\"", "\"\\q\"", "\"\\x4\"", "\"a\"b\""})
        EXPECT_FALSE(SerializeKnob<Iop>::unquote(broken, unused)) << broken;
}

TEST_F(EffectStoreTest, AQuotedScriptTextReadsBack)
{
    store->values = {0.25, -8};
    const std::string quoted = script(true);
    store->values.clear();
    ASSERT_TRUE(knob->from_script(quoted.c_str())) << knob->errorText();
    EXPECT_EQ(store->values, (std::vector<double>{0.25, -8}));
}

TEST_F(EffectStoreTest, EveryRenderCopyReachesTheFirstCopysStore)
{
    store->values = {42};
    FwHook::hook = nullptr;
    // The node's render copies are made by the render; a FwHook copy reads the store of its first op.
    graph.addNode("FwHook", "Copyist");
    graph.setInput("Copyist", 0, "Ramp");
    // Being static lets the lambda below write to it without a capture.
    static Zelkor::Support::ZYK::EffectStore* seen = nullptr;
    FwHook::hook = [](FwHook& node, int, int, int, int) { seen = node.getEffectStore(); };
    ASSERT_TRUE(render({Chan_Red}, Box(0, 0, 2, 2), {}, "Copyist").ok);
    auto* first = dynamic_cast<FwHook*>(graph.node("Copyist"));
    // Without this check, two null pointers would pass the comparison that follows.
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(seen, first->getEffectStore());
}

} // namespace
} // namespace FrameworkTest
