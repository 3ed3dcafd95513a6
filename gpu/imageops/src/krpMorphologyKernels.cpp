// Kernels of the morphology: row bodies, definitions for the framework and their registration.

#include "krpMorphologyKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"
#include "krpRowBuffers.h"
#include "krpStreamingStores.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace KRP::Kernels {

ProgramSource const krpErodeKernel_rpp{ProgramSource::HashOfName("krpErodeKernel")};
ProgramSource const krpDilateKernel_rpp{ProgramSource::HashOfName("krpDilateKernel")};
ProgramSource const krpInnerContourKernel_rpp{ProgramSource::HashOfName("krpInnerContourKernel")};
ProgramSource const krpOuterContourKernel_rpp{ProgramSource::HashOfName("krpOuterContourKernel")};
ProgramSource const krpDilateLatLongKernel_rpp{ProgramSource::HashOfName("krpDilateLatLongKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The running extreme: NaN is the empty value and never wins against a number. Written as the plain extreme
// (a NaN v keeps m) and a choice of v where m is NaN, which vectorises to three instructions.
//
// plain is that extreme alone, one instruction: a NaN v keeps m, but a NaN m would stay. Folds that start from
// bound (the infinity no number passes) never hold NaN, and give bound where the window holds only NaN or
// bound itself: those windows need apply to tell the two apart.
//
// empty is the start of a fold, the value of a window that holds nothing.
//
// The folds take floats or the compiler's vectors of floats (StreamedFloats) alike.
struct MaxFold {
    static constexpr float empty = kNaN;
    static constexpr float bound = -std::numeric_limits<float>::infinity();
    template <class T>
    static T plain(T m, T v)
    {
        return v > m ? v : m;
    }
    template <class T>
    static T apply(T m, T v)
    {
        T const larger = plain(m, v);
        return m != m ? v : larger;
    }
};
struct MinFold {
    static constexpr float empty = kNaN;
    static constexpr float bound = std::numeric_limits<float>::infinity();
    template <class T>
    static T plain(T m, T v)
    {
        return v < m ? v : m;
    }
    template <class T>
    static T apply(T m, T v)
    {
        T const smaller = plain(m, v);
        return m != m ? v : smaller;
    }
};

// Fold with the plain extreme from Fold::bound: NaN samples drop out, and a window of only NaN or bound gives
// bound, which the caller then folds again with Fold.
template <class Fold>
struct PlainFold {
    static constexpr float empty = Fold::bound;
    template <class T>
    static T apply(T m, T v)
    {
        return Fold::plain(m, v);
    }
};

// A stretch of a source row that the caller reads next from memory: the rows written by streaming stores
// fetch it into the cache meanwhile, so that the memory works while the row is folded along x.
struct RowAhead {
    float const* from = nullptr;
    int count = 0;
};

// The columns [a, b) of row yy of channel c of the source as a RowAhead; nothing where the source has no such
// row.
RowAhead RowAheadOf(KernelImage const& s, int c, int yy, int a, int b)
{
    if (yy < s.bounds.y || yy >= s.bounds.t || b <= a) {
        return {};
    }
    return {s.row(a, yy, c), b - a};
}

// out[i] = fold(i) for i in [0, n), where fold(i) gives the value at i for a float index and fold(i, Four{})
// the four values from i on: four at a time by streaming stores from out's first 16-byte boundary on, each
// value one at a time before it and after the last four, fetching ahead's cache lines as it goes. Answers
// whether some value equals `marked`.
struct Four {};
template <class Fold4>
inline bool StreamFolds(Fold4 const& fold, int n, float* out, float marked, RowAhead const& ahead)
{
    int const head = std::min(n, static_cast<int>((16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16 / sizeof(float)));
    int found = 0;
    int i = 0;
    for (; i < head; ++i) {
        out[i] = fold(i);
        found |= out[i] == marked ? 1 : 0;
    }
    StreamedFloats const mark{marked, marked, marked, marked};
    StreamedMask foundFour{0, 0, 0, 0};
    for (; i + 4 <= n; i += 4) {
        if (i % 16 == 0 && i < ahead.count) {
            __builtin_prefetch(ahead.from + i);
        }
        StreamedFloats const m = fold(i, Four{});
        StreamFloat4(out + i, m);
        foundFour |= m == mark;
    }
    for (; i < n; ++i) {
        out[i] = fold(i);
        found |= out[i] == marked ? 1 : 0;
    }
    return found != 0 || (foundFour[0] | foundFour[1] | foundFour[2] | foundFour[3]) != 0;
}

inline StreamedFloats LoadFour(float const* p)
{
    StreamedFloats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// op(... op(op(start, at(0)), at(1)) ..., at(Count - 1)), written out as one expression: the compiler leaves a
// loop over the values rolled where it runs once, and then does not vectorise the loop over the samples around
// it (two rows or columns, the first taken before the loop, ran one float at a time).
template <int Count, class T, class Op, class At>
__attribute__((always_inline)) inline T FoldEach(T start, Op const& op, At const& at)
{
    return [&]<std::size_t... K>(std::index_sequence<K...>) __attribute__((always_inline)) {
        T e = start;
        ((e = op(e, at(static_cast<int>(K)))), ...);
        return e;
    }(std::make_index_sequence<Count>{});
}

template <class Fold>
void MorphologyReference(KernelImage const& s, KernelImage const& d, MorphologyWindow const& w, int channels, int y,
                         int x0, int x1)
{
    int const ya = std::max(y - w.minusY, s.bounds.y);
    int const yb = std::min(y + w.plusY, s.bounds.t - 1);
    for (int x = x0; x < x1; ++x) {
        int const xa = std::max(x - w.minusX, s.bounds.x);
        int const xb = std::min(x + w.plusX, s.bounds.r - 1);
        for (int c = 0; c < channels; ++c) {
            float m = kNaN;
            for (int yy = ya; yy <= yb; ++yy) {
                for (int xx = xa; xx <= xb; ++xx) {
                    m = Fold::apply(m, s.at(xx, yy, c));
                }
            }
            d.at(x, y, c) = m;
        }
    }
}

// Folds rows [first, last] of channel c of the source (cut to its rows and columns) into acc, which holds the
// columns [c0, c1); columns outside the source are left as they are.
template <class Fold>
KRP_VECTOR_CLONES void FoldRowsInto(KernelImage const& s, int c, int first, int last, int c0, int c1, float* acc)
{
    int const a = std::clamp(s.bounds.x, c0, c1);
    int const b = std::clamp(s.bounds.r, a, c1);
    first = std::max(first, s.bounds.y);
    last = std::min(last, s.bounds.t - 1);
    float* const out = acc + (a - c0);
    int const n = b - a;
    int yy = first;
    // Two rows a pass, so that acc is loaded and stored once per two rows.
    for (; yy < last; yy += 2) {
        float const* const row = s.row(a, yy, c);
        float const* const next = s.row(a, yy + 1, c);
        for (int i = 0; i < n; ++i) {
            out[i] = Fold::apply(Fold::apply(out[i], row[i]), next[i]);
        }
    }
    if (yy == last) {
        float const* const row = s.row(a, yy, c);
        for (int i = 0; i < n; ++i) {
            out[i] = Fold::apply(out[i], row[i]);
        }
    }
}

// acc[i] = the extreme of acc[i], first[i] and second[i] for i in [0, n).
template <class Fold>
KRP_VECTOR_CLONES void FoldTwoInto(float* acc, float const* first, float const* second, int n)
{
    for (int i = 0; i < n; ++i) {
        acc[i] = Fold::apply(Fold::apply(acc[i], first[i]), second[i]);
    }
}

// above = above folded with row yy of channel c of the source over the columns [c0, c1) that the source holds,
// then acc[i] = the extreme of acc[i], core[i] and above[i] over all of them: one pass for both.
template <class Fold>
KRP_VECTOR_CLONES void FoldRowAboveAndJoin(KernelImage const& s, int c, int yy, int c0, int c1, float* above,
                                           float const* core, float* acc)
{
    bool const inside = yy >= s.bounds.y && yy < s.bounds.t;
    int const a = inside ? std::clamp(s.bounds.x, c0, c1) : c1;
    int const b = inside ? std::clamp(s.bounds.r, a, c1) : c1;
    auto const join = [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            acc[i] = Fold::apply(Fold::apply(acc[i], core[i]), above[i]);
        }
    };
    join(0, a - c0);
    join(b - c0, c1 - c0);
    if (b > a) {
        float const* const src = s.row(a, yy, c) - (a - c0);
        for (int i = a - c0; i < b - c0; ++i) {
            float const v = Fold::apply(above[i], src[i]);
            above[i] = v;
            acc[i] = Fold::apply(Fold::apply(acc[i], core[i]), v);
        }
    }
}

// row = next folded with row yy of channel c of the source over the columns [c0, c1) that the source holds;
// the other columns copy next.
template <class Fold>
KRP_VECTOR_CLONES void FoldRowOnto(KernelImage const& s, int c, int yy, int c0, int c1, float const* next, float* row)
{
    bool const inside = yy >= s.bounds.y && yy < s.bounds.t;
    int const a = inside ? std::clamp(s.bounds.x, c0, c1) : c1;
    int const b = inside ? std::clamp(s.bounds.r, a, c1) : c1;
    std::copy(next, next + (a - c0), row);
    std::copy(next + (b - c0), next + (c1 - c0), row + (b - c0));
    if (b > a) {
        float const* const src = s.row(a, yy, c);
        float const* const from = next + (a - c0);
        float* const to = row + (a - c0);
        for (int i = 0; i < b - a; ++i) {
            to[i] = Fold::apply(from[i], src[i]);
        }
    }
}

// The extreme over the window's rows for the columns [c0, c1) of the source, into buffer (NaN outside the
// source's columns).
template <class Fold>
void FoldColumns(KernelImage const& s, MorphologyWindow const& w, int c, int y, int c0, int c1, float* buffer)
{
    std::fill(buffer, buffer + (c1 - c0), kNaN);
    FoldRowsInto<Fold>(s, c, y - w.minusY, y + w.plusY, c0, c1, buffer);
}

// out[i] = the extreme of columns[i .. i + span - 1] for i in [0, n), where columns holds n + span - 1 values
// and is overwritten. The extreme is idempotent, so windows of four times the length are built in place while
// they fit, and the last pass folds the at most four of them that cover the span, overlapping: three folds per
// pixel a pass (at most three in the last) instead of span folds, in about log4(span) + 1 passes over the row. Answers whether some out[i]
// is Fold::empty, found in the last pass. With Stream the last pass stores out by streaming stores.
template <class Fold, bool Stream>
KRP_VECTOR_CLONES bool FoldWindowsAlongRow(float* columns, int n, int span, float* out, RowAhead const& ahead)
{
    int length = 1;
    int valid = n + span - 1; // columns[i] holds the extreme of columns[i .. i + length - 1] for i < valid
    while (4 * length <= span) { // two doublings in one pass
        for (int i = 0; i + 3 * length < valid; ++i) {
            columns[i] = Fold::apply(Fold::apply(columns[i], columns[i + length]),
                                     Fold::apply(columns[i + 2 * length], columns[i + 3 * length]));
        }
        valid -= 3 * length;
        length *= 4;
    }
    // 4 length > span: windows of length at 0, length and 2 length that start inside the span, and the last
    // one, at span - length, cover it; those of them that start before the last one and the last one, two to
    // four windows (one where the span is the length).
    int const lastStart = span - length;
    float const* windows[4] = {columns, columns, columns, columns};
    int count = 1;
    for (int start : {length, 2 * length}) {
        if (start < lastStart) {
            windows[count++] = columns + start;
        }
    }
    if (lastStart > 0) {
        windows[count++] = columns + lastStart;
    }
    auto const finish = [&]<int Count>(std::integral_constant<int, Count>) {
        float const* w[Count];
        for (int k = 0; k < Count; ++k) {
            w[k] = windows[k];
        }
        auto const fold = [&](int i, auto... four) {
            auto const at = [&](int k) {
                if constexpr (sizeof...(four) == 0) {
                    return w[k][i];
                } else {
                    return LoadFour(w[k] + i);
                }
            };
            return FoldEach<Count - 1>(
                at(0), [](auto m, auto v) { return Fold::apply(m, v); }, [&](int k) { return at(k + 1); });
        };
        if constexpr (Stream) {
            return StreamFolds(fold, n, out, Fold::empty, ahead);
        }
        int found = 0;
        for (int i = 0; i < n; ++i) {
            float const m = fold(i);
            out[i] = m;
            found |= m == Fold::empty ? 1 : 0;
        }
        return found != 0;
    };
    switch (count) {
    case 1: return finish(std::integral_constant<int, 1>{});
    case 2: return finish(std::integral_constant<int, 2>{});
    case 3: return finish(std::integral_constant<int, 3>{});
    default: return finish(std::integral_constant<int, 4>{});
    }
}

// Separable, over the rows [b0, b1) of channel c, at most as many as the window is high: the rows all windows
// of the group share are folded once (the core); the rows below the core that only the lower windows reach are
// folded downward into one running extreme per row, the rows above it upward into a single running extreme,
// so a group of h rows costs about the window's height plus 3 h row folds instead of h times the window's
// height. Then each row's column extremes are folded along the row. Answers whether some output is F::empty.
template <class F>
bool MorphologyGroup(KernelImage const& s, KernelImage const& d, MorphologyWindow const& w, int c, int b0, int b1,
                     int x0, int x1)
{
    int const c0 = x0 - w.minusX;
    int const c1 = x1 + w.plusX;
    int const width = c1 - c0;
    int const n = x1 - x0;
    int const h = b1 - b0;
    std::size_t const stride = static_cast<std::size_t>(width);
    float* const core = RowBuffer(stride, 0);
    float* const above = RowBuffer(stride, 1);
    float* const lower = RowBuffer(stride * static_cast<std::size_t>(h), 3); // one row per row of the group
    bool const streams = StreamsInto(d);
    // Every window of the group covers the rows [b1 - 1 - minusY, b0 + plusY].
    std::fill(core, core + width, F::empty);
    FoldRowsInto<F>(s, c, b1 - 1 - w.minusY, b0 + w.plusY, c0, c1, core);
    // lower[j]: the rows [b0 + j - minusY, b1 - 1 - minusY) of the window of row b0 + j.
    float* const last = lower + stride * static_cast<std::size_t>(h - 1);
    std::fill(last, last + width, F::empty);
    for (int j = h - 2; j >= 0; --j) {
        float* const row = lower + stride * static_cast<std::size_t>(j);
        FoldRowOnto<F>(s, c, b0 + j - w.minusY, c0, c1, row + stride, row);
    }
    // above: the rows (b0 + plusY, y + plusY] of the window of row y.
    std::fill(above, above + width, F::empty);
    bool empty = false;
    for (int j = 0; j < h; ++j) {
        int const y = b0 + j;
        float* const columns = lower + stride * static_cast<std::size_t>(j);
        if (j > 0) {
            FoldRowAboveAndJoin<F>(s, c, y + w.plusY, c0, c1, above, core, columns);
        } else {
            FoldTwoInto<F>(columns, core, above, width);
        }
        // A destination beyond the caches gets the row by streaming stores (the caller fences).
        float* const target = d.row(x0, y, c);
        int const span = w.minusX + w.plusX + 1;
        // The source row the next row's window reaches first.
        RowAhead const ahead = RowAheadOf(s, c, y + 1 + w.plusY, std::max(c0, s.bounds.x), std::min(c1, s.bounds.r));
        empty = (streams ? FoldWindowsAlongRow<F, true>(columns, n, span, target, ahead)
                         : FoldWindowsAlongRow<F, false>(columns, n, span, target, ahead)) ||
                empty;
    }
    return empty;
}

// MorphologyGroup over the rows [y0, y1) in groups, with the plain extreme (one instruction a fold); a group
// where some window gave Fold::bound (only NaN, or a real infinity) is folded again with Fold::apply, which
// tells the two apart.
template <class Fold>
void MorphologyFast(KernelImage const& s, KernelImage const& d, MorphologyWindow const& w, int channels, int y0,
                    int y1, int x0, int x1)
{
    int const height = w.minusY + w.plusY + 1;
    for (int b0 = y0; b0 < y1; b0 += height) {
        int const b1 = std::min(y1, b0 + height);
        for (int c = 0; c < channels; ++c) {
            if (MorphologyGroup<PlainFold<Fold>>(s, d, w, c, b0, b1, x0, x1)) {
                MorphologyGroup<Fold>(s, d, w, c, b0, b1, x0, x1);
            }
        }
    }
    StoreFence();
}

// The widest window MorphologySmall runs (up to radius 2 each way; it takes windows up to 3 rows high), and the
// widest whose last fold along a row MorphologyFourRows takes column by column (FoldSpans).
constexpr int kLargestSmallSpan = 5;

// out[i] = the extreme of rows[0][i] .. rows[Count - 1][i] for i in [0, n): with apply (Exact) or, from
// Fold::bound, with plain.
template <class Fold, bool Exact, int Count>
KRP_VECTOR_CLONES void FoldRowList(float const* const* rows, int n, float* out)
{
    for (int i = 0; i < n; ++i) {
        // Exact from empty, whose apply takes the first sample as it is.
        out[i] = FoldEach<Count>(
            Exact ? Fold::empty : Fold::bound,
            [](float m, float v) { return Exact ? Fold::apply(m, v) : Fold::plain(m, v); },
            [&](int k) { return rows[k][i]; });
    }
}

// out[i] = the extreme of columns[i .. i + Span - 1] for i in [0, n), with apply (Exact) or with plain (the
// columns hold no NaN), by streaming stores when Stream. Answers whether some out[i] is Fold::bound, found in
// the same pass.
template <class Fold, bool Exact, int Span, bool Stream>
KRP_VECTOR_CLONES bool FoldSpans(float const* columns, int n, float* out, RowAhead const& ahead)
{
    auto const fold = [](auto m, auto v) {
        if constexpr (Exact) {
            return Fold::apply(m, v);
        } else {
            return Fold::plain(m, v);
        }
    };
    if constexpr (Stream) {
        auto const spanFold = [&](int i, auto... four) {
            if constexpr (sizeof...(four) == 0) {
                return FoldEach<Span - 1>(columns[i], fold, [&](int k) { return columns[i + k + 1]; });
            } else {
                return FoldEach<Span - 1>(LoadFour(columns + i), fold,
                                          [&](int k) { return LoadFour(columns + i + k + 1); });
            }
        };
        return StreamFolds(spanFold, n, out, Fold::bound, ahead);
    }
    int found = 0;
    for (int i = 0; i < n; ++i) {
        float const m = FoldEach<Span - 1>(columns[i], fold, [&](int k) { return columns[i + k + 1]; });
        out[i] = m;
        found |= m == Fold::bound ? 1 : 0;
    }
    return found != 0;
}

// Two neighbouring rows' windows at once, with plain from Fold::bound: the extreme of the SharedCount rows
// both windows cover is taken once per sample, then joined with each window's own row (a row the window does
// not have is given as one of the shared rows, which changes nothing): outLower[i] = the extreme of shared
// and lower, outUpper[i] = that of shared and upper, for i in [0, n). The outputs share no samples with the
// rows or each other.
template <class Fold, int SharedCount>
KRP_VECTOR_CLONES void FoldRowPair(float const* const* shared, float const* lower, float const* upper, int n,
                                   float* __restrict outLower, float* __restrict outUpper)
{
    float const* rows[SharedCount];
    for (int k = 0; k < SharedCount; ++k) {
        rows[k] = shared[k];
    }
    for (int i = 0; i < n; ++i) {
        float const m = FoldEach<SharedCount>(
            Fold::bound, [](float e, float v) { return Fold::plain(e, v); }, [&](int k) { return rows[k][i]; });
        outLower[i] = Fold::plain(m, lower[i]);
        outUpper[i] = Fold::plain(m, upper[i]);
    }
}

template <class Fold>
void FoldRowPairOf(int sharedCount, float const* const* shared, float const* lower, float const* upper, int n,
                   float* outLower, float* outUpper)
{
    switch (sharedCount) {
    case 1: FoldRowPair<Fold, 1>(shared, lower, upper, n, outLower, outUpper); break;
    case 2: FoldRowPair<Fold, 2>(shared, lower, upper, n, outLower, outUpper); break;
    case 3: FoldRowPair<Fold, 3>(shared, lower, upper, n, outLower, outUpper); break;
    default: FoldRowPair<Fold, 4>(shared, lower, upper, n, outLower, outUpper); break;
    }
}

template <class Fold, bool Exact>
void FoldRowListOf(int count, float const* const* rows, int n, float* out)
{
    switch (count) {
    case 1: FoldRowList<Fold, Exact, 1>(rows, n, out); break;
    case 2: FoldRowList<Fold, Exact, 2>(rows, n, out); break;
    case 3: FoldRowList<Fold, Exact, 3>(rows, n, out); break;
    case 4: FoldRowList<Fold, Exact, 4>(rows, n, out); break;
    default: FoldRowList<Fold, Exact, 5>(rows, n, out); break;
    }
}

// FoldSpans for span columns; answers whether some output is Fold::bound.
template <class Fold, bool Exact, bool Stream>
bool FoldSpansOf(int span, float const* columns, int n, float* out, RowAhead const& ahead)
{
    switch (span) {
    case 1: return FoldSpans<Fold, Exact, 1, Stream>(columns, n, out, ahead);
    case 2: return FoldSpans<Fold, Exact, 2, Stream>(columns, n, out, ahead);
    case 3: return FoldSpans<Fold, Exact, 3, Stream>(columns, n, out, ahead);
    case 4: return FoldSpans<Fold, Exact, 4, Stream>(columns, n, out, ahead);
    default: return FoldSpans<Fold, Exact, 5, Stream>(columns, n, out, ahead);
    }
}


// columns[i] = the extreme of columns[i .. i + 3] for i in [0, count), in place (columns holds count + 3 values).
template <class Fold>
KRP_VECTOR_CLONES void FoldQuads(float* columns, int count)
{
    for (int i = 0; i < count; ++i) {
        columns[i] = Fold::apply(Fold::apply(columns[i], columns[i + 1]), Fold::apply(columns[i + 2], columns[i + 3]));
    }
}

// The starts of the windows of four columns that cover a span of 4 to 15 columns (two to four of them, one
// where the span is 4), as FoldWindowsAlongRow's last pass takes them; answers their count.
int QuadStarts(int span, int starts[4])
{
    int const lastStart = span - 4;
    int count = 1;
    starts[0] = 0;
    for (int start : {4, 8}) {
        if (start < lastStart) {
            starts[count++] = start;
        }
    }
    if (lastStart > 0) {
        starts[count++] = lastStart;
    }
    return count;
}

// The last fold along one row by streaming stores, beside the first fold along the next: out[i] = the extreme of
// quads[i + starts[k]] over the Count starts, for i in [0, n), and, WithNext, next[j] = the extreme of next[j ..
// j + 3] for j in [0, nextCount), nextCount >= n, in place (FoldQuads), so that the processor folds the next
// row while the stores of this one drain to memory. Answers whether some out[i] is Fold::empty.
template <class Fold, int Count, bool WithNext>
KRP_VECTOR_CLONES bool StreamQuadsBesideNext(float const* quads, int const* starts, int n, float* out, float* next,
                                             int nextCount, RowAhead const& ahead)
{
    float const* w[Count];
    for (int k = 0; k < Count; ++k) {
        w[k] = quads + starts[k];
    }
    auto const fold = [&](int i, auto... four) {
        auto const at = [&](float const* p) {
            if constexpr (sizeof...(four) == 0) {
                return p[i];
            } else {
                return LoadFour(p + i);
            }
        };
        if constexpr (WithNext) {
            auto const quad = Fold::apply(Fold::apply(at(next), at(next + 1)), Fold::apply(at(next + 2), at(next + 3)));
            if constexpr (sizeof...(four) == 0) {
                next[i] = quad;
            } else {
                std::memcpy(next + i, &quad, sizeof quad);
            }
        }
        return FoldEach<Count - 1>(
            at(w[0]), [](auto m, auto v) { return Fold::apply(m, v); }, [&](int k) { return at(w[k + 1]); });
    };
    bool const found = StreamFolds(fold, n, out, Fold::empty, ahead);
    if constexpr (WithNext) {
        FoldQuads<Fold>(next + n, nextCount - n);
    }
    return found;
}

// StreamQuadsBesideNext for a span of 4 to 15 columns; without next (nullptr) the last fold alone.
template <class Fold>
bool StreamQuadsBesideNextOf(int span, float const* quads, int n, float* out, float* next, int nextCount,
                             RowAhead const& ahead)
{
    int starts[4];
    int const count = QuadStarts(span, starts);
    auto const run = [&]<int Count>(std::integral_constant<int, Count>) {
        return next ? StreamQuadsBesideNext<Fold, Count, true>(quads, starts, n, out, next, nextCount, ahead)
                    : StreamQuadsBesideNext<Fold, Count, false>(quads, starts, n, out, next, nextCount, ahead);
    };
    switch (count) {
    case 1: return run(std::integral_constant<int, 1>{});
    case 2: return run(std::integral_constant<int, 2>{});
    case 3: return run(std::integral_constant<int, 3>{});
    default: return run(std::integral_constant<int, 4>{});
    }
}

// Rows of the destination that the four-row road folds together.
constexpr int kGroupRows = 4;
// The most source rows that all four windows cover: the four-row road runs windows up to kMostSharedRows +
// kGroupRows - 1 rows high.
constexpr int kMostSharedRows = 12;

// Column extremes of four neighbouring rows' windows, with plain from Fold::bound: rows holds the three rows
// only the lower windows reach (the lowest first), the three only the upper windows reach (the lowest first),
// then the Shared rows all four cover. out[g * stride + i], for i in [0, n), is the extreme of column i over the
// window of row g: the shared rows folded once, the rows below them folded downward and those above upward, so
// that the four windows cost Shared + 8 folds a column instead of four times the window's height.
template <class Fold, int Shared>
KRP_VECTOR_CLONES void FoldFourRows(float const* const* rows, int n, float* __restrict out, std::size_t stride)
{
    float const* const l0 = rows[0];
    float const* const l1 = rows[1];
    float const* const l2 = rows[2];
    float const* const u1 = rows[3];
    float const* const u2 = rows[4];
    float const* const u3 = rows[5];
    float const* shared[Shared];
    for (int k = 0; k < Shared; ++k) {
        shared[k] = rows[6 + k];
    }
    float* const out0 = out;
    float* const out1 = out + stride;
    float* const out2 = out + 2 * stride;
    float* const out3 = out + 3 * stride;
    for (int i = 0; i < n; ++i) {
        float const m = FoldEach<Shared>(
            Fold::bound, [](float e, float v) { return Fold::plain(e, v); }, [&](int k) { return shared[k][i]; });
        float const below2 = Fold::plain(m, l2[i]);
        float const below1 = Fold::plain(below2, l1[i]);
        float const above1 = Fold::plain(m, u1[i]);
        float const above2 = Fold::plain(above1, u2[i]);
        out0[i] = Fold::plain(below1, l0[i]);
        out1[i] = Fold::plain(below1, above1);
        out2[i] = Fold::plain(below2, above2);
        out3[i] = Fold::plain(above2, u3[i]);
    }
}

// FoldFourRows for 1 to kMostSharedRows shared rows.
template <class Fold>
void FoldFourRowsOf(int shared, float const* const* rows, int n, float* out, std::size_t stride)
{
    switch (shared) {
    case 1: FoldFourRows<Fold, 1>(rows, n, out, stride); break;
    case 2: FoldFourRows<Fold, 2>(rows, n, out, stride); break;
    case 3: FoldFourRows<Fold, 3>(rows, n, out, stride); break;
    case 4: FoldFourRows<Fold, 4>(rows, n, out, stride); break;
    case 5: FoldFourRows<Fold, 5>(rows, n, out, stride); break;
    case 6: FoldFourRows<Fold, 6>(rows, n, out, stride); break;
    case 7: FoldFourRows<Fold, 7>(rows, n, out, stride); break;
    case 8: FoldFourRows<Fold, 8>(rows, n, out, stride); break;
    case 9: FoldFourRows<Fold, 9>(rows, n, out, stride); break;
    case 10: FoldFourRows<Fold, 10>(rows, n, out, stride); break;
    case 11: FoldFourRows<Fold, 11>(rows, n, out, stride); break;
    default: FoldFourRows<Fold, kMostSharedRows>(rows, n, out, stride); break;
    }
}

// For windows kGroupRows to kMostSharedRows + kGroupRows - 1 rows high: the rows [y0, y1) four at a time: the
// four windows' column extremes by one pass down the source rows (FoldFourRows), then each row's folds along it
// straight into the destination, all with the plain extreme: into a destination written by streaming stores,
// for windows up to 5 wide the columns of each window (FoldSpans), for windows 6 to 15 wide a fold of
// quadruples and the last fold streamed beside the next row's fold of quadruples (StreamQuadsBesideNext), else
// FoldWindowsAlongRow. The rows of a last group of fewer than four are
// folded down too, but not stored. The folds along a row fetch the source row the next four
// windows reach first. Four rows where some window gave Fold::bound (only NaN, or a real infinity) are folded
// again with Fold::apply, which tells the two apart. (Whole rows: cutting them into chunks that stay in the
// first-level cache made erosion of radius 5 slower, the more the shorter the chunks.)
template <class Fold>
void MorphologyFourRows(KernelImage const& s, KernelImage const& d, MorphologyWindow const& w, int channels, int y0,
                       int y1, int x0, int x1)
{
    using F = PlainFold<Fold>;
    int const span = w.minusX + w.plusX + 1;
    int const sharedRows = w.minusY + w.plusY + 2 - kGroupRows;
    int const n = x1 - x0;
    int const c0 = x0 - w.minusX;
    int const c1 = x1 + w.plusX;
    // The source's columns among those the windows reach; the others hold bound, which changes no extreme.
    int const a = std::clamp(s.bounds.x, c0, c1);
    int const b = std::clamp(s.bounds.r, a, c1);
    std::size_t const stride = static_cast<std::size_t>(c1 - c0);
    float* const columns = RowBuffer(stride * kGroupRows, 2);
    // Stands for the source rows a window reaches beyond the source's: bound changes no extreme.
    float* const beyond = RowBuffer(stride, 4);
    std::fill(beyond, beyond + stride, Fold::bound);
    bool const streams = StreamsInto(d);
    for (int c = 0; c < channels; ++c) {
        for (int y = y0; y < y1; y += kGroupRows) {
            int const stored = std::min(kGroupRows, y1 - y);
            for (int g = 0; g < kGroupRows; ++g) {
                float* const row = columns + stride * static_cast<std::size_t>(g);
                std::fill(row, row + (a - c0), Fold::bound);
                std::fill(row + (b - c0), row + (c1 - c0), Fold::bound);
            }
            if (b > a) {
                // The source rows in the order FoldFourRows takes them.
                int rowIndices[6 + kMostSharedRows] = {y - w.minusY,    y + 1 - w.minusY, y + 2 - w.minusY,
                                                       y + w.plusY + 1, y + w.plusY + 2,  y + w.plusY + 3};
                for (int k = 0; k < sharedRows; ++k) {
                    rowIndices[6 + k] = y + kGroupRows - 1 - w.minusY + k;
                }
                float const* rows[6 + kMostSharedRows];
                for (int k = 0; k < 6 + sharedRows; ++k) {
                    int const yy = rowIndices[k];
                    rows[k] = yy >= s.bounds.y && yy < s.bounds.t ? s.row(a, yy, c) : beyond;
                }
                FoldFourRowsOf<Fold>(sharedRows, rows, b - a, columns + (a - c0), stride);
            }
            bool empty = false;
            if (streams && span <= kLargestSmallSpan) {
                for (int g = 0; g < stored; ++g) {
                    float* const row = columns + stride * static_cast<std::size_t>(g);
                    RowAhead const ahead = RowAheadOf(s, c, y + kGroupRows + w.plusY + g, a, b);
                    empty = FoldSpansOf<Fold, false, true>(span, row, n, d.row(x0, y + g, c), ahead) || empty;
                }
            } else if (streams && span < 16) {
                // One fold of quadruples, then the last fold by streaming stores, each row's beside the
                // next row's fold of quadruples.
                int const quads = n + span - 4;
                FoldQuads<F>(columns, quads);
                for (int g = 0; g < stored; ++g) {
                    float* const row = columns + stride * static_cast<std::size_t>(g);
                    float* const next = g + 1 < stored ? row + stride : nullptr;
                    RowAhead const ahead = RowAheadOf(s, c, y + kGroupRows + w.plusY + g, a, b);
                    empty = StreamQuadsBesideNextOf<F>(span, row, n, d.row(x0, y + g, c), next,
                                                       next ? quads : 0, ahead) ||
                            empty;
                }
            } else {
                for (int g = 0; g < stored; ++g) {
                    float* const row = columns + stride * static_cast<std::size_t>(g);
                    float* const target = d.row(x0, y + g, c);
                    RowAhead const ahead = RowAheadOf(s, c, y + kGroupRows + w.plusY + g, a, b);
                    empty = (streams ? FoldWindowsAlongRow<F, true>(row, n, span, target, ahead)
                                     : FoldWindowsAlongRow<F, false>(row, n, span, target, ahead)) ||
                            empty;
                }
            }
            if (empty) {
                StoreFence();
                MorphologyGroup<Fold>(s, d, w, c, y, y + stored, x0, x1);
            }
        }
    }
    StoreFence();
}

// For windows of at most kLargestSmallSpan pixels each way (the fast path gives it those up to 3 rows high;
// taller ones fold four rows at a time): each row folds the source rows its window covers in one pass, then
// the window's columns in one pass, straight into the destination's row, with the plain extreme (one
// instruction a fold). Rows go in pairs where the window is more than a row high: the source rows
// both windows of a pair cover are folded once for both. A row where some window gave Fold::bound (only NaN,
// or a real infinity) is folded again with apply, which tells the two apart.
template <class Fold>
void MorphologySmall(KernelImage const& s, KernelImage const& d, MorphologyWindow const& w, int channels, int y0,
                     int y1, int x0, int x1)
{
    int const c0 = x0 - w.minusX;
    int const c1 = x1 + w.plusX;
    int const n = x1 - x0;
    int const span = w.minusX + w.plusX + 1;
    // Columns of the window outside the source hold a value every fold passes over.
    int const a = std::clamp(s.bounds.x, c0, c1);
    int const b = std::clamp(s.bounds.r, a, c1);
    std::size_t const length = static_cast<std::size_t>(c1 - c0);
    float* const columns = RowBuffer(length, 0);
    float* const upperColumns = RowBuffer(length, 5);
    float* const exactColumns = RowBuffer(length, 1);
    for (float* row : {columns, upperColumns}) {
        std::fill(row, row + (a - c0), Fold::bound);
        std::fill(row + (b - c0), row + (c1 - c0), Fold::bound);
    }
    std::fill(exactColumns, exactColumns + (a - c0), kNaN);
    std::fill(exactColumns + (b - c0), exactColumns + (c1 - c0), kNaN);
    // A destination beyond the caches gets its rows by streaming stores.
    bool const streams = StreamsInto(d);
    auto const sourceRows = [&](int y, int c, float const** rows) {
        int const first = std::max(y - w.minusY, s.bounds.y);
        int const last = std::min(y + w.plusY, s.bounds.t - 1);
        for (int yy = first; yy <= last; ++yy) {
            rows[yy - first] = s.row(a, yy, c);
        }
        return last - first + 1;
    };
    // The columns of row y, folded with plain, along the row into the destination (again with apply where
    // some window gave Fold::bound), fetching the source row that the windows two rows up reach first (the rows
    // go in pairs).
    auto const finishRow = [&](int y, int c, float const* rowColumns) {
        float* const out = d.row(x0, y, c);
        RowAhead const ahead = RowAheadOf(s, c, y + 2 + w.plusY, a, b);
        if (streams ? FoldSpansOf<Fold, false, true>(span, rowColumns, n, out, ahead)
                    : FoldSpansOf<Fold, false, false>(span, rowColumns, n, out, ahead)) {
            float const* rows[kLargestSmallSpan];
            int const count = sourceRows(y, c, rows);
            FoldRowListOf<Fold, true>(count, rows, b - a, exactColumns + (a - c0));
            streams ? FoldSpansOf<Fold, true, true>(span, exactColumns, n, out, {})
                    : FoldSpansOf<Fold, true, false>(span, exactColumns, n, out, {});
        }
    };
    bool const pairs = w.minusY + w.plusY > 0;
    for (int c = 0; c < channels; ++c) {
        int y = y0;
        for (; pairs && y + 1 < y1; y += 2) {
            // Both windows cover the source rows [y + 1 - minusY, y + plusY]; the lower one also row
            // y - minusY, the upper one row y + 1 + plusY, where the source has them.
            int const first = std::max(y + 1 - w.minusY, s.bounds.y);
            int const last = std::min(y + w.plusY, s.bounds.t - 1);
            float const* shared[kLargestSmallSpan];
            for (int yy = first; yy <= last; ++yy) {
                shared[yy - first] = s.row(a, yy, c);
            }
            int const lowerRow = y - w.minusY;
            int const upperRow = y + 1 + w.plusY;
            float const* const lower = lowerRow >= s.bounds.y ? s.row(a, lowerRow, c) : shared[0];
            float const* const upper = upperRow < s.bounds.t ? s.row(a, upperRow, c) : shared[0];
            FoldRowPairOf<Fold>(last - first + 1, shared, lower, upper, b - a, columns + (a - c0),
                                upperColumns + (a - c0));
            finishRow(y, c, columns);
            finishRow(y + 1, c, upperColumns);
        }
        for (; y < y1; ++y) {
            float const* rows[kLargestSmallSpan];
            int const count = sourceRows(y, c, rows);
            FoldRowListOf<Fold, false>(count, rows, b - a, columns + (a - c0));
            finishRow(y, c, columns);
        }
    }
    if (streams) {
        StoreFence();
    }
}

// Whether the fast path takes the window with MorphologySmall.
bool SmallWindow(MorphologyWindow const& w)
{
    return w.minusX + w.plusX < kLargestSmallSpan && w.minusY + w.plusY + 1 < kGroupRows;
}

// Whether the fast path takes the window four rows at a time (MorphologyFourRows).
bool FoldsFourRows(MorphologyWindow const& w)
{
    int const height = w.minusY + w.plusY + 1;
    return height >= kGroupRows && height < kMostSharedRows + kGroupRows;
}

// The window cut to what can reach a source pixel: reaching farther than the source's size adds nothing.
MorphologyWindow CutWindow(MorphologyWindow w, Box const& source)
{
    w.minusX = std::min(w.minusX, source.width());
    w.plusX = std::min(w.plusX, source.width());
    w.minusY = std::min(w.minusY, source.height());
    w.plusY = std::min(w.plusY, source.height());
    return w;
}

int Wrap(long long x, int width)
{
    long long const m = x % width;
    return static_cast<int>(m < 0 ? m + width : m);
}

} // namespace

MorphologyWindow WindowOf(int radius, bool flag1, bool flag2, bool flag3, bool flag4)
{
    int const r = std::max(radius, 0);
    return {flag2 ? r : 0, flag1 ? r : 0, flag4 ? r : 0, flag3 ? r : 0};
}

int MorphologyRowBands::start(int k) const
{
    long long const groups = (static_cast<long long>(height) + group - 1) / group;
    return static_cast<int>(std::min<long long>(height, group * (groups * k / count)));
}

MorphologyRowBands MorphologyRowBandsOf(int height, MorphologyWindow const& window)
{
    int const rows = std::max(height, 0);
    long long const windowRows = FoldsFourRows(window) ? kGroupRows : 1LL * window.minusY + window.plusY + 1;
    long long const group = std::clamp(windowRows, 1LL, std::max(rows, 1) * 1LL);
    long long const groups = (rows + group - 1) / group;
    long long const groupsPerBand = (kLeastMorphologyBandRows + group - 1) / group;
    int const count = static_cast<int>(std::clamp(groups / groupsPerBand, 1LL, 1LL * kMostMorphologyBands));
    return {count, rows, static_cast<int>(group)};
}

void MorphologyRows(Morphology kind, KernelImage const& s, KernelImage const& d, MorphologyWindow const& window,
                    int channels, int y0, int y1, int x0, int x1, KernelPath path)
{
    if (x1 <= x0 || y1 <= y0 || channels <= 0 || s.bounds.isEmpty()) {
        return;
    }
    MorphologyWindow const w = CutWindow(window, s.bounds);
    if (path == KernelPath::Fast && s.rowsContiguous() && d.rowsContiguous()) {
        if (SmallWindow(w)) {
            kind == Morphology::Dilate ? MorphologySmall<MaxFold>(s, d, w, channels, y0, y1, x0, x1)
                                       : MorphologySmall<MinFold>(s, d, w, channels, y0, y1, x0, x1);
        } else if (FoldsFourRows(w)) {
            kind == Morphology::Dilate ? MorphologyFourRows<MaxFold>(s, d, w, channels, y0, y1, x0, x1)
                                       : MorphologyFourRows<MinFold>(s, d, w, channels, y0, y1, x0, x1);
        } else {
            kind == Morphology::Dilate ? MorphologyFast<MaxFold>(s, d, w, channels, y0, y1, x0, x1)
                                       : MorphologyFast<MinFold>(s, d, w, channels, y0, y1, x0, x1);
        }
        return;
    }
    for (int y = y0; y < y1; ++y) {
        kind == Morphology::Dilate ? MorphologyReference<MaxFold>(s, d, w, channels, y, x0, x1)
                                   : MorphologyReference<MinFold>(s, d, w, channels, y, x0, x1);
    }
}

void MorphologyRow(Morphology kind, KernelImage const& s, KernelImage const& d, MorphologyWindow const& window,
                   int channels, int y, int x0, int x1, KernelPath path)
{
    MorphologyRows(kind, s, d, window, channels, y, y + 1, x0, x1, path);
}

void LatLongDilateRow(KernelImage const& s, KernelImage const& d, MorphologyWindow const& window, int frameWidth,
                      int channels, int y, int x0, int x1, KernelPath path)
{
    if (frameWidth <= 0) {
        MorphologyRow(Morphology::Dilate, s, d, window, channels, y, x0, x1, path);
        return;
    }
    if (x1 <= x0 || channels <= 0 || s.bounds.isEmpty()) {
        return;
    }
    MorphologyWindow const w = CutWindow(window, s.bounds);
    // Window columns wrap into [0, frameWidth); only source columns there can be read.
    int const c0 = std::max(s.bounds.x, 0);
    int const c1 = std::min(s.bounds.r, frameWidth);
    long long const span = static_cast<long long>(window.minusX) + window.plusX + 1;
    // Calls visit(sx) for the source columns the window of pixel x reaches, each once: by walking the window
    // when it is narrower than the candidate columns, else by testing each candidate column, so the cost per
    // pixel is bounded by the source's width whatever the radius and frame.
    auto const forEachColumn = [&](int x, auto const& visit) {
        long long const first = static_cast<long long>(x) - window.minusX;
        if (span < frameWidth && span <= c1 - c0) {
            for (long long xx = first; xx < first + span; ++xx) {
                int const sx = Wrap(xx, frameWidth);
                if (sx >= c0 && sx < c1) {
                    visit(sx);
                }
            }
            return;
        }
        for (int sx = c0; sx < c1; ++sx) {
            if (span >= frameWidth || Wrap(sx - first, frameWidth) < span) {
                visit(sx);
            }
        }
    };
    int const ya = std::max(y - w.minusY, s.bounds.y);
    int const yb = std::min(y + w.plusY, s.bounds.t - 1);
    if (path == KernelPath::Reference || !s.rowsContiguous()) {
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < channels; ++c) {
                float m = kNaN;
                forEachColumn(x, [&](int sx) {
                    for (int yy = ya; yy <= yb; ++yy) {
                        m = MaxFold::apply(m, s.at(sx, yy, c));
                    }
                });
                d.at(x, y, c) = m;
            }
        }
        return;
    }
    // Fast: fold the window's rows for every source column once, then the reached columns per pixel.
    float* const columns = RowBuffer(static_cast<std::size_t>(s.bounds.width()), 0);
    for (int c = 0; c < channels; ++c) {
        FoldColumns<MaxFold>(s, w, c, y, s.bounds.x, s.bounds.r, columns);
        for (int x = x0; x < x1; ++x) {
            float m = kNaN;
            forEachColumn(x, [&](int sx) { m = MaxFold::apply(m, columns[sx - s.bounds.x]); });
            d.at(x, y, c) = m;
        }
    }
}

