// B_Solver run by the real `tembra` on the example pair: user matches added and analysed by a Python
// script, the analysis saved with the script and read back, and a downstream node reading the provider.

#include "zkSolverTestRig.h"

#include "Tembra/CommandRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using Tembra::Examples::BuildFolder;
using Tembra::Examples::RunCommand;

namespace {

constexpr int kMatches = 12;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SolverTembra : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("solver_tembra_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const auto made = RunCommand("cd '" + folder.string() + "' && '" + (BuildFolder() / "bin" / "make_example_pair").string() +
                                     "' --width 640 --height 480 --frames 1-1 pair");
        ASSERT_EQ(made.status, 0) << made.output;
        const nlohmann::json script = {
            {"views", {"left", "right"}},
            {"first_frame", 1},
            {"last_frame", 1},
            {"format", {640, 480, 1.0}},
            {"nodes",
             {{{"class", "Read"}, {"name", "Plate"}, {"inputs", nlohmann::json::array()}, {"knobs", {{"file", "pair_%V.####.exr"}}}},
              {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Plate"}}},
              {{"class", "ZkSolverReader"}, {"name", "Reader"}, {"inputs", {"Solver"}}, {"knobs", {{"file", "report.txt"}}}}}}};
        std::ofstream(folder / "script.json") << script.dump(2);
    }
    void TearDown() override { fs::remove_all(folder); }

    Tembra::Examples::CommandResult tembra(const std::string& arguments)
    {
        return RunCommand("cd '" + folder.string() + "' && TEMBRA_PLUGIN_PATH='" + (BuildFolder() / "test-plugins").string() +
                          "' '" + (BuildFolder() / "bin" / "tembra").string() + "' " + arguments);
    }
    nlohmann::json solverKnobs()
    {
        const nlohmann::json script = nlohmann::json::parse(readFile(folder / "script.json"));
        for (const auto& node : script["nodes"])
            if (node["name"] == "Solver")
                return node.value("knobs", nlohmann::json::object());
        return {};
    }

    fs::path folder;
    SolverTest::Rig rig;
};

} // namespace

TEST_F(SolverTembra, UserMatchesAreSolvedSavedWithTheScriptAndReadDownstream)
{
    std::ofstream py(folder / "matches.py");
    py << "import tembra\nnode = tembra.toNode('Solver')\n";
    for (int i = 0; i < kMatches; ++i) {
        const GvVec2 l = SolverTest::Rig::project(rig.left, rig.points[std::size_t(i)]);
        const GvVec2 r = SolverTest::Rig::project(rig.right, rig.points[std::size_t(i)]);
        py << "node['leftFeature'].setValue(" << l.x << ", 0)\nnode['leftFeature'].setValue(" << l.y << ", 1)\n"
           << "node['rightFeature'].setValue(" << r.x << ", 0)\nnode['rightFeature'].setValue(" << r.y << ", 1)\n"
           << "node['addFeatureMatch'].press()\n";
    }
    py << "node['resetFrame'].press()\n";
    py.close();
    const auto added = tembra("python matches.py script.json");
    ASSERT_EQ(added.status, 0) << added.output;

    const nlohmann::json knobs = solverKnobs();
    ASSERT_TRUE(knobs.contains("serializeKnob")) << added.output;
    const std::string analysis = knobs["serializeKnob"].get<std::string>();
    EXPECT_NE(analysis.find("serialization::archive"), std::string::npos);
    EXPECT_EQ(knobs["analysisKeyframe"]["keys"], nlohmann::json::parse("[[1, 1]]")) << knobs.dump();

    // Reopened and saved again, the script keeps the same analysis.
    std::ofstream(folder / "nothing.py") << "import tembra\n";
    const auto reopened = tembra("python nothing.py script.json");
    ASSERT_EQ(reopened.status, 0) << reopened.output;
    EXPECT_EQ(solverKnobs()["serializeKnob"].get<std::string>(), analysis);

    // "Key Sequence" on a node with keys asks first; answered no, nothing changes.
    const auto asked = tembra("--no press script.json Solver.analyseSequence");
    EXPECT_EQ(asked.status, 0) << asked.output;
    EXPECT_NE(asked.output.find("Proceeding will clear existing keys. Are you sure?"), std::string::npos) << asked.output;
    EXPECT_EQ(solverKnobs()["serializeKnob"].get<std::string>(), analysis);

    const auto read = tembra("execute script.json Reader");
    ASSERT_EQ(read.status, 0) << read.output;
    std::istringstream report(readFile(folder / "report.txt"));
    std::string word;
    int count = 0;
    report >> word >> count;
    EXPECT_EQ(word, "keys");
    EXPECT_EQ(count, 1);
    int key = 0;
    std::size_t matches = 0;
    int solved = 0;
    report >> word >> key >> word >> matches >> word >> solved;
    EXPECT_EQ(key, 1);
    ASSERT_EQ(matches, std::size_t(kMatches));
    ASSERT_EQ(solved, 1);
    std::vector<Zelkor::Binoq::MatchedFeaturePair> pairs(matches);
    for (std::size_t i = 0; i < matches; ++i) {
        Zelkor::Binoq::MatchedFeaturePair& m = pairs[i];
        report >> word >> m.leftX >> m.leftY >> m.rightX >> m.rightY >> m.userMade;
        const GvVec2 l = SolverTest::Rig::project(rig.left, rig.points[i]);
        EXPECT_NEAR(m.leftX, l.x, 1e-3);
        EXPECT_NEAR(m.leftY, l.y, 1e-3);
        EXPECT_TRUE(m.userMade);
    }
    Zelkor::Matrix34d left;
    Zelkor::Matrix34d right;
    report >> word;
    for (int k = 0; k < 12; ++k)
        report >> left(k / 4, k % 4);
    report >> word;
    for (int k = 0; k < 12; ++k)
        report >> right(k / 4, k % 4);
    ASSERT_TRUE(report) << readFile(folder / "report.txt");
    for (const auto& m : pairs)
        EXPECT_LT(SolverTest::reprojectionError(left, right, m), 0.5);
}

TEST_F(SolverTembra, ACorruptAnalysisInTheScriptIsAWarningAndTheScriptStaysReadable)
{
    nlohmann::json script = nlohmann::json::parse(readFile(folder / "script.json"));
    script["nodes"][1]["knobs"] = {{"serializeKnob", "22 serialization::archive 19 0 7 2 0 1 5 broken"}};
    std::ofstream(folder / "script.json") << script.dump(2);
    const auto read = tembra("execute script.json Reader");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("serializeKnob"), std::string::npos) << read.output;
    EXPECT_EQ(readFile(folder / "report.txt"), "keys 0\n");
}
