// The kernels of the coarse start of a solve: an exhaustive NCC search of integer offsets, and the
// left-right check that keeps the matches both fields agree on and fills the others from their neighbours.

#include "krpExponentials.h"
#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace KRP::Kernels {
#define KRP_SOLVER_PROGRAM(name) ProgramSource const name##_rpp(ProgramSource::HashOfName(#name))
KRP_SOLVER_PROGRAM(krpNCCBlockMatchingKernel);
KRP_SOLVER_PROGRAM(krpBlockMatchingConsistencyKernel);
KRP_SOLVER_PROGRAM(krpNCCCandidateKernel);
KRP_SOLVER_PROGRAM(krpStereoOcclusionFillKernel);
#undef KRP_SOLVER_PROGRAM
} // namespace KRP::Kernels

namespace KRP::NLTDE::Detail {

namespace {

// Regularisation of the normalised windows, in luma units (as in the data term).
constexpr float kMatchEpsilon = 0.001f;

float LumaClamped(Grid const& frame, int i, int j)
{
    float const v = frame.clamped(i, j, frame.channels >= 4 ? 3 : 0);
    return Finite(v) ? v - 0.5f : 0.0f;
}

// Parabola through the scores at -1, 0, +1: the offset of its peak in [-0.5, 0.5] (0 when not a peak).
float PeakOffset(float before, float at, float after)
{
    float const curvature = before - 2.0f * at + after;
    if (!(curvature < 0.0f)) {
        return 0.0f;
    }
    return std::clamp(0.5f * (before - after) / curvature, -0.5f, 0.5f);
}

// Luma (minus 0.5, 0 where not finite) of a frame over [x0, x1) x [y0, y1), reads clamped to the frame.
struct LumaPlane {
    int x0 = 0, y0 = 0, width = 0;
    std::vector<float> values;

