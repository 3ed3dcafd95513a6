#pragma once

// The per-pixel primal step shared by the two-frame and three-frame primal kernels, and the spatial gather of
// the non-local prior shared by the primal kernels.

#include "krpNonLocalLinks.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace KRP::NLTDE::Detail {

inline float Clean(float v)
{
    return Finite(v) ? v : 0.0f;
}

inline float Mask01(Grid const& mask, int i, int j)
{
    float const m = mask(i, j);
    return Finite(m) ? std::clamp(m, 0.0f, 1.0f) : 0.0f;
}

inline float SoftThreshold(float z, float k)
{
    return z > k ? z - k : (z < -k ? z + k : 0.0f);
}

// The end of a primal step at one pixel, after the explicit terms: from u~ = (nx, ny), the proximal step of the
// linearised NCC term with weight theta and step tau around the fixed point (x0, y0) and the coefficients (v,
// s_par, s_perp), then the relaxed write u+ + a (u+ - u) from the field's value (ux, uy); a non-finite result
// gives the fixed point. Writes the new value into (nx, ny).
inline void FinishPrimalStep(float& nx, float& ny, float ux, float uy, float x0, float y0, float tau, float theta,
                             float vx, float vy, float sPar, float sPerp, float relax)
{
    float const length = std::sqrt(vx * vx + vy * vy);
    if (theta > 0.0f && length > 0.0f && sPar + sPerp > 0.0f) {
        float const ex = vx / length, ey = vy / length;
        float const zx = nx - x0, zy = ny - y0;
        float const zPar = length + SoftThreshold(ex * zx + ey * zy - length, tau * theta * sPar);
        float const zPerp = SoftThreshold(-ey * zx + ex * zy, tau * theta * sPerp);
        nx = x0 + zPar * ex - zPerp * ey;
        ny = y0 + zPar * ey + zPerp * ex;
    }
    nx += relax * (nx - ux);
    ny += relax * (ny - uy);
    bool const finite = Finite(nx) && Finite(ny);
    nx = finite ? nx : Clean(x0);
    ny = finite ? ny : Clean(y0);
}

// The scalars of a run: the first pixel's centre (column, row), the level's size and the step's parameters.
struct PrimalRowParams {
    float column, row, width, height, lambda, keep, stepA, stepB, relax;
};

// Finite without a library call, so that the row loop below vectorises: false for NaN and both infinities.
inline bool FiniteValue(float v)
{
    return std::fabs(v) <= std::numeric_limits<float>::max();
}

// The choices below are chains of two-way selects, which the compiler turns into vector blends (nested
// choices of three values it leaves as branches).
inline float Clamp01(float v)
{
    float const top = v > 1.0f ? 1.0f : v;
    return v < 0.0f ? 0.0f : top;
}

// SoftThreshold as two selects: the same value for every z and k.
inline float SoftThresholdSelect(float z, float k)
{
    float const below = z < -k ? z + k : 0.0f;
    return z > k ? z - k : below;
}

