#pragma once

#include <imaging/zkBox.h>
#include <imaging/zkTexture.h>
#include <imaging/zkVector.h>

#include <array>
#include <cmath>
#include <vector>

namespace Zelkor::Geomkit {

// Where a texel of the first image is predicted in the second: its own centre.
struct PixelMotionPredictor {
    GvVec2 operator()(int x, int y, float /*scale*/) const { return {float(x) + 0.5f, float(y) + 0.5f}; }
};

// Where a texel of the first image is predicted in the second by a homography of feature coordinates
// (row order h0 .. h8); scale is the number of level pixels per feature unit. A texel whose w vanishes
// keeps its own centre.
struct HomographyMotionPredictor {
    std::array<float, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

    GvVec2 operator()(int x, int y, float scale) const
    {
        const float u = (float(x) + 0.5f) / scale, v = (float(y) + 0.5f) / scale;
        const float w = h[6] * u + h[7] * v + h[8];
        if (!(std::fabs(w) > 1.1754944e-38f))
            return {float(x) + 0.5f, float(y) + 0.5f};
        return {scale * (h[0] * u + h[1] * v + h[2]) / w, scale * (h[3] * u + h[4] * v + h[5]) / w};
    }
};

// Lucas-Kanade tracking of one window of a first image into a second image at one pyramid level: the
// second image is sampled where the predictor puts the window's texels, shifted by a displacement, and
// the displacement is updated from the 2x2 normal equations of the residuals and the second image's
// gradients, damped when well conditioned and along the dominant direction only when not. One tracker
// per worker thread, reused for every window.
class ImageWindowTracker {
public:
    static constexpr float kNoResult = 3.4028235e38f;

    // Room for windows up to resolution x resolution texels without allocating.
    explicit ImageWindowTracker(int resolution = 32);

    // Refines displacement (level pixels, in and out) for the window [xmin, xmax] x [ymin, ymax] (level
    // pixels, clamped to the first image) and returns the best mean absolute residual, or kNoResult when
    // no iterate could be scored. A flat window stops at once, leaving the displacement as it was.
    template <class Predictor>
    float trackWindow(GvVec2& displacement, GvBox2 window, const ZkTextureF& first, const ZkTextureF& second,
                      const ZkTextureVec2& secondGradients, int maxIterations, float scale, Predictor predictor);

    // Removes the mean brightness difference of the two windows from the residuals.
    bool subtractMean = false;

private:
    std::vector<float> _residual;
    std::vector<GvVec2> _predicted;
};

} // namespace Zelkor::Geomkit
