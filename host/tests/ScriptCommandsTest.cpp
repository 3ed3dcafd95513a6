// `tembra execute` and the host options, run through the real binary on the test plug-ins.

#include "Tembra/ImageFile.h"

#include "TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace Tembra {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so two results can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// TEMBRA_BUILD_DIR comes first. Without it the folder is found from the running test program, two
// levels up: /b/bin/tests gives /b. run() expects bin/tembra and test-plugins below the result.
fs::path BuildFolder() {
  if (const char* build = std::getenv("TEMBRA_BUILD_DIR")) return build;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// What one run of tembra left behind. A run ended by a signal has 128 plus the signal number as
// its status.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A folder with s.json: an executable test node on a constant whose value goes 10 .. 50 over frames 1-5.
class ScriptCommands : public testing::Test {
public:
  // execKnobs is pasted between the braces of the node's knobs, so it must be JSON members without
  // braces of their own; an empty text leaves {}. The method is public and static because the
  // table of bad cases calls it with no fixture at hand.
  static std::string Script(const std::string& execKnobs) {
    return R"({"first_frame": 1, "last_frame": 3, "format": [8, 4, 1], "nodes": [
  {"class": "TestConstant", "name": "Source", "knobs": {"value": {"keys": [[1, 10], [5, 50]]}}},
  {"class": "TestExecutable", "name": "Exec", "inputs": ["Source"], "knobs": {)" + execKnobs + "}}]}";
  }

protected:
  void SetUp() override { write("s.json", Script("")); }

  // The temporary stream closes at the end of the statement, so the text is written out before
  // tembra starts. A file of that name is replaced.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder.file(name), std::ios::binary) << text;
  }

  // env: more VARIABLE=VALUE words for the environment of tembra.
  Outcome run(const std::vector<std::string>& args, const std::string& env = "") const {
    // The cd makes relative names such as s.json resolve in the test's folder. Paths and arguments
    // stand in single quotes, so none may hold a single quote, while env is left bare to split
    // into words. The plug-in path and cache folder come after env and so win over the same
    // variables given there.
    std::string command = "cd '" + folder.path().string() + "' && env " + env + " TEMBRA_PLUGIN_PATH='" +
                          (BuildFolder() / "test-plugins").string() + "' TEMBRA_CACHE_DIR='" +
                          folder.file("cache") + "' '" + (BuildFolder() / "bin" / "tembra").string() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    // Input from /dev/null means a question cannot wait for someone to type. The two output files
    // land in the test's folder because of the cd, and the next run overwrites them.
    command += " </dev/null >.stdout 2>.stderr";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
    // and WEXITSTATUS makes it 2 again. Killed by signal 11, the command would count as 139.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), Slurp(folder.file(".stdout")),
            Slurp(folder.file(".stderr"))};
  }

  // Reads the script back from the file, so it shows what was really saved. A script without Exec
  // gives a null value, and a knob at its default is absent.
  nlohmann::json execKnobs() const {
    const nlohmann::json script = nlohmann::json::parse(Slurp(folder.file("s.json")));
    for (const auto& node : script["nodes"])
      if (node["name"] == "Exec") return node["knobs"];
    return {};
  }

  Testing::TempFolder folder;
};

