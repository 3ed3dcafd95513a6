/*
 * Checks images from their memory layout up to copies between devices. A layout gives bounds and
 * strides, a tile joins it to memory, and an image hands out that tile, shares it or copies it.
 * Most tests fill an image with Pattern, a function of x, y and channel, act on it, and read
 * pixels back with At, so a wrong stride or origin shows up as a wrong value. Refused input is
 * expected to throw ImageException, while a size that is valid but too large to allocate throws
 * the core's OutOfMemoryException.
 */
#include "TestImages.h"

#include "KRP/Exceptions.h"
#include "KRP/Image/Image.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkDeviceException.h"
#include "core/zkMemoryHandle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace KRP;
using namespace KRP::TestImages;
using Rect = Zelkor::Math::Rect<int>;

// One allocation request with the strides it must produce. The sample types used have 4 bytes,
// which is why the test divides the byte strides by 4 to get the sample strides.
struct LayoutCase {
    char const* name;
    Image::Info info;
    Image::LayoutSpec spec;
    std::int64_t column, row, component; // bytes
    std::uint64_t dataSize;
};

class AllocatedLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AllocatedLayout, HasAlignedRowsAndTheStridesOfItsStorageOrder)
{
    LayoutCase const& c = GetParam();
    Image::Image const image(c.info, CPU(), c.spec);
    Image::Layout const& layout = image.firstTile().layout();
    EXPECT_EQ(layout.column.bytes, c.column);
    EXPECT_EQ(layout.row.bytes, c.row);
    EXPECT_EQ(layout.component.bytes, c.component);
    EXPECT_EQ(layout.column.samples, c.column / 4);
    EXPECT_EQ(layout.row.samples, c.row / 4);
    EXPECT_EQ(layout.component.samples, c.component / 4);
    EXPECT_EQ(layout.dataSize(), c.dataSize);
    // Holds even where the spec asks for a row alignment of 1, so 16 bytes is the least that rows
    // are padded to.
    EXPECT_EQ(layout.row.bytes % 16, 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.firstTile().data()) % 64, 0u);
    EXPECT_EQ(image.info(), c.info);
    EXPECT_EQ(image.device(), &CPU());
    EXPECT_EQ(image.memoryDomain(), Zelkor::Device::kBufferMemoryDomain);
}

// For example, 10 float columns take 40 bytes and are padded to 48; 3 rows make 144 bytes per
// component and 4 components make 576. Interleaved, 5 pixels of 12 bytes take 60 and are padded to
// 64, so 4 rows make 256.
INSTANTIATE_TEST_SUITE_P(
    Image, AllocatedLayout,
    ::testing::Values(
        LayoutCase{"PlanarRowsPaddedTo16", {{0, 0, 10, 3}, 4, Pixel::kDataFloat}, {Image::kPlanar, 1, 0}, 4, 48,
                   48 * 3, 48 * 3 * 4},
        LayoutCase{"PlanarExactRows", {{-8, 2, 0, 7}, 1, Pixel::kDataFloat}, {Image::kPlanar, 1, 0}, 4, 32, 32 * 5,
                   32 * 5},
        LayoutCase{"PlanarRowAlignment64", {{0, 0, 3, 2}, 2, Pixel::kDataUInt32}, {Image::kPlanar, 64, 0}, 4, 64,
                   128, 256},
        LayoutCase{"InterleavedRowsPaddedTo16", {{0, 0, 5, 4}, 3, Pixel::kDataFloat}, {Image::kInterleaved, 16, 0},
                   12, 64, 4, 256}),
    [](auto const& info) { return std::string(info.param.name); });

// A float layout with the strides given in samples, as the host bridge fills one for a plane or a row.
Image::Layout FloatLayout(Rect const& bounds, int components, Image::StorageOrder order, std::int64_t column,
                          std::int64_t row, std::int64_t component)
{
    Image::Layout layout;
    layout.bounds = bounds;
    layout.components = components;
    layout.type = Pixel::kDataFloat;
    layout.order = order;
    // Each stride is a pair of bytes then samples, and the two must agree: a tile refuses a layout
    // where they differ.
    layout.column = {4 * column, column};
    layout.row = {4 * row, row};
    layout.component = {4 * component, component};
    return layout;
}