// The primal step of a run of pixels without coherence and alignment (apply's arithmetic, operation for
// operation, so the results are bit for bit apply's), written without branches: both sides of every choice
// are computed and one is selected, which lets the compiler step eight pixels at a time. Always inlined, so that
// each clone below compiles it for its own instruction set (out of line it would be baseline code only).
// Rows: the field (pux, puy), the fixed point (px0, py0), the occlusions, the mask (unread without one), the
// data term's coefficients (pvx, pvy, pPar, pPerp), the gathers (pgx, pgy, pS) and the curvature pL of the
// explicit terms (0 without them).
template <bool Masked>
[[gnu::always_inline]] inline void PrimalRowOf(float* __restrict pux, float* __restrict puy,
                                               float const* __restrict px0, float const* __restrict py0,
                                               float const* __restrict po, float const* __restrict pm,
                                               float const* __restrict pvx, float const* __restrict pvy,
                                               float const* __restrict pPar, float const* __restrict pPerp,
                                               float const* __restrict pgx, float const* __restrict pgy,
                                               float const* __restrict pS, float const* __restrict pL,
                                               PrimalRowParams const& p, int count)
{
    float const column = p.column, row = p.row, width = p.width, height = p.height;
    float const lambda = p.lambda, keep = p.keep, stepA = p.stepA, stepB = p.stepB, relax = p.relax;
    for (int x = 0; x < count; ++x) {
        float const ux = pux[x], uy = puy[x];
        float const x0 = px0[x], y0 = py0[x];
        float const o = po[x];
        float const clamped = Clamp01(o);
        float const occluded = FiniteValue(o) ? clamped : 1.0f;
        float m = 1.0f;
        if constexpr (Masked) {
            float const mv = pm[x];
            float const mc = Clamp01(mv);
            m = FiniteValue(mv) ? mc : 0.0f;
        }
        float const denominator = stepB * pS[x] + pL[x];
        float const tau = stepA / (denominator < 1e-6f ? 1e-6f : denominator); // std::max's choice, NaN kept
        float nx = ux - tau * pgx[x], ny = uy - tau * pgy[x];
        float const ax = (column + static_cast<float>(x)) + x0, ay = row + y0;
        float theta = lambda * m * (1.0f - (1.0f - keep) * occluded);
        theta = ax >= 0.0f ? theta : 0.0f;
        theta = ay >= 0.0f ? theta : 0.0f;
        theta = ax <= width ? theta : 0.0f;
        theta = ay <= height ? theta : 0.0f;
        float const vx = pvx[x], vy = pvy[x], sPar = pPar[x], sPerp = pPerp[x];
        float const length = std::sqrt(vx * vx + vy * vy);
        float const ex = vx / length, ey = vy / length;
        float const zx = nx - x0, zy = ny - y0;
        float const kPar = tau * theta * sPar, kPerp = tau * theta * sPerp;
        float const along = ex * zx + ey * zy - length, across = -ey * zx + ex * zy;
        float const zPar = length + SoftThresholdSelect(along, kPar);
        float const zPerp = SoftThresholdSelect(across, kPerp);
        float px = x0 + zPar * ex - zPerp * ey, py = y0 + zPar * ey + zPerp * ex;
        px = sPar + sPerp > 0.0f ? px : nx; // the data term's step where theta, |v| and s_par + s_perp are > 0
        py = sPar + sPerp > 0.0f ? py : ny;
        px = length > 0.0f ? px : nx;
        py = length > 0.0f ? py : ny;
        nx = theta > 0.0f ? px : nx;
        ny = theta > 0.0f ? py : ny;
        nx += relax * (nx - ux);
        ny += relax * (ny - uy);
        float const cleanX0 = FiniteValue(x0) ? x0 : 0.0f, cleanY0 = FiniteValue(y0) ? y0 : 0.0f;
        float outX = FiniteValue(nx) ? nx : cleanX0, outY = FiniteValue(nx) ? ny : cleanY0;
        outX = FiniteValue(ny) ? outX : cleanX0;
        outY = FiniteValue(ny) ? outY : cleanY0;
        pux[x] = outX;
        puy[x] = outY;
    }
}

#define KRP_PRIMAL_ROW_ARGUMENTS                                                                              \
    float *__restrict pux, float *__restrict puy, float const *__restrict px0, float const *__restrict py0,     \
        float const *__restrict po, float const *__restrict pm, float const *__restrict pvx,                    \
        float const *__restrict pvy, float const *__restrict pPar, float const *__restrict pPerp,               \
        float const *__restrict pgx, float const *__restrict pgy, float const *__restrict pS,                   \
        float const *__restrict pL, PrimalRowParams const &p, int count

KRP_VECTOR_CLONES inline void PrimalRowUnmasked(KRP_PRIMAL_ROW_ARGUMENTS)
{
    PrimalRowOf<false>(pux, puy, px0, py0, po, pm, pvx, pvy, pPar, pPerp, pgx, pgy, pS, pL, p, count);
}

