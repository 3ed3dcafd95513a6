#include "TestDevice.h"

#include "core/zkDeviceException.h"
#include "core/zkDummyCPU.h"
#include "core/zkMemoryHandle.h"

#include <gtest/gtest.h>

using namespace Zelkor::Device;

TEST(DeviceTest, DerivedDeviceAllocatesAndFrees)
{
    auto* impl = new CoreTest::HeapDeviceImpl();
    DevicePtr device(new DeviceBase(impl));
    Memory block = device->allocate(1000, 64);
    EXPECT_EQ(block.size, 1000u);
    EXPECT_EQ(block.owningDevice, device.get());
    block.free();
    EXPECT_EQ(device->nBytesAllocated(), 0u);
}