TEST(Image, EmptyAndZeroAreaImages)
{
    Image::Image const empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.hasPixels());
    EXPECT_EQ(empty.device(), nullptr);
    EXPECT_EQ(empty.tileCount(), 0);
    EXPECT_THROW(empty.firstTile(), Image::ImageException);
    // Distributing an empty image gives another empty image, whereas asking it for a tile throws.
    EXPECT_TRUE(empty.distributeTo(CPU()).isEmpty());

    // Zero wide and 4 high: such an image has a device and bounds, so it is not empty, yet it has
    // no pixels.
    Image::Image const flat = MakeFloat({5, 5, 5, 9}, 2);
    EXPECT_FALSE(flat.isEmpty());
    EXPECT_FALSE(flat.hasPixels());
    EXPECT_EQ(flat.device(), &CPU());
    EXPECT_EQ(flat.bounds(), (Rect{5, 5, 5, 9}));
}

TEST(Image, BadDescriptionsAreRefused)
{
    struct Case {
        char const* name;
        Image::Info info;
        Image::LayoutSpec spec;
        bool nullDevice;
    };
    // Several cases sit just past a limit: 65 channels and a width of 2^30 + 1 are refused here,
    // while 64 channels and a width of 2^30 pass these checks in the next test and fail only at
    // allocation. The whole integer range has a width of 2^32 - 1, which does not fit a 32-bit
    // int, so the size check must not compute it in one.
    Case const cases[] = {
        {"no channels", {{0, 0, 4, 4}, 0, Pixel::kDataFloat}, {}, false},
        {"too many channels", {{0, 0, 4, 4}, 65, Pixel::kDataFloat}, {}, false},
        {"no sample type", {{0, 0, 4, 4}, 1, Pixel::kDataNone}, {}, false},
        {"unknown sample type", {{0, 0, 4, 4}, 1, Pixel::DataEnum(3)}, {}, false},
        {"r < x", {{4, 0, 0, 4}, 1, Pixel::kDataFloat}, {}, false},
        {"t < y", {{0, 4, 4, 0}, 1, Pixel::kDataFloat}, {}, false},
        {"explicit strides cannot be allocated", {{0, 0, 4, 4}, 1, Pixel::kDataFloat}, {Image::kExplicitStrides, 1, 0}, false},
        {"too wide", {{0, 0, (1 << 30) + 1, 1}, 1, Pixel::kDataFloat}, {}, false},
        {"the whole integer range", {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 4, Pixel::kDataFloat}, {}, false},
        {"huge row alignment", {{0, 0, 4, 4}, 1, Pixel::kDataFloat}, {Image::kPlanar, 1u << 31, 0}, false},
        {"huge base alignment", {{0, 0, 4, 4}, 1, Pixel::kDataFloat}, {Image::kPlanar, 1, 1u << 31}, false},
        {"null device", {{0, 0, 4, 4}, 1, Pixel::kDataFloat}, {}, true},
    };
    for (Case const& c : cases)
        EXPECT_THROW(Image::Image(c.info, c.nullDevice ? nullptr : &CPU(), c.spec), Image::ImageException) << c.name;
}

// No device holds more than the 2^48 bytes a layout may address: asking for more is a shortage of memory,
// reported as the core's allocation failure that the scratch-image manager falls back on.
TEST(Image, AnImageNoDeviceCanHoldThrowsTheCoreOutOfMemoryException)
{
    struct Case {
        char const* name;
        Image::Info info;
        char const* message;
    };
    // The first size is (2^20 + 16) * 4 bytes per row, times 2^20 rows and 64 channels, which is
    // 2^48 + 2^32. The second is 2^50. The third would be 2^68, so the reported size stops at the
    // largest 64-bit value instead of wrapping to a small one that might succeed.
    Case const cases[] = {
        {"64 channels of 2^20 + 16 by 2^20", {{0, 0, (1 << 20) + 16, 1 << 20}, 64, Pixel::kDataFloat},
         "Failed to allocate 281479271677952 bytes on device Host CPU."},
        {"4 channels of 2^30 by 2^16", {{0, 0, 1 << 30, 1 << 16}, 4, Pixel::kDataUInt32},
         "Failed to allocate 1125899906842624 bytes on device Host CPU."},
        {"64 channels of 2^30 by 2^30, beyond 64 bits", {{0, 0, 1 << 30, 1 << 30}, 64, Pixel::kDataFloat},
         "Failed to allocate 18446744073709551615 bytes on device Host CPU."},
    };
    for (Case const& c : cases) {
        try {
            Image::Image const image(c.info, CPU());
            ADD_FAILURE() << c.name << ": allocated";
        } catch (Zelkor::Device::OutOfMemoryException const& e) {
            EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), c.message) << c.name;
        }
    }
    // The devices refuse alignments no image asks for rather than round them past 32 bits.
    EXPECT_THROW(CPU().allocateHandle(64, 1u << 31), Zelkor::Device::OutOfMemoryException);
    EXPECT_TRUE(CPU().allocateHandle(64, 1u << 12));
}

