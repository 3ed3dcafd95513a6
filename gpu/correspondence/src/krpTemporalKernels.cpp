// The kernels of the three-frame solver: temporal prior weights, the temporal dual step, the central-frame and
// side-frame primal steps, and a whole iteration of one view's fields in one pass over runs of rows.
//
// Temporal links tie pixel p of a side frame a to the f x f pixels p + o_ij of the central frame b,
// o_ij = ((i - t + 1) s, (j - t + 1) s), f = 2 t - 1 (t the neighbourhood size, s its spacing), for p in
// P = [m, w - m) x [m, h - m), m = (t - 1) s. Storage of a link's weights and duals: entry (p, i, j) at column
// i (w - 2m) + (x - m), row j (h - 2m) + (y - m) of a window (w - 2m) f wide and f (h - 2m) high.

#include "krpDualStep.h"
#include "krpExponentials.h"
#include "krpPrimalStep.h"
#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"

#include <array>
#include <cstdint>
#include <vector>

namespace KRP::Kernels {
#define KRP_SOLVER_PROGRAM(name) ProgramSource const name##_rpp(ProgramSource::HashOfName(#name))
KRP_SOLVER_PROGRAM(krpTPriorWeightsMain);
KRP_SOLVER_PROGRAM(krpTPriorWeightsWithMaskMain);
KRP_SOLVER_PROGRAM(krpPreconditionedTDualUpdaterMain);
KRP_SOLVER_PROGRAM(krpJointSpatioTemporalPrimalUpdateKernelCentralFrame);
KRP_SOLVER_PROGRAM(krpJointSpatioTemporalPrimalUpdateWithMasksKernelCentralFrame);
KRP_SOLVER_PROGRAM(krpJointSpatioTemporalPrimalUpdateKernelSideFrames);
KRP_SOLVER_PROGRAM(krpJointSpatioTemporalPrimalUpdateWithMasksKernelSideFrames);
KRP_SOLVER_PROGRAM(krpJointSpatioTemporalPrimalDualIteration);
KRP_SOLVER_PROGRAM(krpJointSpatioTemporalPrimalDualIterationWithMasks);
#undef KRP_SOLVER_PROGRAM
} // namespace KRP::Kernels

namespace KRP::NLTDE::Detail {

namespace {

// The temporal neighbourhood of a w x h level.
struct Temporal {
    int size;    // t
    int spacing; // s
    int f;
    int m;
    int w;
    int h;

