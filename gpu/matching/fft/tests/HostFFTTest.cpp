// The host (FFTW) backend: padded sizes, transforms against a plain DFT, round trips, plans and misuse.

#include "FourierTestImages.h"

#include "fft/krpFourierTransform.h"
#include "fft/krpHostFFT_FFTW.h"

#include "KRP/Parallel/Parallel.h"
#include "KRP/Simulation/SimulatedGPUs.h"
#include "KRP/Library.h"

#include "core/zkProfileEvent.h"
#include "core/zkProfileReport.h"
#include "core/zkProfiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

namespace {

using namespace FourierTest;
using KRP::Image::Image;

// The last checks read the table from its end, where a 0 follows the largest size, 19845.
TEST(HostPadding, TableHoldsTheSevenSmoothSizesWithout448)
{
    auto const& table = KRP::FFT::Host::bestFFTWResolutions;
    std::vector<int> const first{2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15, 16, 18, 20, 21};
    EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + 16), first);
    EXPECT_EQ(std::vector<int>(table.end() - 7, table.end()),
              (std::vector<int>{19200, 19208, 19440, 19600, 19683, 19845, 0}));
    // 448 = 2^6 x 7 would stand between 441 and 450, so the entry right after 441 shows that it is
    // left out.
    auto const at441 = std::find(table.begin(), table.end(), 441);
    ASSERT_NE(at441, table.end());
    EXPECT_EQ(at441[1], 450);
    // The closing 0 is kept out of the range, as it would break the ascending order.
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end() - 1));
}

// One input size with the height and the width it is padded to. They are listed apart because the
// cases expect odd table entries for heights but even ones for widths.
struct PaddedSize {
    int size;
    int height;
    int width;
};

class HostPaddedSize : public testing::TestWithParam<PaddedSize> {};

// The rectangle handed to the helper starts at (5, 7) and the expected one at the origin, so only
// the size of the input counts and its position is dropped.
TEST_P(HostPaddedSize, FollowsTheTable)
{
    EXPECT_EQ(KRP::FFT::Host::getBestFFTWHeight(GetParam().size), GetParam().height);
    EXPECT_EQ(KRP::FFT::Host::getBestFFTWWidth(GetParam().size), GetParam().width);
    KRP::FFT::Host::FourierTransformHelper const helper(CPU());
    EXPECT_EQ(helper.getFourierBounds({5, 7, 5 + GetParam().size, 7 + GetParam().size}),
              (Rect{0, 0, GetParam().width, GetParam().height}));
}

// 101 gives height 105, the next entry, but width 108, the next even one; 441 stays as a height
// and becomes 450 as a width. 0 and 1 rise to 2. Past the last entry a size stays as it is: 19846
// for both, and 19601 as a width, because the entries above it, 19683 and 19845, are odd.
INSTANTIATE_TEST_SUITE_P(WorkedSizes, HostPaddedSize,
                         testing::Values(PaddedSize{100, 100, 100}, PaddedSize{101, 105, 108},
                                         PaddedSize{151, 160, 160}, PaddedSize{441, 441, 450},
                                         PaddedSize{442, 450, 450}, PaddedSize{449, 450, 450},
                                         PaddedSize{1, 2, 2}, PaddedSize{0, 2, 2},
                                         PaddedSize{19845, 19845, 19845}, PaddedSize{19846, 19846, 19846},
                                         PaddedSize{19601, 19683, 19601}));

// The spectrum by the definition, X(k, l) = sum f(x, y) exp(-2 pi i (k x / w + l y / h)).
std::complex<double> PlainDFT(Samples const& input, int k, int l)
{
    // Samples are read from the corner of the bounds but phased from 0, so the result does not
    // depend on where the image lies. Nothing is divided by the number of samples, which is the
    // scale the forward transform is held to.
    Rect const& b = input.bounds();
    std::complex<double> sum;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            double const angle = -2.0 * std::numbers::pi * (double(k * x) / b.width() + double(l * y) / b.height());
            sum += double(input(b.x + x, b.y + y)) * std::polar(1.0, angle);
        }
    }
    return sum;
}

// Each test gets a new transform without a plan. The tests rely on that state: forward leaves the
// plan that reverse needs, so both must run on the same object.
class HostTransform : public testing::Test {
protected:
    KRP::FFT::Host::FourierTransformHelper helper{CPU()};
    KRP::FFT::Host::FourierTransform transform{CPU()};

    Image padded(Image const& source, int channel = 0)
    {
        // Taking bounds and layout from the same helper gives forward an image it accepts; an 8 x
        // 8 image straight from MakeImage is refused in BadInputsAreErrors.
        return KRP::FFT::ExtractComponent(source, channel, helper.getFourierBounds(source.bounds()), helper);
    }
};

