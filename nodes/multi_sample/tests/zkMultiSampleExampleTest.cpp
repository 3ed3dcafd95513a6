// The example script (examples/example.json) run by the real `tembra` on the example pair made by the real
// `make_example_pair`, frame 1: the script damages the disparity under the painted glitch matte (spreading the
// disparity of each glitch's seed over the whole glitch) and then fills it again from around it. The filled
// disparity is nearer the pair's than the damaged one, and everything outside the glitches comes out as the
// pair holds it.

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;

// TEMBRA_BUILD_DIR wins when it is set; otherwise the test has to be started from the build
// folder, because the programs are looked up in bin below the returned path.
fs::path BuildFolder()
{
    char const* build = std::getenv("TEMBRA_BUILD_DIR");
    return build != nullptr ? fs::path(build) : fs::current_path();
}

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
public:
    // mkdtemp replaces the six X characters in the string's own buffer, so the pattern must be a
    // writable string. When no folder can be made, _path stays empty, which the test checks before
    // using it.
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "multi_sample_example_XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) {
            _path = made;
        }
    }
    // The error_code overload reports a failed removal through its argument instead of throwing,
    // which would end the program from a destructor.
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(_path, ignored);
    }
    // A copy would name the same folder, and the first of the two to be destroyed would delete it
    // under the other.
    ScratchFolder(ScratchFolder const&) = delete;
    ScratchFolder& operator=(ScratchFolder const&) = delete;
    fs::path const& path() const { return _path; }

private:
    fs::path _path;
};

// The cd happens in the child shell, so the test's own working directory stays as it is, and the
// command is skipped if the cd fails. Each call overwrites command.log, which therefore holds the
// output of the last command only. The result is 0 only when both steps succeed.
int RunIn(fs::path const& folder, std::string const& command)
{
    return std::system(("cd '" + folder.string() + "' && " + command + " > command.log 2>&1").c_str());
}

TEST(MultiSampleExample, FillsTheGlitchesOfTheExamplePairDisparity)
{
    ScratchFolder folder;
    // With an empty path the joins below would give relative paths, and the test would write into
    // the current directory.
    ASSERT_FALSE(folder.path().empty());
    // The relative path is kept the same under the scratch folder as in the source tree, because
    // the render runs with the scratch folder as its working directory.
    fs::path const matte = fs::path("nodes") / "multi_sample" / "examples" / "glitch_mask.png";
    fs::create_directories(folder.path() / matte.parent_path());
    fs::copy_file(fs::path(BINOQ_SOURCE_DIR) / matte, folder.path() / matte);
    fs::create_directories(folder.path() / "out");

    fs::path const bin = BuildFolder() / "bin";
    // The pair has to exist before the render below. The matte is later read at the pair's pixel
    // coordinates, so the size given here must stay within the painted matte.
    ASSERT_EQ(RunIn(folder.path(), (bin / "make_example_pair").string() +
                                       " --width 960 --height 540 --frames 1-1 out/example"),
              0);
    ASSERT_EQ(RunIn(folder.path(), (bin / "tembra").string() + " render '" +
                                       (fs::path(BINOQ_SOURCE_DIR) / "examples" / "example.json").string() +
                                       "' --frames 1-1"),
              0)
        << "see " << (folder.path() / "command.log");

    Tembra::ImageBuffer const glitches = Tembra::ReadImageFile((folder.path() / matte).string());
    int const painted = glitches.channelIndex("rgba.alpha");
    ASSERT_GE(painted, 0);
    char const* const disparity[] = {"disparityL.x", "disparityL.y", "disparityR.x", "disparityR.y"};
    for (char const* view : {"left", "right"}) {
        SCOPED_TRACE(view);
        // For the left view this gives _left.0001.exr, hence out/example_left.0001.exr for the
        // pair and out/render/example_filled_left.0001.exr for the result.
        std::string const frame = std::string("_") + view + ".0001.exr";
        Tembra::ImageBuffer const pair = Tembra::ReadImageFile((folder.path() / "out" / ("example" + frame)).string());
        Tembra::ImageBuffer const damaged =
            Tembra::ReadImageFile((folder.path() / "out" / "render" / ("example_damaged" + frame)).string());
        Tembra::ImageBuffer const filled =
            Tembra::ReadImageFile((folder.path() / "out" / "render" / ("example_filled" + frame)).string());
        // Equal boxes let one x, y address the same pixel in all three images below.
        ASSERT_EQ(damaged.box, pair.box);
        ASSERT_EQ(filled.box, pair.box);
        for (std::string const& channel : pair.channels) {
            // Each file is asked for its own index, so the channels may be stored in a different
            // order in each.
            int const in = pair.channelIndex(channel);
            int const broken = damaged.channelIndex(channel);
            int const out = filled.channelIndex(channel);
            ASSERT_GE(broken, 0) << channel;
            ASSERT_GE(out, 0) << channel;
            bool const isDisparity = std::find(std::begin(disparity), std::end(disparity), channel) != std::end(disparity);
            // Starting from +infinity and -infinity, the first pixel sets both bounds.
            float low = std::numeric_limits<float>::infinity(), high = -low;
            for (int y = pair.box.y; y < pair.box.t; ++y)
                for (int x = pair.box.x; x < pair.box.r; ++x) {
                    low = std::min(low, pair.pixel(x, y)[in]);
                    high = std::max(high, pair.pixel(x, y)[in]);
                }
            double damageError = 0.0, fillError = 0.0;
            for (int y = pair.box.y; y < pair.box.t; ++y)
                for (int x = pair.box.x; x < pair.box.r; ++x) {
                    float const before = pair.pixel(x, y)[in];
                    float const after = filled.pixel(x, y)[out];
                    // Any nonzero matte value counts as glitch. Everywhere else the comparison is
                    // exact, with no tolerance, since neither the damage nor the fill may alter
                    // those samples.
                    if (!isDisparity || glitches.pixel(x, y)[painted] == 0.0f) {
                        ASSERT_EQ(damaged.pixel(x, y)[broken], before) << channel << " at " << x << ", " << y;
                        ASSERT_EQ(after, before) << channel << " at " << x << ", " << y;
                        continue;
                    }
                    // Values filled from their surroundings should stay within the channel's range
                    // over the whole frame; the 1e-3 leaves room for rounding.
                    ASSERT_TRUE(std::isfinite(after) && after >= low - 1e-3f && after <= high + 1e-3f)
                        << channel << " at " << x << ", " << y << ": " << after;
                    damageError += std::abs(damaged.pixel(x, y)[broken] - before);
                    fillError += std::abs(after - before);
                }
            // Only the x components are held to an error ratio; y is checked for range alone. With
            // a summed damage of 200, the fill's summed error must be below 100.
            if (channel == "disparityL.x" || channel == "disparityR.x") {
                EXPECT_GT(damageError, 0.0) << channel << ": the seeds lie across depth edges";
                EXPECT_LT(fillError, 0.5 * damageError) << channel << ": the fill repairs most of the damage";
            }
        }
    }
}

} // namespace
