/*
 * Takes scripts through a node graph and back, and changes single knobs with --set assignments,
 * checking the text, values and error messages that come out. The test node's class has to be
 * registered before a script that names it is built, so RegisterEveryKnob is called first. From
 * there ParseScript turns text into a Script, BuildGraph fills a Graph from it, and GraphToScript
 * with SerializeScript leads back to text. The settings tests apply ParseKnobSetting and
 * ApplyKnobSetting to a graph already built.
 */
#include "Tembra/HostError.h"
#include "Tembra/KnobSetting.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptGraph.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Iop.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/KnobJson.h>
#include <Qv/Image/KnobSet.h>
#include <Qv/Image/Row.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <ostream>

namespace Tembra {
namespace {

using namespace Qv::Image;

// The knob holds the index into this list, so Mask Luminance is 2, while scripts are saved with
// the text. The null pointer ends the list; without it a reader would run past the array.
const char* const kModes[] = {"None", "Source Alpha", "Mask Luminance", nullptr};

// A custom knob that keeps a text of its own, as a node's stored analysis does.
class StoreKnob : public Knob {
public:
  // The knob keeps a pointer to the node's _store and no copy of its own, so that string must
  // outlive the knob.
  StoreKnob(Knob_Closure* f, const char* name, std::string* store) : Knob(f, name), _store(store) {}
  const char* Class() const override { return "StoreKnob"; }
  // An empty store counts as the default, the state in which a knob is left out of a saved script.
  bool not_default() const override { return !_store->empty(); }
  void to_script(std::ostream& out, const OutputContext*, bool quote) const override {
    out << (quote ? "\"" : "") << *_store << (quote ? "\"" : "");
  }
  // Refuses exactly the text corrupt, so that a test can bring about a failed load. It returns
  // before _store is assigned, which leaves the old value in place, and the message passed to
  // error() is the one the CustomRefuses case expects at the end.
  bool from_script(const char* text) override {
    if (std::strcmp(text, "corrupt") == 0) {
      error("cannot read the store: corrupt");
      return false;
    }
    *_store = text;
    return true;
  }

private:
  std::string* _store;
};

// A node with a knob of every kind that holds a value (and a few that hold none).
class EveryKnob : public Iop {
public:
  static constexpr const char* kClassName = "TestEveryKnob";
  explicit EveryKnob(Node* node) : Iop(node) {}
  const char* Class() const override { return kClassName; }
  const char* node_help() const override { return "Knobs of every kind."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 2; }
  void knobs(Knob_Closure& f) override {
    // Keeps the name known without a variable behind it, so an old script that still sets it can
    // load.
    ObsoleteKnob(f, "oldMethod");
    IntKnob(f, &_count, "count");
    BoolKnob(f, &_on, "on");
    EnumerationKnob(f, &_mode, kModes, "mode");
    FloatKnob(f, &_gain, "gain");
    DoubleKnob(f, &_ratio, "ratio");
    XYKnob(f, _centre, "centre");
    XYZKnob(f, _rotate, "rotate");
    ArrayKnob(f, _matrix, KnobArrayShape{2, 2}, "matrix");
    StringKnob(f, &_notes, "notes");
    TextKnob(f, "summary", "Summary", "shown only");
    ViewPairKnob(f, _views, "viewPair");
    ChannelSetKnob(f, &_channels, "channels");
    ButtonKnob(f, "analyse", "Analyse");
    ScriptButtonKnob(f, "export", "Export", "make_nodes()\n");
    // A StoreKnob is allocated only while the closure is making knobs; other passes over this
    // method hand over null, so they create no second object.
    CustomKnob(f, f.makeKnobs() ? new StoreKnob(&f, "serializeKnob", &_store) : nullptr, "serializeKnob");
  }
  void engine(int, int x, int r, const ChannelSet& channels, Row& row) override {
    channels.forEach([&](Channel z) {
      if (float* out = row.writable(z)) std::fill(out + x, out + r, 0.0f);
    });
  }

protected:
  void _validate(bool) override { info_ = IopInfo(); }

private:
  // These initial values are the knob defaults that saving compares against. The default-value
  // test sets count to 3 and mode to 0, so a change here has to be made there too.
  int _count = 3;
  bool _on = true;
  int _mode = 0;
  float _gain = 1.0f;
  double _ratio = 0.5;
  float _centre[2] = {0.0f, 0.0f};
  double _rotate[3] = {0.0, 0.0, 0.0};
  double _matrix[4] = {1.0, 0.0, 0.0, 1.0};
  std::string _notes;
  // View numbers start at 1, so {1, 2} is the first and second view.
  int _views[2] = {1, 2};
  ChannelSet _channels = ChannelSet::rgba();
  std::string _store;
};

Op* CreateEveryKnob(Node* node) { return new EveryKnob(node); }

// The static local is built on the first call and not again, so the tests can call this in
// whatever order they run and the class is still registered once.
void RegisterEveryKnob() { static const Op::Description description(EveryKnob::kClassName, &CreateEveryKnob); }

// A script in the form SerializeScript writes, with a value of every form for every kind of knob.
constexpr const char* kEveryKnobScript = R"({
  "views": [
    "main",
    "side",
    "extra"
  ],
  "first_frame": -5,
  "last_frame": 120,
  "format": [
    2048,
    858,
    2.0
  ],
  "nodes": [
    {
      "class": "TestEveryKnob",
      "name": "Plain",
      "inputs": [],
      "knobs": {
        "count": -7,
        "on": false,
        "mode": "Mask Luminance",
        "gain": 0.25,
        "ratio": 0.1,
        "centre": [
          960.5,
          -540.25
        ],
        "rotate": [
          1e-300,
          -2.5e-07,
          123456789.125
        ],
        "matrix": [
          0.1,
          0.2,
          0.30000000000000004,
          4
        ],
        "notes": "line one\r\nline \"two\"\t\\ back\u0001 ünï €\n\n",
        "viewPair": [
          3,
          1
        ],
        "channels": "rgba.red depth.Z disparityL.x disparityR.y mask_occlusion.alpha",
        "serializeKnob": "22 serialization::archive 19\n0 0 1\r\n\t\"quoted\" \\ end"
      }
    },
    {
      "class": "TestEveryKnob",
      "name": "Animated",
      "inputs": [
        null,
        "Plain"
      ],
      "knobs": {
        "count": {
          "interpolation": "constant",
          "keys": [
            [
              1,
              2
            ],
            [
              10.5,
              7
            ]
          ]
        },
        "gain": {
          "views": {
            "extra": 4,
            "main": {
              "interpolation": "linear",
              "keys": [
                [
                  1,
                  0.5
                ]
              ]
            }
          }
        },
        "ratio": {
          "interpolation": "smooth",
          "keys": [
            [
              -5,
              0.5
            ],
            [
              50,
              2.25
            ],
            [
              120,
              -1
            ]
          ]
        },
        "centre": [
          {
            "interpolation": "linear",
            "keys": [
              [
                10,
                100.5
              ],
              [
                20,
                101.25
              ]
            ]
          },
          100
        ],
        "notes": {
          "shared": "shared text",
          "views": {
            "side": "side text\nsecond line"
          }
        },
        "channels": {
          "shared": "all",
          "views": {
            "side": "rgba.alpha"
          }
        }
      }
    }
  ]
}
)";

