/*
 * Gives each keypoint the dominant gradient direction around it, and adds a copy for each further
 * strong direction. For every keypoint a smoothed circular histogram of gradient angles is built
 * from the pyramid level it was found on, then its peaks are refined to angles between bins.
 * Keypoints are handled in parallel, and the list grows only after all workers have finished.
 */
#include "features/zkOrientationExtraction.h"

#include "features/zkChunkedFork.h"
#include "features/zkFullAngles.h"
#include "features/zkMultiScaleHarrisDetection.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace Zelkor::Geomkit {

namespace {

constexpr int kBins = MultiScaleHarrisParameters::ORIENTATION_HIST_BINS;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Keypoints a worker takes at a time.
constexpr int kKeypointChunk = 16;

// Corrects by a single turn, which is enough for peakAngle: a refined peak lies at most half a bin
// outside the range.
float wrapAngle(double angle)
{
    if (angle > kTwoPi)
        angle -= kTwoPi;
    else if (angle < 0.0)
        angle += kTwoPi;
    return float(angle);
}

// The interpolated angle of peak bin b from its neighbours.
float peakAngle(const MultiScaleHarrisOrientationExtraction::Histogram& h, int b)
{
    // Fits a parabola through the three bins and takes its vertex. With before = 2, n = 4 and
    // after = 3, delta is -0.5 / -3, about 0.17 of a bin towards the larger neighbour.
    const double n = h[std::size_t(b)];
    const double before = h[std::size_t((b + kBins - 1) % kBins)], after = h[std::size_t((b + 1) % kBins)];
    const double delta = (after - before) * -0.5 / (before + after - 2.0 * n);
    return wrapAngle((b + delta) * kTwoPi / kBins);
}

// The Gaussian weights of the disc of radius j around a centre pixel, row by row over the square of
// side 2j + 1; 0 outside the disc (0.6 + j^2 > d2). Each thread keeps the tables of the radii it met.
const std::vector<float>& discWeights(int j)
{
    // One cache per thread needs no lock. A later call with a larger radius may resize it, so the
    // returned reference is only good until the thread's next call.
    thread_local std::vector<std::vector<float>> byRadius;
    if (std::size_t(j) >= byRadius.size())
        byRadius.resize(std::size_t(j) + 1);
    std::vector<float>& weights = byRadius[std::size_t(j)];
    if (weights.empty()) {
        const int side = 2 * j + 1;
        weights.assign(std::size_t(side) * std::size_t(side), 0.0f);
        for (int dy = -j; dy <= j; ++dy)
            for (int dx = -j; dx <= j; ++dx) {
                const float d2 = float(dx * dx + dy * dy);
                // For j = 2 the limit is 4.6: offset (2, 0) with d2 = 4 is inside and weighs
                // exp(-0.5), about 0.61, while (2, 1) with d2 = 5 stays 0.
                if (0.6f + float(j * j) > d2)
                    weights[std::size_t((dy + j) * side + dx + j)] = float(std::exp(-double(d2) / (2.0 * j * j)));
            }
    }
    return weights;
}

} // namespace