TEST(Image, CopiesShareThePixelsAndResetReleasesOnlyTheHandle)
{
    Image::Image a = MakeFloat({0, 0, 4, 4}, 1);
    Image::Image b = a;
    Fill(a, Pattern);
    EXPECT_TRUE(b.sharesPixelsWith(a));
    EXPECT_EQ(At(b, 2, 3, 0), Pattern(2, 3, 0));
    // Drops only this handle's hold on the pixels; b still reads them.
    a.clear();
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(At(b, 2, 3, 0), Pattern(2, 3, 0));
    // The reset allocates new memory for a, so it no longer shares with b.
    a.reset(Image::Info({1, 1, 3, 3}, 2, Pixel::kDataFloat), &CPU());
    EXPECT_EQ(a.channels(), 2);
    EXPECT_FALSE(a.sharesPixelsWith(b));
}

TEST(Image, HostPlaneMemoryIsSharedAndCountsAsTheCPUDevice)
{
    // A packed 4-component plane of width 10 and height 3, wrapped as the host bridge does.
    int const width = 10, height = 3, components = 4;
    std::vector<float> plane(width * height * components);
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = float(i);
    // The strides describe interleaved data by hand: 4 samples to the next pixel, 40 to the next
    // row and 1 to the next component.
    Image::Layout const layout = FloatLayout({20, 30, 20 + width, 30 + height}, components, Image::kExplicitStrides,
                                             components, width * components, 1);
    EXPECT_EQ(layout.dataSize(), 480u); // the largest of 16 x 10, 160 x 3 and 4 x 4 bytes
    Zelkor::Device::MemoryHandlePtr handle(
        new Zelkor::Device::MemoryHandle(plane.data(), plane.size() * sizeof(float), 4));
    Image::Image image{Image::Tile(layout, handle)};
    handle.reset(); // the image keeps its own reference

    EXPECT_EQ(image.device(), &CPU());
    // The same pointer comes back, so wrapped host memory is not copied when it is distributed to
    // the CPU.
    EXPECT_EQ(image.distributeTo(CPU()).firstTile().data(), plane.data());
    // Pixel (21, 32) is 1 right of and 2 below the origin (20, 30), so component 3 is at index (2
    // * 10 + 1) * 4 + 3 = 87.
    EXPECT_EQ(At(image, 21, 32, 3), plane[(2 * width + 1) * components + 3]);
    *image.hostView().at<float>(20, 30, 1) = -7.0f;
    EXPECT_EQ(plane[1], -7.0f);
    EXPECT_EQ(image.layoutSpec().order, Image::kPlanar); // copies of it are allocated planar
}

TEST(Image, UnownedRowMemoryMakesAOneRowImage)
{
    std::vector<float> row(16);
    for (int i = 0; i < 16; ++i)
        row[i] = float(i);
    Image::Layout const layout = FloatLayout({0, 0, 7, 1}, 1, Image::kPlanar, 1, 7, 7);
    EXPECT_EQ(layout.dataSize(), 28u);
    // The memory starts 3 floats into the vector, so x = 0 reads 3 and x = 6 reads 9. No handle
    // owns it, so the vector must outlive the image.
    Zelkor::Device::Memory const memory(row.data() + 3, layout.dataSize(), 0);
    Image::Image const image{Image::Tile(layout, memory)};
    EXPECT_EQ(image.tileCount(), 1);
    EXPECT_EQ(image.firstTile().memoryHandle(), nullptr);
    EXPECT_EQ(At(image, 0, 0, 0), 3.0f);
    EXPECT_EQ(At(image, 6, 0, 0), 9.0f);
}

