/*
 * Runs small image kernels on the CPU, one rectangular band at a time: a band function reads its
 * images and parameters from the launch by position and writes the pixels of the band it is given.
 * RegisterTestKernels joins each function to its program source and to the pixel formats it
 * accepts, so it must run before a launch looks them up. Summing also collects partial totals that
 * a finish step merges, and the line sum reaches beyond its band and counts its calls in a shared
 * atomic.
 */
#include "TestKernels.h"

#include "KRP/JIT/KernelDefinition.h"
#include "KRP/JIT/PrecompiledKernels.h"

#include <array>
#include <cstring>

namespace KRP::TestKernels {

// Each source is identified by the hash of the same name its definition carries in
// RegisterTestKernels.
Compute::ProgramSource const copy_rpp(Compute::ProgramSource::HashOfName("testCopyKernel"));
Compute::ProgramSource const scale_rpp(Compute::ProgramSource::HashOfName("testScaleKernel"));
Compute::ProgramSource const sum_rpp(Compute::ProgramSource::HashOfName("testSumKernel"));
Compute::ProgramSource const runningSum_rpp(Compute::ProgramSource::HashOfName("testRunningSumKernel"));
Compute::ProgramSource const zero_rpp(Compute::ProgramSource::HashOfName("testZeroKernel"));
Compute::ProgramSource const lineSum_rpp(Compute::ProgramSource::HashOfName("testLineSumKernel"));
std::atomic<int> lineSumBands{0};

namespace {

using KRP::Kernel::ImageView;
using KRP::Kernel::Launch;
using Rect = Zelkor::Math::Rect<int>;

Pixel::Info const f1{1, Pixel::kDataFloat};
Pixel::Info const f3{3, Pixel::kDataFloat};
Pixel::Info const f4{4, Pixel::kDataFloat};
Pixel::Info const ui1{1, Pixel::kDataUInt32};

// The source may be smaller than the region: pixels outside it are written as 0 rather than read.
void CopyBand(Launch const& launch, Rect const& band, void*)
{
    ImageView const& src = launch.image(0);
    ImageView const& dst = launch.image(1);
    for (int c = 0; c < launch.channels(); ++c)
        for (int y = band.y; y < band.t; ++y)
            for (int x = band.x; x < band.r; ++x)
                *dst.at<float>(x, y, c) = src.contains(x, y) ? *src.at<float>(x, y, c) : 0.0f;
}

// With gain 2, offset 3, negate set and bias 0.5, a source sample of 4 becomes -2 * 4 + 3 + 0.5 =
// -4.5. Unlike CopyBand there is no bounds test, so the source must cover the band.
void ScaleBand(Launch const& launch, Rect const& band, void*)
{
    ImageView const& src = launch.image(0);
    ImageView const& dst = launch.image(1);
    float const gain = launch.param<float>(0) * (launch.param<bool>(2) ? -1.0f : 1.0f);
    float const offset = static_cast<float>(launch.param<std::int32_t>(1));
    std::array<float, 4> const bias = launch.param<std::array<float, 4>>(3);
    for (int c = 0; c < launch.channels(); ++c)
        for (int y = band.y; y < band.t; ++y)
            for (int x = band.x; x < band.r; ++x)
                *dst.at<float>(x, y, c) = gain * *src.at<float>(x, y, c) + offset + bias[c % 4];
}

// Only adds to the partial, which must therefore start at zero. The cap of four channels keeps the
// index inside the four doubles reserved by partialBytes.
void SumBand(Launch const& launch, Rect const& band, void* partial)
{
    ImageView const& src = launch.image(0);
    auto* sums = static_cast<double*>(partial);
    for (int c = 0; c < std::min(launch.channels(), 4); ++c)
        for (int y = band.y; y < band.t; ++y)
            for (int x = band.x; x < band.r; ++x)
                sums[c] += *src.at<float>(x, y, c);
}

// Merges in double and narrows to float once, at the end. Channels the image lacks stay 0, so a
// one-channel image yields (sum, 0, 0, 0); with no partials the total is all zeros.
void SumFinish(Launch& launch, void const* const* partials, std::size_t count)
{
    std::array<double, 4> total{};
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c)
            total[c] += static_cast<double const*>(partials[i])[c];
    launch.setOutput(0, std::array<float, 4>{float(total[0]), float(total[1]), float(total[2]), float(total[3])});
}

// The sum restarts at the band's first row, so a band must hold whole columns. A column 1, 2, 3
// gives 1, 3, 6; cut after its second row, the last value would be 3.
void RunningSumBand(Launch const& launch, Rect const& band, void*)
{
    ImageView const& src = launch.image(0);
    ImageView const& dst = launch.image(1);
    for (int c = 0; c < launch.channels(); ++c)
        for (int x = band.x; x < band.r; ++x) {
            float sum = 0.0f;
            for (int y = band.y; y < band.t; ++y) {
                sum += *src.at<float>(x, y, c);
                *dst.at<float>(x, y, c) = sum;
            }
        }
}

} // namespace

