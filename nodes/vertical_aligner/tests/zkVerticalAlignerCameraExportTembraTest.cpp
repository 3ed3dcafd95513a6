// The export buttons of B_VerticalAligner with a real stereo Camera upstream, through the real `tembra`:
// the example pair with its right view turned by 0.4 degrees and moved up by 3 pixels by a host CornerPin2D,
// a stereo Camera (the right view 0.65 to the right of the left) on B_Solver's camera input, B_Solver
// executed with its own automatic matches, the aligner executed, and its three buttons pressed. The corner
// pin on the misaligned plate renders what the aligner renders; the exported Camera and the camera rig
// of the JoinViews node, read back in each view by a B_Solver below them, are the aligner's corrected
// cameras (the match-move camera of each view mapped through the view's correction).

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

#include <Eigen/Dense>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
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

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kTurnDegrees = 0.4;
constexpr double kShiftUp = 3.0;
constexpr double kInteraxial = 0.65;
constexpr double kHorizontalAperture = 24.576;
constexpr double kVerticalAperture = 18.672;

using Projection = Eigen::Matrix<double, 3, 4>;

// The right view's misalignment: a turn about the format centre, then the shift up.
std::array<double, 2> Misaligned(double x, double y)
{
    const double a = kTurnDegrees * M_PI / 180.0;
    const double cx = kWidth * 0.5, cy = kHeight * 0.5;
    return {cx + std::cos(a) * (x - cx) - std::sin(a) * (y - cy),
            cy + std::sin(a) * (x - cx) + std::cos(a) * (y - cy) + kShiftUp};
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The match-move camera a ZkSolverReader report holds: its two cameras and apertures.
struct MatchMove {
    bool found = false;
    double horizontalAperture = 0.0;
    double verticalAperture = 0.0;
    Projection left = Projection::Zero();
    Projection right = Projection::Zero();
};

MatchMove ReadMatchMove(const fs::path& report)
{
    MatchMove camera;
    std::istringstream lines(ReadText(report));
    std::string line;
    int cameras = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "matchmove")
            words >> camera.horizontalAperture >> camera.verticalAperture;
        Projection* P = word == "matchmoveleft" ? &camera.left : word == "matchmoveright" ? &camera.right : nullptr;
        if (!P)
            continue;
        for (int k = 0; k < 12; ++k)
            words >> (*P)(k / 4, k % 4);
        cameras += bool(words) ? 1 : 0;
    }
    camera.found = cameras == 2;
    return camera;
}

// A camera matrix scaled to unit size, its sign fixed by its largest element: two matrices of one camera
// become equal.
Projection Normalised(const Projection& P)
{
    Eigen::Index r = 0, c = 0;
    P.cwiseAbs().maxCoeff(&r, &c);
    return P / (P.norm() * (P(r, c) < 0.0 ? -1.0 : 1.0));
}

Eigen::Vector3d CentreOf(const Projection& P)
{
    const Eigen::JacobiSVD<Projection> svd(P, Eigen::ComputeFullV);
    const Eigen::Vector4d c = svd.matrixV().col(3);
    return c.head<3>() / c(3);
}

