#include "core/zkException.h"

#include <gtest/gtest.h>

TEST(ExceptionTest, Placeholder) { EXPECT_EQ(Zelkor::Base::Assert().formatMessageFromInfo("UserMessage"), "Assertion failed: (AssertCondition unknown)"); }
