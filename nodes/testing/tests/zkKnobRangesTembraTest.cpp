// Knobs set by a script beyond their ranges, on the real plug-ins in the real `tembra`, behind
// B_OcclusionDetector on the example pair as a user chains them. A knob with a hard range holds the value
// at the range's nearest end, so the node renders exactly as with that end; a knob whose range is only a
// slider's renders with values beyond the slider, and a value beyond what its node can compute fails the
// render with the node's error naming the knob by its label and the values accepted.

#include "zkTembraCommand.h"

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace {

using TembraTesting::CommandResult;
using TembraTesting::ExamplePairFolder;

constexpr int kWidth = 96;
constexpr int kHeight = 54;
constexpr char const* kDetected =
    R"({"class": "B_OcclusionDetector4_0", "name": "Source", "inputs": ["In"], "knobs": {}})";

struct KnobCase {
    std::string name;
    char const* nodeClass;
    std::string knobs;     // the script's knobs of the node, the value beyond the range among them
    std::string expected;  // HeldAtTheEnd: the same knobs with the range's end; Refused: the node's error
};

void PrintTo(KnobCase const& c, std::ostream* out) { *out << c.name; }

class KnobRanges : public testing::Test {
protected:
    static void SetUpTestSuite() { folder = std::make_unique<ExamplePairFolder>("knob_ranges", kWidth, kHeight); }
    static void TearDownTestSuite() { folder.reset(); }
    void SetUp() override { ASSERT_TRUE(folder->pairMade()); }

    static CommandResult render(KnobCase const& c, std::string const& knobs, std::string const& out)
    {
        return folder->renderChain("pair_%V.####.exr", kDetected, c.nodeClass, knobs, out);
    }

    static inline std::unique_ptr<ExamplePairFolder> folder;
};

class HeldAtTheEnd : public KnobRanges, public testing::WithParamInterface<KnobCase> {};

TEST_P(HeldAtTheEnd, RendersAsTheRangesEnd)
{
    KnobCase const& c = GetParam();
    CommandResult const beyond = render(c, c.knobs, c.name + "_beyond");
    ASSERT_EQ(beyond.status, 0) << beyond.output;
    CommandResult const end = render(c, c.expected, c.name + "_end");
    ASSERT_EQ(end.status, 0) << end.output;
    for (char const* view : {"left", "right"}) {
        Tembra::ImageBuffer const a = folder->read(c.name + "_beyond", view);
        Tembra::ImageBuffer const b = folder->read(c.name + "_end", view);
        ASSERT_EQ(a.pixels.size(), b.pixels.size()) << view;
        int differing = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) {
            differing += a.pixels[i] != b.pixels[i];
        }
        EXPECT_EQ(differing, 0) << view;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldAtTheEnd,
    testing::Values(
        KnobCase{"ColourBlockSizeZero", "B_ColourMatcher4_0", R"("blockSize": 0)", R"("blockSize": 2)"},
        KnobCase{"ColourMaxBlockSizeNegative", "B_ColourMatcher4_0", R"("maxBlockSize": -1)", R"("maxBlockSize": 3)"},
        KnobCase{"ColourNoiseLevelBig", "B_ColourMatcher4_0", R"("noiseLevel": 1e6)", R"("noiseLevel": 1)"},
        KnobCase{"ColourSupportSizeIntMin", "B_ColourMatcher4_0", R"("supportSize": -2147483648)",
                 R"("supportSize": 0)"},
        KnobCase{"ColourToleranceNegative", "B_ColourMatcher4_0", R"("colourTolerance": -1)",
                 R"("colourTolerance": 0)"},
        KnobCase{"ColourBlendExtentZero", "B_ColourMatcher4_0", R"("stabiliseOcclusionsNumberOfFrames": 0)",
                 R"("stabiliseOcclusionsNumberOfFrames": 2)"},
        KnobCase{"FocusScaleBig", "B_FocusMatcher4_0", R"("scale": 1e6)", R"("scale": 20)"},
        KnobCase{"FocusAdjustEdgesHuge", "B_FocusMatcher4_0",
                 R"("occlusionCorrection": "Occlusions and Edges", "adjustEdges": -1e39)",
                 R"("occlusionCorrection": "Occlusions and Edges", "adjustEdges": -20)"},
        KnobCase{"ShifterFeatherBig", "B_InteraxialShifter4_0", R"("featherEdges": 1e6)", R"("featherEdges": 5)"},
        KnobCase{"NewViewAdjustEdgesAnimated", "B_NewView4_0",
                 R"("adjustEdges": {"keys": [[1, 1e30], [2, -1e30]]})", R"("adjustEdges": 20)"},
        KnobCase{"OcclusionDilateIntMax", "B_OcclusionDetector4_0", R"("dilateOcclusion": 2147483647)",
                 R"("dilateOcclusion": 20)"}),
    [](testing::TestParamInfo<KnobCase> const& info) { return info.param.name; });

class Refused : public KnobRanges, public testing::WithParamInterface<KnobCase> {};

TEST_P(Refused, FailsWithTheNodesErrorNamingTheKnobAndWritesNothing)
{
    KnobCase const& c = GetParam();
    CommandResult const result = render(c, c.knobs, c.name);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Node: " + c.expected + "\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Assertion"), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder->path() / (c.name + "_left.0001.exr")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(KnobCase{"FocusStrengthBig", "B_FocusMatcher4_0", R"("strength": 1e6)",
                             R"("Strength" must be between -100 and 100 (it is 1e+06).)"},
                    KnobCase{"FocusStrengthHugeNegative", "B_FocusMatcher4_0", R"("strength": -1e39)",
                             R"("Strength" must be between -100 and 100 (it is -3.40282e+38).)"},
                    KnobCase{"ColourFeatherSizeBig", "B_ColourMatcher4_0", R"("featherSize": 1e6)",
                             R"("Feather Size" must be between -1000 and 1000 (it is 1e+06).)"}),
    [](testing::TestParamInfo<KnobCase> const& info) { return info.param.name; });

// Beyond the slider but within what the node accepts: a finite picture.
class BeyondTheSlider : public KnobRanges, public testing::WithParamInterface<KnobCase> {};

TEST_P(BeyondTheSlider, RendersFinitePixels)
{
    KnobCase const& c = GetParam();
    CommandResult const result = render(c, c.knobs, c.name);
    ASSERT_EQ(result.status, 0) << result.output;
    for (char const* view : {"left", "right"}) {
        Tembra::ImageBuffer const image = folder->read(c.name, view);
        int nonFinite = 0;
        for (float v : image.pixels) {
            nonFinite += !std::isfinite(v);
        }
        EXPECT_EQ(nonFinite, 0) << view;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeyondTheSlider,
    testing::Values(KnobCase{"FocusStrengthAtTheAcceptedEnd", "B_FocusMatcher4_0", R"("strength": -100)", ""},
                    KnobCase{"ColourFeatherSizeAtTheAcceptedEnd", "B_ColourMatcher4_0", R"("featherSize": 1000)", ""},
                    KnobCase{"ColourCorrectionLimitBig", "B_ColourMatcher4_0", R"("correctionLimit": 1e6)", ""}),
    [](testing::TestParamInfo<KnobCase> const& info) { return info.param.name; });

} // namespace
