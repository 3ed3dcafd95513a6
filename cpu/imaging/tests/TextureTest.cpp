/*
 * Checks who owns a texture's storage and how its window places texels in the image. Textures are
 * built, shared with setTextureFrom, cropped and reallocated, and writes through one are looked
 * for in the other to tell shared storage from a copy. The last tests drive allocation to failure
 * and share storage between threads, using the memory counter and limit that all textures have in
 * common.
 */
#include "imaging/zkTexture.h"

#include "TestTextures.h"

#include <base/zkException.h>
#include <base/zkExceptionTemplate.h>

#include <Qv/Image/Memory.h>
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

using Zelkor::ZkPixF;

namespace {

// Prepares the error system for the tests that throw, and resets the memory limit afterwards so
// that one set in a test does not reach the next.
class Textures : public ::testing::Test {
protected:
    void SetUp() override { Zelkor::Errors::Initialise(); }
    void TearDown() override { Qv::Image::Memory::setLimit(0); }
};

using TestTextures::pix;

// A texture whose texel (i, j) holds 10 j + i.
ZkTextureF texelRamp(int width, int height)
{
    // Up to 10 columns the value names its texel: 32 is column 2 of row 3.
    return TestTextures::image(width, height, [](int i, int j) { return 10 * j + i; });
}

} // namespace

TEST_F(Textures, EmptyExtentsHaveNoStorage)
{
    ZkTextureF tall(0, 5);
    EXPECT_EQ(tall.GetVoidData(), nullptr);
    ZkTextureF placed;
    // The corners give a width of 0 and a height of 7; one empty side is enough for no storage,
    // and MakeData must not change that.
    placed.NewImage(3, 3, 3, 10);
    EXPECT_EQ(placed.data(), nullptr);
    placed.MakeData();
    EXPECT_EQ(placed.data(), nullptr);
    EXPECT_FALSE(placed.Reallocate());
}

TEST_F(Textures, NewImagePlacesTexelZero)
{
    ZkTextureF texture;
    texture.NewImage(10, 20, 14, 23);
    EXPECT_EQ(texture.width(), 4);
    EXPECT_EQ(texture.height(), 3);
    EXPECT_EQ(texture.xIndexer.offset, 10);
    EXPECT_EQ(texture.yIndexer.origin, 20);
    // Four pixels of one 4-byte float each.
    EXPECT_EQ(texture.rowStride(), 16);
    *texture.texel(0, 0) = pix(7.0f);
    EXPECT_EQ(texture.GetPixel(10, 20)[0], 7.0f);

    // A rectangle includes its far corner, unlike the corners given to NewImage: -2 .. 5 is 8
    // columns.
    ZkTextureF fromRect(ZkRectI{-2, 1, 5, 4});
    EXPECT_EQ(fromRect.width(), 8);
    EXPECT_EQ(fromRect.height(), 4);
    EXPECT_EQ(fromRect.xIndexer.offset, -2);
}

TEST_F(Textures, CropViewsShareStorage)
{
    ZkTextureF texture = texelRamp(6, 6);
    ZkTextureF view;
    view.setTextureFrom(texture);
    ASSERT_TRUE(view.CropImage(5, 5, 2, 2));
    EXPECT_EQ(view.width(), 3);
    EXPECT_EQ(view.xIndexer.offset, 2);
    EXPECT_EQ(view.yIndexer.origin, 2);
    EXPECT_EQ(view.rowStride(), texture.rowStride());
    // texel counts from the view's own corner, which is texel (2, 2) of the parent. The stride
    // stays the parent's because the rows still lie in its storage.
    EXPECT_EQ((*view.texel(0, 0))[0], 22.0f);
    *view.texel(1, 1) = pix(-1.0f);
    EXPECT_EQ((*texture.texel(3, 3))[0], -1.0f);

    // A crop that misses the view returns false and leaves its window as it was.
    EXPECT_FALSE(view.CropImage(100, 100, 200, 200));
    EXPECT_EQ(view.width(), 3);
}

TEST_F(Textures, SharingFromACropViewShowsTheView)
{
    ZkTextureF texture = texelRamp(6, 6);
    ZkTextureF view;
    view.setTextureFrom(texture);
    ASSERT_TRUE(view.CropImage(2, 3, 5, 6));
    ZkTextureF second;
    second.setTextureFrom(view);
    EXPECT_EQ(second.width(), 3);
    // GetPixel takes image coordinates, so the pixel keeps its address through both the crop and
    // the second share.
    EXPECT_EQ(second.GetPixel(2, 3)[0], 32.0f);
    EXPECT_EQ(second.GetPixel(4, 5)[0], 54.0f);
}

