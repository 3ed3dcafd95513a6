// Every kernel of the matching filters on its reference path and on its fast path gives the same bits:
// odd sizes, corners away from the origin, NaN and infinite samples, and interleaved images (on which the
// fast path falls back to the reference loops).

#include "matching/krpBilateralFilter.h"
#include "matching/krpColourMatcherToolkit.h"
#include "matching/krpEdgeDetect.h"
#include "matching/krpGuidedFilter.h"
#include "matching/krpLatLong.h"

#include "krpMatchingTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace KRP::Matching::Testing {
namespace {

using KRP::Common::Detail::KernelPath;

// The corners are left, top, right and bottom, so the frame is 40 - 3 = 37 wide and 27 + 2 = 29
// high. Both are prime: loops that work in groups of pixels are left with a remainder in each
// direction, and coordinates counted from zero instead of from the corner hit other pixels.
Box const kBounds{3, -2, 40, 27};
float const kInfinity = std::numeric_limits<float>::infinity();

// A random image of kBounds with a NaN and an infinity in channel 0.
Image Input(int channels, std::uint32_t seed, bool interleaved, Box const& bounds = kBounds)
{
    // The planted samples sit up to 20 columns and 7 rows from the corner, so bounds must be at
    // least 21 wide and 8 high. With kBounds they land at (8, 5) and (23, 1). The const covers the
    // handle only; SetSample still writes the pixels.
    Image const image = RandomImage(bounds, channels, seed, 0.0f, 1.0f, interleaved);
    SetSample(image, bounds.x + 5, bounds.y + 7, 0, kNaN);
    SetSample(image, bounds.x + 20, bounds.y + 3, 0, kInfinity);
    return image;
}

// A 0/1 mask with a few holes and soft values.
Image Mask(bool interleaved, Box const& bounds = kBounds)
{
    // The hole test comes first and wins where both apply: (5, 6) gives 53 % 5 = 3 and 11 % 11 =
    // 0, hence 0.5, while (3, 8) also sums to 11 but 45 % 5 = 0 makes it a hole.
    return ImageOf(
        bounds, 1,
        [](int x, int y, int) { return (x * 7 + y * 3) % 5 == 0 ? 0.0f : ((x + y) % 11 == 0 ? 0.5f : 1.0f); },
        interleaved);
}

// A test calls run three times, so run has to build its images afresh from fixed seeds; only the
// kernel path and the layout may differ between the calls.
struct Case {
    std::string name;
    std::function<Image(bool interleaved)> run;
};

using KRP::ColourMatcher::ColourMatcherToolkit;

// A toolkit on a CPU manager, with or without a lat-long format of the test images' size.
struct Toolkit {
    explicit Toolkit(bool latLong)
    {
        if (latLong) {
            toolkit.setLatLong(KRP::LatLong::Format(kBounds.width(), kBounds.height()));
        }
    }
    // Has to stay declared before toolkit: members are initialised in declaration order, and
    // toolkit is built from cpu.manager.
    CpuManager cpu;
    ColourMatcherToolkit toolkit{cpu.manager, 1};
};

// Takes no layout argument, so block statistics write the default layout even when their inputs
// are interleaved.
Image BlockImage(int b, int channels)
{
    return MakeImage(ColourMatcherToolkit::getBlockImageSize(kBounds, b), channels);
}

std::vector<Case> Cases()
{
    // Only closures are stored here. Images are made and kernels launched when a test calls run,
    // under the path in use at that moment.
    std::vector<Case> cases;
    auto const add = [&cases](std::string name, std::function<Image(bool)> run) {
        cases.push_back({std::move(name), std::move(run)});
    };
    // The temporary Toolkit lives until the end of the full expression, so its manager outlasts
    // the filter call.
    add("CombineMasks", [](bool il) {
        Image const out = MakeImage(kBounds, 2, il);
        Toolkit(false).toolkit.combineMasks(Input(2, 1, il), Input(2, 2, il), out);
        return out;
    });
    add("ApplyLocalLiftAndGain", [](bool il) {
        Image const out = MakeImage(kBounds, 4, il);
        Toolkit(false).toolkit.applyLocalLiftAndGain(Input(4, 1, il), Input(4, 2, il), Input(4, 3, il), out);
        return out;
    });
    add("ChooseClosest", [](bool il) {
        Image const out = MakeImage(kBounds, 3, il);
        Toolkit(false).toolkit.chooseClosest(Input(3, 1, il), Input(3, 2, il), Input(3, 3, il), out);
        return out;
    });
    add("ChooseBestResult", [](bool il) {
        Image const out = MakeImage(kBounds, 3, il);
        Toolkit(false).toolkit.chooseBestResult(Input(3, 1, il), Input(3, 2, il), Input(3, 3, il), Input(3, 4, il),
                                                Input(3, 5, il), out);
        return out;
    });
    // One call fills both images but a case can return only one, so two cases make the same call
    // and each hands back a different output. The flag is captured by value because the loop is
    // over when run is called.
    for (bool gain : {false, true}) {
        add(gain ? "CalculateLocalGain" : "CalculateLocalLift", [gain](bool il) {
            Image const lift = MakeImage(kBounds, 3, il);
            Image const gains = MakeImage(kBounds, 3, il);
            Toolkit(false).toolkit.calculateLocalLiftAndGain(Input(3, 1, il), Input(3, 2, il), Input(3, 3, il),
                                                             Input(3, 4, il), lift, gains);
            return gain ? gains : lift;
        });
    }
    // The vectors have three components and the images four channels, so the comparison also
    // covers what becomes of the fourth channel.
    add("ApplyLiftAndGain", [](bool il) {
        Image const out = MakeImage(kBounds, 4, il);
        Toolkit(false).toolkit.applyLiftAndGain(Input(4, 1, il), out, Zelkor::Vector3f(0.1f, -0.2f, 0.3f),
                                                Zelkor::Vector3f(1.5f, 0.5f, 2.0f));
        return out;
    });
    // The block filters run once without a format and once with one of the frame's exact size; the
    // suffix keeps the test names unique. Blocks of 5, 6 and 7 leave 2, 1 and 2 columns and 4, 5
    // and 1 rows over, so the frame is not cut evenly.
    for (bool latLong : {false, true}) {
        std::string const suffix = latLong ? "LatLong" : "";
        add("CountPixelsInBlocks" + suffix, [latLong](bool il) {
            Image const out = BlockImage(5, 1);
            Toolkit(latLong).toolkit.CountPixelsInBlocks(Mask(il), out, 5);
            return out;
        });
        add("LocalMaskedMean" + suffix, [latLong](bool il) {
            Image const out = BlockImage(7, 3);
            Toolkit(latLong).toolkit.localMaskedMean(Input(3, 1, il), Mask(il), out, 7);
            return out;
        });
        // The second argument is random data on the block grid instead of real means. Both paths
        // get the same values, which is enough for comparing bits and keeps this case independent
        // of localMaskedMean.
        add("LocalMaskedSD" + suffix, [latLong](bool il) {
            Image const out = BlockImage(6, 3);
            Toolkit(latLong).toolkit.localMaskedSD(Input(3, 1, il), RandomImage(out.bounds(), 3, 9), Mask(il), out,
                                                   6);
            return out;
        });
        // Here the block grid is the input and the full frame the output, so the layout flag
        // applies to both. The grid is filled without NaN or infinity.
        add("RescaleBlocks" + suffix, [latLong](bool il) {
            Image const out = MakeImage(kBounds, 3, il);
            Toolkit(latLong).toolkit.rescaleBlocks(RandomImage(ColourMatcherToolkit::getBlockImageSize(kBounds, 8), 3,
                                                               4, 0.0f, 1.0f, il),
                                                   out);
            return out;
        });
    }
    add("LocalMean", [](bool il) {
        Image const out = BlockImage(5, 2);
        Toolkit(false).toolkit.localMean(Input(2, 1, il), out, 5);
        return out;
    });
    add("LocalSD", [](bool il) {
        Image const out = BlockImage(5, 2);
        Toolkit(false).toolkit.localSD(Input(2, 1, il), RandomImage(out.bounds(), 2, 3), out, 5);
        return out;
    });
    add("Sobel", [](bool il) {
        Image const out = MakeImage(kBounds, 2, il);
        KRP::ColourMatcher::Sobel(Input(1, 1, il), out);
        return out;
    });
    add("SobelMagnitude", [](bool il) {
        Image const out = MakeImage(kBounds, 1, il);
        KRP::ColourMatcher::SobelMagnitude(Input(3, 1, il), out, true, 2.0f);
        return out;
    });
    // Both inputs are finite here, unlike those made by Input.
    add("GuidedFilterColourGuide", [](bool il) {
        CpuManager cpu;
        Image const out = MakeImage(kBounds, 3, il);
        KRP::GuidedFilter::GuidedFilter(cpu.manager, 2, 1e-3f, KRP::GuidedFilter::kColourGuide, 19)
            .process(RandomImage(kBounds, 3, 1, 0.0f, 1.0f, il), RandomImage(kBounds, 3, 2, 0.0f, 1.0f, il), out);
        return out;
    });
    add("CrossBilateralFilter", [](bool il) {
        Image const out = MakeImage(kBounds, 3, il);
        KRP::BilateralFilter::CrossBilateralFilter(2.0f, 0.2f, 3, 19).process(Input(3, 1, il), Input(3, 2, il), out);
        return out;
    });
    add("CrossBilateralInpainter", [](bool il) {
        CpuManager cpu;
        Image const out = MakeImage(kBounds, 3, il);
        // Gives diagonal steps of 6 by 5 patches: (12, 0) has 2 + 0 = 2 and is 0, while (12, 5)
        // has 2 + 1 = 3 and is 1.
        Image const mask = ImageOf(kBounds, 1, [](int x, int y, int) { return (x / 6 + y / 5) % 3 == 0 ? 1.0f : 0.0f; },
                                   il);
        KRP::BilateralFilter::CrossBilateralInpainter(cpu.manager, 0.3f, 4, 19)
            .process(Input(3, 1, il), Input(3, 2, il), mask, out);
        return out;
    });
    add("ManhattanDistanceTransform", [](bool il) {
        CpuManager cpu;
        Image const out = MakeImage(kBounds, 1, il);
        // Sparse seeds: 37 is prime and the frame 37 wide, so a row with positive y has exactly
        // one, such as x = 6 for y = 7, where 42 % 37 = 5. Rows with y at or below zero have none.
        Image const known = ImageOf(kBounds, 1, [](int x, int y, int) { return (x * y) % 37 == 5 ? 1.0f : 0.0f; }, il);
        KRP::BilateralFilter::CrossBilateralInpainter(cpu.manager, 0.1f, 20, 19).manhattanDistanceTransform(known, out);
        return out;
    });
    add("LatLongGaussianBlur", [](bool il) {
        Image const out = MakeImage(kBounds, 2, il);
        KRP::LatLong::GaussianBlur(Input(2, 1, il), out, 1.5f, true);
        return out;
    });
    add("LatLongBilinearRescale", [](bool il) {
        // From 37x29 to 23x50, so one call shrinks the width and stretches the height.
        Image const out = MakeImage({0, 0, 23, 50}, 2, il);
        KRP::LatLong::BilinearRescale(Input(2, 1, il), out);
        return out;
    });
    return cases;
}

class KernelPaths : public testing::TestWithParam<Case> {};

TEST_P(KernelPaths, ReferenceAndFastPathsGiveTheSameBits)
{
    // Declared outside the scopes below, so that the images outlive the path setting that each
    // scope restores on leaving.
    Image reference, fast, interleaved;
    {
        ScopedKernelPath const path(KernelPath::Reference);
        reference = GetParam().run(false);
    }
    {
        ScopedKernelPath const path(KernelPath::Fast);
        fast = GetParam().run(false);
        interleaved = GetParam().run(true);
    }
    EXPECT_EQ(Compare(fast, reference, 0.0f), "");
    // Tolerance 0 across two layouts: the interleaved run is held to the planar reference, so
    // layout may not change a result either.
    EXPECT_EQ(Compare(interleaved, reference, 0.0f), "");
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(MatchingKernels, KernelPaths, testing::ValuesIn(Cases()),
                         [](testing::TestParamInfo<Case> const& info) { return info.param.name; });

} // namespace
} // namespace KRP::Matching::Testing

