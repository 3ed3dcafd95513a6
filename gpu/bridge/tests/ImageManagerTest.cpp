// The image manager: empty results, sub-images linked to the image owning the pixels, lifetimes, copies and
// the switch of a context to another device.
#include "bridge/zkImageManager.h"
#include "bridge/zkKRPSettings.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace Zelkor::QLX::ImageManagement;

// The tests compare devices by address, so they all take the CPU device from here.
KRP::Compute::Device* Cpu() { return &Zelkor::KRPSupport::FetchCPUContext(true)->device(0); }

// The bounds are a minimum and a maximum corner, the maximum exclusive: {0, 0, 4, 4} has 16 pixels
// and {5, 5, 5, 5} none.
KRP::Image::Info FloatInfo(Zelkor::Math::Rect<int> const& bounds, int channels = 1)
{
    return KRP::Image::Info(bounds, channels, KRP::Pixel::kDataFloat);
}

// A pointer as the reports write it.
std::string Text(void const* pointer)
{
    std::ostringstream text;
    text << pointer;
    return text.str();
}

TEST(ImageManager, RequestsThatCannotBeServedGiveTheOneEmptyImage)
{
    {
        KRP::Simulation::ScopedSimulatedGPUs gpus("opencl:1");
        Zelkor::KRPSupport::KRPSettings settings;
        KRP::Compute::Device* gpu = &settings.gpuContext->device(0);
        // The GPU exists but no MemoryContext was made for it. A request is then answered with the
        // shared empty image, not with null or an exception.
        ImagePtr const first = GetImagePtr(gpu, FloatInfo({0, 0, 4, 4}));
        EXPECT_EQ(first, GetEmptyImagePtr()) << "no memory context for the device";
        // The same pointer comes back each time, so callers can recognise a failed request by
        // comparing with GetEmptyImagePtr().
        EXPECT_EQ(GetImagePtr(gpu, FloatInfo({0, 0, 4, 4})), first);
    }
    MemoryContext context(Cpu());
    EXPECT_EQ(GetImagePtr(Cpu(), FloatInfo({5, 5, 5, 5})), GetEmptyImagePtr());
    EXPECT_EQ(GetImagePtr(nullptr, FloatInfo({0, 0, 4, 4})), GetEmptyImagePtr());
    ImagePtr const image = GetImagePtr(Cpu(), FloatInfo({0, 0, 4, 4}));
    ASSERT_NE(image, GetEmptyImagePtr());
    EXPECT_EQ(GetDevice(image), Cpu());
    // One column wider than the image: such a request is refused, not clipped.
    EXPECT_EQ(GetSubImagePtr(image, {0, 0, 5, 4}), GetEmptyImagePtr());
    // Asking for the full bounds returns the image itself and creates no view.
    EXPECT_EQ(GetSubImagePtr(image, {0, 0, 4, 4}), image);
    EXPECT_EQ(GetDevice(ImagePtr()), nullptr);
}

TEST(ImageManager, SubImagesShareAndKeepTheOwnerOfThePixelsAlive)
{
    MemoryContext context(Cpu());
    ImagePtr parent = GetImagePtr(Cpu(), FloatInfo({0, 0, 8, 8}));
    *parent->hostView().at<float>(0, 0) = 3.0f;
    ImagePtr middle = GetSubImagePtr(parent, {0, 0, 6, 6});
    // A view of a view. Its link skips the middle image and names the one that owns the pixels, so
    // the middle handle can go without breaking a chain.
    ImagePtr const inner = GetSubImagePtr(middle, {2, 2, 6, 6});
    ImagePtr linked;
    ASSERT_TRUE(context.findSubImageLink(inner.get(), linked));
    EXPECT_EQ(linked, parent) << "linked to the image that owns the pixels";
    std::weak_ptr<KRP::Image::Image> const watch = parent;
    parent.reset();
    middle.reset();
    EXPECT_FALSE(watch.expired());
    // The view's first pixel, (2, 2) in its own coordinates, lies at the start of the shared
    // buffer. It therefore reads the 3 written at (0, 0) of the parent, not the parent's pixel (2,
    // 2).
    EXPECT_EQ(*inner->hostView().at<float>(2, 2), 3.0f) << "a view addresses the buffer from its start";
}

