// The kernels of one warp: non-local prior weights, the preconditioned dual and primal steps, and the NCC
// data term linearised by Gauss-Newton. Main kernels run over an inner rectangle where no link leaves the
// level and test nothing; their Boundary twins run the same code with every link end tested.

#include "krpDualStep.h"
#include "krpExponentials.h"
#include "krpNonLocalLinks.h"
#include "krpNCCTaylor.h"
#include "krpPrimalStep.h"
#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace KRP::Kernels {
#define KRP_SOLVER_PROGRAM(name) ProgramSource const name##_rpp(ProgramSource::HashOfName(#name))
KRP_SOLVER_PROGRAM(krpNLPriorWeightsMain);
KRP_SOLVER_PROGRAM(krpNLPriorWeightsBoundary);
KRP_SOLVER_PROGRAM(krpNLPriorWeightsWithMaskMain);
KRP_SOLVER_PROGRAM(krpNLPriorWeightsWithMaskBoundary);
KRP_SOLVER_PROGRAM(krpNLFlattenedPriorWeightsMain);
KRP_SOLVER_PROGRAM(krpNLFlattenedPriorWeightsBoundary);
KRP_SOLVER_PROGRAM(krpNLFlattenedPriorWeightsWithMaskMain);
KRP_SOLVER_PROGRAM(krpNLFlattenedPriorWeightsWithMaskBoundary);
KRP_SOLVER_PROGRAM(krpNLFlattenPriorWeightsMain);
KRP_SOLVER_PROGRAM(krpNLFlattenPriorWeightsBoundary);
KRP_SOLVER_PROGRAM(krpPreconditionedNLDualUpdaterMain);
KRP_SOLVER_PROGRAM(krpPreconditionedNLDualUpdaterBoundary);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterMain);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterBoundary);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterWithMasksMain);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterWithMasksBoundary);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalDualIteration);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalDualIterationWithMasks);
KRP_SOLVER_PROGRAM(krpNCCDataTermTaylorExpansionCoefficients);
#undef KRP_SOLVER_PROGRAM
} // namespace KRP::Kernels

