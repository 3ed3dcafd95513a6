// Host planes as framework images: strides and sharing, fetches on the CPU and on a simulated GPU, refused
// fetches, row images.
#include "BridgeGraph.h"

#include "bridge/zkImageDevice.h"
#include "bridge/zkKRPTembraUtils.h"

#include "KRP/Compute/Context.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Row.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace BridgeTesting;
using namespace Zelkor::KRPSupport;
using Qv::Image::Box;
using Qv::Image::ChannelSet;

// The strides are in bytes: column is the step to the next pixel in a row, row the step to the
// next row, and component the step to the next channel.
struct StrideCase {
    char const* name;
    bool packed;
    std::int64_t column;
    std::int64_t row;
    std::int64_t component;
};

class PlaneStrideTest : public testing::TestWithParam<StrideCase> {};

TEST_P(PlaneStrideTest, FollowsThePlaneLayout)
{
    StrideCase const& c = GetParam();
    Qv::Image::ImagePlane plane(Box(2, 3, 12, 8), c.packed, ChannelSet::rgba());
    // This gives the plane its pixels; PlaneToKRPImage throws for a plane that has none.
    plane.makeWritable();
    KRP::Image::Image const image = PlaneToKRPImage(plane);
    KRP::Image::Layout const& layout = image.firstTile().layout();
    EXPECT_EQ(image.bounds(), (Zelkor::Math::Rect<int>{2, 3, 12, 8}));
    EXPECT_EQ(image.channels(), 4);
    EXPECT_EQ(image.type(), KRP::Pixel::kDataFloat);
    EXPECT_EQ(layout.order, KRP::Image::kExplicitStrides);
    EXPECT_EQ(layout.column.bytes, c.column);
    EXPECT_EQ(layout.row.bytes, c.row);
    EXPECT_EQ(layout.component.bytes, c.component);
    // The layout holds each stride twice, in bytes and in samples, and the two must agree at 4
    // bytes per float.
    EXPECT_EQ(layout.column.samples, c.column / 4);
    EXPECT_EQ(layout.row.samples, c.row / 4);
    EXPECT_EQ(layout.component.samples, c.component / 4);
}

// The box is 10 pixels wide and 5 high with four float channels. Packed, a pixel takes 4 * 4 = 16
// bytes and a row 10 * 16 = 160, with channels 4 bytes apart. Planar, a row takes 10 * 4 = 40
// bytes and the next channel starts a whole plane later, at 40 * 5 = 200.
INSTANTIATE_TEST_SUITE_P(Layouts, PlaneStrideTest,
                         testing::Values(StrideCase{"Packed", true, 16, 160, 4},
                                         StrideCase{"Planar", false, 4, 40, 40 * 5}),
                         [](testing::TestParamInfo<StrideCase> const& info) { return std::string(info.param.name); });

TEST(PlaneToKRPImage, SharesThePlanePixelsAndOutlivesThePlane)
{
    // Declared outside the block so that it is still there when the plane is destroyed.
    KRP::Image::Image image;
    {
        Qv::Image::ImagePlane plane(Box(0, 0, 4, 3), false, ChannelSet::rgb());
        plane.makeWritable();
        plane.writableAt(1, 2, 2) = 5.0f;
        image = PlaneToKRPImage(plane);
        EXPECT_EQ(*image.hostView().at<float>(1, 2, 2), 5.0f);
        *image.hostView().at<float>(3, 0, 1) = 7.0f;
        // The write went through the image and is read from the plane, so sharing works in both
        // directions.
        EXPECT_EQ(plane.at(3, 0, 1), 7.0f);
    }
    // The plane is gone, but its samples can still be read, so the image must keep the pixel
    // memory alive itself.
    EXPECT_EQ(*image.hostView().at<float>(1, 2, 2), 5.0f);
    EXPECT_EQ(Zelkor::QLX::ImageManagement::GetDevice(image), &FetchCPUContext(true)->device(0));
}

TEST(PlaneToKRPImage, APlaneWithoutPixelsIsRefused)
{
    // makeWritable is left out on purpose, so the plane has a box and channels but no pixels.
    Qv::Image::ImagePlane plane(Box(0, 0, 4, 3), false, ChannelSet::rgb());
    EXPECT_THROW(PlaneToKRPImage(plane), Zelkor::Base::Exception);
}

