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

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AlignerTembra : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("aligner_tembra_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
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
             {{{"class", "Read"}, {"name", "Plate"}, {"inputs", json::array()}, {"knobs", {{"file", "pair_%V.####.exr"}}}},
              {{"class", "Camera"},
               {"name", "Cam"},
               {"inputs", json::array()},
               {"knobs", {{"translate", {{"shared", {0, 0, 0}}, {"views", {{"right", {0.3, 0, 0}}}}}}}}},
              {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Plate", nullptr, "Cam"}}},
              {{"class", "B_VerticalAligner4_0"},
               {"name", "B_VerticalAligner1"},
               {"inputs", {"Solver"}},
               {"knobs", {{"alignmentType", "Transform"}}},
               {"position", {100, 200}}}}}};
        std::ofstream(folder / "script.json") << script.dump(2);

        // The rig's matches with the right view moved up: the aligner has a vertical offset to remove.
        std::ofstream py(folder / "matches.py");
        py << "import tembra\nnode = tembra.toNode('Solver')\n";
        for (std::size_t i = 0; i < 16; ++i) {
            const GvVec2 l = SolverTest::Rig::project(rig.left, rig.points[i]);
            const GvVec2 r = SolverTest::Rig::project(rig.right, rig.points[i]);
            py << "node['leftFeature'].setValue(" << l.x << ", 0)\nnode['leftFeature'].setValue(" << l.y << ", 1)\n"
               << "node['rightFeature'].setValue(" << r.x << ", 0)\nnode['rightFeature'].setValue("
               << r.y + kRightShift << ", 1)\nnode['addFeatureMatch'].press()\n";
        }
        py << "node['resetFrame'].press()\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    Tembra::Examples::CommandResult tembra(const std::string& arguments)
    {
        return RunCommand("cd '" + folder.string() + "' && '" + (BuildFolder() / "bin" / "tembra").string() + "' " +
                          arguments);
    }
    json script() { return json::parse(ReadText(folder / "script.json")); }
    json node(const std::string& name)
    {
        for (const json& n : script()["nodes"])
            if (n["name"] == name)
                return n;
        return json();
    }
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

TEST_F(AlignerTembra, ExportScriptsBuildNodesThatReproduceTheAnalysis)
{
    const auto matched = tembra("python matches.py script.json");
    ASSERT_EQ(matched.status, 0) << matched.output;
    const auto analysed = tembra("execute script.json B_VerticalAligner1 --frames 1");
    ASSERT_EQ(analysed.status, 0) << analysed.output;
    const json aligner = node("B_VerticalAligner1")["knobs"];
    ASSERT_EQ(aligner.value("analysed", false), true) << aligner.dump();
    ASSERT_EQ(aligner.value("analysedWithCamera", false), true) << aligner.dump();
    EXPECT_EQ(aligner["analysisSummary"], "Scale Shift Rotate");

    for (const char* button : {"createPin", "createCamera", "createRig"}) {
        const auto pressed = tembra(std::string("press script.json B_VerticalAligner1.") + button);
        ASSERT_EQ(pressed.status, 0) << button << ": " << pressed.output;
    }

    // The corner pin: named after the aligner, placed beside it, from the inset corners to the keyed pins.
    const json pin = node("CornerPin2D_VA1_");
    ASSERT_FALSE(pin.is_null()) << script().dump(2);
    EXPECT_EQ(pin["position"], json({300, 280}));
    EXPECT_EQ(pin["knobs"]["label"], "Scale Shift Rotate");
    EXPECT_EQ(pin["knobs"]["from1"], json({40, 40}));
    EXPECT_EQ(pin["knobs"]["from3"], json({600, 440}));
    EXPECT_TRUE(pin["knobs"]["to1"].contains("views")) << pin.dump();

    // The camera: one node beside the aligner with the keyed camera of each view; the rig: two cameras
    // joined into the views.
    json camera;
    bool join = false;
    for (const json& n : script()["nodes"]) {
        if (n["class"] == "Camera" && n.value("position", json()) == json({220, 280}))
            camera = n;
        join |= n["class"] == "JoinViews" && n.value("position", json()) == json({340, 280}) &&
                n["inputs"] == json({"left", "right"});
    }
    ASSERT_FALSE(camera.is_null()) << script().dump(2);
    EXPECT_TRUE(join);
    for (const char* view : {"left", "right"}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(camera["knobs"]["focal"]["views"][view], aligner["focalLength"]["views"][view]);
        EXPECT_EQ(camera["knobs"]["translate"]["views"][view], aligner["translate"]["views"][view]);
        EXPECT_EQ(node(view)["knobs"]["rotate"], aligner["rotate"]["views"][view]);
    }
    EXPECT_EQ(node("left")["position"], json({300, 200}));
    EXPECT_EQ(node("right")["position"], json({380, 200}));
    EXPECT_EQ(node("left")["knobs"]["gl_color"], 0xFF0000FF);
    EXPECT_EQ(node("right")["knobs"]["tile_color"], 0x00FF00FF);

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
        const Tembra::ImageBuffer pinned = Tembra::ReadImageFile((folder / ("pinned_" + std::string(view) + ".exr")).string());
        const Tembra::ImageBuffer aligned = Tembra::ReadImageFile((folder / ("aligned_" + std::string(view) + ".exr")).string());
        double difference = 0.0;
        int count = 0;
        ASSERT_LE(pinned.box.x, 60);
        ASSERT_LE(aligned.box.x, 60);
        ASSERT_GE(pinned.box.t, 420);
        ASSERT_GE(aligned.box.t, 420);
        for (int y = 60; y < 420; y += 3)
            for (int x = 60; x < 580; x += 3) {
                for (int c = 0; c < 3; ++c)
                    difference += std::abs(pinned.pixel(x, y)[c] - aligned.pixel(x, y)[c]);
                count += 3;
            }
        EXPECT_LT(difference / count, 0.01) << view;
    }
}