    Temporal(int t, int s, int width, int height)
        : size(std::clamp(t, 1, 8)), spacing(std::max(0, s)), f(2 * size - 1), m((size - 1) * spacing), w(width),
          h(height)
    {
    }
    bool inside(int x, int y) const { return x >= m && x < w - m && y >= m && y < h - m; }
    int dx(int i) const { return (i - size + 1) * spacing; }
    int column(int i, int x) const { return i * (w - 2 * m) + (x - m); }
    int row(int j, int y) const { return j * (h - 2 * m) + (y - m); }
    bool fits(Grid const& storage) const { return storage.width >= f * (w - 2 * m) && storage.height >= f * (h - 2 * m); }
};

// -|A - B| / gamma of count pixels of a row, the colour distance over channels pa and pb (0 to 3), in the per-pixel
// order of the weight kernel below.
KRP_VECTOR_CLONES void TemporalExponentsRow(float const* const* pa, float const* const* pb, int channels,
                                            float inverseGamma, float* __restrict exponents, int count)
{
    for (int x = 0; x < count; ++x) {
        float d2 = 0.0f;
        for (int c = 0; c < channels; ++c) {
            float const d = pa[c][x] - pb[c][x];
            d2 += d * d;
        }
        exponents[x] = -std::sqrt(d2) * inverseGamma;
    }
}

// The weights max(0, Clean(consistency e m)) of count pixels from their exponentials e and mask values m.
KRP_VECTOR_CLONES void TemporalWeightsRow(float const* __restrict e, float const* __restrict m, float consistency,
                                          float* __restrict out, int count)
{
    for (int x = 0; x < count; ++x) {
        float const value = consistency * e[x] * m[x];
        float const clean = FiniteValue(value) ? value : 0.0f;
        out[x] = 0.0f < clean ? clean : 0.0f; // std::max(0.0f, clean), -0 included
    }
}

// Bound: guide a, guide b, [mask a,] weights; parameters: gamma, consistency, spacing, size.
// w_ij(p) = consistency exp(-|G_a(p) - G_b(p + o_ij)| / gamma) [x mask_a(p)].
template <bool Masked>
void TemporalWeightsBand(Launch const& launch, Box const& band, void*)
{
    Grid const a = GridOf(launch, 0);
    Grid const b = GridOf(launch, 1);
    Grid const mask = Masked ? GridOf(launch, 2) : Grid{};
    Grid const out = GridOf(launch, Last(launch));
    float const gamma = launch.param<float>(0);
    float const consistency = launch.param<float>(1);
    Temporal const T(launch.param<std::int32_t>(3), launch.param<std::int32_t>(2), a.width, a.height);
    if (!T.fits(out) || b.width < a.width || b.height < a.height) {
        return;
    }
    int const colourChannels = std::min({3, a.channels, b.channels});
    float const inverseGamma = gamma != 0.0f ? 1.0f / std::fabs(gamma) : INFINITY;
    Box const r = RelativeBand(band, a);
    if (a.image.rowsContiguous() && b.image.rowsContiguous() && out.image.rowsContiguous() &&
        (!Masked || mask.image.rowsContiguous())) {
        // Link by link along the band's rows: the exponents in one loop, their exponentials in one call of the
        // vectorised exponential (the library's bits; 0 where the library gives NaN, which the weight's Clean turns
        // into 0 too), the weights in a third; the values of the loop below.
        int const x0 = std::max(r.x, T.m), x1 = std::min(r.r, T.w - T.m);
        int const count = x1 - x0;
        std::vector<float> exponents(static_cast<std::size_t>(std::max(0, count))),
            masks(static_cast<std::size_t>(std::max(0, count)), 1.0f);
        for (int y = std::max(r.y, T.m); y < std::min(r.t, T.h - T.m) && count > 0; ++y) {
            if constexpr (Masked) {
                for (int x = 0; x < count; ++x) {
                    masks[static_cast<std::size_t>(x)] = Mask01(mask, x0 + x, y);
                }
            }
            for (int j = 0; j < T.f; ++j) {
                for (int i = 0; i < T.f; ++i) {
                    float const* pa[3] = {};
                    float const* pb[3] = {};
                    for (int c = 0; c < colourChannels; ++c) {
                        pa[c] = &a(x0, y, c);
                        pb[c] = &b(x0 + T.dx(i), y + T.dx(j), c);
                    }
                    TemporalExponentsRow(pa, pb, colourChannels, inverseGamma, exponents.data(), count);
                    Common::Detail::Exponentials(exponents.data(), count);
                    TemporalWeightsRow(exponents.data(), masks.data(), consistency, &out(T.column(i, x0), T.row(j, y)),
                                       count);
                }
            }
        }
        return;
    }
    for (int y = r.y; y < r.t; ++y) {
        for (int x = r.x; x < r.r; ++x) {
            if (!T.inside(x, y)) {
                continue;
            }
            float const m = Masked ? Mask01(mask, x, y) : 1.0f;
            for (int j = 0; j < T.f; ++j) {
                for (int i = 0; i < T.f; ++i) {
                    int const qx = x + T.dx(i), qy = y + T.dx(j);
                    float d2 = 0.0f;
                    for (int c = 0; c < colourChannels; ++c) {
                        float const d = a(x, y, c) - b(qx, qy, c);
                        d2 += d * d;
                    }
                    float const value = consistency * std::exp(-std::sqrt(d2) * inverseGamma) * m;
                    out(T.column(i, x), T.row(j, y)) = std::max(0.0f, Clean(value));
                }
            }
        }
    }
}

// The temporal dual step of one link from side frame a to the central frame b:
//     y_ij(p) = clip((y + s/2 (u_a(p) - u_b(p + o_ij))) / (1 + s eps / 2)),  0 where the weight is 0;
// with fresh, the previous duals are taken as 0 (the first step of a warp) and are not read.
struct TemporalDualStep {
    Grid ua, ub, dual, weights;
    Temporal T;
    float gain = 0.5f * kDualStep;
    float shrink = 1.0f;
    bool fresh = false;

    TemporalDualStep(Grid a, Grid b, Grid d, Grid w, Temporal const& t, float epsilon)
        : ua(std::move(a)), ub(std::move(b)), dual(std::move(d)), weights(std::move(w)), T(t),
          shrink(1.0f / (1.0f + gain * std::max(0.0f, epsilon)))
    {
    }

    bool fits() const { return T.fits(dual) && T.fits(weights); }
    bool contiguous() const
    {
        return ua.image.rowsContiguous() && ub.image.rowsContiguous() && dual.image.rowsContiguous() &&
               weights.image.rowsContiguous();
    }

