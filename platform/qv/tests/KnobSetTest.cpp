/*
 * Tests a knob set from declaration to saving. A declaration callback runs once to build the knobs
 * and is passed again when values are to be written into the bound members. The fixture pairs a
 * TestNode with a KnobSet, so a value set on a knob travels to the node's members and its change
 * handler, and the tests look at both ends. Further tests send the same knobs through JSON,
 * listing, hashing, copying, an Op and button presses. A set has to be built before its knobs can
 * be found by name.
 */
#include "Qv/Image/Hash.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/KnobError.h"
#include "Qv/Image/KnobJson.h"
#include "Qv/Image/KnobListing.h"
#include "Qv/Image/KnobSet.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/OutputContext.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace Qv::Image {
namespace {

using nlohmann::json;

// The option list ends at the nullptr, so new entries go before it. A member value of 1 selects
// "Source Alpha".
const char* const kKnobModes[] = {"None", "Source Alpha", "Mask Luminance", nullptr};

// A custom knob keeping a text of its own, as a node's persistent store does.
class StoreKnob : public Knob {
public:
  // The knob keeps the pointer and copies nothing, so the string has to outlive the knob.
  StoreKnob(Knob_Closure* f, const char* name, std::string* store) : Knob(f, name), _store(store) {}
  const char* Class() const override { return "StoreKnob"; }
  // Constant true means this knob never counts as holding its default, which is why the default
  // check over the whole set exempts it by name.
  bool not_default() const override { return true; }
  void to_script(std::ostream& out, const OutputContext*, bool quote) const override {
    out << (quote ? "\"" : "") << *_store << (quote ? "\"" : "");
  }
  bool from_script(const char* text) override {
    // The word "corrupt" plays the part of a text that cannot be read. The message goes through
    // error(), and the return comes before the assignment, so a failed load leaves the old store
    // text in place.
    if (std::strcmp(text, "corrupt") == 0) {
      error("Failed to load from script: corrupt");
      return false;
    }
    *_store = text;
    return true;
  }

private:
  // Not owned; it points at the node's member.
  std::string* _store;
};

// A node-like holder of one bound member per kind, declaring its knobs as a node's knobs() does.
struct TestNode {
  // The initial values of these members become the knob defaults when the set is built, so
  // expectations such as 4, 0.5 or "Source Alpha" break if they are edited here.
  int count = 4;
  bool on = true;
  int mode = 1;
  float gain = 0.5f;
  double position[2] = {1.5, -2.0};
  float rotate[3] = {0.0f, 90.0f, 0.0f};
  std::string notes = "first line\nsecond line";
  int viewPair[2] = {1, 2};
  ChannelSet channels = ChannelSet::rgb();
  std::string store;
  // Log of handler calls in order: the knob's name, or "showPanel" when the panel opens.
  std::vector<std::string> changes;

  // Serves both passes: building reads the members as defaults, storing writes the knob values
  // back through the same pointers. Binding a knob to another member therefore changes both
  // directions at once.
  void knobs(Knob_Closure& f) {
    // Knobs declared through this wrapper get KNOB_HIDDEN added, while those declared through f
    // directly do not.
    FlaggingKnob_Closure hidden(f, KNOB_HIDDEN);
    BoolKnob(hidden, &on, "on", INVISIBLE);
    // Bit 39 does not fit a 32-bit int, so the shift needs the ULL constant. It ends up on "on",
    // the knob declared just before.
    SetFlags(hidden, 1ULL << 39);
    TextKnob(f, nullptr, "Settings", "");
    IntKnob(f, &count, "count", "Count");
    // SetRange, Tooltip, SetFlags and ClearFlags act on the knob declared last, so moving one of
    // them past another knob silently changes its target.
    SetRange(f, 0, 10);
    Tooltip(f, "How many.\nAt most ten.");
    EnumerationKnob(f, &mode, kKnobModes, "mode", "Mode");
    SetFlags(f, 1ULL << 31);
    FloatKnob(f, &gain, "gain", "Gain");
    ClearFlags(f, KNOB_STARTLINE);
    XYKnob(f, position, "position", "Position");
    XYZKnob(f, rotate, "rotate", "Rotate");
    StringKnob(f, &notes, "notes", "Notes");
    ViewPairKnob(f, viewPair, "viewPair", "Views to Use");
    ChannelSetKnob(f, &channels, "channels", "Channels");
    ScriptButtonKnob(f, "create", "Create", "print('hello')\n");
    // Lets scripts that still carry this name load; the value is dropped and does not come back on
    // save.
    ObsoleteKnob(f, "alignmentMethod");
    // A StoreKnob is allocated when the closure asks for knobs to be made. In a pass that merely
    // writes members the pointer is null and the name alone identifies the knob.
    CustomKnob(f, f.makeKnobs() ? new StoreKnob(&f, "serializeKnob", &store) : nullptr, "serializeKnob");
  }

