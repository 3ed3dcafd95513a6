// `tembra execute` and the host options, run through the real binary on the test plug-ins.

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

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path BuildFolder() {
  if (const char* build = std::getenv("TEMBRA_BUILD_DIR")) return build;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A folder with s.json: an executable test node on a constant whose value goes 10 .. 50 over frames 1-5.
class ScriptCommands : public testing::Test {
public:
  static std::string Script(const std::string& execKnobs) {
    return R"({"first_frame": 1, "last_frame": 3, "format": [8, 4, 1], "nodes": [
  {"class": "TestConstant", "name": "Source", "knobs": {"value": {"keys": [[1, 10], [5, 50]]}}},
  {"class": "TestExecutable", "name": "Exec", "inputs": ["Source"], "knobs": {)" + execKnobs + "}}]}";
  }

protected:
  void SetUp() override { write("s.json", Script("")); }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder.file(name), std::ios::binary) << text;
  }

  Outcome run(const std::vector<std::string>& args) const {
    std::string command = "cd '" + folder.path().string() + "' && env TEMBRA_PLUGIN_PATH='" +
                          (BuildFolder() / "test-plugins").string() + "' TEMBRA_CACHE_DIR='" +
                          folder.file("cache") + "' '" + (BuildFolder() / "bin" / "tembra").string() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " </dev/null >.stdout 2>.stderr";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), Slurp(folder.file(".stdout")),
            Slurp(folder.file(".stderr"))};
  }

  nlohmann::json execKnobs() const {
    const nlohmann::json script = nlohmann::json::parse(Slurp(folder.file("s.json")));
    for (const auto& node : script["nodes"])
      if (node["name"] == "Exec") return node["knobs"];
    return {};
  }

  Testing::TempFolder folder;
};

TEST_F(ScriptCommands, ExecuteRunsTheFramesAndSavesWhatTheNodeChanged) {
  Outcome result = run({"execute", "s.json", "Exec", "--frames", "3,1-2"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("executed Exec over 3 frames"), std::string::npos) << result.out;
  const nlohmann::json knobs = execKnobs();
  EXPECT_EQ(knobs["log"], "begin exec 1/1 exec 1/2 exec 2/1 exec 2/2 exec 3/1 exec 3/2 end");
  EXPECT_EQ(knobs["count"], 6);
  EXPECT_EQ(knobs["sampled"]["keys"], nlohmann::json::parse("[[1, 10], [2, 20], [3, 30]]"));

  // The saved script loads again; a second run starts from what the first left.
  result = run({"execute", "s.json", "Exec", "--frames", "2", "--set", "Exec.leftOnly=true"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(execKnobs()["count"], 7);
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
  EXPECT_EQ(execKnobs()["log"], "begin no exec 1/1 end");
}

// A store text the node cannot read is a warning; the script runs and is saved with that text as it was.
TEST_F(ScriptCommands, UnreadableCustomKnobTextIsKeptAndTheRestRuns) {
  write("s.json", Script(R"("store": "corrupt", "leftOnly": true)"));
  const Outcome result = run({"execute", "s.json", "Exec", "--frames", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Exec: warning: knob \"store\": the store text is corrupt"), std::string::npos)
      << result.err;
  EXPECT_EQ(execKnobs()["store"], "corrupt");
  EXPECT_EQ(execKnobs()["count"], 1);
}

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
        BadExecute{"Contradiction", "", {"--yes", "--no", "execute", "s.json", "Exec"}, 2, "contradict"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tembra