class AlignerCameraExportTembra : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("aligner_camera_export_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const auto made = RunCommand("cd '" + folder.string() + "' && '" +
                                     (BuildFolder() / "bin" / "make_example_pair").string() + "' --width " +
                                     std::to_string(kWidth) + " --height " + std::to_string(kHeight) +
                                     " --frames 1-1 pair");
        ASSERT_EQ(made.status, 0) << made.output;

        json pin;
        const double corners[4][2] = {{0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}};
        for (int i = 0; i < 4; ++i) {
            const auto to = Misaligned(corners[i][0], corners[i][1]);
            pin["from" + std::to_string(i + 1)] = {corners[i][0], corners[i][1]};
            pin["to" + std::to_string(i + 1)] = {to[0], to[1]};
        }
        const json script = {
            {"views", {"left", "right"}},
            {"first_frame", 1},
            {"last_frame", 1},
            {"format", {kWidth, kHeight, 1.0}},
            {"nodes",
             {{{"class", "Read"}, {"name", "Plate"}, {"inputs", json::array()}, {"knobs", {{"file", "pair_%V.####.exr"}}}},
              {{"class", "CornerPin2D"}, {"name", "Turned"}, {"inputs", {"Plate"}}, {"knobs", pin}},
              {{"class", "JoinViews"}, {"name", "Misaligned"}, {"inputs", {"Plate", "Turned"}}},
              {{"class", "Camera"},
               {"name", "Rig"},
               {"inputs", json::array()},
               {"knobs", {{"translate", {{"shared", {0.0, 0.0, 0.0}}, {"views", {{"right", {kInteraxial, 0.0, 0.0}}}}}}}}},
              {{"class", "B_Solver4_0"}, {"name", "Solver"}, {"inputs", {"Misaligned", nullptr, "Rig"}}},
              {{"class", "B_VerticalAligner4_0"},
               {"name", "B_VerticalAligner1"},
               {"inputs", {"Solver"}},
               {"position", {100, 200}}},
              {{"class", "ZkSolverReader"},
               {"name", "Corrected"},
               {"inputs", {"B_VerticalAligner1"}},
               {"knobs", {{"file", "corrected.txt"}}}}}}};
        std::ofstream(folder / "script.json") << script.dump(2);
    }
    void TearDown() override { fs::remove_all(folder); }

    Tembra::Examples::CommandResult tembra(const std::string& arguments)
    {
        return RunCommand("cd '" + folder.string() + "' && TEMBRA_PLUGIN_PATH='" +
                          (BuildFolder() / "test-plugins").string() + "' '" +
                          (BuildFolder() / "bin" / "tembra").string() + "' " + arguments);
    }
    json script() { return json::parse(ReadText(folder / "script.json")); }
    void save(const json& s) { std::ofstream(folder / "script.json") << s.dump(2); }
    // The first node of the class that is none of the named ones.
    json nodeOfClass(const std::string& kind, std::initializer_list<const char*> except = {})
    {
        const json s = script();
        for (const json& n : s["nodes"])
            if (n["class"] == kind && std::none_of(except.begin(), except.end(),
                                                   [&](const char* name) { return n["name"] == name; }))
                return n;
        return json();
    }

    fs::path folder;
};

