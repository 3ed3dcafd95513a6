/*
 * Tests how knob values travel through their two written forms: JSON, by KnobValueFromJson and
 * KnobValueToJson, and plain text, by fromText and toText. Two tables drive the bulk of the cases:
 * one lists scripts that must save as they were loaded, the other scripts that must be refused
 * with an exact message and leave the knob unchanged. The single tests add raw bytes in texts,
 * option names and indices, animation per view, and knobs that hold no value.
 */
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobError.h"
#include "Qv/Image/KnobJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

namespace Qv::Image {
namespace {

using nlohmann::json;

// The null pointer ends the list, so the valid indices are 0 to 2.
const char* const kModes[] = {"None", "Source Alpha", "Mask Luminance", nullptr};

// Names the knob "k"; tests that check an error message build their own knob, because the message
// quotes its name.
std::unique_ptr<Knob> makeKnob(int kind, int store, const void* extra = nullptr) {
  return std::make_unique<Knob>(kind, store, "k", nullptr, extra);
}

// Loading the text into a fresh knob and saving gives the same text.
struct RoundTrip {
  const char* name;
  int kind;
  int store;
  // What it points to depends on the kind: the option list for an enumeration, the shape for an
  // array, null for the other rows.
  const void* extra;
  const char* script;
};

class KnobRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(KnobRoundTripTest, SavesWhatItLoaded) {
  const RoundTrip& c = GetParam();
  auto knob = makeKnob(c.kind, c.store, c.extra);
  KnobValueFromJson(*knob, json::parse(c.script));
  const std::string saved = KnobValueToJson(*knob).dump();
  // Both sides are dumped from parsed JSON, so spacing and key order in the table do not matter,
  // while the form of the values does: an enumeration must come back as its text, not as an index.
  EXPECT_EQ(saved, json::parse(c.script).dump());
  // A second fresh knob is loaded from the saved text and compared by value, which shows that the
  // save lost nothing.
  auto again = makeKnob(c.kind, c.store, c.extra);
  KnobValueFromJson(*again, json::parse(saved));
  EXPECT_EQ(again->wholeValue(), knob->wholeValue());
  // The text form reads back too (for a text knob it is the shared text alone).
  if (c.kind == StringKnobKind && !knob->splitViews().empty()) return;
  // Split views of a text knob have been left out above, since their text form lacks the views and
  // could not restore them.
  auto fromText = makeKnob(c.kind, c.store, c.extra);
  fromText->fromText(knob->toText());
  EXPECT_EQ(fromText->wholeValue(), knob->wholeValue());
}

// Two by two gives the four elements of the "Array" row. The table keeps its address, so it must
// outlive the tests.
const KnobArrayShape kShape2x2{2, 2};

// Scripts stand in the form a save produces. An animated value is an object whose keys are [frame,
// value] pairs; without keys, "value" carries the number. In a list, single elements can be
// animated while others stay plain, and "views" holds a value per view, with "shared" beside it
// for the rest. Row names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KnobRoundTripTest,
    testing::Values(
        RoundTrip{"Int", IntKnobKind, IntStore, nullptr, "-42"},
        RoundTrip{"Bool", BoolKnobKind, BoolStore, nullptr, "true"},
        RoundTrip{"EnumerationText", EnumerationKnobKind, IntStore, kModes, R"("Mask Luminance")"},
        RoundTrip{"Float", FloatKnobKind, DoubleStore, nullptr, "0.1"},
        RoundTrip{"FloatWhole", FloatKnobKind, FloatStore, nullptr, "3"},
        RoundTrip{"FloatTiny", FloatKnobKind, DoubleStore, nullptr, "1e-300"},
        RoundTrip{"XY", XYKnobKind, DoubleStore, nullptr, "[1.5,-2]"},
        RoundTrip{"XYZ", XYZKnobKind, FloatStore, nullptr, "[0,90,0.25]"},
        RoundTrip{"ColourWithAlpha", AColorKnobKind, FloatStore, nullptr, "[1,0,0,0.5]"},
        RoundTrip{"Array", ArrayKnobKind, DoubleStore, &kShape2x2, "[1,0,0,1]"},
        RoundTrip{"ViewPair", ViewPairKnobKind, ViewPairStore, nullptr, "[2,1]"},
        RoundTrip{"ColourRed", ColorChipKnobKind, UnsignedStore, nullptr, "4278190335"},
        RoundTrip{"Channels", ChannelSetKnobKind, ChannelSetStore, nullptr, R"("rgba.red rgba.alpha disparityL.x")"},
        RoundTrip{"NoChannels", ChannelSetKnobKind, ChannelSetStore, nullptr, R"("none")"},
        RoundTrip{"AllChannels", ChannelSetKnobKind, ChannelSetStore, nullptr, R"("all")"},
        RoundTrip{"MultiLineText", StringKnobKind, StringStore, nullptr,
                  R"("22 serialization::archive 19\r\n\t0 1 \"quoted\" \\ back\n\nlast line without end")"},
        RoundTrip{"Unicode", StringKnobKind, StringStore, nullptr, R"("caf\u00e9 \u2192 \u0001")"},
        RoundTrip{"Animated", FloatKnobKind, DoubleStore, nullptr,
                  R"({"interpolation":"smooth","keys":[[1,0],[10.5,2.25],[20,-1]]})"},
        RoundTrip{"AnimatedNoKeys", FloatKnobKind, DoubleStore, nullptr,
                  R"({"interpolation":"linear","keys":[],"value":4})"},
        RoundTrip{"AnimatedEnumeration", EnumerationKnobKind, IntStore, kModes,
                  R"({"interpolation":"constant","keys":[[1,0],[5,2]]})"},
        RoundTrip{"PartlyAnimatedXY", XYKnobKind, DoubleStore, nullptr,
                  R"([3,{"interpolation":"linear","keys":[[1,0],[2,1]]}])"},
        RoundTrip{"SplitViews", FloatKnobKind, DoubleStore, nullptr,
                  R"({"views":{"left":1.5,"right":{"interpolation":"linear","keys":[[1,0],[9,8]]}}})"},
        RoundTrip{"SplitWithShared", XYKnobKind, FloatStore, nullptr, R"({"shared":[7,7],"views":{"right":[1,2]}})"},
        RoundTrip{"SplitText", StringKnobKind, StringStore, nullptr,
                  R"({"shared":"both","views":{"left":"only\nleft"}})"}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST(KnobScriptTest, MultiLineTextRoundTripsByteForByte) {
  std::string text = "line one\r\nline two\n\ttabbed \"quoted\" back\\slash\n";
  // The zero byte is pushed on its own because appending a C string stops at the first zero. It
  // checks that the text is kept by length, not up to a terminator.
  text.push_back('\0');
  text += "after a zero byte\x7f\n\n";
  auto knob = makeKnob(StringKnobKind, StringStore);
  knob->setText(text);
  const std::string saved = KnobValueToJson(*knob).dump();
  auto loaded = makeKnob(StringKnobKind, StringStore);
  KnobValueFromJson(*loaded, json::parse(saved));
  EXPECT_EQ(loaded->text(), text);
  EXPECT_EQ(KnobValueToJson(*loaded).dump(), saved);
  // The text form of a text knob is the text itself.
  EXPECT_EQ(knob->toText(), text);
  std::ostringstream quoted;
  // With true the text is put between quotes as it stands: the quotes, backslashes and line ends
  // inside are not escaped.
  knob->to_script(quoted, nullptr, true);
  EXPECT_EQ(quoted.str(), "\"" + text + "\"");
}

TEST(KnobScriptTest, TextThatIsNotUtf8IsRefusedOnSave) {
  auto knob = std::make_unique<Knob>(StringKnobKind, StringStore, "notes", nullptr, nullptr);
  // The byte 0xff cannot occur in UTF-8. The knob accepts the text, and the refusal comes on
  // saving.
  knob->setText("bad \xff byte");
  try {
    KnobValueToJson(*knob);
    ADD_FAILURE() << "saved a text that is not UTF-8";
  } catch (const KnobError& e) {
    EXPECT_STREQ(e.what(), "knob \"notes\": holds a text that is not valid UTF-8, which a script cannot hold");
  }
}

TEST(KnobScriptTest, EnumerationTakesIndexOrTextAndSavesText) {
  auto knob = makeKnob(EnumerationKnobKind, IntStore, kModes);
  // A JSON number is taken as the option's index, so 2 is the third option, and the save turns it
  // back into text.
  KnobValueFromJson(*knob, json(2));
  EXPECT_EQ(knob->value(), 2);
  EXPECT_EQ(KnobValueToJson(*knob), json("Mask Luminance"));
  KnobValueFromJson(*knob, json("Source Alpha"));
  EXPECT_EQ(knob->value(), 1);
  knob->fromText("Mask Luminance");
  EXPECT_EQ(knob->value(), 2);
  // "0" is not one of the option texts, so the text form reads it as an index.
  knob->fromText("0");
  EXPECT_EQ(knob->value(), 0);
}

TEST(KnobScriptTest, AnimationAndViewsAreReadAsValues) {
  auto knob = makeKnob(XYKnobKind, DoubleStore);
  KnobValueFromJson(*knob, json::parse(R"({"views":{"right":[{"keys":[[1,0],[11,10]]},5]}})"));
  // The arguments are frame, element and view. Frame 6 lies halfway between the keys at 1 and 11,
  // so the value is halfway from 0 to 10.
  EXPECT_EQ(knob->valueAt(6, 0, 2), 5);  // linear when no interpolation is given
  EXPECT_EQ(knob->valueAt(6, 1, 2), 5);
  EXPECT_EQ(knob->valueAt(6, 0, 1), 0);  // view 1 reads the shared default
  // With -1 in place of an element the keys of element 0 are found, although element 1 has none.
  EXPECT_TRUE(knob->hasKeyAt(11, -1, 2));
  EXPECT_EQ(knob->keyTimes(-1, 2), (std::vector<double>{1, 11}));
  // View pairs take view names as well as numbers.
  auto pair = makeKnob(ViewPairKnobKind, ViewPairStore);
  KnobValueFromJson(*pair, json::parse(R"(["right","left"])"));
  // The names map to view numbers: right is 2 and left is 1.
  EXPECT_EQ(pair->value(0), 2);
  EXPECT_EQ(pair->value(1), 1);
}

struct BadValue {
  // Also the name given to the knob, so it has to match the name quoted in the message.
  const char* name;
  int kind;
  int store;
  const void* extra;
  const char* script;
  const char* message;
};

class KnobBadValueTest : public testing::TestWithParam<BadValue> {};

TEST_P(KnobBadValueTest, IsRefusedWithAClearMessageAndChangesNothing) {
  const BadValue& c = GetParam();
  auto knob = std::make_unique<Knob>(c.kind, c.store, c.name, nullptr, c.extra);
  // Taken before the load, to show that a refused script leaves no part of itself behind, even
  // where a list or an animation was partly readable.
  const KnobValue before = knob->wholeValue();
  try {
    KnobValueFromJson(*knob, json::parse(c.script));
    ADD_FAILURE() << "accepted " << c.script;
  } catch (const KnobError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(knob->wholeValue(), before);
}

// Knob names repeat between rows and cannot serve as test names, so the row's index is used:
// Case0, Case1 and so on. Messages are compared whole, which means a change of wording in the code
// has to be made here too.
INSTANTIATE_TEST_SUITE_P(
    Errors, KnobBadValueTest,
    testing::Values(
        BadValue{"count", IntKnobKind, IntStore, nullptr, R"("abc")", R"(knob "count": "abc" is not a number)"},
        BadValue{"count", IntKnobKind, IntStore, nullptr, "2.5", R"(knob "count": 2.5 is not a whole number)"},
        BadValue{"gain", FloatKnobKind, DoubleStore, nullptr, R"("NaN")", R"(knob "gain": "NaN" is not a finite number)"},
        BadValue{"gain", FloatKnobKind, DoubleStore, nullptr, R"(["-inf"])", R"(knob "gain": ["-inf"] is not a number)"},
        BadValue{"on", BoolKnobKind, BoolStore, nullptr, "2", R"(knob "on": 2 is not true, false, 0 or 1)"},
        BadValue{"mode", EnumerationKnobKind, IntStore, kModes, R"("Foo")",
                 R"(knob "mode": "Foo" is not one of its options ("None", "Source Alpha", "Mask Luminance"))"},
        BadValue{"mode", EnumerationKnobKind, IntStore, kModes, "7", R"(knob "mode": 7 is not an option index (0 to 2))"},
        BadValue{"fixPoint", XYKnobKind, DoubleStore, nullptr, "[1,2,3]",
                 R"(knob "fixPoint": [1,2,3] has 3 elements, the knob has 2)"},
        BadValue{"fixPoint", XYKnobKind, DoubleStore, nullptr, "1", R"(knob "fixPoint": 1 is not a list of 2 numbers)"},
        BadValue{"notes", StringKnobKind, StringStore, nullptr, "12", R"(knob "notes": 12 is not a text)"},
        BadValue{"gain", FloatKnobKind, DoubleStore, nullptr, R"({"views":{"centre":1}})",
                 R"(knob "gain": unknown view "centre" (views: left, right))"},
        BadValue{"gain", FloatKnobKind, DoubleStore, nullptr, R"({"keys":[[1,2]],"interpolation":"cubic"})",
                 R"(knob "gain": unknown interpolation "cubic" (constant, linear, smooth))"},
        BadValue{"gain", FloatKnobKind, DoubleStore, nullptr, R"({"keys":[[1,2],[1,3]]})",
                 R"(knob "gain": two keys at frame 1)"},
        BadValue{"gain", FloatKnobKind, DoubleStore, nullptr, R"({"keys":[[1]]})",
                 R"(knob "gain": key [1] is not a [frame, value] pair)"},
        BadValue{"gain", FloatKnobKind, DoubleStore, nullptr, R"({"value":1})", R"(knob "gain": {"value":1} has no "keys")"},
        BadValue{"channels", ChannelSetKnobKind, ChannelSetStore, nullptr, R"("rgba.red bogus")",
                 R"(knob "channels": "bogus" is not a channel name (layer.channel))"},
        BadValue{"create", ScriptButtonKnobKind, NoStore, "run()", "1",
                 R"(knob "create": a knob of kind script button holds no value)"}),
    [](const testing::TestParamInfo<BadValue>& info) { return std::string("Case") + std::to_string(info.index); });

TEST(KnobScriptTest, TextFormRefusesNonFiniteAndGarbage) {
  auto gain = std::make_unique<Knob>(FloatKnobKind, DoubleStore, "gain", nullptr, nullptr);
  struct Case {
    const char* text;
    const char* message;
  };
  // "nan" and "-inf" parse as numbers but are not finite, which gives them a different message
  // from "1.5x" and the empty text, which do not parse as a whole.
  const Case cases[] = {
      {"nan", R"(knob "gain": "nan" is not a finite number)"},
      {"-inf", R"(knob "gain": "-inf" is not a finite number)"},
      {"1.5x", R"(knob "gain": "1.5x" is not a valid float value)"},
      {"", R"(knob "gain": "" is not a valid float value)"},
  };
  for (const Case& c : cases) {
    try {
      gain->fromText(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const KnobError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // from_script reports the same problem without throwing: it returns false and leaves the message
  // in errorText.
  EXPECT_FALSE(gain->from_script("nan"));
  EXPECT_EQ(gain->errorText(), R"(knob "gain": "nan" is not a finite number)");
  // Blanks around the number are accepted, unlike the trailing letter in "1.5x", and the earlier
  // refusals do not stop the knob from taking a good value.
  gain->fromText(" 2.5 ");
  EXPECT_EQ(gain->value(), 2.5);
}

TEST(KnobScriptTest, ObsoleteKnobsTakeAndDropAnyValue) {
  auto knob = std::make_unique<Knob>(ObsoleteKnobKind, NoStore, "alignmentMethod", nullptr, nullptr);
  // Even an object that fits no kind of value is accepted, so a script that still sets such a knob
  // loads without an error.
  EXPECT_NO_THROW(KnobValueFromJson(*knob, json::parse(R"({"anything":[1,2]})")));
  EXPECT_NO_THROW(knob->fromText("3"));
  // Nothing of the dropped value remains: the knob saves as null and does not count as changed
  // from its default.
  EXPECT_TRUE(KnobValueToJson(*knob).is_null());
  EXPECT_FALSE(knob->not_default());
}

} // namespace
} // namespace Qv::Image
