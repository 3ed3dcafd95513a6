#pragma once

// A scratch image of the render's manager for the algorithms of the picture builder: on the manager's
// current device, planar, in buffer memory, removed from the manager when the handle goes.

#include "bridge/krpBufferManagedImage.h"

namespace KRP::PictureBuilder::Detail {

class ScratchImage : public KRP::Utils::BufferManagement::BufferManagedImage {
public:
    ScratchImage(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Info const& info)
        : BufferManagedImage(manager, info, KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                             Zelkor::Device::kBufferMemoryDomain)
    {
    }
    // Shaped like `like`: its bounds, channel count and sample type.
    ScratchImage(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Image const& like)
        : ScratchImage(manager, like.info())
    {
    }
};

} // namespace KRP::PictureBuilder::Detail