namespace KRP::NLTDE::Detail {

namespace {

// The exponent of a link's colour factor from its squared colour distance d2.
inline float ColourExponent(float d2, float inverseAlpha)
{
    return -std::sqrt(d2) * inverseAlpha;
}

// The prior weight of one link from its colour factor (exp of its colour exponent), the link's distance factor,
// the mask value m of the link (1 without a mask) and, for the flattened forms, the length of the field's change
// across it. A colour factor that is not finite counts as 0.
inline float LinkWeight(float colour, float distanceFactor, float m, bool masked, float change, float threshold,
                        bool flattened)
{
    float value = masked ? distanceFactor * (m * Clean(colour) + (1.0f - m)) : distanceFactor * Clean(colour);
    if (flattened && Finite(change) && change > threshold) {
        value *= threshold / change;
    }
    return std::max(0.0f, Clean(value));
}

// The fast path of the Main weight kernels: row loops over contiguous rows, every partner inside the level.
// Returns false when a view's rows are not contiguous, for the per-pixel loop to run instead.
template <bool Masked, bool Flattened>
bool WeightsRowsFast(Grid const& guide, Grid const& vectors, Grid const& mask, Grid const& weights, int n,
                     int colourChannels, float const* distanceFactor, float inverseAlpha, float threshold,
                     Box const& b)
{
    if (!guide.image.rowsContiguous() || !weights.image.rowsContiguous() ||
        (Flattened && !vectors.image.rowsContiguous()) || (Masked && !mask.image.rowsContiguous())) {
        return false;
    }
    int const w = guide.width, count = b.width();
    // The colour factors of a row's links in one vectorised pass of the exponential (the library's bits; 0 where
    // the exponent is NaN, which the weight counts as 0 either way).
    std::vector<float> colours(static_cast<std::size_t>(std::max(count, 0)));
    for (int j = b.y; j < b.t; ++j) {
        for (int k = 0; k < n; ++k) {
            LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
            float const* gp[3] = {};
            float const* gq[3] = {};
            for (int c = 0; c < colourChannels; ++c) {
                gp[c] = &guide(b.x, j, c);
                gq[c] = &guide(b.x + o.dx, j + o.dy, c);
            }
            float* const out = &weights(LinkColumn(k, b.x, w), j);
            for (int x = 0; x < count; ++x) {
                float d2 = 0.0f;
                for (int c = 0; c < colourChannels; ++c) {
                    float const d = gp[c][x] - gq[c][x];
                    d2 += d * d;
                }
                colours[static_cast<std::size_t>(x)] = ColourExponent(d2, inverseAlpha);
            }
            Common::Detail::Exponentials(colours.data(), count);
            for (int x = 0; x < count; ++x) {
                float m = 1.0f, change = 0.0f;
                if constexpr (Masked) {
                    m = std::min(Mask01(mask, b.x + x, j), Mask01(mask, b.x + x + o.dx, j + o.dy));
                }
                if constexpr (Flattened) {
                    float const dx = vectors(b.x + x + o.dx, j + o.dy, 0) - vectors(b.x + x, j, 0);
                    float const dy = vectors(b.x + x + o.dx, j + o.dy, 1) - vectors(b.x + x, j, 1);
                    change = std::sqrt(dx * dx + dy * dy);
                }
                float const colour = colours[static_cast<std::size_t>(x)];
                out[x] = LinkWeight(colour, distanceFactor[k], m, Masked, change, threshold, Flattened);
            }
        }
    }
    return true;
}

// Prior weights, per link k of pixel p with partner q = p + o_k (0 when q lies outside the level):
//     w = exp(-|o_k| / beta - |G(p) - G(q)| / alpha),  G the guide's first three channels;
// mask form: w = exp(-|o_k| / beta) (m exp(-|dG| / alpha) + 1 - m), m = min(mask(p), mask(q));
// flattened forms: w times min(1, T / |u0(q) - u0(p)|) for the current field u0 (kept where not finite).
// Bound: guide, [vectors,] [mask,] weights; parameters: [T,] alpha, beta, n.
template <bool Checked, bool Masked, bool Flattened>
void WeightsBand(Launch const& launch, Box const& band, void*)
{
    std::size_t index = 0;
    Grid const guide = GridOf(launch, index++);
    Grid const vectors = Flattened ? GridOf(launch, index++) : Grid{};
    Grid const mask = Masked ? GridOf(launch, index++) : Grid{};
    Grid const weights = GridOf(launch, index);
    std::size_t p = 0;
    float const threshold = Flattened ? launch.param<float>(p++) : 0.0f;
    float const alpha = launch.param<float>(p++);
    float const beta = launch.param<float>(p++);
    int const n = LinkCount(launch.param<std::int32_t>(p));
    int const w = guide.width, h = guide.height;
    if (n == 0 || weights.width < n * w || weights.height < h) {
        return;
    }
    int const colourChannels = std::min(3, guide.channels);
    float const inverseAlpha = alpha != 0.0f ? 1.0f / std::fabs(alpha) : INFINITY;
    float distanceFactor[kMaxLinks];
    for (int k = 0; k < n; ++k) {
        distanceFactor[k] = beta != 0.0f ? std::exp(-LinkLength(k) / std::fabs(beta)) : 0.0f;
    }
    Box const b = RelativeBand(band, guide);
    if (!Checked && WeightsRowsFast<Masked, Flattened>(guide, vectors, mask, weights, n, colourChannels,
                                                       distanceFactor, inverseAlpha, threshold, b)) {
        return;
    }
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            for (int k = 0; k < n; ++k) {
                LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
                int const qi = i + o.dx, qj = j + o.dy;
                float value = 0.0f;
                if (!Checked || (qi < w && qj >= 0 && qj < h && qi >= 0)) {
                    float d2 = 0.0f;
                    for (int c = 0; c < colourChannels; ++c) {
                        float const d = guide(i, j, c) - guide(qi, qj, c);
                        d2 += d * d;
                    }
                    float const m = Masked ? std::min(Mask01(mask, i, j), Mask01(mask, qi, qj)) : 1.0f;
                    float change = 0.0f;
                    if (Flattened) {
                        float const dx = vectors(qi, qj, 0) - vectors(i, j, 0);
                        float const dy = vectors(qi, qj, 1) - vectors(i, j, 1);
                        change = std::sqrt(dx * dx + dy * dy);
                    }
                    value = LinkWeight(std::exp(ColourExponent(d2, inverseAlpha)), distanceFactor[k], m, Masked, change,
                                       threshold, Flattened);
                }
                weights(LinkColumn(k, i, w), j) = value;
            }
        }
    }
}

// The flattened weights from weights already made without flattening (their colour and distance factors do not
// change within a level): w = w0 min(1, T / |u0(q) - u0(p)|) per link, 0 where the partner q lies outside the
// level; bit for bit what the flattened forms above give from the guide. Bound: weights w0, vectors, weights;
// parameters: T, n.
template <bool Checked>
void FlattenBand(Launch const& launch, Box const& band, void*)
{
    Grid const colour = GridOf(launch, 0);
    Grid const vectors = GridOf(launch, 1);
    Grid const weights = GridOf(launch, 2);
    float const threshold = launch.param<float>(0);
    int const n = LinkCount(launch.param<std::int32_t>(1));
    int const w = vectors.width, h = vectors.height;
    if (n == 0 || weights.width < n * w || weights.height < h || colour.width < n * w || colour.height < h) {
        return;
    }
    Box const b = RelativeBand(band, vectors);
    for (int j = b.y; j < b.t; ++j) {
        for (int k = 0; k < n; ++k) {
            LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
            for (int i = b.x; i < b.r; ++i) {
                int const qi = i + o.dx, qj = j + o.dy;
                int const column = LinkColumn(k, i, w);
                float value = 0.0f;
                if (!Checked || (qi < w && qj >= 0 && qj < h && qi >= 0)) {
                    float const dx = vectors(qi, qj, 0) - vectors(i, j, 0);
                    float const dy = vectors(qi, qj, 1) - vectors(i, j, 1);
                    float const change = std::sqrt(dx * dx + dy * dy);
                    value = colour(column, j);
                    if (Finite(change) && change > threshold) {
                        value *= threshold / change;
                    }
                    value = std::max(0.0f, Clean(value));
                }
                weights(column, j) = value;
            }
        }
    }
}

