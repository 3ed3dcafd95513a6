/*
 * Finds corner candidates in a gradient image and returns them strongest first. The gradient
 * products are smoothed with a Gaussian, and the smaller eigenvalue of the resulting 2x2 matrix
 * becomes the corner value of each pixel. These values are then compared with a threshold that
 * adapts to the local mean. Work is split by image row, and each pass reads what the one before it
 * wrote, so the passes must run in order.
 */
#include "features/zkKLTFeatureDetection.h"

#include "geometry/zkGaussianFilter.h"
#include "features/zkLocalMean.h"
#include "geometry/zkShares.h"

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

void KLTFeatureDetection::makeCornerMap(const ZkTextureVec2& gradient, ZkTextureF& cornerMap) const
{
    const int x0 = gradient.xIndexer.offset, y0 = gradient.yIndexer.offset;
    const int w = gradient.width(), h = gradient.height();
    std::vector<float> window;
    GeomkitUtilities::createGaussianWindow(gradientGaussianSigma, window);
    const int half = int(window.size() - 1) / 2;
    const int taps = int(window.size());
    // Border pixels whose window would leave the image are excluded. With a width of 10 and a half
    // of 3, columns 3 to 6 are interior.
    const auto interior = [&](int i, int j) { return i >= half && i + half < w && j >= half && j + half < h; };

    // Products, then the products smoothed along the rows, at interior pixels only.
    struct Tensor {
        float xx = 0.0f, yy = 0.0f, xy = 0.0f;
    };
    std::vector<Tensor> products(std::size_t(w) * std::size_t(h)), across(products.size());
    const auto at = [w](std::vector<Tensor>& t, int i, int j) -> Tensor& { return t[std::size_t(j) * std::size_t(w) + std::size_t(i)]; };
    forkItems(h, [&](int j) {
        const GvVec2* g = gradient.row(j);
        for (int i = 0; i < w; ++i)
            at(products, i, j) = {g[i].x * g[i].x, g[i].y * g[i].y, g[i].x * g[i].y};
    });
    forkItems(h, [&](int j) {
        for (int i = 0; i < w; ++i) {
            Tensor sum;
            if (interior(i, j))
                for (int k = 0; k < taps; ++k) {
                    const Tensor& p = at(products, i - half + k, j);
                    sum.xx += window[std::size_t(k)] * p.xx;
                    sum.yy += window[std::size_t(k)] * p.yy;
                    sum.xy += window[std::size_t(k)] * p.xy;
                }
            at(across, i, j) = sum;
        }
    });
    cornerMap.NewImage(x0, y0, x0 + w, y0 + h);
    forkItems(h, [&](int j) {
        Zelkor::ZkPixF* out = cornerMap.row(j);
        for (int i = 0; i < w; ++i) {
            out[i].c[0] = 0.0f;
            if (!interior(i, j))
                continue;
            Tensor s;
            for (int k = 0; k < taps; ++k) {
                const Tensor& p = at(across, i, j - half + k);
                s.xx += window[std::size_t(k)] * p.xx;
                s.yy += window[std::size_t(k)] * p.yy;
                s.xy += window[std::size_t(k)] * p.xy;
            }
            // This is the squared difference of the two eigenvalues, so the next line yields the
            // smaller one, times 100. For xx = 4, yy = 1, xy = 0 it is 9 and the result is 100; a
            // pure edge with yy = 0 gives 0, so edges do not count as corners.
            const float squares = (s.xx - s.yy) * (s.xx - s.yy) + 4.0f * s.xy * s.xy;
            out[i].c[0] = float(0.5 * (double(s.xx + s.yy) - std::sqrt(double(squares)))) * 100.0f;
        }
    });
}

std::vector<CornerCandidate> KLTFeatureDetection::process(const ZkTextureVec2& gradient) const
{
    if (!gradient.data())
        return {};
    ZkTextureF cornerMap;
    makeCornerMap(gradient, cornerMap);
    cornerMap.SetEdgeMethod(kZkEdgeMirror, kZkEdgeMirror);
    ZkTextureF meanMap(cornerMap);
    localMean(cornerMap, meanMap, 2 * featureSeparation);

    // One list per row, joined in row order.
    const int w = cornerMap.width(), h = cornerMap.height();
    const int x0 = cornerMap.xIndexer.offset, y0 = cornerMap.yIndexer.offset;
    std::vector<std::vector<CornerCandidate>> rows(static_cast<std::size_t>(h));
    const float t = cornerThreshold, a = featureSpread;
    // Each item appends only to the list of its own row, so the workers need no lock.
    forkItems(h, [&](int j) {
        const Zelkor::ZkPixF *c = cornerMap.row(j), *m = meanMap.row(j);
        for (int i = 0; i < w; ++i) {
            const float value = c[i].c[0], mean = m[i].c[0];
            // The spread moves the limit from the fixed threshold (0) to the local mean (1): t =
            // 0.2, a = 0.5 and mean 0.6 give 0.4. Skipping a zero mean protects the division
            // below, and the negated comparison also rejects NaN.
            if (mean == 0.0f || !(value >= t + a * (mean - t)))
                continue;
            // Positions are pixel centres, hence the half. Strength blends the value with its
            // ratio to the mean by the same spread: value 0.9, mean 0.6 and a = 0.5 give 1.2.
            rows[std::size_t(j)].push_back(
                {GvVec2(float(x0 + i) + 0.5f, float(y0 + j) + 0.5f), value + a * (value / mean - value)});
        }
    });
    std::vector<CornerCandidate> candidates;
    for (auto& list : rows)
        candidates.insert(candidates.end(), list.begin(), list.end());
    // A stable sort leaves equal strengths in row order, so the result does not depend on how the
    // rows were scheduled.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CornerCandidate& p, const CornerCandidate& q) { return p.strength > q.strength; });
    return candidates;
}

} // namespace Zelkor::Geomkit