    LumaPlane(Grid const& frame, int left, int bottom, int right, int top)
        : x0(left), y0(bottom), width(right - left),
          values(static_cast<std::size_t>(std::max(0, right - left) * std::max(0, top - bottom)))
    {
        for (int y = bottom; y < top; ++y) {
            for (int x = left; x < right; ++x) {
                values[static_cast<std::size_t>((y - y0) * width + (x - x0))] = LumaClamped(frame, x, y);
            }
        }
    }
    // The samples of row y from column x on.
    float const* row(int x, int y) const { return &values[static_cast<std::size_t>((y - y0) * width + (x - x0))]; }
};

// The regularised norms sqrt(cww + floor) of count target windows side by side (side x side samples, N of them;
// floor = N epsilon^2), cww the sum of squares of the window's samples less their mean: lane k's window has its
// first sample at t[k], its rows stride apart. Each lane adds its window's samples in order, as one window at a
// time would; sw and sww are the lanes' sums.
KRP_VECTOR_CLONES void TargetWindowNorms(float const* __restrict t, std::size_t stride, int count, int side, float N,
                                         float floor, float* __restrict sw, float* __restrict sww,
                                         float* __restrict norms)
{
    for (int k = 0; k < count; ++k) {
        sw[k] = 0.0f;
        sww[k] = 0.0f;
    }
    for (int dj = 0; dj < side; ++dj) {
        for (int di = 0; di < side; ++di) {
            float const* const samples = t + static_cast<std::size_t>(dj) * stride + static_cast<std::size_t>(di);
            for (int k = 0; k < count; ++k) {
                float const v = samples[k];
                sw[k] += v;
                sww[k] += v * v;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        float const cww = std::max(0.0f, sww[k] - sw[k] * sw[k] / N);
        norms[k] = std::sqrt(cww + floor);
    }
}

// The regularised NCC scores of a row of count offsets side by side against a reference window r (side x side
// samples less their mean, norm dr): lane k's target window has its first sample at t[k], its rows stride apart,
// and its norm at norms[k] (TargetWindowNorms). Each lane adds its window's products in order, as one offset at a
// time would; swr holds the lanes' sums.
KRP_VECTOR_CLONES void OffsetRowScores(float const* __restrict t, std::size_t stride, int count,
                                       float const* __restrict r, int side, float const* __restrict norms, float dr,
                                       float* __restrict swr, float* __restrict scores)
{
    for (int k = 0; k < count; ++k) {
        swr[k] = 0.0f;
    }
    for (int dj = 0, s = 0; dj < side; ++dj) {
        for (int di = 0; di < side; ++di, ++s) {
            float const* const samples = t + static_cast<std::size_t>(dj) * stride + static_cast<std::size_t>(di);
            float const rs = r[s];
            for (int k = 0; k < count; ++k) {
                swr[k] += samples[k] * rs;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        scores[k] = swr[k] / (norms[k] * dr);
    }
}

// For pixel p of the reference R, the integer offset d in [-rx, rx] x [-ry, ry] whose window of the target T
// around p + d correlates best with R's window around p (regularised NCC of luma over (2h + 1)^2 samples,
// reads clamped to the image; offsets whose centre leaves T are not tried), refined to sub-pixel by a
// parabola through the neighbouring scores. Writes (d_x, d_y, score, 0); score -1 where nothing was tried.
// The target windows' norms are made once for the rows the band's offsets reach (TargetWindowNorms), the offsets
// of a row of the range scored side by side (OffsetRowScores); the first best in the range's order wins.
// Bound: target, reference, matches; parameters: rangeX, rangeY, halfWindow.
void BlockMatchingBand(Launch const& launch, Box const& band, void*)
{
    Grid const target = GridOf(launch, 0);
    Grid const reference = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    int const rx = std::clamp(launch.param<std::int32_t>(0), 0, 256);
    int const ry = std::clamp(launch.param<std::int32_t>(1), 0, 256);
    int const h = std::clamp(launch.param<std::int32_t>(2), 0, 16);
    int const side = 2 * h + 1;
    std::size_t const count = static_cast<std::size_t>(side * side);
    float const N = static_cast<float>(count);
    float const floor = N * kMatchEpsilon * kMatchEpsilon;
    int const columns = 2 * rx + 1;
    Box const b = RelativeBand(band, out);
    if (b.r <= b.x || b.t <= b.y || target.width <= 0 || target.height <= 0 || reference.width <= 0 ||
        reference.height <= 0) {
        return;
    }
    LumaPlane const t(target, -h, -h, target.width + h, target.height + h);
    LumaPlane const ref(reference, b.x - h, b.y - h, b.r + h, b.t + h);
    std::vector<float> r(count), scores(static_cast<std::size_t>(columns * (2 * ry + 1)));
    int const normsFirstRow = std::max(0, b.y - ry), normsLastRow = std::min(target.height, b.t + ry);
    std::vector<float> norms(static_cast<std::size_t>(std::max(0, normsLastRow - normsFirstRow) * target.width));
    std::vector<float> sw(static_cast<std::size_t>(target.width)), sww(sw.size());
    for (int y = normsFirstRow; y < normsLastRow; ++y) {
        TargetWindowNorms(t.row(-h, y - h), static_cast<std::size_t>(t.width), target.width, side, N, floor, sw.data(),
                          sww.data(), &norms[static_cast<std::size_t>((y - normsFirstRow) * target.width)]);
    }
    std::vector<float> swr(static_cast<std::size_t>(columns));
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            float mean = 0.0f;
            for (int dj = -h, s = 0; dj <= h; ++dj) {
                float const* const row = ref.row(i - h, j + dj);
                for (int di = 0; di < side; ++di, ++s) {
                    r[static_cast<std::size_t>(s)] = row[di];
                    mean += row[di];
                }
            }
            mean /= N;
            float crr = 0.0f;
            for (float& v : r) {
                v -= mean;
                crr += v * v;
            }
            float const dr = std::sqrt(crr + floor);
            // The offsets whose centre stays inside T.
            int const oxFirst = std::max(-rx, -i), oxLast = std::min(rx, target.width - 1 - i);
            int const oyFirst = std::max(-ry, -j), oyLast = std::min(ry, target.height - 1 - j);
            int const lanes = std::max(0, oxLast - oxFirst + 1);
            std::fill(scores.begin(), scores.end(), -2.0f);
            for (int oy = oyFirst; oy <= oyLast && lanes > 0; ++oy) {
                float const* const rowNorms =
                    &norms[static_cast<std::size_t>((j + oy - normsFirstRow) * target.width + i + oxFirst)];
                OffsetRowScores(t.row(i + oxFirst - h, j + oy - h), static_cast<std::size_t>(t.width), lanes, r.data(),
                                side, rowNorms, dr, swr.data(),
                                &scores[static_cast<std::size_t>((oy + ry) * columns + oxFirst + rx)]);
            }
            float best = -2.0f;
            int bx = 0, by = 0;
            for (int oy = -ry; oy <= ry; ++oy) {
                for (int ox = -rx; ox <= rx; ++ox) {
                    float const score = scores[static_cast<std::size_t>((oy + ry) * columns + ox + rx)];
                    if (score > best) {
                        best = score;
                        bx = ox;
                        by = oy;
                    }
                }
            }
            float result[4] = {0.0f, 0.0f, -1.0f, 0.0f};
            if (best > -2.0f) {
                auto const at = [&](int ox, int oy) {
                    if (ox < -rx || ox > rx || oy < -ry || oy > ry) {
                        return -2.0f;
                    }
                    return scores[static_cast<std::size_t>((oy + ry) * columns + ox + rx)];
                };
                result[0] = static_cast<float>(bx) + PeakOffset(at(bx - 1, by), best, at(bx + 1, by));
                result[1] = static_cast<float>(by) + PeakOffset(at(bx, by - 1), best, at(bx, by + 1));
                result[2] = Finite(best) ? best : -1.0f;
            }
            for (int c = 0; c < std::min(4, out.channels); ++c) {
                out(i, j, c) = result[c];
            }
        }
    }
}

// Whether the match of pixel (i, j) is trusted: a score of at least minimumScore, and the other field's match
// at its arrival leads back within tolerance pixels.
bool Trusted(Grid const& own, Grid const& other, int i, int j, float minimumScore, float tolerance)
{
    if (!(own(i, j, 2) >= minimumScore)) {
        return false;
    }
    float const dx = own(i, j, 0), dy = own(i, j, 1);
    int const ai = static_cast<int>(std::lround(static_cast<float>(i) + dx));
    int const aj = static_cast<int>(std::lround(static_cast<float>(j) + dy));
    if (!other.inside(ai, aj)) {
        return false;
    }
    float const ex = dx + other(ai, aj, 0), ey = dy + other(ai, aj, 1);
    return ex * ex + ey * ey <= tolerance * tolerance;
}

// The field from the matches of its grid (own) and of the other grid: a trusted match is kept; any other
// pixel takes, per component, the median of the trusted matches within radius (Chebyshev), or 0 when there is
// none. Bound: own matches, other matches, vectors; parameters: minimumScore, tolerance, radius.
void ConsistencyBand(Launch const& launch, Box const& band, void*)
{
    Grid const own = GridOf(launch, 0);
    Grid const other = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    float const minimumScore = launch.param<float>(0);
    float const tolerance = launch.param<float>(1);
    int const radius = std::clamp(launch.param<std::int32_t>(2), 0, 64);
    std::vector<float> xs, ys;
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            if (Trusted(own, other, i, j, minimumScore, tolerance)) {
                out(i, j, 0) = own(i, j, 0);
                out(i, j, 1) = own(i, j, 1);
                continue;
            }
            xs.clear();
            ys.clear();
            for (int qj = std::max(0, j - radius); qj <= std::min(own.height - 1, j + radius); ++qj) {
                for (int qi = std::max(0, i - radius); qi <= std::min(own.width - 1, i + radius); ++qi) {
                    if (Trusted(own, other, qi, qj, minimumScore, tolerance)) {
                        xs.push_back(own(qi, qj, 0));
                        ys.push_back(own(qi, qj, 1));
                    }
                }
            }
            float fx = 0.0f, fy = 0.0f;
            if (!xs.empty()) {
                auto const middle = static_cast<std::ptrdiff_t>(xs.size() / 2);
                std::nth_element(xs.begin(), xs.begin() + middle, xs.end());
                std::nth_element(ys.begin(), ys.begin() + middle, ys.end());
                fx = xs[static_cast<std::size_t>(middle)];
                fy = ys[static_cast<std::size_t>(middle)];
            }
            out(i, j, 0) = fx;
            out(i, j, 1) = fy;
        }
    }
}

// Bilinear luma (minus 0.5) at the pixel-index position (x, y), clamped to the frame; 0 where not finite.
float LumaBilinear(Grid const& frame, float x, float y)
{
    x = std::clamp(x, 0.0f, static_cast<float>(frame.width - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(frame.height - 1));
    float const v = frame.bilinear(x, y, frame.channels >= 4 ? 3 : 0);
    return Finite(v) ? v - 0.5f : 0.0f;
}

// The candidates of the re-assignment: the pixel's own vector and those of the pixels 1, 2, 4 and 8 spacings
// away along both axes.
constexpr int kCandidates = 17;
constexpr int kCandidateSteps[kCandidates][2] = {{0, 0},  {1, 0},  {-1, 0}, {0, 1},  {0, -1}, {2, 0},
                                                 {-2, 0}, {0, 2},  {0, -2}, {4, 0},  {-4, 0}, {0, 4},
                                                 {0, -4}, {8, 0},  {-8, 0}, {0, 8},  {0, -8}};

// Candidate windows are scored this many at a time, one per vector lane.
constexpr int kLanes = 8;
constexpr int kCandidateBlocks = (kCandidates + kLanes - 1) / kLanes;

// Colour distance (Euclidean over the first three channels, or luma alone) between two pixels of a frame, reads
// clamped; a non-finite sample counts as far.
float ColourDistance(Grid const& frame, int i, int j, int qi, int qj)
{
    int const n = frame.channels >= 4 ? 3 : 1;
    float sum = 0.0f;
    for (int c = 0; c < n; ++c) {
        float const d = frame.clamped(qi, qj, c) - frame.clamped(i, j, c);
        sum += d * d;
    }
    float const distance = std::sqrt(sum);
    return Finite(distance) ? distance : 1e3f;
}

using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// The last rows of the reference read so far around a row of the band, as a ring: its colour channels and its luma
// (minus 0.5, 0 where not finite), each row read clamped to the frame from 2h columns left of the band to
// 2h + kLanes columns right of it, so that the support windows of kLanes pixels side by side, and the weights between
// their samples, read plain rows.
class SupportRing {
public:
    SupportRing(Grid const& reference, int left, int bandWidth, int h)
        : _reference(reference), _side(2 * h + 1), _channels(reference.channels >= 4 ? 3 : 1),
          _luma(reference.channels >= 4 ? 3 : 0), _left(left - 2 * h),
          _length(static_cast<std::size_t>(bandWidth + 4 * h + kLanes)),
          _values(_length * static_cast<std::size_t>(_side * (_channels + 1)))
    {
    }
    int channels() const { return _channels; }
    std::size_t length() const { return _length; }
    // Reads row y (any row: rows outside the frame read its edge) into the ring, over the row read side rows before.
    void load(int y)
    {
        int const yc = std::clamp(y, 0, _reference.height - 1);
        int const last = _reference.width - 1;
        for (int c = 0; c <= _channels; ++c) {
            float* const out = row(y, c);
            int const channel = c < _channels ? c : _luma;
            for (std::size_t x = 0; x < _length; ++x) {
                float const v = _reference(std::clamp(_left + static_cast<int>(x), 0, last), yc, channel);
                out[x] = c < _channels ? v : (Finite(v) ? v - 0.5f : 0.0f);
            }
        }
    }
    // Channel c of row y (c = channels() for the luma), from 2h columns left of the band on.
    float* row(int y, int c)
    {
        int const slot = ((y % _side) + _side) % _side;
        return _values.data() + static_cast<std::size_t>(slot * (_channels + 1) + c) * _length;
    }

private:
    Grid _reference;
    int _side, _channels, _luma, _left;
    std::size_t _length;
    std::vector<float> _values;
};

// The exponents -colour distance / colourSigma - spatial of the support weights between count pixels of a row and
// their partners on another row (or further right on the same row): colour over the first channel (n = 1) or the
// three (n = 3) of own (o0 to o2) and partner (p0 to p2). The same arithmetic as ColourDistance (partner less own,
// squared, added channel by channel from 0).
KRP_VECTOR_CLONES void WeightExponents(float const* __restrict o0, float const* __restrict o1,
                                       float const* __restrict o2, float const* __restrict p0,
                                       float const* __restrict p1, float const* __restrict p2, int n,
                                       std::size_t count, float spatial, float colourSigma,
                                       float* __restrict exponents)
{
    for (std::size_t x = 0; x < count; ++x) {
        float sum = 0.0f;
        float const d0 = p0[x] - o0[x];
        sum += d0 * d0;
        if (n > 1) {
            float const d1 = p1[x] - o1[x];
            sum += d1 * d1;
            float const d2 = p2[x] - o2[x];
            sum += d2 * d2;
        }
        float const distance = std::sqrt(sum);
        float const colour = Finite(distance) ? distance : 1e3f;
        exponents[x] = -colour / colourSigma - spatial;
    }
}

// The support weights of the rows of a band read so far, made once for both ends of each pair of samples: the weight of
// sample q in the window of p is that of p in the window of q, bit for bit (the same squared differences and
// distance). For the offsets o of one half-plane (o_y > 0, or o_y = 0 and o_x > 0; (side^2 - 1) / 2 of them), row y
// holds the weight between every pixel (x, y) and (x, y) + o, for the last h + 1 rows; a pixel's weight at -o is
// the one its partner at -o holds for o.
class HalfPlaneWeights {
public:
    HalfPlaneWeights(int h, std::size_t length)
        : _h(h), _side(2 * h + 1), _count((_side * _side - 1) / 2), _length(length),
          _values(length * static_cast<std::size_t>((h + 1) * _count))
    {
        for (int dj = 0; dj <= h; ++dj) {
            for (int di = -h; di <= h; ++di) {
                if (dj > 0 || di > 0) {
                    _offsets.push_back({di, dj});
                }
            }
        }
    }
    // The weights of row y from the ring (rows y to y + h read), over the columns whose partners it holds.
    void make(SupportRing& ring, int y, float colourSigma, float distanceSigma)
    {
        int const n = ring.channels();
        auto const channel = [&](int row, int c, int shift) { return ring.row(row, n > 1 ? c : 0) + _h + shift; };
        auto const count = _length - static_cast<std::size_t>(2 * _h);
        for (int m = 0; m < _count; ++m) {
            auto const [di, dj] = _offsets[static_cast<std::size_t>(m)];
            float const spatial = std::sqrt(static_cast<float>(di * di + dj * dj)) / distanceSigma;
            float* const out = row(y, m) + _h;
            WeightExponents(channel(y, 0, 0), channel(y, 1, 0), channel(y, 2, 0), channel(y + dj, 0, di),
                            channel(y + dj, 1, di), channel(y + dj, 2, di), n, count, spatial, colourSigma, out);
            Common::Detail::Exponentials(out, static_cast<int>(count));
        }
    }
    // The weights at offset (di, dj) (not both 0) of the pixels of row y from ring column x on.
    float const* at(int y, int x, int di, int dj)
    {
        bool const half = dj > 0 || (dj == 0 && di > 0);
        int const m = half ? index(di, dj) : index(-di, -dj);
        return half ? row(y, m) + x : row(y + dj, m) + x + di;
    }

private:
    int index(int di, int dj) const { return dj == 0 ? di - 1 : _h + (dj - 1) * _side + (di + _h); }
    float* row(int y, int m)
    {
        int const slot = ((y % (_h + 1)) + _h + 1) % (_h + 1);
        return _values.data() + static_cast<std::size_t>(slot * _count + m) * _length;
    }

    int _h, _side, _count;
    std::size_t _length;
    std::vector<float> _values;
    struct Offset {
        int di, dj;
    };
    std::vector<Offset> _offsets;
};

// Where the support windows of the pixels of row j read: for each sample s, its weights (from the half-plane weights
// of the rows around) and its luma samples in the ring, for ring column 0 (the centre, which weighs 1, reads none).
struct SupportSources {
    std::vector<float const*> weights, lumas;

    explicit SupportSources(int h) : weights(static_cast<std::size_t>((2 * h + 1) * (2 * h + 1))), lumas(weights.size()) {}
    void point(SupportRing& ring, HalfPlaneWeights& halfPlane, int j, int h)
    {
        int const n = ring.channels();
        for (int dj = -h, s = 0; dj <= h; ++dj) {
            float const* const luma = ring.row(j + dj, n);
            for (int di = -h; di <= h; ++di, ++s) {
                weights[static_cast<std::size_t>(s)] = di == 0 && dj == 0 ? nullptr : halfPlane.at(j, 0, di, dj);
                lumas[static_cast<std::size_t>(s)] = luma + di;
            }
        }
    }
};

// The support windows of kLanes pixels side by side, lane k the pixel k columns right of ring column x: their support
// weights and luma samples, sample s of lane k at s * kLanes + k.
KRP_VECTOR_CLONES void SupportLanes(float const* const* __restrict weights, float const* const* __restrict lumas,
                                    int count, std::ptrdiff_t x, float* __restrict weightLanes,
                                    float* __restrict sampleLanes)
{
    Lanes const one = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int s = 0; s < count; ++s) {
        Lanes w = one, v;
        if (weights[s] != nullptr) {
            std::memcpy(&w, weights[s] + x, sizeof w);
        }
        std::memcpy(&v, lumas[s] + x, sizeof v);
        std::memcpy(weightLanes + s * kLanes, &w, sizeof w);
        std::memcpy(sampleLanes + s * kLanes, &v, sizeof v);
    }
}

// The support window of pixel p read sample by sample, clamped to the frame, into lane k (see SupportLanes).
void SupportWindow(Grid const& reference, int i, int j, int h, float colourSigma, float const* spatial, int k,
                   float* exponents, float* samples)
{
    for (int dj = -h, s = 0; dj <= h; ++dj) {
        for (int di = -h; di <= h; ++di, ++s) {
            float const colour = ColourDistance(reference, i, j, i + di, j + dj);
            exponents[s * kLanes + k] = -colour / colourSigma - spatial[s];
            samples[s * kLanes + k] = LumaClamped(reference, i + di, j + dj);
        }
    }
}

// T's window around (ax, ay), bilinear luma samples (minus 0.5, 0 where not finite), sample s at
// samples[s * stride]; reads clamped to T where the window reaches its edge.
void CandidateWindow(Grid const& target, float ax, float ay, int h, float* samples, int stride)
{
    int const luma = target.channels >= 4 ? 3 : 0;
    int const ix = static_cast<int>(std::floor(ax)), iy = static_cast<int>(std::floor(ay));
    float const fx = ax - static_cast<float>(ix), fy = ay - static_cast<float>(iy);
    bool const interior = ix - h >= 0 && iy - h >= 0 && ix + h + 1 < target.width && iy + h + 1 < target.height;
    for (int dj = -h, s = 0; dj <= h; ++dj) {
        for (int di = -h; di <= h; ++di, ++s) {
            float v;
            if (interior) {
                int const x = ix + di, y = iy + dj;
                float const a = target(x, y, luma), b = target(x + 1, y, luma);
                float const c = target(x, y + 1, luma), d = target(x + 1, y + 1, luma);
                float const top = a + fx * (b - a), bottom = c + fx * (d - c);
                v = top + fy * (bottom - top);
                v = Finite(v) ? v - 0.5f : 0.0f;
            } else {
                v = LumaBilinear(target, ax + static_cast<float>(di), ay + static_cast<float>(dj));
            }
            samples[s * stride] = v;
        }
    }
}

// Rows m[k] (element q) become columns: afterwards m[q] holds element q of every former row, lane k from row k.
[[gnu::always_inline]] inline void Transpose(Lanes (&m)[kLanes])
{
    Lanes const t0 = __builtin_shufflevector(m[0], m[1], 0, 8, 1, 9, 4, 12, 5, 13);
    Lanes const t1 = __builtin_shufflevector(m[0], m[1], 2, 10, 3, 11, 6, 14, 7, 15);
    Lanes const t2 = __builtin_shufflevector(m[2], m[3], 0, 8, 1, 9, 4, 12, 5, 13);
    Lanes const t3 = __builtin_shufflevector(m[2], m[3], 2, 10, 3, 11, 6, 14, 7, 15);
    Lanes const t4 = __builtin_shufflevector(m[4], m[5], 0, 8, 1, 9, 4, 12, 5, 13);
    Lanes const t5 = __builtin_shufflevector(m[4], m[5], 2, 10, 3, 11, 6, 14, 7, 15);
    Lanes const t6 = __builtin_shufflevector(m[6], m[7], 0, 8, 1, 9, 4, 12, 5, 13);
    Lanes const t7 = __builtin_shufflevector(m[6], m[7], 2, 10, 3, 11, 6, 14, 7, 15);
    // Elements 0 and 4 (u0), 1 and 5 (u1), 2 and 6 (u2), 3 and 7 (u3) of rows 0 to 3; u4 to u7 of rows 4 to 7.
    Lanes const u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    Lanes const u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    Lanes const u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    Lanes const u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    Lanes const u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    Lanes const u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    Lanes const u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    Lanes const u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    m[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    m[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    m[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    m[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    m[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    m[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    m[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    m[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The windows of a block of candidates, Side samples a row (at most kLanes), sample s of lane k at
// samples[s * kLanes + k]: lane k's window has its first row's first sample at first[k] (its bilinear weights fx[k],
// fy[k]); each of its rows is read kLanes + 1 samples wide and rowStride apart, which must lie in the frame. Lanes
// whose first is null get 0. Every sample is the per-sample bilinear blend, kLanes columns at once; the blend along
// x of a window row's lower frame row is the one of the next window row's upper frame row, made once.
template <int Side>
[[gnu::always_inline]] inline void LaneWindowsOf(float const* const* __restrict first, float const* __restrict fx,
                                                 float const* __restrict fy, std::ptrdiff_t rowStride,
                                                 float* __restrict samples)
{
    // Stores of whole lanes anywhere in samples (straight from the registers, not through a copy on the stack).
    using Stored = float __attribute__((vector_size(sizeof(Lanes)), aligned(alignof(float)), may_alias));
    Lanes const zero = {};
    Lanes upper[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        if (first[k] != nullptr) {
            Lanes a, b;
            std::memcpy(&a, first[k], sizeof a);
            std::memcpy(&b, first[k] + 1, sizeof b);
            upper[k] = a + fx[k] * (b - a);
        }
    }
    for (int row = 0; row < Side; ++row) {
        Lanes m[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            m[k] = zero;
            if (first[k] != nullptr) {
                float const* const row1 = first[k] + (row + 1) * rowStride;
                Lanes c, d;
                std::memcpy(&c, row1, sizeof c);
                std::memcpy(&d, row1 + 1, sizeof d);
                Lanes const top = upper[k], bottom = c + fx[k] * (d - c);
                upper[k] = bottom;
                Lanes const v = top + fy[k] * (bottom - top);
                m[k] = v - v == zero ? v - 0.5f : zero;
            }
        }
        Transpose(m);
        for (int q = 0; q < Side; ++q) {
            *reinterpret_cast<Stored*>(samples + (row * Side + q) * kLanes) = m[q];
        }
    }
}

// LaneWindowsOf for the window's odd side (1 to kLanes - 1).
KRP_VECTOR_CLONES void LaneWindows(float const* const* __restrict first, float const* __restrict fx,
                                   float const* __restrict fy, std::ptrdiff_t rowStride, int side,
                                   float* __restrict samples)
{
    switch (side) {
    case 1:
        LaneWindowsOf<1>(first, fx, fy, rowStride, samples);
        break;
    case 3:
        LaneWindowsOf<3>(first, fx, fy, rowStride, samples);
        break;
    case 5:
        LaneWindowsOf<5>(first, fx, fy, rowStride, samples);
        break;
    default:
        LaneWindowsOf<7>(first, fx, fy, rowStride, samples);
        break;
    }
}

// The support-weighted, regularised NCC of the reference window r (weighted-centred, weighted norm dr, support
// weights w summing to W, count samples, sample s's at s * stride) with kLanes candidate windows at once, candidate
// k's sample s at samples[s * kLanes + k]. Each lane adds its window's samples in order, as one window at a time
// would.
KRP_VECTOR_CLONES void CandidateScores(float const* __restrict samples, float const* __restrict w,
                                       float const* __restrict r, std::size_t stride, int count, float W, float dr,
                                       float floor, float* __restrict scores)
{
    Lanes sw = {}, sww = {}, swr = {};
    for (int s = 0; s < count; ++s) {
        Lanes v;
        std::memcpy(&v, samples + s * kLanes, sizeof v);
        std::size_t const at = static_cast<std::size_t>(s) * stride;
        Lanes const wv = w[at] * v;
        sw += wv;
        sww += wv * v;
        swr += wv * r[at];
    }
    for (int k = 0; k < kLanes; ++k) {
        scores[k] = swr[k] / (std::sqrt(std::max(0.0f, sww[k] - sw[k] * sw[k] / W) + floor) * dr);
    }
}

// The vectors a candidate step offers n pixels of row y from column first on: the field's samples x[k], y[k] at the
// step's end, or NaN where they are not finite or the arrival (first + k + x, y + y) leaves [0, maxX] x [0, maxY].
KRP_VECTOR_CLONES void OfferedRow(float const* __restrict x, float const* __restrict y, int first, int n, float row,
                                  float maxX, float maxY, float* __restrict offeredX, float* __restrict offeredY)
{
    float const none = std::numeric_limits<float>::quiet_NaN();
    for (int k = 0; k < n; ++k) {
        float const vx = x[k], vy = y[k];
        float const ax = static_cast<float>(first + k) + vx, ay = row + vy;
        bool const arrives = Finite(vx) && Finite(vy) && ax >= 0.0f && ay >= 0.0f && ax <= maxX && ay <= maxY;
        offeredX[k] = arrives ? vx : none;
        offeredY[k] = arrives ? vy : none;
    }
}

// The weighted statistics of kLanes reference windows at once, window k's weights and samples at w[s * kLanes + k]
// and r[s * kLanes + k] (count samples each): the sum of its weights W[k] and the regularised weighted norm dr[k] of
// its samples less their weighted mean, with its floor[k] (W[k] epsilon^2); the samples are left less
// their window's mean. Each lane adds its window's samples in order, as one window at a time would.
KRP_VECTOR_CLONES void WindowStatistics(float const* __restrict w, float* __restrict r, int count, float* __restrict W,
                                        float* __restrict dr, float* __restrict floor)
{
    Lanes sumW = {}, sumWR = {};
    for (int s = 0; s < count; ++s) {
        Lanes wv, rv;
        std::memcpy(&wv, w + s * kLanes, sizeof wv);
        std::memcpy(&rv, r + s * kLanes, sizeof rv);
        sumW += wv;
        sumWR += wv * rv;
    }
    Lanes const m = sumWR / sumW;
    Lanes crr = {};
    for (int s = 0; s < count; ++s) {
        Lanes wv, rv;
        std::memcpy(&wv, w + s * kLanes, sizeof wv);
        std::memcpy(&rv, r + s * kLanes, sizeof rv);
        Lanes const centred = rv - m;
        crr += wv * centred * centred;
        std::memcpy(r + s * kLanes, &centred, sizeof centred);
    }
    Lanes const f = sumW * kMatchEpsilon * kMatchEpsilon;
    for (int k = 0; k < kLanes; ++k) {
        W[k] = sumW[k];
        dr[k] = std::sqrt(crr[k] + f[k]);
        floor[k] = f[k];
    }
}

// The distinct vectors a pixel is offered, in the candidate steps' order (its own first when it arrives): a vector
// within half a pixel of an earlier one along both axes is that one.
struct Candidates {
    static constexpr int kSlots = kCandidates;
    int found = 0;
    bool ownArrives = false;
    float x[kSlots];
    float y[kSlots];
};

// The candidates of kLanes pixels side by side from the vectors each step offers them (NaN where none), step c's
// for pixel k at offeredX[c * stride + k]. The pixels are compared in vector lanes: step c's vector is kept (in
// its own slot, NaN where it is not) unless it is within half a pixel of an earlier one kept, and then each
// pixel's kept vectors are gathered in the steps' order.
KRP_VECTOR_CLONES void CollectCandidates(float const* __restrict offeredX, float const* __restrict offeredY,
                                         std::size_t stride, Candidates* __restrict pixels)
{
    using Indices = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
    float const none = std::numeric_limits<float>::quiet_NaN();
    Lanes const empty = {none, none, none, none, none, none, none, none};
    Lanes xs[kCandidates], ys[kCandidates];
    for (int c = 0; c < kCandidates; ++c) {
        Lanes vx, vy;
        std::memcpy(&vx, offeredX + static_cast<std::size_t>(c) * stride, sizeof vx);
        std::memcpy(&vy, offeredY + static_cast<std::size_t>(c) * stride, sizeof vy);
        Indices near = {};
        for (int q = 0; q < c; ++q) {
            Lanes const dx = xs[q] - vx, dy = ys[q] - vy;
            near |= (dx < 0.5f) & (dx > -0.5f) & (dy < 0.5f) & (dy > -0.5f);
        }
        Indices const kept = (vx == vx) & ~near;
        xs[c] = kept ? vx : empty;
        ys[c] = kept ? vy : empty;
    }
    for (int k = 0; k < kLanes; ++k) {
        Candidates& p = pixels[k];
        int count = 0;
        for (int c = 0; c < kCandidates; ++c) {
            float const x = xs[c][k];
            p.x[count] = x;
            p.y[count] = ys[c][k];
            count += x == x ? 1 : 0;
        }
        p.found = count;
        p.ownArrives = xs[0][k] == xs[0][k];
    }
}

// Re-assignment after upsampling: at a depth edge the coarser level's field is a blend of the two surfaces,
// too far from either for a warp's linearisation to pull it over. For pixel p, the vectors of the scratch copy
// at p and at p + s o (o in the candidate steps, s the spacing) whose arrival lies inside T are tried, each
// distinct vector once (half a pixel apart): the support-weighted regularised NCC of R's window around p with T's
// window around p + v. A sample q of the window weighs exp(-|R(q) - R(p)| / colourSigma - |q - p| / distanceSigma)
// (colour on R's first three channels): at a depth edge the samples of the other surface, which would carry its
// match into p (the fattening of textured foreground over plainer background), count little. The best replaces
// p's vector when it beats p's own by the margin (or p's own arrives outside T). Where every candidate is p's own
// vector no window is matched (on real footage few pixels: a slanted surface's vectors differ by half a pixel within
// the candidates' reach; the support weights of a row are made for all its pixels at once). Bound: target T, reference R, scratch copy of the field, field; parameters: spacing,
// halfWindow, margin, colourSigma, distanceSigma.
void CandidateBand(Launch const& launch, Box const& band, void*)
{
    Grid const target = GridOf(launch, 0);
    Grid const reference = GridOf(launch, 1);
    Grid const copy = GridOf(launch, 2);
    Grid const out = GridOf(launch, 3);
    int const spacing = std::clamp(launch.param<std::int32_t>(0), 1, 64);
    int const h = std::clamp(launch.param<std::int32_t>(1), 0, 16);
    float const margin = launch.param<float>(2);
    float const colourSigma = std::max(launch.param<float>(3), 1e-6f);
    float const distanceSigma = std::max(launch.param<float>(4), 1e-6f);
    int const side = 2 * h + 1;
    int const count = side * side;
    auto const samples = static_cast<std::size_t>(count);
    Box const b = RelativeBand(band, out);
    if (b.r <= b.x || b.t <= b.y) {
        return;
    }
    std::vector<float> spatial(samples);
    for (int dj = -h, s = 0; dj <= h; ++dj) {
        for (int di = -h; di <= h; ++di, ++s) {
            spatial[static_cast<std::size_t>(s)] = std::sqrt(static_cast<float>(di * di + dj * dj)) / distanceSigma;
        }
    }
    // The reference windows of kLanes pixels of a row side by side: their support weights and samples, sample s of
    // pixel k at s * kLanes + k.
    std::vector<float> supportWeights(samples * kLanes), supportSamples(samples * kLanes);
    // The candidates' windows, lane by lane (a block's unused lanes keep earlier samples; their scores are not
    // read).
    std::vector<float> windows(samples * kLanes * kCandidateBlocks);
    // Candidate windows are read kLanes columns a row where T's rows are contiguous and a window row fits a lane.
    int const luma = target.channels >= 4 ? 3 : 0;
    bool const lanesFit = target.image.rowsContiguous() && side <= kLanes;
    std::ptrdiff_t const rowStride = target.image.rowStride;
    // Reference windows are made kLanes at a time from a ring of the reference's rows where its rows are contiguous
    // and a window row fits a lane (the half-plane weights of larger windows would take megabytes a band); otherwise
    // sample by sample.
    bool const ringed = reference.image.rowsContiguous() && side <= kLanes;
    std::optional<SupportRing> ring;
    std::optional<HalfPlaneWeights> halfPlane;
    SupportSources sources(ringed ? h : 0);
    if (ringed) {
        ring.emplace(reference, b.x, b.r - b.x, h);
        halfPlane.emplace(h, ring->length());
    }
    Candidates pending[kLanes];
    // The vector each candidate step offers every pixel of a row (NaN where the step leaves the field, the vector
    // is not finite or its arrival leaves T), made step by step along the row so that the field's rows are read
    // in sequence; the steps' rows are padded apart so that they do not share cache sets.
    int const bandWidth = b.r - b.x;
    auto const stride = static_cast<std::size_t>(bandWidth + 16);
    std::vector<float> offeredX(stride * kCandidates), offeredY(stride * kCandidates);
    // Matches the candidates of pixel i of row j (lane k of the reference windows made) and writes the winner.
    auto const match = [&](Candidates const& p, int i, int j, int k, float W, float dr, float floor) {
        int const found = p.found;
        float const* const w = supportWeights.data() + k;
        float const* const r = supportSamples.data() + k;
        float own = -2.0f, best = -2.0f;
        float chosenX = 0.0f, chosenY = 0.0f;
        for (int first = 0; first < found; first += kLanes) {
            float* const block = windows.data() + static_cast<std::size_t>(first / kLanes) * samples * kLanes;
            int const lanes = std::min(kLanes, found - first);
            // Windows whose rows, one sample wider, lie inside T are read kLanes columns at a time; the others
            // sample by sample.
            float const* starts[kLanes] = {};
            float fx[kLanes] = {}, fy[kLanes] = {};
            bool slow[kLanes] = {};
            for (int c = 0; c < lanes; ++c) {
                float const ax = static_cast<float>(i) + p.x[first + c], ay = static_cast<float>(j) + p.y[first + c];
                int const ix = static_cast<int>(std::floor(ax)), iy = static_cast<int>(std::floor(ay));
                slow[c] = !lanesFit || ix - h < 0 || iy - h < 0 || ix - h + kLanes + 1 > target.width ||
                          iy + h + 1 >= target.height;
                if (!slow[c]) {
                    starts[c] = &target(ix - h, iy - h, luma);
                    fx[c] = ax - static_cast<float>(ix);
                    fy[c] = ay - static_cast<float>(iy);
                }
            }
            LaneWindows(starts, fx, fy, rowStride, side, block);
            for (int c = 0; c < lanes; ++c) {
                if (slow[c]) {
                    CandidateWindow(target, static_cast<float>(i) + p.x[first + c], static_cast<float>(j) + p.y[first + c],
                                    h, block + c, kLanes);
                }
            }
            float scores[kLanes];
            CandidateScores(block, w, r, kLanes, count, W, dr, floor, scores);
            for (int c = 0; c < lanes; ++c) {
                float const score = scores[c];
                if (first + c == 0 && p.ownArrives) {
                    own = score;
                }
                if (score > best) {
                    best = score;
                    chosenX = p.x[first + c];
                    chosenY = p.y[first + c];
                }
            }
        }
        if (best > own + margin) {
            out(i, j, 0) = chosenX;
            out(i, j, 1) = chosenY;
        }
    };
    if (ringed) {
        for (int y = b.y - h; y < b.y + h; ++y) {
            ring->load(y);
        }
        for (int y = b.y - h; y < b.y; ++y) {
            halfPlane->make(*ring, y, colourSigma, distanceSigma);
        }
    }
    float const none = std::numeric_limits<float>::quiet_NaN();
    for (int j = b.y; j < b.t; ++j) {
        if (ringed) {
            ring->load(j + h);
            halfPlane->make(*ring, j, colourSigma, distanceSigma);
            sources.point(*ring, *halfPlane, j, h);
        }
        for (int c = 0; c < kCandidates; ++c) {
            float* const xs = offeredX.data() + static_cast<std::size_t>(c) * stride;
            float* const ys = offeredY.data() + static_cast<std::size_t>(c) * stride;
            int const qj = j + spacing * kCandidateSteps[c][1], dx = spacing * kCandidateSteps[c][0];
            if (copy.image.rowsContiguous()) {
                // Pixels whose step lands inside the field's columns take its row loop; the others none.
                int const from = std::clamp(-dx, b.x, b.r), to = std::clamp(copy.width - dx, from, b.r);
                bool const rowInside = qj >= 0 && qj < copy.height && to > from;
                int const start = rowInside ? from : b.r, end = rowInside ? to : b.r;
                std::fill(xs, xs + (start - b.x), none);
                std::fill(ys, ys + (start - b.x), none);
                if (rowInside) {
                    OfferedRow(&copy(start + dx, qj, 0), &copy(start + dx, qj, 1), start, end - start,
                               static_cast<float>(j), static_cast<float>(target.width - 1),
                               static_cast<float>(target.height - 1), xs + (start - b.x), ys + (start - b.x));
                }
                std::fill(xs + (end - b.x), xs + bandWidth, none);
                std::fill(ys + (end - b.x), ys + bandWidth, none);
                continue;
            }
            for (int i = b.x; i < b.r; ++i) {
                int const qi = i + dx;
                float vx = none, vy = none;
                if (copy.inside(qi, qj)) {
                    float const x = copy(qi, qj, 0), y = copy(qi, qj, 1);
                    float const ax = static_cast<float>(i) + x, ay = static_cast<float>(j) + y;
                    if (Finite(x) && Finite(y) && ax >= 0.0f && ay >= 0.0f &&
                        ax <= static_cast<float>(target.width - 1) && ay <= static_cast<float>(target.height - 1)) {
                        vx = x;
                        vy = y;
                    }
                }
                xs[i - b.x] = vx;
                ys[i - b.x] = vy;
            }
        }
        // kLanes pixels side by side at a time: the distinct candidates of each, then (when any has a choice to
        // make) the reference windows of all of them together, then each one's candidates.
        for (int i0 = b.x; i0 < b.r; i0 += kLanes) {
            bool matched[kLanes] = {};
            bool any = false;
            CollectCandidates(offeredX.data() + (i0 - b.x), offeredY.data() + (i0 - b.x), stride, pending);
            for (int k = 0; k < kLanes && i0 + k < b.r; ++k) {
                int const i = i0 + k;
                Candidates const& p = pending[k];
                matched[k] = copy.inside(i, j) && reference.inside(i, j) && p.found > 0 &&
                             !(p.ownArrives && p.found == 1);
                any = any || matched[k];
            }
            if (!any) {
                continue;
            }
            if (ringed) {
                SupportLanes(sources.weights.data(), sources.lumas.data(), count, i0 - b.x + 2 * h, supportWeights.data(),
                             supportSamples.data());
            } else {
                for (int k = 0; k < kLanes; ++k) {
                    if (matched[k]) {
                        SupportWindow(reference, i0 + k, j, h, colourSigma, spatial.data(), k, supportWeights.data(),
                                      supportSamples.data());
                    } else {
                        for (std::size_t s = 0; s < samples; ++s) {
                            supportWeights[s * kLanes + static_cast<std::size_t>(k)] = 0.0f;
                            supportSamples[s * kLanes + static_cast<std::size_t>(k)] = 0.0f;
                        }
                    }
                }
                // The centre weighs 1 even where its own colour is not finite.
                float const centreColour = 0.0f;
                std::size_t const centre = static_cast<std::size_t>(h * side + h);
                std::fill_n(supportWeights.begin() + static_cast<std::ptrdiff_t>(centre * kLanes), kLanes,
                            -centreColour / colourSigma - spatial[centre]);
                Common::Detail::Exponentials(supportWeights.data(), count * kLanes);
            }
            float sumsW[kLanes], norms[kLanes], floors[kLanes];
            WindowStatistics(supportWeights.data(), supportSamples.data(), count, sumsW, norms, floors);
            for (int k = 0; k < kLanes; ++k) {
                if (matched[k]) {
                    match(pending[k], i0 + k, j, k, sumsW[k], norms[k], floors[k]);
                }
            }
        }
    }
}

// Whether pixel (i, j)'s vector of a stereo field is confirmed by the other field: its arrival lies inside the
// other grid and the other field there (nearest pixel) leads back within tolerance pixels along x.
bool LeadsBack(Grid const& own, Grid const& other, int i, int j, float tolerance)
{
    float const vx = own(i, j, 0), vy = own(i, j, 1);
    if (!Finite(vx) || !Finite(vy)) {
        return false;
    }
    float const ax = std::round(static_cast<float>(i) + vx), ay = std::round(static_cast<float>(j) + vy);
    if (!(ax >= 0.0f && ay >= 0.0f && ax < static_cast<float>(other.width) && ay < static_cast<float>(other.height))) {
        return false;
    }
    float const back = other(static_cast<int>(ax), static_cast<int>(ay), 0);
    return std::fabs(vx + back) <= tolerance;
}

// Stereo occlusion fill: a pixel that the other view does not see (or whose match the other field does not
// confirm) has nothing to match, and the window matching carries the nearer surface's disparity into it. Each
// such pixel takes the vector of the nearest confirmed pixel on its row to the left or to the right, whichever
// lies farther from the cameras: the larger x component when farther is +1, the smaller when -1 (with the right
// camera right of the left one, parallel or converged, the left view's x_right - x_left grows with the distance
// and the right view's x_left - x_right falls). A row with no confirmed pixel is left as it is. Bound: own field
// (copy), other field, field; parameters: tolerance, farther.
void StereoOcclusionFillBand(Launch const& launch, Box const& band, void*)
{
    Grid const own = GridOf(launch, 0);
    Grid const other = GridOf(launch, 1);
    Grid const out = GridOf(launch, 2);
    float const tolerance = launch.param<float>(0);
    float const farther = launch.param<float>(1) < 0.0f ? -1.0f : 1.0f;
    Box const b = RelativeBand(band, out);
    int const width = own.width;
    std::vector<int> left(static_cast<std::size_t>(std::max(0, width)));
    std::vector<int> right(left.size());
    std::vector<char> confirmed(left.size());
    for (int j = b.y; j < b.t; ++j) {
        if (!own.inside(0, j)) {
            continue;
        }
        for (int i = 0; i < width; ++i) {
            confirmed[static_cast<std::size_t>(i)] = LeadsBack(own, other, i, j, tolerance) ? 1 : 0;
        }
        for (int i = 0, last = -1; i < width; ++i) {
            last = confirmed[static_cast<std::size_t>(i)] ? i : last;
            left[static_cast<std::size_t>(i)] = last;
        }
        for (int i = width - 1, last = -1; i >= 0; --i) {
            last = confirmed[static_cast<std::size_t>(i)] ? i : last;
            right[static_cast<std::size_t>(i)] = last;
        }
        for (int i = std::max(b.x, 0); i < std::min(b.r, width); ++i) {
            int const l = left[static_cast<std::size_t>(i)], r = right[static_cast<std::size_t>(i)];
            int source = i;
            if (!confirmed[static_cast<std::size_t>(i)] && (l >= 0 || r >= 0)) {
                source = l < 0 ? r : r < 0 ? l : farther * own(l, j, 0) >= farther * own(r, j, 0) ? l : r;
            }
            out(i, j, 0) = own(source, j, 0);
            out(i, j, 1) = own(source, j, 1);
        }
    }
}

} // namespace

void RegisterBlockMatchingKernels()
{
    using namespace KRP::Kernels;
    using CodeGen::kParamFloat;
    using CodeGen::kParamInt;
    RegisterKernel(krpNCCBlockMatchingKernel_rpp,
                   MakeDefinition("krpNCCBlockMatchingKernel", BlockMatchingBand,
                                  {InputParam("krpNCCBlockMatchingKernel", "rangeX", kParamInt),
                                   InputParam("krpNCCBlockMatchingKernel", "rangeY", kParamInt),
                                   InputParam("krpNCCBlockMatchingKernel", "halfWindow", kParamInt)}),
                   {Formats({4, 4, 4})});
    RegisterKernel(krpBlockMatchingConsistencyKernel_rpp,
                   MakeDefinition("krpBlockMatchingConsistencyKernel", ConsistencyBand,
                                  {InputParam("krpBlockMatchingConsistencyKernel", "minimumScore", kParamFloat),
                                   InputParam("krpBlockMatchingConsistencyKernel", "tolerance", kParamFloat),
                                   InputParam("krpBlockMatchingConsistencyKernel", "radius", kParamInt)}),
                   {Formats({4, 4, 2})});
    RegisterKernel(krpNCCCandidateKernel_rpp,
                   MakeDefinition("krpNCCCandidateKernel", CandidateBand,
                                  {InputParam("krpNCCCandidateKernel", "spacing", kParamInt),
                                   InputParam("krpNCCCandidateKernel", "halfWindow", kParamInt),
                                   InputParam("krpNCCCandidateKernel", "margin", kParamFloat),
                                   InputParam("krpNCCCandidateKernel", "colourSigma", kParamFloat),
                                   InputParam("krpNCCCandidateKernel", "distanceSigma", kParamFloat)}),
                   {Formats({4, 4, 2, 2})});
    RegisterKernel(krpStereoOcclusionFillKernel_rpp,
                   MakeDefinition("krpStereoOcclusionFillKernel", StereoOcclusionFillBand,
                                  {InputParam("krpStereoOcclusionFillKernel", "tolerance", kParamFloat),
                                   InputParam("krpStereoOcclusionFillKernel", "farther", kParamFloat)}),
                   {Formats({2, 2, 2})});
}

} // namespace KRP::NLTDE::Detail