namespace {

void ContourReference(Contour kind, KernelImage const& s, KernelImage const& d, bool const flags[4], int channels,
                      int y, int x0, int x1)
{
    static constexpr int kOffsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    bool const inner = kind == Contour::Inner;
    for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < channels; ++c) {
            bool const inside = s.at(x, y, c) > 0.0f;
            bool marked = false;
            if (inside == inner) {
                for (int k = 0; k < 4 && !marked; ++k) {
                    if (!flags[k]) {
                        continue;
                    }
                    int const sign = inner ? 1 : -1;
                    int const nx = x + sign * kOffsets[k][0];
                    int const ny = y + sign * kOffsets[k][1];
                    if (s.bounds.contains(nx, ny)) {
                        bool const neighbourInside = s.at(nx, ny, c) > 0.0f;
                        marked = neighbourInside != inside;
                    }
                }
            }
            d.at(x, y, c) = marked ? 1.0f : 0.0f;
        }
    }
}

// Fast: the columns whose left and right neighbours are both source pixels run branch-free on row pointers
// (the neighbours each flag reads resolved once per row); the source's first and last columns take the
// reference.
void ContourFast(Contour kind, KernelImage const& s, KernelImage const& d, bool const flags[4], int channels, int y,
                 int x0, int x1)
{
    bool const inner = kind == Contour::Inner;
    // The inner contour looks at p + o_k, the outer at p - o_k.
    bool const left = inner ? flags[0] : flags[1];
    bool const right = inner ? flags[1] : flags[0];
    bool const below = (inner ? flags[2] : flags[3]) && y - 1 >= s.bounds.y;
    bool const above = (inner ? flags[3] : flags[2]) && y + 1 < s.bounds.t;
    int const ia = std::clamp(s.bounds.x + 1, x0, x1);
    int const ib = std::max(ia, std::min(x1, s.bounds.r - 1));
    int const n = ib - ia;
    for (int c = 0; c < channels && n > 0; ++c) {
        float const* const row = s.row(ia, y, c);
        float const* const rowBelow = below ? s.row(ia, y - 1, c) : row;
        float const* const rowAbove = above ? s.row(ia, y + 1, c) : row;
        float* const out = d.row(ia, y, c);
        for (int k = 0; k < n; ++k) {
            bool const inside = row[k] > 0.0f;
            // Bitwise operators keep the loop free of branches.
            bool const differs = (left & ((row[k - 1] > 0.0f) != inside)) | (right & ((row[k + 1] > 0.0f) != inside)) |
                                 (below & ((rowBelow[k] > 0.0f) != inside)) |
                                 (above & ((rowAbove[k] > 0.0f) != inside));
            out[k] = (inside == inner) & differs ? 1.0f : 0.0f;
        }
    }
    ContourReference(kind, s, d, flags, channels, y, x0, ia);
    ContourReference(kind, s, d, flags, channels, y, ib, x1);
}

} // namespace

