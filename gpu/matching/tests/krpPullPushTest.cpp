// PullPush on a scratch-image manager: single-level images, corners matched corner to corner, in-place use,
// every kind of output and of input, an output on another device than the manager's, the GPU allocation
// fall-back, released scratch images and refused arguments.

#include "matching/krpPullPush.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using KRP::Image::Image;
using KRP::PictureBuilder::PullPush;
using KRP::Utils::BufferManagement::BufferManager;
using Box = Zelkor::Math::Rect<int>;

constexpr KRP::CodeGen::Flags kFlags = 19;

KRP::Compute::Device& CpuDevice()
{
    return KRPLibrary::GetCurrentCPUContext()->device();
}

Image MakeFilled(Box bounds, int channels, std::function<float(int, int, int)> const& f,
                 KRP::Compute::Device& device = CpuDevice())
{
    Image image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, CpuDevice());
    KRP::Kernel::ImageView const view = image.hostView();
    for (int j = 0; j < bounds.height(); ++j)
        for (int i = 0; i < bounds.width(); ++i)
            for (int c = 0; c < channels; ++c)
                *view.at<float>(bounds.x + i, bounds.y + j, c) = f(i, j, c);
    return image.distributeTo(device);
}

float At(Image const& image, int i, int j, int c = 0)
{
    Image const onCpu = image.distributeTo(CpuDevice());
    return *onCpu.hostView().at<float>(onCpu.bounds().x + i, onCpu.bounds().y + j, c);
}

float Pattern(int i, int j, int c)
{
    return std::cos(0.21f * static_cast<float>(i * (c + 1))) * 10.0f + 0.3f * static_cast<float>(j);
}

float SparseWeights(int i, int j, int)
{
    return (i + 2 * j) % 7 == 0 ? 1.0f : (i % 5 == 0 ? 0.5f : 0.0f);
}

void ExpectEqualImages(Image const& a, Image const& b, int width, int height, int channels)
{
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ(At(a, i, j, c), At(b, i, j, c)) << i << ", " << j << ", " << c;
}

// The reference result: everything at the origin on the CPU.
Image FillOnCpu(int width, int height, int channels)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Image const image = MakeFilled({0, 0, width, height}, channels, Pattern);
    Image const weights = MakeFilled({0, 0, width, height}, 1, SparseWeights);
    Image const out = MakeFilled({0, 0, width, height}, channels, [](int, int, int) { return -1.0f; });
    PullPush(manager, kFlags).process(image, weights, out);
    return out;
}

TEST(PullPush, OnePixelWideOrHighGivesTheImage)
{
    for (Box const bounds : {Box{0, 0, 1, 9}, Box{5, 5, 12, 6}, Box{0, 0, 1, 1}}) {
        SCOPED_TRACE(std::to_string(bounds.width()) + "x" + std::to_string(bounds.height()));
        BufferManager manager(CpuDevice(), CpuDevice());
        Image const image = MakeFilled(bounds, 2, Pattern);
        Image const weights = MakeFilled(bounds, 1, [](int i, int, int) { return i == 0 ? 0.0f : 0.3f; });
        Image const out = MakeFilled(bounds, 2, [](int, int, int) { return -1.0f; });
        PullPush(manager, kFlags).process(image, weights, out);
        ExpectEqualImages(out, image, bounds.width(), bounds.height(), 2);
    }
}

TEST(PullPush, DifferentCornersAreMatchedCornerToCorner)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Image const image = MakeFilled({-7, 3, 30, 25}, 3, Pattern);
    Image const weights = MakeFilled({100, -40, 137, -18}, 1, SparseWeights);
    Image const out = MakeFilled({2, 2, 39, 24}, 3, [](int, int, int) { return -1.0f; });
    PullPush(manager, kFlags).process(image, weights, out);
    EXPECT_EQ(out.bounds(), (Box{2, 2, 39, 24}));
    ExpectEqualImages(out, FillOnCpu(37, 22, 3), 37, 22, 3);
}