TEST(Image, TilesRefuseMemoryThatDoesNotHoldTheirLayout)
{
    std::vector<float> block(64);
    // A 4 by 4 float plane without padding needs exactly 64 bytes, so 60 bytes is one sample
    // short.
    Image::Layout const layout = FloatLayout({0, 0, 4, 4}, 1, Image::kExplicitStrides, 1, 4, 16);

    EXPECT_THROW(Image::Tile(layout, Zelkor::Device::Memory(block.data(), 60, 0)), Image::ImageException);
    EXPECT_NO_THROW(Image::Tile(layout, Zelkor::Device::Memory(block.data(), 64, 0)));
    // 2 bytes off a float boundary. The 200 bytes offered are more than enough, so the size cannot
    // be the reason for the refusal.
    auto* misaligned = reinterpret_cast<float*>(reinterpret_cast<char*>(block.data()) + 2);
    EXPECT_THROW(Image::Tile(layout, Zelkor::Device::Memory(misaligned, 200, 0)), Image::ImageException);

    Image::Layout mismatched = layout;
    // 5 samples would be 20 bytes, but the byte stride still says 16.
    mismatched.row.samples = 5;
    EXPECT_THROW(Image::Tile(mismatched, Zelkor::Device::Memory(block.data(), 256, 0)), Image::ImageException);
    Image::Layout unknownOrder = layout;
    unknownOrder.order = Image::StorageOrder(7);
    EXPECT_THROW(Image::Tile(unknownOrder, Zelkor::Device::Memory(block.data(), 256, 0)), Image::ImageException);
    Image::Layout negative = layout;
    // Bytes and samples agree here, so it is the negative stride itself that is refused.
    negative.row = {-16, -4};
    EXPECT_THROW(Image::Tile(negative, Zelkor::Device::Memory(block.data(), 256, 0)), Image::ImageException);
    EXPECT_THROW(Image::Tile(layout, Zelkor::Device::MemoryHandlePtr()), Image::ImageException);
}

TEST(Image, ASmallerFrameOverALargerBufferStartsAtTheBuffer)
{
    // The view the scratch manager cuts: the parent's strides and handle, smaller bounds.
    Image::Image const parent = MakeFloat({0, 0, 200, 100}, 1);
    Fill(parent, Pattern);
    Image::Layout layout = parent.firstTile().layout();
    layout.bounds = {10, 10, 110, 60};
    // The row stride stays that of the 200-wide parent while the bounds are 100 wide, so the
    // stride no longer follows from the width.
    layout.order = Image::kExplicitStrides;
    Image::Image const view{Image::Tile(layout, parent.firstTile().memoryHandle())};
    EXPECT_EQ(view.firstTile().layout().row.samples, parent.firstTile().layout().row.samples);
    // The lower corner of the bounds maps to the start of the buffer, so view pixel (10, 10) is
    // parent pixel (0, 0), not parent pixel (10, 10).
    EXPECT_EQ(At(view, 10, 10, 0), Pattern(0, 0, 0));
    EXPECT_EQ(At(view, 15, 12, 0), Pattern(5, 2, 0));
    EXPECT_TRUE(view.sharesPixelsWith(parent));
}

TEST(Image, TranslateMovesTheBoundsOverTheSamePixels)
{
    Image::Image const image = MakeFloat({0, 0, 8, 6}, 2);
    Fill(image, Pattern);
    Image::Image const moved = image.translate(Image::Offset{3, -2});
    EXPECT_EQ(moved.bounds(), (Rect{3, -2, 11, 4}));
    EXPECT_TRUE(moved.sharesPixelsWith(image));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(At(moved, x + 3, y - 2, 1), Pattern(x, y, 1));
    // The right edge of 8 would pass the largest int, so the move throws instead of wrapping.
    EXPECT_THROW(image.translate(INT32_MAX, 0), Image::ImageException);
}

