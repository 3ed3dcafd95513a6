// B_VerticalAligner run by the real `tembra` below a B_Solver: user matches of a known rig whose right view
// is misaligned, the analysis pass keying the output knobs, and the three export buttons building a
// CornerPin2D, a Camera and a JoinViews rig whose render agrees with the aligner's own.

#include "zkSolverTestRig.h"

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;
using Tembra::Examples::BuildFolder;
using Tembra::Examples::RunCommand;

namespace {

constexpr double kRightShift = 4.0; // pixels the right view's matches lie above their true place

// A file that cannot be opened gives an empty string. json::parse() then throws on it in script(),
// so a lost script shows up as an exception in the test.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own folder with a plate, a script and a Python file of matches. The separate
// tembra processes share no memory with the test: they pass their results on through script.json,
// which the helpers below read again after each command.
class AlignerTembra : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the name, so leftovers are removed before the folder is made.
        folder = fs::temp_directory_path() / ("aligner_tembra_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The command runs inside the folder, so the relative name pair lands there. The Read
        // node's relative file name resolves to the same place because tembra() changes to that
        // folder too.
        const auto made = RunCommand("cd '" + folder.string() + "' && '" +
                                     (BuildFolder() / "bin" / "make_example_pair").string() +
                                     "' --width 640 --height 480 --frames 1-1 pair");
        ASSERT_EQ(made.status, 0) << made.output;
        const json script = {
            {"views", {"left", "right"}},
            {"first_frame", 1},
            {"last_frame", 1},
            {"format", {640, 480, 1.0}},
            {"nodes",
             {{{"class", "Read"},
               {"name", "Plate"},
               {"inputs", json::array()},
               {"knobs", {{"file", "pair_%V.####.exr"}}}},
              {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Plate"}}},
              {{"class", "B_VerticalAligner4_0"},
               {"name", "B_VerticalAligner1"},
               {"inputs", {"Solver"}},
               {"knobs", {{"alignmentType", "Transform"}, {"alignCamera", false}, {"alignPerspective", false}}},
               {"position", {100, 200}}}}}};
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before a command reads it.
        std::ofstream(folder / "script.json") << script.dump(2);

        // The rig's matches with the right view moved up: the aligner has a vertical offset to remove.
        std::ofstream py(folder / "matches.py");
        py << "import tembra\nnode = tembra.toNode('Solver')\n";
        // The first 16 points of the rig are projected into both views, so the rig must hold at
        // least that many.
        for (std::size_t i = 0; i < 16; ++i) {
            const GvVec2 l = SolverTest::Rig::project(rig.left, rig.points[i]);
            const GvVec2 r = SolverTest::Rig::project(rig.right, rig.points[i]);
            // The second argument of setValue is the component, 0 for x and 1 for y. All four
            // values are set before the button is pressed, once per match. A right point projected
            // to y = 200 is entered as 204, while x stays as projected.
            py << "node['leftFeature'].setValue(" << l.x << ", 0)\nnode['leftFeature'].setValue(" << l.y << ", 1)\n"
               << "node['rightFeature'].setValue(" << r.x << ", 0)\nnode['rightFeature'].setValue("
               << r.y + kRightShift << ", 1)\nnode['addFeatureMatch'].press()\n";
        }
        py << "node['resetFrame'].press()\n";
    }
    // GoogleTest also calls this after a failed ASSERT in the test body, so the folder does not
    // outlive a failing test.
    void TearDown() override { fs::remove_all(folder); }

    // The arguments go to the shell unquoted, which lets one string carry several of them. Names
    // with spaces would need their own quotes.
    Tembra::Examples::CommandResult tembra(const std::string& arguments)
    {
        return RunCommand("cd '" + folder.string() + "' && '" + (BuildFolder() / "bin" / "tembra").string() + "' " +
                          arguments);
    }
    // The file is parsed anew on each call because a command may have rewritten it since the last
    // one.
    json script() { return json::parse(ReadText(folder / "script.json")); }
    // Returns a copy of the first node with this name, or an empty object if there is none, so
    // callers can test the result with empty().
    json node(const std::string& name)
    {
        const json s = script();
        for (const json& n : s["nodes"])
            if (n["name"] == name)
                return n;
        return json::object();
    }
    // Appends to whatever the last command left in the script and rewrites the whole file. Names
    // are not checked, so the caller must pick ones not yet in use.
    void addNodes(const json& nodes)
    {
        json s = script();
        for (const json& n : nodes)
            s["nodes"].push_back(n);
        std::ofstream(folder / "script.json") << s.dump(2);
    }

    fs::path folder;
    SolverTest::Rig rig;
};

} // namespace