TEST_F(AlignerCameraExportTembra, ExportedNodesReproduceTheCorrectionAndTheCorrectedCameras)
{
    const auto solved = tembra("execute script.json Solver --frames 1");
    ASSERT_EQ(solved.status, 0) << solved.output;
    const auto analysed = tembra("execute script.json B_VerticalAligner1 --frames 1");
    ASSERT_EQ(analysed.status, 0) << analysed.output;
    const json aligner = nodeOfClass("B_VerticalAligner4_0")["knobs"];
    ASSERT_EQ(aligner.value("analysed", false), true) << analysed.output;
    ASSERT_EQ(aligner.value("analysedWithCamera", false), true) << analysed.output;
    EXPECT_EQ(aligner["analysisSummary"], "Camera Scale Shift Rotate Perspective");

    // The aligner's corrected cameras as it hands them down (no zoom, no parallax offset).
    const auto read = tembra("execute script.json Corrected --frames 1");
    ASSERT_EQ(read.status, 0) << read.output;
    const MatchMove corrected = ReadMatchMove(folder / "corrected.txt");
    ASSERT_TRUE(corrected.found) << ReadText(folder / "corrected.txt");
    // A correction of the image does not move a camera: the rig's centres stay where the rig puts them.
    EXPECT_LT(CentreOf(corrected.left).norm(), 1e-5);
    EXPECT_LT((CentreOf(corrected.right) - Eigen::Vector3d(kInteraxial, 0.0, 0.0)).norm(), 1e-5);

    for (const char* button : {"createPin", "createCamera", "createRig"}) {
        const auto pressed = tembra(std::string("press script.json B_VerticalAligner1.") + button);
        ASSERT_EQ(pressed.status, 0) << button << ": " << pressed.output;
    }
    const json pin = nodeOfClass("CornerPin2D", {"Turned"});
    const json camera = nodeOfClass("Camera", {"Rig", "left", "right"});
    const json join = nodeOfClass("JoinViews", {"Misaligned"});
    ASSERT_FALSE(pin.is_null() || camera.is_null() || join.is_null()) << script().dump(2);
    EXPECT_EQ(pin["name"], "CornerPin2D_VA1_");
    EXPECT_EQ(join["inputs"], json({"left", "right"}));

    // The exported camera keeps the rig's place and film back in each view, and holds each view's own
    // correction: the turn the aligner takes out of the right view relative to the left.
    const json& knobs = camera["knobs"];
    const auto at1 = [](const json& curve) {
        for (const json& key : curve["keys"])
            if (key[0] == 1)
                return key[1].get<double>();
        return std::nan("");
    };
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at1(knobs["translate"]["views"]["left"][c]), 0.0, 1e-5) << knobs.dump();
        EXPECT_NEAR(at1(knobs["translate"]["views"]["right"][c]), c == 0 ? kInteraxial : 0.0, 1e-5);
    }
    for (const char* view : {"left", "right"}) {
        EXPECT_NEAR(knobs["haperture"]["views"][view].get<double>(), kHorizontalAperture, 1e-4) << view;
        EXPECT_NEAR(knobs["vaperture"]["views"][view].get<double>(), kVerticalAperture, 1e-4) << view;
    }
    const double roll = at1(knobs["rotate"]["views"]["right"][2]) - at1(knobs["rotate"]["views"]["left"][2]);
    EXPECT_NEAR(std::abs(roll), kTurnDegrees, 0.05) << knobs["rotate"].dump();

    // Both exported cameras read back per view below a B_Solver, the way any node of the pair reads
    // cameras, and the corner pin rendered on the misaligned plate beside the aligner.
    json s = script();
    for (json& n : s["nodes"])
        if (n["name"] == pin["name"])
            n["inputs"] = {"Misaligned"};
    for (const auto& [cameras, name] : {std::pair{camera["name"], std::string("Camera")},
                                        std::pair{join["name"], std::string("Rig")}}) {
        s["nodes"].push_back({{"class", "B_Solver4_0"},
                              {"name", name + "Check"},
                              {"inputs", {"Misaligned", nullptr, cameras}}});
        s["nodes"].push_back({{"class", "ZkSolverReader"},
                              {"name", name + "Report"},
                              {"inputs", {name + "Check"}},
                              {"knobs", {{"file", name + ".txt"}}}});
    }
    save(s);
    for (const std::string name : {"Camera", "Rig"}) {
        const auto reported = tembra("execute script.json " + name + "Report --frames 1");
        ASSERT_EQ(reported.status, 0) << reported.output;
        const MatchMove exported = ReadMatchMove(folder / (name + ".txt"));
        ASSERT_TRUE(exported.found) << name << ": " << ReadText(folder / (name + ".txt"));
        EXPECT_NEAR(exported.horizontalAperture, kHorizontalAperture, 1e-4) << name;
        EXPECT_NEAR(exported.verticalAperture, kVerticalAperture, 1e-4) << name;
        // (The host's camera matrices are single precision, the rotation is keyed in degrees.)
        EXPECT_LT((Normalised(exported.left) - Normalised(corrected.left)).cwiseAbs().maxCoeff(), 1e-5)
            << name << "\n" << exported.left << "\n" << corrected.left;
        EXPECT_LT((Normalised(exported.right) - Normalised(corrected.right)).cwiseAbs().maxCoeff(), 1e-5)
            << name << "\n" << exported.right << "\n" << corrected.right;
    }

    // The readers have done their work (a render would take them for writers).
    s = script();
    auto& nodes = s["nodes"];
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [](const json& n) { return n["class"] == "ZkSolverReader"; }),
                nodes.end());
    nodes.push_back({{"class", "Write"},
                     {"name", "WritePinned"},
                     {"inputs", {pin["name"]}},
                     {"knobs", {{"file", "pinned_%V.exr"}, {"channels", "rgba"}}}});
    nodes.push_back({{"class", "Write"},
                     {"name", "WriteAligned"},
                     {"inputs", {"B_VerticalAligner1"}},
                     {"knobs", {{"file", "aligned_%V.exr"}, {"channels", "rgba"}}}});
    save(s);
    const auto rendered = tembra("render script.json --frames 1");
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    for (const char* view : {"left", "right"}) {
        const std::string name = std::string(view) + ".exr";
        const Tembra::ImageBuffer pinned = Tembra::ReadImageFile((folder / ("pinned_" + name)).string());
        const Tembra::ImageBuffer aligned = Tembra::ReadImageFile((folder / ("aligned_" + name)).string());
        const int margin = 40;
        ASSERT_LE(std::max(pinned.box.x, aligned.box.x), margin) << view;
        ASSERT_GE(std::min(pinned.box.t, aligned.box.t), kHeight - margin) << view;
        double difference = 0.0, range = 0.0;
        int count = 0;
        for (int y = margin; y < kHeight - margin; y += 3)
            for (int x = margin; x < kWidth - margin; x += 3)
                for (int c = 0; c < 3; ++c) {
                    difference += std::abs(pinned.pixel(x, y)[c] - aligned.pixel(x, y)[c]);
                    range = std::max(range, double(aligned.pixel(x, y)[c]));
                    ++count;
                }
        EXPECT_GT(range, 0.1) << view << ": the aligned view has an image";
        EXPECT_LT(difference / count, 0.005) << view;
    }
}

} // namespace