TEST_F(HostTransform, ForwardGivesTheHalfSpectrumOfThePlainDFT)
{
    Image const input = padded(MakeImage({0, 0, 10, 6}, 1, Noise(1)));
    Image const spectrum = transform.forward(input);
    // A row of 10 real samples needs only 10 / 2 + 1 = 6 columns, since the others are complex
    // conjugates of these. The 6 rows all stay. Channel 0 holds the real part and channel 1 the
    // imaginary part.
    EXPECT_EQ(spectrum.bounds(), (Rect{0, 0, 6, 6}));
    // The input is read after the transform has run, so the expected values hold only if forward
    // leaves its input unchanged.
    Samples const in(input), out(spectrum);
    for (int l = 0; l < 6; ++l) {
        for (int k = 0; k < 6; ++k) {
            std::complex<double> const expected = PlainDFT(in, k, l);
            EXPECT_NEAR(out(k, l, 0), expected.real(), 1e-4) << k << ", " << l;
            EXPECT_NEAR(out(k, l, 1), expected.imag(), 1e-4) << k << ", " << l;
        }
    }
}

TEST_F(HostTransform, ForwardThenReverseRestoresAChannel)
{
    Image const source = MakeImage({3, -2, 40, 21}, 3, Noise(2));
    // The constant 7 makes any write to channels 0 and 2 visible, as only channel 1 may be
    // replaced.
    Image const destination = MakeImage(source.bounds(), 3, [](int, int, int) { return 7.0f; });
    Image const input = padded(source, 1);
    // The source is 37 x 23: the width goes to 40, the next even size in the table, and the height
    // to 24.
    EXPECT_EQ(input.bounds(), (Rect{0, 0, 40, 24}));
    Image const result = transform.reverse(transform.forward(input));
    Samples const in(input), out(result);
    // Forward and reverse together multiply each sample by the number of samples, here 40 x 24 =
    // 960.
    EXPECT_NEAR(out(5, 4), in(5, 4) * 40 * 24, 1e-2);
    // This step has to take the factor 960 out again and move the pixels from the origin back to
    // the source's bounds, or the comparison below fails.
    KRP::FFT::ReplaceComponent(result, destination, 1, source.bounds());
    Samples const restored(destination), original(source);
    for (int y = source.bounds().y; y < source.bounds().t; ++y) {
        for (int x = source.bounds().x; x < source.bounds().r; ++x) {
            EXPECT_NEAR(restored(x, y, 1), original(x, y, 1), 1e-5);
            EXPECT_EQ(restored(x, y, 0), 7.0f);
            EXPECT_EQ(restored(x, y, 2), 7.0f);
        }
    }
}

TEST_F(HostTransform, PlansOncePerRectangle)
{
    Image const a = MakeImage({0, 0, 16, 8}, 1, Noise(3));
    transform.forward(a);
    // Comparing the addresses shows that the second forward keeps the plan object instead of
    // making an equal one.
    KRP::FFT::Host::FFTPlan const* first = transform.plan();
    transform.forward(a);
    EXPECT_EQ(transform.plan(), first);
    // The size is the same and only the position differs, yet the plan must follow: it belongs to
    // the whole rectangle.
    transform.forward(a.translate(1, 0));
    EXPECT_EQ(transform.plan()->rect(), (Rect{1, 0, 17, 8}));
}

TEST_F(HostTransform, ReverseOverwritesTheSpectrum)
{
    Image const spectrum = transform.forward(padded(MakeImage({0, 0, 8, 8}, 1, Noise(4))));
    // The sample is kept as a plain float because reverse uses the spectrum as working space. A
    // caller that still needs the spectrum must copy it first.
    float const before = Samples(spectrum)(1, 1, 0);
    transform.reverse(spectrum);
    EXPECT_NE(Samples(spectrum)(1, 1, 0), before);
}

TEST_F(HostTransform, SingleThreadedGivesTheSameResult)
{
    Image const input = padded(MakeImage({0, 0, 30, 20}, 1, Noise(5)));
    Samples const threaded(transform.forward(input));
    // The switch acts beyond this transform, so it has to be turned on again before the test ends.
    KRP::Parallel::SetThreadingEnabled(false);
    Samples const single(transform.forward(input));
    KRP::Parallel::SetThreadingEnabled(true);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The comparison is exact: sharing the work among threads may not change a single bit.
            // The 16 columns are 30 / 2 + 1.
            EXPECT_EQ(threaded(x, y, 0), single(x, y, 0));
            EXPECT_EQ(threaded(x, y, 1), single(x, y, 1));
        }
    }
}

