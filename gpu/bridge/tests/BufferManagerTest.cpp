// The scratch-image manager: modes, the fall-back mid-render keeping earlier images, the reset, names,
// views keeping the parent's strides, the memory reports, tuples and the scoped handles.
#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManagedImageTuple.h"
#include "bridge/krpBufferManager.h"
#include "bridge/zkKRPSettings.h"
#include "imageops/krpSetAndMask.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkDeviceException.h"
#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace KRP::Utils::BufferManagement;
using KRP::Simulation::ScopedSimulatedGPUs;

// Tests compare the whole captured output with this line, so a match also shows that the warning
// was printed exactly once.
char const* const kFallbackLine = "Warning: not enough memory on GPU, switching to CPU.\n";

// One simulated GPU (with the given faults) and the CPU, as a node's render has them.
class ManagerTest : public testing::Test {
protected:
    // The simulated GPUs are put in place before the settings are made, because gpu() takes its
    // device from the context those settings hold. The fault string decides which device
    // operations fail; an empty one asks for none.
    void useGPU(char const* faults)
    {
        _gpus.emplace("opencl:1", faults);
        _settings.emplace();
        ASSERT_TRUE(_settings->gpuContext);
    }
    // Needs useGPU() first, since it reads the settings made there. cpu() has no such condition,
    // so CPU-only tests skip that call.
    KRP::Compute::Device& gpu() { return _settings->gpuContext->device(0); }
    KRP::Compute::Device& cpu() { return Zelkor::KRPSupport::FetchCPUContext(true)->device(0); }

    // A CPU image whose pixel (x, y, c) holds x + 100 y + 10000 c.
    KRP::Image::Image pattern(Rect const& bounds, int channels)
    {
        // The weights keep x, y and channel apart for the small bounds used here, so one sample
        // shows that a pixel kept its place: (5, 3) in channel 1 is 5 + 300 + 10000 = 10305. The r
        // and t bounds are exclusive.
        KRP::Image::Image image(KRP::Image::Info(bounds, channels, KRP::Pixel::kDataFloat), cpu());
        KRP::Kernel::ImageView const view = image.hostView();
        for (int c = 0; c < channels; ++c)
            for (int y = bounds.y; y < bounds.t; ++y)
                for (int x = bounds.x; x < bounds.r; ++x) *view.at<float>(x, y, c) = float(x + 100 * y + 10000 * c);
        return image;
    }

    // Members are destroyed in reverse order, so the settings and their GPU context go before the
    // simulated GPUs they were made from. Keep this order.
    std::optional<ScopedSimulatedGPUs> _gpus;
    std::optional<Zelkor::KRPSupport::KRPSettings> _settings;
};

// CPU mode means that the manager's target is the CPU. It is not the same as currently working on
// the CPU: after a reset a GPU manager uses the CPU but still has the GPU as its target, so both
// queries return false.
TEST_F(ManagerTest, ACPUManagerIsInCPUModeAndAResetGPUManagerIsNot)
{
    BufferManager cpuManager(cpu(), cpu());
    EXPECT_TRUE(cpuManager.isInCPUMode());
    EXPECT_TRUE(cpuManager.isOnTargetDevice());
    useGPU("");
    BufferManager manager(gpu(), cpu());
    EXPECT_FALSE(manager.isInCPUMode());
    EXPECT_TRUE(manager.isOnTargetDevice());
    manager.resetToCPU(false);
    EXPECT_FALSE(manager.isOnTargetDevice());
    EXPECT_FALSE(manager.isInCPUMode());
    EXPECT_EQ(manager.getCurrentDevice(), &cpu());
}

TEST_F(ManagerTest, AFailedGPUAllocationFallsBackKeepingEarlierImages)
{
    // Two allocations succeed on the GPU (the source's copy and "b"), the third fails.
    useGPU("alloc-fail-after=2");
    BufferManager manager(gpu(), cpu());
    Rect const bounds{0, 0, 6, 4};
    manager.setImage("a", pattern(bounds, 2));
    manager.addImage("b", bounds, 1, KRP::Pixel::kDataFloat);
    EXPECT_EQ(manager.getImage("a").device(), &gpu());
    // The capture spans the failing call and the one after it. A single warning therefore shows
    // that "c" triggered the fall-back and that "d" went straight to the CPU without another.
    testing::internal::CaptureStdout();
    KRP::Image::Image const& c = manager.addImage("c", bounds, 3, KRP::Pixel::kDataFloat);
    manager.addImage("d", bounds, 1, KRP::Pixel::kDataFloat);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kFallbackLine);
    EXPECT_EQ(manager.getCurrentDevice(), &cpu());
    EXPECT_FALSE(manager.isOnTargetDevice());
    EXPECT_FALSE(manager.isInCPUMode());
    // The reference returned by the failing call must name the image made by the retry on the CPU,
    // not the attempt on the GPU.
    EXPECT_EQ(c.device(), &cpu());
    EXPECT_EQ(c.channels(), 3);
    for (char const* name : {"a", "b", "c", "d"}) EXPECT_EQ(manager.getImage(name).device(), &cpu()) << name;
    KRP::Kernel::ImageView const a = manager.getImage("a").hostView();
    // Reading the last pixel of the last channel checks that the contents of "a" were carried
    // over, not just its name and size.
    EXPECT_EQ(*a.at<float>(5, 3, 1), 5.0f + 300.0f + 10000.0f);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu()), 0);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&cpu()), 4);
}