KRP_VECTOR_CLONES inline void PrimalRowMasked(KRP_PRIMAL_ROW_ARGUMENTS)
{
    PrimalRowOf<true>(pux, puy, px0, py0, po, pm, pvx, pvy, pPar, pPerp, pgx, pgy, pS, pL, p, count);
}
#undef KRP_PRIMAL_ROW_ARGUMENTS

// Explicit coherence over a run of count pixels of row j from column i0 (PrimalStep::apply's arithmetic,
// operation for operation, so the values are apply's bit for bit), written without branches so that it
// vectorises: the other field of a w x h level is read by gathers from its channel planes ox and oy (stride
// samples between rows), at (0, 0) where the arrival leaves the field, and every choice is a select. Adds into
// the gathers g and sets the curvature L.
KRP_VECTOR_CLONES inline void CoherenceRow(float const* __restrict pux, float const* __restrict puy,
                                           float const* __restrict po, float const* __restrict ox,
                                           float const* __restrict oy, int stride, int i0, int j, int w, int h,
                                           float gamma, float kappa, float* __restrict gx, float* __restrict gy,
                                           float* __restrict L, int count)
{
    float const maxX = static_cast<float>(w - 1), maxY = static_cast<float>(h - 1), row = static_cast<float>(j);
    for (int x = 0; x < count; ++x) {
        float const ux = pux[x], uy = puy[x];
        float const ax = static_cast<float>(i0 + x) + ux, ay = row + uy;
        bool const arrives = (ax >= 0.0f) & (ay >= 0.0f) & (ax <= maxX) & (ay <= maxY);
        float const sx = arrives ? ax : 0.0f, sy = arrives ? ay : 0.0f;
        int const xi = std::min(static_cast<int>(sx), w - 1), yj = std::min(static_cast<int>(sy), h - 1);
        int const xi1 = std::min(xi + 1, w - 1), yj1 = std::min(yj + 1, h - 1);
        float const fx = sx - static_cast<float>(xi), fy = sy - static_cast<float>(yj);
        int const a = yj * stride + xi, b = yj * stride + xi1, c = yj1 * stride + xi, d = yj1 * stride + xi1;
        float const topX = ox[a] + fx * (ox[b] - ox[a]), bottomX = ox[c] + fx * (ox[d] - ox[c]);
        float const topY = oy[a] + fx * (oy[b] - oy[a]), bottomY = oy[c] + fx * (oy[d] - oy[c]);
        float const rx = ux + (topX + fy * (bottomX - topX)), ry = uy + (topY + fy * (bottomY - topY));
        float const r = std::sqrt(rx * rx + ry * ry);
        float const o = po[x];
        float const occluded = FiniteValue(o) ? Clamp01(o) : 1.0f;
        float const g = gamma * (1.0f - occluded);
        bool const adds = arrives & FiniteValue(r);
        float const f = g / (kappa < r ? r : kappa); // std::max(kappa, r)
        gx[x] = adds ? gx[x] + f * rx : gx[x];
        gy[x] = adds ? gy[x] + f * ry : gy[x];
        L[x] = adds ? 0.0f + g / kappa : 0.0f;
    }
}

// The part of a primal step after the prior's gather (design note, 4.3): explicit coherence with the other
// field (Huber on u(p) + v(p + u(p)), off at occlusions and where the arrival leaves the other field) and
// alignment (mu (u_y - t_A)); tau = A / max(B S + L, 1e-6), u~ = u - tau (g + grad C + grad A); the proximal
// step of the linearised NCC term theta (s_par |n.(u - u0) - |v|| + s_perp |n_perp.(u - u0)|), with
// theta = lambda m (1 - (1 - f) o) chi and chi = 0 where the match u0 leaves the picture; then the relaxed
// write u+ + a (u+ - u) (a = 0 for the two-frame solver); a non-finite result gives the fixed point.
struct PrimalStep {
    Grid fixed, coefficients, occlusions, mask, other, u;
    bool masked = false;
    float lambda = 0, keep = 0, gamma = 0, kappa = 1e-6f, stepA = 1, stepB = 3, mu = 0, relax = 0;
    std::array<float, 6> block{};