TEST_F(ScriptCommands, ExecuteRunsTheFramesAndSavesWhatTheNodeChanged) {
  // The ranges are given out of order, but the log below runs frames 1, 2, 3, and within a frame
  // view 1 before view 2.
  Outcome result = run({"execute", "s.json", "Exec", "--frames", "3,1-2"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("executed Exec over 3 frames"), std::string::npos) << result.out;
  const nlohmann::json knobs = execKnobs();
  EXPECT_EQ(knobs["log"], "begin exec 1/1 exec 1/2 exec 2/1 exec 2/2 exec 3/1 exec 3/2 end");
  // Three frames in two views make 6 executions.
  EXPECT_EQ(knobs["count"], 6);
  // The source climbs 40 over 4 frames, which is 10 a frame: 10 at frame 1, 20 at frame 2 and 30
  // at frame 3.
  EXPECT_EQ(knobs["sampled"]["keys"], nlohmann::json::parse("[[1, 10], [2, 20], [3, 30]]"));

  // The saved script loads again; a second run starts from what the first left.
  result = run({"execute", "s.json", "Exec", "--frames", "2", "--set", "Exec.leftOnly=true"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The saved count of 6 is loaded and one more execution is added: one frame, and leftOnly drops
  // the second view. The --set must therefore take effect before the node runs.
  EXPECT_EQ(execKnobs()["count"], 7);
}

// A render runs the file writers only: the executable between the source and the Write fails
// whenever it is executed, and is executed only when named.
TEST_F(ScriptCommands, RenderWritesTheFilesAndLeavesOtherExecutablesToExecute) {
  // failAt 1 makes Exec fail as soon as it is executed at frame 1, so a render that ends with
  // status 0 has only passed the image through it.
  write("s.json", R"({"first_frame": 1, "last_frame": 2, "format": [8, 4, 1], "nodes": [
  {"class": "TestConstant", "name": "Source", "knobs": {"value": 0.5}},
  {"class": "TestExecutable", "name": "Exec", "inputs": ["Source"], "knobs": {"failAt": 1}},
  {"class": "Write", "name": "Out", "inputs": ["Exec"], "knobs": {"file": "out_%V.####.exr"}}]})");
  Outcome result = run({"render", "s.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Two frames in two views give 4 files: %V becomes the view name and #### the frame number in
  // four digits, as in out_left.0001.exr.
  EXPECT_NE(result.out.find("tembra: rendered 4 files (frames 1-2)\n  Out: out_%V.####.exr\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Exec"), std::string::npos) << result.out;
  for (const char* file : {"out_left.0001.exr", "out_right.0001.exr", "out_left.0002.exr", "out_right.0002.exr"}) {
    const ImageBuffer image = ReadImageFile(folder.file(file));
    ASSERT_FALSE(image.channels.empty()) << file;
    EXPECT_FLOAT_EQ(image.pixels[0], 0.5f) << file;
  }

  result = run({"execute", "s.json", "Exec", "--frames", "1"});
  // Status 1 stands for work that started and failed; a command that is refused, such as the
  // render below, ends with 2.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("failed at frame 1"), std::string::npos) << result.err;

  // Without a Write node, a script holding only analyses has nothing to render.
  write("s.json", Script(""));
  result = run({"render", "s.json"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("there is no Write node, so nothing is rendered"), std::string::npos) << result.err;
}

TEST_F(ScriptCommands, QuestionsAreLoggedAndAnsweredFromTheCommandLine) {
  write("s.json", Script(R"("ask": true, "leftOnly": true)"));
  Outcome result = run({"--yes", "execute", "s.json", "Exec", "--frames", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Exec: question: Clear the keys? [answered yes]"), std::string::npos) << result.err;
  EXPECT_EQ(execKnobs()["log"], "begin yes exec 1/1 end");
  result = run({"execute", "s.json", "Exec", "--frames", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("[answered no (--yes or --no answers it)]"), std::string::npos) << result.err;
  // The second run started the log afresh, so the yes of the first is gone.
  EXPECT_EQ(execKnobs()["log"], "begin no exec 1/1 end");
}

// A store text the node cannot read is a warning; the script runs and is saved with that text as it was.
TEST_F(ScriptCommands, UnreadableCustomKnobTextIsKeptAndTheRestRuns) {
  write("s.json", Script(R"("store": "corrupt", "leftOnly": true)"));
  const Outcome result = run({"execute", "s.json", "Exec", "--frames", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Exec: warning: knob \"store\": the store text is corrupt"), std::string::npos)
      << result.err;
  // The refused text must come back unchanged on saving; dropping it would lose what the user had
  // stored.
  EXPECT_EQ(execKnobs()["store"], "corrupt");
  EXPECT_EQ(execKnobs()["count"], 1);
}

// The viewer: a node picking points, with a menu, keys and drawing, on a constant image.
class ViewCommand : public ScriptCommands {
protected:
  void SetUp() override {
    write("v.json", R"({"format": [64, 32, 1], "nodes": [
  {"class": "TestConstant", "name": "Source", "knobs": {"value": 0.25}},
  {"class": "TestPointer", "name": "Pick", "inputs": ["Source"]}]})");
  }
  nlohmann::json pickKnobs() const { return nlohmann::json::parse(Slurp(folder.file("v.json")))["nodes"][1]["knobs"]; }
};

TEST_F(ViewCommand, EventsReachTheOverlayAndTheDrawingIsWritten) {
  write("events.txt", "# two points, keys, then a menu with nothing chosen\n"
                      "down 10 10\nup 10 10\n\ndown 40 20 left\ndown 30 5 middle\n"
                      "key backspace ctrl+alt\nkey a\nmenu 2\ndown 5 5 right shift\ndraw\n");
  const Outcome result = run({"view", "v.json", "Pick", "--events", "events.txt", "--draw", "shown.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("2: down 10 10: used\n3: up 10 10: not used\n5: down 40 20 left: used\n"
                            "6: down 30 5 middle: not used\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("menu: 1 \"clear points\" 2 \"mark\" -> 2"), std::string::npos) << result.out;
  const nlohmann::json knobs = pickKnobs();
  EXPECT_EQ(knobs["points"], "10,10 40,20");
  // A key is logged as two numbers, its code and its modifiers, so plain a gives 65 0. The chosen
  // entry follows as menu 2.
  EXPECT_EQ(knobs["keys"], "key 16777219 201326592 key 65 0 menu 2");

  const ImageBuffer shown = ReadImageFile(folder.file("shown.png"));
  ASSERT_EQ(shown.box.width(), 64);
  // A red disc on each point over the image (red 0.25, green and blue clamped to 1).
  const float* disc = shown.pixel(40, 20);
  EXPECT_GT(disc[0], 0.9f);
  EXPECT_LT(disc[1], 0.1f);
  const float* image = shown.pixel(60, 28);
  EXPECT_NEAR(image[0], 0.25f, 0.01f);
  EXPECT_GT(image[1], 0.99f);
  // The label "2 POINTS" in white from (2, 2): its first glyph's bottom row is solid.
  const float* text = shown.pixel(4, 2);
  // Both channels are needed to prove white: red rules out the image, at 0.25, and green rules out
  // a disc.
  EXPECT_GT(text[0], 0.99f);
  EXPECT_GT(text[1], 0.99f);
}

TEST_F(ViewCommand, ADisabledMenuEntryChoosesNothing) {
  // No point is picked before the right press, and both entries come up off, so the choice of
  // entry 1 has no effect.
  write("events.txt", "menu 1\ndown 5 5 right\n");
  const Outcome result = run({"view", "v.json", "Pick", "--events", "events.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("1(off) \"clear points\" 2(off) \"mark\" -> nothing"), std::string::npos) << result.out;
  EXPECT_EQ(pickKnobs()["keys"], "menu 0");
}

TEST_F(ScriptCommands, PressRunsTheButtonTextOfThePlugin) {
  Outcome result = run({"press", "s.json", "Exec.analyse"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("question: Run the analysis? [answered no"), std::string::npos) << result.err;
  // A knob at its default is not saved, so a missing count means that no execution took place.
  EXPECT_FALSE(execKnobs().contains("count"));

  result = run({"--yes", "press", "s.json", "Exec.analyse"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The button covers the script's frames 1 to 3 in view 1 only. No yes stands in the log, since
  // the question came from the button and the node's own ask knob is off.
  EXPECT_EQ(execKnobs()["log"], "begin exec 1/1 exec 2/1 exec 3/1 end");
  EXPECT_EQ(execKnobs()["count"], 3);
}

TEST_F(ScriptCommands, PythonErrorShowsTheTracebackAndLeavesTheScript) {
  const std::string before = Slurp(folder.file("s.json"));
  const Outcome result = run({"press", "s.json", "Exec.broken"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Traceback"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ValueError: broken on purpose"), std::string::npos) << result.err;
  EXPECT_EQ(Slurp(folder.file("s.json")), before);
}

// A user's Python builds host nodes: a corner pin, a camera and views joined.
TEST_F(ScriptCommands, PythonMakesHostNodesAndSetsKnobs) {
  write("make.py", R"(import tembra
from tembrascripts import renderdialog
source = tembra.toNode('Source')
pin = tembra.createNode('CornerPin2D', 'name Pin', False)
pin.setInput(0, source)
for i, corner in enumerate([(0, 0), (8, 0), (8, 4), (0, 4)]):
    pin['from%d' % (i + 1)].setValue(corner[0], 0)
    pin['from%d' % (i + 1)].setValue(corner[1], 1)
    pin['to%d' % (i + 1)].setValue(corner[0] + 2, 0)
    pin['to%d' % (i + 1)].setValue(corner[1], 1)
pin['to1'].splitView(1)
pin['to1'].setValueAt(3, 2, 0, 2)
pin['label'].setValue('Shift')
join = tembra.nodes.JoinViews()
join.setInput(0, pin)
join.setInput(1, source)
camera = tembra.nodes.Camera()
camera['focal'].copyAnimation(0, [(1, 35.0), (3, 50.0)])
assert camera['focal'].isAnimated()
dialog = renderdialog.RenderDialog(renderdialog._gRenderDialogState, tembra.root(), [pin], True)
tembra.message('frames ' + dialog._frameRange.value() + ' accepted ' + str(dialog.showModalDialog()))
assert tembra.thisNode() is None and tembra.views() == ['left', 'right']
)");
  // --render-frames supplies the range shown by the render dialog, and showModalDialog returns
  // True with nobody there to press a button.
  const Outcome result = run({"--render-frames", "2-3", "python", "make.py", "s.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  SCOPED_TRACE(Slurp(folder.file("s.json")));
  EXPECT_NE(result.err.find("tembra: message: frames 2-3 accepted True"), std::string::npos) << result.err;
  const nlohmann::json script = nlohmann::json::parse(Slurp(folder.file("s.json")));
  const nlohmann::json& pin = script["nodes"][2];
  EXPECT_EQ(pin["class"], "CornerPin2D");
  EXPECT_EQ(pin["name"], "Pin");
  EXPECT_EQ(pin["inputs"], nlohmann::json::parse(R"(["Source"])"));
  EXPECT_EQ(pin["knobs"]["label"], "Shift");
  // setValueAt(3, 2, 0, 2) puts the value 3 at frame 2 on element 0 of view 2, which saves as the
  // key [2, 3]. After the splitView the curve is saved under right; element 1 keeps its plain 0.
  EXPECT_EQ(pin["knobs"]["to1"]["views"]["right"], nlohmann::json::parse(R"([{"interpolation": "linear", "keys": [[2, 3]]}, 0])"));
  EXPECT_EQ(script["nodes"][3]["class"], "JoinViews");
  EXPECT_EQ(script["nodes"][3]["inputs"], nlohmann::json::parse(R"(["Pin", "Source"])"));
  EXPECT_EQ(script["nodes"][4]["knobs"]["focal"]["keys"], nlohmann::json::parse("[[1, 35], [3, 50]]"));
}

TEST_F(ScriptCommands, TheCacheBoundComesFromTheOptionElseTheEnvironment) {
  Outcome result = run({"execute", "s.json", "Exec"}, "TEMBRA_CACHE_SIZE=12Q");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("TEMBRA_CACHE_SIZE: the size '12Q' is not a size"), std::string::npos) << result.err;
  // The option stands before the environment.
  result = run({"--cache-size", "64M", "execute", "s.json", "Exec"}, "TEMBRA_CACHE_SIZE=12Q");
  // The environment still holds the bad 12Q, so success shows that it is not judged once the
  // option is given.
  EXPECT_EQ(result.status, 0) << result.err;
}

// What the camera-rig button of an analysis node does with the host's script interface: nodes
// placed beside the node, named, coloured and given its curves.
TEST_F(ScriptCommands, PythonPlacesNamesAndColoursNodesAndCopiesCurves) {
  write("s.json", R"({"nodes": [
  {"class": "TestConstant", "name": "Source",
   "knobs": {"value": {"keys": [[1, 10], [3, 50], [5, 10]], "interpolation": "smooth"}}},
  {"class": "TestExecutable", "name": "Exec", "inputs": ["Source"], "position": [100, 200]}]})");
  // The asserts inside the Python text are checks as well: a failing one raises, which ends the
  // run with a status other than 0 and puts the traceback in result.err.
  write("rig.py", R"(import tembra
node = tembra.toNode('Exec')
x, y, w = node.xpos(), node.ypos(), node.screenWidth()
assert (x, y, w, node.screenHeight()) == (100, 200, 80, 18)
m = int(x + w // 2)
join = tembra.nodes.JoinViews()
join.setInput(0, None)
join.setXYpos(m + int(w * 1.5) + int(w * len(tembra.views()) // 2), y + w)
curve = tembra.toNode('Source')['value'].animation(0)
assert curve.keys() == [(1, 10), (3, 50), (5, 10)] and len(curve) == 3
assert curve.interpolation() == 'smooth' and curve.evaluate(5) == 10
assert node['count'].animation(0) is None
cameras = []
for name, colour, place in (('left', 0xFF0000FF, m + 2 * w), ('right', 0x00FF00FF, m + 3 * w)):
    camera = tembra.nodes.Camera()
    camera.setInput(0, None)
    camera['focal'].copyAnimation(0, curve)
    camera.setXYpos(place, y)
    camera['gl_color'].setValue(colour)
    camera['tile_color'].setValue(colour)
    cameras.append(camera)
cameras[0]['name'].setValue('left')
cameras[1].setName('right')
join.setInput(0, cameras[0])
join.setInput(1, cameras[1])
assert join.input(0) == cameras[0] and cameras[0].name() == 'left' and cameras[0]['name'].value() == 'left'
cameras[1]['skew'].setVisible(False)
assert not cameras[1]['skew'].visible() and cameras[0]['skew'].visible()
try:
    cameras[1].setName('left')
except ValueError as e:
    tembra.message(str(e))
try:
    cameras[1].setName('a.b')
except ValueError as e:
    tembra.message(str(e))
)");
  const Outcome result = run({"python", "rig.py", "s.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("message: there is already a node named left"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("message: node name 'a.b' must not contain '.'"), std::string::npos) << result.err;
  const nlohmann::json nodes = nlohmann::json::parse(Slurp(folder.file("s.json")))["nodes"];
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[1]["position"], nlohmann::json::parse("[100, 200]"));
  EXPECT_EQ(nodes[2]["class"], "JoinViews");
  // The node's middle is m = 100 + 80 / 2 = 140. The join goes 1.5 widths further and then half a
  // width for each of the two views, 140 + 120 + 80 = 340, and one width down, 200 + 80 = 280.
  EXPECT_EQ(nodes[2]["position"], nlohmann::json::parse("[340, 280]"));
  EXPECT_EQ(nodes[2]["inputs"], nlohmann::json::parse(R"(["left", "right"])"));
  EXPECT_EQ(nodes[3]["name"], "left");
  // Two widths right of the middle: 140 + 160 = 300. The second camera stands at 140 + 240 = 380.
  EXPECT_EQ(nodes[3]["position"], nlohmann::json::parse("[300, 200]"));
  // 0xFF0000FF is 4278190335, above the largest signed 32-bit integer, so the colour must not turn
  // negative on its way to the file.
  EXPECT_EQ(nodes[3]["knobs"]["gl_color"], 0xFF0000FFu);
  EXPECT_EQ(nodes[3]["knobs"]["tile_color"], 0xFF0000FFu);
  EXPECT_EQ(nodes[3]["knobs"]["focal"], nlohmann::json::parse(R"({"interpolation": "smooth", "keys": [[1, 10], [3, 50], [5, 10]]})"));
  // Both refused renames left the node with the name it had.
  EXPECT_EQ(nodes[4]["name"], "right");
  EXPECT_EQ(nodes[4]["position"], nlohmann::json::parse("[380, 200]"));
  EXPECT_EQ(nodes[4]["knobs"]["gl_color"], 0x00FF00FFu);
}

// The 3-D viewer: the node builds 3-D handles, draws its line in the scene and hears selections.
TEST_F(ScriptCommands, TheSceneViewerDrawsThreeDHandlesAndTellsSelections) {
  write("v.json", R"({"format": [64, 32, 1], "nodes": [
  {"class": "TestConstant", "name": "Source", "knobs": {"value": 0.25}},
  {"class": "TestScene", "name": "Scene", "inputs": ["Source"], "knobs": {"drawLine": true, "gl_color": 4278190335}}]})");
  write("events.txt", "select Source\nselect none\ndown 3 3\n");
  const Outcome result = run({"view", "v.json", "Scene", "--3d", "--events", "events.txt", "--draw", "scene.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("1: select Source: used\n2: select none: not used\n3: down 3 3: not used\n"),
            std::string::npos)
      << result.out;
  const std::string log = nlohmann::json::parse(Slurp(folder.file("v.json")))["nodes"][1]["knobs"]["log"];
  // A result of 0 means the log begins with this text; what later events add is left open. Handles
  // are built and drawn before each of the two selections is heard.
  EXPECT_EQ(log.find("build 3d draw select Source 7 build 3d draw select none 7"), 0u) << log;
  // The line through the scene's origin crosses the middle of the viewer in red, over the grey scene.
  const ImageBuffer shown = ReadImageFile(folder.file("scene.png"));
  const float* middle = shown.pixel(32, 16);
  EXPECT_GT(middle[0], 0.9f);
  EXPECT_LT(middle[1], 0.1f);
  const float* corner = shown.pixel(2, 2);
  // The empty scene is 0.2, and the tolerance is narrow enough to tell it from the image's 0.25.
  EXPECT_NEAR(corner[0], 0.2f, 0.01f);

  write("events.txt", "select Nobody\n");
  const Outcome unknown = run({"view", "v.json", "Scene", "--3d", "--events", "events.txt"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("line 1: there is no node named 'Nobody' to select"), std::string::npos) << unknown.err;
}

// A node that asks for its image again (asapUpdate) while the pointer moves gets it rendered again.
TEST_F(ScriptCommands, TheViewerRendersTheImageAgainWhenTheNodeAsks) {
  write("v.json", R"({"format": [16, 8, 1], "nodes": [
  {"class": "TestConstant", "name": "Source", "knobs": {"value": 0.5}},
  {"class": "TestScene", "name": "Scene", "inputs": ["Source"]}]})");
  write("events.txt", "down 1 1\nmove 2 2\n");
  const Outcome result = run({"view", "v.json", "Scene", "--events", "events.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The note about the image stands directly under the move, and none stands between the two
  // events, so the press alone causes no new render.
  EXPECT_NE(result.out.find("1: down 1 1: used\n2: move 2 2: used\n  image rendered again\n"), std::string::npos)
      << result.out;
}

// One command that must fail. An empty script keeps the s.json from SetUp, and message is a part
// of the expected error output. The name becomes part of the test's name, so it holds letters and
// digits only.
struct BadExecute {
  const char* name;
  std::string script;
  std::vector<std::string> args;
  int status;
  std::string message;
};

class ScriptCommandsBad : public ScriptCommands, public testing::WithParamInterface<BadExecute> {};

// Each fails with a clear message and leaves the script byte for byte as it was.
TEST_P(ScriptCommandsBad, FailsAndLeavesTheScript) {
  const BadExecute& c = GetParam();
  if (!c.script.empty()) write("s.json", c.script);
  const std::string before = Slurp(folder.file("s.json"));
  const Outcome result = run(c.args);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_EQ(Slurp(folder.file("s.json")), before);
}

// NodeFails is the one case that gets as far as running: it fails at frame 2 with status 1, and
// still nothing is saved. The cache case asks for a folder below s.json, which is a file, so it
// cannot be made. ViewBadEvent gives the script itself as events, whose first line is JSON and no
// event; ViewUnknownNode does the same but is stopped by the node name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptCommandsBad,
    testing::Values(
        BadExecute{"NodeFails", ScriptCommands::Script(R"("failAt": 2)"), {"execute", "s.json", "Exec"}, 1,
                   "Exec: failed at frame 2"},
        BadExecute{"UnknownNode", "", {"execute", "s.json", "Nobody"}, 2, "there is no node named 'Nobody'"},
        BadExecute{"NotExecutable", "", {"execute", "s.json", "Source"}, 2, "node 'Source' is not executable"},
        BadExecute{"BadRanges", "", {"execute", "s.json", "Exec", "--frames", "3-1"}, 2, "ends before it starts"},
        BadExecute{"CacheFolderUnusable", "", {"--cache-dir", "s.json/cache", "execute", "s.json", "Exec"}, 2,
                   "cache folder 's.json/cache' cannot be made"},
        BadExecute{"CacheSizeNotASize", "", {"--cache-size", "4X", "execute", "s.json", "Exec"}, 2,
                   "the size '4X' is not a size"},
        BadExecute{"Contradiction", "", {"--yes", "--no", "execute", "s.json", "Exec"}, 2, "contradict"},
        BadExecute{"PressNotAButton", "", {"press", "s.json", "Exec.count"}, 2, "is not a script button"},
        BadExecute{"ButtonTextFromScript", ScriptCommands::Script(R"x("analyse": "print(1)")x"),
                   {"press", "s.json", "Exec.analyse"}, 2, "analyse"},
        BadExecute{"PythonFileMissing", "", {"python", "missing.py", "s.json"}, 2, "cannot read Python file 'missing.py'"},
        BadExecute{"ViewUnknownNode", "", {"view", "s.json", "Nobody", "--events", "s.json"}, 2,
                   "there is no node named 'Nobody'"},
        BadExecute{"ViewBadEvent", "", {"view", "s.json", "Exec", "--events", "s.json"}, 2,
                   "events 's.json' line 1: unknown event"},
        BadExecute{"ViewNoEvents", "", {"view", "s.json", "Exec", "--events", "missing.txt"}, 2,
                   "cannot read events 'missing.txt'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tembra