TEST(Image, CopyFromCopiesTheIntersectionBetweenLayouts)
{
    Image::Image const planar = MakeFloat({0, 0, 9, 7}, 3);
    Fill(planar, Pattern);
    // Overlaps the planar image in x from 4 to 9 and y from 2 to 7; pixels outside that part must
    // keep the -1 marker.
    Image::Image const interleaved = MakeFloat({4, 2, 14, 12}, 3, CPU(), {Image::kInterleaved, 16, 0});
    Fill(interleaved, [](int, int, int) { return -1.0f; });
    // A second handle to the same pixels: copyFrom writes into the shared memory instead of
    // replacing it, so the result is visible through the const image.
    Image::Image target = interleaved;
    target.copyFrom(planar);
    for (int c = 0; c < 3; ++c)
        for (int y = 2; y < 12; ++y)
            for (int x = 4; x < 14; ++x)
                ASSERT_EQ(At(interleaved, x, y, c), x < 9 && y < 7 ? Pattern(x, y, c) : -1.0f) << x << "," << y;

    Image::Image back = MakeFloat({4, 2, 14, 12}, 3);
    back.copyFrom(interleaved);
    // (13, 11) is the last pixel and was outside the first copy, so its marker travels back; (8,
    // 6) is the last pixel that came from the planar image.
    EXPECT_EQ(At(back, 13, 11, 2), -1.0f);
    EXPECT_EQ(At(back, 8, 6, 2), Pattern(8, 6, 2));

    // Copying an image onto itself is allowed. A different channel count, or a destination with no
    // memory, throws.
    Image::Image self = planar;
    EXPECT_NO_THROW(self.copyFrom(planar));
    Image::Image other = MakeFloat({0, 0, 9, 7}, 2);
    EXPECT_THROW(other.copyFrom(planar), Image::ImageException);
    Image::Image empty;
    EXPECT_THROW(empty.copyFrom(planar), Image::ImageException);
}

TEST(Image, CopyFromAnotherViewOfTheSameMemoryReadsTheOldPixels)
{
    Image::Image image = MakeFloat({0, 0, 640, 480}, 2);
    Fill(image, Pattern);
    // Source and destination overlap, one row apart. A plain top-down copy would read rows it had
    // just overwritten and spread row 0 over the image. Row 0 itself lies outside the moved bounds
    // and keeps its pixels.
    image.copyFrom(image.translate(0, 1)); // image(x, y) = old image(x, y - 1)
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 480; y += 5)
            for (int x = 0; x < 640; x += 7)
                ASSERT_EQ(At(image, x, y, c), Pattern(x, y == 0 ? 0 : y - 1, c)) << x << "," << y;
}

TEST(Image, LargeCopiesAreExact)
{
    Image::Image const source = MakeFloat({0, 0, 640, 480}, 4);
    Fill(source, Pattern);
    // Planar to interleaved, so each of the 1,228,800 samples changes its place in memory and no
    // row can be copied as one block.
    Image::Image destination = MakeFloat({0, 0, 640, 480}, 4, CPU(), {Image::kInterleaved, 1, 0});
    destination.copyFrom(source);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 480; y += 7)
            for (int x = 0; x < 640; x += 3)
                ASSERT_EQ(At(destination, x, y, c), Pattern(x, y, c));
}

// Members are built in the order declared, so the simulated GPU must stay above the reference that
// looks it up; the other way round, at(0) would find no context and throw.
class ImageOnSimulatedGPU : public ::testing::Test {
protected:
    Simulation::ScopedSimulatedGPUs gpus{"opencl"};
    Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
};

TEST_F(ImageOnSimulatedGPU, DistributeToSharesOnTheSameDeviceAndCopiesToAnother)
{
    Image::Image const image = MakeFloat({-2, -3, 30, 20}, 4);
    Fill(image, Pattern);
    EXPECT_TRUE(image.distributeTo(CPU()).sharesPixelsWith(image));

    Image::Image const onGPU = image.distributeTo(gpu);
    EXPECT_EQ(onGPU.device(), &gpu);
    EXPECT_EQ(onGPU.info(), image.info());
    EXPECT_FALSE(onGPU.sharesPixelsWith(image));
    // Pixels on the GPU have no host view, even though the GPU is simulated; they must be
    // distributed to the CPU first.
    EXPECT_THROW(onGPU.hostView(), Image::ImageException);
    EXPECT_TRUE(onGPU.distributeTo(gpu).sharesPixelsWith(onGPU));

    // The round trip is checked at every pixel, including those at negative coordinates.
    Image::Image const back = onGPU.distributeTo(CPU());
    EXPECT_EQ(back.device(), &CPU());
    for (int c = 0; c < 4; ++c)
        for (int y = -3; y < 20; ++y)
            for (int x = -2; x < 30; ++x)
                ASSERT_EQ(At(back, x, y, c), Pattern(x, y, c));

    // Only the description and the device of the new image are checked, not its pixels.
    Image::Image const like = onGPU.makeLike(CPU());
    EXPECT_EQ(like.info(), image.info());
    EXPECT_EQ(like.device(), &CPU());
}

} // namespace
