/*
 * Pins how script text becomes a Script and goes back to text, and what is reported when it
 * cannot. One sample text feeds both the field checks and a parse, save and load trip through a
 * temporary folder. A table of faulty texts runs through a single parameterised test, which reads
 * the HostError that each one raises. The remaining tests cover defaults, paths that cannot be
 * loaded and the order in which InputsFirstOrder puts the nodes. The tests share only constant
 * data, so they can run in any order.
 */
#include "Tembra/HostError.h"
#include "Tembra/Script.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace Tembra {
namespace {

constexpr const char* kScript = R"({
  "views": ["main", "other", "third"],
  "first_frame": -2,
  "last_frame": 12,
  "format": [2048, 858, 2.0],
  "nodes": [
    {"class": "Read", "name": "Plate", "inputs": [],
     "knobs": {"file": "plate_%V.####.exr", "zeta": 1, "alpha": 2}},
    {"class": "B_Solver4_0", "name": "Solver", "inputs": ["Plate", null, "Plate"],
     "knobs": {"serializeKnob": "22 serialization::archive 19\n0 0 1\r\n\ttab \"quoted\" \\ back\u0001 ünï €\n",
               "ratio": 0.1, "tiny": 1e-300, "big": 123456789012345678, "neg": -0.0,
               "flags": [true, false], "mixed": [1, 2.5, "x", null],
               "curve": {"keys": [[1, 0.5], [10, 2.25]], "interpolation": "linear"},
               "split": {"left": [1, 2], "right": [3, 4]}}},
    {"class": "Write", "name": "Out", "inputs": ["Solver"], "knobs": {}, "position": [-120, 340]}
  ]
})";

TEST(Script, ParsesEveryField) {
  Script script = ParseScript(kScript, "s.json");
  EXPECT_EQ(script.views, (std::vector<std::string>{"main", "other", "third"}));
  EXPECT_EQ(script.firstFrame, -2);
  EXPECT_EQ(script.lastFrame, 12);
  EXPECT_EQ(script.width, 2048);
  EXPECT_EQ(script.height, 858);
  EXPECT_EQ(script.pixelAspect, 2.0);
  ASSERT_EQ(script.nodes.size(), 3u);
  const ScriptNode& solver = script.nodes[1];
  EXPECT_EQ(solver.className, "B_Solver4_0");
  ASSERT_EQ(solver.inputs.size(), 3u);
  EXPECT_EQ(*solver.inputs[0], "Plate");
  EXPECT_FALSE(solver.inputs[1].has_value());
  // Knobs keep the order of the file, not an alphabetical one.
  EXPECT_EQ(script.nodes[0].knobs[0].first, "file");
  EXPECT_EQ(script.nodes[0].knobs[1].first, "zeta");
  EXPECT_EQ(script.nodes[0].knobs[2].first, "alpha");
  EXPECT_FALSE(script.nodes[0].position.has_value());
  // An empty optional compares unequal to a plain pair, so this fails on a missing position
  // without a separate has_value check.
  EXPECT_EQ(script.nodes[2].position, std::make_pair(-120, 340));
}

// Goes through a file rather than a string, so the bytes on disk count as well: line ends, the
// control character and the UTF-8 letters. The size assertions come before each loop because the
// indices of the first script are used on the second.
TEST(Script, SaveAndLoadRoundTripEveryKnobValueByteForByte) {
  Testing::TempFolder folder;
  Script script = ParseScript(kScript, "s.json");
  SaveScript(script, folder.file("saved.json"));
  Script again = LoadScript(folder.file("saved.json"));
  ASSERT_EQ(again.nodes.size(), script.nodes.size());
  for (size_t n = 0; n < script.nodes.size(); ++n) {
    ASSERT_EQ(again.nodes[n].knobs.size(), script.nodes[n].knobs.size());
    for (size_t k = 0; k < script.nodes[n].knobs.size(); ++k) {
      EXPECT_EQ(again.nodes[n].knobs[k].first, script.nodes[n].knobs[k].first);
      EXPECT_EQ(again.nodes[n].knobs[k].second, script.nodes[n].knobs[k].second);
      // The comparison above treats 1 and 1.0 as equal, and likewise 0.0 and -0.0. The dumped text
      // tells them apart, so a number that changed its kind or its sign is caught here.
      EXPECT_EQ(again.nodes[n].knobs[k].second.dump(), script.nodes[n].knobs[k].second.dump());
    }
    EXPECT_EQ(again.nodes[n].inputs, script.nodes[n].inputs);
    EXPECT_EQ(again.nodes[n].position, script.nodes[n].position);
  }
  EXPECT_EQ(*again.nodes[1].knob("serializeKnob"),
            "22 serialization::archive 19\n0 0 1\r\n\ttab \"quoted\" \\ back\x01 ünï €\n");
  EXPECT_EQ(again.nodes[1].knob("ratio")->get<double>(), 0.1);
  EXPECT_EQ(again.nodes[1].knob("tiny")->get<double>(), 1e-300);
  // The value lies above 2^53 (9007199254740992), where a double no longer holds every integer, so
  // a detour through double would alter its last digits.
  EXPECT_EQ(again.nodes[1].knob("big")->get<long long>(), 123456789012345678LL);
  EXPECT_TRUE(std::signbit(again.nodes[1].knob("neg")->get<double>()));
  // Saving the loaded script again gives the same text.
  EXPECT_EQ(SerializeScript(again), SerializeScript(script));
}