void ContourRow(Contour kind, KernelImage const& s, KernelImage const& d, bool const flags[4], int channels, int y,
                int x0, int x1, KernelPath path)
{
    if (x1 <= x0 || channels <= 0) {
        return;
    }
    if (path == KernelPath::Fast && s.rowsContiguous() && d.rowsContiguous()) {
        ContourFast(kind, s, d, flags, channels, y, x0, x1);
        return;
    }
    ContourReference(kind, s, d, flags, channels, y, x0, x1);
}

namespace {

using Kernel::Launch;

// Launched over the destination's first column, one position per band of rows (MorphologyRowBandsOf the given
// height and the window); each covers its rows over the given width.
template <Morphology Kind>
void MorphologyBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    MorphologyWindow const w = WindowOf(launch.param<int>(0), launch.param<bool>(1), launch.param<bool>(2),
                                        launch.param<bool>(3), launch.param<bool>(4));
    Int2 const& extent = launch.param<Int2>(5);
    MorphologyRowBands const bands = MorphologyRowBandsOf(std::max(extent[1], 0), w);
    int const first = std::clamp(band.y - d.bounds.y, 0, bands.count);
    int const end = std::clamp(band.t - d.bounds.y, first, bands.count);
    Box const rows{band.x, d.bounds.y + bands.start(first), band.x + std::max(extent[0], 0),
                   d.bounds.y + bands.start(end)};
    Box const cut = CutToImages(rows, {&s, &d});
    int const channels = CutChannels(launch.channels(), {&s, &d});
    MorphologyRows(Kind, s, d, w, channels, cut.y, cut.t, cut.x, cut.r, KernelPath::Fast);
}