MultiScaleHarrisOrientationExtraction::Histogram
MultiScaleHarrisOrientationExtraction::histogram(const ScaleSpaceKeypoint& keypoint) const
{
    Histogram h{};
    const int p = keypoint.level;
    // The pyramid fills gradients only for levels 1 to levelCount() - 2, so the keypoint's level
    // must lie in that range.
    const ZkTextureVec2& g = _pyramid.gradients[std::size_t(p)];
    const float kf = float(std::pow(2.0, 1.0 / _pyramid.numScales));
    const float s = std::pow(kf, float(p));
    // Positions are in level 0 pixels, and s is the level's shrink factor: when level equals
    // numScales, s is 2 and x = 101 falls in column 50.
    const int cx = int(keypoint.position.x / s), cy = int(keypoint.position.y / s);
    const double unit = 2.0 * _pyramid.kernelSize * MultiScaleHarrisParameters::SEARCH_RADIUS_FACTOR *
                        accumulatedSigma(_pyramid, p);
    const int j = int(unit / s);
    const int left = g.xIndexer.offset, top = g.yIndexer.offset;
    const int right = left + g.width() - 1, bottom = top + g.height() - 1;
    const std::vector<float>& weights = discWeights(j);
    const int side = 2 * j + 1;
    // The gradients inside the disc with their weights, then their directions in one pass. Every
    // sample is written to the next place, which only a sample of non-zero weight keeps (no branch).
    thread_local std::vector<float> xs, ys, weighted, angles;
    // Clipping the square to the gradient image means keypoints near an edge simply use fewer
    // samples.
    const int rowBegin = std::max(cy - j, top), rowEnd = std::min(cy + j, bottom);
    const int colBegin = std::max(cx - j, left), colEnd = std::min(cx + j, right);
    const std::size_t room =
        std::size_t(std::max(0, rowEnd - rowBegin + 1)) * std::size_t(std::max(0, colEnd - colBegin + 1)) + 1;
    // These buffers are reused between keypoints and never shrink, so count, not their size, tells
    // how many entries are valid.
    for (std::vector<float>* v : {&xs, &ys, &weighted})
        if (v->size() < room)
            v->resize(room);
    std::size_t count = 0;
    for (int row = rowBegin; row <= rowEnd; ++row) {
        // Shifted back by left so that the absolute column col can index it directly.
        const GvVec2* gradients = g.texel(0, row - top) - left;
        // With j = 2, cx = 10, cy = 20 and row = 19, base is -3, so column 10 reads weight 7, the
        // middle of the table's second row.
        const int base = (row - cy + j) * side - cx + j; // weight index of column 0
        for (int col = colBegin; col <= colEnd; ++col) {
            const float w = weights[std::size_t(base + col)];
            const GvVec2 v = gradients[col];
            xs[count] = v.x;
            ys[count] = v.y;
            weighted[count] = std::sqrt(v.x * v.x + v.y * v.y) * w;
            count += w != 0.0f;
        }
    }
    angles.resize(count);
    fullAngles(ys.data(), xs.data(), angles.data(), int(count));
    for (std::size_t i = 0; i < angles.size(); ++i) {
        // Each sample is shared between two bins: a position of 7.25 puts 0.75 of its weight in
        // bin 7 and 0.25 in bin 8. The modulo joins the last bin to bin 0.
        const float bin = float(kBins * double(angles[i]) / kTwoPi);
        const int b = int(std::floor(bin));
        const float f = bin - float(b);
        h[std::size_t((b + kBins) % kBins)] += (1.0f - f) * weighted[i];
        h[std::size_t((b + 1) % kBins)] += f * weighted[i];
    }
    for (int pass = 0; pass < 6; ++pass) {
        // The copy is needed because every new value reads both old neighbours. The weights sum to
        // 1, so smoothing spreads a peak without changing the total: a lone 16 becomes 4, 8, 4
        // after one pass.
        const Histogram previous = h;
        for (int i = 0; i < kBins; ++i)
            h[std::size_t(i)] = 0.25f * previous[std::size_t((i + kBins - 1) % kBins)] +
                                0.5f * previous[std::size_t(i)] + 0.25f * previous[std::size_t((i + 1) % kBins)];
    }
    return h;
}

std::vector<float> MultiScaleHarrisOrientationExtraction::peakOrientations(const Histogram& h)
{
    // An all-zero histogram leaves peak at -1 and yields no angles. Among equal maxima the lowest
    // bin wins.
    int peak = -1;
    float top = 0.0f;
    for (int b = 0; b < kBins; ++b)
        if (h[std::size_t(b)] > top) {
            top = h[std::size_t(b)];
            peak = b;
        }
    if (peak < 0)
        return {};
    // The strongest peak goes first because process() takes the front angle for the original
    // keypoint.
    std::vector<float> angles{peakAngle(h, peak)};
    for (int b = 0; b < kBins && int(angles.size()) < MultiScaleHarrisParameters::MAX_ANGLES; ++b) {
        const float v = h[std::size_t(b)];
        // Further peaks must exceed 80% of the top and both neighbours: with a top of 10, 8.5 can
        // qualify but 8 cannot. They are taken in bin order, not by strength, until MAX_ANGLES is
        // reached.
        if (b != peak && double(v) > 0.8 * double(top) && v > h[std::size_t((b + kBins - 1) % kBins)] &&
            v > h[std::size_t((b + 1) % kBins)])
            angles.push_back(peakAngle(h, b));
    }
    return angles;
}

void MultiScaleHarrisOrientationExtraction::process()
{
    const int count = int(_keypoints.size());
    // Copies per keypoint, joined in keypoint order (the order of worker shares).
    std::vector<std::vector<ScaleSpaceKeypoint>> copies(static_cast<std::size_t>(count));
    forkChunks(count, kKeypointChunk, [&](int n) {
        // Each worker changes only its own keypoint and its own list in copies. Appending to
        // _keypoints here could reallocate it under references held by other workers.
        ScaleSpaceKeypoint& keypoint = _keypoints[std::size_t(n)];
        const std::vector<float> angles = peakOrientations(histogram(keypoint));
        keypoint.orientation = angles.empty() ? 0.0f : angles.front();
        for (std::size_t a = 1; a < angles.size(); ++a) {
            ScaleSpaceKeypoint copy = keypoint;
            copy.orientation = angles[a];
            copies[std::size_t(n)].push_back(std::move(copy));
        }
    });
    // Appending afterwards keeps the original keypoints at their indices, with the copies behind
    // them in an order that does not depend on thread timing.
    for (auto& list : copies)
        for (auto& copy : list)
            _keypoints.push_back(std::move(copy));
}

} // namespace Zelkor::Geomkit
