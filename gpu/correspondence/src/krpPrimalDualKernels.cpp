// The kernels of one warp: non-local prior weights, the preconditioned dual and primal steps, and the NCC
// data term linearised by Gauss-Newton. Main kernels run over an inner rectangle where no link leaves the
// level and test nothing; their Boundary twins run the same code with every link end tested.

#include "krpNonLocalLinks.h"
#include "krpNCCTaylor.h"
#include "krpPrimalStep.h"
#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"


#include <array>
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
KRP_SOLVER_PROGRAM(krpPreconditionedNLDualUpdaterMain);
KRP_SOLVER_PROGRAM(krpPreconditionedNLDualUpdaterBoundary);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterMain);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterBoundary);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterWithMasksMain);
KRP_SOLVER_PROGRAM(krpPreconditionedJNLPrimalUpdaterWithMasksBoundary);
KRP_SOLVER_PROGRAM(krpNCCDataTermTaylorExpansionCoefficients);
#undef KRP_SOLVER_PROGRAM
} // namespace KRP::Kernels

namespace KRP::NLTDE::Detail {

namespace {

// The prior weight of one link from its squared colour distance d2, the link's distance factor, the mask value
// m of the link (1 without a mask) and, for the flattened forms, the length of the field's change across it.
inline float LinkWeight(float d2, float inverseAlpha, float distanceFactor, float m, bool masked, float change,
                        float threshold, bool flattened)
{
    float const colour = std::exp(-std::sqrt(d2) * inverseAlpha);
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
                float m = 1.0f, change = 0.0f;
                if constexpr (Masked) {
                    m = std::min(Mask01(mask, b.x + x, j), Mask01(mask, b.x + x + o.dx, j + o.dy));
                }
                if constexpr (Flattened) {
                    float const dx = vectors(b.x + x + o.dx, j + o.dy, 0) - vectors(b.x + x, j, 0);
                    float const dy = vectors(b.x + x + o.dx, j + o.dy, 1) - vectors(b.x + x, j, 1);
                    change = std::sqrt(dx * dx + dy * dy);
                }
                out[x] = LinkWeight(d2, inverseAlpha, distanceFactor[k], m, Masked, change, threshold, Flattened);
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
                    value = LinkWeight(d2, inverseAlpha, distanceFactor[k], m, Masked, change, threshold, Flattened);
                }
                weights(LinkColumn(k, i, w), j) = value;
            }
        }
    }
}

float Clip(float v)
{
    return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
}

// The dual step of the non-local Huber prior, per link and component (the weight cancels out of the
// preconditioned step): y = clip((y + s/2 (u(q) - u(p))) / (1 + s eps / 2)), s the dual step balance; links
// of weight 0 (or leaving the level) hold 0. Bound: vectors, dual, weights; parameters: eps, n.
// The fast path of the Main dual kernel: row loops over contiguous rows (every link end inside the level).
// Returns false when a view's rows are not contiguous, for the per-pixel loop to run instead.
bool DualRowsFast(Grid const& u, Grid const& dual, Grid const& weights, int n, float gain, float shrink, Box const& b)
{
    if (!u.image.rowsContiguous() || !dual.image.rowsContiguous() || !weights.image.rowsContiguous()) {
        return false;
    }
    int const w = u.width, count = b.width();
    for (int j = b.y; j < b.t; ++j) {
        for (int k = 0; k < n; ++k) {
            LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
            float const* const wk = &weights(LinkColumn(k, b.x, w), j);
            for (int c = 0; c < 2; ++c) {
                float const* const up = &u(b.x, j, c);
                float const* const uq = &u(b.x + o.dx, j + o.dy, c);
                float* const y = &dual(LinkColumn(k, b.x, w), j, c);
                for (int x = 0; x < count; ++x) {
                    float v = (y[x] + gain * (uq[x] - up[x])) * shrink;
                    v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
                    v = v == v ? v : 0.0f;
                    y[x] = wk[x] > 0.0f ? v : 0.0f;
                }
            }
        }
    }
    return true;
}