  // Setting "count" sets "gain" and "count" itself; neither calls knob_changed again.
  int knob_changed(Knob* k) {
    // showPanel is a marker recognised by its address. It is tested first so that it is not
    // handled as a named knob.
    if (k == Knob::showPanel) {
      changes.push_back("showPanel");
      return 1;
    }
    changes.push_back(k->name());
    if (k->name() == "count") {
      // Gain is taken from count before count goes up: setting 7 gives gain 0.7 and count 8. With
      // the two lines swapped, gain would become 0.8.
      k->owner()->find("gain")->setValue(k->value() / 10);
      k->setValue(k->value() + 1);
      return 1;
    }
    return 0;
  }

  // The returned callback captures this, so the node must stay alive and in place for as long as
  // the callback is used.
  KnobSet::Declare declare() {
    return [this](Knob_Closure& f) { knobs(f); };
  }
};

class KnobSetTest : public testing::Test {
protected:
  void SetUp() override {
    knobs.build(node.declare(), [this](Knob* k) { return node.knob_changed(k); });
  }
  Knob& knob(const char* name) {
    Knob* k = knobs.find(name);
    EXPECT_NE(k, nullptr) << name;
    return *k;
  }

  // Declared before the set so that it is destroyed after it: the knobs hold pointers to
  // node.store, and the handler captures the fixture.
  TestNode node;
  KnobSet knobs;
};

TEST_F(KnobSetTest, BuildTakesDefaultsFlagsAndPanelSettings) {
  // Thirteen includes the unnamed "Settings" text and the obsolete knob.
  EXPECT_EQ(knobs.knobs().size(), 13u);
  EXPECT_EQ(knob("count").value(), 4);
  EXPECT_EQ(knob("gain").value(), 0.5);
  EXPECT_EQ(knob("rotate").value(1), 90);
  EXPECT_EQ(knob("notes").text(), "first line\nsecond line");
  EXPECT_EQ(knob("channels").channels(), ChannelSet::rgb());
  EXPECT_EQ(knob("viewPair").value(1), 2);
  // KNOB_STARTLINE is set although the declaration never asks for it, which is why "gain" has to
  // clear it explicitly.
  EXPECT_EQ(knob("on").flags(), KNOB_STARTLINE | KNOB_HIDDEN | (1ULL << 39));
  EXPECT_TRUE(knob("on").labelInvisible());
  EXPECT_TRUE(knob("mode").hasFlag(1ULL << 31));
  EXPECT_FALSE(knob("gain").hasFlag(KNOB_STARTLINE));
  EXPECT_EQ(knob("count").tooltip(), "How many.\nAt most ten.");
  EXPECT_EQ(knob("count").rangeMax(), 10);
  EXPECT_EQ(knob("create").script(), "print('hello')\n");
  EXPECT_STREQ(knob("serializeKnob").Class(), "StoreKnob");
  EXPECT_EQ(knobs.find("missing"), nullptr);
  // The unnamed text knob cannot be reached by an empty name.
  EXPECT_EQ(knobs.find(""), nullptr);
  for (const Knob* k : knobs.knobs()) EXPECT_FALSE(k->not_default() && k->name() != "serializeKnob") << k->name();
}

TEST_F(KnobSetTest, StoreWritesValuesAtTheContextIntoMembers) {
  // View 2 gets its own animated gain, with 0 at frame 1 and 10 at frame 11, so frame 6 reads 5.
  // View 1 is not split and still reads the shared default of 0.5. The -1 addresses the knob's
  // elements as a whole.
  knob("gain").splitView(2);
  knob("gain").setAnimated(-1, 2);
  knob("gain").setValueAt(0, 1, -1, 2);
  knob("gain").setValueAt(10, 11, -1, 2);
  knob("notes").setText("new\ntext");
  knobs.store(node.declare(), OutputContext(6, 2));
  EXPECT_EQ(node.gain, 5.0f);
  EXPECT_EQ(node.notes, "new\ntext");
  knobs.store(node.declare(), OutputContext(6, 1));
  EXPECT_EQ(node.gain, 0.5f);
  // Storing also moves the set's current frame and view to the context it was given.
  EXPECT_EQ(knobs.currentFrame(), 6);
  EXPECT_EQ(knobs.currentView(), 1);
}

TEST_F(KnobSetTest, ValuesSetInsideKnobChangedDoNotRetrigger) {
  // The log holds one "count" for the 7. If the handler's own writes called it again, "gain" would
  // show up too and count would keep climbing, since each call adds 1.
  EXPECT_TRUE(knob("count").setValue(7));
  EXPECT_EQ(node.changes, std::vector<std::string>{"count"});
  EXPECT_EQ(knob("count").value(), 8);
  EXPECT_FLOAT_EQ(knob("gain").value(), 0.7);
  // The members follow at once, also for the values set inside the handler.
  EXPECT_EQ(node.count, 8);
  EXPECT_FLOAT_EQ(node.gain, 0.7f);

  node.changes.clear();
  knob("gain").setValue(1);
  EXPECT_EQ(node.changes, std::vector<std::string>{"gain"});
  node.changes.clear();
  knob("gain").setValue(1);  // no change, no call
  EXPECT_TRUE(node.changes.empty());
  // Opening the panel calls the handler with the showPanel marker and passes back its result.
  EXPECT_EQ(knobs.openPanel(), 1);
  EXPECT_EQ(node.changes, std::vector<std::string>{"showPanel"});
}

TEST_F(KnobSetTest, AHandlerThatThrowsIsCalledAgainForTheNextChange) {
  int calls = 0;
  KnobSet set;
  int count = 0;
  set.build([&](Knob_Closure& f) { IntKnob(f, &count, "count"); },
            [&](Knob*) -> int {
              ++calls;
              throw std::runtime_error("handler failed");
            });
  // The handler's exception reaches the caller of setValue, but the new value has already been
  // taken.
  EXPECT_THROW(set.find("count")->setValue(1), std::runtime_error);
  EXPECT_EQ(count, 1);  // the member follows the value before the handler runs
  EXPECT_THROW(set.find("count")->setValue(2), std::runtime_error);
  EXPECT_EQ(calls, 2);
  // The guard against nested calls has to be released when the handler throws. If it stayed set,
  // the second change would be taken for a nested one and calls would stop at 1.
  EXPECT_FALSE(set.insideChangeHandler());
}

TEST_F(KnobSetTest, RequestEntryWorksAtTheCurrentFrameAndView) {
  Knob& gain = knob("gain");
  gain.splitView(2);
  gain.setAnimated(0, 2);
  // View 2 runs from 10 at frame 1 to 20 at frame 11, so it reads 15 at frame 6; the shared value
  // that view 1 falls back to is 3.
  gain.setValueAt(10, 1, 0, 2);
  gain.setValueAt(20, 11, 0, 2);
  gain.setValue(3, 0, 0);
  // The first number passes the element index in, the second receives the value.
  double read[2] = {0, 0};
  knobs.setCurrent(6, 2);
  ASSERT_EQ(gain.request(KnobRequestReadValue, read), 1);
  EXPECT_EQ(read[1], 15);
  knobs.setCurrent(6, 1);
  ASSERT_EQ(gain.request(KnobRequestReadValue, read), 1);
  EXPECT_EQ(read[1], 3);
  knobs.setCurrent(11, 2);
  // The record holds the value first and then the element index. As view 2 is animated, the write
  // replaces the 20 keyed at frame 11 and leaves the shared 3 alone.
  KnobValueWrite write{30, 0};
  ASSERT_EQ(gain.request(KnobRequestWriteValue, &write), 1);
  EXPECT_EQ(gain.valueAt(11, 0, 2), 30);  // a key of view 2 at frame 11
  EXPECT_EQ(gain.value(0, 0), 3);
}

TEST_F(KnobSetTest, CustomKnobTextThatIsNotUtf8IsRefusedOnSave) {
  // The byte 0xFE cannot occur in UTF-8. The save has to refuse it with an error naming the knob,
  // as the JSON library would otherwise throw an error of its own when the text is dumped.
  node.store = "archive \xfe";
  try {
    KnobsToJson(knobs);
    ADD_FAILURE() << "saved a text that is not UTF-8";
  } catch (const KnobError& e) {
    EXPECT_STREQ(e.what(), "knob \"serializeKnob\": holds a text that is not valid UTF-8, which a script cannot hold");
  }
}

TEST_F(KnobSetTest, SilentChangesAndScriptLoadingCallNoHandler) {
  {
    // Handler calls are held back while this object lives, hence the inner block. The load after
    // it runs without the object and must be silent by itself, yet the member still follows to 3.
    KnobSet::SilentChanges silent(knobs);
    knob("count").setValue(2);
  }
  KnobsFromJson(knobs, json::parse(R"({"count": 3, "gain": 2})"));
  EXPECT_TRUE(node.changes.empty());
  EXPECT_EQ(node.count, 3);
}

TEST_F(KnobSetTest, ScriptRoundTripSavesOnlyChangedValues) {
  // Names map to view numbers starting at 1, so "side" is view 2. They are set before loading
  // because the script refers to views by name.
  knobs.setViewNames({"main", "side"});
  // In the raw string the backslashes are JSON escapes, so notes holds a real CR LF, a blank line,
  // quotes and a backslash. Position gives view "side" three keys, as frame and value, for its
  // first element and a constant 4 for its second.
  const json script = json::parse(R"({
    "count": 9,
    "mode": "Mask Luminance",
    "notes": "a\r\nb\n\n\"c\"\\",
    "position": {"views": {"side": [{"interpolation": "smooth", "keys": [[1, 0], [5, 2], [9, 0]]}, 4]}},
    "channels": "rgba.alpha mask_occlusion.alpha",
    "viewPair": [2, 1],
    "serializeKnob": "22 serialization::archive\n1 2 3\n",
    "alignmentMethod": 3
  })");
  KnobsFromJson(knobs, script);
  EXPECT_EQ(node.store, "22 serialization::archive\n1 2 3\n");
  const json saved = KnobsToJson(knobs);
  json expected = script;
  expected.erase("alignmentMethod");
  // Gain and the other knobs left at their defaults must be absent from the saved text. The
  // library sorts object keys, so the order of declaration does not affect the comparison.
  EXPECT_EQ(saved.dump(), expected.dump());
  EXPECT_EQ(knob("position").valueAt(5, 0, 2), 2);

