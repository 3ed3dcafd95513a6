/*
 * Compares a view, read through a callback, with the true picture in one pass over the pixels.
 * Every pixel is checked for invalid samples, occluded ones feed one mean, and those clear of
 * occlusions, disparity steps and the frame feed the interior mean and the gradients. The truth's
 * own sharpness comes from the same pass, so both figures cover the same pixels.
 */
#include "zkTruthDifference.h"

#include <algorithm>
#include <cmath>

namespace FocusTesting {

namespace {

char const* const kColour[] = {"rgba.red", "rgba.green", "rgba.blue"};

} // namespace

Difference DifferenceFromTheTruth(Tembra::ImageBuffer const& truth, char const* disparity,
                                  std::function<float(int x, int y, int c)> const& colour)
{
    int const width = truth.box.width(), height = truth.box.height();
    int const mask = truth.channelIndex("mask_occlusion.alpha");
    int const d = truth.channelIndex(disparity);
    auto const nearEdge = [&](int x, int y) {
        // The 7 x 7 window includes the pixel itself, so an occluded pixel never counts as
        // interior. Disparities must be exactly equal across it.
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i) {
                int const u = x + i, v = y + j;
                if (u < 0 || v < 0 || u >= width || v >= height || truth.pixel(u, v)[mask] > 0.5f ||
                    truth.pixel(u, v)[d] != truth.pixel(x, y)[d])
                    return true;
            }
        return false;
    };
    Difference difference;
    double sum = 0.0, gradients = 0.0, occluded = 0.0;
    int count = 0, occludedCount = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double e = 0.0;
            for (int c = 0; c < 3; ++c) {
                float const v = colour(x, y, c);
                // Infinities count as well as NaN. Such a sample also spoils the mean it enters,
                // so invalid should be read first.
                difference.invalid += !std::isfinite(v);
                e += std::fabs(v - truth.pixel(x, y)[truth.channelIndex(kColour[c])]) / 3.0;
            }
            if (truth.pixel(x, y)[mask] > 0.5f) {
                occluded += e;
                ++occludedCount;
            }
            if (nearEdge(x, y))
                continue;
            sum += e;
            ++count;
            for (int c = 0; c < 3; ++c) {
                // Reading x + 1 and y + 1 stays in the frame, because nearEdge has already dropped
                // the outer 3 pixels.
                double const gx = colour(x + 1, y, c) - colour(x, y, c);
                double const gy = colour(x, y + 1, c) - colour(x, y, c);
                gradients += gx * gx + gy * gy;
            }
        }
    // With no pixel counted the divisor is 1, and the result is 0 rather than 0 / 0.
    difference.interior = sum / std::max(count, 1);
    difference.occluded = occluded / std::max(occludedCount, 1);
    difference.sharpness = std::sqrt(gradients / (3.0 * std::max(count, 1)));
    return difference;
}

double SharpnessOfTheTruth(Tembra::ImageBuffer const& truth, char const* disparity)
{
    return DifferenceFromTheTruth(truth, disparity, [&](int x, int y, int c) {
               return truth.pixel(x, y)[truth.channelIndex(kColour[c])];
           }).sharpness;
}

} // namespace FocusTesting