    // Binds the fixed point, the coefficients, the occlusions and, when masked, the mask from image `index` on;
    // returns the index after them.
    std::size_t bindData(Launch const& launch, std::size_t index, bool withMask)
    {
        fixed = GridOf(launch, index++);
        coefficients = GridOf(launch, index++);
        occlusions = GridOf(launch, index++);
        masked = withMask;
        if (withMask) {
            mask = GridOf(launch, index++);
        }
        return index;
    }

    // Reads the scalar parameters from index `first` on: lambda, f, gamma, kappa, A, B, mu, block.
    void readParams(Launch const& launch, std::size_t first)
    {
        lambda = launch.param<float>(first);
        keep = launch.param<float>(first + 1);
        gamma = launch.param<float>(first + 2);
        kappa = std::max(launch.param<float>(first + 3), 1e-6f);
        stepA = launch.param<float>(first + 4);
        stepB = launch.param<float>(first + 5);
        mu = launch.param<float>(first + 6);
        block = launch.param<std::array<float, 6>>(first + 7);
    }

    void apply(int i, int j, float gx, float gy, float S) const
    {
        int const w = u.width, h = u.height;
        float const ux = u(i, j, 0), uy = u(i, j, 1);
        float const x0 = fixed(i, j, 0), y0 = fixed(i, j, 1);
        float const occluded = Finite(occlusions(i, j)) ? std::clamp(occlusions(i, j), 0.0f, 1.0f) : 1.0f;
        float const m = masked ? Mask01(mask, i, j) : 1.0f;
        float L = 0.0f;
        if (gamma > 0.0f && other.width == w && other.height == h && other.channels >= 2) {
            float const ax = static_cast<float>(i) + ux, ay = static_cast<float>(j) + uy;
            if (ax >= 0.0f && ay >= 0.0f && ax <= static_cast<float>(w - 1) && ay <= static_cast<float>(h - 1)) {
                float const rx = ux + other.bilinear(ax, ay, 0), ry = uy + other.bilinear(ax, ay, 1);
                float const r = std::sqrt(rx * rx + ry * ry);
                float const g = gamma * (1.0f - occluded);
                if (Finite(r)) {
                    float const f = g / std::max(kappa, r);
                    gx += f * rx;
                    gy += f * ry;
                    L += g / kappa;
                }
            }
        }
        if (mu != 0.0f) {
            float const x = static_cast<float>(i), y = static_cast<float>(j);
            float const denominator = block[3] * x + block[4] * y + block[5];
            float const target = (block[0] * x + block[1] * y + block[2]) / denominator - y;
            if (std::fabs(denominator) >= 1e-6f && Finite(target)) {
                gy += mu * (uy - target);
                L += std::fabs(mu);
            }
        }
        float const tau = stepA / std::max(stepB * S + L, 1e-6f);
        float nx = ux - tau * gx, ny = uy - tau * gy;
        float const ax = static_cast<float>(i) + 0.5f + x0, ay = static_cast<float>(j) + 0.5f + y0;
        bool const arrives = ax >= 0.0f && ay >= 0.0f && ax <= static_cast<float>(w) && ay <= static_cast<float>(h);
        float const theta = arrives ? lambda * m * (1.0f - (1.0f - keep) * occluded) : 0.0f;
        FinishPrimalStep(nx, ny, ux, uy, x0, y0, tau, theta, coefficients(i, j, 0), coefficients(i, j, 1),
                         coefficients(i, j, 2), coefficients(i, j, 3), relax);
        u(i, j, 0) = nx;
        u(i, j, 1) = ny;
    }

