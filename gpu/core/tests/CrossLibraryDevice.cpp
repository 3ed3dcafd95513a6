// A device built the way the framework builds one, in a module with hidden visibility, to check that the core
// types keep one identity across .so boundaries.
#include "core/zkDeviceBase.h"
#include "core/zkDeviceBaseImpl.h"
#include "core/zkDeviceException.h"
#include "core/zkThrow.h"

#include <cstdlib>
#include <cstring>

namespace {

// A device whose memory is the host heap, so the pooling and error paths of the core library can
// run without a GPU.
class ModuleDeviceImpl : public Zelkor::Device::Impl::DeviceBaseImpl {
public:
    ModuleDeviceImpl()
        : DeviceBaseImpl(new Zelkor::Device::Info({Zelkor::Device::eCUDA, Zelkor::Device::eGPU, Zelkor::Device::eNVIDIA},
                                                  "Module GPU", 1 << 20, 2))
    {
    }
    Zelkor::Device::Memory onAllocateUnPooled(std::uint64_t size, Zelkor::Device::Alignment alignment) override
    {
        // A fixed limit makes running out of memory repeatable: 4096 bytes pass and 4097 are
        // refused.
        if (size > 4096) {
            Zelkor::Device::OutOfMemoryException failure;
            // The placeholder is filled from the decoration of the same name when the message is
            // formatted, so 8192 yields "Module refused 8192 bytes."
            failure.decorate("UserMessage", "Module refused %%(Size)%% bytes.").decorate("Size", size);
            ZK_THROW(failure);
        }
        // Passing owner() ties the block to this device, so freeing it can find the way back here.
        return Zelkor::Device::Memory(std::malloc(size), size, size, alignment, owner(),
                                      Zelkor::Device::kBufferMemoryDomain);
    }
    // Matches the malloc of the allocation hook.
    void onFreeUnpooled(Zelkor::Device::Memory const& memory) override { std::free(memory.ptr); }
    void onCopyFrom(Zelkor::Device::Memory const& destination, Zelkor::Device::Memory const& source,
                    std::uint64_t length) const override
    {
        // Both sides are host memory, so the two copy directions are the same; the ranges must not
        // overlap.
        std::memcpy(destination.ptr, source.ptr, length);
    }
    void onCopyTo(Zelkor::Device::Memory const& destination, Zelkor::Device::Memory const& source,
                  std::uint64_t length) const override
    {
        std::memcpy(destination.ptr, source.ptr, length);
    }
};

} // namespace

// C linkage and default visibility let dlsym find the function by its plain name. The caller takes
// ownership of the device.
extern "C" __attribute__((visibility("default"))) Zelkor::Device::DeviceBase* coreTestMakeModuleDevice()
{
    return new Zelkor::Device::DeviceBase(new ModuleDeviceImpl());
}

// Throwing here and catching in the test program shows whether both sides agree on the exception's
// type.
extern "C" __attribute__((visibility("default"))) void coreTestThrowFromModule()
{
    Zelkor::Base::Assert failure;
    failure.decorate("AssertCondition", "thrown in a module");
    ZK_THROW(failure);
}

extern "C" __attribute__((visibility("default"))) unsigned coreTestModuleBufferDomain()
{
    // Interned from text inside the module, so it equals the core's atom only if both use the same
    // name table.
    return Zelkor::Device::MemoryDomain("buffer").atom();
}