TEST_F(HostTransform, ZeroBandSkipsRowsKnownToBeZero)
{
    // Rows 3 to 6 are zero, matching the band (3, 6) below with both ends included. The band is a
    // promise by the caller about the input, and the result must agree with the transform that was
    // not told of it.
    Image const input = padded(MakeImage({0, 0, 12, 10}, 1, [](int x, int y, int) {
        return y >= 3 && y <= 6 ? 0.0f : float(x + 2 * y);
    }));
    Samples const whole(transform.forward(input));
    Samples const banded(transform.forward(input, true, Zelkor::Vector2i(3, 6)));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_NEAR(banded(x, y, 0), whole(x, y, 0), 1e-3);
            EXPECT_NEAR(banded(x, y, 1), whole(x, y, 1), 1e-3);
        }
    }
}

TEST_F(HostTransform, ReverseBeforeAnyForwardIsAnError)
{
    // 5 x 8 is the right spectrum size for an 8 x 8 image, so the missing forward is the reason
    // for the error and not the size.
    Image const spectrum = MakeImage({0, 0, 5, 8}, 2, Noise(6));
    try {
        transform.reverse(spectrum);
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL() << "reverse without a forward transform returned";
    } catch (KRP::FFT::FourierException const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"),
                  "Fourier transform error: a reverse transform needs a forward transform on the same object "
                  "first");
        EXPECT_FALSE(e.formatMessageFromInfo("ThrowFile").empty());
    }
}

TEST_F(HostTransform, BadInputsAreErrors)
{
    // Images of another layout than the helper's, a spectrum of the wrong size, an empty image.
    EXPECT_THROW(transform.forward(MakeImage({0, 0, 8, 8}, 1, Noise(7))), KRP::FFT::FourierException);
    // This forward must succeed first. Without its plan, reverse would raise for the missing
    // forward and the wrong width, 6 instead of 8 / 2 + 1 = 5, would go untested.
    transform.forward(padded(MakeImage({0, 0, 8, 8}, 1, Noise(7))));
    EXPECT_THROW(transform.reverse(MakeImage({0, 0, 6, 8}, 2, Noise(7))), KRP::FFT::FourierException);
    // The empty image has the helper's layout, which leaves its zero width as the reason for the
    // error.
    Image const empty(KRP::Image::Info({0, 0, 0, 4}, 1, KRP::Pixel::kDataFloat), CPU(), helper.getRealLayoutSpec());
    EXPECT_THROW(transform.forward(empty), KRP::FFT::FourierException);
}

TEST_F(HostTransform, PlanForwardAndReverseAreProfiled)
{
    Zelkor::Profile::Profiler& profiler = Zelkor::Profile::Profiler::get();
    profiler.start();
    // The fixture's transform has no plan yet, so making one falls between start and stop and is
    // recorded with the two transforms.
    transform.reverse(transform.forward(padded(MakeImage({0, 0, 12, 12}, 1, Noise(8)))));
    profiler.stop();
    Zelkor::Profile::Track const* track = profiler.report().findTrack(CPU().profileExecuteTrack());
    ASSERT_NE(track, nullptr);
    std::vector<std::string> names;
    for (auto const& event : track->events()) {
        // Events of other kinds on the track are passed over.
        if (auto const* named = dynamic_cast<Zelkor::Profile::NamedEvent const*>(event.get())) {
            names.push_back(named->secondName.str());
        }
    }
    // A superset is enough, so further events on the track and their order do not matter.
    EXPECT_THAT(names, testing::IsSupersetOf({"FFTPlan (FFTW)", "FourierTransform::forward (FFTW)",
                                              "FourierTransform::reverse (FFTW)"}));
}

TEST(FourierFactories, ChooseByInterface)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda");
    // The factory returns a plain pointer that the caller owns.
    std::unique_ptr<KRP::FFT::FourierTransformHelper> host(KRP::FFT::FourierTransformHelper::make(CPU()));
    EXPECT_NE(dynamic_cast<KRP::FFT::Host::FourierTransformHelper*>(host.get()), nullptr);
    KRP::Compute::Device& cuda = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device();
#ifndef BINOQ_WITH_CUFFT
    try {
        // The call is expected to throw before delete is reached; delete only frees the transform
        // if one is made after all.
        delete KRP::FFT::FourierTransform::make(cuda);
        FAIL() << "a CUDA transform was made without cuFFT";
    } catch (Zelkor::Base::NotImplemented const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Unimplemented code path.");
    }
#endif
}

} // namespace