TEST(ScriptGraph, EveryKnobKindSavesAndLoadsByteForByte) {
  RegisterEveryKnob();
  Script script = ParseScript(kEveryKnobScript, "every.json");
  Graph graph;
  BuildGraph(script, graph, "every.json");
  const std::string saved = SerializeScript(GraphToScript(graph));
  // This holds because the input is already in the layout the writer uses, down to indentation and
  // number format.
  EXPECT_EQ(saved, kEveryKnobScript);

  // The values really are in the knobs, not only passed along.
  const Op* plain = graph.node("Plain");
  EXPECT_EQ(plain->knob("notes")->text(), "line one\r\nline \"two\"\t\\ back\x01 ünï €\n\n");
  EXPECT_EQ(plain->knob("mode")->value(), 2);
  EXPECT_EQ(plain->knob("viewPair")->value(0), 3);
  EXPECT_EQ(plain->knob("rotate")->value(1), -2.5e-7);
  const Op* animated = graph.node("Animated");
  // With constant interpolation the value 2 of the key at 1 holds right up to the next key, at
  // 10.5, where it becomes 7.
  EXPECT_EQ(animated->knob("count")->valueAt(10.0), 2);
  EXPECT_EQ(animated->knob("count")->valueAt(10.5), 7);
  EXPECT_EQ(animated->knob("notes")->text(graph.viewNumber("side")), "side text\nsecond line");
  // extra has no text of its own and so gets the shared one, unlike side.
  EXPECT_EQ(animated->knob("notes")->text(graph.viewNumber("extra")), "shared text");

  // Built again from what was saved, the graph saves the same text.
  Graph again;
  BuildGraph(ParseScript(saved, "saved.json"), again, "saved.json");
  EXPECT_EQ(SerializeScript(GraphToScript(again)), saved);
}

