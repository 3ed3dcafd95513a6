/*
 * Contexts own their devices, a thread-local pointer names the context bound to the running
 * thread, and devices carry the hooks that run before launches and transfers.
 * AutoContextThreadBinder swaps that pointer for a scope, so binders on one thread must end in
 * reverse order of creation.
 */
#include "KRP/Compute/Context.h"

#include "krpPlatform.h"

#include <stdexcept>

namespace KRP::Compute {

namespace {

thread_local Context* tCurrentContext = nullptr;

} // namespace

Context::Context(std::string name, std::vector<DevicePtr> devices) : _name(std::move(name)), _devices(std::move(devices))
{
    // Checked before the loop, so device(0) exists in any context that was constructed.
    if (_devices.empty())
        throw std::invalid_argument("Context: a context needs at least one device");
    // Points the device back at this context; a device passed to a second context would then name
    // the second one.
    for (DevicePtr const& device : _devices)
        device->_context = this;
}

Context::~Context() = default;

Device& Context::device(std::size_t i) const
{
    if (i >= _devices.size())
        throw std::out_of_range("Context::device: index " + std::to_string(i) + " of " +
                                std::to_string(_devices.size()) + " devices");
    return *_devices[i];
}

Context* Context::Current() noexcept
{
    return tCurrentContext;
}

AutoContextThreadBinder::AutoContextThreadBinder(ContextPtr context)
    : _context(std::move(context)), _previous(tCurrentContext)
{
    // The new binding is visible to this thread alone; a worker thread has its own pointer, which
    // starts as null.
    tCurrentContext = _context.get();
}

AutoContextThreadBinder::~AutoContextThreadBinder()
{
    tCurrentContext = _previous;
}

Device::Device(Zelkor::Device::Impl::DeviceBaseImpl* impl, bool hostAddressable)
    : DeviceBase(impl), _hostAddressable(hostAddressable)
{
}

Device::~Device() = default;

void Device::beforeLaunch(std::string const&)
{
    // Atomic because launches may come from several threads. SimulatedGPUDevice calls this before
    // deciding to fail, so its refused launches count too.
    _launches.fetch_add(1);
}

void Device::beforeTransfer() {}

std::vector<boost::intrusive_ptr<Zelkor::Device::Info>> Device::findInfo(std::uint32_t api, std::uint32_t kind)
{
    Detail::Platform& platform = Detail::Platform::Instance();
    // The CPU context comes first, then the GPU contexts in the platform's order; no match gives
    // an empty vector.
    std::vector<ContextPtr> contexts{platform.cpuContext()};
    for (ContextPtr const& gpu : platform.gpuContexts())
        contexts.push_back(gpu);
    std::vector<boost::intrusive_ptr<Zelkor::Device::Info>> infos;
    for (ContextPtr const& context : contexts)
        for (std::size_t i = 0; i < context->deviceCount(); ++i) {
            Device const& device = context->device(i);
            if (device.api() == api && device.kind() == kind)
                infos.push_back(new Zelkor::Device::Info(device.info()));
        }
    return infos;
}

} // namespace KRP::Compute
