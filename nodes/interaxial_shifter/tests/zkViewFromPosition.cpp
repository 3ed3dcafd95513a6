// The view of the example scene from a position between the cameras.

#include "zkViewFromPosition.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ShifterTesting {

namespace {

using Tembra::Examples::StereoImages;

// Analytic model of the three layers, so the layer seen from a position can be found without an
// image. Layer 0 is the background and fills everything the other two leave free.
struct Scene {
    int width;
    int height;

    double disparity(int layer) const
    {
        // Whole pixels: a width of 200 gives 2, 6 and 12.
        return std::round((layer == 0 ? 0.01 : layer == 1 ? 0.03 : 0.06) * width);
    }

    // The layer pixel (x, y) shows from position p.
    int layerAt(double x, double y, double p) const
    {
        // Front to back, so the disc of layer 2 hides the rectangle of layer 1. Adding p *
        // disparity moves x into the left view, where the shapes are defined.
        for (int k = 2; k >= 1; --k) {
            double const u = x + p * disparity(k) + 0.5, v = y + 0.5;
            bool const inside =
                k == 2 ? std::hypot(u - 0.62 * width, v - 0.42 * height) < 0.18 * std::min(width, height)
                       : u >= 0.25 * width && u < 0.70 * width && v >= 0.20 * height && v < 0.75 * height;
            if (inside)
                return k;
        }
        return 0;
    }
};

float Sample(Tembra::ImageBuffer const& image, int x, int y, char const* channel)
{
    return image.pixel(x, y)[image.channelIndex(channel)];
}

std::optional<float> TruthAt(StereoImages const& pair, Scene const& scene, int x, int y, double p, int c)
{
    int const layer = scene.layerAt(x, y, p);
    // Pixels within 3 of a layer border are left out of the comparison.
    for (int j = -3; j <= 3; ++j)
        for (int i = -3; i <= 3; ++i)
            if (scene.layerAt(x + i, y + j, p) != layer)
                return std::nullopt;
    double const d = scene.disparity(layer);
    double const xl = x + p * d;
    char const* const channel = c == 0 ? "rgba.red" : c == 1 ? "rgba.green" : "rgba.blue";
    // At width 200 and p 0.5, x = 60 on layer 1 gives left pixel 63 and right pixel 57.
    if (xl != std::floor(xl))
        return std::nullopt; // between two pixels of the source views
    int const left = static_cast<int>(xl);
    // A different stored disparity means another layer covers the point in this view, so the right
    // view is tried next.
    if (left >= 0 && left < scene.width && Sample(pair.left, left, y, "disparityR.x") == -d)
        return Sample(pair.left, left, y, channel);
    int const right = static_cast<int>(xl - d);
    if (right >= 0 && right < scene.width && Sample(pair.right, right, y, "disparityL.x") == d)
        return Sample(pair.right, right, y, channel);
    return std::nullopt;
}

} // namespace

double MeanErrorAt(StereoImages const& pair, std::function<float(int, int, int)> const& sample, double p,
                   int* invalid)
{
    Scene const scene{pair.left.box.r - pair.left.box.x, pair.left.box.t - pair.left.box.y};
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x)
            for (int c = 0; c < 3; ++c) {
                float const v = sample(x, y, c);
                // Counted per channel and kept out of the mean. The caller must set the counter to
                // zero first.
                if (!std::isfinite(v)) {
                    if (invalid != nullptr)
                        ++*invalid;
                    continue;
                }
                if (std::optional<float> const truth = TruthAt(pair, scene, x, y, p, c)) {
                    sum += std::fabs(v - *truth);
                    ++count;
                }
            }
    // With nothing to compare, the result is 0.
    return sum / std::max(count, 1);
}

} // namespace ShifterTesting
