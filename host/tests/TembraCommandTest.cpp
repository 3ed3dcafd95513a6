// Runs the real `tembra` binary (<TEMBRA_BUILD_DIR>/bin/tembra) as a user would.

#include "Tembra/ExamplePair.h"
#include "Tembra/ImageFile.h"

#include "TempFolder.h"

#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Tembra {
namespace {

// What one finished command left behind. The status stays -1 until RunProgram decodes the result;
// from then on it is the exit code, or 128 plus the signal number.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of a text by putting it in single quotes, inside which the shell expands
// nothing. A single quote cannot be escaped there, so each one closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. RunProgram relies on this for paths and for
// arguments that hold spaces, such as a list of channels after --set.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Binary mode keeps every byte, which the halved images in SetUp need. A file that cannot be
// opened gives an empty string, just as an empty file does, so callers cannot tell the two apart.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The build tree: TEMBRA_BUILD_DIR, which CTest sets, else the folder above this test's own folder
// (<build>/tests/host_tests).
std::filesystem::path BuildFolder() {
  if (const char* build = std::getenv("TEMBRA_BUILD_DIR")) return build;
  // Works only while the test binary sits exactly one folder below the build tree: the first
  // parent_path drops the file name, the second drops that folder.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A working folder with the example pair (frames 1-2, 32x24) in it as in/pair_%V.####.exr.
class TembraCommand : public testing::Test {
protected:
  // Runs before each test, so every test starts with its own copies of the inputs. A failed
  // assertion here keeps the test body from running, which turns a missing binary into one clear
  // failure instead of a shell error in each check.
  void SetUp() override {
    binary_ = (BuildFolder() / "bin" / "tembra").string();
    ASSERT_TRUE(std::filesystem::exists(binary_)) << binary_;
    Examples::WriteExamplePair(folder_.file("in/pair"), 32, 24, 1, 2);
    // Damaged inputs: the first half of an EXR and of a PNG.
    ImageBuffer grey = ImageBuffer::Make(32, 24, {"rgba.red", "rgba.green", "rgba.blue"});
    // The samples cycle through 0, 1/7 and so on up to 6/7, so neighbours differ and none reaches
    // 1.
    for (size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = static_cast<float>(i % 7) / 7.0f;
    WriteImageFile(folder_.file("in/whole.png"), grey);
    for (const char* extension : {".exr", ".png"}) {
      // The EXR half comes from the example pair and the PNG half from whole.png, so both have to
      // be written before this loop. The results carry the name of the left view and frame 1 only,
      // which is why the truncated cases in the table pass --frames 1 and --views left.
      const std::string whole = Slurp(folder_.file(std::string(extension) == ".exr" ? "in/pair_left.0001.exr" : "in/whole.png"));
      std::ofstream(folder_.file(std::string("in/trunc_left.0001") + extension), std::ios::binary)
          << whole.substr(0, whole.size() / 2);
    }
  }

  // A stream does not create folders, so the parents are made first; for a plain name such as
  // s.json that is the working folder itself. The stream is a temporary and closes at the end of
  // its statement, so the text is on disk before a command reads it.
  void WriteText(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(folder_.file(name)).parent_path());
    std::ofstream(folder_.file(name), std::ios::binary) << text;
  }

  // Runs tembra with the arguments in the working folder, standard input closed.
  // `environment` is a list of NAME=VALUE settings for the program.
  CommandResult Run(const std::vector<std::string>& args, const std::string& environment = "") const {
    return RunProgram(binary_, args, environment);
  }

  // Builds one shell line, runs it to its end and collects what it printed. The program may be a
  // full path or a bare name such as prlimit, which env looks up on PATH. The environment text
  // goes in unquoted so that it can hold several settings; a caller therefore has to quote the
  // values itself.
  CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& environment = "") const {
    // Changing folder first lets scripts and arguments use short relative names such as in/ and
    // out/, and these then appear unchanged in the messages that the tests compare.
    std::string command = "cd " + Quote(folder_.path().string()) + " && env " + environment + " " + Quote(program);
    for (const std::string& arg : args) command.append(" ").append(Quote(arg));
    // Both streams go to files in the working folder, which the next run overwrites, so the texts
    // are read into the result before returning. Standard error is a file here and not a terminal,
    // and the check for a missing progress bar counts on that.
    command += " </dev/null >" + Quote(folder_.file(".stdout")) + " 2>" + Quote(folder_.file(".stderr"));
    CommandResult result;
    int raw = std::system(command.c_str());
    // system returns a wait status, not an exit code. A shell whose child dies from signal N
    // usually exits with 128 + N itself, and the second branch gives the same number when the
    // shell is the one that was killed; SIGTERM, signal 15, reads as 143 either way.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = Slurp(folder_.file(".stdout"));
    result.err = Slurp(folder_.file(".stderr"));
    return result;
  }

  Testing::TempFolder folder_;
  std::string binary_;
};

// The script of most cases: Read of the example pair into an EXR Write; NODES replaced when given.
std::string Script(const std::string& nodes = "") {
  // The nodes are pasted in as JSON text, so an argument has to be a complete list with its
  // brackets. No views are given, so the defaults left and right apply. With frames 1 to 2, the
  // standard script writes four files, from out/left.0001.exr to out/right.0002.exr.
  return R"({"first_frame": 1, "last_frame": 2, "nodes": )" +
         (nodes.empty() ? std::string(R"([
    {"class": "Read", "name": "Plate", "knobs": {"file": "in/pair_%V.####.exr"}},
    {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": {"file": "out/%V.####.exr", "channels": "all"}}])")
                        : nodes) +
         "}";
}

// One command that must fail. In the table, status 2 goes with a script, knob setting or command
// line that is refused, and status 1 with a failure that a node reports about its files; those
// messages begin with the node's name, as in "Plate: ".
struct BadInput {
  const char* name;
  std::string script;             // written to s.json when not empty
  std::vector<std::string> args;  // the command line
  int status;
  std::string message;            // a fragment of standard error
};

// TembraCommand already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class TembraBadInput : public TembraCommand, public testing::WithParamInterface<BadInput> {};

TEST_P(TembraBadInput, FailsWithAClearMessageAndNoOutput) {
  const BadInput& c = GetParam();
  if (!c.script.empty()) WriteText("s.json", c.script);
  // Written for every case, whether it reads the file or not. The name fits in/corrupt.####.exr at
  // frame 1.
  WriteText("in/corrupt.0001.exr", "not an image at all");
  CommandResult result = Run(c.args);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << "stderr: " << result.err;
  // Holds even when part of the script is sound. In LastWriteBadPattern the node Good comes before
  // Bad and has a valid pattern, yet it must leave no file either.
  EXPECT_TRUE(Testing::TempFolder::List(folder_.path() / "out").empty());
}

// The command line of the cases whose fault lies in the script itself and needs no option to show.
const std::vector<std::string> kRender = {"render", "s.json"};

// The cases of two Write nodes clash by file name, not by pattern. #### and %04d both turn frame 1
// into 0001, so those patterns meet at once. #### and %d give 0999 and 999 for frame 999, which
// differ, but both give 1000 for the next frame, so the clash shows only there. An EXR pattern
// without a view token is refused when two views are rendered, and one without a frame token when
// two frames are. The range 999999999-1000000001 starts inside the limit and passes it by one.
INSTANTIATE_TEST_SUITE_P(
    Table, TembraBadInput,
    testing::Values(
        BadInput{"UnreadableScript", "", {"render", "none.json"}, 2, "cannot read script 'none.json'"},
        BadInput{"MalformedJson", R"({"nodes": [ {"class": )", kRender, 2, "script 's.json': not valid JSON"},
        BadInput{"UnknownClass", Script(R"([{"class": "NoSuchNode", "name": "N"}])"), kRender, 2,
                 "node 'N': unknown node class 'NoSuchNode'"},
        BadInput{"UnknownKnob", Script(R"([{"class": "Read", "name": "R", "knobs": {"fiel": "a.exr"}}])"), kRender,
                 2, "node 'R': unknown knob \"fiel\""},
        BadInput{"WrongKnobType", Script(R"([{"class": "Read", "name": "R", "knobs": {"file": 3}}])"), kRender, 2,
                 "node 'R': knob \"file\""},
        BadInput{"UnknownOption",
                 Script(R"([{"class": "Write", "name": "W", "knobs": {"datatype": "int3"}}])"), kRender, 2,
                 "node 'W': knob \"datatype\""},
        BadInput{"UnknownView", Script(), {"render", "s.json", "--views", "left,middle"}, 2,
                 "unknown view 'middle'"},
        BadInput{"ViewTwice", Script(), {"render", "s.json", "--views", "left,left"}, 2, "lists the view 'left' twice"},
        BadInput{"MissingImageFile",
                 Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/absent.####.exr"}},
                            {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": {"file": "out/x_%V.####.exr"}}])"),
                 kRender, 1, "Plate: image file 'in/absent.0001.exr' does not exist"},
        BadInput{"CorruptImageFile",
                 Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/corrupt.####.exr"}},
                            {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": {"file": "out/x_%V.####.exr"}}])"),
                 {"render", "s.json", "--frames", "1"}, 1, "Plate: cannot read image file 'in/corrupt.0001.exr'"},
        BadInput{"TwoViewsOneFile", Script(), {"render", "s.json", "--set", "Out.file=out/same.####.exr"}, 1,
                 "Out: writes the views 'left' and 'right' to the same file 'out/same.0001.exr'"},
        BadInput{"LastWriteBadPattern",
                 Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/pair_%V.####.exr"}},
                            {"class": "Write", "name": "Good", "inputs": ["Plate"], "knobs": {"file": "out/a_%V.####.exr"}},
                            {"class": "Write", "name": "Bad", "inputs": ["Plate"], "knobs": {"file": "out/b_%V.%s.exr"}}])"),
                 kRender, 1, "Bad: file pattern 'out/b_%V.%s.exr' holds the unknown token '%s'"},
        BadInput{"UnknownFileFormat", Script(), {"render", "s.json", "--set", "Out.file=out/%V.####.jpg"}, 1,
                 "Out: image file 'out/left.0001.jpg' has an unknown extension"},
        BadInput{"Cycle",
                 Script(R"([{"class": "Write", "name": "A", "inputs": ["B"]}, {"class": "Write", "name": "B", "inputs": ["A"]}])"),
                 kRender, 2, "form a cycle"},
        BadInput{"MissingInputName", Script(R"([{"class": "Write", "name": "W", "inputs": ["Nope"]}])"), kRender, 2,
                 "node 'W' input 0 names 'Nope', which is not a node of the script"},
        BadInput{"InputNumberTooHigh",
                 Script(R"([{"class": "Read", "name": "R"}, {"class": "Write", "name": "W", "inputs": [null, "R"]}])"),
                 kRender, 2, "input 1"},
        BadInput{"ReadWithoutFile", Script(R"([{"class": "Read", "name": "R"}, {"class": "Write", "name": "W", "inputs": ["R"],
                                                 "knobs": {"file": "out/%V.####.exr"}}])"),
                 kRender, 1, "R: no file name is set (the knob \"file\" is empty)"},
        BadInput{"WriteWithoutFile", Script(R"([{"class": "Read", "name": "R", "knobs": {"file": "in/pair_%V.####.exr"}},
                                                {"class": "Write", "name": "W", "inputs": ["R"]}])"),
                 kRender, 1, "W: no file name is set (the knob \"file\" is empty)"},
        BadInput{"NoWriteNode", Script(R"([{"class": "Read", "name": "R"}])"), kRender, 2, "no Write node"},
        BadInput{"BadSet", Script(), {"render", "s.json", "--set", "Out.file"}, 2, "must have the form NODE.KNOB=VALUE"},
        BadInput{"SetUnknownNode", Script(), {"render", "s.json", "--set", "Nope.file=x.exr"}, 2, "has no node 'Nope'"},
        BadInput{"BadFrames", Script(), {"render", "s.json", "--frames", "3-1"}, 2, "frame range '3-1'"},
        BadInput{"BadThreads", Script(), {"render", "s.json", "--threads", "zero"}, 2, "--threads needs"},
        BadInput{"ScriptIsAFolder", "", {"render", "in"}, 2, "tembra: cannot read script 'in': it is a folder"},
        BadInput{"DeeplyNestedScript", std::string(5000, '[') + std::string(5000, ']'), kRender, 2,
                 "tembra: script 's.json': lists and objects are nested more than 64 levels deep"},
        BadInput{"ScriptNotUtf8", "{\"views\": [\"left\xff\"]}", kRender, 2,
                 "invalid string: ill-formed UTF-8 byte; last read: '\"left\\xFF'"},
        BadInput{"HugeFormat", R"({"format": [100000, 100000, 1]})", kRender, 2,
                 "tembra: script 's.json': the format [100000,100000,1] must have a width and height from 1 to 65536"},
        BadInput{"TruncatedExr",
                 Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/trunc_%V.####.exr"}},
                            {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": {"file": "out/x_%V.####.exr"}}])"),
                 {"render", "s.json", "--frames", "1", "--views", "left"}, 1,
                 "Plate: cannot read image file 'in/trunc_left.0001.exr'"},
        BadInput{"TruncatedPng",
                 Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/trunc_%V.####.png"}},
                            {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": {"file": "out/x_%V.####.exr"}}])"),
                 {"render", "s.json", "--frames", "1", "--views", "left"}, 1,
                 "Plate: cannot read image file 'in/trunc_left.0001.png'"},
        BadInput{"NaNFrames", Script(), {"render", "s.json", "--frames", "nan"}, 2, "frame range 'nan' must be"},
        BadInput{"SeveralFramesOneFile", Script(), {"render", "s.json", "--set", "Out.file=out/%V.exr"}, 1,
                 "Out: writes the frames 1 to 2 to the same file 'out/left.exr'"},
        BadInput{"DataTypeNotForTheFormat", Script(),
                 {"render", "s.json", "--set", "Out.file=out/%V.####.png", "--set", "Out.datatype=half"}, 1,
                 "Out: cannot write 'out/left.0001.png': data type 'half' is not available for this file format"},
        BadInput{"UnknownExrCompression", Script(), {"render", "s.json", "--set", "Out.compression=pzi"}, 1,
                 "Out: cannot write 'out/left.0001.exr': the EXR compression 'pzi' is none of"},
        BadInput{"SetValueNotAnOption", Script(), {"render", "s.json", "--set", "Out.datatype=int3"}, 2,
                 "tembra: --set 'Out.datatype=int3': node 'Out': knob \"datatype\": \"int3\" is not one of its options"},
        BadInput{"SetUnknownKnob", Script(), {"render", "s.json", "--set", "Out.fiel=x.exr"}, 2,
                 "tembra: --set 'Out.fiel=x.exr': node 'Out' has no knob \"fiel\" (`tembra knobs Write` lists them)"},
        BadInput{"TwoWritesOneFile",
                 Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/pair_%V.####.exr"}},
                            {"class": "Write", "name": "A", "inputs": ["Plate"], "knobs": {"file": "out/a_%V.####.exr"}},
                            {"class": "Write", "name": "B", "inputs": ["Plate"], "knobs": {"file": "out/a_%V.%04d.exr"}}])"),
                 kRender, 1,
                 "B: writes the file 'out/a_left.0001.exr' that A also writes (frame 1, view 'left'); give each "
                 "Write node a file of its own"},
        BadInput{"TwoWritesOneFileFromTheFourDigitFrames",
                 Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/pair_left.0001.exr"}},
                            {"class": "Write", "name": "A", "inputs": ["Plate"], "knobs": {"file": "out/a.####.exr"}},
                            {"class": "Write", "name": "B", "inputs": ["Plate"], "knobs": {"file": "out/a.%d.exr"}}])"),
                 {"render", "s.json", "--frames", "999-1000", "--views", "left"}, 1,
                 "B: writes the file 'out/a.1000.exr' that A also writes (frame 1000, view 'left')"},
        BadInput{"FramesBeyondFileNames", Script(), {"render", "s.json", "--frames", "999999999-1000000001"}, 2,
                 "tembra: frame range '999999999-1000000001' must lie within -1000000000 to 1000000000"},
        BadInput{"ScriptFrameBeyondFileNames", R"({"first_frame": -2000000000, "last_frame": 1})", kRender, 2,
                 "the frame -2000000000 lies beyond 1000000000 in either direction"},
        BadInput{"SetAShownText", Script(R"([{"class": "B_MultiSample4_0", "name": "M"},
                                             {"class": "Write", "name": "W", "inputs": ["M"], "knobs": {"file": "out/x.exr"}}])"),
                 {"render", "s.json", "--set", "M.gpuName=mine"}, 2,
                 "node 'M': knob \"gpuName\": a knob of kind text only shows a text on the panel"},
        BadInput{"UnknownCommand", "", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        BadInput{"KnobsOfUnknownClass", "", {"knobs", "Nope"}, 2, "unknown node class 'Nope'"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

// The options narrow the script's two frames and two views to one image. The lower-case %v gives
// the view's first letter, r, where %V would give right, so the file is set_r.0002.exr. The list
// is compared as a whole, so a file for frame 1 or for the left view would fail the test.
TEST_F(TembraCommand, RendersTheScriptsFramesAndViewsWithSetValues) {
  WriteText("s.json", Script());
  CommandResult result = Run({"render", "s.json", "--frames", "2-2", "--views", "right", "--threads", "2", "--set",
                              "Out.file=out/set_%v.####.exr"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Testing::TempFolder::List(folder_.path() / "out"), std::vector<std::string>{"set_r.0002.exr"});
  EXPECT_EQ(result.err, "");  // no progress bar when standard error is not a terminal
  // The pixels are compared exactly with a freshly made frame 2. A wrong frame or view, a
  // reordered channel or any rounding on the way through Read and Write would show.
  ImageBuffer written = ReadImageFile(folder_.file("out/set_r.0002.exr"));
  EXPECT_EQ(written.pixels, Examples::MakeExamplePair(32, 24, 2).right.pixels);
}

// The plain run comes first to show that the table appears only on request. The second run then
// parses everything after the heading, so the table has to be the last thing on standard output.
TEST_F(TembraCommand, ProfilePrintsEachRenderedNodesCallsAndTimesAfterTheRender) {
  WriteText("s.json", Script());
  CommandResult plain = Run({"render", "s.json", "--frames", "1-2"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("profile"), std::string::npos);

  CommandResult result = Run({"render", "s.json", "--frames", "1-2", "--profile"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string heading = "tembra: profile (node, render calls, wall s, CPU s)\n";
  const size_t at = result.out.find(heading);
  ASSERT_NE(at, std::string::npos) << result.out;
  // Two frames of two views make the 4 files. If the summary were missing, find would return npos,
  // the largest value, and this comparison would fail as well.
  EXPECT_LT(result.out.find("tembra: rendered 4 files"), at);
  // One line a node: two spaces, its name, its render calls, wall and CPU seconds.
  std::istringstream lines(result.out.substr(at + heading.size()));
  std::map<std::string, long long> calls;
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
    std::istringstream fields(line);
    std::string node, rest;
    long long count = -1;
    double wall = -1, cpu = -1;
    fields >> node >> count >> wall >> cpu;
    ASSERT_FALSE(fields.fail()) << line;
    // A further read has to fail, which proves that the line holds exactly four fields. Splitting
    // at spaces works because the node names here, Plate and Out, contain none.
    EXPECT_FALSE(fields >> rest) << line;
    EXPECT_GT(count, 0) << line;
    EXPECT_GE(wall, 0.0) << line;
    EXPECT_GE(cpu, 0.0) << line;
    EXPECT_TRUE(calls.emplace(node, count).second) << node << " listed twice";
  }
  // The Read served its 24 rows to the Write for each of the two frames and two views.
  ASSERT_EQ(calls.count("Plate"), 1u) << result.out;
  // The count is a lower bound of 96 calls, 24 rows for each of 4 images; more calls than that are
  // allowed.
  EXPECT_GE(calls["Plate"], 4 * 24);
}

// Out.file is set twice and the later value has to win, since the first, out/123, has neither an
// extension nor a view. The pattern that wins has no frame token, which is accepted because a
// single frame is rendered.
TEST_F(TembraCommand, SetReadsEachKnobKindsText) {
  WriteText("s.json", Script());
  // A text knob takes "123" as text, an enumeration its option text, a channel set channel names.
  CommandResult result = Run({"render", "s.json", "--frames", "1", "--views", "left", "--set", "Out.file=out/123",
                              "--set", "Out.file=out/%V.123.exr", "--set", "Out.compression=none", "--set",
                              "Out.datatype=half", "--set", "Out.channels=rgba.red disparityL.x"});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(Testing::TempFolder::List(folder_.path() / "out"), std::vector<std::string>{"left.123.exr"});
  // Opened with OpenImageIO directly, because the checks concern what is stored in the file: its
  // sample type, compression and channel names.
  auto input = OIIO::ImageInput::open(folder_.file("out/left.123.exr"));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->spec().format, OIIO::TypeHalf);
  EXPECT_EQ(input->spec().get_string_attribute("compression"), "none");
  // The red channel is stored under the plain EXR name R, while a channel of another layer keeps
  // its full name. Nothing else may be in the file, so the knob has to replace the script's "all".
  EXPECT_EQ(input->spec().channelnames, (std::vector<std::string>{"R", "disparityL.x"}));
}

// Frames 3 to 4 in two views give four files, listed in order of name. The right image of frame 4
// is compared with one made in this process, so the program has to pass on the size and the frame
// number it was given.
TEST_F(TembraCommand, MakeExamplePairWritesItsFilesAndRejectsBadArguments) {
  const std::string program = (BuildFolder() / "bin" / "make_example_pair").string();
  CommandResult result = RunProgram(program, {"--width", "20", "--height", "10", "--frames", "3-4", "ex/pair"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Testing::TempFolder::List(folder_.path() / "ex"),
            (std::vector<std::string>{"pair_left.0003.exr", "pair_left.0004.exr", "pair_right.0003.exr",
                                      "pair_right.0004.exr"}));
  EXPECT_EQ(ReadImageFile(folder_.file("ex/pair_right.0004.exr")).pixels,
            Examples::MakeExamplePair(20, 10, 4).right.pixels);
  // Each list holds one fault: a zero width, a height that is not a number, a range that runs
  // backwards, two options the program does not know, and no arguments at all. This program
  // answers with status 1, where tembra uses 2 for a bad command line.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--width", "0", "x"}, {"--height", "big", "x"}, {"--frames", "2-1", "x"}, {"--views", "one", "x"},
           {"--colour", "x"}, {}}) {
    result = RunProgram(program, args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.rfind("make_example_pair: ", 0), 0u) << result.err;
  }
  result = RunProgram(program, {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("disparityR.x"), std::string::npos);
}

// Each line holds a class name, a tab and where the class comes from. Built-in nodes show (host)
// in the place where a plug-in's class shows its file.
TEST_F(TembraCommand, PluginsListsTheHostNodes) {
  CommandResult result = Run({"plugins"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Read\t(host)\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Write\t(host)\n"), std::string::npos) << result.out;
}

// A text file with a plug-in's extension cannot be loaded as a library. The command still ends
// with status 0 and lists its own nodes; the complaint goes to standard error. The path is quoted
// here because RunProgram puts the environment text into the shell line as it stands.
TEST_F(TembraCommand, ABrokenPlugInIsReportedByFileAndTheRestLoads) {
  WriteText("plugs/B_Broken.so", "not a shared object");
  CommandResult result = Run({"plugins"}, "TEMBRA_PLUGIN_PATH=" + Quote(folder_.file("plugs")));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("plug-in '" + folder_.file("plugs/B_Broken.so") + "' not loaded: "), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("Read\t(host)\n"), std::string::npos) << result.out;
}

TEST_F(TembraCommand, PlugInsThatLoadButAreRefusedAreReportedAndTheRestLoad) {
  // Two folders are passed on, joined by a colon: this one with a plug-in that loads and its
  // subfolder broken with those that are refused. The good class has to be listed with its full
  // path even though others fail in the same run.
  const std::filesystem::path plugins = BuildFolder() / "test-plugins";
  CommandResult result =
      Run({"plugins"}, "TEMBRA_PLUGIN_PATH=" + Quote(plugins.string() + ":" + (plugins / "broken").string()));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("TestPlanar\t" + (plugins / "QvTestPlanar.so").string() + "\n"), std::string::npos)
      << result.out;
  for (const char* file : {"QvTestBrokenDuplicate.so", "QvTestBrokenEmpty.so", "QvTestBrokenInterface.so"}) {
    EXPECT_NE(result.err.find("tembra: plug-in '" + (plugins / "broken" / file).string() + "' not loaded: "),
              std::string::npos)
        << result.err;
  }
  // The reason is searched for in the whole of standard error, so this check does not tie it to
  // one of the three files.
  EXPECT_NE(result.err.find("the file registers no node class"), std::string::npos) << result.err;
}

// The text form is checked for a knob and a quoted option, the JSON form by position: file has to
// be the first knob of Read and on_error the second. Output that is not valid JSON makes parse
// throw, which fails the test too.
TEST_F(TembraCommand, KnobsListsKindsDefaultsAndTooltipsAsTextAndJson) {
  CommandResult text = Run({"knobs", "Write"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("datatype"), std::string::npos);
  EXPECT_NE(text.out.find("\"auto\""), std::string::npos);

  CommandResult json = Run({"knobs", "Read", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json knobs = nlohmann::json::parse(json.out);
  ASSERT_TRUE(knobs.is_array());
  ASSERT_FALSE(knobs.empty());
  EXPECT_EQ(knobs[0]["name"], "file");
  EXPECT_EQ(knobs[1]["name"], "on_error");
  // The braces build an array of two strings. An object would need every element to be a pair
  // itself.
  EXPECT_EQ(knobs[1]["options"], (nlohmann::json{"error", "black"}));
}

// Looks for the words only, not the wording around them, so the help text can be rephrased as long
// as each command, option and the environment variable is still named.
TEST_F(TembraCommand, HelpDescribesEveryCommand) {
  CommandResult result = Run({"--help"});
  ASSERT_EQ(result.status, 0);
  for (const char* word : {"tembra plugins", "tembra knobs CLASS", "tembra render SCRIPT", "--frames", "--views",
                           "--threads", "--set", "--profile", "TEMBRA_PLUGIN_PATH"}) {
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
// A write that the file-size limit cuts short fails, naming the file and the reason, and leaves no
// file (PNG's writer does not check its own writes).
class TembraWriteCutShort : public TembraCommand, public testing::WithParamInterface<const char*> {};

TEST_P(TembraWriteCutShort, FailsAndLeavesNoFile) {
  // Four channels of 256x256 make 262144 samples. Even at one byte each, that is far above the
  // limit of 30000 bytes, and noise hardly compresses, so the limit is reached in each format.
  ImageBuffer noise = ImageBuffer::Make(256, 256, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
  unsigned state = 12345;
  // A small generator with a fixed seed, so every run gets the same noise. The unsigned product
  // wraps at 2^32 by definition. The shift binds tighter than the mask, so bits 16 to 23 are
  // taken, and dividing by 255 brings them into 0 to 1.
  for (float& v : noise.pixels) v = static_cast<float>((state = state * 1103515245u + 12345u) >> 16 & 0xff) / 255.0f;
  WriteImageFile(folder_.file("in/noise.exr"), noise);
  // The name has no view or frame token, which works because the command below renders one frame
  // of one view.
  const std::string out = std::string("out/noise.") + GetParam();
  WriteText("s.json", Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/noise.exr"}},
      {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": {"file": ")" + out + R"("}}])"));
  // prlimit sets the limit and then runs tembra under it, so the binary is an argument here and
  // Run cannot be used. The noise image was written by the test itself, outside the limit.
  CommandResult result =
      RunProgram("prlimit", {"--fsize=30000", binary_, "render", "s.json", "--frames", "1", "--views", "left"});
  // Writing past the limit raises SIGXFSZ, which by default ends a process. Status 1 therefore
  // also shows that the program outlived the signal and reported the failed write itself.
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("Out: cannot write '" + out + "': File too large"), std::string::npos) << result.err;
  EXPECT_TRUE(Testing::TempFolder::List(folder_.path() / "out").empty());
}

// The value is the file extension, which decides the format that is written, so the same failure
// is tried with three different image writers.
INSTANTIATE_TEST_SUITE_P(Formats, TembraWriteCutShort, testing::Values("png", "tif", "exr"));

// A tiny image in a huge format (a 4x4 data window in a 32768x32768 display window) written to PNG
// takes memory for a row of the format, not the whole format, and a SIGTERM stops it at once.
TEST_F(TembraCommand, AHugeFormatAroundATinyImageIsWrittenInBoundedMemoryAndStops) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
  ImageBuffer tiny = ImageBuffer::Make(4, 4, {"rgba.red", "rgba.green", "rgba.blue"});
  tiny.formatWidth = tiny.formatHeight = 32768;
  // The far edges are exclusive: 104 - 100 = 4 matches the 4x4 pixels of the buffer. The box and
  // the buffer size have to change together.
  tiny.box = {100, 100, 104, 104};
  WriteImageFile(folder_.file("in/tiny.exr"), tiny);
  WriteText("s.json", Script(R"([{"class": "Read", "name": "Plate", "knobs": {"file": "in/tiny.exr"}},
      {"class": "Write", "name": "Out", "inputs": ["Plate"], "knobs": {"file": "out/huge.png"}}])"));
  // Started with at most 4 GB of address space (the whole format would take 16 GiB), then stopped
  // by SIGTERM once its temporary file is there.
  const std::string folder = folder_.path().string();
  // Spawned directly instead of through RunProgram, which waits for the end and gives no process
  // id. prlimit replaces itself with tembra, so the id of the child is that of the program which
  // is to receive the signal.
  std::vector<std::string> args{"prlimit", "--as=4000000000", binary_, "render", "s.json", "--frames", "1",
                                "--views", "left"};
  // The pointers refer to the strings in args, so args must not be changed or destroyed before the
  // spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order in which they are added. This one makes s.json, in/
  // and out/ resolve in the working folder, as the cd does in RunProgram.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, folder_.file(".stderr").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t child = -1;
  // Returns an error number directly, 0 on success. The p in its name means that prlimit is looked
  // up on PATH.
  ASSERT_EQ(posix_spawnp(&child, "prlimit", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto started = std::chrono::steady_clock::now();
  // Waits until something appears in out, 60 seconds pass or the child ends; with WNOHANG, waitpid
  // returns 0 while the child is running. If the child ends early, this call collects its status,
  // the later waitpid finds no child and status stays 0, so the check for 130 fails.
  while (Testing::TempFolder::List(folder_.path() / "out").empty() &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(60) && waitpid(child, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Taken before the signal is sent, so the limit of 10 seconds below covers the whole shutdown,
  // including the cleaning up.
  const auto stopped = std::chrono::steady_clock::now();
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
  // The program has to catch SIGTERM and exit by itself with 130. A process killed by the signal
  // would not count as exited, and the shell's usual number for SIGTERM would be 143.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << ": " << Slurp(folder_.file(".stderr"));
  // The loop above normally ends because a file had appeared in out, so an empty folder now means
  // that the interrupted program removed it again.
  EXPECT_TRUE(Testing::TempFolder::List(folder_.path() / "out").empty());
}

}  // namespace Tembra
