// The viewer's displays at 1920 x 1080 on a synthetic disparity field, and, with --pictures=DIR, the
// three displays of the example stereo pair's ground-truth disparity written as PNG files to look at.
#include <displays/zkViewerDisplays.h>

#include "BenchmarkRun.h"

#include <benchmark/benchmark.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using Zelkor::ZkPixF;
using Zelkor::ZkPixRGBAF;

namespace {

using namespace Zelkor::Viewer;

constexpr int kWidth = 1920, kHeight = 1080;

// A smooth field of about -40 .. 60 pixels of parallax with a little vertical disparity.
void syntheticScene(ZkTexture<ZkPixRGBAF>& source, ZkTexture<GvVec2>& disparity)
{
    for (int j = 0; j < source.height(); ++j)
        for (int i = 0; i < source.width(); ++i) {
            // The horizontal disparity grows with u squared from -40 to 60, and the sine adds up
            // to 10 pixels either way; the vertical part stays within 1 pixel of zero.
            const float u = float(i) / float(source.width()), v = float(j) / float(source.height());
            *source.texel(i, j) = ZkPixRGBAF{{u, v, 0.5f * (1.0f - u), 1.0f}};
            *disparity.texel(i, j) = GvVec2(-40.0f + 100.0f * u * u + 10.0f * std::sin(6.0f * v), 2.0f * (v - 0.5f));
        }
}

// The textures get their size from the member initialisers, which run before the constructor body
// fills them.
struct Scene {
    Scene() { syntheticScene(source, disparity); }
    ZkTexture<ZkPixRGBAF> source{kWidth, kHeight};
    ZkTexture<GvVec2> disparity{kWidth, kHeight};
};

// Built at the first call, which each benchmark makes before its timed loop. The reference is not
// const because MakeParallax() takes the disparity as a mutable texture.
Scene& scene()
{
    static Scene s;
    return s;
}

// Copies row by row, so it does not rely on rows being adjacent in memory. `to` must already be at
// least as large as `from`; nothing here checks or resizes it.
void copy(const ZkTexture<ZkPixRGBAF>& from, ZkTexture<ZkPixRGBAF>& to)
{
    for (int j = 0; j < from.height(); ++j)
        std::memcpy(to.row(j), from.row(j), sizeof(ZkPixRGBAF) * std::size_t(from.width()));
}

void BM_Vectors(benchmark::State& state)
{
    Scene& s = scene();
    ZkTexture<ZkPixRGBAF> output(kWidth, kHeight);
    VectorSettings settings;
    settings.spacing = int(state.range(0));
    settings.showBothDirections = true;
    DisparityPoints points;
    for (auto _ : state) {
        // The arrows are blended over what is already there, so each pass starts from the clean
        // source; otherwise they would pile up. The copy is part of the measured time.
        copy(s.source, output);
        // One field serves as both directions, which is enough for timing but is not a consistent
        // stereo pair.
        DrawDisparityVectors(output, ZkRectI{0, 0, kWidth, kHeight}, &s.disparity, &s.disparity, ViewRole::kLeft,
                             settings, points);
    }
    state.counters["arrows"] = double(points.grid.size());
}
// At full proxy scale, spacing 30 gives about 64 x 36 = 2304 grid points and spacing 10 about 192
// x 108 = 20736.
BENCHMARK(BM_Vectors)->Arg(30)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Histogram(benchmark::State& state)
{
    Scene& s = scene();
    ZkTexture<ZkPixRGBAF> output(kWidth, kHeight);
    // No source copy is needed here, as the chart replaces the whole output at this size. The
    // parallax texture is new in each pass, so making it is timed along with the drawing.
    for (auto _ : state) {
        ZkTexture<ZkPixF> parallax;
        MakeParallax(s.disparity, ViewRole::kLeft, parallax);
        DrawParallaxHistogram(output, parallax, HistogramSettings{});
    }
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Violations(benchmark::State& state)
{
    Scene& s = scene();
    ZkTexture<ZkPixRGBAF> output(kWidth, kHeight);
    for (auto _ : state) {
        // Tinting changes pixels in place, so without a new copy each pass would tint the result
        // of the one before.
        copy(s.source, output);
        ZkTexture<ZkPixF> parallax;
        MakeParallax(s.disparity, ViewRole::kLeft, parallax);
        DrawParallaxViolations(output, parallax, ViolationSettings{});
    }
}
BENCHMARK(BM_Violations)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Pictures ----------------------------------------------------------------------------------------

// Reads an image file into an RGBA texture, bottom row first (textures count rows upwards).
bool readRGBA(const std::string& path, ZkTexture<ZkPixRGBAF>& out)
{
    // `out` is touched only after the whole file has been read, so a failure leaves it as it was.
    // Samples arrive as floats, with 8-bit values scaled to 0 to 1.
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    std::vector<float> pixels(std::size_t(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
        return false;
    out.NewImage(0, 0, spec.width, spec.height);
    for (int j = 0; j < spec.height; ++j)
        for (int i = 0; i < spec.width; ++i) {
            // File rows run from the top and texture rows from the bottom: in an image 4 rows
            // high, texture row 0 takes file row 3. The cast comes first so that the index is
            // computed in size_t.
            const float* p = &pixels[(std::size_t(spec.height - 1 - j) * spec.width + i) * spec.nchannels];
            // With fewer than three channels the first one is repeated as grey; any alpha in the
            // file is replaced by 1.
            const float g = p[0];
            *out.texel(i, j) = spec.nchannels >= 3 ? ZkPixRGBAF{{p[0], p[1], p[2], 1.0f}} : ZkPixRGBAF{{g, g, g, 1.0f}};
        }
    return true;
}

// The reverse of readRGBA(): rows are flipped back to start at the top, alpha is dropped, and the
// floats are converted to 8 bits on writing.
bool writePNG(const std::string& path, const ZkTexture<ZkPixRGBAF>& image)
{
    const int w = image.width(), h = image.height();
    std::vector<float> pixels(std::size_t(w) * h * 3);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < 3; ++c)
                pixels[(std::size_t(h - 1 - j) * w + i) * 3 + c] = (*image.texel(i, j))[c];
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::UINT8)))
        return false;
    const bool ok = out->write_image(OIIO::TypeDesc::FLOAT, pixels.data());
    // close() comes first in the condition so that it runs even when writing failed; its own
    // failure counts too.
    return out->close() && ok;
}

