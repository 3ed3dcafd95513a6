/*
 * Checks the failure records that are stacked per integer key: what a push adds, how keys stay
 * apart, what an empty stack answers, and whether pushes from several threads are all kept. The
 * stacks are shared by the whole process, so the fixture clears them before and after each test.
 * Tests push a local exception and read back through a snapshot, the top record or the root
 * exception.
 */
#include "base/zkException.h"
#include "base/zkExceptionStack.h"
#include "base/zkExceptionTemplate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Zelkor;
using namespace Zelkor::Exceptions;

namespace {

class ErrorStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        Errors::Initialise();
        Stack::stackClear();
    }
    void TearDown() override { Stack::stackClear(); }
};

} // namespace

TEST_F(ErrorStack, FirstPushKeepsTheThrowSiteAndTheRecordingSite)
{
    BadValue failure("unknown()", "Image/src/throwing", 42, "radius");
    Stack::stackPush(&failure, 0, "unknown()", "C:\\src\\recording", 72);
    EXPECT_STREQ(failure.errorString().className, "BadValue"); // the caller's exception is filled in

    const Stack::Snapshot stacks = Stack::snapshot();
    ASSERT_EQ(stacks.size(), 1u);
    const auto& entries = stacks.at(0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at(0).line, 42);
    EXPECT_STREQ(entries.at(0).file, "Image/src/throwing");
    EXPECT_EQ(entries.at(1).line, 72);
    EXPECT_STREQ(entries.at(1).file, "\\recording");
    EXPECT_EQ(entries.at(0).getMessage(), entries.at(1).getMessage());

    OutOfMemory second("unknown()", "x", 5);
    Stack::stackPush(&second, 0, "unknown()", "y", 80);
    const auto after = Stack::snapshot().at(0);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at(2).line, 80);
    EXPECT_EQ(after.at(2).number, Errors::kOutOfMemory);
    EXPECT_EQ(Stack::GetStackTop().line, 80);

    auto root = Stack::rootException(0);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getName(), "BadValue");
}

TEST_F(ErrorStack, ANewKeyStartsItsOwnStack)
{
    BadValue first("unknown()", "a", 1, "x");
    Stack::stackPush(&first, 0, "unknown()", "b", 2);
    Interrupted other("unknown()", "c", 3);
    Stack::stackPush(&other, 5, "unknown()", "d", 4);
    const auto stacks = Stack::snapshot();
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_EQ(stacks.at(5).size(), 2u);
    EXPECT_STREQ(Stack::rootException(0)->getName(), "BadValue");
    EXPECT_STREQ(Stack::rootException(5)->getName(), "Interrupted");
    EXPECT_EQ(Stack::rootException(7), nullptr);
    EXPECT_EQ(Stack::GetStackTop().line, 2); // the lowest key's newest entry
}

TEST_F(ErrorStack, TopOfAnEmptyStackIsAnEmptyRecord)
{
    const Errors::ErrorString& top = Stack::GetStackTop();
    EXPECT_EQ(top.number, Errors::kUnknownError);
    EXPECT_TRUE(top.values.empty());
    EXPECT_EQ(top.file, nullptr);
    EXPECT_EQ(top.line, 0);
}

TEST_F(ErrorStack, ConcurrentPushesAreAllKept)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                BadValue failure("unknown()", "f", i, "x");
                Stack::stackPush(&failure, 0, "unknown()", "g", i);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads push 100 times each, giving 400 recording sites, and the first push of all adds
    // its throw site: 401.
    EXPECT_EQ(Stack::snapshot().at(0).size(), 401u);
}