void LatLongBand(Launch const& launch, Box const& band, void*)
{
    FilterPass const p = BindFilterPass(launch, band);
    MorphologyWindow const w = WindowOf(launch.param<int>(0), launch.param<bool>(1), launch.param<bool>(2),
                                        launch.param<bool>(3), launch.param<bool>(4));
    int const frameWidth = launch.param<Int2>(5)[0];
    for (int y = p.cut.y; y < p.cut.t; ++y) {
        LatLongDilateRow(p.s, p.d, w, frameWidth, p.channels, y, p.cut.x, p.cut.r, KernelPath::Fast);
    }
}

template <Contour Kind>
void ContourBand(Launch const& launch, Box const& band, void*)
{
    FilterPass const p = BindFilterPass(launch, band);
    bool const flags[4] = {launch.param<bool>(0), launch.param<bool>(1), launch.param<bool>(2), launch.param<bool>(3)};
    for (int y = p.cut.y; y < p.cut.t; ++y) {
        ContourRow(Kind, p.s, p.d, flags, p.channels, y, p.cut.x, p.cut.r, KernelPath::Fast);
    }
}

std::vector<JIT::ParamDecl> FlagParams(std::string_view kernel, bool withRadius)
{
    std::vector<JIT::ParamDecl> params;
    if (withRadius) {
        params.push_back(InputParam(kernel, "radius", CodeGen::kParamInt));
    }
    for (char const* name : {"flag1", "flag2", "flag3", "flag4"}) {
        params.push_back(InputParam(kernel, name, CodeGen::kParamBool));
    }
    return params;
}

