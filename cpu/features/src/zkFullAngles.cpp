/*
 * Computes full-circle angles in radians, from 0 to 2 pi, for arrays of y and x by evaluating an
 * arctangent fit on the first octant and mirroring the result into the right one.
 */
#include "features/zkFullAngles.h"

#include <base/zkVectorClones.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Zelkor::Geomkit {

ZK_VECTOR_CLONES void fullAngles(const float* y, const float* x, float* out, int count)
{
    // atan(t) = t P(t^2) on [0, 1], within 1.4e-7 (a near-minimax fit in single precision).
    constexpr float kCoefficients[] = {0.9999993443489075f, -0.33329859375953674f, 0.19946566224098206f,
                                       -0.1390862911939621f, 0.09642196446657181f, -0.0559123158454895f,
                                       0.021862946450710297f, -0.004054563585668802f};
    constexpr float kPi = std::numbers::pi_v<float>;
    for (int i = 0; i < count; ++i) {
        const float ax = std::fabs(x[i]), ay = std::fabs(y[i]);
        const float larger = std::max(ax, ay), smaller = std::min(ax, ay);
        // Dividing the smaller by the larger keeps t in [0, 1], where the fit holds; (0, 0) gives
        // the angle 0.
        const float t = larger > 0.0f ? smaller / larger : 0.0f;
        const float z = t * t;
        float p = kCoefficients[7];
        for (int k = 6; k >= 0; --k)
            p = p * z + kCoefficients[k];
        float a = p * t;
        // For x = -1 and y = -2, t is 0.5 and a goes from 0.464 to 1.107, 2.034 and finally 4.249.
        a = ay > ax ? 0.5f * kPi - a : a;
        a = x[i] < 0.0f ? kPi - a : a;
        out[i] = y[i] < 0.0f ? 2.0f * kPi - a : a;
    }
}

} // namespace Zelkor::Geomkit
