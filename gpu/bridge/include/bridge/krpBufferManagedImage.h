#pragma once

// A scoped handle to one named scratch image of a BufferManager: made on construction (under a fresh random
// name when none is given), removed from the manager on destruction. A name must be held by one handle at a
// time. When the manager's operation throws during construction, no handle exists.

#include "bridge/krpBufferManager.h"

#include <string>

namespace KRP::Utils::BufferManagement {

class BufferManagedImage {
public:
    // A new image (manager.addImage with these values).
    BufferManagedImage(BufferManager& manager, std::string const& name, KRP::Image::Info const& info,
                       KRP::Image::LayoutSpec const& spec, unsigned flags, Zelkor::Device::MemoryDomain domain);
    BufferManagedImage(BufferManager& manager, KRP::Image::Info const& info, KRP::Image::LayoutSpec const& spec,
                       unsigned flags, Zelkor::Device::MemoryDomain domain);
    // An existing image moved to the manager's current device (manager.setImage; shared when already there).
    BufferManagedImage(BufferManager& manager, std::string const& name, KRP::Image::Image const& image);
    BufferManagedImage(BufferManager& manager, KRP::Image::Image const& image);
    virtual ~BufferManagedImage();
    BufferManagedImage(BufferManagedImage const&) = delete;
    BufferManagedImage& operator=(BufferManagedImage const&) = delete;

    // The stored image, looked up by the handle's name, so that it is never a dangling reference: after a
    // fall-back it is the CPU image. Once the entry is gone: an empty image of the handle's own after clear()
    // or the manager's removal or clear(); after resetToCPU, which dropped it, get() throws
    // Zelkor::Base::Exception (a handle made before the reset is never silently empty).
    KRP::Image::Image& get() const;
    std::string const& name() const { return _name; }
    void loadToTargetDevice();
    void unloadFromTargetDevice();
    // Removes the image from the manager now.
    void clear();

private:
    BufferManager& _manager;
    std::string _name;
    unsigned _resets; // the manager's resets when the handle was made
    mutable KRP::Image::Image _gone; // what get() gives once the entry is gone
};

} // namespace KRP::Utils::BufferManagement