    // Explicit coherence with the other field at columns [x0, x0 + count) of row j, as apply adds it: into the
    // gathers g and into the curvature L (set to 0 first, and left so without coherence); by CoherenceRow over
    // contiguous rows.
    void addCoherence(int j, int x0, int count, float* gx, float* gy, float* L) const
    {
        bool const coherence = gamma > 0.0f && other.width == u.width && other.height == u.height && other.channels >= 2;
        int const w = u.width, h = u.height;
        if (coherence && u.image.rowsContiguous() && occlusions.image.rowsContiguous() &&
            other.image.rowsContiguous()) {
            CoherenceRow(&u(x0, j, 0), &u(x0, j, 1), &occlusions(x0, j), &other(0, 0, 0), &other(0, 0, 1),
                         static_cast<int>(other.image.rowStride), x0, j, w, h, gamma, kappa, gx, gy, L, count);
            return;
        }
        for (int x = 0; x < count; ++x) {
            L[x] = 0.0f;
            if (!coherence) {
                continue;
            }
            int const i = x0 + x;
            float const ux = u(i, j, 0), uy = u(i, j, 1);
            float const ax = static_cast<float>(i) + ux, ay = static_cast<float>(j) + uy;
            if (ax >= 0.0f && ay >= 0.0f && ax <= static_cast<float>(w - 1) && ay <= static_cast<float>(h - 1)) {
                float const occluded = Finite(occlusions(i, j)) ? std::clamp(occlusions(i, j), 0.0f, 1.0f) : 1.0f;
                float const rx = ux + other.bilinear(ax, ay, 0), ry = uy + other.bilinear(ax, ay, 1);
                float const r = std::sqrt(rx * rx + ry * ry);
                float const g = gamma * (1.0f - occluded);
                if (Finite(r)) {
                    float const f = g / std::max(kappa, r);
                    gx[x] += f * rx;
                    gy[x] += f * ry;
                    L[x] += g / kappa;
                }
            }
        }
    }

    // The step at columns [x0, x1) of row j with the gathers g and S given per column (index x - x0), by row
    // loops over contiguous rows when alignment takes no part (the default set-ups): coherence added pixel by
    // pixel (it samples the other field), then the same arithmetic as apply in a loop that vectorises. L is
    // scratch for x1 - x0 values; g takes the coherence.
    void applyRow(int j, int x0, int x1, float* gx, float* gy, float const* S, float* L) const
    {
        bool const contiguous = u.image.rowsContiguous() && fixed.image.rowsContiguous() &&
                                coefficients.image.rowsContiguous() && occlusions.image.rowsContiguous() &&
                                (!masked || mask.image.rowsContiguous());
        if (mu != 0.0f || !contiguous || x1 <= x0) {
            for (int i = x0; i < x1; ++i) {
                apply(i, j, gx[i - x0], gy[i - x0], S[i - x0]);
            }
            return;
        }
        addCoherence(j, x0, x1 - x0, gx, gy, L);
        PrimalRowParams const params{static_cast<float>(x0) + 0.5f, static_cast<float>(j) + 0.5f,
                                     static_cast<float>(u.width), static_cast<float>(u.height), lambda, keep, stepA,
                                     stepB, relax};
        auto const row = masked ? PrimalRowMasked : PrimalRowUnmasked;
        row(&u(x0, j, 0), &u(x0, j, 1), &fixed(x0, j, 0), &fixed(x0, j, 1), &occlusions(x0, j),
            masked ? &mask(x0, j) : nullptr, &coefficients(x0, j, 0), &coefficients(x0, j, 1), &coefficients(x0, j, 2),
            &coefficients(x0, j, 3), gx, gy, S, L, params, x1 - x0);
    }
};

// Both components of row j limited to [-limit, limit] (NaN stays NaN), as the clamp of the image operations: the
// primal steps' limit to the level's diagonal.
inline void ClampRow(Grid const& u, int j, float limit)
{
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < u.width; ++i) {
            float& value = u(i, j, c);
            float const v = value < -limit ? -limit : value;
            value = v > limit ? limit : v;
        }
    }
}

