// The kernels of the three-frame solver: temporal prior weights, the temporal dual step, and the central-frame
// and side-frame primal steps.
//
// Temporal links tie pixel p of a side frame a to the f x f pixels p + o_ij of the central frame b,
// o_ij = ((i - t + 1) s, (j - t + 1) s), f = 2 t - 1 (t the neighbourhood size, s its spacing), for p in
// P = [m, w - m) x [m, h - m), m = (t - 1) s. Storage of a link's weights and duals: entry (p, i, j) at column
// i (w - 2m) + (x - m), row j (h - 2m) + (y - m) of a window (w - 2m) f wide and f (h - 2m) high.

#include "krpDualStep.h"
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

// Bound: vectors a, vectors b, dual, weights; parameters: eps, size, spacing.
// y_ij(p) = clip((y + s/2 (u_a(p) - u_b(p + o_ij))) / (1 + s eps / 2)), 0 where the weight is 0.
void TemporalDualBand(Launch const& launch, Box const& band, void*)
{
    Grid const ua = GridOf(launch, 0);
    Grid const ub = GridOf(launch, 1);
    Grid const dual = GridOf(launch, 2);
    Grid const weights = GridOf(launch, 3);
    float const epsilon = std::max(0.0f, launch.param<float>(0));
    Temporal const T(launch.param<std::int32_t>(1), launch.param<std::int32_t>(2), ua.width, ua.height);
    if (!T.fits(dual) || !T.fits(weights)) {
        return;
    }
    float const gain = 0.5f * kDualStep;
    float const shrink = 1.0f / (1.0f + gain * epsilon);
    auto const clip = [](float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f)); };
    Box const r = RelativeBand(band, ua);
    if (ua.image.rowsContiguous() && ub.image.rowsContiguous() && dual.image.rowsContiguous() &&
        weights.image.rowsContiguous()) {
        // Link by link along the band's rows: the spatial dual step's row loop, with the central frame's field
        // as the partner (u_a - u_b = -(u_b - u_a)); the same values as the loop below.
        int const x0 = std::max(r.x, T.m), x1 = std::min(r.r, T.w - T.m);
        for (int y = std::max(r.y, T.m); y < std::min(r.t, T.h - T.m) && x1 > x0; ++y) {
            for (int j = 0; j < T.f; ++j) {
                for (int i = 0; i < T.f; ++i) {
                    int const cx = T.column(i, x0), cy = T.row(j, y), qx = x0 + T.dx(i), qy = y + T.dx(j);
                    DualStep::LinkRow(&ub(qx, qy, 0), &ua(x0, y, 0), &ub(qx, qy, 1), &ua(x0, y, 1), &weights(cx, cy),
                                      &dual(cx, cy, 0), &dual(cx, cy, 1), x1 - x0, gain, shrink, false);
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
                        dual(cx, cy, c) = clip((dual(cx, cy, c) + gain * (ua(x, y, c) - ub(qx, qy, c))) * shrink);
                    }
                }
            }
        }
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
// Central, bound: dual link 3, dual link 4, weights link 3, weights link 4, fixed point, coefficients,
// occlusions, [mask,] spatial dual, spatial weights, vectors, other vectors.
// Side, bound: dual of the link, weights of the link, fixed point, coefficients, occlusions, [mask,]
// spatial dual, spatial weights, vectors, other vectors.
// Parameters: size, spacing, lambda, f, gamma, kappa, A, B, mu, alignment block, acceleration factor, n.
template <bool Central, bool Masked>
void SpatioTemporalPrimalBand(Launch const& launch, Box const& band, void*)
{
    std::size_t index = 0;
    int const links = Central ? 2 : 1;
    Grid dual[2], weights[2];
    for (int l = 0; l < links; ++l) {
        dual[l] = GridOf(launch, index++);
    }
    for (int l = 0; l < links; ++l) {
        weights[l] = GridOf(launch, index++);
    }
    PrimalStep step;
    index = step.bindData(launch, index, Masked);
    Grid const spatialDual = GridOf(launch, index++);
    Grid const spatialWeights = GridOf(launch, index++);
    step.u = GridOf(launch, index++);
    step.other = GridOf(launch, index);
    Temporal const T(launch.param<std::int32_t>(0), launch.param<std::int32_t>(1), step.u.width, step.u.height);
    step.readParams(launch, 2);
    step.relax = launch.param<float>(10);
    int const n = LinkCount(launch.param<std::int32_t>(11));
    int const w = step.u.width, h = step.u.height;
    bool temporal = true;
    for (int l = 0; l < links; ++l) {
        temporal = temporal && T.fits(dual[l]) && T.fits(weights[l]);
    }
    Box const r = RelativeBand(band, step.u);
    // The spatial gathers by row loops where the spatial duals' rows are contiguous, else pixel by pixel, whatever
    // path the temporal gathers take.
    bool const spatialRows = RowGather::Contiguous(spatialDual, spatialWeights);
    bool rows = spatialRows;
    for (int l = 0; l < links; ++l) {
        rows = rows && dual[l].image.rowsContiguous() && weights[l].image.rowsContiguous();
    }
    if (rows && r.r > r.x) {
        // Row by row: the links' shares of the gathers link by link along the row (each pixel adds them in the
        // order of the loop below), then the step's row loop (apply's values).
        float const sign = Central ? -1.0f : 1.0f;
        RowGather gather;
        for (int y = r.y; y < r.t; ++y) {
            gather.reset(r.r - r.x);
            GatherSpatialRow(gather, spatialDual, spatialWeights, n, w, h, y, r.x, r.r);
            for (int l = 0; temporal && l < links; ++l) {
                for (int j = 0; j < T.f; ++j) {
                    int const py = Central ? y - T.dx(j) : y;
                    if (py < T.m || py >= T.h - T.m) {
                        continue;
                    }
                    for (int i = 0; i < T.f; ++i) {
                        int const shift = Central ? T.dx(i) : 0; // the pixel at x steps with the link of x - shift
                        int const x0 = std::max(r.x, T.m + shift), x1 = std::min(r.r, T.w - T.m + shift);
                        if (x1 <= x0) {
                            continue;
                        }
                        int const cx = T.column(i, x0 - shift), cy = T.row(j, py);
                        std::size_t const at = static_cast<std::size_t>(x0 - r.x);
                        TemporalGatherRow(&gather.gx[at], &gather.gy[at], &gather.S[at], &weights[l](cx, cy),
                                          &dual[l](cx, cy, 0), &dual[l](cx, cy, 1), sign, x1 - x0);
                    }
                }
            }
            step.applyRow(y, r.x, r.r, gather.gx.data(), gather.gy.data(), gather.S.data(), gather.L.data());
        }
        return;
    }
    RowGather spatial;
    for (int y = r.y; y < r.t; ++y) {
        if (spatialRows) {
            spatial.reset(r.r - r.x);
            GatherSpatialRow(spatial, spatialDual, spatialWeights, n, w, h, y, r.x, r.r);
        }
        for (int x = r.x; x < r.r; ++x) {
            float gx, gy, S;
            if (spatialRows) {
                std::size_t const at = static_cast<std::size_t>(x - r.x);
                gx = spatial.gx[at];
                gy = spatial.gy[at];
                S = spatial.S[at];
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
                        float const sign = Central ? -1.0f : 1.0f;
                        gx += sign * wl * dual[l](cx, cy, 0);
                        gy += sign * wl * dual[l](cx, cy, 1);
                        S += wl;
                    }
                }
            }
            step.apply(x, y, gx, gy, S);
        }
    }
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
}

} // namespace KRP::NLTDE::Detail