TEST(ImageManager, CopiesBetweenImagesOfTheSameMemoryDoNothing)
{
    MemoryContext context(Cpu());
    ImagePtr const managed = GetImagePtr(Cpu(), FloatInfo({0, 0, 2, 2}));
    *managed->hostView().at<float>(1, 1) = 9.0f;
    // Made directly and not through the manager, so it has pixels of its own and the copy below
    // has to move the 9 across.
    KRP::Image::Image const target(FloatInfo({0, 0, 2, 2}), *Cpu());
    CopyManaged(managed, target);
    EXPECT_EQ(*target.hostView().at<float>(1, 1), 9.0f);
    // Source and target are one and the same image here, which the copy has to accept.
    EXPECT_NO_THROW(CopyManaged(managed, *managed));
    // Given an existing image instead of an Info, GetImagePtr() returns a managed image on the
    // same pixels and does not copy them.
    ImagePtr const shared = GetImagePtr(Cpu(), *managed);
    EXPECT_TRUE(shared->sharesPixelsWith(*managed));
}

TEST(ImageManager, ASwitchedContextAllocatesOnItsNewDevice)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda:1");
    Zelkor::KRPSupport::KRPSettings settings;
    KRP::Compute::Device* gpu = &settings.gpuContext->device(0);
    MemoryContext context(gpu);
    ImagePtr const before = GetImagePtr(gpu, FloatInfo({0, 0, 4, 4}));
    ASSERT_EQ(GetDevice(before), gpu);
    ImagePtr const sub = GetSubImagePtr(before, {0, 0, 2, 2});
    // The switch changes the images in place, so handles taken earlier stay valid and report the
    // new device.
    ImageManager::TriggerSwitch(gpu, Cpu());
    EXPECT_EQ(GetDevice(before), Cpu()) << "the images moved with their context";
    EXPECT_EQ(GetDevice(sub), Cpu());
    // The sub-image has to follow its parent onto the new memory; if it were copied separately,
    // writes to one would no longer show in the other.
    EXPECT_TRUE(sub->sharesPixelsWith(*before));
    // Callers go on asking with the GPU's pointer. The context is still found by its original
    // device, while the memory comes from its current one.
    EXPECT_EQ(GetDevice(GetImagePtr(gpu, FloatInfo({0, 0, 4, 4}))), Cpu());
    EXPECT_EQ(context.getOriginalDevice(), gpu);
    EXPECT_EQ(context.getDevice(), Cpu());
}

TEST(ImageManager, ReportsListTheContextsWithTheirImagesAndSubImages)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda:1");
    Zelkor::KRPSupport::KRPSettings settings;
    KRP::Compute::Device* gpu = &settings.gpuContext->device(0);
    MemoryContext context(gpu);
    ImagePtr const image = GetImagePtr(gpu, FloatInfo({0, 0, 4, 3}, 2));
    ImagePtr const sub = GetSubImagePtr(image, {1, 1, 3, 2});
    std::string const onDevice = " " + Text(image->device());
    // Addresses differ from run to run, so the expected text is put together from the live
    // pointers. The sub-image's line also names the image that owns its pixels.
    std::string const contextReport =
        "\tContext [device: " + Text(gpu) + ", original: " + Text(gpu) + "] \n" +
        "\tContext images: (1)\n" +
        "\t\t" + Text(image.get()) + ": [ 0, 0, 4, 3], Float32, 2 components" + onDevice + "\n" +
        "\tContext sub images: (1)\n" +
        "\t\t" + Text(sub.get()) + ": [ 1, 1, 3, 2], Float32, 2 components" + onDevice + "(part of " +
        Text(image.get()) + ")\n";
    testing::internal::CaptureStdout();
    context.info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), contextReport);

    testing::internal::CaptureStdout();
    ImageManager::Info();
    std::string const report = testing::internal::GetCapturedStdout();
    std::string const head =
        "============== IMAGE MANAGER ==============\nHost device: " + Text(GetHostDevice()) + "\nContext map: ";
    // The manager's report covers every context it knows, so only its head and the block of this
    // device are compared, not the whole text.
    EXPECT_EQ(report.substr(0, head.size()), head);
    EXPECT_NE(report.find("Device: " + Text(gpu) + "\nContexts: 1\nContext [0]: " + Text(&context) + "\n" +
                          contextReport),
              std::string::npos)
        << report;
}