// Draws the three displays and returns the exit code of the program: 0 when all files were
// written, otherwise 1.
int writePictures(const std::string& folder)
{
    const std::string data = "/usr/share/doc/opencv-doc/examples/data/";
    ZkTexture<ZkPixRGBAF> left, truth;
    // The sizes must agree because the loop below reads the truth at the left image's pixel
    // positions.
    if (!readRGBA(data + "aloeL.jpg", left) || !readRGBA(data + "aloeGT.png", truth) ||
        left.width() != truth.width() || left.height() != truth.height()) {
        std::cerr << "cannot read the example pair from " << data << "\n";
        return 1;
    }
    // Ground truth: the grey value is the disparity in pixels (0 unknown); a left pixel's match in the
    // right view lies that far to the left.
    ZkTexture<GvVec2> disparity(left.width(), left.height());
    for (int j = 0; j < left.height(); ++j)
        for (int i = 0; i < left.width(); ++i) {
            // Undoes the scaling to 0 to 1: a stored grey of 40 gives d = 40 and the vector (-40,
            // 0). Unknown pixels become NaN, which the vector display treats as length 0.
            const float d = (*truth.texel(i, j))[0] * 255.0f;
            *disparity.texel(i, j) = d > 0.0f ? GvVec2(-d, 0.0f) : GvVec2(NAN, NAN);
        }
    ZkTexture<ZkPixRGBAF> output(left.width(), left.height());
    DisparityPoints points;
    copy(left, output);
    VectorSettings vectors;
    vectors.spacing = 60;
    // The null texture makes every right-to-left read fail, but the answer is false only for
    // left-to-right failures.
    DrawDisparityVectors(output, ZkRectI{0, 0, left.width(), left.height()}, &disparity, nullptr, ViewRole::kLeft,
                         vectors, points);
    bool ok = writePNG(folder + "/viewer_vectors.png", output);

    ZkTexture<ZkPixF> parallax;
    MakeParallax(disparity, ViewRole::kLeft, parallax);
    // The limits are percentages of the image width: for a width of 1000, -6 to 1 percent would
    // chart parallaxes from -60 to 10 pixels.
    HistogramSettings histogram;
    histogram.range = 1;
    histogram.minPct = -6.0f;
    histogram.maxPct = 1.0f;
    histogram.negativeLimitPx = -60.0f;
    histogram.positiveLimitPx = 0.0f;
    // Clears the arrows. The chart leaves outputs below 100 x 100 alone, and in that case the
    // plain left image is what gets written.
    copy(left, output);
    DrawParallaxHistogram(output, parallax, histogram);
    // writePNG() stands before `ok` so that a failed earlier picture does not keep this one from
    // being written.
    ok = writePNG(folder + "/viewer_histogram.png", output) && ok;

    copy(left, output);
    ViolationSettings violation;
    // In the left view the parallax is -d, so d = 70 falls below -62 and gets the negative tint, d
    // = 40 lies above -46 and gets the positive one, and d = 50 keeps its colour.
    violation.negativeLimitPx = -62.0f;
    violation.positiveLimitPx = -46.0f;
    DrawParallaxViolations(output, parallax, violation);
    ok = writePNG(folder + "/viewer_violations.png", output) && ok;
    std::cout << (ok ? "wrote" : "failed to write") << " viewer_vectors.png, viewer_histogram.png and "
              << "viewer_violations.png in " << folder << "\n";
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The first --pictures= argument decides: its pictures are written and no benchmark runs. 11
    // is the length of that prefix, so the folder name starts right after it.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--pictures=", 11) == 0)
            return writePictures(argv[i] + 11);
    return BinoqBenchmarks::Run(argc, argv);
}