TEST_F(Textures, SharedStorageOutlivesItsFirstOwner)
{
    ZkTextureF taker;
    {
        ZkTextureF maker = texelRamp(4, 4);
        taker.setTextureFrom(maker);
        *maker.texel(1, 1) = pix(99.0f);
    }
    // The write came after the sharing and its maker is gone, so the value proves both shared
    // storage and a lasting reference.
    EXPECT_EQ((*taker.texel(1, 1))[0], 99.0f);
    EXPECT_EQ((*taker.texel(3, 2))[0], 23.0f);
    // Sharing from itself must not drop the last reference before taking it again.
    taker.setTextureFrom(taker);
    EXPECT_EQ((*taker.texel(3, 2))[0], 23.0f);
}

TEST_F(Textures, CopiesAndReallocationOwnTheirStorage)
{
    ZkTextureF texture = texelRamp(5, 4);
    texture.SetEdgeMethod(kZkEdgeClamp, kZkEdgeWrap);
    texture.SetDefaultPixel(pix(3.0f));
    const ZkTextureF copy(texture);
    EXPECT_EQ(copy.width(), 5);
    EXPECT_EQ(copy.yIndexer.edge, kZkEdgeWrap);
    EXPECT_EQ(copy.defaultPixel()[0], 3.0f);
    EXPECT_NE(copy.data(), texture.data());

    ZkTextureF view;
    view.setTextureFrom(texture);
    ASSERT_TRUE(view.CropImage(1, 1, 4, 3));
    ASSERT_TRUE(view.Reallocate());
    // The view now has packed storage of its own: 3 floats a row instead of the parent's 5. Its
    // contents move along, so texel (2, 1) is still the parent's (3, 2), which is 23.
    EXPECT_EQ(view.rowStride(), 3 * std::ptrdiff_t(sizeof(ZkPixF)));
    EXPECT_EQ((*view.texel(0, 0))[0], 11.0f);
    EXPECT_EQ((*view.texel(2, 1))[0], 23.0f);
    *view.texel(0, 0) = pix(0.0f);
    EXPECT_EQ((*texture.texel(1, 1))[0], 11.0f);
}

TEST_F(Textures, StorageTooLargeIsRefusedAsOutOfMemory)
{
    // Beyond 2^31 bytes: served in full or refused, never with less storage.
    Qv::Image::Memory::setLimit(Qv::Image::Memory::usage() + (std::size_t(1) << 20));
    // 2^14 x 2^14 pixels of 16 bytes are 2^32 bytes, far over the 1 MB left under the limit.
    try {
        ZkTextureRGBAF huge(1 << 14, 1 << 14);
        FAIL() << "4 GB given";
    } catch (Zelkor::Exceptions::OutOfMemory& failure) {
        EXPECT_STREQ(failure.getName(), "OutOfMemory");
    }
    // A byte count beyond 64 bits.
    try {
        ZkTextureRGBAF widest(INT_MAX, INT_MAX);
        FAIL() << "an overflowing size given";
    } catch (Zelkor::Exceptions::OutOfMemory& failure) {
        // About 2^31 x 2^31 x 16 = 2^66 bytes, more than 64 bits can count, so the size must not
        // wrap round to a small one that succeeds.
        EXPECT_EQ(failure.getErrorString().getMessage(), "'Image allocation' failed to allocate 7.3787e+19 bytes");
    }
    ZkTextureF kept = texelRamp(2, 2);
    // Enlarged by hand, the window no longer fits its old storage. After the refusal data must be
    // null rather than that smaller block.
    kept.xIndexer.resolution = INT_MAX;
    kept.yIndexer.resolution = INT_MAX;
    EXPECT_THROW(kept.MakeData(), Zelkor::Exceptions::OutOfMemory);
    EXPECT_EQ(kept.data(), nullptr);
}

TEST_F(Textures, StorageSharedAcrossThreadsIsFreedOnce)
{
    const std::size_t before = Qv::Image::Memory::usage();
    for (int round = 0; round < 50; ++round) {
        auto* shared = new ZkTextureF(texelRamp(16, 16));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([shared] {
                // Each pass takes and drops a reference to the same storage, and the crop alters
                // only the thread's own view.
                for (int i = 0; i < 50; ++i) {
                    ZkTextureF view;
                    view.setTextureFrom(*shared);
                    view.CropImage(1, 1, 5, 5);
                }
            });
        // The threads read through shared, so they must end before it is deleted.
        for (auto& thread : threads)
            thread.join();
        delete shared;
    }
    EXPECT_EQ(Qv::Image::Memory::usage(), before);
}
