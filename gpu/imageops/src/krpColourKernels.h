#pragma once

// Per-pixel formulas of the colour-conversion kernels. Each converts channels 0 to 2; a fourth channel
// (alpha) is copied from the source when both images have one. Source and destination may be the same image.

#include "krpPixelLoops.h"
#include "krpStreamingStores.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace KRP::Common::Detail {

// The sRGB transfer curve (IEC 61966-2-1) and its inverse. Both continue their linear segment below 0, so
// negative values stay finite; NaN stays NaN.
float EncodeSRGB(float linear);
float DecodeSRGB(float encoded);

// The curve on channels 0 to 2 (all channels of a one- or two-channel image); channel 3 is copied. row() is the
// fast path's loop over a row of channel c (a may be d): the same values, the samples of 8-bit files taken from
// a table in a vectorised loop and the others from the formula.
struct EncodeSRGBOp {
    float operator()(int c, float a, float, float) const { return c < 3 ? EncodeSRGB(a) : a; }
    void row(int c, float const* a, float* d, int count) const;
};
struct DecodeSRGBOp {
    float operator()(int c, float a, float, float) const { return c < 3 ? DecodeSRGB(a) : a; }
};

// The fixed matrices between linear RGB (BT.709 primaries) and XYZ normalised so that RGB (1, 1, 1) is
// XYZ (1, 1, 1), row by row.
extern float const kRGBToXYZMatrix[9];
extern float const kXYZToRGBMatrix[9];

// The cube roots of t[k] > 0 (and +inf for +inf), within 1 ulp from 2^-123 up to the largest float and exact
// for exact cubes; in float only, without divisions, branches, integer multiplications or library calls, so that
// the loops calling it vectorise at full width: the inverse cube root z estimated from the exponent's bits (a
// third of them taken in float, which rounds only bits the estimate does not need) and refined by two of
// Newton's steps (z / 3) (4 - (t z) z^2), then the root y = t z^2 corrected by one Newton step
// y - (y^3 - t) (z^2 / 3), taken on y^3 / 8 and t / 8 (exact scalings, so that y^3 does not overflow near the
// largest float); the step is kept unless it is not finite (t infinite: y is then +inf). A root is a long chain
// of dependent multiplications: the products are grouped in pairs rather than chained from t outward, and each
// step is taken for all N roots before the next, so that the processor works on the N chains side by side
// (the three roots of a pixel's L*a*b*: about a third faster than one root after the other).
template <int N>
inline void CubeRoots(float const (&t)[N], float (&root)[N])
{
    float z[N];
    for (int k = 0; k < N; ++k) {
        auto const third =
            static_cast<std::int32_t>(static_cast<float>(std::bit_cast<std::int32_t>(t[k])) * (1.0f / 3.0f));
        z[k] = std::bit_cast<float>(0x54a21d2a - third);
    }
    for (int step = 0; step < 2; ++step) {
        for (int k = 0; k < N; ++k) {
            z[k] = (z[k] * (1.0f / 3.0f)) * (4.0f - (t[k] * z[k]) * (z[k] * z[k]));
        }
    }
    for (int k = 0; k < N; ++k) {
        float const zz = z[k] * z[k];
        float const y = t[k] * zz;
        float const corrected = y - ((y * y) * (y * 0.125f) - t[k] * 0.125f) * (zz * (8.0f / 3.0f));
        std::uint32_t const exponent = std::bit_cast<std::uint32_t>(corrected) & 0x7f800000u;
        root[k] = Select(exponent != 0x7f800000u, corrected, y);
    }
}

inline float CubeRoot(float t)
{
    float const value[1] = {t};
    float root[1];
    CubeRoots(value, root);
    return root[0];
}

// out[i] = sum over j of matrix[3 i + j] x in[j], on three floats in place.
inline void Multiply3(float const* m, float& c0, float& c1, float& c2)
{
    float const x = c0;
    float const y = c1;
    float const z = c2;
    c0 = m[0] * x + m[1] * y + m[2] * z;
    c1 = m[3] * x + m[4] * y + m[5] * z;
    c2 = m[6] * x + m[7] * y + m[8] * z;
}

// CIE L*a*b* with the reference white at XYZ (1, 1, 1):
//   f(t) = cbrt(t) above (6/29)^3, else t / (3 (6/29)^2) + 4/29;
//   L = 116 f(Y) - 16, a = 500 (f(X) - f(Y)), b = 200 (f(Y) - f(Z)).
// Both branches are computed and one is kept, so the row loops vectorise; NaN takes the linear branch and
// stays NaN. Divisions by constants are multiplications by their reciprocals.
inline constexpr float kLabDelta = 6.0f / 29.0f;

// f of the three values of a pixel, their cube roots side by side (CubeRoots).
inline void LabF(float const (&t)[3], float (&f)[3])
{
    float root[3];
    CubeRoots(t, root);
    for (int k = 0; k < 3; ++k) {
        float const linear = t[k] * (1.0f / (3.0f * kLabDelta * kLabDelta)) + 4.0f / 29.0f;
        f[k] = Select(t[k] > kLabDelta * kLabDelta * kLabDelta, root[k], linear);
    }
}

inline float LabFInverse(float f)
{
    float const cube = f * f * f;
    float const linear = 3.0f * kLabDelta * kLabDelta * (f - 4.0f / 29.0f);
    return Select(f > kLabDelta, cube, linear);
}

