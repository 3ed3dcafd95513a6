#pragma once

// The dual step of the non-local Huber prior over one row, shared by the dual kernels and the fused iteration
// of the two-frame solver, per link and component (the weight cancels out of the preconditioned step):
//     y = clip((y + s/2 (u(q) - u(p))) / (1 + s eps / 2)),  s the dual step balance;
// links of weight 0 (or leaving the level) hold 0. With fresh, the previous duals are taken as 0 (the first
// step of a warp) and are not read.

#include "krpNonLocalLinks.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"

#include <algorithm>

namespace KRP::NLTDE::Detail {

struct DualStep {
    Grid u, dual, weights;
    int n = 0;
    float gain = 0.0f;
    float shrink = 1.0f;
    bool fresh = false;

    static float Clip(float v)
    {
        return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
    }

    // Whether every view's rows are contiguous, for the row loops of rowFast.
    bool contiguous() const
    {
        return u.image.rowsContiguous() && dual.image.rowsContiguous() && weights.image.rowsContiguous();
    }

    // Columns [x0, x1) of row j by row loops over contiguous views, anywhere in the level: per link, the columns
    // whose partner lies inside the level by LinkRow, the others 0 (as the per-pixel loop leaves them).
    void rowFast(int j, int x0, int x1) const
    {
        int const w = u.width, h = u.height;
        for (int k = 0; k < n && x1 > x0; ++k) {
            LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
            bool const partnerRow = j + o.dy >= 0 && j + o.dy < h;
            int const end = partnerRow ? std::clamp(w - o.dx, x0, x1) : x0;
            float const* const wk = &weights(LinkColumn(k, x0, w), j);
            float* const yx = &dual(LinkColumn(k, x0, w), j, 0);
            float* const yy = &dual(LinkColumn(k, x0, w), j, 1);
            if (end > x0) {
                LinkRow(&u(x0, j, 0), &u(x0 + o.dx, j + o.dy, 0), &u(x0, j, 1), &u(x0 + o.dx, j + o.dy, 1), wk, yx,
                        yy, end - x0, gain, shrink, fresh);
            }
            std::fill(yx + (end - x0), yx + (x1 - x0), 0.0f);
            std::fill(yy + (end - x0), yy + (x1 - x0), 0.0f);
        }
    }

    // Columns [x0, x1) of row j pixel by pixel; Checked tests every link end against the level.
    template <bool Checked>
    void pixels(int j, int x0, int x1) const
    {
        int const w = u.width, h = u.height;
        for (int i = x0; i < x1; ++i) {
            float const ux = u(i, j, 0), uy = u(i, j, 1);
            for (int k = 0; k < n; ++k) {
                LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
                int const qi = i + o.dx, qj = j + o.dy;
                int const column = LinkColumn(k, i, w);
                bool const inside = !Checked || (qi >= 0 && qi < w && qj >= 0 && qj < h);
                if (!inside || !(weights(column, j) > 0.0f)) {
                    dual(column, j, 0) = 0.0f;
                    dual(column, j, 1) = 0.0f;
                    continue;
                }
                float const yx = fresh ? 0.0f : dual(column, j, 0), yy = fresh ? 0.0f : dual(column, j, 1);
                dual(column, j, 0) = Clip((yx + gain * (u(qi, qj, 0) - ux)) * shrink);
                dual(column, j, 1) = Clip((yy + gain * (u(qi, qj, 1) - uy)) * shrink);
            }
        }
    }

    // The whole row j of the level as the dual updater's launches make it: by row loops when the views are
    // contiguous, else the Main kernel's per-pixel loop away from the last kBorder columns and the kBorder rows
    // at each end, and the Boundary kernel's there.
    void row(int j, bool fast) const
    {
        int const w = u.width, h = u.height;
        if (fast) {
            rowFast(j, 0, w);
            return;
        }
        int const top = std::min(kBorder, h), bottom = std::max(h - kBorder, top), right = std::max(w - kBorder, 0);
        if (j < top || j >= bottom) {
            pixels<true>(j, 0, w);
            return;
        }
        pixels<false>(j, 0, right);
        pixels<true>(j, right, w);
    }

    // One link along a run of count pixels, both components: field values at p and q, the link's weights and
    // duals.
    KRP_VECTOR_CLONES static void LinkRow(float const* __restrict upx, float const* __restrict uqx,
                                          float const* __restrict upy, float const* __restrict uqy,
                                          float const* __restrict wk, float* __restrict yx, float* __restrict yy,
                                          int count, float gain, float shrink, bool fresh)
    {
        for (int x = 0; x < count; ++x) {
            float vx = ((fresh ? 0.0f : yx[x]) + gain * (uqx[x] - upx[x])) * shrink;
            float vy = ((fresh ? 0.0f : yy[x]) + gain * (uqy[x] - upy[x])) * shrink;
            vx = vx > 1.0f ? 1.0f : (vx < -1.0f ? -1.0f : vx);
            vy = vy > 1.0f ? 1.0f : (vy < -1.0f ? -1.0f : vy);
            vx = vx == vx ? vx : 0.0f;
            vy = vy == vy ? vy : 0.0f;
            bool const kept = wk[x] > 0.0f;
            yx[x] = kept ? vx : 0.0f;
            yy[x] = kept ? vy : 0.0f;
        }
    }
};

} // namespace KRP::NLTDE::Detail