// The dual step of the non-local Huber prior (krpDualStep.h). Bound: vectors, dual, weights; parameters: eps, n.
// Both kernels run row loops over contiguous rows (links whose partner leaves the level hold 0), else the
// per-pixel loop, with every link end tested in the Boundary kernel.
template <bool Checked>
void DualBand(Launch const& launch, Box const& band, void*)
{
    DualStep step;
    step.u = GridOf(launch, 0);
    step.dual = GridOf(launch, 1);
    step.weights = GridOf(launch, 2);
    step.n = LinkCount(launch.param<std::int32_t>(1));
    int const w = step.u.width;
    if (step.n == 0 || step.dual.width < step.n * w || step.weights.width < step.n * w) {
        return;
    }
    step.gain = 0.5f * kDualStep;
    step.shrink = 1.0f / (1.0f + step.gain * std::max(0.0f, launch.param<float>(0)));
    Box const b = RelativeBand(band, step.u);
    bool const fast = step.contiguous();
    for (int j = b.y; j < b.t; ++j) {
        if (fast) {
            step.rowFast(j, b.x, b.r);
        } else {
            step.pixels<Checked>(j, b.x, b.r);
        }
    }
}

// The primal step of the two-frame solver at the pixels of the field bound last. Bound: dual, weights, fixed
// point, coefficients, occlusions, [mask,] other field, vectors; parameters: n, lambda, f, gamma, kappa, A, B,
// mu, alignment block.
template <bool Checked, bool Masked>
void PrimalBand(Launch const& launch, Box const& band, void*)
{
    std::size_t index = 0;
    Grid const dual = GridOf(launch, index++);
    Grid const weights = GridOf(launch, index++);
    PrimalStep step;
    index = step.bindData(launch, index, Masked);
    step.other = GridOf(launch, index++);
    step.u = GridOf(launch, index);
    int const n = LinkCount(launch.param<std::int32_t>(0));
    step.readParams(launch, 1);
    int const w = step.u.width, h = step.u.height;
    Box const b = RelativeBand(band, step.u);
    RowGather gather;
    for (int j = b.y; j < b.t; ++j) {
        if (!Checked && gather.fast(dual, weights, n, w, j, b.x, b.r)) {
            step.applyRow(j, b.x, b.r, gather.gx.data(), gather.gy.data(), gather.S.data(), gather.L.data());
            continue;
        }
        for (int i = b.x; i < b.r; ++i) {
            float gx, gy, S;
            GatherSpatial<Checked>(dual, weights, n, w, h, i, j, gx, gy, S);
            step.apply(i, j, gx, gy, S);
        }
    }
}

// The runs of a fused iteration: position g of a launch's one-row region stands for rows [a, e) of the field, run
// g of `runs` runs of about equal length.
struct Run {
    int a, e;
    Run(Box const& position, int height, std::int64_t runs)
        : a(static_cast<int>(height * std::int64_t{position.x} / runs)),
          e(static_cast<int>(height * std::int64_t{position.r} / runs))
    {
    }
    int innerTop() const { return std::min(a + kLinkReach, e); }
    int innerBottom() const { return std::max(e - kLinkReach, innerTop()); }
};

// The duals of the first and last kLinkReach rows of a run: the rows its neighbouring runs step with.
void RunEdgeDuals(DualStep const& dual, Run const& run)
{
    bool const fast = dual.contiguous();
    for (int j = run.a; j < run.e; ++j) {
        if (j < run.innerTop() || j >= run.innerBottom()) {
            dual.row(j, fast);
        }
    }
}

// Both components of row j of from copied into to.
void CopyRow(Grid const& from, Grid const& to, int j)
{
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < from.width; ++i) {
            to(i, j, c) = from(i, j, c);
        }
    }
}

