/*
 * Tests single knobs and the key curves below them, without a set, an owner or a change handler. A
 * write is checked against the knob's kind and then goes to a constant or to a key; a read
 * evaluates the curve at a frame and fits the result to what the kind can hold. The tests follow
 * that path through elements, views, JSON values, request records and bound members. Setters
 * return whether anything changed, and refused values throw a KnobError.
 */
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobCurve.h"
#include "Qv/Image/KnobError.h"
#include "Qv/Image/KnobJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace Qv::Image {
namespace {

TEST(KnobCurveTest, InterpolatesBetweenKeysAndHoldsOutside) {
  KnobCurve curve;
  // A curve key takes the time first and then the value, whereas Knob::setValueAt takes the value
  // first and then the frame.
  curve.setKey(10, 0);
  curve.setKey(20, 10);
  curve.setKey(30, 0);
  struct Case {
    KnobInterpolation interpolation;
    double time;
    double expected;
  };
  // Times 5 and 40 lie outside the keys and hold the end values. Linear at 15 is halfway from 0 to
  // 10, so 5. Constant keeps 0 up to 19.9 and jumps to 10 at exactly 20.
  const Case cases[] = {
      {KnobInterpolation::Linear, 5, 0},     {KnobInterpolation::Linear, 15, 5},
      {KnobInterpolation::Linear, 25, 5},    {KnobInterpolation::Linear, 40, 0},
      {KnobInterpolation::Constant, 19.9, 0}, {KnobInterpolation::Constant, 20, 10},
      {KnobInterpolation::Smooth, 20, 10},   {KnobInterpolation::Smooth, 10, 0},
  };
  for (const Case& c : cases) {
    curve.setInterpolation(c.interpolation);
    // The -1 passed as second argument matches no expected value, so a curve that wrongly fell
    // back to it would show up.
    EXPECT_DOUBLE_EQ(curve.evaluate(c.time, -1), c.expected)
        << KnobInterpolationName(c.interpolation) << " at " << c.time;
  }
  // Smooth: slopes 0.5 at 10 (secant), 0 at the peak (20) -> above the line just before the peak.
  curve.setInterpolation(KnobInterpolation::Smooth);
  // A straight line from (10, 0) to (20, 10) gives 8 at time 18. The flat slope at the peak lifts
  // the smooth curve over that but keeps it under 10.
  EXPECT_GT(curve.evaluate(18, -1), 8.0);
  EXPECT_LT(curve.evaluate(18, -1), 10.0);
}

TEST(KnobCurveTest, SmoothWithTwoKeysIsLinear) {
  KnobCurve curve;
  curve.setInterpolation(KnobInterpolation::Smooth);
  curve.setKey(0, 1);
  curve.setKey(4, 9);
  // From 1 at time 0 to 9 at time 4 the slope is 2, so 3.7 should give 8.4. The tolerance leaves
  // room for rounding in the smooth formula.
  for (double t : {0.5, 1.0, 2.0, 3.7}) EXPECT_NEAR(curve.evaluate(t, 0), 1 + 2 * t, 1e-12) << t;
}

TEST(KnobCurveTest, KeysStayOrderedAndUnique) {
  KnobCurve curve;
  EXPECT_TRUE(curve.setKey(3, 1));
  EXPECT_TRUE(curve.setKey(1, 2));
  // Setting an identical key reports no change. A different value at the same time replaces the
  // key, so two keys remain, sorted by time although 3 was set before 1.
  EXPECT_FALSE(curve.setKey(1, 2));
  EXPECT_TRUE(curve.setKey(1, 5));
  ASSERT_EQ(curve.keys().size(), 2u);
  EXPECT_EQ(curve.keys()[0], (KnobKey{1, 5}));
  EXPECT_TRUE(curve.hasKey(3));
  EXPECT_FALSE(curve.hasKey(2));
  EXPECT_TRUE(curve.removeKey(3));
  EXPECT_FALSE(curve.removeKey(3));
  // A single remaining key gives its value at any time.
  EXPECT_EQ(curve.evaluate(100, 0), 5);
}

// Knobs without a knob set: the current frame is 1.

TEST(KnobTest, DeclaredKindsHaveTheirValueShape) {
  const char* const options[] = {"A", "B", nullptr};
  const KnobArrayShape shape{4, 4};
  // The meaning of extra depends on the kind: an option list for an enumeration, a shape for an
  // array, a text for a label or a script.
  struct Case {
    const char* name;
    int kind;
    int store;
    const void* extra;
    KnobValueType type;
    int elements;
  };
  // Elements count the numbers a knob holds, for example 4 times 4 for the array. Kinds that hold
  // text, channels or nothing have none.
  const Case cases[] = {
      {"int", IntKnobKind, IntStore, nullptr, KnobValueType::Number, 1},
      {"enumeration", EnumerationKnobKind, IntStore, options, KnobValueType::Number, 1},
      {"bool", BoolKnobKind, BoolStore, nullptr, KnobValueType::Number, 1},
      {"float", FloatKnobKind, FloatStore, nullptr, KnobValueType::Number, 1},
      {"xy", XYKnobKind, DoubleStore, nullptr, KnobValueType::Number, 2},
      {"xyz", XYZKnobKind, FloatStore, nullptr, KnobValueType::Number, 3},
      {"colourWithAlpha", AColorKnobKind, FloatStore, nullptr, KnobValueType::Number, 4},
      {"array", ArrayKnobKind, DoubleStore, &shape, KnobValueType::Number, 16},
      {"viewPair", ViewPairKnobKind, ViewPairStore, nullptr, KnobValueType::Number, 2},
      {"colour", ColorChipKnobKind, UnsignedStore, nullptr, KnobValueType::Number, 1},
      {"string", StringKnobKind, StringStore, nullptr, KnobValueType::Text, 0},
      {"text", TextKnobKind, NoStore, "shown", KnobValueType::Label, 0},
      {"channels", ChannelSetKnobKind, ChannelSetStore, nullptr, KnobValueType::Channels, 0},
      {"obsolete", ObsoleteKnobKind, NoStore, nullptr, KnobValueType::None, 0},
      {"button", ButtonKnobKind, NoStore, nullptr, KnobValueType::None, 0},
      {"script", ScriptButtonKnobKind, NoStore, "run()", KnobValueType::None, 0},
  };
  for (const Case& c : cases) {
    Knob k(c.kind, c.store, c.name, nullptr, c.extra);
    EXPECT_EQ(k.valueType(), c.type) << c.name;
    EXPECT_EQ(k.elementCount(), c.elements) << c.name;
  }
  // A view pair starts out as views 1 and 2 even when no default was taken from a member.
  EXPECT_EQ(Knob(ViewPairKnobKind, ViewPairStore, "v", nullptr, nullptr).value(1), 2);
  EXPECT_EQ(Knob(ScriptButtonKnobKind, NoStore, "s", nullptr, "run()\n").script(), "run()\n");
  EXPECT_EQ(Knob(EnumerationKnobKind, IntStore, "e", nullptr, options).options(), (std::vector<std::string>{"A", "B"}));
}

TEST(KnobTest, StoreTypeMustFitTheKind) {
  // The constructor makes this check, so a mismatched member pointer can never be written through
  // later. Kind 77 is refused as unknown.
  EXPECT_THROW(Knob(IntKnobKind, StringStore, "n", nullptr, nullptr), KnobError);
  EXPECT_THROW(Knob(BoolKnobKind, ChannelSetStore, "b", nullptr, nullptr), KnobError);
  EXPECT_THROW(Knob(ButtonKnobKind, IntStore, "b", nullptr, nullptr), KnobError);
  EXPECT_THROW(Knob(77, NoStore, "odd", nullptr, nullptr), KnobError);
  try {
    Knob(IntKnobKind, StringStore, "count", nullptr, nullptr);
  } catch (const KnobError& e) {
    EXPECT_STREQ(e.what(), "knob \"count\": store type 4 does not fit a knob of kind 3 (int)");
  }
}

TEST(KnobTest, InvisibleLabelIsMarked) {
  // INVISIBLE is passed in place of a label and acts as a marker; the label itself then reads as
  // empty.
  Knob k(BoolKnobKind, BoolStore, "binoqPlugin", INVISIBLE, nullptr);
  EXPECT_TRUE(k.labelInvisible());
  EXPECT_EQ(k.label(), "");
}

TEST(KnobTest, WritesAreCheckedAndNormalisedByKind) {
  const char* const options[] = {"A", "B", "C", nullptr};
  Knob count(IntKnobKind, IntStore, "count", nullptr, nullptr);
  Knob on(BoolKnobKind, BoolStore, "on", nullptr, nullptr);
  Knob mode(EnumerationKnobKind, IntStore, "mode", nullptr, options);
  Knob gain(FloatKnobKind, DoubleStore, "gain", nullptr, nullptr);
  Knob colour(ColorChipKnobKind, UnsignedStore, "colour", nullptr, nullptr);

  // An integer knob rounds, so 2.6 is held as 3, and a bool turns any non-zero number into 1.
  // Setting 1 after 7 is therefore no change.
  EXPECT_TRUE(count.setValue(2.6));
  EXPECT_EQ(count.value(), 3);
  EXPECT_TRUE(on.setValue(7));
  EXPECT_EQ(on.value(), 1);
  EXPECT_FALSE(on.setValue(1));
  EXPECT_TRUE(mode.setValue(2));
  EXPECT_TRUE(gain.setValue(0.25));
  EXPECT_EQ(gain.value(), 0.25);
  // A colour word uses all 32 bits: red with full alpha is beyond a signed int.
  EXPECT_TRUE(colour.setValue(0xFF0000FFu));
  EXPECT_EQ(colour.value(), 0xFF0000FFu);
  EXPECT_TRUE(colour.setValue(0xFFFFFFFFu));
  unsigned stored = 0;
  colour.storeInto(&stored, 1, 0);
  EXPECT_EQ(stored, 0xFFFFFFFFu);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    Knob* knob;
    double value;
    const char* message;
  };
  // Finite numbers outside an option list, an int or a colour word are refused here, not limited.
  // The last value, 4294967296, is one more than 0xFFFFFFFF.
  const Bad bad[] = {
      {&gain, nan, "knob \"gain\": nan is not a finite number"},
      {&gain, -inf, "knob \"gain\": -inf is not a finite number"},
      {&count, 3e10, "knob \"count\": 3e+10 is outside the range of a 32-bit integer"},
      {&mode, 3, "knob \"mode\": 3 is not an option index (0 to 2)"},
      {&mode, -1, "knob \"mode\": -1 is not an option index (0 to 2)"},
      {&colour, -1, "knob \"colour\": -1 is not a colour word (0 to 0xFFFFFFFF)"},
      {&colour, 4294967296.0, "knob \"colour\": 4294967296 is not a colour word (0 to 0xFFFFFFFF)"},
  };
  for (const Bad& b : bad) {
    try {
      b.knob->setValue(b.value);
      ADD_FAILURE() << "no error for " << b.message;
    } catch (const KnobError& e) {
      EXPECT_STREQ(e.what(), b.message);
      // The error also carries the knob's name as a separate value, so callers need not pick it
      // out of the message.
      EXPECT_EQ(e.knob(), b.knob->name());
    }
  }
  // The refused writes left the earlier value in place.
  EXPECT_EQ(gain.value(), 0.25);
  EXPECT_THROW(gain.value(1), KnobError);
  // This knob has one element, so index 2 is out of range. On writes -1 stands for all elements,
  // which makes -2 the nearest negative index that is invalid.
  EXPECT_THROW(gain.setValue(1, 2), KnobError);
  EXPECT_THROW(gain.setValue(1, -2), KnobError);
}

