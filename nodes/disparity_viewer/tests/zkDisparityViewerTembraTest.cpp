// B_DisparityViewer run by the real `tembra` command on the example pair at 1920 x 1080 written by the real
// `make_example_pair` (parallax -19, -58 and -115 pixels in its three layers): the parallax chart of the
// default knobs drawn where the worked example places its axes, ticks, zones and title, the violations
// tinted, the arrows drawn on the grid, and a Source without disparity.

#include "zkTembraCommand.h"

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TembraTesting::CommandResult;
using TembraTesting::ExamplePairFolder;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One script renders the three displays of the pair; the tests read what it wrote.
class DisparityViewerTembra : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<ExamplePairFolder>("disparity_viewer", kWidth, kHeight);
        if (folder->pairMade())
            displays = render("pair_%V.####.exr", {{"vectors", ""},
                                                   {"histogram", R"("display": "Parallax Histogram")"},
                                                   {"violation", R"("display": "Parallax Violation")"}});
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(folder->pairMade());
        ASSERT_EQ(displays.status, 0) << displays.output;
    }

    // Renders Read (input) -> B_DisparityViewer (knobs) -> Write (name_%V.####.exr) for each (name, knobs).
    static CommandResult render(const std::string& input, const std::vector<std::pair<std::string, std::string>>& viewers)
    {
        const fs::path script = folder->path() / (viewers.front().first + ".json");
        std::ofstream out(script);
        out << R"({"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [)" << kWidth << ", "
            << kHeight << R"(, 1.0], "nodes": [
  {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": ")"
            << input << R"("}})";
        for (const auto& [name, knobs] : viewers)
            out << R"(,
  {"class": "B_DisparityViewer4_0", "name": "View_)" << name << R"(", "inputs": ["In"], "knobs": {)" << knobs << R"(}},
  {"class": "Write", "name": "Write_)" << name << R"(", "inputs": ["View_)" << name << R"("], "knobs": {"file": ")"
                << name << R"(_%V.####.exr", "channels": "rgba"}})";
        out << "]}";
        out.close();
        return folder->renderScript(script);
    }

    static Tembra::ImageBuffer Read(const std::string& name, const char* view = "left")
    {
        return Tembra::ReadImageFile((folder->path() / (name + "_" + view + ".0001.exr")).string());
    }

    static inline std::unique_ptr<ExamplePairFolder> folder;
    static inline CommandResult displays;
};

struct Rgba {
    float r, g, b, a;
};

void ExpectPixel(const Tembra::ImageBuffer& image, int x, int y, Rgba expected)
{
    const float* p = image.pixel(x, y);
    EXPECT_FLOAT_EQ(p[image.channelIndex("rgba.red")], expected.r) << x << ", " << y;
    EXPECT_FLOAT_EQ(p[image.channelIndex("rgba.green")], expected.g) << x << ", " << y;
    EXPECT_FLOAT_EQ(p[image.channelIndex("rgba.blue")], expected.b) << x << ", " << y;
    EXPECT_FLOAT_EQ(p[image.channelIndex("rgba.alpha")], expected.a) << x << ", " << y;
}

constexpr Rgba kBlue{0, 0, 1, 1};
constexpr Rgba kBlack{0, 0, 0, 0};