namespace KRP::Matching::Testing {
namespace {

// Images without pixels (zero width) go through every filter without a launch that writes or an error.
TEST(EmptyImages, EveryFilterDoesNothing)
{
    // Left equals right, so the width is 0 while the height is still 5; a check of the height
    // alone would not notice that there are no pixels.
    Box const empty{4, 4, 4, 9};
    CpuManager cpu;
    Image const image = MakeImage(empty, 3);
    Image const mask = MakeImage(empty, 1);
    Image const blocks = MakeImage(ColourMatcherToolkit::getBlockImageSize(empty, 5), 3);
    ColourMatcherToolkit const toolkit(cpu.manager, 1);
    // Opened after the inputs are made and before the first filter, so it records the launches of
    // all the filters below.
    Diagnostics::ScopedLaunchLog log;
    KRP::GuidedFilter::GuidedFilter(cpu.manager, 3, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, 19)
        .process(image, image, image);
    KRP::BilateralFilter::CrossBilateralInpainter const inpainter(cpu.manager, 0.1f, 20, 19);
    inpainter.process(image, image, mask, MakeImage(empty, 3));
    inpainter.manhattanDistanceTransform(mask, MakeImage(empty, 1));
    KRP::BilateralFilter::CrossBilateralFilter(2.0f, 0.2f, 3, 19).process(image, image, MakeImage(empty, 3));
    toolkit.localMaskedMean(image, mask, blocks, 5);
    toolkit.combineMasks(mask, mask, MakeImage(empty, 1));
    toolkit.rescaleBlocks(blocks, MakeImage(empty, 3));
    KRP::ColourMatcher::SobelMagnitude(image, MakeImage(empty, 1), false, 1.0f);
    KRP::LatLong::GaussianBlur(image, MakeImage(empty, 3), 1.0f, true);
    // A filter may skip its launches or launch over an empty region; both pass. Only a region with
    // pixels fails, and the kernel's name tells which.
    for (Diagnostics::LaunchRecord const& r : log.records()) {
        EXPECT_TRUE(r.region.isEmpty()) << r.kernelName;
    }
    // Scratch images taken from the manager must have been given back, even when there was nothing
    // to compute.
    EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

} // namespace
} // namespace KRP::Matching::Testing