// One iteration of the two-frame solver for one field in one pass over its rows: the dual step (DualBand), the
// primal step (PrimalBand) and the limit to the level's diagonal, with the values the launches give. The dual
// step of row j reads the field at rows j - 2 to j + 2 and the primal step of row j the duals of rows j - 2 to
// j + 2, so a run of rows [a, b) makes the duals of row j and then steps row j - 2, while the duals and weights of
// those five rows are still in cache. The duals of the first and last two rows of each run (RunEdgeDuals), which
// the neighbouring runs step with, must be made before any run steps: by a launch of phase 0 over every run, or
// by the previous launch of phase 1 as its `next` work. Phase 1 steps the runs and then, with `next`, makes the
// run edges' duals of the field bound as next (another field, or the same field's for a later iteration, which
// this launch does not step), with its own freshness. With `keep`, each row of the field is copied into the kept
// image before it is stepped (the field as it was before the iteration, for the other field's step). Bound: dual,
// weights, next dual, next weights, next field, kept, then as the primal kernel; parameters: the primal kernel's,
// then eps, fresh (the previous duals taken as 0), phase, runs, next, next fresh, keep.
template <bool Masked>
void PrimalDualBand(Launch const& launch, Box const& band, void*)
{
    std::size_t index = 0;
    DualStep dual, next;
    PrimalStep step;
    dual.dual = GridOf(launch, index++);
    dual.weights = GridOf(launch, index++);
    next.dual = GridOf(launch, index++);
    next.weights = GridOf(launch, index++);
    next.u = GridOf(launch, index++);
    Grid const kept = GridOf(launch, index++);
    index = step.bindData(launch, index, Masked);
    step.other = GridOf(launch, index++);
    step.u = dual.u = GridOf(launch, index);
    int const n = LinkCount(launch.param<std::int32_t>(0));
    step.readParams(launch, 1);
    dual.n = next.n = n;
    dual.gain = next.gain = 0.5f * kDualStep;
    dual.shrink = next.shrink = 1.0f / (1.0f + dual.gain * std::max(0.0f, launch.param<float>(9)));
    dual.fresh = launch.param<bool>(10);
    int const phase = launch.param<std::int32_t>(11);
    std::int64_t const runs = std::max(1, launch.param<std::int32_t>(12));
    next.fresh = launch.param<bool>(14);
    int const w = step.u.width, h = step.u.height;
    bool const duals = n > 0 && dual.dual.width >= n * w && dual.weights.width >= n * w;
    Run const run(RelativeBand(band, step.u), h, runs);
    if (phase == 0) {
        if (duals) {
            RunEdgeDuals(dual, run);
        }
        return;
    }
    bool const fast = dual.contiguous();
    float const fw = static_cast<float>(w), fh = static_cast<float>(h);
    float const diagonal = std::sqrt(fw * fw + fh * fh);
    bool const keep = launch.param<bool>(15) && kept.width == w && kept.height == h && kept.channels >= 2;
    RowGather gather;
    for (int j = run.innerTop(); j < run.e + kLinkReach; ++j) {
        if (duals && j < run.innerBottom()) {
            dual.row(j, fast);
        }
        if (j - kLinkReach >= run.a) {
            if (keep) {
                CopyRow(step.u, kept, j - kLinkReach);
            }
            PrimalStepOfRow(step, dual.dual, dual.weights, n, j - kLinkReach, gather);
            ClampRow(step.u, j - kLinkReach, diagonal);
        }
    }
    bool const nextDuals = next.u.width == w && next.u.height == h && next.dual.width >= n * w &&
                           next.weights.width >= n * w;
    if (launch.param<bool>(13) && n > 0 && nextDuals) {
        RunEdgeDuals(next, Run(RelativeBand(band, step.u), next.u.height, runs));
    }
}

float Luma(Grid const& frame, int i, int j)
{
    return frame.channels >= 4 ? frame(i, j, 3) : frame(i, j, 0);
}

// The samples of the data term at (x, y): warped luma, reference luma (both minus 0.5 against cancellation)
// and the central-difference gradient of the warped luma (reads clamped to the warped frame).
struct NCCSample {
    float w, r, gx, gy;
};

NCCSample SampleAt(Grid const& warped, Grid const& reference, int x, int y)
{
    int const xl = std::max(x - 1, 0), xr = std::min(x + 1, warped.width - 1);
    int const yb = std::max(y - 1, 0), yt = std::min(y + 1, warped.height - 1);
    return {Luma(warped, x, y) - 0.5f, Luma(reference, x, y) - 0.5f,
            (Luma(warped, xr, y) - Luma(warped, xl, y)) / static_cast<float>(xr - xl),
            (Luma(warped, x, yt) - Luma(warped, x, yb)) / static_cast<float>(yt - yb)};
}

// The window sums of the data term: the four sample values, then their ten products.
constexpr int kNCCSums = 14;

void ProductsOf(NCCSample const& s, double* q, std::size_t stride)
{
    double const w = s.w, r = s.r, gx = s.gx, gy = s.gy;
    double const values[kNCCSums] = {w, r, gx, gy, w * w, r * r, w * r, gx * w, gy * w, gx * r, gy * r,
                                     gx * gx, gx * gy, gy * gy};
    for (int k = 0; k < kNCCSums; ++k) {
        q[static_cast<std::size_t>(k) * stride] = values[k];
    }
}

