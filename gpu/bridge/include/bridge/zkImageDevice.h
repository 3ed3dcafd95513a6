#pragma once

// On which compute device an image lies.

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"

#include <memory>

namespace Zelkor::QLX::ImageManagement {

// The image's device seen as a framework compute device; null for the empty image, for an image whose device
// is not a compute device, and for an empty pointer.
KRP::Compute::Device* GetDevice(KRP::Image::Image const& image);
KRP::Compute::Device* GetDevice(std::shared_ptr<KRP::Image::Image> const& image);

} // namespace Zelkor::QLX::ImageManagement