TEST(PullPush, FillsInPlaceAndLeavesTheWeightsAlone)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Image const image = MakeFilled({0, 0, 37, 22}, 3, Pattern);
    Image const weights = MakeFilled({0, 0, 37, 22}, 1, SparseWeights);
    PullPush(manager, kFlags).process(image, weights, image);
    ExpectEqualImages(image, FillOnCpu(37, 22, 3), 37, 22, 3);
    for (int j = 0; j < 22; ++j)
        for (int i = 0; i < 37; ++i)
            ASSERT_EQ(At(weights, i, j), SparseWeights(i, j, 0));
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0) << "every scratch image is released";
}

// The fill's finest level is the output itself where it can be (rows the kernels read contiguously, on the
// fill's device, no pixels shared with the image or the weights), else a scratch image copied out at the end:
// every kind of output gets the bits of a planar output of its own, and the weights stay as they were.
TEST(PullPush, EveryKindOfOutputGetsTheSameFill)
{
    Image const reference = FillOnCpu(37, 22, 3);
    struct Case {
        char const* name;
        std::function<Image(Image const& image)> output;
    } const cases[] = {
        {"InterleavedOutput",
         [](Image const&) {
             return Image(KRP::Image::Info{{4, -3, 41, 19}, 3, KRP::Pixel::kDataFloat}, CpuDevice(),
                          KRP::Image::LayoutSpec{KRP::Image::kInterleaved, 1, 0});
         }},
        {"OutputIsTheImage", [](Image const& image) { return image; }},
        {"OutputIsAMovedViewOfTheImage", [](Image const& image) { return image.translate(9, -9); }},
        {"PlanarOutputOfItsOwn",
         [](Image const&) { return MakeFilled({-2, 5, 35, 27}, 3, [](int, int, int) { return -1.0f; }); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BufferManager manager(CpuDevice(), CpuDevice());
        Image const image = MakeFilled({0, 0, 37, 22}, 3, Pattern);
        Image const weights = MakeFilled({0, 0, 37, 22}, 1, SparseWeights);
        Image const out = c.output(image);
        PullPush(manager, kFlags).process(image, weights, out);
        ExpectEqualImages(out, reference, 37, 22, 3);
        for (int j = 0; j < 22; ++j)
            for (int i = 0; i < 37; ++i)
                ASSERT_EQ(At(weights, i, j), SparseWeights(i, j, 0));
        EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0) << "every scratch image is released";
    }
}

// The finest level is the image and the weights themselves, read where they lie (planar copies only where
// their rows are not contiguous), with weights outside [0, 1] or NaN used as they are: every kind of input
// gets the bits of planar inputs with weights in [0, 1], and stays as it was.
TEST(PullPush, EveryKindOfInputGetsTheSameFill)
{
    Image const reference = FillOnCpu(37, 22, 3);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    Box const bounds{0, 0, 37, 22};
    auto const interleaved = [&](int channels, std::function<float(int, int, int)> const& f) {
        Image image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, CpuDevice(),
                    KRP::Image::LayoutSpec{KRP::Image::kInterleaved, 1, 0});
        image.copyFrom(MakeFilled(bounds, channels, f));
        return image;
    };
    // SparseWeights with 0 written as -3 or NaN and 1 as 4.5: the same effective weights.
    auto const outOfRange = [=](int i, int j, int c) {
        float const w = SparseWeights(i, j, c);
        return w == 1.0f ? 4.5f : w == 0.0f ? ((i + j) % 2 == 0 ? -3.0f : nan) : w;
    };
    struct Case {
        char const* name;
        Image image, weights;
        std::function<float(int, int, int)> weightValues;
    } const cases[] = {
        {"InterleavedImage", interleaved(3, Pattern), MakeFilled(bounds, 1, SparseWeights), SparseWeights},
        {"InterleavedWeights", MakeFilled(bounds, 3, Pattern), interleaved(1, SparseWeights), SparseWeights},
        {"WeightsOutsideTheUnitRangeAndNaN", MakeFilled(bounds, 3, Pattern), MakeFilled(bounds, 1, outOfRange),
         outOfRange},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BufferManager manager(CpuDevice(), CpuDevice());
        Image const out = MakeFilled({-2, 5, 35, 27}, 3, [](int, int, int) { return -1.0f; });
        PullPush(manager, kFlags).process(c.image, c.weights, out);
        ExpectEqualImages(out, reference, 37, 22, 3);
        for (int j = 0; j < 22; ++j)
            for (int i = 0; i < 37; ++i) {
                float const w = At(c.weights, i, j);
                float const expected = c.weightValues(i, j, 0);
                ASSERT_TRUE(w == expected || (std::isnan(w) && std::isnan(expected))) << i << ", " << j;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(At(c.image, i, j, k), Pattern(i, j, k));
            }
        EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0) << "every scratch image is released";
    }
}

