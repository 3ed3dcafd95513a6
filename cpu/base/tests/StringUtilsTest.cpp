/*
 * Checks the string helpers on their edge cases: empty input, text made up of separators or white
 * space alone, bytes above 127, and buffers too small for the result.
 */
#include "base/zkStringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelkor::String;

TEST(StringUtils, Tokenise)
{
    struct Case {
        const char* separators;
        std::string text;
        std::vector<std::string> tokens;
    };
    // Runs of separators give no empty tokens, and each character of the separator string counts
    // by itself. With no separators the whole text is one token, unless it is empty.
    const Case cases[] = {
        {",", ",a,,b,", {"a", "b"}}, {" ", " a  b", {"a", "b"}}, {",", "", {}},
        {",", ",,,", {}},            {"", "abc", {"abc"}},       {" ,", "x, y", {"x", "y"}},
        {"", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenise(c.separators, c.text), c.tokens) << "'" << c.text << "' by '" << c.separators << "'";
}

TEST(StringUtils, WhitespaceTrimsAndStrips)
{
    const std::string allSix = " \t\f\v\n\r";
    EXPECT_EQ(TrimWhitespace(allSix), "");
    EXPECT_EQ(TrimWhitespace("\f\v a b \r\n"), "a b");
    EXPECT_EQ(TrimWhitespaceStart("\f\v\t x "), "x ");
    EXPECT_EQ(TrimWhitespaceEnd(" x \n"), " x");
    EXPECT_EQ(TrimWhitespaceStart(allSix), "");
    EXPECT_EQ(StripWhitespace(" a b\tc\n"), "abc");
    EXPECT_EQ(GetFirstNonWhiteSpaceCharacter(" x y "), "x");
    EXPECT_EQ(GetLastNonWhiteSpaceCharacter(" x y "), "y");
    EXPECT_EQ(GetFirstNonWhiteSpaceCharacter(""), "");
    EXPECT_EQ(GetLastNonWhiteSpaceCharacter(allSix), "");
}

TEST(StringUtils, BytesAboveSevenBitsAreSafe)
{
    // Bytes with the high bit set are negative chars: they must pass the classification unharmed.
    const std::string bytes = "\xC3\xA9 \xFF\x80";
    // Only the space goes; the four high bytes stay in order.
    EXPECT_EQ(StripWhitespace(bytes), "\xC3\xA9\xFF\x80");
    EXPECT_EQ(ToUpper("abc\xE9z"), "ABC\xE9Z");
    EXPECT_EQ(ToLower("ABC\xFFZ"), "abc\xFFz");
    EXPECT_EQ(GetLastNonWhiteSpaceCharacter("a\xFF "), "\xFF");
}

TEST(StringUtils, PaddedNumbers)
{
    struct Case {
        float value;
        int width;
        const char* text;
    };
    // The width is a minimum. Zeros go in front of the sign, so -1.5 at width 6 becomes 00-1.5,
    // and text longer than the width is not cut.
    for (const Case& c : {Case{2.5f, 5, "002.5"}, Case{-1.5f, 6, "00-1.5"}, Case{100.0f, 0, "100"},
                          Case{1234567.0f, 1, "1.23457e+06"}, Case{2.0f, 0, "2"}, Case{0.5f, 0, "0.5"},
                          Case{3.14159265f, 0, "3.14159"}, Case{0.00001f, 0, "1e-05"}})
        EXPECT_EQ(ToString(c.value, c.width), c.text) << c.value;
    EXPECT_EQ(GenericToStringPadded(7, 3, ' '), "  7");
}

TEST(StringUtils, FormattedPrinting)
{
    char buffer[8] = {'x', 'x'};
    // The result is the full length, 6, even when nothing is written.
    EXPECT_EQ(ZkSnprintf(buffer, 0, "%s", "abcdef"), 6);
    EXPECT_EQ(buffer[0], 'x');
    // Size 4 leaves room for three digits and the terminator.
    EXPECT_EQ(ZkSnprintf(buffer, 4, "%d", 123456), 6);
    EXPECT_STREQ(buffer, "123");
}
