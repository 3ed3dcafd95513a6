#pragma once

#include "KRP/Compute/Device.h"
#include "KRP/KRPApi.h"

#include "core/zkRefCounter.h"

#include <boost/intrusive_ptr.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace KRP::Compute {

// A compute context: a counted group of devices of one interface (the framework makes one device per
// context). Contexts are made by the framework and live while anybody holds them; KRPLibrary hands them out.
class KRP_API Context : public Zelkor::Base::RefCounter {
public:
    // Takes the devices (at least one) and makes itself their context.
    Context(std::string name, std::vector<DevicePtr> devices);
    ~Context() override;
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    std::string const& name() const noexcept { return _name; }
    std::size_t deviceCount() const noexcept { return _devices.size(); }
    // Device i (the first device, the one a render uses, by default). Throws std::out_of_range.
    Device& device(std::size_t i = 0) const;
    Zelkor::Device::APIEnum api() const noexcept { return _devices.front()->api(); }
    Zelkor::Device::DeviceEnum kind() const noexcept { return _devices.front()->kind(); }

    // The context bound to the calling thread by the innermost AutoContextThreadBinder, or null.
    static Context* Current() noexcept;

private:
    std::string _name;
    std::vector<DevicePtr> _devices;
};

using ContextPtr = boost::intrusive_ptr<Context>;

// Binds a context to the calling thread from construction to destruction, holding a reference to it; the
// binding that was there before is restored on destruction (binders nest). Not copyable; destroy it on the
// thread that made it.
class KRP_API AutoContextThreadBinder {
public:
    explicit AutoContextThreadBinder(ContextPtr context);
    explicit AutoContextThreadBinder(Context& context) : AutoContextThreadBinder(ContextPtr(&context)) {}
    ~AutoContextThreadBinder();
    AutoContextThreadBinder(AutoContextThreadBinder const&) = delete;
    AutoContextThreadBinder& operator=(AutoContextThreadBinder const&) = delete;

private:
    ContextPtr _context;
    Context* _previous;
};

} // namespace KRP::Compute
