// B_Solver run by the real `tembra` on the example pair: user matches added and analysed by a Python
// script or placed with viewer events replayed by `tembra view`, the analysis saved with the script and
// read back, and a downstream node reading the provider.

#include "zkSolverTestRig.h"

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

#include <binoq/zkBinoqAlignmentCalculator.h>

#include <Eigen/Geometry>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using Tembra::Examples::BuildFolder;
using Tembra::Examples::RunCommand;

namespace {

// The Python script adds this many user matches, and the report must end with the same number. The
// rig needs at least as many points.
constexpr int kMatches = 12;

std::string readFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty string, which readReport then rejects.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One key of the downstream reader's report.
struct ReportedKey {
    int frame = 0;
    std::vector<Zelkor::Binoq::MatchedFeaturePair> matches;
    bool solved = false;
    // The report holds cameras only for a solved key; otherwise both matrices stay zero.
    Zelkor::Matrix34d left = Zelkor::Matrix34d::Zero();
    Zelkor::Matrix34d right = Zelkor::Matrix34d::Zero();
};

// The keys of a report of ZkSolverReader; false when the text does not read as one.
bool readReport(const fs::path& path, std::vector<ReportedKey>& keys)
{
    std::istringstream report(readFile(path));
    std::string word;
    int count = 0;
    // An empty or foreign report stops here. The text "keys 0" passes and gives an empty list, so
    // having no keys is different from having no report.
    if (!(report >> word >> count) || word != "keys")
        return false;
    keys.assign(std::size_t(count), {});
    for (ReportedKey& key : keys) {
        std::size_t matches = 0;
        // The labels are read into word and dropped, so the order of the fields is what matters,
        // not their names.
        report >> word >> key.frame >> word >> matches >> word >> key.solved;
        key.matches.resize(matches);
        for (Zelkor::Binoq::MatchedFeaturePair& m : key.matches)
            report >> word >> m.leftX >> m.leftY >> m.rightX >> m.rightY >> m.userMade;
        if (!key.solved)
            continue;
        for (Zelkor::Matrix34d* P : {&key.left, &key.right}) {
            report >> word;
            // The twelve numbers come row by row: k = 5 goes to row 1, column 1, and k = 11 to row
            // 2, column 3.
            for (int k = 0; k < 12; ++k)
                report >> (*P)(k / 4, k % 4);
        }
    }
    // A stream that has failed stays failed, so this one test covers the reads above, including a
    // report that ends too early.
    return bool(report);
}

class SolverTembra : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the name, so leftovers are removed first.
        folder = fs::temp_directory_path() / ("solver_tembra_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The command changes into the folder first, so the relative file names in it and in the
        // script refer to files there.
        const auto made = RunCommand("cd '" + folder.string() + "' && '" + (BuildFolder() / "bin" / "make_example_pair").string() +
                                     "' --width 640 --height 480 --frames 1-1 pair");
        ASSERT_EQ(made.status, 0) << made.output;
        // A chain of plate, solver and reader over the single frame 1 with two views. The solver
        // must stay second in the list, because the corrupt-analysis test reaches it by index.
        const nlohmann::json script = {
            {"views", {"left", "right"}},
            {"first_frame", 1},
            {"last_frame", 1},
            {"format", {640, 480, 1.0}},
            {"nodes",
             {{{"class", "Read"}, {"name", "Plate"}, {"inputs", nlohmann::json::array()}, {"knobs", {{"file", "pair_%V.####.exr"}}}},
              {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Plate"}}},
              {{"class", "ZkSolverReader"}, {"name", "Reader"}, {"inputs", {"Solver"}}, {"knobs", {{"file", "report.txt"}}}}}}};
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it.
        std::ofstream(folder / "script.json") << script.dump(2);
    }
    void TearDown() override { fs::remove_all(folder); }

    Tembra::Examples::CommandResult tembra(const std::string& arguments)
    {
        // The plugin path is set for this one command and does not change the test's own
        // environment.
        return RunCommand("cd '" + folder.string() + "' && TEMBRA_PLUGIN_PATH='" + (BuildFolder() / "test-plugins").string() +
                          "' '" + (BuildFolder() / "bin" / "tembra").string() + "' " + arguments);
    }
    nlohmann::json solverKnobs()
    {
        // The script is parsed afresh on each call, so the result is what the last run saved. A
        // solver without knobs gives an empty object.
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
    // The matches are entered as a user's script would enter them: four coordinates, then the
    // button, once for each match.
    std::ofstream py(folder / "matches.py");
    py << "import tembra\nnode = tembra.toNode('Solver')\n";
    for (int i = 0; i < kMatches; ++i) {
        const GvVec2 l = SolverTest::Rig::project(rig.left, rig.points[std::size_t(i)]);
        const GvVec2 r = SolverTest::Rig::project(rig.right, rig.points[std::size_t(i)]);
        // The stream writes six significant digits, so 123.4567 becomes 123.457. The comparison
        // with the rig at the end of the test allows 1e-3 for this.
        py << "node['leftFeature'].setValue(" << l.x << ", 0)\nnode['leftFeature'].setValue(" << l.y << ", 1)\n"
           << "node['rightFeature'].setValue(" << r.x << ", 0)\nnode['rightFeature'].setValue(" << r.y << ", 1)\n"
           << "node['addFeatureMatch'].press()\n";
    }
    // Comes after the last match, so the analysis takes in all of them.
    py << "node['resetFrame'].press()\n";
    // Closing writes out the buffered text; without it the command could read an incomplete
    // script.
    py.close();
    const auto added = tembra("python matches.py script.json");
    ASSERT_EQ(added.status, 0) << added.output;

    const nlohmann::json knobs = solverKnobs();
    // The knob can only come from the saved file, so its presence shows that the run wrote the
    // analysis back to the script.
    ASSERT_TRUE(knobs.contains("serializeKnob")) << added.output;
    const std::string analysis = knobs["serializeKnob"].get<std::string>();
    EXPECT_NE(analysis.find("serialization::archive"), std::string::npos);
    // One animation key, at time 1 with value 1: a key's value is its own frame.
    EXPECT_EQ(knobs["analysisKeyframe"]["keys"], nlohmann::json::parse("[[1, 1]]")) << knobs.dump();

    // Reopened and saved again, the script keeps the same analysis.
    std::ofstream(folder / "nothing.py") << "import tembra\n";
    const auto reopened = tembra("python nothing.py script.json");
    ASSERT_EQ(reopened.status, 0) << reopened.output;
    EXPECT_EQ(solverKnobs()["serializeKnob"].get<std::string>(), analysis);

    // "Key Sequence" on a node with keys asks first; answered no, nothing changes.
    const auto asked = tembra("--no press script.json Solver.analyseSequence");
    // Answering no is a normal end of the command, not an error.
    EXPECT_EQ(asked.status, 0) << asked.output;
    EXPECT_NE(asked.output.find("Proceeding will clear existing keys. Are you sure?"), std::string::npos) << asked.output;
    EXPECT_EQ(solverKnobs()["serializeKnob"].get<std::string>(), analysis);

    const auto read = tembra("execute script.json Reader");
    ASSERT_EQ(read.status, 0) << read.output;
    std::vector<ReportedKey> keys;
    ASSERT_TRUE(readReport(folder / "report.txt", keys)) << readFile(folder / "report.txt");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].frame, 1);
    // The re-analysis found automatic matches in the example pair; the user's follow them, in order.
    const std::vector<Zelkor::Binoq::MatchedFeaturePair>& matches = keys[0].matches;
    // Strictly more, so at least one automatic match exists and the subtraction below leaves a
    // positive count.
    ASSERT_GT(matches.size(), std::size_t(kMatches));
    ASSERT_TRUE(keys[0].solved);
    // With 50 matches in all this is 38: entries 0 to 37 must be automatic and 38 to 49 the
    // user's.
    const std::size_t automatic = matches.size() - std::size_t(kMatches);
    for (std::size_t i = 0; i < matches.size(); ++i)
        EXPECT_EQ(matches[i].userMade, i >= automatic) << i;
    for (std::size_t i = 0; i < std::size_t(kMatches); ++i) {
        const GvVec2 l = SolverTest::Rig::project(rig.left, rig.points[i]);
        EXPECT_NEAR(matches[automatic + i].leftX, l.x, 1e-3);
        EXPECT_NEAR(matches[automatic + i].leftY, l.y, 1e-3);
    }
}