// The conversions on channels 0 to 2 of one pixel, in place.
struct XYZToLAB {
    static void apply(float& c0, float& c1, float& c2)
    {
        float const xyz[3] = {c0, c1, c2};
        float f[3];
        LabF(xyz, f);
        c0 = 116.0f * f[1] - 16.0f;
        c1 = 500.0f * (f[0] - f[1]);
        c2 = 200.0f * (f[1] - f[2]);
    }
};
struct LABToXYZ {
    static void apply(float& c0, float& c1, float& c2)
    {
        float const fy = (c0 + 16.0f) * (1.0f / 116.0f);
        float const fx = fy + c1 * (1.0f / 500.0f);
        float const fz = fy - c2 * (1.0f / 200.0f);
        c0 = LabFInverse(fx);
        c1 = LabFInverse(fy);
        c2 = LabFInverse(fz);
    }
};
// RGB to L*a*b* in one pass: the matrix to XYZ, then XYZToLAB; and back.
struct RGBToLAB {
    static void apply(float& c0, float& c1, float& c2)
    {
        Multiply3(kRGBToXYZMatrix, c0, c1, c2);
        XYZToLAB::apply(c0, c1, c2);
    }
};
struct LABToRGB {
    static void apply(float& c0, float& c1, float& c2)
    {
        LABToXYZ::apply(c0, c1, c2);
        Multiply3(kXYZToRGBMatrix, c0, c1, c2);
    }
};

// The l-alpha-beta space: RGB to LMS by the fixed cone-response matrix, log10 of LMS (LMS values below
// kLMSFloor are raised to it, so black stays finite), then the decorrelating rotation
//   l = (L + M + S) / sqrt(3), alpha = (L + M - 2 S) / sqrt(6), beta = (L - M) / sqrt(2);
// and the exact inverse of each step back.
inline constexpr float kLMSFloor = 1e-6f;
struct RGBToLAlphaBeta {
    static void apply(float& c0, float& c1, float& c2);
};
struct LAlphaBetaToRGB {
    static void apply(float& c0, float& c1, float& c2);
};

// A conversion as a per-pixel operation (PixelRow): channels 0 to 2 by Convert::apply, channel 3 copied from
// the source when it has one.
template <class Convert>
struct ColourOp {
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
    {
        out.v[0] = a.v[0];
        out.v[1] = a.v[1];
        out.v[2] = a.v[2];
        Convert::apply(out.v[0], out.v[1], out.v[2]);
        if (sourceChannels > 3) {
            out.v[3] = a.v[3];
        }
    }
};
using XYZToLABOp = ColourOp<XYZToLAB>;
using LABToXYZOp = ColourOp<LABToXYZ>;
using RGBToLABOp = ColourOp<RGBToLAB>;
using LABToRGBOp = ColourOp<LABToRGB>;
using RGBToLAlphaBetaOp = ColourOp<RGBToLAlphaBeta>;
using LAlphaBetaToRGBOp = ColourOp<LAlphaBetaToRGB>;

// out[i] = sum over j of matrix[3 i + j] x in[j] for channels 0 to 2 (the matrix row by row).
struct MatrixMultiplyOp {
    float matrix[9];
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const;
};

// Converts channels 0 to 2 of the pixels [x0, x1) of row y from s into d by convert(c0, c1, c2) (in place on
// three floats) and copies channel 3 when copyAlpha; both images have at least three channels (four with
// copyAlpha). The same as PixelRow with a ColourOp; on the fast path in chunks of a few hundred pixels
// converted from the source's rows into local arrays and copied from them into the destination's rows (by
// streaming stores into a destination beyond the caches), so that the conversion loop vectorises also when s
// is d (it writes only the local arrays).
template <class Convert>
KRP_VECTOR_CLONES void ColourRow(Convert const& convert, KernelImage const& s, KernelImage const& d, bool copyAlpha,
                                 int y, int x0, int x1, KernelPath path)
{
    if (x1 <= x0) {
        return;
    }
    if (path == KernelPath::Reference || !s.rowsContiguous() || !d.rowsContiguous()) {
        for (int x = x0; x < x1; ++x) {
            float c0 = s.at(x, y, 0);
            float c1 = s.at(x, y, 1);
            float c2 = s.at(x, y, 2);
            float const alpha = copyAlpha ? s.at(x, y, 3) : 0.0f;
            convert(c0, c1, c2);
            d.at(x, y, 0) = c0;
            d.at(x, y, 1) = c1;
            d.at(x, y, 2) = c2;
            if (copyAlpha) {
                d.at(x, y, 3) = alpha;
            }
        }
        return;
    }
    constexpr int kChunk = 256;
    float v0[kChunk];
    float v1[kChunk];
    float v2[kChunk];
    // A destination beyond the caches is stored around them.
    bool const stream = StreamsInto(d);
    auto const store = [stream](float const* from, int count, float* to) {
        if (stream && (to + count <= from || from + count <= to)) {
            StreamFloats(to, from, static_cast<std::size_t>(count));
        } else {
            std::memmove(to, from, sizeof(float) * static_cast<std::size_t>(count));
        }
    };
    for (int start = x0; start < x1; start += kChunk) {
        int const count = std::min(kChunk, x1 - start);
        float const* const s0 = s.row(start, y, 0);
        float const* const s1 = s.row(start, y, 1);
        float const* const s2 = s.row(start, y, 2);
        for (int i = 0; i < count; ++i) {
            float c0 = s0[i];
            float c1 = s1[i];
            float c2 = s2[i];
            convert(c0, c1, c2);
            v0[i] = c0;
            v1[i] = c1;
            v2[i] = c2;
        }
        store(v0, count, d.row(start, y, 0));
        store(v1, count, d.row(start, y, 1));
        store(v2, count, d.row(start, y, 2));
        if (copyAlpha) {
            store(s.row(start, y, 3), count, d.row(start, y, 3));
        }
    }
    if (stream) {
        StoreFence();
    }
}

} // namespace KRP::Common::Detail