TEST(KnobTest, AnimationKeysAndQueries) {
  Knob pos(XYKnobKind, DoubleStore, "pos", nullptr, nullptr);
  // Without an element index the write goes to both elements.
  pos.setValue(7);
  EXPECT_FALSE(pos.isAnimated());
  pos.setAnimated(1);
  EXPECT_TRUE(pos.isAnimated());
  EXPECT_FALSE(pos.isAnimated(0));
  // Animated, no keys yet: reads the constant.
  EXPECT_EQ(pos.valueAt(50, 1), 7);
  // Element 1 runs from 0 at frame 10 to 100 at frame 20, so frame 15 reads 50.
  pos.setValueAt(0, 10, 1);
  pos.setValueAt(100, 20, 1);
  pos.setValueAt(3, 15, 0);  // element 0 is not animated: a plain set
  EXPECT_EQ(pos.valueAt(15, 1), 50);
  EXPECT_EQ(pos.valueAt(99, 0), 3);
  // Without an element the query covers the whole knob; with element 0 it fails, as the keys
  // belong to element 1.
  EXPECT_TRUE(pos.hasKeyAt(10));
  EXPECT_FALSE(pos.hasKeyAt(10, 0));
  EXPECT_FALSE(pos.hasKeyAt(12));
  EXPECT_EQ(pos.keyCount(), 2);
  EXPECT_EQ(pos.keyTimes(), (std::vector<double>{10, 20}));

  // Constant interpolation holds the 0 of frame 10 until the key at 20 is reached.
  EXPECT_TRUE(pos.setInterpolation(KnobInterpolation::Constant));
  EXPECT_EQ(pos.valueAt(19, 1), 0);

  EXPECT_TRUE(pos.deleteKeyAt(10));
  EXPECT_EQ(pos.keyCount(), 1);
  // Deleting the only key keeps its value.
  EXPECT_TRUE(pos.deleteKeyAt(20));
  EXPECT_EQ(pos.keyCount(), 0);
  // The 100 of the deleted last key has become the constant, so it reads the same at any frame.
  EXPECT_EQ(pos.valueAt(1, 1), 100);

  pos.setValueAt(4, 1, 1);
  pos.setValueAt(8, 5, 1);
  // Clearing the animation keeps the value at the current frame (1).
  EXPECT_TRUE(pos.clearAnimation());
  EXPECT_FALSE(pos.isAnimated());
  // The keys were 4 at frame 1 and 8 at frame 5. With the animation gone, frame 5 reads the 4 that
  // was current, not its old key.
  EXPECT_EQ(pos.valueAt(5, 1), 4);
}

