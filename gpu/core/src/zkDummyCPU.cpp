#include "core/zkDummyCPU.h"

#include "core/zkHostCopy.h"

#include <atomic>
#include <mutex>

namespace Zelkor::Device {

namespace Impl {

DummyCPUImpl::DummyCPUImpl()
    : DeviceBaseImpl(boost::intrusive_ptr<Info>(new Info(Type{eHost, eCPU, eUnknownVendor}, "Dummy CPU", 0, 0)))
{
    setIsPooling(false);
}

DummyCPUImpl::~DummyCPUImpl() = default;

Memory DummyCPUImpl::onAllocateUnPooled(std::uint64_t, Alignment) { return Memory(); }

void DummyCPUImpl::onFreeUnpooled(Memory const&) {}

void DummyCPUImpl::onCopyFrom(Memory const& destination, Memory const& source, std::uint64_t length) const
{
    HostCopyFrom(destination, source, length);
}

void DummyCPUImpl::onCopyTo(Memory const& destination, Memory const& source, std::uint64_t length) const
{
    HostCopyTo(destination, source, length);
}

} // namespace Impl

DeviceBase* getDummyCPU()
{
    static std::atomic<DeviceBase*> dummy{nullptr};
    static std::mutex creation;
    if (DeviceBase* device = dummy.load(std::memory_order_acquire))
        return device;
    std::lock_guard<std::mutex> guard(creation);
    DeviceBase* device = dummy.load(std::memory_order_acquire);
    if (!device) {
        // One counted reference held for the whole process, never dropped: records and handles that name the
        // dummy CPU may be freed by static destructors of other libraries at exit.
        device = new DeviceBase(new Impl::DummyCPUImpl());
        intrusive_ptr_add_ref(device);
        device->setPoolMemoryThreshold(0);
        dummy.store(device, std::memory_order_release);
    }
    return device;
}

} // namespace Zelkor::Device