TEST_F(SolverTembra, ACorruptAnalysisInTheScriptIsAWarningAndTheScriptStaysReadable)
{
    nlohmann::json script = nlohmann::json::parse(readFile(folder / "script.json"));
    // The text contains the archive name that a real analysis has, but does not continue as a
    // readable one.
    script["nodes"][1]["knobs"] = {{"serializeKnob", "22 serialization::archive 19 0 7 2 0 1 5 broken"}};
    std::ofstream(folder / "script.json") << script.dump(2);
    const auto read = tembra("execute script.json Reader");
    // The load problem must not stop the run: the command succeeds, its output names the knob, and
    // the reader still writes a report, with no keys in it.
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("serializeKnob"), std::string::npos) << read.output;
    EXPECT_EQ(readFile(folder / "report.txt"), "keys 0\n");
}

// ---- The real aloe pair with a known turn and shift of its right view ----

namespace {

constexpr const char* kAloeFolder = "/usr/share/doc/opencv-doc/examples/data";
constexpr int kAloeWidth = 1282;
constexpr int kAloeHeight = 1110;
// The pair is analysed at half size; the right view is then turned by kTurnDegrees about the centre
// (counter-clockwise, y up) and shifted up by kShiftPixels.
constexpr int kWidth = kAloeWidth / 2;
// Both full sizes are even, so the integer halves are exact: 641 x 555.
constexpr int kHeight = kAloeHeight / 2;
// Small but measurable: at the left and right edges, about 320 pixels from the centre, this turn
// moves a point up or down by about 1.7 pixels.
constexpr double kTurnDegrees = 0.3;
constexpr double kShiftPixels = 3.0;

// Where the turn and shift put a position of the half-size right view, and back.
Zelkor::Vector2d turned(const Zelkor::Vector2d& p, double sign)
{
    // sign is 1 to apply the movement and -1 to undo it.
    const double a = sign * kTurnDegrees * 3.14159265358979323846 / 180.0;
    const Zelkor::Vector2d c(0.5 * kWidth, 0.5 * kHeight);
    const Zelkor::Vector2d shift(0.0, kShiftPixels);
    const Eigen::Rotation2Dd R(a);
    // Undoing runs the steps in reverse order: the shift comes off before the turn back. The
    // centre (320.5, 277.5) goes to (320.5, 280.5) and returns. Both branches are made into
    // vectors, because the two Eigen expressions have different types and refer to temporaries.
    return sign > 0 ? Zelkor::Vector2d(R * (p - c) + c + shift) : Zelkor::Vector2d(R * (p - shift - c) + c);
}

// Keeps the base fixture's folder and commands but replaces its script with one that reads the
// photographs, so the generated example pair goes unused here.
class SolverAloe : public SolverTembra {
protected:
    void SetUp() override
    {
        SolverTembra::SetUp();
        // Skipping in SetUp also skips the test body, while TearDown still removes the folder.
        if (!fs::exists(fs::path(kAloeFolder) / "aloeL.jpg"))
            GTEST_SKIP() << "the aloe pair is not installed (opencv-doc)";
        // The copies are named after the views, so the single pattern aloe_%V.jpg finds both.
        fs::copy_file(fs::path(kAloeFolder) / "aloeL.jpg", folder / "aloe_left.jpg");
        fs::copy_file(fs::path(kAloeFolder) / "aloeR.jpg", folder / "aloe_right.jpg");
        // The corners run from the origin along the bottom and then round the top. The half and
        // moved lists are filled in the same order, which keeps each corner paired with its own
        // target.
        const nlohmann::json full = {{0, 0}, {kAloeWidth, 0}, {kAloeWidth, kAloeHeight}, {0, kAloeHeight}};
        nlohmann::json half;
        nlohmann::json moved;
        // The corner (1282, 1110) becomes (641, 555) in the half-size picture and about (639.54,
        // 559.67) in the turned one.
        for (const auto& corner : full) {
            const Zelkor::Vector2d p(0.5 * corner[0].get<double>(), 0.5 * corner[1].get<double>());
            half.push_back({p.x(), p.y()});
            const Zelkor::Vector2d q = turned(p, 1.0);
            moved.push_back({q.x(), q.y()});
        }
        // Both pins start from the same full-size corners of the same Read node and differ only in
        // their targets. Halving and turning therefore happen in one resampling, not two.
        const auto pin = [&](const char* name, const nlohmann::json& to) {
            nlohmann::json knobs;
            for (int i = 0; i < 4; ++i) {
                knobs["from" + std::to_string(i + 1)] = full[std::size_t(i)];
                knobs["to" + std::to_string(i + 1)] = to[std::size_t(i)];
            }
            return nlohmann::json{{"class", "CornerPin2D"}, {"name", name}, {"inputs", {"Aloe"}}, {"knobs", knobs}};
        };
        // The turned picture is the second input of JoinViews and becomes the right view, so the
        // left one is only halved.
        const nlohmann::json script = {
            {"views", {"left", "right"}},
            {"first_frame", 1},
            {"last_frame", 1},
            {"format", {kWidth, kHeight, 1.0}},
            {"nodes",
             {{{"class", "Read"}, {"name", "Aloe"}, {"inputs", nlohmann::json::array()}, {"knobs", {{"file", "aloe_%V.jpg"}}}},
              pin("Half", half),
              pin("Turned", moved),
              {{"class", "JoinViews"}, {"name", "Pair"}, {"inputs", {"Half", "Turned"}}},
              {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Pair"}}},
              {{"class", "ZkSolverReader"}, {"name", "Reader"}, {"inputs", {"Solver"}}, {"knobs", {{"file", "report.txt"}}}}}}};
        std::ofstream(folder / "script.json") << script.dump(2);
    }
};

} // namespace

TEST_F(SolverAloe, ExecutionFindsMatchesWhoseAlignmentUndoesTheKnownTurnAndShift)
{
    // Executing the solver itself makes the key and saves it in the script, with no button pressed
    // and no user match.
    const auto analysed = tembra("execute script.json Solver");
    ASSERT_EQ(analysed.status, 0) << analysed.output;
    const nlohmann::json knobs = solverKnobs();
    EXPECT_EQ(knobs["analysisKeyframe"]["keys"], nlohmann::json::parse("[[1, 1]]")) << knobs.dump();

    // Reopened, the script shows the same analysis.
    std::ofstream(folder / "nothing.py") << "import tembra\n";
    ASSERT_EQ(tembra("python nothing.py script.json").status, 0);
    EXPECT_EQ(solverKnobs()["serializeKnob"], knobs["serializeKnob"]);

    const auto read = tembra("execute script.json Reader");
    ASSERT_EQ(read.status, 0) << read.output;
    std::vector<ReportedKey> keys;
    ASSERT_TRUE(readReport(folder / "report.txt", keys));
    ASSERT_EQ(keys.size(), 1u);
    const std::vector<Zelkor::Binoq::MatchedFeaturePair>& matches = keys[0].matches;
    // Enough matches for the median and the 90th percentile below to mean something.
    ASSERT_GT(matches.size(), 100u);
    ASSERT_TRUE(keys[0].solved);

    // The pair is rectified: once the turn and shift are undone, a match's right position is on its
    // left position's row.
    std::vector<double> rows;
    std::vector<double> reprojection;
    for (const Zelkor::Binoq::MatchedFeaturePair& m : matches) {
        EXPECT_FALSE(m.userMade);
        // Takes the right position back to where it was before the turn and shift, so what remains
        // is the error of the match itself.
        const Zelkor::Vector2d original = turned({m.rightX, m.rightY}, -1.0);
        rows.push_back(std::abs(original.y() - m.leftY));
        reprojection.push_back(SolverTest::reprojectionError(keys[0].left, keys[0].right, m));
    }
    // Each list is sorted on its own, so afterwards one index no longer stands for the same match
    // in both.
    std::sort(rows.begin(), rows.end());
    std::sort(reprojection.begin(), reprojection.end());
    // With 101 matches these are entries 50 and 90. For an even number the median is the upper of
    // the two middle values.
    const double medianRow = rows[rows.size() / 2];
    const double row90 = rows[rows.size() * 9 / 10];
    EXPECT_LT(medianRow, 0.5);
    EXPECT_LT(row90, 1.0);
    EXPECT_LT(reprojection[reprojection.size() / 2], 0.5);

    // The right view's vertical alignment fitted to the matches turns and shifts it back.
    using namespace Zelkor::Binoq;
    // Only the right view may move, and only by a shift and a turn, which is the kind of change
    // SetUp made to it.
    const BinoqAlignmentCalculator calculator(kBinoqAlignRight, kAlignShift | kAlignRotate,
                                              Qv::Image::Box(0, 0, kWidth, kHeight));
    BinoqAlignmentCalculator::VerticalAlignmentTransform left;
    BinoqAlignmentCalculator::VerticalAlignmentTransform right;
    // The fit has to manage with the matches alone, so zero matrices stand in for the cameras.
    calculator.calculateAlignmentTransforms(left, right, matches, Zelkor::Matrix34d::Zero(), Zelkor::Matrix34d::Zero());
    const Zelkor::Matrix33d warp = calculator.buildOutputWarp(right);
    double worst = 0.0;
    // Samples a grid of five by five points including the borders, in steps of 160.25 across and
    // 138.75 up. Both steps are exact in binary, so the last row and column are not lost to
    // rounding.
    for (double y = 0.0; y <= kHeight; y += kHeight / 4.0)
        for (double x = 0.0; x <= kWidth; x += kWidth / 4.0) {
            const Zelkor::Vector3d corrected = warp * Zelkor::Vector3d(x, y, 1.0);
            // Only the rows are compared, since a vertical alignment is not meant to restore
            // horizontal positions. The division by z turns the warped point back into pixels.
            worst = std::max(worst, std::abs(corrected.y() / corrected.z() - turned({x, y}, -1.0).y()));
        }
    EXPECT_LT(worst, 0.5);
    // Prints the measured figures for the reader of the test log; the checks are the expectations
    // above.
    std::cout << "aloe at " << kWidth << "x" << kHeight << ", right view turned " << kTurnDegrees << " degrees and shifted "
              << kShiftPixels << " px: " << matches.size() << " matches; row residual median " << medianRow
              << " px, 90th percentile " << row90 << " px; reprojection median " << reprojection[reprojection.size() / 2]
              << " px; fitted correction: angle " << right.angle * 180.0 / 3.14159265358979323846 << " degrees, shift "
              << right.shift << " px, largest row error over the frame " << worst << " px" << std::endl;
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
    // The rubber band from (170, 170) to (230, 230) encloses both ends of the first drag, at x =
    // 200.5 and 220.5, but not the second match at (400.5, 300.5).
    const auto viewed = tembra("view script.json Solver --events events.txt --draw shown.png");
    ASSERT_EQ(viewed.status, 0) << viewed.output;
    // Backspace is the eleventh event, and "used" shows that it was taken up rather than ignored.
    EXPECT_NE(viewed.output.find("11: key backspace: used"), std::string::npos) << viewed.output;
    // Deleting one of the two matches must not remove the key, since the other still belongs to
    // it.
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
    // Drops the rest of the key's header line, so the next read starts at the match.
    std::getline(report, word);
    Zelkor::Binoq::MatchedFeaturePair m;
    report >> word >> m.leftX >> m.leftY >> m.rightX >> m.rightY >> m.userMade;
    // Halves are exact in binary and short in text, so the clicked position must come back
    // unchanged. The right end was found by tracking and gets a tolerance of one pixel.
    EXPECT_EQ(m.leftX, 400.5);
    EXPECT_EQ(m.leftY, 300.5);
    EXPECT_TRUE(m.userMade);
    EXPECT_NEAR(m.rightY, 300.5, 1.0);

    // The drawing shows the kept match: the vertical arm of its red plus mark at the left end.
    const Tembra::ImageBuffer shown = Tembra::ReadImageFile((folder / "shown.png").string());
    // Eight pixels above the left end at (400.5, 300.5). The pixel tested for the deleted match
    // has the same offset from (200.5, 200.5).
    const float* arm = shown.pixel(400, 308);
    EXPECT_GT(arm[0], 0.95f);
    EXPECT_LT(arm[1], 0.05f);
    const float* gone = shown.pixel(200, 208);
    // It is enough that one channel differs from the mark's red, because the plate's own colour
    // there is not fixed by the test.
    EXPECT_FALSE(gone[0] > 0.95f && gone[1] < 0.05f && gone[2] < 0.05f);

    // Reopened and saved again, the script keeps the user match.
    const std::string analysis = solverKnobs()["serializeKnob"].get<std::string>();
    std::ofstream(folder / "nothing.py") << "import tembra\n";
    ASSERT_EQ(tembra("python nothing.py script.json").status, 0);
    EXPECT_EQ(solverKnobs()["serializeKnob"].get<std::string>(), analysis);
}