TEST_F(ManagerTest, TuplesMoveWithTheFallBackAndPerRectangleTuplesAreRebuilt)
{
    // The two elements of "pyramid" and the first rectangle of "levels" use up the three
    // allocations. The 4 by 4 rectangle then fails with its tuple half made, so "levels" has to be
    // built again from the start on the CPU.
    useGPU("alloc-fail-after=3");
    BufferManager manager(gpu(), cpu());
    manager.addImageTuple("pyramid", {0, 0, 8, 8}, 1, 2, KRP::Pixel::kDataFloat);
    testing::internal::CaptureStdout();
    ImageTuple const& levels = manager.addImageTuple("levels", std::vector<Rect>{{0, 0, 8, 8}, {0, 0, 4, 4}}, 2,
                                                     KRP::Pixel::kDataFloat, {}, 0,
                                                     Zelkor::Device::kBufferMemoryDomain);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kFallbackLine);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1].bounds(), (Rect{0, 0, 4, 4}));
    EXPECT_EQ(levels.computingDevice(), &cpu());
    // The tuple finished before the failure has to move as well; its last element is checked.
    EXPECT_EQ(manager.getImageTuple("pyramid").computingDeviceAt(1), &cpu());
}

TEST_F(ManagerTest, AFailureOnTheCPUIsTriedOnceMoreAndThenReachesTheCaller)
{
    BufferManager manager(cpu(), cpu());
    std::uint64_t const savedQuota = cpu().quota();
    // The quota leaves 1024 bytes free, while the image needs 1000 * 1000 * 4 floats, or
    // 16,000,000 bytes. Both the first attempt and the retry must fail.
    cpu().setQuota(cpu().nBytesUsedInTotal() + 1024);
    testing::internal::CaptureStdout();
    EXPECT_THROW(manager.addImage("big", {0, 0, 1000, 1000}, 4, KRP::Pixel::kDataFloat),
                 Zelkor::Device::OutOfMemoryException);
    std::string const out = testing::internal::GetCapturedStdout();
    // The CPU device is used by other tests too, so its quota is restored before the remaining
    // checks.
    cpu().setQuota(savedQuota);
    // The warning appears even though the manager was on the CPU already: the first failure takes
    // the usual fall-back path, and only the second one is thrown to the caller.
    EXPECT_EQ(out, kFallbackLine);
    EXPECT_FALSE(manager.hasImageNamed("big"));
}

