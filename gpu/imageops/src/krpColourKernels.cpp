// Kernels of the colour conversions: formulas, definitions for the framework and their registration.

#include "krpColourKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"

#include <Eigen/Dense>

#include <array>

namespace KRP::Kernels {

ProgramSource const krpRGBToSRGBKernel_rpp{ProgramSource::HashOfName("krpRGBToSRGBKernel")};
ProgramSource const krpSRGBToRGBKernel_rpp{ProgramSource::HashOfName("krpSRGBToRGBKernel")};
ProgramSource const krpXYZToLABKernel_rpp{ProgramSource::HashOfName("krpXYZToLABKernel")};
ProgramSource const krpLABToXYZKernel_rpp{ProgramSource::HashOfName("krpLABToXYZKernel")};
ProgramSource const krpRGBToLAlphaBetaKernel_rpp{ProgramSource::HashOfName("krpRGBToLAlphaBetaKernel")};
ProgramSource const krpLAlphaBetaToRGBKernel_rpp{ProgramSource::HashOfName("krpLAlphaBetaToRGBKernel")};
ProgramSource const krpRGBToLABKernel_rpp{ProgramSource::HashOfName("krpRGBToLABKernel")};
ProgramSource const krpLABToRGBKernel_rpp{ProgramSource::HashOfName("krpLABToRGBKernel")};
ProgramSource const krpMatrixMultiplyKernel_rpp{ProgramSource::HashOfName("krpMatrixMultiplyKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

float const kRGBToXYZMatrix[9] = {0.4339115f,  0.37622687f, 0.1898616f,  //
                                  0.21264936f, 0.7151691f,  0.07218152f, //
                                  0.01775321f, 0.10946182f, 0.8727849f};
float const kXYZToRGBMatrix[9] = {3.080228f,   -1.5373085f,  -0.54291916f, //
                                  -0.9212165f, 1.8759665f,   0.04525001f,  //
                                  0.05288144f, -0.20400739f, 1.1511259f};

namespace {

float EncodeSRGBByFormula(float linear)
{
    return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// The curve at the values of 8-bit samples, k / 255 as a division and as a product with the float 1 / 255 (the
// two differ for about half of the k): most frames come from 8-bit files, and a table read costs a small part of
// the power. The entries are the formula's own results, so a sample gives the same bits either way.
struct ByteSamplesCurve {
    std::array<float, 256> divided{}, multiplied{}, encodedDivided{}, encodedMultiplied{};

    ByteSamplesCurve()
    {
        for (int k = 0; k < 256; ++k) {
            auto const i = static_cast<std::size_t>(k);
            divided[i] = static_cast<float>(k) / 255.0f;
            multiplied[i] = static_cast<float>(k) * (1.0f / 255.0f);
            encodedDivided[i] = EncodeSRGBByFormula(divided[i]);
            encodedMultiplied[i] = EncodeSRGBByFormula(multiplied[i]);
        }
    }
};

ByteSamplesCurve const kByteSamplesCurve;

// Samples of a run made at once: their table results and misses stay in the first-level cache.
constexpr int kEncodeRun = 256;

// The table's results for n samples into out, with the sample itself and miss = 1 where it is no 8-bit value;
// whether any missed. Comparisons combined without short cuts and selects by bit operations, so that the loop
// vectorises (the table read as gathers).
KRP_VECTOR_CLONES int EncodeByteSamples(float const* __restrict a, int n, float* __restrict out,
                                        std::int32_t* __restrict miss)
{
    int any = 0;
    for (int p = 0; p < n; ++p) {
        float const v = a[p];
        float const scaled = v * 255.0f + 0.5f;
        bool const inRange = (scaled > 0.5f) & (scaled < 256.0f);
        std::int32_t const k = static_cast<std::int32_t>(Select(inRange, scaled, 0.0f));
        bool const multiplied = inRange & (kByteSamplesCurve.multiplied[static_cast<std::size_t>(k)] == v);
        bool const divided = inRange & (kByteSamplesCurve.divided[static_cast<std::size_t>(k)] == v);
        out[p] = Select(multiplied, kByteSamplesCurve.encodedMultiplied[static_cast<std::size_t>(k)],
                        Select(divided, kByteSamplesCurve.encodedDivided[static_cast<std::size_t>(k)], v));
        std::int32_t const missed = (multiplied | divided) ? 0 : 1;
        miss[p] = missed;
        any |= missed;
    }
    return any;
}

} // namespace

void EncodeSRGBOp::row(int c, float const* a, float* d, int count) const
{
    if (c >= 3) {
        std::copy(a, a + count, d);
        return;
    }
    float encoded[kEncodeRun];
    std::int32_t miss[kEncodeRun];
    for (int from = 0; from < count; from += kEncodeRun) {
        int const n = std::min(kEncodeRun, count - from);
        bool const any = EncodeByteSamples(a + from, n, encoded, miss) != 0;
        for (int p = 0; p < n; ++p) {
            d[from + p] = encoded[p];
        }
        for (int p = 0; any && p < n; ++p) {
            if (miss[p] != 0) {
                d[from + p] = EncodeSRGBByFormula(encoded[p]);
            }
        }
    }
}

float EncodeSRGB(float linear)
{
    // Positive samples up to 1 only: 0 and -0 keep their signs through the formula.
    float const scaled = linear * 255.0f + 0.5f;
    if (scaled > 0.5f && scaled < 256.0f) {
        auto const k = static_cast<std::size_t>(scaled);
        if (kByteSamplesCurve.multiplied[k] == linear) {
            return kByteSamplesCurve.encodedMultiplied[k];
        }
        if (kByteSamplesCurve.divided[k] == linear) {
            return kByteSamplesCurve.encodedDivided[k];
        }
    }
    return EncodeSRGBByFormula(linear);
}

float DecodeSRGB(float encoded)
{
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

namespace {

// RGB to LMS (cone responses), and its inverse computed once from it.
constexpr float kRGBToLMS[9] = {0.3811f, 0.5783f, 0.0402f, //
                                0.1967f, 0.7244f, 0.0782f, //
                                0.0241f, 0.1288f, 0.8444f};

std::array<float, 9> const& LMSToRGB()
{
    static std::array<float, 9> const inverse = [] {
        Eigen::Matrix3d m;
        for (int i = 0; i < 9; ++i) {
            m(i / 3, i % 3) = kRGBToLMS[i];
        }
        Eigen::Matrix3d const inv = m.inverse();
        std::array<float, 9> out{};
        for (int i = 0; i < 9; ++i) {
            out[static_cast<std::size_t>(i)] = static_cast<float>(inv(i / 3, i % 3));
        }
        return out;
    }();
    return inverse;
}

} // namespace

void RGBToLAlphaBeta::apply(float& c0, float& c1, float& c2)
{
    float lms[3] = {c0, c1, c2};
    Multiply3(kRGBToLMS, lms[0], lms[1], lms[2]);
    for (float& v : lms) {
        v = std::log10(v < kLMSFloor ? kLMSFloor : v);
    }
    float const sqrt3 = std::sqrt(3.0f);
    float const sqrt6 = std::sqrt(6.0f);
    float const sqrt2 = std::sqrt(2.0f);
    c0 = (lms[0] + lms[1] + lms[2]) / sqrt3;
    c1 = (lms[0] + lms[1] - 2.0f * lms[2]) / sqrt6;
    c2 = (lms[0] - lms[1]) / sqrt2;
}

void LAlphaBetaToRGB::apply(float& c0, float& c1, float& c2)
{
    float const l = c0 / std::sqrt(3.0f);
    float const alpha = c1 / std::sqrt(6.0f);
    float const beta = c2 / std::sqrt(2.0f);
    float lms[3] = {l + alpha + beta, l + alpha - beta, l - 2.0f * alpha};
    for (float& v : lms) {
        v = std::pow(10.0f, v);
    }
    Multiply3(LMSToRGB().data(), lms[0], lms[1], lms[2]);
    c0 = lms[0];
    c1 = lms[1];
    c2 = lms[2];
}

void MatrixMultiplyOp::operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
{
    out.v[0] = a.v[0];
    out.v[1] = a.v[1];
    out.v[2] = a.v[2];
    Multiply3(matrix, out.v[0], out.v[1], out.v[2]);
    if (sourceChannels > 3) {
        out.v[3] = a.v[3];
    }
}

namespace {

using Kernel::Launch;
constexpr Bindings kSourceDestination{0, -1, -1, 1};

template <class Op>
void SampleBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, Op{}, kSourceDestination);
}

// Colour channels need three channels in both images (the variants are registered for 3 or 4); channel 3 is
// copied when the source, the destination and the launch all have it.
template <class Convert>
void RunColourBand(Launch const& launch, Box const& band, Convert const& convert)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    if (s.channels < 3 || d.channels < 3) {
        return;
    }
    Box const cut = CutToImages(band, {&s, &d});
    bool const copyAlpha = CutChannels(launch.channels(), {&s, &d}) > 3;
    for (int y = cut.y; y < cut.t; ++y) {
        ColourRow(convert, s, d, copyAlpha, y, cut.x, cut.r, KernelPath::Fast);
    }
}

template <class Convert>
void ColourBand(Launch const& launch, Box const& band, void*)
{
    RunColourBand(launch, band, [](float& c0, float& c1, float& c2) { Convert::apply(c0, c1, c2); });
}

void MatrixMultiplyBand(Launch const& launch, Box const& band, void*)
{
    auto const& m = launch.param<std::array<float, 9>>(0);
    float matrix[9];
    std::copy(m.begin(), m.end(), matrix);
    RunColourBand(launch, band, [&matrix](float& c0, float& c1, float& c2) { Multiply3(matrix, c0, c1, c2); });
}

struct Registrar {
    Registrar()
    {
        using namespace KRP::Kernels;
        FormatSet const threeOrFour{ChannelRange(3, 4), ChannelRange(3, 4)};
        FormatSet const anyAny{AnyChannels(), AnyChannels()};
        RegisterKernel(krpRGBToSRGBKernel_rpp, MakeDefinition("krpRGBToSRGBKernel", SampleBand<EncodeSRGBOp>),
                       {anyAny});
        RegisterKernel(krpSRGBToRGBKernel_rpp, MakeDefinition("krpSRGBToRGBKernel", SampleBand<DecodeSRGBOp>),
                       {anyAny});
        RegisterKernel(krpXYZToLABKernel_rpp, MakeDefinition("krpXYZToLABKernel", ColourBand<XYZToLAB>),
                       {threeOrFour});
        RegisterKernel(krpLABToXYZKernel_rpp, MakeDefinition("krpLABToXYZKernel", ColourBand<LABToXYZ>),
                       {threeOrFour});
        RegisterKernel(krpRGBToLABKernel_rpp, MakeDefinition("krpRGBToLABKernel", ColourBand<RGBToLAB>),
                       {threeOrFour});
        RegisterKernel(krpLABToRGBKernel_rpp, MakeDefinition("krpLABToRGBKernel", ColourBand<LABToRGB>),
                       {threeOrFour});
        RegisterKernel(krpRGBToLAlphaBetaKernel_rpp,
                       MakeDefinition("krpRGBToLAlphaBetaKernel", ColourBand<RGBToLAlphaBeta>), {threeOrFour});
        RegisterKernel(krpLAlphaBetaToRGBKernel_rpp,
                       MakeDefinition("krpLAlphaBetaToRGBKernel", ColourBand<LAlphaBetaToRGB>), {threeOrFour});
        RegisterKernel(krpMatrixMultiplyKernel_rpp,
                       MakeDefinition("krpMatrixMultiplyKernel", MatrixMultiplyBand,
                                      {InputParam("krpMatrixMultiplyKernel", "matrix", CodeGen::kParamFloat, 9)}),
                       {{ChannelRange(3, 4), SameChannelsAs(0)}});
    }
};

Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail
