/*
 * Clips segments to a rectangle and finds real quadratic roots, handing results back through the
 * arguments and returning a code or root count.
 */
#include "draw/zkMath.h"

#include <algorithm>
#include <cmath>

namespace Zelkor::Math {

int ClipLine(float* t0, float* t1, float* x0, float* y0, float* x1, float* y1, float xmin, float ymin, float xmax,
             float ymax)
{
    const float dx = *x1 - *x0;
    const float dy = *y1 - *y0;
    // A segment with an end that is not a finite number has no part that could be drawn.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return kClipOutside;
    // A segment this short is tested as a point, with the borders counted as outside, and t0 and
    // t1 are left unwritten.
    if (std::fabs(double(dx)) < 1e-6 && std::fabs(double(dy)) < 1e-6) {
        const bool inside = xmin < *x0 && *x0 < xmax && ymin < *y0 && *y0 < ymax;
        return inside ? kClipInside : kClipOutside;
    }
    *t0 = 0.0f;
    *t1 = 1.0f;
    // Each edge is the condition p t >= q.
    const float p[4] = {dx, -dx, dy, -dy};
    const float q[4] = {xmin - *x0, *x0 - xmax, ymin - *y0, *y0 - ymax};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0f) {
            if (q[i] > 0.0f)
                return kClipOutside;
            continue;
        }
        // For x from -5 to 15 and limits 0 and 10, the first edge gives 5 / 20 = 0.25 for t0 and
        // the second -15 / -20 = 0.75 for t1.
        const float r = q[i] / p[i];
        if (p[i] > 0.0f) {
            if (r > *t1)
                return kClipOutside;
            *t0 = std::max(*t0, r);
        } else {
            if (r < *t0)
                return kClipOutside;
            *t1 = std::min(*t1, r);
        }
    }
    const float sx = *x0, sy = *y0;
    int code = kClipInside;
    if (*t1 < 1.0f) {
        *x1 = sx + *t1 * dx;
        *y1 = sy + *t1 * dy;
        code |= kClipEndMoved;
    }
    if (*t0 > 0.0f) {
        *x0 = sx + *t0 * dx;
        *y0 = sy + *t0 * dy;
        code |= kClipStartMoved;
    }
    return code;
}

} // namespace Zelkor::Math

int ZkQuadraticRoots(double& r1, double& r2, double a, double b, double c)
{
    const double eps = 4.70197740328915e-38; // 2^-124
    if (std::fabs(a) < eps) {
        if (std::fabs(b) < eps)
            return 0;
        r1 = r2 = -c / b;
        return 1;
    }
    const float d = float(b * b - 4.0 * a * c);
    // The negated test also turns away NaN, and a double root counts as none.
    if (!(d > eps))
        return 0;
    // Giving the square root the sign of b avoids cancellation: 1, -3, 2 gives q = 2 and the roots
    // 2 and 1.
    const float q = float(-0.5 * (b + (b >= 0.0 ? 1.0 : -1.0) * std::sqrt(double(d))));
    r1 = q / a;
    r2 = c / q;
    return 2;
}
