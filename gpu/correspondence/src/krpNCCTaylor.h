#pragma once

// The NCC data term of one window, linearised by Gauss-Newton (design note, 3.1): from the centred sums of
// the window, the damped target step v and the curvatures along it and across it. Shared by the data-term
// kernel and its tests.

#include <algorithm>
#include <array>
#include <cmath>

namespace KRP::NLTDE::Detail {

// Regularisation of the normalised patches, in luma units.
inline constexpr float kNCCEpsilon = 0.01f;

// Centred sums over the window of the warped luma w, the reference luma r and the warped gradient (g_x, g_y).
struct NCCWindowSums {
    double ww = 0, rr = 0, wr = 0, xw = 0, yw = 0, xr = 0, yr = 0, xx = 0, xy = 0, yy = 0;
};

// (v_x, v_y, s_par, s_perp) of a window of `count` samples and half size h (the target is limited to h
// pixels); zeros where a value would not be finite.
inline std::array<float, 4> NCCTaylorCoefficients(NCCWindowSums const& c, int count, int h)
{
    double const floor = static_cast<double>(count) * kNCCEpsilon * kNCCEpsilon;
    double const dw = std::sqrt(std::max(c.ww, 0.0) + floor), dr = std::sqrt(std::max(c.rr, 0.0) + floor);
    double const ax = c.xw / dw, ay = c.yw / dw, bx = c.xr / dr, by = c.yr / dr;
    double const qw2 = std::max(c.ww, 0.0) / (dw * dw), qr = std::sqrt(std::max(c.rr, 0.0)) / dr;
    double const rho0 = c.wr / (dw * dr);
    double const grx = (bx - rho0 * ax) / dw, gry = (by - rho0 * ay) / dw;
    double const k2 = 2.0 - qw2;
    double mxx = qr * (c.xx - k2 * ax * ax) / (dw * dw);
    double mxy = qr * (c.xy - k2 * ax * ay) / (dw * dw);
    double myy = qr * (c.yy - k2 * ay * ay) / (dw * dw);
    // Eigen-decomposition; negative curvatures clamped to 0.
    double const mean = 0.5 * (mxx + myy), half = 0.5 * (mxx - myy);
    double const root = std::sqrt(half * half + mxy * mxy);
    double const k1 = std::max(mean + root, 0.0), kk2 = std::max(mean - root, 0.0);
    double e1x = mxy, e1y = (mean + root) - mxx;
    double const alt1 = (mean + root) - myy;
    if (e1x * e1x + e1y * e1y < alt1 * alt1 + mxy * mxy) {
        e1x = alt1;
        e1y = mxy;
    }
    double const e1n = std::sqrt(e1x * e1x + e1y * e1y);
    if (e1n > 0.0) {
        e1x /= e1n;
        e1y /= e1n;
    } else {
        e1x = 1.0;
        e1y = 0.0;
    }
    // Rebuild M from the clamped eigenvalues.
    mxx = k1 * e1x * e1x + kk2 * e1y * e1y;
    mxy = (k1 - kk2) * e1x * e1y;
    myy = k1 * e1y * e1y + kk2 * e1x * e1x;
    double const damping = 0.05 * k1 + 1e-9;
    double const axx = mxx + damping, ayy = myy + damping;
    double const determinant = axx * ayy - mxy * mxy;
    double sx = (ayy * grx - mxy * gry) / determinant;
    double sy = (axx * gry - mxy * grx) / determinant;
    double const stepLength = std::sqrt(sx * sx + sy * sy);
    if (stepLength > h) {
        sx *= h / stepLength;
        sy *= h / stepLength;
    }
    double vx = sx, vy = sy;
    if (!(std::sqrt(vx * vx + vy * vy) >= 1e-3)) {
        vx = 1e-3 * e1x;
        vy = 1e-3 * e1y;
    }
    double const vn = std::sqrt(vx * vx + vy * vy);
    double const nx = vx / vn, ny = vy / vn;
    double const sPar = std::sqrt(std::max(0.0, nx * nx * mxx + 2 * nx * ny * mxy + ny * ny * myy));
    double const sPerp = std::sqrt(std::max(0.0, ny * ny * mxx - 2 * nx * ny * mxy + nx * nx * myy));
    std::array<float, 4> result{static_cast<float>(vx), static_cast<float>(vy), static_cast<float>(sPar),
                                static_cast<float>(sPerp)};
    for (float r : result) {
        if (!std::isfinite(r)) {
            return {0.0f, 0.0f, 0.0f, 0.0f};
        }
    }
    return result;
}

} // namespace KRP::NLTDE::Detail