TEST(KnobTest, AnimatedIntegerKnobsReadWholeNumbers) {
  Knob count(IntKnobKind, IntStore, "count", nullptr, nullptr);
  count.setAnimated();
  // The value climbs by 3 over 4 frames, that is 0.75 a frame.
  count.setValueAt(0, 0);
  count.setValueAt(3, 4);
  EXPECT_EQ(count.valueAt(1), 1);  // 0.75 rounds to 1
  EXPECT_EQ(count.valueAt(2), 2);  // 1.5 rounds away from zero
}

// A smooth curve overshoots its keys and a curve between extreme keys gives NaN: an enumeration
// reads and stores only its option indices, an integer stays within 32 bits, and NaN reads as the
// default, at every frame.
TEST(KnobTest, AnimatedIntegerKnobsStayWithinWhatTheyHold) {
  // Seven options, so the valid indices are 0 to 6.
  static const char* const kOptions[] = {"a", "b", "c", "d", "e", "f", "g", nullptr};
  struct Case {
    const char* name;
    int kind;
    const void* extra;
    std::vector<std::pair<double, double>> keys;
    KnobInterpolation interpolation;
    double low, high;
  };
  const double intMin = std::numeric_limits<int>::min(), intMax = std::numeric_limits<int>::max();
  // In the overshoot cases two equal keys at frames 1 and 2 stand between steep sides; on that
  // stretch a smooth curve can pass the limit. The integer case does this at the very ends of the
  // 32-bit range, where an unlimited conversion to int would be undefined.
  for (const Case& c : std::vector<Case>{
           {"EnumerationOvershoot", EnumerationKnobKind, kOptions, {{0, 0}, {1, 6}, {2, 6}, {3, 0}, {4, 0}},
            KnobInterpolation::Smooth, 0, 6},
           {"IntegerOvershoot", IntKnobKind, nullptr, {{0, intMin}, {1, intMax}, {2, intMax}, {3, intMin}},
            KnobInterpolation::Smooth, intMin, intMax},
           {"EnumerationExtremeKeys", EnumerationKnobKind, kOptions, {{0, 0}, {1, 6}}, KnobInterpolation::Linear, 0, 6},
       }) {
    SCOPED_TRACE(c.name);
    Knob k(c.kind, IntStore, "k", nullptr, c.extra);
    k.setAnimated();
    for (auto [frame, value] : c.keys) k.setValueAt(value, frame);
    k.setInterpolation(c.interpolation);
    // A step of 0.125 is exact in binary, so the loop lands on the keys themselves as well as
    // between them, and it also runs past both ends.
    for (double frame = -1; frame <= 5; frame += 0.125) {
      const double v = k.valueAt(frame);
      EXPECT_TRUE(v >= c.low && v <= c.high && v == std::round(v)) << "frame " << frame << ": " << v;
      int stored = -1;
      k.storeInto(&stored, frame, 0);
      // What reaches the bound member must equal what valueAt reports, so both paths need the same
      // rounding and limits.
      EXPECT_EQ(stored, v) << "frame " << frame;
    }
  }
  // Keys at -1e308 and 1e308 (a script may hold them): between them the curve gives NaN, which reads
  // as the default.
  for (int kind : {IntKnobKind, FloatKnobKind}) {
    Knob k(kind, kind == IntKnobKind ? IntStore : FloatStore, "k", nullptr, nullptr);
    try {
      // The difference between the two keys is 2e308, more than a double can hold, so the
      // interpolation overflows to infinity and can then end in NaN.
      KnobValueFromJson(k, nlohmann::json::parse(R"({"keys": [[1, -1e308], [3, 1e308]], "interpolation": "smooth"})"));
    } catch (const KnobError&) {
      continue;  // refused as a value this knob cannot hold: as good
    }
    // Checks only that NaN never gets out; which number is read in between is left open.
    for (double frame = 0; frame <= 4; frame += 0.25) EXPECT_FALSE(std::isnan(k.valueAt(frame))) << frame;
  }
}