[[gnu::always_inline]] inline NCCWindowSums CentredSums(double const* raw, std::size_t stride, double N)
{
    auto const at = [&](int k) { return raw[static_cast<std::size_t>(k) * stride]; };
    double const w = at(0), r = at(1), gx = at(2), gy = at(3);
    NCCWindowSums c;
    c.ww = at(4) - w * w / N;
    c.rr = at(5) - r * r / N;
    c.wr = at(6) - w * r / N;
    c.xw = at(7) - gx * w / N;
    c.yw = at(8) - gy * w / N;
    c.xr = at(9) - gx * r / N;
    c.yr = at(10) - gy * r / N;
    c.xx = at(11) - gx * gx / N;
    c.xy = at(12) - gx * gy / N;
    c.yy = at(13) - gy * gy / N;
    return c;
}

// The coefficients of count windows from their raw sums (kNCCSums planes, stride apart), into the rows of the four
// channels.
KRP_VECTOR_CLONES void CoefficientsRow(double const* __restrict sums, std::size_t stride, std::size_t count, double N,
                                       int windowCount, int h, float* __restrict vx, float* __restrict vy,
                                       float* __restrict sPar, float* __restrict sPerp)
{
    for (std::size_t x = 0; x < count; ++x) {
        std::array<float, 4> const c = NCCTaylorCoefficients(CentredSums(&sums[x], stride, N), windowCount, h);
        vx[x] = c[0];
        vy[x] = c[1];
        sPar[x] = c[2];
        sPerp[x] = c[3];
    }
}

// The samples of columns [0, count) of a row whose columns -1 and count lie inside the warped frame (SampleAt's
// arithmetic): warped and reference luma less 0.5, and the warped luma's gradient from the row's neighbours and
// the rows below and above it (rowSpan apart), in double.
KRP_VECTOR_CLONES void SamplesRow(float const* __restrict warped, float const* __restrict below,
                                  float const* __restrict above, float const* __restrict reference, float rowSpan,
                                  double* __restrict w, double* __restrict r, double* __restrict gx,
                                  double* __restrict gy, int count)
{
    for (int x = 0; x < count; ++x) {
        w[x] = warped[x] - 0.5f;
        r[x] = reference[x] - 0.5f;
        gx[x] = (warped[x + 1] - warped[x - 1]) / 2.0f;
        gy[x] = (above[x] - below[x]) / rowSpan;
    }
}

// product[x] = a[x] * b[x] for x < count.
KRP_VECTOR_CLONES void ProductRow(double const* __restrict a, double const* __restrict b, double* __restrict product,
                                  int count)
{
    for (int x = 0; x < count; ++x) {
        product[x] = a[x] * b[x];
    }
}

// The products of columns [0, count) of a row whose columns -1 and count lie inside the warped frame (SampleAt and
// ProductsOf's arithmetic, so the values are theirs bit for bit): the samples (SamplesRow), then each product
// plane from them; into the kNCCSums planes of q, stride apart.
void ProductsRow(float const* warped, float const* below, float const* above, float const* reference, float rowSpan,
                 double* q, std::size_t stride, int count)
{
    auto const plane = [&](int k) { return q + static_cast<std::size_t>(k) * stride; };
    SamplesRow(warped, below, above, reference, rowSpan, plane(0), plane(1), plane(2), plane(3), count);
    // The factors of planes 4 to 13 (ProductsOf's order): ww, rr, wr, xw, yw, xr, yr, xx, xy, yy.
    constexpr int kFactors[kNCCSums - 4][2] = {{0, 0}, {1, 1}, {0, 1}, {2, 0}, {3, 0},
                                               {2, 1}, {3, 1}, {2, 2}, {2, 3}, {3, 3}};
    for (int k = 4; k < kNCCSums; ++k) {
        ProductRow(plane(kFactors[k - 4][0]), plane(kFactors[k - 4][1]), plane(k), count);
    }
}

// Every window sum of the data term is ((0 + a_0) + a_1) + ... + a_(side - 1), its terms in a fixed order: along
// the row for the horizontal sums, over the ring's slots for the vertical ones. Windows of the common sides add in
// registers, one pass over their terms; other sides a term at a time over the whole row (the same additions).

// target[x] = q[x] + q[x + 1] + ... + q[x + Side - 1] for x < width, added in that order.
template <int Side>
KRP_VECTOR_CLONES void HorizontalSumsOf(double const* __restrict q, double* __restrict target, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x) {
        double sum = 0.0;
        for (int d = 0; d < Side; ++d) {
            sum += q[x + static_cast<std::size_t>(d)];
        }
        target[x] = sum;
    }
}