// Gives nothing but a class and a name, so every other value checked here is a default. Scripts
// that leave these fields out depend on them: two views, the single frame 1 and a 1920x1080 format
// with square pixels.
TEST(Script, MissingFieldsTakeTheirDefaults) {
  Script script = ParseScript(R"({"nodes": [{"class": "Read", "name": "R"}]})", "d.json");
  EXPECT_EQ(script.views, (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(script.firstFrame, 1);
  EXPECT_EQ(script.lastFrame, 1);
  EXPECT_EQ(script.width, 1920);
  EXPECT_EQ(script.height, 1080);
  EXPECT_EQ(script.pixelAspect, 1.0);
  EXPECT_TRUE(script.nodes[0].inputs.empty());
  EXPECT_TRUE(script.nodes[0].knobs.empty());
}

// One faulty text and what its error must say. The name becomes part of the test's name, so it has
// to be unique in the table and made of letters and digits.
struct BadScript {
  const char* name;
  std::string text;
  std::string message;  // a fragment of the error
};

class ScriptErrors : public testing::TestWithParam<BadScript> {};

// FAIL returns from the test when the text is accepted. Only HostError is caught, so an exception
// of another type, for instance one from the JSON library, also fails the case. Searching
// backwards from position 0 can match only at the start, which makes the first check a test for
// the prefix that names the script.
TEST_P(ScriptErrors, NameTheScriptAndTheFault) {
  try {
    ParseScript(GetParam().text, "bad.json");
    FAIL() << "accepted";
  } catch (const HostError& error) {
    std::string text = error.what();
    EXPECT_EQ(text.rfind("script 'bad.json': ", 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
  }
}

// Arrows in a cycle run from a node to its input: A reads C, C reads B and B reads A, which gives
// 'A' -> 'C' -> 'B' -> 'A'. The nesting limit of 64 is tried with 100000 lists at the top and with
// 70 inside a knob value, so it has to hold at both places. A quoted value is cut after 80
// characters, here the opening quote and 79 letters, before the dots. In the NaN case, column 17
// is the N itself: brace, 13 characters of quoted name, colon, space.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptErrors,
    testing::Values(
        BadScript{"MalformedJson", R"({"nodes": [)", "not valid JSON: "},
        BadScript{"NotAnObject", "[1, 2]", "must be a JSON object"},
        BadScript{"UnknownTopField", R"({"node": []})", "unknown field 'node'"},
        BadScript{"ViewsNotList", R"({"views": "left"})", "\"views\" must be a non-empty list"},
        BadScript{"ViewTwice", R"({"views": ["l", "l"]})", "the view 'l' is listed twice"},
        BadScript{"EmptyView", R"({"views": ["l", ""]})", "a view name is empty"},
        BadScript{"FrameNotInteger", R"({"first_frame": 1.5})", "\"first_frame\" must be an integer"},
        BadScript{"FrameOutOfRange", R"({"last_frame": 99999999999})", "\"last_frame\" is out of range"},
        BadScript{"FramesBackwards", R"({"first_frame": 5, "last_frame": 2})", "comes before"},
        BadScript{"FormatShape", R"({"format": [10]})", "\"format\" must be [width, height, pixel_aspect]"},
        BadScript{"FormatZero", R"({"format": [0, 10, 1]})", "must have a width and height"},
        BadScript{"FormatAspect", R"({"format": [10, 10, -1]})", "pixel aspect"},
        BadScript{"NodesNotList", R"({"nodes": {}})", "\"nodes\" must be a list"},
        BadScript{"NodeNoName", R"({"nodes": [{"class": "Read"}]})", "node 0 has no \"name\""},
        BadScript{"NodeNoClass", R"({"nodes": [{"name": "A"}]})", "node 'A' has no \"class\""},
        BadScript{"NodeNameWithDot", R"({"nodes": [{"class": "Read", "name": "a.b"}]})", "must not contain '.'"},
        BadScript{"NodeUnknownField", R"({"nodes": [{"class": "Read", "name": "A", "knob": {}}]})",
                  "node 'A' has the unknown field 'knob'"},
        BadScript{"PositionShape", R"({"nodes": [{"class": "Read", "name": "A", "position": [1]}]})",
                  "node 'A' \"position\" must be [x, y], not [1]"},
        BadScript{"PositionNotWhole", R"({"nodes": [{"class": "Read", "name": "A", "position": [1, 0.5]}]})",
                  "node 'A' position y must be an integer, not 0.5"},
        BadScript{"DuplicateNames",
                  R"({"nodes": [{"class": "Read", "name": "A"}, {"class": "Read", "name": "A"}]})",
                  "two nodes are named 'A'"},
        BadScript{"InputNotName", R"({"nodes": [{"class": "Read", "name": "A", "inputs": [3]}]})",
                  "node 'A' input 0 must be a node name or null"},
        BadScript{"KnobsNotObject", R"({"nodes": [{"class": "Read", "name": "A", "knobs": [1]}]})",
                  "node 'A' \"knobs\" must be an object"},
        BadScript{"MissingInput", R"({"nodes": [{"class": "Write", "name": "W", "inputs": [null, "Nope"]}]})",
                  "node 'W' input 1 names 'Nope', which is not a node of the script"},
        BadScript{"Cycle",
                  R"({"nodes": [{"class": "G", "name": "A", "inputs": ["C"]},
                                {"class": "G", "name": "B", "inputs": ["A"]},
                                {"class": "G", "name": "C", "inputs": ["B"]}]})",
                  "the nodes 'A' -> 'C' -> 'B' -> 'A' form a cycle"},
        BadScript{"SelfCycle", R"({"nodes": [{"class": "G", "name": "A", "inputs": ["A"]}]})",
                  "the nodes 'A' -> 'A' form a cycle"},
        BadScript{"Empty", "", "not valid JSON: parse error at line 1, column 1"},
        BadScript{"NaNFrame", R"({"first_frame": NaN})", "not valid JSON: parse error at line 1, column 17"},
        BadScript{"OverflowingNumber", R"({"first_frame": 1e400})", "not valid JSON: number overflow"},
        BadScript{"NotUtf8", "{\"views\": [\"l\xff\"]}", "ill-formed UTF-8 byte; last read: '\"l\\xFF'"},
        BadScript{"DeeplyNestedList", std::string(100000, '[') + std::string(100000, ']'),
                  "lists and objects are nested more than 64 levels deep"},
        BadScript{"DeeplyNestedKnobValue",
                  R"({"nodes": [{"class": "Read", "name": "A", "knobs": {"file": )" + std::string(70, '[') +
                      std::string(70, ']') + "}}]}",
                  "lists and objects are nested more than 64 levels deep"},
        BadScript{"ControlCharacterInView", R"({"views": ["l\nr"]})", "a view name \"l\\nr\" holds a control character"},
        BadScript{"ControlCharacterInNode", R"({"nodes": [{"class": "Read", "name": "a\tb"}]})",
                  "node 0 \"name\" \"a\\tb\" holds a control character"},
        BadScript{"LongValuesAreCut", R"({"views": ")" + std::string(500, 'v') + R"("})",
                  "\"views\" must be a non-empty list of view names, not \"" + std::string(79, 'v') + "..."},
        BadScript{"FormatTooLarge", R"({"format": [70000, 10]})", "must have a width and height from 1 to 65536"},
        BadScript{"FormatNotWhole", R"({"format": [1e10, 10]})", "the format width must be an integer, not 10000000000.0"}),
    [](const testing::TestParamInfo<BadScript>& info) { return info.param.name; });

