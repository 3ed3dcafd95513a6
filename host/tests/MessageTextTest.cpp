/*
 * Checks the helpers that make text fit to show in a message. A table puts the same text through
 * IsValidUtf8 and Printable, and a separate test has Shown turn JSON values into short text.
 */
#include "Tembra/MessageText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Tembra {
namespace {

struct TextCase {
  const char* name;
  std::string text;
  bool valid;
  std::string printable;
};

class MessageText : public testing::TestWithParam<TextCase> {};

TEST_P(MessageText, EscapesWhatCannotBePrinted) {
  const TextCase& c = GetParam();
  EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  EXPECT_EQ(Printable(c.text), c.printable);
  // Printable writes a refused byte as plain ASCII, so its result must be valid even where c.valid
  // is false.
  EXPECT_TRUE(IsValidUtf8(Printable(c.text)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageText,
    testing::Values(TextCase{"Plain", "out/a_%V.####.exr", true, "out/a_%V.####.exr"},
                    TextCase{"Empty", "", true, ""},
                    TextCase{"MultiByte", "ünï € 𝄞", true, "ünï € 𝄞"},
                    TextCase{"ControlCharacters", "a\nb\tc\x1b\x7f", true, "a\\x0Ab\\x09c\\x1B\\x7F"},
                    TextCase{"StrayContinuation", "a\x80z", false, "a\\x80z"},
                    TextCase{"Overlong", "\xc0\xaf", false, "\\xC0\\xAF"},
                    TextCase{"Surrogate", "\xed\xa0\x80", false, "\\xED\\xA0\\x80"},
                    TextCase{"BeyondUnicode", "\xf4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},
                    TextCase{"CutShort", "ok \xe2\x82", false, "ok \\xE2\\x82"},
                    TextCase{"InvalidLead", "\xff\xfe", false, "\\xFF\\xFE"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(MessageText, ShownValuesAreCutToWholeCharacters) {
  EXPECT_EQ(Shown(nlohmann::json::parse(R"([1, "two", {"k": null}])")), R"([1,"two",{"k":null}])");
  // The opening quote and 70 letters take 71 bytes, and three euro signs of 3 bytes each bring
  // that to 80. The full JSON text would take 96 bytes, so it is cut and loses its closing quote.
  const std::string shown = Shown(nlohmann::json(std::string(30, 'a') + std::string(40, 'e') + "€€€€€€€€"));
  EXPECT_EQ(shown, "\"" + std::string(30, 'a') + std::string(40, 'e') + "€€€...");
  EXPECT_TRUE(IsValidUtf8(shown));
}

}  // namespace
}  // namespace Tembra