// The spatial gather of pixel (i, j) from the duals and weights of a w x h level:
// g = sum_k [w_k(p - o_k) y_k(p - o_k) - w_k(p) y_k(p)], S = the sum of those weights.
template <bool Checked>
inline void GatherSpatial(Grid const& dual, Grid const& weights, int n, int w, int h, int i, int j, float& gx, float& gy,
                   float& S)
{
    gx = gy = S = 0.0f;
    for (int k = 0; k < n; ++k) {
        LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
        int const own = LinkColumn(k, i, w);
        float const wo = weights(own, j);
        gx -= wo * dual(own, j, 0);
        gy -= wo * dual(own, j, 1);
        S += wo;
        int const pi = i - o.dx, pj = j - o.dy;
        if (Checked && !(pi >= 0 && pi < w && pj >= 0 && pj < h)) {
            continue;
        }
        int const back = LinkColumn(k, pi, w);
        float const wb = weights(back, pj);
        gx += wb * dual(back, pj, 0);
        gy += wb * dual(back, pj, 1);
        S += wb;
    }
}

// One link's share of the gathers of a run of count pixels: g += w_b y_b - w_o y_o and S += w_o + w_b, the
// link's own weights and duals (w_o, y_o) and those of the link that ends at the pixel (w_b, y_b).
KRP_VECTOR_CLONES inline void GatherLinkRow(float* __restrict gx, float* __restrict gy, float* __restrict S,
                                            float const* __restrict wo, float const* __restrict yox,
                                            float const* __restrict yoy, float const* __restrict wb,
                                            float const* __restrict ybx, float const* __restrict yby, int count)
{
    for (int x = 0; x < count; ++x) {
        gx[x] += wb[x] * ybx[x] - wo[x] * yox[x];
        gy[x] += wb[x] * yby[x] - wo[x] * yoy[x];
        S[x] += wo[x] + wb[x];
    }
}

// One link's share of the gathers of a run of count pixels in GatherSpatial's order: first the link's own
// weights and duals, g -= w_o y_o and S += w_o, then, where the link that ends at the pixel starts inside the
// level (from column `back` on), g += w_b y_b and S += w_b.
KRP_VECTOR_CLONES inline void GatherOwnLinkRow(float* __restrict gx, float* __restrict gy, float* __restrict S,
                                               float const* __restrict wo, float const* __restrict yox,
                                               float const* __restrict yoy, int count)
{
    for (int x = 0; x < count; ++x) {
        gx[x] -= wo[x] * yox[x];
        gy[x] -= wo[x] * yoy[x];
        S[x] += wo[x];
    }
}

KRP_VECTOR_CLONES inline void GatherBackLinkRow(float* __restrict gx, float* __restrict gy, float* __restrict S,
                                                float const* __restrict wb, float const* __restrict ybx,
                                                float const* __restrict yby, int count)
{
    for (int x = 0; x < count; ++x) {
        gx[x] += wb[x] * ybx[x];
        gy[x] += wb[x] * yby[x];
        S[x] += wb[x];
    }
}

// The spatial gathers of a row by row loops over contiguous rows, into arrays indexed from the row's first
// column: the Main kernels' form (every link end inside the level) and GatherSpatial<true>'s (any column).
struct RowGather {
    std::vector<float> gx, gy, S, L; // L: scratch of the primal step's row loop

    static bool Contiguous(Grid const& dual, Grid const& weights)
    {
        return dual.image.rowsContiguous() && weights.image.rowsContiguous();
    }

    // Zeroed arrays for count columns.
    void reset(int count)
    {
        std::size_t const n = static_cast<std::size_t>(std::max(0, count));
        gx.assign(n, 0.0f);
        gy.assign(n, 0.0f);
        S.assign(n, 0.0f);
        L.resize(n);
    }

    // Columns [x0, x1) of row j, every link end inside the level, at array index x - first.
    void inner(Grid const& dual, Grid const& weights, int n, int w, int j, int first, int x0, int x1)
    {
        int const m = x1 - x0;
        if (m <= 0) {
            return;
        }
        float* const px = &gx[static_cast<std::size_t>(x0 - first)];
        float* const py = &gy[static_cast<std::size_t>(x0 - first)];
        float* const ps = &S[static_cast<std::size_t>(x0 - first)];
        for (int k = 0; k < n; ++k) {
            LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
            float const* const wo = &weights(LinkColumn(k, x0, w), j);
            float const* const yox = &dual(LinkColumn(k, x0, w), j, 0);
            float const* const yoy = &dual(LinkColumn(k, x0, w), j, 1);
            float const* const wb = &weights(LinkColumn(k, x0 - o.dx, w), j - o.dy);
            float const* const ybx = &dual(LinkColumn(k, x0 - o.dx, w), j - o.dy, 0);
            float const* const yby = &dual(LinkColumn(k, x0 - o.dx, w), j - o.dy, 1);
            GatherLinkRow(px, py, ps, wo, yox, yoy, wb, ybx, yby, m);
        }
    }

