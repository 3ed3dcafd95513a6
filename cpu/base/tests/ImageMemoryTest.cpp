/*
 * Checks that image blocks come from the Qv memory manager, that its failures surface as
 * OutOfMemory, and that byte counts are multiplied without wrapping round. Usage and limit are
 * shared by the process, so the fixture sets the limit back to 0 after each test.
 */
#include "base/zkException.h"
#include "base/zkExceptionTemplate.h"
#include "base/zkImgAlloc.h"

#include <Qv/Image/Memory.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Zelkor;

namespace {

class ImageMemory : public ::testing::Test {
protected:
    void SetUp() override { Errors::Initialise(); }
    void TearDown() override { Qv::Image::Memory::setLimit(0); }
};

} // namespace

TEST_F(ImageMemory, BlocksComeFromTheHostsMemoryManager)
{
    const std::size_t before = Qv::Image::Memory::usage();
    void* block = ZkImgAlloc(1000);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(Qv::Image::Memory::usage(), before + 1000);
    static_cast<char*>(block)[999] = 1;
    ZkImgFree(block);
    EXPECT_EQ(Qv::Image::Memory::usage(), before);
}

TEST_F(ImageMemory, HostFailuresBecomeOutOfMemory)
{
    // The first is the largest size_t, where any added overhead would wrap round; the second,
    // 2^50, does not wrap but is too much to get.
    const std::size_t impossible[] = {std::size_t(-1), std::size_t(1) << 50};
    for (std::size_t bytes : impossible) {
        try {
            ZkImgAlloc(bytes);
            FAIL() << bytes << " bytes given";
        } catch (Exceptions::OutOfMemory& failure) {
            EXPECT_EQ(failure.getErrorString().getMessage(), "Failed to allocate memory");
            EXPECT_STREQ(failure.errorString().file, "zkZYKZelkorFunctions");
        }
    }
    // This leaves 4096 bytes below the limit, so the 1048576 asked for next cannot fit.
    Qv::Image::Memory::setLimit(Qv::Image::Memory::usage() + 4096);
    EXPECT_THROW(ZkImgAlloc(1 << 20), Exceptions::OutOfMemory);
}

TEST_F(ImageMemory, ByteCountsThatOverflowAreRefused)
{
    EXPECT_EQ(ZkImgBytes({1920, 1080, 4, sizeof(float)}), std::size_t(1920) * 1080 * 16);
    EXPECT_EQ(ZkImgBytes({}), 1u);
    // A zero factor makes the product 0, so the huge factor beside it is no overflow.
    EXPECT_EQ(ZkImgBytes({0, std::numeric_limits<std::size_t>::max()}), 0u);
    const std::size_t huge = std::size_t(1) << 40;
    try {
        ZkImgBytes({huge, huge, 4});
        FAIL() << "an overflowing product was accepted";
    } catch (Exceptions::OutOfMemory& failure) {
        // 2^40 * 2^40 * 4 is 2^82, about 4.8357e+24, which a 64-bit size_t cannot hold; the
        // message shows it as a floating-point figure.
        EXPECT_EQ(failure.getErrorString().getMessage(), "'Image allocation' failed to allocate 4.8357e+24 bytes");
    }
}