template <bool Checked>
void DualBand(Launch const& launch, Box const& band, void*)
{
    Grid const u = GridOf(launch, 0);
    Grid const dual = GridOf(launch, 1);
    Grid const weights = GridOf(launch, 2);
    float const epsilon = std::max(0.0f, launch.param<float>(0));
    int const n = LinkCount(launch.param<std::int32_t>(1));
    int const w = u.width, h = u.height;
    if (n == 0 || dual.width < n * w || weights.width < n * w) {
        return;
    }
    float const gain = 0.5f * kDualStep;
    float const shrink = 1.0f / (1.0f + gain * epsilon);
    Box const b = RelativeBand(band, u);
    if (!Checked && DualRowsFast(u, dual, weights, n, gain, shrink, b)) {
        return;
    }
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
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
                dual(column, j, 0) = Clip((dual(column, j, 0) + gain * (u(qi, qj, 0) - ux)) * shrink);
                dual(column, j, 1) = Clip((dual(column, j, 1) + gain * (u(qi, qj, 1) - uy)) * shrink);
            }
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
    step.fixed = GridOf(launch, index++);
    step.coefficients = GridOf(launch, index++);
    step.occlusions = GridOf(launch, index++);
    step.masked = Masked;
    if (Masked) {
        step.mask = GridOf(launch, index++);
    }
    step.other = GridOf(launch, index++);
    step.u = GridOf(launch, index);
    int const n = LinkCount(launch.param<std::int32_t>(0));
    step.readParams(launch, 1);
    int const w = step.u.width, h = step.u.height;
    Box const b = RelativeBand(band, step.u);
    RowGather gather;
    for (int j = b.y; j < b.t; ++j) {
        if (!Checked && gather.fast(dual, weights, n, w, j, b.x, b.r)) {
            step.applyRow(j, b.x, b.r, gather.gx.data(), gather.gy.data(), gather.S.data());
            continue;
        }
        for (int i = b.x; i < b.r; ++i) {
            float gx, gy, S;
            GatherSpatial<Checked>(dual, weights, n, w, h, i, j, gx, gy, S);
            step.apply(i, j, gx, gy, S);
        }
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

NCCWindowSums CentredSums(double const* raw, std::size_t stride, double N)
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
    std::vector<double> samples(kNCCSums * span), ring(static_cast<std::size_t>(side) * rowSize), sums(rowSize);
    auto const makeRow = [&](int y) {
        for (std::size_t x = 0; x < span; ++x) {
            ProductsOf(SampleAt(warped, reference, b.x - h + static_cast<int>(x), y), &samples[x], span);
        }
        double* const row = &ring[static_cast<std::size_t>((y - b.y + h) % side) * rowSize];
        for (int k = 0; k < kNCCSums; ++k) {
            double const* const q = &samples[static_cast<std::size_t>(k) * span];
            double* const target = row + static_cast<std::size_t>(k) * width;
            for (std::size_t x = 0; x < width; ++x) {
                double sum = 0.0;
                for (int d = 0; d < side; ++d) {
                    sum += q[x + static_cast<std::size_t>(d)];
                }
                target[x] = sum;
            }
        }
    };
    for (int y = b.y - h; y < b.y + h; ++y) {
        makeRow(y);
    }
    for (int j = b.y; j < b.t; ++j) {
        makeRow(j + h);
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int r = 0; r < side; ++r) {
            double const* const row = &ring[static_cast<std::size_t>(r) * rowSize];
            for (std::size_t e = 0; e < rowSize; ++e) {
                sums[e] += row[e];
            }
        }
        for (std::size_t x = 0; x < width; ++x) {
            std::array<float, 4> const c = NCCTaylorCoefficients(CentredSums(&sums[x], width, N), count, h);
            for (int k = 0; k < std::min(4, out.channels); ++k) {
                out(b.x + static_cast<int>(x), j, k) = c[static_cast<std::size_t>(k)];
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

void RegisterDual(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band)
{
    RegisterKernel(program,
                   MakeDefinition(name, band,
                                  {InputParam(name, "huberThreshold", CodeGen::kParamFloat),
                                   InputParam(name, "neighbourhood", CodeGen::kParamInt)},
                                  0),
                   {Formats({2, 2, 1})});
}

void RegisterPrimal(Compute::ProgramSource const& program, char const* name, Kernel::BandFunction band,
                    bool masked)
{
    using CodeGen::kParamFloat;
    std::vector<JIT::ParamDecl> params{InputParam(name, "neighbourhood", CodeGen::kParamInt)};
    for (char const* p : {"dataTermGain", "reweighting", "coherenceGain", "coherenceThreshold", "stepA", "stepB",
                          "alignmentWeight"}) {
        params.push_back(InputParam(name, p, kParamFloat));
    }
    params.push_back(InputParam(name, "alignment", kParamFloat, 6));
    FormatSet formats = masked ? Formats({2, 1, 2, 4, 1, 1, 2, 2}) : Formats({2, 1, 2, 4, 1, 2, 2});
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

    RegisterKernel(krpNCCDataTermTaylorExpansionCoefficients_rpp,
                   MakeDefinition("krpNCCDataTermTaylorExpansionCoefficients", TaylorBand,
                                  {InputParam("krpNCCDataTermTaylorExpansionCoefficients", "halfWindow",
                                              CodeGen::kParamInt)}),
                   {Formats({4, 4, 4})});
}

} // namespace KRP::NLTDE::Detail
