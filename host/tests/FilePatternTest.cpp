/*
 * Checks path pattern expansion and frame range parsing against tables of inputs and expected
 * results. The expansion table feeds a parameterised test that compares the whole returned string,
 * while the other tests loop over short lists in place. Malformed patterns and ranges must raise
 * HostError rather than give a half-expanded path or a guessed range.
 */
#include "Tembra/FilePattern.h"
#include "Tembra/FrameRange.h"
#include "Tembra/HostError.h"

#include <gtest/gtest.h>

namespace Tembra {
namespace {

struct PatternCase {
  // Suffix of the generated test's name, so it must be unique in the table and free of spaces and
  // punctuation.
  const char* name;
  const char* pattern;
  int frame;
  const char* view;
  const char* expected;
};

class FilePatternExpansion : public testing::TestWithParam<PatternCase> {};

TEST_P(FilePatternExpansion, ReplacesEveryToken) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(ExpandFilePattern(c.pattern, c.frame, c.view), c.expected);
}

// The number of hashes is the least number of digits, and a sign comes on top: -3 under four
// hashes gives -0003, and 12345 under two keeps its five digits. A view letter is a whole
// character, not a byte, so the two UTF-8 bytes of ü stay together.
INSTANTIATE_TEST_SUITE_P(
    Tokens, FilePatternExpansion,
    testing::Values(PatternCase{"Hashes", "shot.####.exr", 7, "left", "shot.0007.exr"},
                    PatternCase{"OneHash", "shot.#.exr", 12, "left", "shot.12.exr"},
                    PatternCase{"PrintfPadded", "shot.%04d.exr", 42, "left", "shot.0042.exr"},
                    PatternCase{"PrintfPlain", "shot.%d.exr", 42, "left", "shot.42.exr"},
                    PatternCase{"NegativeFrame", "shot.####.exr", -3, "left", "shot.-0003.exr"},
                    PatternCase{"FrameWiderThanPadding", "s.##.exr", 12345, "left", "s.12345.exr"},
                    PatternCase{"ViewName", "plate_%V.####.exr", 1, "right", "plate_right.0001.exr"},
                    PatternCase{"ViewLetter", "plate_%v.%04d.png", 3, "right", "plate_r.0003.png"},
                    PatternCase{"ViewLetterOfAWideCharacter", "%v_%V.exr", 1, "ünten", "ü_ünten.exr"},
                    PatternCase{"ViewInFolder", "%V/img.#.tif", 5, "left", "left/img.5.tif"},
                    PatternCase{"LiteralPercent", "a%%b_%V.exr", 1, "left", "a%b_left.exr"},
                    PatternCase{"NoTokens", "still.exr", 9, "left", "still.exr"}),
    [](const testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

TEST(FilePattern, RejectsUnknownTokensNamingThePattern) {
  for (const char* pattern : {"shot.%s.exr", "shot.%04x.exr", "shot.exr%"}) {
    try {
      ExpandFilePattern(pattern, 1, "left");
      ADD_FAILURE() << pattern << " was accepted";
    } catch (const HostError& error) {
      EXPECT_NE(std::string(error.what()).find(pattern), std::string::npos) << error.what();
    }
  }
}

TEST(FilePattern, TellsWhetherFrameOrViewTokensArePresent) {
  EXPECT_TRUE(PatternHasFrame("a.####.exr"));
  EXPECT_TRUE(PatternHasFrame("a.%03d.exr"));
  EXPECT_FALSE(PatternHasFrame("a_%V.exr"));
  EXPECT_TRUE(PatternHasView("a_%v.exr"));
  // The doubled percent is consumed first as a literal, which leaves V as plain text.
  EXPECT_FALSE(PatternHasView("a_%%V.exr"));
}

TEST(FrameRange, ParsesSingleFramesAndRanges) {
  struct Case {
    const char* text;
    int first;
    int last;
  };
  // A minus before a number is its sign, so -3--1 splits at the second minus into -3 and -1.
  for (Case c : {Case{"1-10", 1, 10}, Case{"5", 5, 5}, Case{"-3--1", -3, -1}, Case{"-2-2", -2, 2}}) {
    FrameRange range = ParseFrameRange(c.text);
    EXPECT_EQ(range.first, c.first) << c.text;
    EXPECT_EQ(range.last, c.last) << c.text;
  }
  // 3-1 is refused rather than swapped, and 99999999999 does not fit in a 32-bit int.
  for (const char* bad : {"", "a-b", "3-1", "1-", "1-2-3", "1..3", "99999999999"}) {
    EXPECT_THROW(ParseFrameRange(bad), HostError) << bad;
  }
}

}  // namespace
}  // namespace Tembra