TEST(KnobTest, SplitViewsReadTheirOwnValues) {
  Knob gain(FloatKnobKind, FloatStore, "gain", nullptr, nullptr);
  gain.setValue(1);
  EXPECT_TRUE(gain.splitView(2));
  EXPECT_FALSE(gain.splitView(2));
  EXPECT_EQ(gain.value(0, 2), 1);  // a split view starts as a copy of the shared value
  gain.setValue(5, 0, 2);
  gain.setValue(3, 0, 1);  // view 1 is not split: writes the shared value
  EXPECT_EQ(gain.value(0, 1), 3);
  EXPECT_EQ(gain.value(0, 2), 5);
  EXPECT_EQ(gain.value(0, 0), 3);
  EXPECT_EQ(gain.splitViews(), std::vector<int>{2});
  gain.setAnimated(0, 2);
  // Value 9 at frame 10, for view 2 alone; view 1 keeps reading the shared value and is not
  // animated.
  gain.setValueAt(9, 10, 0, 2);
  EXPECT_TRUE(gain.isAnimated(0, 2));
  EXPECT_FALSE(gain.isAnimated(0, 1));
  EXPECT_TRUE(gain.unsplitView(2));
  // Undoing the split drops the view's value and its animation together, and view 2 falls back to
  // the shared 3.
  EXPECT_EQ(gain.value(0, 2), 3);
  // View 0 addresses the shared value itself, so there is nothing to split off.
  EXPECT_THROW(gain.splitView(0), KnobError);
}

