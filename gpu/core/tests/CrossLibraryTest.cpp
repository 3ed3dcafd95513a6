/*
 * Loads a separately built module and checks that devices, name atoms and exceptions made there
 * behave as the core's own. The module exports plain C functions that are looked up by name, and
 * the tests check each lookup before calling through it.
 */
#include "core/zkDeviceBase.h"
#include "core/zkDeviceBaseImpl.h"
#include "core/zkDeviceException.h"
#include "core/zkFreeMemoryPool.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace Zelkor::Device;

namespace {

// The module is loaded the way the host loads plug-ins and kept loaded: devices made in it use its code.
void* loadModule()
{
    // Opened once, on the first call; a failed load stays null. RTLD_LOCAL keeps the module's
    // symbols out of later global lookups.
    static void* module = dlopen(CORE_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    return module;
}

template <class Function>
Function* symbol(char const* name)
{
    return reinterpret_cast<Function*>(dlsym(loadModule(), name));
}

} // namespace

TEST(CrossLibraryTest, ModuleDeviceWorksThroughTheCoreTypes)
{
    ASSERT_NE(loadModule(), nullptr) << dlerror();
    auto* make = symbol<DeviceBase*()>("coreTestMakeModuleDevice");
    auto* domain = symbol<unsigned()>("coreTestModuleBufferDomain");
    ASSERT_TRUE(make && domain);
    // Equal atoms mean that the module and the core intern names in one table.
    EXPECT_EQ(domain(), kBufferMemoryDomain.atom());

    DevicePtr device(make());
    EXPECT_EQ(device->info().description(), "Module GPU-CUDA (NVIDIA/GPU)");
    Memory block = device->allocate(128, 8);
    void* first = block.ptr;
    // The freed block should land in the pool, so the next request of the same size gets the same
    // address and leaves the pool empty.
    block.free();
    Memory reused = device->allocate(128, 8);
    EXPECT_EQ(reused.ptr, first) << "pooled by the core library";
    EXPECT_EQ(device->impl().pool().nElements(), 0u);
    reused.free();

    try {
        // Exceeds the module's limit of 4096 bytes.
        device->allocate(8192, 8);
        FAIL() << "the module allocated too much";
    } catch (OutOfMemoryException const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Module refused 8192 bytes.")
            << "the module's exception propagates from the retry";
    }
}

TEST(CrossLibraryTest, ModuleExceptionsAreCaughtAsCoreTypes)
{
    ASSERT_NE(loadModule(), nullptr) << dlerror();
    auto* thrower = symbol<void()>("coreTestThrowFromModule");
    ASSERT_NE(thrower, nullptr);
    try {
        thrower();
        FAIL() << "no exception";
    } catch (Zelkor::Base::Exception const& e) {
        // The cast succeeds only if the module's type information for the class matches the one
        // used here.
        EXPECT_NE(dynamic_cast<Zelkor::Base::Assert const*>(&e), nullptr);
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Assertion failed: thrown in a module");
    }
}