// The order of the commands matters, as each works on the script left by the one before: matches
// are entered, the analysis keys the aligner, the button builds the pin from those keys, and the
// render compares the two.
TEST_F(AlignerTembra, ExportScriptsBuildNodesThatReproduceTheAnalysis)
{
    const auto matched = tembra("python matches.py script.json");
    ASSERT_EQ(matched.status, 0) << matched.output;
    const auto analysed = tembra("execute script.json B_VerticalAligner1 --frames 1");
    ASSERT_EQ(analysed.status, 0) << analysed.output;
    // A missing node or knob falls back to an empty object and then to false, so the assertion
    // below fails with the command output instead of an exception.
    const json aligner = node("B_VerticalAligner1").value("knobs", json::object());
    ASSERT_EQ(aligner.value("analysed", false), true) << analysed.output << matched.output;
    EXPECT_EQ(aligner.value("analysedWithCamera", false), false) << "no match-move camera";
    EXPECT_EQ(aligner["analysisSummary"], "Scale Shift Rotate");

    const auto pressed = tembra("press script.json B_VerticalAligner1.createPin");
    ASSERT_EQ(pressed.status, 0) << pressed.output;
    // Without a keyed camera the camera buttons are disabled.
    EXPECT_NE(tembra("press script.json B_VerticalAligner1.createCamera").status, 0);

    // The corner pin: named after the aligner, placed beside it, from the inset corners to the keyed pins.
    const json pin = node("CornerPin2D_VA1_");
    ASSERT_FALSE(pin.empty()) << script().dump(2);
    // The aligner stands at (100, 200), so the pin is expected 200 to the right and 80 further
    // along y.
    EXPECT_EQ(pin["position"], json({300, 280}));
    EXPECT_EQ(pin["knobs"]["label"], "Scale Shift Rotate");
    // The corners are inset by 40 pixels on each side of the 640 by 480 format: from1 is (40, 40)
    // and from3 is (640 - 40, 480 - 40) = (600, 440).
    EXPECT_EQ(pin["knobs"]["from1"], json({40, 40}));
    EXPECT_EQ(pin["knobs"]["from3"], json({600, 440}));
    // The two views need different corrections, so the target corners must be split by view.
    EXPECT_TRUE(pin["knobs"]["to1"].contains("views")) << pin.dump();

    // The corner pin on the plate renders what the aligner renders, away from the borders.
    addNodes({{{"class", "CornerPin2D"}, {"name", "Pinned"}, {"inputs", {"Plate"}}, {"knobs", pin["knobs"]}},
              {{"class", "Write"},
               {"name", "WritePinned"},
               {"inputs", {"Pinned"}},
               {"knobs", {{"file", "pinned_%V.exr"}, {"channels", "rgba"}}}},
              {{"class", "Write"},
               {"name", "WriteAligned"},
               {"inputs", {"B_VerticalAligner1"}},
               {"knobs", {{"file", "aligned_%V.exr"}, {"channels", "rgba"}}}}});
    const auto rendered = tembra("render script.json --frames 1");
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    for (const char* view : {"left", "right"}) {
        const std::string name = std::string(view) + ".exr";
        const Tembra::ImageBuffer pinned = Tembra::ReadImageFile((folder / ("pinned_" + name)).string());
        const Tembra::ImageBuffer aligned = Tembra::ReadImageFile((folder / ("aligned_" + name)).string());
        double difference = 0.0;
        int count = 0;
        ASSERT_LE(pinned.box.x, 60);
        ASSERT_LE(aligned.box.x, 60);
        ASSERT_GE(pinned.box.t, 420);
        ASSERT_GE(aligned.box.t, 420);
        // A margin of 60 pixels is left out on each side. Every third pixel gives 120 rows of 174
        // columns, the last at x = 579, which is 20880 positions and 62640 colour values per view.
        for (int y = 60; y < 420; y += 3)
            for (int x = 60; x < 580; x += 3) {
                for (int c = 0; c < 3; ++c)
                    difference += std::abs(pinned.pixel(x, y)[c] - aligned.pixel(x, y)[c]);
                count += 3;
            }
        // The limit applies to the mean over all the samples, so a few pixels may differ by more
        // as long as the total stays below about 626.
        EXPECT_LT(difference / count, 0.01) << view;
    }
}