TEST_F(ManagerTest, ResetDropsEverythingWithItsWarning)
{
    useGPU("");
    BufferManager manager(gpu(), cpu());
    manager.addImage("a", {0, 0, 4, 4}, 1, KRP::Pixel::kDataFloat);
    manager.addImageTuple("t", 2);
    testing::internal::CaptureStdout();
    // Unlike the fall-back, which carries images to the CPU, a reset discards the entries. The
    // names are gone afterwards and a lookup gives an empty image.
    manager.resetToCPU(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: switching to CPU.\n");
    EXPECT_FALSE(manager.hasImageNamed("a"));
    EXPECT_FALSE(manager.hasImageTupleNamed("t"));
    EXPECT_TRUE(manager.getImage("a").isEmpty());
}

// Lookups, loads and unloads of a name without an entry return empty values instead of throwing,
// and removing such a name does nothing. The last check shows that none of these calls left an
// entry behind.
TEST_F(ManagerTest, UnknownNamesGiveEmptyValues)
{
    BufferManager manager(cpu(), cpu());
    EXPECT_TRUE(manager.getImage("nothing").isEmpty());
    EXPECT_TRUE(manager.getImage("nothing", Rect{0, 0, 2, 2}).isEmpty());
    EXPECT_TRUE(manager.getImageTuple("nothing", Rect{0, 0, 2, 2}).empty());
    EXPECT_TRUE(manager.unloadImageFromTargetDevice("nothing").isEmpty());
    EXPECT_TRUE(manager.loadImageTupleToTargetDevice("nothing").empty());
    EXPECT_NO_THROW(manager.removeImage("nothing"));
    EXPECT_FALSE(manager.hasImageNamed("nothing"));
}

TEST_F(ManagerTest, ViewsKeepTheParentStrideAndStartAtTheBufferStart)
{
    BufferManager manager(cpu(), cpu());
    KRP::Image::Image const& whole = manager.addImage("whole", {0, 0, 200, 100}, 1, KRP::Pixel::kDataFloat);
    KRP::Image::Image const view = manager.getImage("whole", Rect{0, 0, 100, 50});
    EXPECT_EQ(view.bounds(), (Rect{0, 0, 100, 50}));
    // The view is 100 wide but steps from row to row by the bytes of the 200 wide parent. Code
    // that computes a row step from the view's own width would read the wrong pixels.
    EXPECT_EQ(view.firstTile().layout().row.bytes, whole.firstTile().layout().row.bytes);
    EXPECT_GE(view.firstTile().layout().row.samples, 200);
    EXPECT_TRUE(view.sharesPixelsWith(whole));
    // A rectangle one pixel wider than the buffer gives an empty image, although its 50 rows would
    // fit.
    EXPECT_TRUE(manager.getImage("whole", Rect{0, 0, 201, 50}).isEmpty());
    // The rectangle's origin is only a label for the buffer start. This one reaches x = 110 and y
    // = 60, and its pixel (10, 10) has the same address as pixel (0, 0) of the whole image.
    KRP::Image::Image const moved = manager.getImage("whole", Rect{10, 10, 110, 60});
    EXPECT_EQ(moved.hostView().at<float>(10, 10), whole.hostView().at<float>(0, 0));
}

TEST_F(ManagerTest, TupleViewsNeedOneRectanglePerElement)
{
    BufferManager manager(cpu(), cpu());
    manager.addImageTuple("t", {0, 0, 8, 8}, 1, 2, KRP::Pixel::kDataFloat);
    // Rectangles are matched to elements by position, so the second one sizes the view of element
    // 1. A list with one rectangle for two elements throws.
    ImageTuple const views = manager.getImageTuple("t", std::vector<Rect>{{0, 0, 4, 4}, {0, 0, 2, 2}});
    EXPECT_EQ(views[1].bounds(), (Rect{0, 0, 2, 2}));
    EXPECT_THROW(manager.getImageTuple("t", std::vector<Rect>{{0, 0, 4, 4}}), Zelkor::Base::Exception);
}

TEST_F(ManagerTest, SetImageInImageTupleKeepsTheImageAndChecksTheIndex)
{
    BufferManager manager(cpu(), cpu());
    KRP::Image::Image const image = pattern({0, 0, 3, 3}, 1);
    // Setting an element of an unknown tuple creates a tuple just long enough for the index: index
    // 2 gives three elements, of which the first two stay empty.
    ImageTuple const& made = manager.setImageInImageTuple("new", image, 2);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_TRUE(made[0].isEmpty());
    EXPECT_TRUE(made[2].sharesPixelsWith(image));
    manager.setImageInImageTuple("new", image, 0);
    EXPECT_TRUE(manager.getImageTuple("new")[0].sharesPixelsWith(image));
    // An existing tuple does not grow. With three elements, index 3 is out of range just as -1 is.
    EXPECT_THROW(manager.setImageInImageTuple("new", image, 3), Zelkor::Base::Exception);
    EXPECT_THROW(manager.setImageInImageTuple("new", image, -1), Zelkor::Base::Exception);
    EXPECT_THROW(manager.setImageInImageTuple("other", image, -1), Zelkor::Base::Exception);
    // The index is checked before a tuple is created, so a refused call leaves no entry under the
    // new name.
    EXPECT_FALSE(manager.hasImageTupleNamed("other"));
}

TEST_F(ManagerTest, LoadAfterTheFallBackStaysOnTheCPUAndUnloadKeepsTheCurrentDevice)
{
    useGPU("");
    BufferManager manager(gpu(), cpu());
    manager.setImage("a", pattern({0, 0, 4, 4}, 1));
    // Unloading moves this one image and leaves the manager's current device alone, which is why
    // the next load can bring it back to the GPU.
    EXPECT_EQ(manager.unloadImageFromTargetDevice("a").device(), &cpu());
    EXPECT_EQ(manager.getCurrentDevice(), &gpu());
    EXPECT_EQ(manager.loadImageToTargetDevice("a").device(), &gpu());
    manager.distributeToCPU(false);
    // After the fall-back, loading means loading to the current device, now the CPU. The pixel
    // check below expects 3 + 3 * 100 = 303 after all the moves.
    EXPECT_EQ(manager.loadImageToTargetDevice("a").device(), &cpu());
    EXPECT_EQ(*manager.getImage("a").hostView().at<float>(3, 3), 303.0f);
}

TEST_F(ManagerTest, MemoryReports)
{
    useGPU("");
    BufferManager manager(gpu(), cpu());
    manager.addImage("big", {0, 0, 1024, 1024}, 4, KRP::Pixel::kDataFloat);
    // 1024 * 1024 pixels of 4 floats take 16,777,216 bytes, exactly 16 MB at 1,048,576 bytes each.
    EXPECT_EQ(manager.memoryUsageInMB(&gpu()), 16);
    testing::internal::CaptureStdout();
    manager.info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[BufferManager] -> GPU [16 MB] , CPU [0 MB]\n");

    BufferManager cpuManager(cpu(), cpu());
    cpuManager.addImage("a", {0, 0, 1000, 1000}, 1, KRP::Pixel::kDataFloat);
    // 1000 * 1000 floats take 4,000,000 bytes, about 3.8 MB, and the report rounds down to 3.
    EXPECT_EQ(cpuManager.memoryUsageInMB(&cpu()), 3);
    testing::internal::CaptureStdout();
    cpuManager.info();
    // A manager in CPU mode prints one figure without a unit, unlike the two-device form above.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[BufferManager] -> CPU [3]\n");
}

TEST_F(ManagerTest, DetailedReportListsImagesAndTupleElementsByName)
{
    BufferManager manager(cpu(), cpu());
    // "b" is added before "a", so the expected text shows that the listing is sorted by name and
    // not by insertion. The total of 3 counts both images and the single tuple element.
    manager.addImage("b", {1, 2, 3, 4}, 2, KRP::Pixel::kDataFloat);
    manager.addImage("a", {0, 0, 2, 2}, 1, KRP::Pixel::kDataFloat);
    manager.addImageTuple("t", {0, 0, 1, 1}, 3, 1, KRP::Pixel::kDataFloat);
    testing::internal::CaptureStdout();
    manager.detailedInfo();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "===== BufferManager =====\n"
              "-- CPU\n"
              "Images: 3 (approx 0 MB)\n"
              "\t\"a\" -> [ 0, 0, 2, 2], Float32, 1 components\n"
              "\t\"b\" -> [ 1, 2, 3, 4], Float32, 2 components\n"
              "----------------------- in tuples:\n"
              "\t\"t\" [0]-> [ 0, 0, 1, 1], Float32, 3 components\n"
              "=========================\n");
}