// The manager works on a simulated GPU while the caller's images lie on the CPU: the result is written into
// the caller's output, where it lies.
TEST(PullPush, OutputOnTheCpuWhileTheManagerWorksOnAGpu)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda");
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device();
    BufferManager manager(gpu, CpuDevice());
    Image const image = MakeFilled({0, 0, 37, 22}, 3, Pattern);
    Image const weights = MakeFilled({0, 0, 37, 22}, 1, SparseWeights);
    Image const out = MakeFilled({0, 0, 37, 22}, 3, [](int, int, int) { return -1.0f; });
    PullPush(manager, kFlags).process(image, weights, out);
    EXPECT_EQ(out.device(), &CpuDevice());
    ExpectEqualImages(out, FillOnCpu(37, 22, 3), 37, 22, 3);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu), 0);
}

// A GPU that runs out of memory part-way: the manager moves to the CPU and the fill completes there with the
// CPU's pixels.
TEST(PullPush, GpuAllocationFailureFinishesOnTheCpu)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", "alloc-fail-after=6");
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    BufferManager manager(gpu, CpuDevice());
    Image const image = MakeFilled({0, 0, 37, 22}, 3, Pattern, gpu);
    Image const weights = MakeFilled({0, 0, 37, 22}, 1, SparseWeights, gpu);
    Image const out = MakeFilled({0, 0, 37, 22}, 3, [](int, int, int) { return -1.0f; }, gpu);
    testing::internal::CaptureStdout();
    PullPush(manager, kFlags).process(image, weights, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: not enough memory on GPU, switching to CPU.\n");
    EXPECT_EQ(manager.getCurrentDevice(), &CpuDevice());
    ExpectEqualImages(out, FillOnCpu(37, 22, 3), 37, 22, 3);
}

TEST(PullPush, MismatchedArgumentsAreRefused)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    PullPush filler(manager, kFlags);
    auto const zero = [](int, int, int) { return 0.0f; };
    Image const image = MakeFilled({0, 0, 8, 8}, 3, zero);
    Image const weights = MakeFilled({0, 0, 8, 8}, 1, zero);
    struct Case {
        char const* name;
        Image image, weights, output;
    } const cases[] = {
        {"WeightsOfAnotherSize", image, MakeFilled({0, 0, 8, 7}, 1, zero), image},
        {"OutputOfAnotherSize", image, weights, MakeFilled({0, 0, 9, 8}, 3, zero)},
        {"OutputWithOtherChannels", image, weights, MakeFilled({0, 0, 8, 8}, 2, zero)},
        {"EmptyImage", Image(), weights, image},
        {"NoPixels", Image(KRP::Image::Info{{0, 0, 0, 8}, 3, KRP::Pixel::kDataFloat}, CpuDevice()),
         Image(KRP::Image::Info{{0, 0, 0, 8}, 1, KRP::Pixel::kDataFloat}, CpuDevice()),
         Image(KRP::Image::Info{{0, 0, 0, 8}, 3, KRP::Pixel::kDataFloat}, CpuDevice())},
    };
    for (Case const& c : cases) {
        EXPECT_THROW(filler.process(c.image, c.weights, c.output), Zelkor::Base::Assert) << c.name;
    }
}

} // namespace