    // Columns [x0, x1) of row y (only its linked pixels): link by link along the row over contiguous rows (the
    // spatial dual step's row loop, with the central frame's field as the partner: u_a - u_b = -(u_b - u_a)),
    // else pixel by pixel; the same values.
    void row(int y, int x0, int x1, bool fast) const
    {
        if (y < T.m || y >= T.h - T.m) {
            return;
        }
        if (fast) {
            int const a = std::max(x0, T.m), e = std::min(x1, T.w - T.m);
            for (int j = 0; j < T.f && e > a; ++j) {
                for (int i = 0; i < T.f; ++i) {
                    int const cx = T.column(i, a), cy = T.row(j, y), qx = a + T.dx(i), qy = y + T.dx(j);
                    DualStep::LinkRow(&ub(qx, qy, 0), &ua(a, y, 0), &ub(qx, qy, 1), &ua(a, y, 1), &weights(cx, cy),
                                      &dual(cx, cy, 0), &dual(cx, cy, 1), e - a, gain, shrink, fresh);
                }
            }
            return;
        }
        for (int x = x0; x < x1; ++x) {
            if (!T.inside(x, y)) {
                continue;
            }
            for (int j = 0; j < T.f; ++j) {
                for (int i = 0; i < T.f; ++i) {
                    int const cx = T.column(i, x), cy = T.row(j, y);
                    if (!(weights(cx, cy) > 0.0f)) {
                        dual(cx, cy, 0) = 0.0f;
                        dual(cx, cy, 1) = 0.0f;
                        continue;
                    }
                    int const qx = x + T.dx(i), qy = y + T.dx(j);
                    for (int c = 0; c < 2; ++c) {
                        float const previous = fresh ? 0.0f : dual(cx, cy, c);
                        dual(cx, cy, c) = DualStep::Clip((previous + gain * (ua(x, y, c) - ub(qx, qy, c))) * shrink);
                    }
                }
            }
        }
    }
};

// Bound: vectors a, vectors b, dual, weights; parameters: eps, size, spacing. TemporalDualStep over the band.
void TemporalDualBand(Launch const& launch, Box const& band, void*)
{
    Grid const ua = GridOf(launch, 0);
    TemporalDualStep const step(ua, GridOf(launch, 1), GridOf(launch, 2), GridOf(launch, 3),
                                Temporal(launch.param<std::int32_t>(1), launch.param<std::int32_t>(2), ua.width,
                                         ua.height),
                                launch.param<float>(0));
    if (!step.fits()) {
        return;
    }
    Box const r = RelativeBand(band, ua);
    bool const fast = step.contiguous();
    for (int y = r.y; y < r.t; ++y) {
        step.row(y, r.x, r.r, fast);
    }
}

// One temporal link's share of the gathers of a run of count pixels, in the per-pixel order: g += sign w y,
// then S += w.
KRP_VECTOR_CLONES void TemporalGatherRow(float* __restrict gx, float* __restrict gy, float* __restrict S,
                                         float const* __restrict wl, float const* __restrict yx,
                                         float const* __restrict yy, float sign, int count)
{
    for (int x = 0; x < count; ++x) {
        gx[x] += sign * wl[x] * yx[x];
        gy[x] += sign * wl[x] * yy[x];
        S[x] += wl[x];
    }
}

// The spatial gathers of columns [x0, x1) of row y of a w x h level into gather (index x - x0), split as the
// primal steps' Main and Boundary launches split a field: every link end inside the level at least kBorder
// pixels from every edge, every link end tested elsewhere.
void GatherSpatialRow(RowGather& gather, Grid const& dual, Grid const& weights, int n, int w, int h, int y, int x0,
                      int x1)
{
    int const top = std::min(kBorder, h), bottom = std::max(h - kBorder, top);
    int const left = std::min(kBorder, w), right = std::max(w - kBorder, left);
    if (y < top || y >= bottom) {
        gather.checked(dual, weights, n, w, h, y, x0, x0, x1);
        return;
    }
    int const innerStart = std::clamp(left, x0, x1), innerEnd = std::clamp(right, innerStart, x1);
    gather.checked(dual, weights, n, w, h, y, x0, x0, innerStart);
    gather.inner(dual, weights, n, w, y, x0, innerStart, innerEnd);
    gather.checked(dual, weights, n, w, h, y, x0, innerEnd, x1);
}

// The spatial gather of pixel (x, y), with GatherSpatialRow's values.
void GatherSpatialPixel(Grid const& dual, Grid const& weights, int n, int w, int h, int x, int y, float& gx, float& gy,
                        float& S)
{
    bool const inner = x >= kBorder && x < w - kBorder && y >= kBorder && y < h - kBorder;
    if (inner) {
        GatherSpatial<false>(dual, weights, n, w, h, x, y, gx, gy, S);
    } else {
        GatherSpatial<true>(dual, weights, n, w, h, x, y, gx, gy, S);
    }
}

// The three-frame primal step of the central frame (both links end there) or of a side frame (its link
// starts there): the spatial gather of the frame's own duals, the temporal gather of the links, then the shared
// step relaxed by the acceleration factor. A step reads no other pixel of its field, and no other frame's
// field: the frames' steps may run at once.
struct SpatioTemporalPrimalStep {
    PrimalStep step;
    Grid spatialDual, spatialWeights;
    Grid dual[2], weights[2]; // the links' duals and weights: both links for the central frame, one for a side frame
    int links = 0;
    int n = 0;
    bool temporal = false;    // the links' storage fits the level
    bool spatialRows = false; // the spatial gathers by row loops
    bool rows = false;        // every gather by row loops