// The radius and flags, then the width and height of the destination the launch's bands cover.
std::vector<JIT::ParamDecl> RadiusParams(std::string_view kernel)
{
    std::vector<JIT::ParamDecl> params = FlagParams(kernel, true);
    params.push_back(InputParam(kernel, "extent", CodeGen::kParamInt, 2));
    return params;
}

struct Registrar {
    Registrar()
    {
        using namespace KRP::Kernels;
        RegisterKernel(krpErodeKernel_rpp,
                       MakeDefinition("krpErodeKernel", MorphologyBand<Morphology::Erode>,
                                      RadiusParams("krpErodeKernel")),
                       SameChannels(2));
        RegisterKernel(krpDilateKernel_rpp,
                       MakeDefinition("krpDilateKernel", MorphologyBand<Morphology::Dilate>,
                                      RadiusParams("krpDilateKernel")),
                       SameChannels(2));
        RegisterKernel(krpInnerContourKernel_rpp,
                       MakeDefinition("krpInnerContourKernel", ContourBand<Contour::Inner>,
                                      FlagParams("krpInnerContourKernel", false)),
                       SameChannels(2));
        RegisterKernel(krpOuterContourKernel_rpp,
                       MakeDefinition("krpOuterContourKernel", ContourBand<Contour::Outer>,
                                      FlagParams("krpOuterContourKernel", false)),
                       SameChannels(2));
        std::vector<JIT::ParamDecl> latLong = FlagParams("krpDilateLatLongKernel", true);
        latLong.push_back(InputParam("krpDilateLatLongKernel", "frameSize", CodeGen::kParamInt, 2));
        RegisterKernel(krpDilateLatLongKernel_rpp, MakeDefinition("krpDilateLatLongKernel", LatLongBand, latLong),
                       SameChannels(2));
    }
};

Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail
