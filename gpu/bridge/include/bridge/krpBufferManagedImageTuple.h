#pragma once

// A scoped handle to one named scratch tuple of a BufferManager: made on construction (under a fresh random
// name when none is given), removed from the manager on destruction. A name must be held by one handle at a
// time. When the manager's operation throws during construction, no handle exists.

#include "bridge/krpBufferManager.h"

#include <string>
#include <vector>

namespace KRP::Utils::BufferManagement {

class BufferManagedImageTuple {
public:
    // n new images (manager.addImageTuple(name, n, info, spec, flags, domain)).
    BufferManagedImageTuple(BufferManager& manager, std::string const& name, int n, KRP::Image::Info const& info,
                            KRP::Image::LayoutSpec const& spec, unsigned flags, Zelkor::Device::MemoryDomain domain);
    BufferManagedImageTuple(BufferManager& manager, int n, KRP::Image::Info const& info,
                            KRP::Image::LayoutSpec const& spec, unsigned flags, Zelkor::Device::MemoryDomain domain);
    // One new image per rectangle.
    BufferManagedImageTuple(BufferManager& manager, std::string const& name, std::vector<Rect> const& rects,
                            int components, KRP::Pixel::DataEnum type, KRP::Image::LayoutSpec const& spec,
                            unsigned flags, Zelkor::Device::MemoryDomain domain);
    BufferManagedImageTuple(BufferManager& manager, std::vector<Rect> const& rects, int components,
                            KRP::Pixel::DataEnum type, KRP::Image::LayoutSpec const& spec, unsigned flags,
                            Zelkor::Device::MemoryDomain domain);
    // An existing tuple moved to the manager's current device.
    BufferManagedImageTuple(BufferManager& manager, std::string const& name, ImageTuple const& tuple);
    BufferManagedImageTuple(BufferManager& manager, ImageTuple const& tuple);
    virtual ~BufferManagedImageTuple();
    BufferManagedImageTuple(BufferManagedImageTuple const&) = delete;
    BufferManagedImageTuple& operator=(BufferManagedImageTuple const&) = delete;

    // The stored tuple, looked up by the handle's name, so that it is never a dangling reference: after a
    // fall-back it is the CPU tuple. Once the entry is gone: an empty tuple of the handle's own after clear()
    // or the manager's removal or clear(); after resetToCPU, which dropped it, get() throws
    // Zelkor::Base::Exception (a handle made before the reset is never silently empty).
    ImageTuple& get() const;
    std::string const& name() const { return _name; }
    void loadToTargetDevice();
    void unloadFromTargetDevice();
    // Removes the tuple from the manager now.
    void clear();

private:
    BufferManager& _manager;
    std::string _name;
    unsigned _resets; // the manager's resets when the handle was made
    mutable ImageTuple _gone; // what get() gives once the entry is gone
};

} // namespace KRP::Utils::BufferManagement