// Defaults: "User Defined" -2.5 % to 4 % (-48 to 76.8 pixels), limits -19.2 and 38.4 pixels.
TEST_F(DisparityViewerTembra, DrawsTheParallaxChartOfTheWorkedExample)
{
    const Tembra::ImageBuffer chart = Read("histogram");
    // The horizontal axis: columns 98 to 1820, rows 98 to 102.
    for (const auto& [x, y] : {std::pair{98, 98}, {1820, 102}, {1000, 100}})
        ExpectPixel(chart, x, y, kBlue);
    ExpectPixel(chart, 1821, 100, kBlack);
    // The zero line: columns 759 to 763, rows 100 to 980.
    for (const auto& [x, y] : {std::pair{759, 500}, {763, 980}, {761, 103}})
        ExpectPixel(chart, x, y, kBlue);
    ExpectPixel(chart, 758, 500, kBlack);
    ExpectPixel(chart, 764, 500, kBlack);
    // Ticks at 12 .. 72 and -12 .. -36 pixels, none at -48 (column 101).
    for (int x : {926, 1092, 1257, 1422, 1587, 1752, 596, 431, 266}) {
        ExpectPixel(chart, x - 2, 90, kBlue);
        ExpectPixel(chart, x + 2, 95, kBlue);
        ExpectPixel(chart, x + 3, 95, kBlack);
    }
    ExpectPixel(chart, 101, 95, kBlack);
    // The zones beyond the limits, black tinted halfway: columns 101 to 497 red, 1290 to 1819 green.
    ExpectPixel(chart, 300, 900, Rgba{0.5f, 0, 0, 0.25f});
    ExpectPixel(chart, 497, 900, Rgba{0.5f, 0, 0, 0.25f});
    ExpectPixel(chart, 498, 900, kBlack);
    ExpectPixel(chart, 1290, 900, Rgba{0, 0.5f, 0, 0.25f});
    ExpectPixel(chart, 1289, 900, kBlack);
    ExpectPixel(chart, 1819, 979, Rgba{0, 0.5f, 0, 0.25f});
    // The title's strip, columns 1600 to 1837 and rows 38 to 57, holds white glyph pixels.
    int white = 0;
    for (int y = 38; y <= 57; ++y)
        for (int x = 1600; x <= 1837; ++x)
            white += chart.pixel(x, y)[chart.channelIndex("rgba.red")] == 1.0f;
    EXPECT_GT(white, 100);
}

// The mid plane (-58) and the near disc (-115) lie below -19.2 and go halfway to red; the background (-19)
// stays; alpha is kept.
TEST_F(DisparityViewerTembra, TintsTheViolationsOfThePair)
{
    for (const char* view : {"left", "right"}) {
        SCOPED_TRACE(view);
        const Tembra::ImageBuffer pair = Read("pair", view);
        const Tembra::ImageBuffer tinted = Read("violation", view);
        const int red = pair.channelIndex("rgba.red"), green = pair.channelIndex("rgba.green");
        // A background pixel, then a mid-plane pixel of the left view.
        EXPECT_EQ(tinted.pixel(100, 100)[tinted.channelIndex("rgba.red")], pair.pixel(100, 100)[red]);
        if (std::string(view) == "left") {
            EXPECT_FLOAT_EQ(tinted.pixel(576, 756)[tinted.channelIndex("rgba.red")],
                            pair.pixel(576, 756)[red] + (1.0f - pair.pixel(576, 756)[red]) * 0.5f);
            EXPECT_FLOAT_EQ(tinted.pixel(576, 756)[tinted.channelIndex("rgba.green")], pair.pixel(576, 756)[green] * 0.5f);
            EXPECT_EQ(tinted.pixel(576, 756)[tinted.channelIndex("rgba.alpha")], 1.0f);
        }
    }
}

// Arrows of length 19 on the background point left from the grid points (15 + 30 i, 15 + 30 j); the rows
// halfway between grid rows are the source's.
TEST_F(DisparityViewerTembra, DrawsTheArrowsOnTheGrid)
{
    const Tembra::ImageBuffer pair = Read("pair");
    const Tembra::ImageBuffer arrows = Read("vectors");
    const int red = pair.channelIndex("rgba.red"), outRed = arrows.channelIndex("rgba.red");
    for (int x = 0; x < kWidth; ++x)
        ASSERT_EQ(arrows.pixel(x, 30)[outRed], pair.pixel(x, 30)[red]) << x;
    // The head of the arrow from (975, 15) to (956, 15), centred 4.33 pixels behind its end.
    EXPECT_GT(arrows.pixel(960, 15)[outRed], pair.pixel(960, 15)[red] + 0.2f);
    EXPECT_GT(arrows.pixel(966, 15)[outRed], pair.pixel(966, 15)[red] + 0.2f); // the shaft
    EXPECT_EQ(arrows.pixel(980, 15)[outRed], pair.pixel(980, 15)[red]);        // behind the grid point
}

TEST_F(DisparityViewerTembra, ASourceWithoutDisparityFailsWithTheNodesError)
{
    const Tembra::ImageBuffer colour = Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue"});
    for (const char* view : {"left", "right"})
        Tembra::WriteImageFile((folder->path() / (std::string("colour_") + view + ".0001.exr")).string(), colour);
    const CommandResult result = render("colour_%V.####.exr", {{"nothing", R"("display": "Parallax Violation")"}});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Input Source missing disparity"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder->path() / "nothing_left.0001.exr"));
}

} // namespace