void HorizontalWindowSums(double const* __restrict q, double* __restrict target, std::size_t width, int side)
{
    switch (side) {
    case 3:
        return HorizontalSumsOf<3>(q, target, width);
    case 5:
        return HorizontalSumsOf<5>(q, target, width);
    case 7:
        return HorizontalSumsOf<7>(q, target, width);
    case 9:
        return HorizontalSumsOf<9>(q, target, width);
    default:
        break;
    }
    std::fill(target, target + width, 0.0);
    for (int d = 0; d < side; ++d) {
        for (std::size_t x = 0; x < width; ++x) {
            target[x] += q[x + static_cast<std::size_t>(d)];
        }
    }
}

// target[e] = ring[0][e] + ring[1][e] + ... + ring[Side - 1][e] for e < count (ring slot r at r * slotSize).
template <int Side>
KRP_VECTOR_CLONES void VerticalSumsOf(double const* __restrict ring, std::size_t slotSize, double* __restrict target,
                                      std::size_t count)
{
    for (std::size_t e = 0; e < count; ++e) {
        double sum = 0.0;
        for (int r = 0; r < Side; ++r) {
            sum += ring[static_cast<std::size_t>(r) * slotSize + e];
        }
        target[e] = sum;
    }
}

void VerticalWindowSums(double const* __restrict ring, std::size_t slotSize, double* __restrict target,
                        std::size_t count, int side)
{
    switch (side) {
    case 3:
        return VerticalSumsOf<3>(ring, slotSize, target, count);
    case 5:
        return VerticalSumsOf<5>(ring, slotSize, target, count);
    case 7:
        return VerticalSumsOf<7>(ring, slotSize, target, count);
    case 9:
        return VerticalSumsOf<9>(ring, slotSize, target, count);
    default:
        break;
    }
    std::fill(target, target + count, 0.0);
    for (int r = 0; r < side; ++r) {
        for (std::size_t e = 0; e < count; ++e) {
            target[e] += ring[static_cast<std::size_t>(r) * slotSize + e];
        }
    }
}

// Columns of a row of windows whose sums are made and turned into coefficients together, while their sums are in
// the first-level cache (kNCCSums planes of doubles: 14 KB).
constexpr std::size_t kCoefficientColumns = 128;

// The window sums of the band's rows [y0, y1) x columns [x0, x1), every window inside both frames, by
// separable sums over the rows of a ring: each row's horizontal window sums are made once and shared by
// the 2h + 1 windows that cover it. Sums are direct (no running subtraction), so a non-finite sample
// reaches only the windows that hold it.
void TaylorRows(Grid const& warped, Grid const& reference, Grid const& out, int h, Box const& b)
{
    int const side = 2 * h + 1;
    int const count = side * side;
    double const N = static_cast<double>(count);
    std::size_t const width = static_cast<std::size_t>(b.width());
    std::size_t const span = width + static_cast<std::size_t>(2 * h);
    std::size_t const rowSize = kNCCSums * width;
    std::size_t const chunk = std::min(width, kCoefficientColumns);
    std::vector<double> samples(kNCCSums * span), ring(static_cast<std::size_t>(side) * rowSize),
        sums(kNCCSums * chunk);
    // Row loops over the columns whose gradient reads no clamped column, where both frames' rows are contiguous.
    bool const rows = warped.image.rowsContiguous() && reference.image.rowsContiguous();
    int const first = b.x - h, inner = std::max(first, 1);
    int const innerEnd = std::max(inner, std::min(first + static_cast<int>(span), warped.width - 1));
    auto const makeRow = [&](int y) {
        int const yb = std::max(y - 1, 0), yt = std::min(y + 1, warped.height - 1);
        for (std::size_t x = 0; x < span; ++x) {
            int const column = first + static_cast<int>(x);
            if (rows && column == inner && innerEnd > inner) {
                int const wc = warped.channels >= 4 ? 3 : 0, rc = reference.channels >= 4 ? 3 : 0;
                ProductsRow(&warped(column, y, wc), &warped(column, yb, wc), &warped(column, yt, wc),
                            &reference(column, y, rc), static_cast<float>(yt - yb), &samples[x], span,
                            innerEnd - inner);
                x += static_cast<std::size_t>(innerEnd - inner - 1);
                continue;
            }
            ProductsOf(SampleAt(warped, reference, column, y), &samples[x], span);
        }
        double* const row = &ring[static_cast<std::size_t>((y - b.y + h) % side) * rowSize];
        for (int k = 0; k < kNCCSums; ++k) {
            // Tap by tap along the row (the same sums in the same order as window by window, in vectors).
            HorizontalWindowSums(&samples[static_cast<std::size_t>(k) * span], row + static_cast<std::size_t>(k) * width,
                                 width, side);
        }
    };
    for (int y = b.y - h; y < b.y + h; ++y) {
        makeRow(y);
    }
    bool const planes = out.channels >= 4 && out.image.rowsContiguous();
    for (int j = b.y; j < b.t; ++j) {
        makeRow(j + h);
        for (std::size_t x0 = 0; x0 < width; x0 += chunk) {
            std::size_t const columns = std::min(chunk, width - x0);
            for (int k = 0; k < kNCCSums; ++k) {
                std::size_t const plane = static_cast<std::size_t>(k);
                VerticalWindowSums(&ring[plane * width + x0], rowSize, &sums[plane * chunk], columns, side);
            }
            int const column = b.x + static_cast<int>(x0);
            if (planes) {
                CoefficientsRow(sums.data(), chunk, columns, N, count, h, &out(column, j, 0), &out(column, j, 1),
                                &out(column, j, 2), &out(column, j, 3));
                continue;
            }
            for (std::size_t x = 0; x < columns; ++x) {
                std::array<float, 4> const c = NCCTaylorCoefficients(CentredSums(&sums[x], chunk, N), count, h);
                for (int k = 0; k < std::min(4, out.channels); ++k) {
                    out(column + static_cast<int>(x), j, k) = c[static_cast<std::size_t>(k)];
                }
            }
        }
    }
}