TEST(Script, UnreadableFilesAreNamed) {
  Testing::TempFolder folder;
  try {
    LoadScript(folder.file("none.json"));
    FAIL();
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot read script '" + folder.file("none.json") + "'"),
              std::string::npos);
  }
  try {
    LoadScript(folder.path().string());
    FAIL();
  } catch (const HostError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read script '" + folder.path().string() + "': it is a folder");
  }
  try {
    // A device like this has no end to wait for, so the load returns only because reading stops at
    // the size limit.
    LoadScript("/dev/zero");  // endless
    FAIL();
  } catch (const HostError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read script '/dev/zero': it is larger than 256 MiB");
  }
}

// W needs M, and M needs R2 and then R1, so the order is 3, 2, 1, 0. R2 comes before R1 although
// the script lists it later: the inputs of a node are taken in input order, not file order, which
// would give 2, 3, 1, 0. The null input of W adds nothing.
TEST(Script, InputsComeFirstInTheOrder) {
  Script script = ParseScript(R"({"nodes": [{"class": "W", "name": "W", "inputs": ["M", null]},
                                            {"class": "M", "name": "M", "inputs": ["R2", "R1"]},
                                            {"class": "R", "name": "R1"},
                                            {"class": "R", "name": "R2"}]})",
                              "o.json");
  std::vector<size_t> order = InputsFirstOrder(script, "o.json");
  EXPECT_EQ(order, (std::vector<size_t>{3, 2, 1, 0}));
}

}  // namespace
}  // namespace Tembra