TEST(ScriptGraph, DefaultValuesAreLeftOutAndObsoleteKnobsDropped) {
  RegisterEveryKnob();
  Graph graph;
  // oldMethod is given a whole object, to show that the value of an obsolete knob does not stop
  // the load. count and mode are given exactly their defaults.
  BuildGraph(ParseScript(R"({"nodes": [{"class": "TestEveryKnob", "name": "N",
                                       "knobs": {"oldMethod": {"any": [1, 2]}, "count": 3, "mode": 0}}]})",
                         "d.json"),
             graph, "d.json");
  Script saved = GraphToScript(graph);
  ASSERT_EQ(saved.nodes.size(), 1u);
  EXPECT_TRUE(saved.nodes[0].knobs.empty());
}

// --set NODE.KNOB=TEXT against the node "N" of the every-knob class: the knob's saved value after.
struct SettingCase {
  const char* name;
  const char* assignment;
  const char* savedKnob;
  const char* savedValue;  // JSON of the knob's saved value
};

class KnobSettings : public testing::TestWithParam<SettingCase> {
protected:
  void SetUp() override {
    RegisterEveryKnob();
    // notes starts out split, with own for right, so the notes cases also show that a setting
    // removes the split: the saved value is then one plain text.
    BuildGraph(ParseScript(R"({"views": ["left", "right"], "nodes": [{"class": "TestEveryKnob", "name": "N",
                                 "knobs": {"notes": {"views": {"right": "own"}, "shared": "old"}}}]})",
                           "k.json"),
               graph_, "k.json");
  }
  Graph graph_;
};

TEST_P(KnobSettings, ReadTheTextAsTheKnobsKindDoes) {
  const SettingCase& c = GetParam();
  ApplyKnobSetting(graph_, ParseKnobSetting(c.assignment), "k.json");
  const nlohmann::json saved = KnobValueToJson(*graph_.node("N")->knob(c.savedKnob));
  // Compared as JSON values, so 2 equals 2.0 and the order of members in an object does not
  // matter.
  EXPECT_EQ(saved, nlohmann::json::parse(c.savedValue)) << saved.dump();
}

// A text knob takes what follows the first equals sign as it is: a=b stays whole, and 123 stays a
// text. Other kinds read numbers, arrays, objects or names from it: false and 0 give the same
// bool, a mode may be given by text or index, and the view names right and left become 2 and 1. An
// animation without interpolation comes out linear.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KnobSettings,
    testing::Values(
        SettingCase{"TextAsItIs", "N.notes=out/a.####.exr", "notes", R"("out/a.####.exr")"},
        SettingCase{"TextThatLooksLikeANumber", "N.notes=123", "notes", R"("123")"},
        SettingCase{"TextThatLooksLikeJson", R"(N.notes="quoted" [1])", "notes", R"("\"quoted\" [1]")"},
        SettingCase{"TextWithEquals", "N.notes=a=b", "notes", R"("a=b")"},
        SettingCase{"EmptyText", "N.notes=", "notes", R"("")"},
        SettingCase{"Int", "N.count=-12", "count", "-12"},
        SettingCase{"BoolWord", "N.on=false", "on", "false"},
        SettingCase{"BoolNumber", "N.on=0", "on", "false"},
        SettingCase{"EnumerationText", "N.mode=Source Alpha", "mode", R"("Source Alpha")"},
        SettingCase{"EnumerationIndex", "N.mode=2", "mode", R"("Mask Luminance")"},
        SettingCase{"Float", "N.gain=2.5", "gain", "2.5"},
        SettingCase{"XY", "N.centre=[1.5, 2]", "centre", "[1.5, 2.0]"},
        SettingCase{"Array", "N.matrix=[1, 2, 3, 4]", "matrix", "[1.0, 2.0, 3.0, 4.0]"},
        SettingCase{"ChannelNames", "N.channels=rgba.red rgba.alpha", "channels", R"("rgba.red rgba.alpha")"},
        SettingCase{"ChannelsAll", "N.channels=all", "channels", R"("all")"},
        SettingCase{"ViewPairNames", "N.viewPair=[\"right\", \"left\"]", "viewPair", "[2, 1]"},
        SettingCase{"Animated", R"(N.ratio={"keys": [[1, 0.25], [9, 4]]})", "ratio",
                    R"({"keys": [[1.0, 0.25], [9.0, 4.0]], "interpolation": "linear"})"},
        SettingCase{"Custom", "N.serializeKnob=22 archive\n1 2", "serializeKnob", R"("22 archive\n1 2")"}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

TEST(KnobSettings, ReplaceTheWholeValueWithoutCallbacks) {
  RegisterEveryKnob();
  Graph graph;
  BuildGraph(ParseScript(R"({"nodes": [{"class": "TestEveryKnob", "name": "N",
                                       "knobs": {"notes": {"views": {"right": "own"}, "shared": "old"}}}]})",
                         "k.json"),
             graph, "k.json");
  ApplyKnobSetting(graph, ParseKnobSetting("N.notes=new"), "k.json");
  const Knob* notes = graph.node("N")->knob("notes");
  // Views 1 and 2 both read new, so the shared text changed and the separate text of right is
  // gone.
  EXPECT_EQ(notes->text(1), "new");
  EXPECT_EQ(notes->text(2), "new");
  EXPECT_FALSE(notes->isSplit(2));
}