// Writes to the destination's edge, not the band's, hence the region one pixel wide. Over two
// columns, a row 1, 1, 1 would first become 1, 2, 3, then be overwritten from x = 1 to end as 1,
// 1, 2.
void LineSumBand(Launch const& launch, Rect const& band, void*)
{
    // Atomic because bands can run on several threads at once. The count carries over from one
    // launch to the next.
    lineSumBands.fetch_add(1);
    ImageView const& src = launch.image(0);
    ImageView const& dst = launch.image(1);
    bool const alongRows = launch.controller().splitRows;
    for (int c = 0; c < launch.channels(); ++c)
        for (int y = band.y; y < band.t; ++y)
            for (int x = band.x; x < band.r; ++x) {
                float sum = 0.0f;
                // A destination ending at r = 8 and a start at x = 2 give 6 samples; the source
                // must reach as far.
                int const length = alongRows ? dst.bounds.r - x : dst.bounds.t - y;
                for (int i = 0; i < length; ++i) {
                    int const px = alongRows ? x + i : x, py = alongRows ? y : y + i;
                    sum += *src.at<float>(px, py, c);
                    *dst.at<float>(px, py, c) = sum;
                }
            }
}

namespace {

// Four zero bytes are 0 both as a float and as a 32-bit unsigned integer, so one function serves
// both formats.
void ZeroBand(Launch const& launch, Rect const& band, void*)
{
    ImageView const& dst = launch.image(0);
    for (int c = 0; c < launch.channels(); ++c)
        for (int y = band.y; y < band.t; ++y)
            for (int x = band.x; x < band.r; ++x)
                std::memset(dst.at<float>(x, y, c), 0, 4);
}

JIT::KernelDefinition Definition(char const* name, KRP::Kernel::BandFunction band)
{
    JIT::KernelDefinition d;
    d.name = name;
    d.band = band;
    return d;
}

} // namespace

void RegisterTestKernels()
{
    // A function-local static runs its initialiser once, and concurrent first callers wait for it
    // to finish.
    static bool const registered = [] {
        JIT::AddPrecompiledKernelVariants(copy_rpp, Definition("testCopyKernel", &CopyBand),
                                          {{f1, f1}, {f3, f3}, {f4, f4}});

        JIT::KernelDefinition scale = Definition("testScaleKernel", &ScaleBand);
        // ScaleBand reads these by position, so their order here must match its indices 0 to 3.
        scale.params = {{kGain, "gain", CodeGen::kParamFloat, 1},
                        {kOffset, "offset", CodeGen::kParamInt, 1},
                        {kNegate, "negate", CodeGen::kParamBool, 1},
                        {kBias, "bias", CodeGen::kParamFloat, 4}};
        JIT::AddPrecompiledKernelVariants(scale_rpp, scale, {{f1, f1}, {f4, f4}});

        JIT::KernelDefinition sum = Definition("testSumKernel", &SumBand);
        // The total comes first because SumFinish stores it as output 0.
        sum.params = {{kTotal, "total", CodeGen::kParamFloat, 4, CodeGen::kOutputStore},
                      {kMatrix, "matrix", CodeGen::kParamFloat, 9}};
        // There is no destination image here, so the source is named as the iteration image.
        sum.iterationImage = 0;
        // Must agree with the four doubles that SumBand writes and SumFinish reads.
        sum.partialBytes = 4 * sizeof(double);
        sum.finish = &SumFinish;
        JIT::AddPrecompiledKernelVariants(sum_rpp, sum, {{f1}, {f4}});

        JIT::AddPrecompiledKernelVariants(runningSum_rpp, Definition("testRunningSumKernel", &RunningSumBand),
                                          {{f1, f1}});

        JIT::AddPrecompiledKernelVariants(lineSum_rpp, Definition("testLineSumKernel", &LineSumBand),
                                          {{f1, f1}, {f3, f3}});

        // Only the exact host variants: the strict-matching tests rely on the GPU keys being absent.
        JIT::KernelDefinition const zero = Definition("testZeroKernel", &ZeroBand);
        for (Pixel::Info const& format : {f1, f4, ui1})
            JIT::AddPrecompiledKernel(JIT::VariantKey(zero_rpp, 2, 2, 1, {format}), zero);
        return true;
    }();
    (void)registered;
}

} // namespace KRP::TestKernels
