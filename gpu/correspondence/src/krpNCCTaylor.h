#pragma once

// The NCC data term of one window, linearised by Gauss-Newton (design note, 3.1): from the centred sums of
// the window, the damped target step v and the curvatures along it and across it. Shared by the data-term
// kernel and its tests.

#include <algorithm>
#include <array>
#include <cmath>

namespace KRP::NLTDE::Detail {

// Regularisation of the normalised patches, in luma units: below the quantisation step of 8-bit footage, so that
// weak texture (a plain wall, a concrete floor) still pulls; only windows that are flat to within it fade out.
inline constexpr float kNCCEpsilon = 0.001f;

// Centred sums over the window of the warped luma w, the reference luma r and the warped gradient (g_x, g_y).
struct NCCWindowSums {
    double ww = 0, rr = 0, wr = 0, xw = 0, yw = 0, xr = 0, yr = 0, xx = 0, xy = 0, yy = 0;
};

// (v_x, v_y, s_par, s_perp) of a window of `count` samples and half size h (the target is limited to h
// pixels); zeros where a value would not be finite. Always inlined, so that a row of windows vectorises.
[[gnu::always_inline]] inline std::array<float, 4> NCCTaylorCoefficients(NCCWindowSums const& c, int count, int h)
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
    // Every choice below is a two-way select (no branches), so that a row of windows vectorises.
    double const e1xFirst = mxy, e1yFirst = (mean + root) - mxx;
    double const alt1 = (mean + root) - myy;
    bool const second = e1xFirst * e1xFirst + e1yFirst * e1yFirst < alt1 * alt1 + mxy * mxy;
    double const e1xRaw = second ? alt1 : e1xFirst, e1yRaw = second ? mxy : e1yFirst;
    double const e1n = std::sqrt(e1xRaw * e1xRaw + e1yRaw * e1yRaw);
    double const e1x = e1n > 0.0 ? e1xRaw / e1n : 1.0, e1y = e1n > 0.0 ? e1yRaw / e1n : 0.0;
    // Rebuild M from the clamped eigenvalues.
    mxx = k1 * e1x * e1x + kk2 * e1y * e1y;
    mxy = (k1 - kk2) * e1x * e1y;
    myy = k1 * e1y * e1y + kk2 * e1x * e1x;
    double const damping = 0.05 * k1 + 1e-9;
    double const axx = mxx + damping, ayy = myy + damping;
    double const determinant = axx * ayy - mxy * mxy;
    double const sxFree = (ayy * grx - mxy * gry) / determinant;
    double const syFree = (axx * gry - mxy * grx) / determinant;
    double const stepLength = std::sqrt(sxFree * sxFree + syFree * syFree);
    double const limit = static_cast<double>(h) / stepLength;
    bool const longer = stepLength > h;
    double const sx = longer ? sxFree * limit : sxFree, sy = longer ? syFree * limit : syFree;
    bool const vanishes = !(std::sqrt(sx * sx + sy * sy) >= 1e-3);
    double const vx = vanishes ? 1e-3 * e1x : sx, vy = vanishes ? 1e-3 * e1y : sy;
    double const vn = std::sqrt(vx * vx + vy * vy);
    double const nx = vx / vn, ny = vy / vn;
    double const sPar = std::sqrt(std::max(0.0, nx * nx * mxx + 2 * nx * ny * mxy + ny * ny * myy));
    double const sPerp = std::sqrt(std::max(0.0, ny * ny * mxx - 2 * nx * ny * mxy + nx * nx * myy));
    float const fx = static_cast<float>(vx), fy = static_cast<float>(vy);
    float const fPar = static_cast<float>(sPar), fPerp = static_cast<float>(sPerp);
    // 0 when all four are finite, NaN otherwise (one comparison instead of four combined).
    float const probe = fx * 0.0f + fy * 0.0f + fPar * 0.0f + fPerp * 0.0f;
    bool const finite = probe == 0.0f;
    return {finite ? fx : 0.0f, finite ? fy : 0.0f, finite ? fPar : 0.0f, finite ? fPerp : 0.0f};
}

} // namespace KRP::NLTDE::Detail