// The keyed knobs are written straight into the script, so no analysis has to run and the expected
// values are known exactly.
TEST_F(AlignerTembra, CameraAndRigButtonsCopyTheKeyedCameraOfEachView)
{
    // An aligner whose analysis keyed a camera at frames 1 and 5, different in each view.
    const auto keyed = [](double left1, double left5, double right1, double right5) {
        const auto curve = [](double a, double b) {
            return json{{"interpolation", "linear"}, {"keys", {{1, a}, {5, b}}}};
        };
        // The left values are stored as the shared ones and only the right view has an entry of
        // its own. The left values expected further down therefore come from the shared curves.
        return json{{"shared", curve(left1, left5)}, {"views", {{"right", curve(right1, right5)}}}};
    };
    const auto element = [](double value) { return json{{"interpolation", "linear"}, {"keys", {{1, value}}}}; };
    // One curve for each of the two components, both with the same value.
    const auto keyed2 = [&](double left, double right) {
        return json{{"shared", {element(left), element(left)}},
                    {"views", {{"right", {element(right), element(right)}}}}};
    };
    const auto keyed3 = [&](double left, double right) {
        return json{{"shared", {element(left), element(left), element(left)}},
                    {"views", {{"right", {element(right), element(right), element(right)}}}}};
    };
    json s = script();
    // Only the plate is kept from the script of SetUp. The solver is dropped and the aligner reads
    // the plate directly.
    s["nodes"] = {s["nodes"][0],
                  {{"class", "B_VerticalAligner4_0"},
                   {"name", "B_VerticalAligner1"},
                   {"inputs", {"Plate"}},
                   {"position", {100, 200}},
                   {"knobs",
                    {{"analysed", true},
                     {"analysedWithCamera", true},
                     {"focalLength", keyed(50, 51, 52, 53)},
                     {"aperture", {{"shared", {24.576, 18.672}}, {"views", {{"right", {24.0, 18.0}}}}}},
                     {"translate", keyed3(-0.15, 0.15)},
                     {"rotate", keyed3(0.5, -0.5)},
                     {"windowTranslate", keyed2(0.01, -0.01)},
                     {"windowScale",
                      {{"shared", {element(1), element(1)}}, {"views", {{"right", {element(1), element(1.5)}}}}}},
                     {"skew", keyed(0.1, 0.2, -0.1, -0.2)}}}}};
    std::ofstream(folder / "script.json") << s.dump(2);
    // Both buttons act on the same script, so the rig is added to one that already holds the
    // single camera.
    for (const char* button : {"createCamera", "createRig"}) {
        const auto pressed = tembra(std::string("press script.json B_VerticalAligner1.") + button);
        ASSERT_EQ(pressed.status, 0) << button << ": " << pressed.output;
    }

    // Stays null until a camera is found at the expected place, which the assertion after the loop
    // relies on.
    json camera;
    bool join = false;
    const json saved = script();
    for (const json& n : saved["nodes"]) {
        // The rig has cameras as well, at (300, 200) and (380, 200), so the position picks out the
        // one made by createCamera: the aligner's (100, 200) plus (120, 80).
        if (n["class"] == "Camera" && n.value("position", json()) == json({220, 280}))
            camera = n;
        // The result is accumulated, so later nodes cannot undo a match. The expected x of 340
        // lies midway between the two rig cameras.
        join |= n["class"] == "JoinViews" && n.value("position", json()) == json({340, 280}) &&
                n["inputs"] == json({"left", "right"});
    }
    ASSERT_FALSE(camera.is_null()) << script().dump(2);
    EXPECT_TRUE(join) << script().dump(2);
    // The camera holds each view's own values.
    const json& knobs = camera["knobs"];
    EXPECT_EQ(knobs["focal"]["views"]["left"]["keys"], json({{1, 50}, {5, 51}})) << knobs.dump();
    EXPECT_EQ(knobs["focal"]["views"]["right"]["keys"], json({{1, 52}, {5, 53}}));
    // The aperture has no keys, so it is compared as a plain number and not as a list of keys.
    EXPECT_EQ(knobs["haperture"]["views"]["right"], 24.0);
    EXPECT_EQ(knobs["vaperture"]["views"]["left"], 18.672);
    EXPECT_EQ(knobs["translate"]["views"]["right"][0]["keys"], json({{1, 0.15}}));
    // The skew angles (degrees) become the Camera's shear, which reads back as -atan(shear * wsy / wsx).
    const auto shear = [](double degrees, double wsx, double wsy) { return -std::tan(degrees * M_PI / 180.0) * wsx / wsy; };
    const json& leftSkew = knobs["skew"]["views"]["left"]["keys"];
    const json& rightSkew = knobs["skew"]["views"]["right"]["keys"];
    // The sizes are asserted first because the checks below index both keys.
    ASSERT_EQ(leftSkew.size(), 2u) << knobs["skew"].dump();
    ASSERT_EQ(rightSkew.size(), 2u) << knobs["skew"].dump();
    EXPECT_EQ(leftSkew[1][0], 5);
    EXPECT_NEAR(leftSkew[0][1].get<double>(), shear(0.1, 1.0, 1.0), 1e-12);
    EXPECT_NEAR(leftSkew[1][1].get<double>(), shear(0.2, 1.0, 1.0), 1e-12);
    // The right view's window scale is 1 by 1.5, so -0.2 degrees becomes tan(0.2 degrees) / 1.5,
    // about 0.002327. The scale is keyed only at frame 1 yet has to count at frame 5 as well.
    EXPECT_NEAR(rightSkew[1][1].get<double>(), shear(-0.2, 1.0, 1.5), 1e-12);
    // The rig: a red left and a green right camera with their view's values, unsplit.
    const json left = node("left");
    const json right = node("right");
    EXPECT_EQ(left["position"], json({300, 200}));
    EXPECT_EQ(right["position"], json({380, 200}));
    EXPECT_EQ(left["knobs"]["gl_color"], 0xFF0000FF);
    EXPECT_EQ(right["knobs"]["tile_color"], 0x00FF00FF);
    // The keys sit directly under the knob with no views level, since each rig camera serves a
    // single view.
    EXPECT_EQ(left["knobs"]["focal"]["keys"], json({{1, 50}, {5, 51}})) << left.dump();
    EXPECT_EQ(right["knobs"]["rotate"][1]["keys"], json({{1, -0.5}}));
    EXPECT_EQ(right["knobs"]["haperture"], 24.0);
}