TEST_F(ManagerTest, HandlesGetFreshNamesAndRemoveTheirEntries)
{
    BufferManager manager(cpu(), cpu());
    KRP::Image::Info const info({0, 0, 4, 4}, 1, KRP::Pixel::kDataFloat);
    std::string kept;
    {
        BufferManagedImage first(manager, info, {}, 0, Zelkor::Device::kBufferMemoryDomain);
        BufferManagedImage second(manager, info, {}, 0, Zelkor::Device::kBufferMemoryDomain);
        EXPECT_NE(first.name(), second.name());
        // Finding no character outside the digits means that the generated name is made of digits
        // only.
        EXPECT_EQ(first.name().find_first_not_of("0123456789"), std::string::npos);
        EXPECT_TRUE(manager.hasImageNamed(first.name()));
        BufferManagedImageTuple tuple(manager, 2, info, {}, 0, Zelkor::Device::kBufferMemoryDomain);
        EXPECT_EQ(tuple.get().size(), 2u);
        kept = first.name();
        // Clearing removes the manager's entry at once, yet the handle can still tell its name.
        // The other two handles remove theirs when the scope ends, which the checks after the
        // block confirm.
        second.clear();
        EXPECT_FALSE(manager.hasImageNamed(second.name()));
    }
    EXPECT_FALSE(manager.hasImageNamed(kept));
    EXPECT_EQ(manager.numberOfImagesOnDevice(&cpu()), 0);
}

TEST_F(ManagerTest, HandlesWhoseEntriesAResetDroppedAreRefusedAndClearedOnesAreEmpty)
{
    useGPU("");
    BufferManager manager(gpu(), cpu());
    KRP::Image::Info const info({0, 0, 4, 4}, 1, KRP::Pixel::kDataFloat);
    BufferManagedImage image(manager, info, {}, 0, Zelkor::Device::kBufferMemoryDomain);
    BufferManagedImageTuple tuple(manager, 2, info, {}, 0, Zelkor::Device::kBufferMemoryDomain);
    EXPECT_EQ(image.get().device(), &gpu());
    manager.resetToCPU(false);
    // A handle whose entry vanished without its doing throws, so that a render can't go on with an
    // empty image unnoticed. One that was cleared through the handle itself gives an empty image
    // instead, as the last check shows.
    EXPECT_THROW(image.get(), Zelkor::Base::Exception) << "the reset dropped the entry";
    EXPECT_THROW(tuple.get(), Zelkor::Base::Exception);
    // A handle made after the reset works as usual, with its image on the CPU.
    BufferManagedImage again(manager, info, {}, 0, Zelkor::Device::kBufferMemoryDomain);
    EXPECT_EQ(again.get().device(), &cpu());
    again.clear();
    EXPECT_TRUE(again.get().isEmpty());
}

