// score_disparity: the accuracy of a left view's disparity against a ground-truth disparity map, and the two
// as colour pictures to look at.
//
//   score_disparity DISPARITY.exr GROUND_TRUTH.png OUT_PREFIX
//
// DISPARITY.exr is the left view's image written by B_DisparityGenerator (channel disparityR.x: the offset
// from a left pixel to its match in the right view). GROUND_TRUTH.png holds the true disparity d in pixels as
// its grey value (0 to 255; 0 = unknown), so that left pixel x matches right pixel x - d, that is
// disparityR.x = -d. Over the pixels with a known d it prints the share of pixels off by more than 2 pixels,
// the mean and the median error, and writes OUT_PREFIX_disparity.png and OUT_PREFIX_truth.png: d from 0 (blue)
// to the largest true d (red), unknown truth black.

#include "Tembra/HostError.h"
#include "Tembra/ImageFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// A blue-cyan-green-yellow-red ramp over t in 0..1.
void Ramp(float t, float* rgb)
{
    t = std::clamp(t, 0.0f, 1.0f);
    rgb[0] = std::clamp(1.5f - std::fabs(4.0f * t - 3.0f), 0.0f, 1.0f);
    rgb[1] = std::clamp(1.5f - std::fabs(4.0f * t - 2.0f), 0.0f, 1.0f);
    rgb[2] = std::clamp(1.5f - std::fabs(4.0f * t - 1.0f), 0.0f, 1.0f);
}

Tembra::ImageBuffer Picture(Tembra::ImageBuffer const& like, std::vector<float> const& d,
                            std::vector<bool> const& known, float largest)
{
    Tembra::ImageBuffer out = Tembra::ImageBuffer::Make(like.formatWidth, like.formatHeight,
                                                        {"rgba.red", "rgba.green", "rgba.blue"});
    for (int y = 0; y < like.formatHeight; ++y)
        for (int x = 0; x < like.formatWidth; ++x) {
            std::size_t const i = static_cast<std::size_t>(y * like.formatWidth + x);
            if (known[i]) {
                Ramp(d[i] / largest, out.pixel(x, y));
            }
        }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: score_disparity DISPARITY.exr GROUND_TRUTH.png OUT_PREFIX\n");
        return 2;
    }
    try {
        Tembra::ImageBuffer const disparity = Tembra::ReadImageFile(argv[1]);
        Tembra::ImageBuffer const truth = Tembra::ReadImageFile(argv[2]);
        int const channel = disparity.channelIndex("disparityR.x");
        if (channel < 0) {
            std::fprintf(stderr, "score_disparity: %s has no disparityR.x channel\n", argv[1]);
            return 1;
        }
        int const w = truth.formatWidth, h = truth.formatHeight;
        if (disparity.formatWidth != w || disparity.formatHeight != h) {
            std::fprintf(stderr, "score_disparity: the disparity is %dx%d, the ground truth %dx%d\n",
                         disparity.formatWidth, disparity.formatHeight, w, h);
            return 1;
        }
        std::vector<float> found(static_cast<std::size_t>(w * h), 0.0f), expected(found.size(), 0.0f);
        std::vector<bool> known(found.size(), false), everywhere(found.size(), true);
        std::vector<double> errors;
        float largest = 1.0f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::size_t const i = static_cast<std::size_t>(y * w + x);
                bool const inside = x >= disparity.box.x && x < disparity.box.r && y >= disparity.box.y &&
                                    y < disparity.box.t;
                found[i] = inside ? -disparity.pixel(x, y)[channel] : 0.0f;
                expected[i] = std::round(truth.pixel(x, y)[0] * 255.0f);
                known[i] = expected[i] > 0.0f;
                if (known[i]) {
                    largest = std::max(largest, expected[i]);
                    double const e = std::isfinite(found[i]) ? std::fabs(found[i] - expected[i]) : 1e9;
                    errors.push_back(e);
                }
            }
        if (errors.empty()) {
            std::fprintf(stderr, "score_disparity: %s holds no known disparity\n", argv[2]);
            return 1;
        }
        double sum = 0.0;
        std::size_t bad = 0;
        for (double e : errors) {
            sum += std::min(e, 1e3);
            bad += e > 2.0 ? 1 : 0;
        }
        std::vector<double> sorted = errors;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
        std::printf("pixels with true disparity: %zu (true disparity 1 to %.0f px)\n", errors.size(), largest);
        std::printf("off by more than 2 px: %.1f %%\n", 100.0 * static_cast<double>(bad) / errors.size());
        std::printf("mean error: %.2f px, median error: %.2f px\n", sum / errors.size(), sorted[sorted.size() / 2]);
        std::string const prefix = argv[3];
        Tembra::WriteImageFile(prefix + "_disparity.png", Picture(truth, found, everywhere, largest));
        Tembra::WriteImageFile(prefix + "_truth.png", Picture(truth, expected, known, largest));
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "score_disparity: %s\n", e.what());
        return 1;
    }
}