  TestNode other;
  KnobSet again;
  again.build(other.declare());
  again.setViewNames({"main", "side"});
  // Goes through text into a fresh node and set; saving again has to give identical text, so
  // nothing is lost on the way.
  KnobsFromJson(again, json::parse(saved.dump()));
  EXPECT_EQ(KnobsToJson(again).dump(), saved.dump());
}

TEST_F(KnobSetTest, LoadingIsAllOrNothing) {
  const json before = KnobsToJson(knobs);
  struct Case {
    const char* script;
    const char* message;
  };
  // The first three scripts pair a good count of 5 with an entry that fails, so a loader applying
  // values as it went could leave the 5 behind. The saved form and the bound member are both
  // checked for that.
  const Case cases[] = {
      {R"({"count": 5, "bogus": 1})", R"(unknown knob "bogus")"},
      {R"({"count": 5, "gain": "loud"})", R"(knob "gain": "loud" is not a number)"},
      {R"({"count": 5, "serializeKnob": "corrupt"})", R"(knob "serializeKnob": Failed to load from script: corrupt)"},
      {R"([1, 2])", "knob values [1,2] are not an object of knob names"},
  };
  for (const Case& c : cases) {
    try {
      KnobsFromJson(knobs, json::parse(c.script));
      ADD_FAILURE() << "accepted " << c.script;
    } catch (const KnobError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(KnobsToJson(knobs).dump(), before.dump()) << c.script;
    EXPECT_EQ(node.count, 4) << c.script;
  }
}

TEST_F(KnobSetTest, DeclarationErrorsNameTheKnob) {
  KnobSet set;
  int value = 0;
  try {
    set.build([&](Knob_Closure& f) {
      IntKnob(f, &value, "twice");
      IntKnob(f, &value, "twice");
    });
    ADD_FAILURE() << "accepted a name twice";
  } catch (const KnobError& e) {
    EXPECT_STREQ(e.what(), R"(knob "twice": is declared twice)");
  }
  // A failed build leaves nothing behind, not even the first "twice", which was declared without
  // error.
  EXPECT_TRUE(set.knobs().empty());
  EXPECT_FALSE(set.built());
}

TEST_F(KnobSetTest, ListingDescribesNamedKnobs) {
  const auto list = DescribeKnobs(knobs);
  // One fewer than the set holds, as the unnamed text knob is left out. This makes "on" entry 0,
  // "count" entry 1 and "mode" entry 2.
  ASSERT_EQ(list.size(), 12u);
  const KnobDescription& count = list[1];
  EXPECT_EQ(count.name, "count");
  EXPECT_EQ(count.kind, "int");
  EXPECT_EQ(count.label, "Count");
  EXPECT_EQ(count.defaultText, "4");
  ASSERT_TRUE(count.range.has_value());
  EXPECT_EQ(count.range->second, 10);
  // Default texts are written as JSON, so an enumeration shows its option in quotes rather than
  // its index.
  EXPECT_EQ(list[2].defaultText, "\"Source Alpha\"");
  EXPECT_EQ(list[2].options.size(), 3u);
  // A flag bit without a name is listed in hex: 1 << 39 is 0x8000000000.
  EXPECT_EQ(list[0].flagNames, (std::vector<std::string>{"hidden", "startline", "0x8000000000"}));
  const json data = KnobDescriptionsToJson(list);
  EXPECT_EQ(data[1]["default"], 4);
  EXPECT_EQ(data[1]["range"], json::parse("[0, 10]"));
  EXPECT_EQ(data[2]["default"], "Source Alpha");
  const std::string text = FormatKnobListing(list);
  EXPECT_NE(text.find("count  (int)  \"Count\"\n    default: 4\n    range: 0 to 10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    | How many.\n    | At most ten.\n"), std::string::npos) << text;
}

TEST_F(KnobSetTest, HashFollowsValuesAtTheContext) {
  Hash a, b, c;
  knobs.appendHash(a, OutputContext(1, 1));
  knob("notes").setText("changed");
  knobs.appendHash(b, OutputContext(1, 1));
  EXPECT_NE(a, b);
  // The split changes gain for view 2 alone, so the hash taken for view 1 must stay equal to b.
  knob("gain").splitView(2);
  knob("gain").setValue(3, 0, 2);
  knobs.appendHash(c, OutputContext(1, 1));
  EXPECT_EQ(b, c);
}

TEST_F(KnobSetTest, RenderCopiesTakeValuesWithoutHandlerCalls) {
  // The source's handler raises count to 2 and sets gain. The copy must read 2 as well; a handler
  // call on the copying side would raise it again and leave an entry in copyNode.changes.
  knob("count").setValue(1);
  knob("gain").splitView(1);
  knob("gain").enable(false);
  node.changes.clear();
  TestNode copyNode;
  KnobSet copy;
  copy.build(copyNode.declare(), [&](Knob* k) { return copyNode.knob_changed(k); });
  copy.copyValuesFrom(knobs);
  copy.store(copyNode.declare(), OutputContext(1, 1));
  EXPECT_EQ(copyNode.count, 2);
  EXPECT_TRUE(copy.find("gain")->isSplit(1));
  EXPECT_FALSE(copy.find("gain")->isEnabled());
  EXPECT_TRUE(copyNode.changes.empty());
}

// The same rules through a node: Op::knobs and Op::knob_changed.
class KnobTestOp : public Op {
public:
  KnobTestOp() : Op(nullptr) {}
  const char* Class() const override { return "KnobTestOp"; }
  const char* node_help() const override { return "Tests knobs."; }
  // Declaration and handler forward to the shared TestNode, so the Op goes by the same bindings
  // and rules as the fixture.
  void knobs(Knob_Closure& f) override { fields.knobs(f); }
  int knob_changed(Knob* k) override { return fields.knob_changed(k); }
  TestNode fields;
};

TEST(KnobSetOpTest, NodeKnobsAreBuiltStoredAndFoundByName) {
  KnobTestOp op;
  op.knobSet().build(op);
  ASSERT_NE(op.knob("count"), nullptr);
  EXPECT_EQ(op.knob("nothing"), nullptr);
  op.knob("count")->setValue(3);
  EXPECT_EQ(op.fields.changes, std::vector<std::string>{"count"});
  EXPECT_EQ(op.knob("count")->value(), 4);
  op.knob("notes")->setText("x");
  // Clears the member behind the knob's back, so the "x" found below can only have come from
  // store().
  op.fields.notes.clear();
  op.knobSet().store(op, OutputContext(1, 2));
  EXPECT_EQ(op.fields.notes, "x");
  EXPECT_EQ(op.fields.count, 4);
}

// A custom knob that cannot read its text keeps it for saving, and the other knobs still load.
TEST_F(KnobSetTest, CustomKnobThatFailsToLoadKeepsItsTextAndTheRestLoads) {
  node.store = "before";
  const json script = json::parse(R"({"count": 3, "serializeKnob": "corrupt"})");
  EXPECT_THROW(KnobsFromJson(knobs, script), KnobError);  // all or nothing without a failure list
  EXPECT_EQ(node.count, 4);

  std::vector<std::string> failures;
  // With a failure list the bad knob is reported there and count still loads. The unread text is
  // kept beside the knob, so saving gives "corrupt" and not the "before" that the store still
  // holds.
  KnobsFromJson(knobs, script, &failures);
  EXPECT_EQ(node.count, 3);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "knob \"serializeKnob\": Failed to load from script: corrupt");
  EXPECT_EQ(KnobsToJson(knobs)["serializeKnob"], "corrupt");

  // A text that loads replaces it.
  KnobsFromJson(knobs, json::parse(R"({"serializeKnob": "line 1\nline 2"})"), &failures);
  // Failures are appended and the list is not cleared, so the entry from the earlier load is still
  // the only one.
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(node.store, "line 1\nline 2");
  EXPECT_EQ(KnobsToJson(knobs)["serializeKnob"], "line 1\nline 2");
}

} // namespace
} // namespace Qv::Image

namespace Qv::Image {

TEST(KnobPress, APressedButtonReachesTheHandlerAndOtherKindsRefuse) {
  KnobSet set;
  int count = 0;
  std::vector<std::string> pressed;
  set.build(
      [&](Knob_Closure& f) {
        ButtonKnob(f, "apply", "Apply");
        ScriptButtonKnob(f, "run", "Run", "print(1)\n");
        IntKnob(f, &count, "count");
      },
      [&](Knob* k) {
        pressed.push_back(k->name());
        return 1;
      });
  EXPECT_TRUE(set.find("apply")->press());
  EXPECT_TRUE(set.find("apply")->press());  // every press is heard, there is no value to change
  // A script button carries its own script; pressing it here returns false and does not reach the
  // handler, just like pressing a number knob.
  EXPECT_FALSE(set.find("run")->press());
  EXPECT_FALSE(set.find("count")->press());
  EXPECT_EQ(pressed, (std::vector<std::string>{"apply", "apply"}));
}

}  // namespace Qv::Image