// A buffer, a view of it stored as a tuple element and another stored as an image: one block on the GPU, and
// after the fall-back still one block on the CPU, so a write through one is seen through the others and
// through a view kept from before the fall-back.
TEST_F(ManagerTest, TheFallBackKeepsSharedStorageShared)
{
    // The copy of "buffer" and the two elements of "levels" take the three allocations. The view
    // and the alias stored afterwards share the existing block and need none, so "more" is the one
    // that fails.
    useGPU("alloc-fail-after=3");
    BufferManager manager(gpu(), cpu());
    Rect const frame{2, 1, 8, 5};
    manager.setImage("buffer", pattern({2, 1, 12, 9}, 2));
    KRP::Image::Image const kept = manager.getImage("buffer", frame);
    manager.addImageTuple("levels", std::vector<Rect>{frame, {0, 0, 3, 2}}, 2, KRP::Pixel::kDataFloat, {}, 0,
                          Zelkor::Device::kBufferMemoryDomain);
    // Replaces the element allocated above by the view, leaving a tuple with one element that
    // shares the buffer's block and one that has its own.
    manager.setImageInImageTuple("levels", kept, 0);
    // The alias starts at the same memory as the buffer but calls that pixel (0, 0), where the
    // buffer calls it (2, 1).
    manager.setImage("alias", manager.getImage("buffer", {0, 0, 4, 3}));
    EXPECT_TRUE(manager.getImage("alias").sharesPixelsWith(manager.getImage("buffer")));

    testing::internal::CaptureStdout();
    manager.addImage("more", frame, 1, KRP::Pixel::kDataFloat);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kFallbackLine);

    KRP::Image::Image const& buffer = manager.getImage("buffer");
    KRP::Image::Image const& element = manager.getImageTuple("levels")[0];
    KRP::Image::Image const& alias = manager.getImage("alias");
    ASSERT_EQ(element.device(), &cpu());
    EXPECT_TRUE(element.sharesPixelsWith(buffer));
    EXPECT_TRUE(alias.sharesPixelsWith(buffer));
    EXPECT_EQ(manager.getImageTuple("levels")[1].device(), &cpu());
    EXPECT_EQ(*buffer.hostView().at<float>(11, 8, 1), 11.0f + 800.0f + 10000.0f) << "the pixels came along";

    *element.hostView().at<float>(3, 2, 1) = -1.0f;
    // Pixel (3, 2) lies one column and one row from the buffer's start at (2, 1), so the alias
    // knows it as (1, 1).
    EXPECT_EQ(*buffer.hostView().at<float>(3, 2, 1), -1.0f);
    EXPECT_EQ(*alias.hostView().at<float>(1, 1, 1), -1.0f) << "the alias labels the buffer's start (0, 0)";
    // The kept view still refers to the GPU block. resolve() gives the matching view of the CPU
    // block, with the same bounds and with writes made since the fall-back.
    KRP::Image::Image const resolved = manager.resolve(kept);
    EXPECT_EQ(resolved.bounds(), frame);
    EXPECT_TRUE(resolved.sharesPixelsWith(buffer));
    EXPECT_EQ(*resolved.hostView().at<float>(3, 2, 1), -1.0f);
    EXPECT_TRUE(manager.setImage("again", kept).sharesPixelsWith(buffer)) << "a kept image handed back is resolved";
}

// An image kept from before the fall-back and used as it is, without resolving, would read and write the
// abandoned GPU block, and the result would be lost: every launch and copy refuses it loudly instead.
TEST_F(ManagerTest, AKeptImageUsedWithoutResolvingIsRefused)
{
    // The copy of "buffer" uses the only allocation, so adding "more" triggers the fall-back while
    // the test still holds an image of the old block.
    useGPU("alloc-fail-after=1");
    BufferManager manager(gpu(), cpu());
    Rect const frame{0, 0, 8, 4};
    manager.setImage("buffer", pattern(frame, 1));
    KRP::Image::Image const kept = manager.getImage("buffer");
    EXPECT_FALSE(kept.isRetired());

    testing::internal::CaptureStdout();
    manager.addImage("more", frame, 1, KRP::Pixel::kDataFloat);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kFallbackLine);

    // Only the image held from before is retired. The manager's own entry now refers to the CPU
    // block and can be used as normal.
    EXPECT_TRUE(kept.isRetired());
    EXPECT_FALSE(manager.getImage("buffer").isRetired());
    EXPECT_THROW(KRP::Common::Zero(kept), Zelkor::Base::Exception) << "a launch writing the old block";
    KRP::Image::Image more = manager.getImage("more");
    EXPECT_THROW(more.copyFrom(kept), Zelkor::Base::Exception) << "a copy reading it";
    // Assigning an image shares its block, so the target is retired as well and must not be
    // written.
    KRP::Image::Image target = kept;
    EXPECT_THROW(target.copyFrom(more), Zelkor::Base::Exception) << "nor a copy writing it";
    KRP::Common::Zero(manager.resolve(kept));
    // The pattern had 3 + 200 = 203 here, so a zero proves that the write through the resolved
    // image reached the entry.
    EXPECT_EQ(*manager.getImage("buffer").hostView().at<float>(3, 2, 0), 0.0f) << "the resolved image is the entry";
}

// The device gets its blocks back at the fall-back and the reset, unless an image outside the manager still
// holds one (then it stays until the manager ends, so that the image is recognised).
TEST_F(ManagerTest, DeviceBlocksGoBackUnlessAKeptImageHoldsThem)
{
    useGPU("alloc-fail-after=2");
    {
        BufferManager manager(gpu(), cpu());
        manager.addImage("a", {0, 0, 8, 8}, 1, KRP::Pixel::kDataFloat);
        manager.addImage("b", {0, 0, 8, 8}, 1, KRP::Pixel::kDataFloat);
        testing::internal::CaptureStdout();
        manager.addImage("c", {0, 0, 8, 8}, 1, KRP::Pixel::kDataFloat);
        testing::internal::GetCapturedStdout();
        // "a" and "b" were moved to the CPU and no image outside the manager refers to their GPU
        // blocks, so the device holds nothing even while the manager lives.
        EXPECT_EQ(gpu().nBytesAllocated(), 0u);
    }
    useGPU("");
    KRP::Image::Image kept;
    {
        BufferManager manager(gpu(), cpu());
        manager.addImage("a", {0, 0, 8, 8}, 1, KRP::Pixel::kDataFloat);
        // A view of a quarter of the image is enough to keep its whole block alive.
        kept = manager.getImage("a", {0, 0, 4, 4});
        manager.addImage("b", {0, 0, 8, 8}, 1, KRP::Pixel::kDataFloat);
        manager.resetToCPU(false);
        EXPECT_GT(gpu().nBytesAllocated(), 0u) << "the kept view holds its block";
        // The reset dropped the pixels instead of carrying them over, so there is no CPU block to
        // resolve to.
        EXPECT_THROW(manager.resolve(kept), Zelkor::Base::Exception);
        // Letting go of the view inside the block leaves the manager as the last holder. The
        // device is checked once the manager has ended too.
        kept = KRP::Image::Image();
    }
    EXPECT_EQ(gpu().nBytesAllocated(), 0u);
}

TEST_F(ManagerTest, ResolveRefusesWhatTheCPUDoesNotHold)
{
    // "onGPU" and "wide" are made directly on the device and use both allocations. Storing the
    // corner shares the block of "wide", so the first request to fail is the one for "more".
    useGPU("alloc-fail-after=2");
    KRP::Image::Image const onGPU(KRP::Image::Info({0, 0, 4, 4}, 1, KRP::Pixel::kDataFloat), gpu());
    BufferManager manager(gpu(), cpu());
    KRP::Image::Image const wide(KRP::Image::Info({0, 0, 16, 16}, 1, KRP::Pixel::kDataFloat), gpu());
    manager.setImage("corner", BufferManager::getSubImage(wide, {0, 0, 4, 4}));
    EXPECT_TRUE(manager.resolve(wide).sharesPixelsWith(wide)) << "nothing moved yet";
    testing::internal::CaptureStdout();
    manager.addImage("more", {0, 0, 4, 4}, 1, KRP::Pixel::kDataFloat);
    testing::internal::GetCapturedStdout();
    EXPECT_THROW(manager.resolve(wide), Zelkor::Base::Exception) << "only the corner was carried to the CPU";
    // This 2 by 3 part lies inside the stored 4 by 4 corner, so the CPU block covers it, unlike
    // the full 16 by 16 image.
    EXPECT_EQ(manager.resolve(BufferManager::getSubImage(wide, {0, 0, 2, 3})).device(), &cpu());
    // An image that is already on the CPU and was never given to the manager comes back unchanged.
    KRP::Image::Image const elsewhere = pattern({0, 0, 2, 2}, 1);
    EXPECT_TRUE(manager.resolve(elsewhere).sharesPixelsWith(elsewhere));

    BufferManager second(gpu(), cpu());
    // The image is already on the GPU, so storing it needs no allocation, although new ones would
    // fail by now.
    second.setImage("x", onGPU);
    second.resetToCPU(false);
    EXPECT_THROW(second.resolve(onGPU), Zelkor::Base::Exception);
    EXPECT_THROW(second.setImage("y", onGPU), Zelkor::Base::Exception) << "a dropped image is refused";
    // The refused call must not leave an entry behind under the new name.
    EXPECT_FALSE(second.hasImageNamed("y"));
}

// A failure that is not a lack of memory is named in the warning.
TEST_F(ManagerTest, AFailedTransferIsReportedAsWhatItIs)
{
    useGPU("copy-fail");
    BufferManager manager(gpu(), cpu());
    testing::internal::CaptureStdout();
    // Storing a CPU image in a GPU manager copies its pixels to the device, and that transfer
    // fails here. The image is then stored on the CPU, and the warning quotes the cause instead of
    // speaking of memory.
    KRP::Image::Image const& stored = manager.setImage("a", pattern({0, 0, 4, 4}, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: GPU failed, switching to CPU: Pixel transfer to or from Simulated GPU 0 failed: OpenCL error "
              "CL_OUT_OF_RESOURCES.\n");
    EXPECT_EQ(stored.device(), &cpu());
}

TEST_F(ManagerTest, AHandleOverAnImageOnTheCurrentDeviceSharesIt)
{
    BufferManager manager(cpu(), cpu());
    KRP::Image::Image const image = pattern({0, 0, 4, 4}, 1);
    BufferManagedImage handle(manager, image);
    // The image is already where the manager works, so the handle refers to its pixels and makes
    // no copy.
    EXPECT_TRUE(handle.get().sharesPixelsWith(image));
}

TEST_F(ManagerTest, NewNamesSkipTheNamesInUseOfTheirOwnKind)
{
    BufferManager manager(cpu(), cpu());
    // Names are drawn from std::rand, so seeding again with the same value replays the same
    // sequence. The first two draws can then be predicted in the calls below.
    std::srand(7);
    std::string const first = manager.getRandomName();
    std::string const second = manager.getRandomName();
    ASSERT_NE(first, second);
    manager.addImage(first);
    manager.addImageTuple(second, 1);
    std::srand(7);
    EXPECT_EQ(manager.getNewImageName(), second) << "the first draw is an image's name, the second a tuple's only";
    std::srand(7);
    // The first draw is in use by an image but not by a tuple, so a new tuple may take it.
    EXPECT_EQ(manager.getNewImageTupleName(), first);
}

TEST_F(ManagerTest, DetailedReportOfAGPUManagerListsTheGPUThenTheCPU)
{
    useGPU("");
    BufferManager manager(gpu(), cpu());
    manager.addImage("g", {0, 0, 2, 2}, 1, KRP::Pixel::kDataFloat);
    manager.addImage("c", {0, 0, 3, 1}, 2, KRP::Pixel::kDataFloat);
    // "c" was created on the GPU and is moved alone. The GPU section then counts "g" and the tuple
    // element, 2 in all, and the CPU section counts 1.
    manager.unloadImageFromTargetDevice("c");
    manager.addImageTuple("t", {0, 0, 1, 1}, 3, 1, KRP::Pixel::kDataFloat);
    testing::internal::CaptureStdout();
    manager.detailedInfo();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "===== BufferManager =====\n"
              "-- GPU\n"
              "Images: 2 (approx 0 MB)\n"
              "\t\"g\" -> [ 0, 0, 2, 2], Float32, 1 components\n"
              "----------------------- in tuples:\n"
              "\t\"t\" [0]-> [ 0, 0, 1, 1], Float32, 3 components\n"
              "-- CPU\n"
              "Images: 1 (approx 0 MB)\n"
              "\t\"c\" -> [ 0, 0, 3, 1], Float32, 2 components\n"
              "----------------------- in tuples:\n"
              "=========================\n");
    // With the current device now the CPU, info() uses the short form with one figure, even though
    // the target is still the GPU.
    manager.distributeToCPU(false);
    testing::internal::CaptureStdout();
    manager.info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[BufferManager] -> CPU [0]\n") << "after the fall-back";
}

// Each guarded step, failing on the GPU once an earlier image is there: one warning, everything on the CPU,
// the earlier image's pixels kept and the step done on the CPU.
struct GuardedCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only characters
    // that googletest accepts there.
    char const* name;
    // Makes the one call under test, storing its result as "new". The second argument is a CPU
    // image for steps that need a source.
    std::function<void(BufferManager&, KRP::Image::Image const&)> step;
    // Tells whether "new" ended up on the CPU after the step.
    std::function<bool(BufferManager const&)> stored;
};

class GuardedStepTest : public ManagerTest, public testing::WithParamInterface<GuardedCase> {};