TEST(KnobTest, RequestEntryReadsAndWritesByIndex) {
  Knob pair(ViewPairKnobKind, ViewPairStore, "viewPair", nullptr, nullptr);
  // The caller puts the element index in the first number and finds the value in the second: index
  // 1 of a view pair is 2.
  double read[2] = {1, 0};
  EXPECT_EQ(pair.request(KnobRequestReadValue, read), 1);
  EXPECT_EQ(read[1], 2);
  // Index -1 writes the value to both elements, while the record further down with index 0 touches
  // the first one alone.
  KnobValueWrite write{3, -1};
  EXPECT_EQ(pair.request(KnobRequestWriteValue, &write), 1);
  EXPECT_EQ(pair.value(0), 3);
  EXPECT_EQ(pair.value(1), 3);
  KnobValueWrite one{1, 0};
  pair.request(KnobRequestWriteValue, &one);
  EXPECT_EQ(pair.value(0), 1);
  EXPECT_EQ(pair.request(99, read), 0);
  // Records the knob cannot take are not handled; nothing changes.
  for (double index : {-1.0, 2.0, 1e300, std::nan("")}) {
    double bad[2] = {index, 42};
    EXPECT_EQ(pair.request(KnobRequestReadValue, bad), 0) << index;
    EXPECT_EQ(bad[1], 42) << index;
  }
  KnobValueWrite notANumber{std::nan(""), -1};
  EXPECT_EQ(pair.request(KnobRequestWriteValue, &notANumber), 0);
  // The request entry returns 0 where setValue would throw; the reason can be read from
  // errorText().
  EXPECT_EQ(pair.errorText(), "knob \"viewPair\": nan is not a finite number");
  KnobValueWrite noElement{1, 5};
  EXPECT_EQ(pair.request(KnobRequestWriteValue, &noElement), 0);
  EXPECT_EQ(pair.value(0), 1);
  EXPECT_EQ(pair.value(1), 3);

  Knob text(StringKnobKind, StringStore, "notes", nullptr, nullptr);
  // A text knob has no numbered elements to read.
  EXPECT_EQ(text.request(KnobRequestReadValue, read), 0);

  Knob animated(FloatKnobKind, DoubleStore, "scale", nullptr, nullptr);
  animated.setAnimated();
  animated.setValueAt(2, 1);
  animated.setValueAt(4, 9);
  EXPECT_EQ(animated.request(KnobRequestRemoveKeys, nullptr), 1);
  EXPECT_EQ(animated.keyCount(), 0);
  EXPECT_TRUE(animated.isAnimated());
  // Removing the keys leaves the knob animated but empty. It reads 2, the value of the key at
  // frame 1, which is the current frame for a knob without a set.
  EXPECT_EQ(animated.value(), 2);
}

