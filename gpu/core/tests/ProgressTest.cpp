/*
 * Follows progress values and messages up a chain of Progress nodes. A node maps a value x into
 * its interval from a to b as a + x * (b - a) and hands the result to its parent, while messages
 * pass unchanged. The sinks override both calls to record what arrives, so a test reports at the
 * bottom and compares what each level saw.
 */
#include "core/zkProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Zelkor::Base::Progress;

namespace {

// The end of a chain: records what reaches it.
struct RecordingSink : Progress {
    void report(float x) override { values.push_back(x); }
    void message(char const* text) override { messages.emplace_back(text); }
    std::vector<float> values;
    std::vector<std::string> messages;
};

} // namespace

// A sink that records what reaches it and hands it on to the base versions, as the host's sink does when it
// has no node: the base forwards to the parent, and at a root the chain ends there.
struct PassingSink : Progress {
    using Progress::Progress;
    void report(float x) override
    {
        // Recorded before the base call, so this is the value as it arrived, not yet mapped to
        // this node's own interval.
        values.push_back(x);
        Progress::report(x);
    }
    void message(char const* text) override
    {
        messages.emplace_back(text);
        Progress::message(text);
    }
    std::vector<float> values;
    std::vector<std::string> messages;
};

TEST(ProgressTest, TheBaseForwardsMappedToTheParentAndARootEndsTheChain)
{
    RecordingSink top;
    PassingSink middle(&top, 0.5f, 1.0f);
    Progress child(&middle, 0.0f, 0.5f);
    // The child maps 0.5 into 0 to 0.5, giving 0.25, and the middle node maps that into 0.5 to 1,
    // giving 0.625. Both are exact in binary, so plain equality works below.
    child.report(0.5f);
    child.message("step");
    EXPECT_EQ(middle.values, std::vector<float>{0.25f});
    EXPECT_EQ(top.values, std::vector<float>{0.625f});
    EXPECT_EQ(top.messages, std::vector<std::string>{"step"});

    PassingSink root;
    Progress underRoot(&root, 0.25f, 0.75f);
    underRoot.report(0.5f);
    underRoot.message("ignored");
    root.report(2.0f);
    EXPECT_EQ(root.parent(), nullptr);
    EXPECT_EQ(root.values, (std::vector<float>{0.5f, 2.0f})) << "a root takes values as they are, unclamped";
    EXPECT_EQ(root.messages, std::vector<std::string>{"ignored"});
    EXPECT_EQ(top.values.size(), 1u) << "nothing reached another chain";
}

TEST(ProgressTest, ChildMapsLinearlyWithoutClamping)
{
    struct Case {
        char const* name;
        float a, b, x, expected;
    };
    // An interval may be empty or run backwards: from 1 to 0, the value 0.25 gives 1 - 0.25 =
    // 0.75.
    Case const cases[] = {
        {"middle", 0.25f, 0.75f, 0.5f, 0.5f},   {"above range", 0.25f, 0.75f, 2.0f, 1.25f},
        {"below range", 0.25f, 0.75f, -1.0f, -0.25f}, {"empty interval", 0.4f, 0.4f, 0.9f, 0.4f},
        {"backwards", 1.0f, 0.0f, 0.25f, 0.75f},
    };
    for (Case const& c : cases) {
        RecordingSink sink;
        Progress child(&sink, c.a, c.b);
        child.report(c.x);
        ASSERT_EQ(sink.values.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(sink.values[0], c.expected) << c.name;
    }
}

TEST(ProgressTest, ChainComposesAndPassesMessages)
{
    RecordingSink sink;
    Progress half(&sink, 0.5f, 1.0f);
    Progress quarter(&half, 0.0f, 0.5f);
    // The end of the inner interval is 0.5, which the outer node maps to 0.5 + 0.5 * 0.5 = 0.75.
    quarter.report(1.0f);
    quarter.message("step");
    ASSERT_EQ(sink.values.size(), 1u);
    EXPECT_FLOAT_EQ(sink.values[0], 0.75f);
    EXPECT_EQ(sink.messages, std::vector<std::string>{"step"});

    quarter.setInterval(0.0f, 1.0f);
    EXPECT_FLOAT_EQ(quarter.toInterval(0.5f), 0.5f);
}

TEST(ProgressTest, ReportProgressHelper)
{
    RecordingSink sink;
    // A null text sends only the value, and a null progress makes the call do nothing, so callers
    // need not test for either.
    Zelkor::Base::reportProgress(&sink, 0.3f, nullptr);
    Zelkor::Base::reportProgress(&sink, 0.6f, "almost");
    Zelkor::Base::reportProgress(nullptr, 0.9f, "nobody");
    EXPECT_EQ(sink.values, (std::vector<float>{0.3f, 0.6f}));
    EXPECT_EQ(sink.messages, std::vector<std::string>{"almost"});
}