TEST(FetchKRPImage, GivesTheChannelsInHostOrderSharingTheHostPlane)
{
    BridgeGraph g;
    ContextPtr cpu = g.base->cpuContext;
    KRP::Image::Image image;
    // The channels are listed out of order to show that the order of this list does not decide the
    // order in the image.
    ChannelSet const channels{Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_Blue, Qv::Image::Chan_Red};
    ASSERT_TRUE(FetchKRPImage(g.base, cpu, image, 0, Box(1, 1, 5, 4), channels));
    EXPECT_EQ(image.bounds(), (Zelkor::Math::Rect<int>{1, 1, 5, 4}));
    ASSERT_EQ(image.channels(), 3);
    EXPECT_TRUE(g.base->dataIsOnCPU(image));
    // The view is addressed with the plane's own coordinates, so the loops run over 1..4 and 1..3
    // rather than from 0.
    KRP::Kernel::ImageView const view = image.hostView();
    // Host order: red (pattern component 0), blue (2), disparityL.x (4).
    int const components[] = {0, 2, 4};
    for (int c = 0; c < 3; ++c)
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 5; ++x)
                EXPECT_EQ(*view.at<float>(x, y, c), PatternNode::Value(x, y, components[c], 1)) << x << "," << y;
}

TEST(FetchKRPImage, ANegativeInputFetchesTheNodeItself)
{
    BridgeGraph g;
    auto* source = g.graph.node("source")->iop();
    // The node is fetched directly, so the test itself gives it a context and validates it before
    // the fetch.
    source->setOutputContext(g.graph.context(1.0, 2));
    source->validate(true);
    ContextPtr cpu = FetchCPUContext(true);
    KRP::Image::Image image;
    ASSERT_TRUE(FetchKRPImage(source, cpu, image, -1, Box(0, 0, 8, 6), ChannelSet(Qv::Image::Chan_Green)));
    // The last argument, 2, matches the second argument of the context set above, so the fetch
    // used that context.
    EXPECT_EQ(*image.hostView().at<float>(7, 5, 0), PatternNode::Value(7, 5, 1, 2));
}

// fetched is the expected return value. What counts is the overlap of the two boxes, not the size
// of the request.
struct RefusalCase {
    char const* name;
    Box sourceBox;
    Box request;
    bool fetched;
};

class FetchRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(FetchRefusalTest, NarrowInOneDirectionIsFetchedAndTinyOrEmptyIsRefused)
{
    RefusalCase const& c = GetParam();
    BridgeGraph g(c.sourceBox);
    ContextPtr cpu = g.base->cpuContext;
    KRP::Image::Image const sentinel(KRP::Image::Info({0, 0, 2, 2}, 1, KRP::Pixel::kDataFloat), cpu->device(0));
    // The output starts as a copy that shares the sentinel's pixels, so any replacement by a
    // refused fetch can be detected.
    KRP::Image::Image image = sentinel;
    EXPECT_EQ(FetchKRPImage(g.base, cpu, image, 0, c.request, ChannelSet::rgba()), c.fetched);
    if (!c.fetched) {
        EXPECT_TRUE(image.sharesPixelsWith(sentinel));
    }
}

// An overlap is refused when it is empty or a single pixel, while one pixel in just one direction
// is enough. The request (7, 5, 20, 20) is large, but only x 7..8 and y 5..6 lie inside the
// source, which leaves 1 x 1.
INSTANTIATE_TEST_SUITE_P(
    Boxes, FetchRefusalTest,
    testing::Values(RefusalCase{"OneByFive", Box(0, 0, 8, 6), Box(3, 0, 4, 5), true},
                    RefusalCase{"FiveByOne", Box(0, 0, 8, 6), Box(0, 2, 5, 3), true},
                    RefusalCase{"OneByOne", Box(0, 0, 8, 6), Box(3, 3, 4, 4), false},
                    RefusalCase{"IntersectionOneByOne", Box(0, 0, 8, 6), Box(7, 5, 20, 20), false},
                    RefusalCase{"NoOverlapWide", Box(0, 0, 8, 6), Box(0, 10, 8, 12), false},
                    RefusalCase{"NoOverlapHigh", Box(0, 0, 8, 6), Box(10, 0, 12, 6), false},
                    RefusalCase{"EmptySource", Box(0, 0, 0, 0), Box(0, 0, 8, 6), false}),
    [](testing::TestParamInfo<RefusalCase> const& info) { return std::string(info.param.name); });

TEST(FetchKRPImage, RefusesWithoutChannelsContextOrInput)
{
    BridgeGraph g;
    ContextPtr cpu = g.base->cpuContext;
    ContextPtr none;
    KRP::Image::Image image;
    // Each call here lacks one thing: the channels, the context, an existing input, or an input
    // that is not Black.
    EXPECT_FALSE(FetchKRPImage(g.base, cpu, image, 0, Box(0, 0, 8, 6), ChannelSet()));
    EXPECT_FALSE(FetchKRPImage(g.base, none, image, 0, Box(0, 0, 8, 6), ChannelSet::rgba()));
    EXPECT_FALSE(FetchKRPImage(g.base, cpu, image, 7, Box(0, 0, 8, 6), ChannelSet::rgba()));
    EXPECT_FALSE(FetchKRPImage(g.base, cpu, image, 1, Box(0, 0, 8, 6), ChannelSet::rgba())) << "a Black input";
    // The image is passed to all four refused fetches and must come out of them still empty.
    EXPECT_TRUE(image.isEmpty());
}