TEST(KnobTest, StoresIntoBoundMembersByStoreType) {
  Knob xyz(XYZKnobKind, FloatStore, "rotate", nullptr, nullptr);
  float defaults[3] = {1, 2, 3};
  // Takes the member's three numbers as both default and value, so the knob counts as unchanged
  // until something is written.
  xyz.takeDefault(defaults);
  EXPECT_FALSE(xyz.not_default());
  xyz.setAnimated(2);
  xyz.setValueAt(0, 0, 2);
  xyz.setValueAt(10, 10, 2);
  EXPECT_TRUE(xyz.not_default());
  float out[3] = {};
  // Element 2 rises by 1 per frame from frame 0, so frame 2.5 gives 2.5, while the other two still
  // give their defaults.
  xyz.storeInto(out, 2.5, 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 2.5f);

  // A smooth curve overshoots its keys; the value and the members stay within 32 bits.
  Knob count(IntKnobKind, IntStore, "count", nullptr, nullptr);
  count.setAnimated();
  count.setInterpolation(KnobInterpolation::Smooth);
  const double top = std::numeric_limits<int>::max();
  // The curve rises steeply to top at frame 2 and then has equal keys at 2 and 3, so the smooth
  // curve passes the int maximum between them, at 2.5.
  count.setValueAt(0, 1);
  count.setValueAt(top, 2);
  count.setValueAt(top, 3);
  EXPECT_EQ(count.valueAt(2.5), top);
  int member = 0;
  count.storeInto(&member, 2.5, 1);
  EXPECT_EQ(member, std::numeric_limits<int>::max());
  Knob huge(FloatKnobKind, FloatStore, "huge", nullptr, nullptr);
  huge.setValue(-1e300);
  float hugeMember = 0;
  huge.storeInto(&hugeMember, 1, 1);
  // The knob keeps -1e300 as a double, but a float member cannot hold that, so storing stops at
  // the lowest finite float.
  EXPECT_EQ(hugeMember, -std::numeric_limits<float>::max());

  Knob on(BoolKnobKind, BoolStore, "on", nullptr, nullptr);
  bool value = true;
  on.takeDefault(&value);
  EXPECT_EQ(on.value(), 1);
  on.setValue(0);
  on.storeInto(&value, 1, 1);
  EXPECT_FALSE(value);

  Knob notes(StringKnobKind, StringStore, "notes", nullptr, nullptr);
  // Text passes through without any change to its line endings.
  notes.setText("a\r\nb\n");
  std::string text;
  notes.storeInto(&text, 1, 1);
  EXPECT_EQ(text, "a\r\nb\n");
}

