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
ProgramSource const krpMatrixMultiplyKernel_rpp{ProgramSource::HashOfName("krpMatrixMultiplyKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

float const kRGBToXYZMatrix[9] = {0.4339115f,  0.37622687f, 0.1898616f,  //
                                  0.21264936f, 0.7151691f,  0.07218152f, //
                                  0.01775321f, 0.10946182f, 0.8727849f};
float const kXYZToRGBMatrix[9] = {3.080228f,   -1.5373085f,  -0.54291916f, //
                                  -0.9212165f, 1.8759665f,   0.04525001f,  //
                                  0.05288144f, -0.20400739f, 1.1511259f};

float EncodeSRGB(float linear)
{
    return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float DecodeSRGB(float encoded)
{
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

namespace {

constexpr float kDelta = 6.0f / 29.0f;

float LabF(float t)
{
    return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3.0f * kDelta * kDelta) + 4.0f / 29.0f;
}

float LabFInverse(float f)
{
    return f > kDelta ? f * f * f : 3.0f * kDelta * kDelta * (f - 4.0f / 29.0f);
}

void CopyAlpha(int sourceChannels, PixelValues const& a, PixelValues& out)
{
    if (sourceChannels > 3) {
        out.v[3] = a.v[3];
    }
}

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

void Multiply3(float const* m, float const* in, float* out)
{
    float const x = in[0];
    float const y = in[1];
    float const z = in[2];
    out[0] = m[0] * x + m[1] * y + m[2] * z;
    out[1] = m[3] * x + m[4] * y + m[5] * z;
    out[2] = m[6] * x + m[7] * y + m[8] * z;
}

} // namespace

void XYZToLABOp::operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
{
    float const fx = LabF(a.v[0]);
    float const fy = LabF(a.v[1]);
    float const fz = LabF(a.v[2]);
    out.v[0] = 116.0f * fy - 16.0f;
    out.v[1] = 500.0f * (fx - fy);
    out.v[2] = 200.0f * (fy - fz);
    CopyAlpha(sourceChannels, a, out);
}

void LABToXYZOp::operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
{
    float const fy = (a.v[0] + 16.0f) / 116.0f;
    float const fx = fy + a.v[1] / 500.0f;
    float const fz = fy - a.v[2] / 200.0f;
    out.v[0] = LabFInverse(fx);
    out.v[1] = LabFInverse(fy);
    out.v[2] = LabFInverse(fz);
    CopyAlpha(sourceChannels, a, out);
}

void RGBToLAlphaBetaOp::operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
{
    float lms[3];
    Multiply3(kRGBToLMS, a.v, lms);
    for (float& v : lms) {
        v = std::log10(v < kLMSFloor ? kLMSFloor : v);
    }
    float const sqrt3 = std::sqrt(3.0f);
    float const sqrt6 = std::sqrt(6.0f);
    float const sqrt2 = std::sqrt(2.0f);
    out.v[0] = (lms[0] + lms[1] + lms[2]) / sqrt3;
    out.v[1] = (lms[0] + lms[1] - 2.0f * lms[2]) / sqrt6;
    out.v[2] = (lms[0] - lms[1]) / sqrt2;
    CopyAlpha(sourceChannels, a, out);
}

void LAlphaBetaToRGBOp::operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
{
    float const l = a.v[0] / std::sqrt(3.0f);
    float const alpha = a.v[1] / std::sqrt(6.0f);
    float const beta = a.v[2] / std::sqrt(2.0f);
    float lms[3] = {l + alpha + beta, l + alpha - beta, l - 2.0f * alpha};
    for (float& v : lms) {
        v = std::pow(10.0f, v);
    }
    float rgb[3];
    Multiply3(LMSToRGB().data(), lms, rgb);
    out.v[0] = rgb[0];
    out.v[1] = rgb[1];
    out.v[2] = rgb[2];
    CopyAlpha(sourceChannels, a, out);
}

void MatrixMultiplyOp::operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
{
    float result[3];
    Multiply3(matrix, a.v, result);
    out.v[0] = result[0];
    out.v[1] = result[1];
    out.v[2] = result[2];
    CopyAlpha(sourceChannels, a, out);
}

namespace {

using Kernel::Launch;
constexpr Bindings kSourceDestination{0, -1, -1, 1};

template <class Op>
void SampleBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, Op{}, kSourceDestination);
}

template <class Op>
void PixelBand(Launch const& launch, Box const& band, void*)
{
    int const sourceChannels = std::min(launch.image(0).channels, 4);
    // Colour channels need three channels in both images; the variants are registered for 3 or 4.
    if (sourceChannels < 3 || launch.image(1).channels < 3) {
        return;
    }
    RunPixelBand(launch, band, Op{sourceChannels}, kSourceDestination, std::min(sourceChannels, 4));
}

void MatrixMultiplyBand(Launch const& launch, Box const& band, void*)
{
    int const sourceChannels = std::min(launch.image(0).channels, 4);
    if (sourceChannels < 3 || launch.image(1).channels < 3) {
        return;
    }
    auto const& m = launch.param<std::array<float, 9>>(0);
    MatrixMultiplyOp op{};
    std::copy(m.begin(), m.end(), op.matrix);
    op.sourceChannels = sourceChannels;
    RunPixelBand(launch, band, op, kSourceDestination, sourceChannels);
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
        RegisterKernel(krpXYZToLABKernel_rpp, MakeDefinition("krpXYZToLABKernel", PixelBand<XYZToLABOp>),
                       {threeOrFour});
        RegisterKernel(krpLABToXYZKernel_rpp, MakeDefinition("krpLABToXYZKernel", PixelBand<LABToXYZOp>),
                       {threeOrFour});
        RegisterKernel(krpRGBToLAlphaBetaKernel_rpp,
                       MakeDefinition("krpRGBToLAlphaBetaKernel", PixelBand<RGBToLAlphaBetaOp>), {threeOrFour});
        RegisterKernel(krpLAlphaBetaToRGBKernel_rpp,
                       MakeDefinition("krpLAlphaBetaToRGBKernel", PixelBand<LAlphaBetaToRGBOp>), {threeOrFour});
        RegisterKernel(krpMatrixMultiplyKernel_rpp,
                       MakeDefinition("krpMatrixMultiplyKernel", MatrixMultiplyBand,
                                      {InputParam("krpMatrixMultiplyKernel", "matrix", CodeGen::kParamFloat, 9)}),
                       {{ChannelRange(3, 4), SameChannelsAs(0)}});
    }
};

Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail
