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

    // The stored image; invalid after clear().
    KRP::Image::Image& get() const { return *_image; }
    std::string const& name() const { return _name; }
    void loadToTargetDevice();
    void unloadFromTargetDevice();
    // Removes the image from the manager now.
    void clear();

private:
    BufferManager& _manager;
    std::string _name;
    KRP::Image::Image* _image;
};

} // namespace KRP::Utils::BufferManagement