// The NCC data term of the window around p, between the warped frame W and the reference R, linearised in the
// change d of the field (constant over the window), as a damped Gauss-Newton model (design note, 3.1). Writes
// (v_x, v_y, s_par, s_perp): the Gauss-Newton target step v and the curvatures along it and across it.
// Luma is read from alpha (channel 3) of four-channel frames, else from channel 0; pixels whose window leaves
// either frame are left as they are. Bound: warped, reference, coefficients; parameter: the half window h.
void TaylorBand(Launch const& launch, Box const& band, void*)
{
    Grid const warped = GridOf(launch, 0);
    Grid const reference = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    int const h = std::clamp(launch.param<std::int32_t>(0), 0, 16);
    Box b = RelativeBand(band, out);
    int const w = std::min(warped.width, reference.width), height = std::min(warped.height, reference.height);
    b = {std::max(b.x, h), std::max(b.y, h), std::min(b.r, w - h), std::min(b.t, height - h)};
    if (b.r > b.x && b.t > b.y) {
        TaylorRows(warped, reference, out, h, b);
    }
}

void RegisterWeights(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band,
                     bool masked, bool flattened)
{
    using CodeGen::kParamFloat;
    std::vector<JIT::ParamDecl> params;
    if (flattened) {
        params.push_back(InputParam(name, "threshold", kParamFloat));
    }
    params.push_back(InputParam(name, "alpha", kParamFloat));
    params.push_back(InputParam(name, "beta", kParamFloat));
    params.push_back(InputParam(name, "neighbourhood", CodeGen::kParamInt));
    FormatSet formats{Channels(4)};
    if (flattened) {
        formats.push_back(Channels(2));
    }
    if (masked) {
        formats.push_back(Channels(1));
    }
    formats.push_back(Channels(1));
    RegisterKernel(program, MakeDefinition(name, band, params, 0), {formats});
}

// A kernel of the links with two parameters, a float threshold and the neighbourhood, iterating over the
// level's field (bound at iterationImage).
void RegisterLinkKernel(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band,
                        char const* threshold, int iterationImage, FormatSet const& formats)
{
    RegisterKernel(program,
                   MakeDefinition(name, band,
                                  {InputParam(name, threshold, CodeGen::kParamFloat),
                                   InputParam(name, "neighbourhood", CodeGen::kParamInt)},
                                  iterationImage),
                   {formats});
}

void RegisterFlatten(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band)
{
    RegisterLinkKernel(program, name, band, "threshold", 1, Formats({1, 2, 1}));
}

void RegisterDual(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band)
{
    RegisterLinkKernel(program, name, band, "huberThreshold", 0, Formats({2, 2, 1}));
}

// The parameters of the two-frame primal step: n, then lambda, f, gamma, kappa, A, B, mu and the alignment block.
std::vector<JIT::ParamDecl> PrimalParams(char const* name)
{
    std::vector<JIT::ParamDecl> params{InputParam(name, "neighbourhood", CodeGen::kParamInt)};
    for (char const* p : {"dataTermGain", "reweighting", "coherenceGain", "coherenceThreshold", "stepA", "stepB",
                          "alignmentWeight"}) {
        params.push_back(InputParam(name, p, CodeGen::kParamFloat));
    }
    params.push_back(InputParam(name, "alignment", CodeGen::kParamFloat, 6));
    return params;
}

void RegisterPrimal(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band,
                    bool masked)
{
    FormatSet const formats = masked ? Formats({2, 1, 2, 4, 1, 1, 2, 2}) : Formats({2, 1, 2, 4, 1, 2, 2});
    RegisterKernel(program, MakeDefinition(name, band, PrimalParams(name)), {formats});
}