struct BadSetting {
  const char* name;
  const char* assignment;
  const char* message;  // the whole message
};

class KnobSettingErrors : public testing::TestWithParam<BadSetting> {};

TEST_P(KnobSettingErrors, NameTheNodeKnobAndValue) {
  RegisterEveryKnob();
  Graph graph;
  BuildGraph(ParseScript(R"({"nodes": [{"class": "TestEveryKnob", "name": "N", "knobs": {"count": 5}}]})", "k.json"),
             graph, "k.json");
  // Both calls stand inside the try, because a wrong form can be found from the text alone but an
  // unknown node only against the graph.
  try {
    ApplyKnobSetting(graph, ParseKnobSetting(GetParam().assignment), "k.json");
    FAIL() << "accepted";
  } catch (const HostError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  // A refused setting must leave the graph alone. 5 differs from the default of 3, so a knob reset
  // by mistake would show too.
  EXPECT_EQ(graph.node("N")->knob("count")->value(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnobSettingErrors,
    testing::Values(
        BadSetting{"NoDot", "N=3", "--set 'N=3' must have the form NODE.KNOB=VALUE"},
        BadSetting{"NoEquals", "N.count", "--set 'N.count' must have the form NODE.KNOB=VALUE"},
        BadSetting{"NoKnobName", "N.=3", "--set 'N.=3' must have the form NODE.KNOB=VALUE"},
        BadSetting{"NoNodeName", ".count=3", "--set '.count=3' must have the form NODE.KNOB=VALUE"},
        BadSetting{"UnknownNode", "M.count=3", "--set 'M.count=3': script 'k.json' has no node 'M'"},
        BadSetting{"UnknownKnob", "N.cuont=3",
                   "--set 'N.cuont=3': node 'N' has no knob \"cuont\" (`tembra knobs TestEveryKnob` lists them)"},
        BadSetting{"NotAWholeNumber", "N.count=2.5", "--set 'N.count=2.5': node 'N': knob \"count\": 2.5 is not a whole number"},
        BadSetting{"NotANumber", "N.count=many",
                   "--set 'N.count=many': node 'N': knob \"count\": \"many\" is not a valid int value"},
        BadSetting{"NotFinite", "N.gain=nan", "--set 'N.gain=nan': node 'N': knob \"gain\": \"nan\" is not a finite number"},
        BadSetting{"UnknownOption", "N.mode=Foo",
                   "--set 'N.mode=Foo': node 'N': knob \"mode\": \"Foo\" is not one of its options (\"None\", "
                   "\"Source Alpha\", \"Mask Luminance\")"},
        BadSetting{"WrongElementCount", "N.centre=[1, 2, 3]",
                   "--set 'N.centre=[1, 2, 3]': node 'N': knob \"centre\": [1,2,3] has 3 elements, the knob has 2"},
        BadSetting{"NotUtf8", "N.notes=bad \xff byte", "--set 'N.notes=bad \\xFF byte': the value is not valid UTF-8 text"},
        BadSetting{"ControlCharactersShownEscaped", "N.count=1\n2",
                   "--set 'N.count=1\\x0A2': node 'N': knob \"count\": \"1\\x0A2\" is not a valid int value"},
        BadSetting{"KnobWithoutValue", "N.analyse=1",
                   "--set 'N.analyse=1': node 'N': knob \"analyse\": a knob of kind button holds no value"},
        BadSetting{"CustomRefuses", "N.serializeKnob=corrupt",
                   "--set 'N.serializeKnob=corrupt': node 'N': knob \"serializeKnob\": cannot read the store: corrupt"}),
    [](const testing::TestParamInfo<BadSetting>& info) { return info.param.name; });

}  // namespace
}  // namespace Tembra
