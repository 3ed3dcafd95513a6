// B_Solver run by the real `tembra` on the example pair: user matches added and analysed by a Python
// script or placed with viewer events replayed by `tembra view`, the analysis saved with the script and
// read back, and a downstream node reading the provider.

#include "zkSolverTestRig.h"

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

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

TEST_F(SolverTembra, UserMatchesPlacedInTheViewerAreSavedAndABackspaceDeletesTheSelectedOne)
{
    // Ctrl+Alt held: two clicks add two user matches (the first makes frame 1 a key; each is placed by
    // tracking, the first also dragged). Then a rubber band selects the first and Backspace deletes it.
    std::ofstream(folder / "events.txt") << "key alt ctrl+alt\n"
                                            "down 200.5 200.5 left ctrl+alt\n"
                                            "drag 220.5 200.5 left ctrl+alt\n"
                                            "up 220.5 200.5 left ctrl+alt\n"
                                            "down 400.5 300.5 left ctrl+alt\n"
                                            "up 400.5 300.5 left ctrl+alt\n"
                                            "keyup control alt\n"
                                            "down 170 170 left\n"
                                            "drag 230 230 left\n"
                                            "up 230 230 left\n"
                                            "key backspace\n";
    const auto viewed = tembra("view script.json Solver --events events.txt --draw shown.png");
    ASSERT_EQ(viewed.status, 0) << viewed.output;
    EXPECT_NE(viewed.output.find("11: key backspace: used"), std::string::npos) << viewed.output;
    EXPECT_EQ(solverKnobs()["analysisKeyframe"]["keys"], nlohmann::json::parse("[[1, 1]]")) << viewed.output;

    const auto read = tembra("execute script.json Reader");
    ASSERT_EQ(read.status, 0) << read.output;
    std::istringstream report(readFile(folder / "report.txt"));
    std::string word;
    int keys = 0;
    int key = 0;
    std::size_t matches = 0;
    report >> word >> keys >> word >> key >> word >> matches;
    EXPECT_EQ(keys, 1);
    ASSERT_EQ(matches, 1u) << readFile(folder / "report.txt");
    std::getline(report, word);
    Zelkor::Binoq::MatchedFeaturePair m;
    report >> word >> m.leftX >> m.leftY >> m.rightX >> m.rightY >> m.userMade;
    EXPECT_EQ(m.leftX, 400.5);
    EXPECT_EQ(m.leftY, 300.5);
    EXPECT_TRUE(m.userMade);
    EXPECT_NEAR(m.rightY, 300.5, 1.0);

    // The drawing shows the kept match: the vertical arm of its red plus mark at the left end.
    const Tembra::ImageBuffer shown = Tembra::ReadImageFile((folder / "shown.png").string());
    const float* arm = shown.pixel(400, 308);
    EXPECT_GT(arm[0], 0.95f);
    EXPECT_LT(arm[1], 0.05f);
    const float* gone = shown.pixel(200, 208);
    EXPECT_FALSE(gone[0] > 0.95f && gone[1] < 0.05f && gone[2] < 0.05f);

    // Reopened and saved again, the script keeps the user match.
    const std::string analysis = solverKnobs()["serializeKnob"].get<std::string>();
    std::ofstream(folder / "nothing.py") << "import tembra\n";
    ASSERT_EQ(tembra("python nothing.py script.json").status, 0);
    EXPECT_EQ(solverKnobs()["serializeKnob"].get<std::string>(), analysis);
}