    // After binding: which gathers fit and which paths they take.
    void prepare(Temporal const& T)
    {
        temporal = true;
        for (int l = 0; l < links; ++l) {
            temporal = temporal && T.fits(dual[l]) && T.fits(weights[l]);
        }
        spatialRows = RowGather::Contiguous(spatialDual, spatialWeights);
        rows = spatialRows;
        for (int l = 0; l < links; ++l) {
            rows = rows && dual[l].image.rowsContiguous() && weights[l].image.rowsContiguous();
        }
    }

    // Columns [x0, x1) of row y: by row loops where every gather's rows are contiguous (the links' shares of the
    // gathers link by link along the row, each pixel adding them in the order of the per-pixel loop, then the
    // step's row loop with apply's values), else pixel by pixel, with the spatial gathers by row loops where the
    // spatial duals' rows are contiguous whatever path the temporal gathers take.
    template <bool Central>
    void row(Temporal const& T, int y, int x0, int x1, RowGather& gather) const
    {
        int const w = step.u.width, h = step.u.height;
        if (x1 <= x0) {
            return;
        }
        float const sign = Central ? -1.0f : 1.0f;
        if (rows) {
            gather.reset(x1 - x0);
            GatherSpatialRow(gather, spatialDual, spatialWeights, n, w, h, y, x0, x1);
            for (int l = 0; temporal && l < links; ++l) {
                for (int j = 0; j < T.f; ++j) {
                    int const py = Central ? y - T.dx(j) : y;
                    if (py < T.m || py >= T.h - T.m) {
                        continue;
                    }
                    for (int i = 0; i < T.f; ++i) {
                        int const shift = Central ? T.dx(i) : 0; // the pixel at x steps with the link of x - shift
                        int const a = std::max(x0, T.m + shift), e = std::min(x1, T.w - T.m + shift);
                        if (e <= a) {
                            continue;
                        }
                        int const cx = T.column(i, a - shift), cy = T.row(j, py);
                        std::size_t const at = static_cast<std::size_t>(a - x0);
                        TemporalGatherRow(&gather.gx[at], &gather.gy[at], &gather.S[at], &weights[l](cx, cy),
                                          &dual[l](cx, cy, 0), &dual[l](cx, cy, 1), sign, e - a);
                    }
                }
            }
            step.applyRow(y, x0, x1, gather.gx.data(), gather.gy.data(), gather.S.data(), gather.L.data());
            return;
        }
        if (spatialRows) {
            gather.reset(x1 - x0);
            GatherSpatialRow(gather, spatialDual, spatialWeights, n, w, h, y, x0, x1);
        }
        for (int x = x0; x < x1; ++x) {
            float gx, gy, S;
            if (spatialRows) {
                std::size_t const at = static_cast<std::size_t>(x - x0);
                gx = gather.gx[at];
                gy = gather.gy[at];
                S = gather.S[at];
            } else {
                GatherSpatialPixel(spatialDual, spatialWeights, n, w, h, x, y, gx, gy, S);
            }
            for (int l = 0; temporal && l < links; ++l) {
                for (int j = 0; j < T.f; ++j) {
                    for (int i = 0; i < T.f; ++i) {
                        int px = x, py = y;
                        if (Central) {
                            px -= T.dx(i);
                            py -= T.dx(j);
                        }
                        if (!T.inside(px, py)) {
                            continue;
                        }
                        int const cx = T.column(i, px), cy = T.row(j, py);
                        float const wl = weights[l](cx, cy);
                        gx += sign * wl * dual[l](cx, cy, 0);
                        gy += sign * wl * dual[l](cx, cy, 1);
                        S += wl;
                    }
                }
            }
            step.apply(x, y, gx, gy, S);
        }
    }
};

// Central, bound: dual link 3, dual link 4, weights link 3, weights link 4, fixed point, coefficients,
// occlusions, [mask,] spatial dual, spatial weights, vectors, other vectors.
// Side, bound: dual of the link, weights of the link, fixed point, coefficients, occlusions, [mask,]
// spatial dual, spatial weights, vectors, other vectors.
// Parameters: size, spacing, lambda, f, gamma, kappa, A, B, mu, alignment block, acceleration factor, n.
template <bool Central, bool Masked>
void SpatioTemporalPrimalBand(Launch const& launch, Box const& band, void*)
{
    std::size_t index = 0;
    SpatioTemporalPrimalStep s;
    s.links = Central ? 2 : 1;
    for (int l = 0; l < s.links; ++l) {
        s.dual[l] = GridOf(launch, index++);
    }
    for (int l = 0; l < s.links; ++l) {
        s.weights[l] = GridOf(launch, index++);
    }
    index = s.step.bindData(launch, index, Masked);
    s.spatialDual = GridOf(launch, index++);
    s.spatialWeights = GridOf(launch, index++);
    s.step.u = GridOf(launch, index++);
    s.step.other = GridOf(launch, index);
    Temporal const T(launch.param<std::int32_t>(0), launch.param<std::int32_t>(1), s.step.u.width, s.step.u.height);
    s.step.readParams(launch, 2);
    s.step.relax = launch.param<float>(10);
    s.n = LinkCount(launch.param<std::int32_t>(11));
    s.prepare(T);
    Box const r = RelativeBand(band, s.step.u);
    RowGather gather;
    for (int y = r.y; y < r.t; ++y) {
        s.row<Central>(T, y, r.x, r.r, gather);
    }
}

// The rows [a, e) of run g of an iteration of the fused kernel below over a field of h rows: parity 0 cuts the
// field into `runs` runs, parity 1 into runs + 1 whose inner boundaries are the middles of parity 0's runs.
struct TemporalRun {
    int a, e;

