// The kernels of one warp: non-local prior weights, the preconditioned dual and primal steps, and the NCC
// data term linearised by Gauss-Newton. Main kernels run over an inner rectangle where no link leaves the
// level and test nothing; their Boundary twins run the same code with every link end tested.

#include "krpNonLocalLinks.h"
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
                    float const colour = std::exp(-std::sqrt(d2) * inverseAlpha);
                    if (Masked) {
                        float const m = std::min(Mask01(mask, i, j), Mask01(mask, qi, qj));
                        value = distanceFactor[k] * (m * Clean(colour) + (1.0f - m));
                    } else {
                        value = distanceFactor[k] * Clean(colour);
                    }
                    if (Flattened) {
                        float const dx = vectors(qi, qj, 0) - vectors(i, j, 0);
                        float const dy = vectors(qi, qj, 1) - vectors(i, j, 1);
                        float const change = std::sqrt(dx * dx + dy * dy);
                        if (Finite(change) && change > threshold) {
                            value *= threshold / change;
                        }
                    }
                }
                weights(LinkColumn(k, i, w), j) = std::max(0.0f, Clean(value));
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
            for (int i = b.x; i < b.r; ++i) {
                std::size_t const x = static_cast<std::size_t>(i - b.x);
                step.apply(i, j, gather.gx[x], gather.gy[x], gather.S[x]);
            }
            continue;
        }
        for (int i = b.x; i < b.r; ++i) {
            float gx, gy, S;
            GatherSpatial<Checked>(dual, weights, n, w, h, i, j, gx, gy, S);
            step.apply(i, j, gx, gy, S);
        }
    }
}

// Regularisation of the normalised patches, in luma units.
constexpr float kNCCEpsilon = 0.01f;

float Luma(Grid const& frame, int i, int j)
{
    return frame.channels >= 4 ? frame(i, j, 3) : frame(i, j, 0);
}

// The NCC data term of the window around p, between the warped frame W and the reference R, linearised in the
// change d of the field (constant over the window), as a damped Gauss-Newton model (design note, 3.1). Writes
// (v_x, v_y, s_par, s_perp): the Gauss-Newton target step v and the curvatures along it and across it.
// Luma is read from alpha (channel 3) of four-channel frames, else from channel 0. Bound: warped, reference,
// coefficients; parameter: the half window h.
void TaylorBand(Launch const& launch, Box const& band, void*)
{
    Grid const warped = GridOf(launch, 0);
    Grid const reference = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    int const h = std::clamp(launch.param<std::int32_t>(0), 0, 16);
    int const side = 2 * h + 1;
    int const count = side * side;
    float const N = static_cast<float>(count);
    std::vector<float> wv(static_cast<std::size_t>(count)), rv(wv.size()), gxv(wv.size()), gyv(wv.size());
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            if (i - h < 0 || j - h < 0 || i + h >= warped.width || j + h >= warped.height ||
                i + h >= reference.width || j + h >= reference.height) {
                continue;
            }
            float mw = 0, mr = 0, mgx = 0, mgy = 0;
            int s = 0;
            for (int dj = -h; dj <= h; ++dj) {
                for (int di = -h; di <= h; ++di, ++s) {
                    int const x = i + di, y = j + dj;
                    wv[s] = Luma(warped, x, y) - 0.5f;
                    rv[s] = Luma(reference, x, y) - 0.5f;
                    int const xl = std::max(x - 1, 0), xr = std::min(x + 1, warped.width - 1);
                    int const yb = std::max(y - 1, 0), yt = std::min(y + 1, warped.height - 1);
                    gxv[s] = (Luma(warped, xr, y) - Luma(warped, xl, y)) / static_cast<float>(xr - xl);
                    gyv[s] = (Luma(warped, x, yt) - Luma(warped, x, yb)) / static_cast<float>(yt - yb);
                    mw += wv[s];
                    mr += rv[s];
                    mgx += gxv[s];
                    mgy += gyv[s];
                }
            }
            mw /= N;
            mr /= N;
            mgx /= N;
            mgy /= N;
            double cww = 0, crr = 0, cwr = 0, cxw = 0, cyw = 0, cxr = 0, cyr = 0, cxx = 0, cxy = 0, cyy = 0;
            for (s = 0; s < count; ++s) {
                double const a = wv[s] - mw, r = rv[s] - mr, gx = gxv[s] - mgx, gy = gyv[s] - mgy;
                cww += a * a;
                crr += r * r;
                cwr += a * r;
                cxw += gx * a;
                cyw += gy * a;
                cxr += gx * r;
                cyr += gy * r;
                cxx += gx * gx;
                cxy += gx * gy;
                cyy += gy * gy;
            }
            double const floor = N * kNCCEpsilon * kNCCEpsilon;
            double const dw = std::sqrt(cww + floor), dr = std::sqrt(crr + floor);
            double const ax = cxw / dw, ay = cyw / dw, bx = cxr / dr, by = cyr / dr;
            double const qw2 = cww / (dw * dw), qr = std::sqrt(crr) / dr;
            double const rho0 = cwr / (dw * dr);
            double const grx = (bx - rho0 * ax) / dw, gry = (by - rho0 * ay) / dw;
            double const k2 = 2.0 - qw2;
            double mxx = qr * (cxx - k2 * ax * ax) / (dw * dw);
            double mxy = qr * (cxy - k2 * ax * ay) / (dw * dw);
            double myy = qr * (cyy - k2 * ay * ay) / (dw * dw);
            // Eigen-decomposition; negative curvatures clamped to 0.
            double const mean = 0.5 * (mxx + myy), half = 0.5 * (mxx - myy);
            double const root = std::sqrt(half * half + mxy * mxy);
            double k1 = std::max(mean + root, 0.0), kk2 = std::max(mean - root, 0.0);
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
            float const result[4] = {static_cast<float>(vx), static_cast<float>(vy), static_cast<float>(sPar),
                                     static_cast<float>(sPerp)};
            bool finite = true;
            for (float r : result) {
                finite = finite && Finite(r);
            }
            for (int c = 0; c < std::min(4, out.channels); ++c) {
                out(i, j, c) = finite ? result[c] : 0.0f;
            }
        }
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
