/*
 * Refines the displacement of an image window between two images by repeated least squares on
 * intensity differences. Each pass samples the second image at the predicted positions plus the
 * current displacement, builds 2x2 normal equations from the second image's gradients and adds the
 * solved step. The eigenvalues of the gradient matrix decide whether that step is a damped full
 * solve or a move along one direction only. The per-texel buffers are reused between calls, so two
 * threads must not track with the same object at once.
 */
#include "features/zkImageWindowTracker.h"

#include "features/zkBilinearSample.h"

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

ImageWindowTracker::ImageWindowTracker(int resolution)
{
    // The max with 1 keeps a zero or negative resolution from turning into a huge std::size_t. A
    // resolution of 8 reserves 64 texels; a larger window still works, because trackWindow resizes
    // the buffers.
    _residual.reserve(std::size_t(std::max(resolution, 1)) * std::size_t(std::max(resolution, 1)));
    _predicted.reserve(_residual.capacity());
}

template <class Predictor>
float ImageWindowTracker::trackWindow(GvVec2& displacement, GvBox2 window, const ZkTextureF& first,
                                      const ZkTextureF& second, const ZkTextureVec2& secondGradients, int maxIterations,
                                      float scale, Predictor predictor)
{
    if (maxIterations < 1 || !first.data()) {
        displacement = GvVec2(0.0f, 0.0f);
        return kNoResult;
    }
    const int left = first.xIndexer.offset, top = first.yIndexer.offset;
    // The window is widened to whole pixels, then clipped to the first image, with both ends
    // inclusive. In an image that starts at 0, xmin 2.3 and xmax 6.2 give columns 2 to 7, six in
    // all.
    const int x0 = std::max(int(std::floor(window.xmin)), left);
    const int x1 = std::min(int(std::ceil(window.xmax)), left + first.width() - 1);
    const int y0 = std::max(int(std::floor(window.ymin)), top);
    const int y1 = std::min(int(std::ceil(window.ymax)), top + first.height() - 1);
    if (x1 < x0 || y1 < y0) {
        displacement = GvVec2(0.0f, 0.0f);
        return kNoResult;
    }
    const int columns = x1 - x0 + 1;
    const std::size_t texels = std::size_t(columns) * std::size_t(y1 - y0 + 1);
    const auto at = [&](int x, int y) { return std::size_t(y - y0) * std::size_t(columns) + std::size_t(x - x0); };
    _residual.resize(texels);
    const auto residual = [&](int x, int y) -> float& { return _residual[at(x, y)]; };
    // Where the predictor puts each texel of the window: the same for every iteration.
    _predicted.resize(texels);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            _predicted[at(x, y)] = predictor(x, y, scale);

    // The caller's displacement is the starting point, so it must be set before the call. Steps
    // add up in double so that small ones are not rounded away.
    double dx = displacement.x, dy = displacement.y;
    float best = kNoResult;
    GvVec2 bestDisplacement(0.0f, 0.0f);
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        // Residuals over the whole window.
        float sumA = 0.0f, sumB = 0.0f;
        for (int y = y0; y <= y1; ++y) {
            const Zelkor::ZkPixF* a = first.texel(x0 - left, y - top);
            for (int x = x0; x <= x1; ++x, ++a) {
                const GvVec2 p = _predicted[at(x, y)];
                const float b = bilinearSample(second, float(double(p.x) + dx), float(double(p.y) + dy))[0];
                residual(x, y) = (*a)[0] - b;
                sumA += (*a)[0];
                sumB += b;
            }
        }
        // Removing the mean difference cancels a constant brightness offset: if the second image
        // is darker by 0.1 everywhere, the mean is 0.1 and the residuals become zero. It is taken
        // over the full window, last row and column included.
        const float mean = subtractMean ? (sumA - sumB) / float(columns * (y1 - y0 + 1)) : 0.0f;

        // Normal equations, the last column and row left out.
        double g00 = 0.0, g01 = 0.0, g11 = 0.0, r0 = 0.0, r1 = 0.0;
        float sumAbs = 0.0f, sumSquares = 0.0f;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const float e = residual(x, y) - mean;
                const GvVec2 p = _predicted[at(x, y)];
                const GvVec2 g = bilinearSample(secondGradients, float(double(p.x) + dx), float(double(p.y) + dy));
                g00 += double(g.x) * g.x;
                g01 += double(g.x) * g.y;
                g11 += double(g.y) * g.y;
                r0 += double(g.x) * e;
                r1 += double(g.y) * e;
                sumAbs += std::fabs(e);
                sumSquares += e * e;
                ++n;
            }
        if (n == 0)
            break; // nothing to score: a single row or column
        // Dividing both sides by n leaves an undamped solution unchanged, but makes the matrix a
        // per-pixel average, comparable with the damping term below whatever the window size.
        g00 /= n;
        g01 /= n;
        g11 /= n;
        r0 /= n;
        r1 /= n;

        const float t = float(g00 + g11);
        // Eigenvalues from trace and determinant; the clamp stops rounding from giving a negative
        // square root. For g00 = 4, g11 = 1 and g01 = 0, t is 5, q is 3, and the eigenvalues are 4
        // and 1.
        const float q = std::sqrt(std::max(0.0f, t * t - 4.0f * float(g00 * g11 - g01 * g01)));
        const float l1 = (t + q) * 0.5f, l2 = (t - q) * 0.5f;
        const float lmax = std::max(std::fabs(l1), std::fabs(l2)), lmin = std::min(std::fabs(l1), std::fabs(l2));
        float u0, u1;
        // A ratio up to 10 means there is gradient in both directions, so both components can be
        // solved. Damping grows with the mean squared residual and the ratio: 0.01 and 4 add 0.004
        // to the diagonal. Testing lmin first avoids a division by zero.
        if (lmin != 0.0f && lmax / lmin <= 10.0f) {
            const float damping = sumSquares / float(n) * (lmax / lmin) * 0.1f;
            const float a = float(g00) + damping, b = float(g01), d = float(g11) + damping;
            const float det = a * d - b * b;
            u0 = (d * float(r0) - b * float(r1)) / det;
            u1 = (a * float(r1) - b * float(r0)) / det;
        } else if (lmax == 0.0f) {
            return kNoResult; // a flat window
        } else {
            float v0, v1;
            if (g01 == 0.0) {
                v0 = g00 >= g11 ? 1.0f : 0.0f;
                v1 = 1.0f - v0;
            } else {
                // The eigenvector of the dominant eigenvalue follows from the first row of the
                // matrix, which is why g01 must not be zero here. With all three entries equal to
                // 1, l is 2 and the direction is (1, 1) before scaling.
                const float l = std::fabs(l2) < std::fabs(l1) ? l1 : l2;
                v0 = 1.0f;
                v1 = (l - float(g00)) / float(g01);
                const float norm = std::sqrt(v0 * v0 + v1 * v1);
                v0 /= norm;
                v1 /= norm;
            }
            // Only the motion across the edge is solved; the weak direction gets no step, since
            // its tiny eigenvalue would blow up noise.
            const float along = (v0 * float(r0) + v1 * float(r1)) / lmax;
            u0 = v0 * along;
            u1 = v1 * along;
        }
        dx += double(u0);
        dy += double(u1);
        if (sumAbs / float(n) < best) {
            best = sumAbs / float(n);
            bestDisplacement = GvVec2(float(dx), float(dy));
        }
        // Stops once the step is shorter than 0.001 pixel, the square root of 1e-6.
        if (u0 * u0 + u1 * u1 < 1e-6f)
            break;
    }
    displacement = bestDisplacement;
    return best;
}

// The template body lives in this source file, so other sources can link only against the
// predictors instantiated here. A new predictor type needs its own line.
template float ImageWindowTracker::trackWindow<PixelMotionPredictor>(GvVec2&, GvBox2, const ZkTextureF&, const ZkTextureF&,
                                                                     const ZkTextureVec2&, int, float, PixelMotionPredictor);
template float ImageWindowTracker::trackWindow<HomographyMotionPredictor>(GvVec2&, GvBox2, const ZkTextureF&,
                                                                          const ZkTextureF&, const ZkTextureVec2&, int,
                                                                          float, HomographyMotionPredictor);

} // namespace Zelkor::Geomkit