    static int Boundary(int g, int h, int runs, int parity)
    {
        auto const even = [h, runs](int k) { return static_cast<int>(std::int64_t{h} * k / runs); };
        if (parity == 0) {
            return even(g);
        }
        return g == 0 ? 0 : (g > runs ? h : (even(g - 1) + even(g)) / 2);
    }
    TemporalRun(int g, int h, int runs, int parity)
        : a(Boundary(g, h, runs, parity)), e(Boundary(g + 1, h, runs, parity))
    {
    }
};

// One iteration of one view's three fields of the three-frame solver (slots: previous, current, next frame) in
// one pass over runs of their rows: the spatial dual steps of the updated slots and the temporal dual steps of
// the links (TemporalDualStep), the primal steps (SpatioTemporalPrimalStep) and the limit to the level's diagonal
// of every field, with the values the separate launches give.
//
// In a run, row j's duals are made, then the side frames' row j - 2 is stepped (their spatial duals reach two rows,
// their link's duals lie on their own row) and the central frame's row j - E, E = max(2, m) (its links reach m rows
// away); every dual reads the fields before they are stepped. The duals of a run's rows within 2 (spatial) or m
// (temporal) rows of a neighbouring run read that run's fields, so they are made before any run steps: by a launch of
// phase 0 over every run, or by the previous iteration's launch as its `next` work. The runs of consecutive
// iterations alternate their parity, so that every inner boundary of the next iteration's runs lies in the middle
// of one run of this one, at least 2E rows from its ends (the host makes runs at least 4E rows high): that run,
// once its rows are stepped, makes the duals around the boundary from its own rows. The rows at the field's top
// and bottom have no neighbouring run. Duals of links outside the level hold 0, as the separate steps leave them.
//
// Bound, for slots 0, 1, 2: spatial dual, spatial weights, fixed point, coefficients, occlusions, [mask,] field,
// other view's field; then the duals of links 3 and 4, their weights. Parameters: n, size, spacing, lambda, f,
// gamma, kappa, A, B, mu, the three slots' alignment blocks, acceleration factor, eps, fresh (the previous duals
// taken as 0), phase, runs, parity, next, update previous, update next, temporal links updated.
template <bool Masked>
void SpatioTemporalIterationBand(Launch const& launch, Box const& band, void*)
{
    constexpr int kSlots = 3;
    std::size_t index = 0;
    SpatioTemporalPrimalStep steps[kSlots];
    DualStep spatial[kSlots];
    for (int s = 0; s < kSlots; ++s) {
        SpatioTemporalPrimalStep& p = steps[s];
        p.spatialDual = spatial[s].dual = GridOf(launch, index++);
        p.spatialWeights = spatial[s].weights = GridOf(launch, index++);
        index = p.step.bindData(launch, index, Masked);
        p.step.u = spatial[s].u = GridOf(launch, index++);
        p.step.other = GridOf(launch, index++);
    }
    Grid linkDual[2], linkWeights[2];
    for (Grid& g : linkDual) {
        g = GridOf(launch, index++);
    }
    for (Grid& g : linkWeights) {
        g = GridOf(launch, index++);
    }
    Grid const& central = steps[1].step.u;
    int const w = central.width, h = central.height;
    for (SpatioTemporalPrimalStep const& p : steps) {
        if (p.step.u.width != w || p.step.u.height != h) {
            return;
        }
    }
    int const n = LinkCount(launch.param<std::int32_t>(0));
    Temporal const T(launch.param<std::int32_t>(1), launch.param<std::int32_t>(2), w, h);
    auto const blocks = launch.param<std::array<float, 18>>(10);
    float const relax = launch.param<float>(11);
    float const epsilon = launch.param<float>(12);
    bool const fresh = launch.param<bool>(13);
    int const phase = launch.param<std::int32_t>(14);
    int const runs = std::max(1, launch.param<std::int32_t>(15));
    int const parity = runs > 1 ? launch.param<std::int32_t>(16) & 1 : 0;
    bool const next = launch.param<bool>(17) && runs > 1;
    // Whose spatial duals are stepped, and whose fields: the central field always, a side field when updated.
    bool const updated[kSlots] = {launch.param<bool>(18), launch.param<bool>(19), launch.param<bool>(20)};
    int const temporalLinks = std::clamp(launch.param<std::int32_t>(21), 0, 2);
    for (int s = 0; s < kSlots; ++s) {
        SpatioTemporalPrimalStep& p = steps[s];
        p.step.lambda = launch.param<float>(3);
        p.step.keep = launch.param<float>(4);
        p.step.gamma = launch.param<float>(5);
        p.step.kappa = std::max(launch.param<float>(6), 1e-6f);
        p.step.stepA = launch.param<float>(7);
        p.step.stepB = launch.param<float>(8);
        p.step.mu = launch.param<float>(9);
        std::copy_n(blocks.begin() + 6 * s, 6, p.step.block.begin());
        p.step.relax = relax;
        p.n = n;
        spatial[s].n = n;
        spatial[s].gain = 0.5f * kDualStep;
        spatial[s].shrink = 1.0f / (1.0f + spatial[s].gain * std::max(0.0f, epsilon));
    }
    // Link 3 ties slot 0 to the central frame, link 4 slot 2.
    steps[0].links = 1;
    steps[0].dual[0] = linkDual[0];
    steps[0].weights[0] = linkWeights[0];
    steps[2].links = 1;
    steps[2].dual[0] = linkDual[1];
    steps[2].weights[0] = linkWeights[1];
    steps[1].links = 2;
    for (int l = 0; l < 2; ++l) {
        steps[1].dual[l] = linkDual[l];
        steps[1].weights[l] = linkWeights[l];
    }
    for (SpatioTemporalPrimalStep& p : steps) {
        p.prepare(T);
    }
    TemporalDualStep temporal[2] = {{steps[0].step.u, central, linkDual[0], linkWeights[0], T, epsilon},
                                    {steps[2].step.u, central, linkDual[1], linkWeights[1], T, epsilon}};
    bool spatialFast[kSlots], spatialFits[kSlots];
    for (int s = 0; s < kSlots; ++s) {
        spatialFits[s] = updated[s] && n > 0 && spatial[s].dual.width >= n * w && spatial[s].weights.width >= n * w;
        spatialFast[s] = spatial[s].contiguous();
    }
    bool temporalFits[2], temporalFast[2];
    for (int l = 0; l < 2; ++l) {
        temporalFits[l] = l < temporalLinks && temporal[l].fits();
        temporalFast[l] = temporal[l].contiguous();
    }
    int const reach = std::max(kLinkReach, T.m);
    // Row j's spatial duals of the updated slots and its temporal duals of the links, as asked.
    auto const makeDuals = [&](int j, bool spatialRow, bool temporalRow, bool freshDuals) {
        for (int s = 0; s < kSlots && spatialRow; ++s) {
            if (spatialFits[s]) {
                spatial[s].fresh = freshDuals;
                spatial[s].row(j, spatialFast[s]);
            }
        }
        for (int l = 0; l < 2 && temporalRow; ++l) {
            if (temporalFits[l]) {
                temporal[l].fresh = freshDuals;
                temporal[l].row(j, 0, w, temporalFast[l]);
            }
        }
    };
    // The duals around boundary c that the runs on either side step with.
    auto const edgeDuals = [&](int c, bool freshDuals) {
        for (int j = std::max(0, c - reach); j < std::min(h, c + reach); ++j) {
            makeDuals(j, j >= c - kLinkReach && j < c + kLinkReach, j >= c - T.m && j < c + T.m, freshDuals);
        }
    };
    float const fw = static_cast<float>(w), fh = static_cast<float>(h);
    float const diagonal = std::sqrt(fw * fw + fh * fh);
    Box const positions = RelativeBand(band, central);
    RowGather gather;
    for (int g = positions.x; g < positions.r; ++g) {
        TemporalRun const run(g, h, runs, parity);
        if (phase == 0) {
            if (run.a > 0) {
                edgeDuals(run.a, fresh);
            }
            continue;
        }
        int const spatialTop = run.a == 0 ? 0 : run.a + kLinkReach;
        int const spatialBottom = run.e == h ? h : run.e - kLinkReach;
        int const temporalTop = run.a == 0 ? 0 : run.a + T.m;
        int const temporalBottom = run.e == h ? h : run.e - T.m;
        for (int j = run.a; j < run.e + reach; ++j) {
            if (j < run.e) {
                makeDuals(j, j >= spatialTop && j < spatialBottom, j >= temporalTop && j < temporalBottom, fresh);
            }
            int const side = j - kLinkReach;
            if (side >= run.a && side < run.e) {
                for (int s : {0, 2}) {
                    if (updated[s]) {
                        steps[s].row<false>(T, side, 0, w, gather);
                    }
                    ClampRow(steps[s].step.u, side, diagonal);
                }
            }
            int const middle = j - reach;
            if (middle >= run.a && middle < run.e) {
                steps[1].row<true>(T, middle, 0, w, gather);
                ClampRow(central, middle, diagonal);
            }
        }
        if (next) {
            int const nextRuns = parity == 0 ? runs + 1 : runs;
            for (int k = 1; k < nextRuns; ++k) {
                int const c = TemporalRun::Boundary(k, h, runs, 1 - parity);
                if (c > run.a && c < run.e) {
                    edgeDuals(c, false);
                }
            }
        }
    }
}

// The fused iteration binds, per slot, the primal kernel's images with the spatial dual and weights first, then the
// links' duals and weights; see SpatioTemporalIterationBand for its parameters. The central field fixes the region.
void RegisterSpatioTemporalIteration(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band,
                                     bool masked)
{
    using CodeGen::kParamBool;
    using CodeGen::kParamFloat;
    using CodeGen::kParamInt;
    std::vector<JIT::ParamDecl> params{InputParam(name, "neighbourhood", kParamInt), InputParam(name, "size", kParamInt),
                                       InputParam(name, "spacing", kParamInt)};
    for (char const* p : {"dataTermGain", "reweighting", "coherenceGain", "coherenceThreshold", "stepA", "stepB",
                          "alignmentWeight"}) {
        params.push_back(InputParam(name, p, kParamFloat));
    }
    params.push_back(InputParam(name, "alignment", kParamFloat, 18));
    params.push_back(InputParam(name, "acceleration", kParamFloat));
    params.push_back(InputParam(name, "huberThreshold", kParamFloat));
    params.push_back(InputParam(name, "fresh", kParamBool));
    params.push_back(InputParam(name, "phase", kParamInt));
    params.push_back(InputParam(name, "runs", kParamInt));
    params.push_back(InputParam(name, "parity", kParamInt));
    params.push_back(InputParam(name, "next", kParamBool));
    params.push_back(InputParam(name, "updatePrevious", kParamBool));
    params.push_back(InputParam(name, "updateCurrent", kParamBool));
    params.push_back(InputParam(name, "updateNext", kParamBool));
    params.push_back(InputParam(name, "temporalLinks", kParamInt));
    FormatSet const slot = masked ? Formats({2, 1, 2, 4, 1, 1, 2, 2}) : Formats({2, 1, 2, 4, 1, 2, 2});
    FormatSet formats;
    for (int s = 0; s < 3; ++s) {
        formats.insert(formats.end(), slot.begin(), slot.end());
    }
    for (int c : {2, 2, 1, 1}) {
        formats.push_back(Channels(c));
    }
    int const centralField = masked ? 8 + 6 : 7 + 5;
    RegisterKernel(program, MakeDefinition(name, band, params, centralField), {formats});
}

void RegisterSpatioTemporalPrimal(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band,
                                  bool central, bool masked)
{
    using CodeGen::kParamFloat;
    std::vector<JIT::ParamDecl> params{InputParam(name, "size", CodeGen::kParamInt),
                                       InputParam(name, "spacing", CodeGen::kParamInt)};
    for (char const* p : {"dataTermGain", "reweighting", "coherenceGain", "coherenceThreshold", "stepA", "stepB",
                          "alignmentWeight"}) {
        params.push_back(InputParam(name, p, kParamFloat));
    }
    params.push_back(InputParam(name, "alignment", kParamFloat, 6));
    params.push_back(InputParam(name, "acceleration", kParamFloat));
    params.push_back(InputParam(name, "neighbourhood", CodeGen::kParamInt));
    FormatSet formats = central ? Formats({2, 2, 1, 1, 2, 4, 1}) : Formats({2, 1, 2, 4, 1});
    if (masked) {
        formats.push_back(Channels(1));
    }
    for (int c : {2, 1, 2, 2}) {
        formats.push_back(Channels(c));
    }
    // The vectors (second to last) fix the region.
    RegisterKernel(program, MakeDefinition(name, band, params, -2), {formats});
}

} // namespace

void RegisterTemporalKernels()
{
    using namespace KRP::Kernels;
    using CodeGen::kParamFloat;
    using CodeGen::kParamInt;
    for (bool masked : {false, true}) {
        char const* name = masked ? "krpTPriorWeightsWithMaskMain" : "krpTPriorWeightsMain";
        RegisterKernel(masked ? krpTPriorWeightsWithMaskMain_rpp : krpTPriorWeightsMain_rpp,
                       MakeDefinition(name, masked ? TemporalWeightsBand<true> : TemporalWeightsBand<false>,
                                      {InputParam(name, "gamma", kParamFloat), InputParam(name, "consistency", kParamFloat),
                                       InputParam(name, "spacing", kParamInt), InputParam(name, "size", kParamInt)},
                                      0),
                       {masked ? Formats({4, 4, 1, 1}) : Formats({4, 4, 1})});
    }
    char const* dual = "krpPreconditionedTDualUpdaterMain";
    RegisterKernel(krpPreconditionedTDualUpdaterMain_rpp,
                   MakeDefinition(dual, TemporalDualBand,
                                  {InputParam(dual, "huberThreshold", kParamFloat), InputParam(dual, "size", kParamInt),
                                   InputParam(dual, "spacing", kParamInt)},
                                  0),
                   {Formats({2, 2, 2, 1})});
    RegisterSpatioTemporalPrimal(krpJointSpatioTemporalPrimalUpdateKernelCentralFrame_rpp,
                                 "krpJointSpatioTemporalPrimalUpdateKernelCentralFrame",
                                 SpatioTemporalPrimalBand<true, false>, true, false);
    RegisterSpatioTemporalPrimal(krpJointSpatioTemporalPrimalUpdateWithMasksKernelCentralFrame_rpp,
                                 "krpJointSpatioTemporalPrimalUpdateWithMasksKernelCentralFrame",
                                 SpatioTemporalPrimalBand<true, true>, true, true);
    RegisterSpatioTemporalPrimal(krpJointSpatioTemporalPrimalUpdateKernelSideFrames_rpp,
                                 "krpJointSpatioTemporalPrimalUpdateKernelSideFrames",
                                 SpatioTemporalPrimalBand<false, false>, false, false);
    RegisterSpatioTemporalPrimal(krpJointSpatioTemporalPrimalUpdateWithMasksKernelSideFrames_rpp,
                                 "krpJointSpatioTemporalPrimalUpdateWithMasksKernelSideFrames",
                                 SpatioTemporalPrimalBand<false, true>, false, true);
    RegisterSpatioTemporalIteration(krpJointSpatioTemporalPrimalDualIteration_rpp,
                                    "krpJointSpatioTemporalPrimalDualIteration", SpatioTemporalIterationBand<false>,
                                    false);
    RegisterSpatioTemporalIteration(krpJointSpatioTemporalPrimalDualIterationWithMasks_rpp,
                                    "krpJointSpatioTemporalPrimalDualIterationWithMasks",
                                    SpatioTemporalIterationBand<true>, true);
}

} // namespace KRP::NLTDE::Detail