    // Columns [x0, x1) of row j, every link end inside the level, at index x - x0; false when a view's rows are
    // not contiguous.
    bool fast(Grid const& dual, Grid const& weights, int n, int w, int j, int x0, int x1)
    {
        if (!Contiguous(dual, weights)) {
            return false;
        }
        reset(x1 - x0);
        inner(dual, weights, n, w, j, x0, x0, x1);
        return true;
    }

    // Columns [x0, x1) of row j of a w x h level, the same values as GatherSpatial<true>, at index x - first.
    void checked(Grid const& dual, Grid const& weights, int n, int w, int h, int j, int first, int x0, int x1)
    {
        int const m = x1 - x0;
        if (m <= 0) {
            return;
        }
        float* const px = &gx[static_cast<std::size_t>(x0 - first)];
        float* const py = &gy[static_cast<std::size_t>(x0 - first)];
        float* const ps = &S[static_cast<std::size_t>(x0 - first)];
        for (int k = 0; k < n; ++k) {
            LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
            GatherOwnLinkRow(px, py, ps, &weights(LinkColumn(k, x0, w), j), &dual(LinkColumn(k, x0, w), j, 0),
                             &dual(LinkColumn(k, x0, w), j, 1), m);
            int const pj = j - o.dy;
            int const back = std::max(x0, o.dx); // the first column whose link back starts inside the level
            if (pj < 0 || pj >= h || back >= x1) {
                continue;
            }
            int const skip = back - x0;
            GatherBackLinkRow(px + skip, py + skip, ps + skip, &weights(LinkColumn(k, back - o.dx, w), pj),
                              &dual(LinkColumn(k, back - o.dx, w), pj, 0), &dual(LinkColumn(k, back - o.dx, w), pj, 1),
                              x1 - back);
        }
    }
};

// The primal step of the whole row j of the level as the primal updater's launches make it: the Main kernel
// over the columns at least kBorder pixels from every edge, the Boundary kernels, every link end tested, over
// the rest; by row loops where the views are contiguous, else pixel by pixel.
inline void PrimalStepOfRow(PrimalStep const& step, Grid const& dual, Grid const& weights, int n, int j,
                            RowGather& gather)
{
    int const w = step.u.width, h = step.u.height;
    int const top = std::min(kBorder, h), bottom = std::max(h - kBorder, top);
    int const left = std::min(kBorder, w), right = std::max(w - kBorder, left);
    bool const border = j < top || j >= bottom;
    if (RowGather::Contiguous(dual, weights)) {
        gather.reset(w);
        if (border) {
            gather.checked(dual, weights, n, w, h, j, 0, 0, w);
        } else {
            gather.checked(dual, weights, n, w, h, j, 0, 0, left);
            gather.inner(dual, weights, n, w, j, 0, left, right);
            gather.checked(dual, weights, n, w, h, j, 0, right, w);
        }
        step.applyRow(j, 0, w, gather.gx.data(), gather.gy.data(), gather.S.data(), gather.L.data());
        return;
    }
    auto const pixels = [&](auto checked, int x0, int x1) {
        for (int i = x0; i < x1; ++i) {
            float gx, gy, S;
            GatherSpatial<decltype(checked)::value>(dual, weights, n, w, h, i, j, gx, gy, S);
            step.apply(i, j, gx, gy, S);
        }
    };
    if (border) {
        pixels(std::true_type{}, 0, w);
        return;
    }
    pixels(std::true_type{}, 0, left);
    pixels(std::false_type{}, left, right);
    pixels(std::true_type{}, right, w);
}

} // namespace KRP::NLTDE::Detail