// A hard-ranged knob (KNOB_FORCE_RANGE) holds every number written within its range, whichever way it
// is written (a plain set, a key, a script's whole value, the int limits of an integer knob), and reads
// between keys stay within it; a knob with only a slider range keeps what it is given.
TEST(KnobTest, HardRangedKnobsHoldTheirNumbersWithinTheRange) {
  struct Case {
    const char* name;
    int kind;
    int storeType;
    bool forced;
    const char* json;
    double frame;
    double expected;
  };
  // Writing limits the number itself: the key of -1e30 at frame 1 is held as -20. In the smooth
  // case the keys already lie within the range, so it is the read at 1.5 that must be limited. The
  // slider rows set the same range without the flag and keep 1e6 as given.
  const Case cases[] = {
      {"FloatAbove", FloatKnobKind, FloatStore, true, "1e6", 1, 20},
      {"FloatBelow", FloatKnobKind, FloatStore, true, "-1e300", 1, -20},
      {"FloatWithin", FloatKnobKind, FloatStore, true, "3.5", 1, 3.5},
      {"FloatKeys", FloatKnobKind, FloatStore, true, R"({"keys": [[1, -1e30], [3, 1e30]]})", 1, -20},
      {"FloatSmoothOvershoot", FloatKnobKind, FloatStore, true,
       R"({"keys": [[0, -20], [1, 20], [2, 20], [3, -20]], "interpolation": "smooth"})", 1.5, 20},
      {"IntAbove", IntKnobKind, IntStore, true, "2147483647", 1, 20},
      {"IntBelow", IntKnobKind, IntStore, true, "-2147483648", 1, -20},
      {"IntPerView", IntKnobKind, IntStore, true, R"({"views": {"left": 0, "right": 1000}})", 1, 20},
      {"SliderOnlyFloat", FloatKnobKind, FloatStore, false, "1e6", 1, 1e6},
      {"SliderOnlyInt", IntKnobKind, IntStore, false, "-2147483648", 1, -2147483648.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Knob k(c.kind, c.storeType, "k", nullptr, nullptr);
    k.setRange(-20, 20);
    // Range and flag are in place before the load, so it is the loaded numbers that get limited.
    if (c.forced) k.setFlag(KNOB_FORCE_RANGE);
    KnobValueFromJson(k, nlohmann::json::parse(c.json));
    // "right" is view 2 and holds 1000, which becomes 20; the other cases have one shared value
    // and read view 0.
    const int view = std::string(c.name) == "IntPerView" ? 2 : 0;
    EXPECT_EQ(k.valueAt(c.frame, 0, view), c.expected);
    for (double frame = -1; frame <= 4; frame += 0.125) {
      const double v = k.valueAt(frame, 0, view);
      if (c.forced) EXPECT_TRUE(v >= -20 && v <= 20) << "frame " << frame << ": " << v;
    }
  }
  Knob forced(FloatKnobKind, FloatStore, "forced", nullptr, nullptr);
  forced.setRange(0, 1);
  forced.setFlag(KNOB_FORCE_RANGE);
  EXPECT_TRUE(forced.setValue(7));
  // A 7 is accepted and held as 1, the top of the range.
  EXPECT_EQ(forced.value(), 1);
  EXPECT_FALSE(forced.setValue(8));  // already held at the top: no change
  EXPECT_THROW(forced.setValue(std::numeric_limits<double>::quiet_NaN()), KnobError);
  // Infinity is refused as not finite and is not pulled in to the top of the range, even on a
  // hard-ranged knob.
  EXPECT_THROW(forced.setValue(std::numeric_limits<double>::infinity()), KnobError);
}

TEST(KnobTest, EnableTogglesTheDisabledFlag) {
  Knob k(FloatKnobKind, FloatStore, "gain", nullptr, nullptr);
  EXPECT_TRUE(k.isEnabled());
  k.enable(false);
  EXPECT_FALSE(k.isEnabled());
  // The enabled state is kept as a flag, so enable(false) and KNOB_DISABLED cannot disagree.
  EXPECT_TRUE(k.hasFlag(KNOB_DISABLED));
  k.enable(true);
  EXPECT_TRUE(k.isEnabled());
  // A range needs its lower end first and both ends finite.
  EXPECT_THROW(k.setRange(2, 1), KnobError);
  EXPECT_THROW(k.setRange(0, std::numeric_limits<double>::infinity()), KnobError);
}

} // namespace
} // namespace Qv::Image