TEST(ImageManager, TheSwitchToTheHostDeviceMovesTheFirstContextOfADevice)
{
    // The host device is global state. It is kept here and put back at the end, so that the null
    // and CPU settings below don't reach other tests.
    KRP::Compute::Device* const savedHost = GetHostDevice();
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl:1");
    Zelkor::KRPSupport::KRPSettings settings;
    KRP::Compute::Device* gpu = &settings.gpuContext->device(0);
    MemoryContext context(gpu);
    ImagePtr const image = GetImagePtr(gpu, FloatInfo({0, 0, 2, 2}));
    // The value is written on the CPU and copied to the GPU image, so that the pixels exist there
    // before the switch and can be looked for after it.
    KRP::Image::Image const values(FloatInfo({0, 0, 2, 2}), *Cpu());
    *values.hostView().at<float>(1, 1) = 4.0f;
    image->copyFrom(values);

    // Without a host device the request is ignored and the image stays on the GPU.
    SetHostDevice(nullptr);
    ImageManager::TriggerSwitchToHostDevice(gpu);
    EXPECT_EQ(GetDevice(image), gpu) << "no host device to switch to";

    SetHostDevice(Cpu());
    EXPECT_EQ(GetHostDevice(), Cpu());
    // The CPU has no memory context in this test, so nothing is found to move, and the GPU's
    // context must not be touched in its place.
    ImageManager::TriggerSwitchToHostDevice(Cpu());
    EXPECT_EQ(GetDevice(image), gpu) << "a device without a context moves nothing";
    ImageManager::TriggerSwitchToHostDevice(gpu);
    EXPECT_EQ(GetDevice(image), Cpu());
    // The switch carries the pixels along: the 4 copied to the GPU can be read on the CPU.
    EXPECT_EQ(*image->hostView().at<float>(1, 1), 4.0f);
    EXPECT_EQ(context.getDevice(), Cpu());
    EXPECT_EQ(GetDevice(GetImagePtr(gpu, FloatInfo({0, 0, 2, 2}))), Cpu()) << "later allocations follow";
    SetHostDevice(savedHost);
}

TEST(ImageManager, ImagesOutliveTheirContext)
{
    // Declared outside the block, so that both handles are still held when the context is
    // destroyed.
    ImagePtr image;
    ImagePtr sub;
    {
        MemoryContext context(Cpu());
        image = GetImagePtr(Cpu(), FloatInfo({0, 0, 4, 4}));
        sub = GetSubImagePtr(image, {0, 0, 2, 2});
        *image->hostView().at<float>(1, 1) = 6.0f;
    }
    EXPECT_EQ(GetImagePtr(Cpu(), FloatInfo({0, 0, 4, 4})), GetEmptyImagePtr()) << "no context left for the CPU";
    // The same request succeeded inside the block. Making a sub-image needs the context that
    // manages its parent, even if the parent's pixels still exist.
    EXPECT_EQ(GetSubImagePtr(image, {0, 0, 2, 2}), GetEmptyImagePtr()) << "the image is no longer managed";
    EXPECT_EQ(*sub->hostView().at<float>(1, 1), 6.0f);
    image.reset();
    // The sub-image starts at (0, 0) like its parent, so (1, 1) is the same pixel in both, and it
    // stays readable after the last handle to the parent is gone.
    EXPECT_EQ(*sub->hostView().at<float>(1, 1), 6.0f) << "the sub-image holds the pixels";
}

} // namespace