TEST_P(GuardedStepTest, FallsBackOnceAndIsDoneOnTheCPU)
{
    GuardedCase const& c = GetParam();
    // Copying "earlier" to the GPU takes the only allocation, so the first one that the step asks
    // for fails, whichever call it makes.
    useGPU("alloc-fail-after=1");
    BufferManager manager(gpu(), cpu());
    Rect const bounds{0, 0, 5, 3};
    manager.setImage("earlier", pattern(bounds, 2));
    ASSERT_EQ(manager.getImage("earlier").device(), &gpu());
    KRP::Image::Image const source = pattern(bounds, 1);
    testing::internal::CaptureStdout();
    c.step(manager, source);
    // Equality also rules out a second warning, so a step that makes several images must fall back
    // once and finish on the CPU.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kFallbackLine);
    EXPECT_EQ(manager.getCurrentDevice(), &cpu());
    EXPECT_TRUE(c.stored(manager));
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu()), 0);
    // The number of images depends on the step, so only a lower bound is checked; "earlier" is
    // there in each case.
    EXPECT_GE(manager.numberOfImagesOnDevice(&cpu()), 1);
    EXPECT_EQ(*manager.getImage("earlier").hostView().at<float>(4, 2, 1), 4.0f + 200.0f + 10000.0f);
}

bool HasImage(BufferManager const& m) { return m.getImage("new").device() == m.getCPUDevice(); }
bool HasTuple(BufferManager const& m)
{
    // The last element is looked at because setting index 1 of a new tuple leaves element 0 empty.
    // Testing for an empty tuple first keeps the index from becoming -1.
    ImageTuple const& tuple = m.getImageTuple("new");
    return !tuple.empty() && tuple.computingDeviceAt(static_cast<int>(tuple.size()) - 1) == m.getCPUDevice();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GuardedStepTest,
    testing::Values(
        GuardedCase{"AddImage",
                    [](BufferManager& m, KRP::Image::Image const&) {
                        m.addImage("new", {0, 0, 4, 4}, 1, KRP::Pixel::kDataFloat);
                    },
                    HasImage},
        GuardedCase{"AddImageWithInfo",
                    [](BufferManager& m, KRP::Image::Image const& s) {
                        m.addImage("new", s.info(), {}, 0, Zelkor::Device::kBufferMemoryDomain);
                    },
                    HasImage},
        GuardedCase{"SetImage", [](BufferManager& m, KRP::Image::Image const& s) { m.setImage("new", s); },
                    HasImage},
        GuardedCase{"AddImageTuple",
                    [](BufferManager& m, KRP::Image::Image const&) {
                        m.addImageTuple("new", {0, 0, 4, 4}, 1, 2, KRP::Pixel::kDataFloat);
                    },
                    HasTuple},
        GuardedCase{"AddImageTupleWithInfo",
                    [](BufferManager& m, KRP::Image::Image const& s) {
                        m.addImageTuple("new", 2, s.info(), {}, 0, Zelkor::Device::kBufferMemoryDomain);
                    },
                    HasTuple},
        GuardedCase{"AddImageTuplePerRectangle",
                    [](BufferManager& m, KRP::Image::Image const&) {
                        // The second rectangle is smaller, so this case covers elements of
                        // different sizes, which the other tuple cases don't have.
                        m.addImageTuple("new", std::vector<Rect>{{0, 0, 4, 4}, {0, 0, 2, 2}}, 1,
                                        KRP::Pixel::kDataFloat, {}, 0, Zelkor::Device::kBufferMemoryDomain);
                    },
                    HasTuple},
        GuardedCase{"SetImageTuple",
                    [](BufferManager& m, KRP::Image::Image const& s) {
                        // The same source goes in twice, giving a tuple of two elements over one
                        // block of pixels.
                        ImageTuple tuple;
                        tuple.add(s);
                        tuple.add(s);
                        m.setImageTuple("new", tuple);
                    },
                    HasTuple},
        GuardedCase{"SetImageInImageTuple",
                    [](BufferManager& m, KRP::Image::Image const& s) { m.setImageInImageTuple("new", s, 1); },
                    HasTuple},
        GuardedCase{"LoadImageToTargetDevice",
                    [](BufferManager& m, KRP::Image::Image const&) {
                        // A CPU entry larger than any block the GPU has pooled.
                        m.addImage("new") = KRP::Image::Image(
                            KRP::Image::Info({0, 0, 40, 40}, 1, KRP::Pixel::kDataFloat), m.getCPUDevice());
                        // The entry was assigned through the reference from addImage(), which
                        // leaves it on the CPU, where setImage() would have moved it. The load is
                        // therefore the call that needs GPU memory: 40 * 40 floats take 6400
                        // bytes, against 120 bytes of samples in "earlier".
                        m.loadImageToTargetDevice("new");
                    },
                    HasImage}),
    [](testing::TestParamInfo<GuardedCase> const& info) { return std::string(info.param.name); });

} // namespace