// The fused iteration binds the dual and weights, the next field's dual, weights and field, the kept field, then the
// rest of the primal kernel's images; it takes the primal kernel's parameters, then its own.
void RegisterPrimalDual(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band,
                        bool masked)
{
    std::vector<JIT::ParamDecl> params = PrimalParams(name);
    params.push_back(InputParam(name, "huberThreshold", CodeGen::kParamFloat));
    params.push_back(InputParam(name, "fresh", CodeGen::kParamBool));
    params.push_back(InputParam(name, "phase", CodeGen::kParamInt));
    params.push_back(InputParam(name, "runs", CodeGen::kParamInt));
    params.push_back(InputParam(name, "next", CodeGen::kParamBool));
    params.push_back(InputParam(name, "nextFresh", CodeGen::kParamBool));
    params.push_back(InputParam(name, "keep", CodeGen::kParamBool));
    FormatSet const formats =
        masked ? Formats({2, 1, 2, 1, 2, 2, 2, 4, 1, 1, 2, 2}) : Formats({2, 1, 2, 1, 2, 2, 2, 4, 1, 2, 2});
    RegisterKernel(program, MakeDefinition(name, band, params), {formats});
}

} // namespace

void RegisterPrimalDualKernels()
{
    using namespace KRP::Kernels;
    RegisterWeights(krpNLPriorWeightsMain_rpp, "krpNLPriorWeightsMain", WeightsBand<false, false, false>, false, false);
    RegisterWeights(krpNLPriorWeightsBoundary_rpp, "krpNLPriorWeightsBoundary", WeightsBand<true, false, false>, false,
                    false);
    RegisterWeights(krpNLPriorWeightsWithMaskMain_rpp, "krpNLPriorWeightsWithMaskMain", WeightsBand<false, true, false>,
                    true, false);
    RegisterWeights(krpNLPriorWeightsWithMaskBoundary_rpp, "krpNLPriorWeightsWithMaskBoundary",
                    WeightsBand<true, true, false>, true, false);
    RegisterWeights(krpNLFlattenedPriorWeightsMain_rpp, "krpNLFlattenedPriorWeightsMain",
                    WeightsBand<false, false, true>, false, true);
    RegisterWeights(krpNLFlattenedPriorWeightsBoundary_rpp, "krpNLFlattenedPriorWeightsBoundary",
                    WeightsBand<true, false, true>, false, true);
    RegisterWeights(krpNLFlattenedPriorWeightsWithMaskMain_rpp, "krpNLFlattenedPriorWeightsWithMaskMain",
                    WeightsBand<false, true, true>, true, true);
    RegisterWeights(krpNLFlattenedPriorWeightsWithMaskBoundary_rpp, "krpNLFlattenedPriorWeightsWithMaskBoundary",
                    WeightsBand<true, true, true>, true, true);

    RegisterFlatten(krpNLFlattenPriorWeightsMain_rpp, "krpNLFlattenPriorWeightsMain", FlattenBand<false>);
    RegisterFlatten(krpNLFlattenPriorWeightsBoundary_rpp, "krpNLFlattenPriorWeightsBoundary", FlattenBand<true>);

    RegisterDual(krpPreconditionedNLDualUpdaterMain_rpp, "krpPreconditionedNLDualUpdaterMain", DualBand<false>);
    RegisterDual(krpPreconditionedNLDualUpdaterBoundary_rpp, "krpPreconditionedNLDualUpdaterBoundary",
                 DualBand<true>);

    RegisterPrimal(krpPreconditionedJNLPrimalUpdaterMain_rpp, "krpPreconditionedJNLPrimalUpdaterMain",
                   PrimalBand<false, false>, false);
    RegisterPrimal(krpPreconditionedJNLPrimalUpdaterBoundary_rpp, "krpPreconditionedJNLPrimalUpdaterBoundary",
                   PrimalBand<true, false>, false);
    RegisterPrimal(krpPreconditionedJNLPrimalUpdaterWithMasksMain_rpp, "krpPreconditionedJNLPrimalUpdaterWithMasksMain",
                   PrimalBand<false, true>, true);
    RegisterPrimal(krpPreconditionedJNLPrimalUpdaterWithMasksBoundary_rpp,
                   "krpPreconditionedJNLPrimalUpdaterWithMasksBoundary", PrimalBand<true, true>, true);

    RegisterPrimalDual(krpPreconditionedJNLPrimalDualIteration_rpp, "krpPreconditionedJNLPrimalDualIteration",
                       PrimalDualBand<false>, false);
    RegisterPrimalDual(krpPreconditionedJNLPrimalDualIterationWithMasks_rpp,
                       "krpPreconditionedJNLPrimalDualIterationWithMasks", PrimalDualBand<true>, true);

    RegisterKernel(krpNCCDataTermTaylorExpansionCoefficients_rpp,
                   MakeDefinition("krpNCCDataTermTaylorExpansionCoefficients", TaylorBand,
                                  {InputParam("krpNCCDataTermTaylorExpansionCoefficients", "halfWindow",
                                              CodeGen::kParamInt)}),
                   {Formats({4, 4, 4}), Formats({1, 4, 4})});
}

} // namespace KRP::NLTDE::Detail