TEST(FetchKRPImage, OnAGPUContextTheImageIsCopiedToTheGPU)
{
    // Must come before the graph, whose base node picks up its GPU context when it is built.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl:1");
    BridgeGraph g;
    ASSERT_TRUE(g.base->gpuContext);
    ContextPtr gpu = g.base->gpuContext;
    KRP::Image::Image image;
    ASSERT_TRUE(FetchKRPImage(g.base, gpu, image, 0, Box(0, 0, 8, 6), ChannelSet::rgb()));
    EXPECT_EQ(Zelkor::QLX::ImageManagement::GetDevice(image), &gpu->device(0));
    EXPECT_FALSE(g.base->dataIsOnCPU(image));
    EXPECT_EQ(image.memoryDomain(), Zelkor::Device::kBufferMemoryDomain);
    EXPECT_EQ(image.bounds(), (Zelkor::Math::Rect<int>{0, 0, 8, 6}));
    EXPECT_EQ(image.channels(), 3);
    EXPECT_EQ(image.type(), KRP::Pixel::kDataFloat);
    // The pixels are in device memory, so they are copied back to the CPU before a host view reads
    // them.
    KRP::Image::Image const back = image.distributeTo(g.base->cpuContext->device(0));
    EXPECT_EQ(*back.hostView().at<float>(6, 4, 2), PatternNode::Value(6, 4, 2, 1));
}

TEST(RowImages, ViewTheCallersSamplesFromPixelX)
{
    float samples[12];
    for (int i = 0; i < 12; ++i) samples[i] = float(i);
    KRP::Compute::Device* cpu = &FetchCPUContext(true)->device(0);
    // Pixel 0 is the first sample at the pointer given, here samples[3], so pixel 6 reads
    // samples[9].
    KRP::Image::Image const image = RowBufferToKRPImage(cpu, samples + 3, 0, 7);
    EXPECT_EQ(image.bounds(), (Zelkor::Math::Rect<int>{0, 0, 7, 1}));
    EXPECT_EQ(image.channels(), 1);
    EXPECT_EQ(*image.hostView().at<float>(0, 0), 3.0f);
    EXPECT_EQ(*image.hostView().at<float>(6, 0), 9.0f);
    // An empty range, where both ends are 4, is refused, and so is a null buffer in the next line.
    EXPECT_THROW(RowBufferToKRPImage(cpu, samples, 4, 4), Zelkor::Base::Exception);
    EXPECT_THROW(RowBufferToKRPImage(cpu, nullptr, 0, 4), Zelkor::Base::Exception);
}

TEST(RowImages, ViewAChannelOfAHostRowWithinItsSpan)
{
    KRP::Compute::Device* cpu = &FetchCPUContext(true)->device(0);
    Qv::Image::Row row(2, 12);
    float* red = row.writable(Qv::Image::Chan_Red);
    // The row's pointer is indexed by absolute x, so valid indices start at 2, where the row
    // begins, and not at 0.
    for (int x = 2; x < 12; ++x) red[x] = float(x);
    // The const row selects the read-only form. The range 3..10 becomes an image of width 7 that
    // starts at 0, so its pixel 0 is x = 3 in the row.
    KRP::Image::Image const view = RowToKRPImage(cpu, std::as_const(row), Qv::Image::Chan_Red, 3, 10);
    EXPECT_EQ(view.bounds(), (Zelkor::Math::Rect<int>{0, 0, 7, 1}));
    EXPECT_EQ(*view.hostView().at<float>(0, 0), 3.0f);
    EXPECT_EQ(*view.hostView().at<float>(6, 0), 9.0f);

    // A non-const row gives an image that writes into the row: pixel 1 of a range starting at 4 is
    // x = 5.
    KRP::Image::Image const writable = RowToKRPImage(cpu, row, Qv::Image::Chan_Green, 4, 6);
    *writable.hostView().at<float>(1, 0) = 8.0f;
    EXPECT_EQ(row[Qv::Image::Chan_Green][5], 8.0f);

    // The range must lie within the row's span of 2..12. This one starts a pixel too early, the
    // next ends a pixel too late, and the last two fail for an empty range and for Chan_Black.
    EXPECT_THROW(RowToKRPImage(cpu, std::as_const(row), Qv::Image::Chan_Red, 1, 5), Zelkor::Base::Exception);
    EXPECT_THROW(RowToKRPImage(cpu, row, Qv::Image::Chan_Red, 3, 13), Zelkor::Base::Exception);
    EXPECT_THROW(RowToKRPImage(cpu, row, Qv::Image::Chan_Red, 5, 5), Zelkor::Base::Exception);
    EXPECT_THROW(RowToKRPImage(cpu, row, Qv::Image::Chan_Black, 3, 5), Zelkor::Base::Exception);
}

} // namespace
