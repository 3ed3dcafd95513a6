// B_VectorGenerator feeding B_Retimer in the real `tembra` command: a textured square moving over a textured
// background, read from EXR files, retimed halfway between two frames along the motion the vector generator
// finds, lies where the square is halfway.

#include "zkDisparityTestPair.h"

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using Tembra::Examples::BuildFolder;
using Tembra::Examples::CommandResult;
using Tembra::Examples::RunCommand;

constexpr int kWidth = 128;
constexpr int kHeight = 72;
// With the 4 pixels a frame below, the square spans x 38 to 62 at frame 2, 40 to 64 at 2.5 and 42
// to 66 at frame 3.
constexpr float kSquareSize = 24.0f;
constexpr float kSquareSpeed = 4.0f; // px a frame, to the right

// The picture at time f: the still background texture, and a square of another patch of it moving right.
float PictureAt(int x, int y, float f)
{
    float const left = 30.0f + kSquareSpeed * f;
    float const bottom = 24.0f;
    // The texture and the square's edges are evaluated at pixel centres.
    float const px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    bool const square = px >= left && px < left + kSquareSize && py >= bottom && py < bottom + kSquareSize;
    // Subtracting the distance travelled fixes the pattern to the square: a point 4 pixels further
    // right one frame later reads the same texture. The shift of 301 takes the patch from
    // elsewhere, so the square differs from what it covers.
    return square ? DisparityTesting::TextureAt(px - kSquareSpeed * f + 301.0f, py)
                  : DisparityTesting::TextureAt(px, py);
}

Tembra::ImageBuffer Frame(float f)
{
    Tembra::ImageBuffer image =
        Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
    image.pixels.assign(static_cast<std::size_t>(kWidth * kHeight * 4), 0.0f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float* const p = image.pixel(x, y);
            // The three colours are equal, so ErrorAgainst needs to read red only.
            p[0] = p[1] = p[2] = PictureAt(x, y, f);
            p[3] = 1.0f;
        }
    return image;
}

// Mean |red - the picture at time f| over the square's neighbourhood at time 2.5.
double ErrorAgainst(Tembra::ImageBuffer const& image, float f)
{
    // The window is 40 by 32 pixels and holds the square at frames 2, 2.5 and 3 with some
    // background around it, so the three errors are means over the same 1280 pixels.
    double sum = 0;
    int n = 0;
    for (int y = 20; y < 52; ++y)
        for (int x = 34; x < 74; ++x) {
            sum += std::fabs(image.pixel(x, y)[0] - PictureAt(x, y, f));
            ++n;
        }
    return sum / n;
}

// Writes the sequence once for the suite, into a folder named after the process id so that test
// processes running side by side do not share files.
class RetimerTembra : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = fs::temp_directory_path() / ("retimer_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // The files reach one frame beyond the script's range of 1 to 5 at both ends.
        for (int frame = 0; frame <= 6; ++frame) {
            for (char const* view : {"left", "right"}) {
                char name[64];
                std::snprintf(name, sizeof name, "seq_%s.%04d.exr", view, frame);
                Tembra::WriteImageFile((folder / name).string(), Frame(static_cast<float>(frame)));
            }
        }
    }

    static void TearDownTestSuite()
    {
        // With an error code, remove_all reports a failed deletion without throwing, so cleaning
        // up cannot fail the suite.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static inline fs::path folder;
};

TEST_F(RetimerTembra, RetimesAlongTheGeneratedMotion)
{
    fs::path const script = folder / "retime.json";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the command reads it.
    std::ofstream(script) << R"({"views": ["left", "right"], "first_frame": 1, "last_frame": 5, "format": [)"
                          << kWidth << ", " << kHeight << R"(, 1.0], "nodes": [
  {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": "seq_%V.####.exr"}},
  {"class": "B_VectorGenerator4_0", "name": "Vectors", "inputs": ["In"], "knobs": {}},
  {"class": "B_Retimer4_0", "name": "Retime", "inputs": ["Vectors", null],
   "knobs": {"timing": "Source Frame", "frame": 2.5}},
  {"class": "Write", "name": "Out", "inputs": ["Retime"],
   "knobs": {"file": "retimed_%V.####.exr", "channels": "rgba"}}]})";
    // The script names its images relative to the folder, hence the cd. Output frame 1 suffices,
    // as the constant frame value 2.5 applies to it like to any other.
    CommandResult const result =
        RunCommand("cd '" + folder.string() + "' && '" + (BuildFolder() / "bin" / "tembra").string() +
                   "' render '" + script.string() + "' --views left --frames 1");
    ASSERT_EQ(result.status, 0) << result.output;
    Tembra::ImageBuffer const image = Tembra::ReadImageFile((folder / "retimed_left.0001.exr").string());
    double const halfway = ErrorAgainst(image, 2.5f);
    double const atFrame2 = ErrorAgainst(image, 2.0f);
    double const atFrame3 = ErrorAgainst(image, 3.0f);
    // The absolute bound alone could pass on a faint texture. The two ratios also reject an output
    // that merely repeats frame 2 or frame 3, since its error against that frame would be the
    // smallest.
    EXPECT_LT(halfway, 0.02);
    EXPECT_LT(halfway, 0.5 * atFrame2);
    EXPECT_LT(halfway, 0.5 * atFrame3);
}

} // namespace
