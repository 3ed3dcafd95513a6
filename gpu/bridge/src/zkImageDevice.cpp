/*
 * Finds the compute device of an image; a null image pointer or a device of another type gives
 * null.
 */
#include "bridge/zkImageDevice.h"

namespace Zelkor::QLX::ImageManagement {

KRP::Compute::Device* GetDevice(KRP::Image::Image const& image)
{
    return dynamic_cast<KRP::Compute::Device*>(image.device());
}

KRP::Compute::Device* GetDevice(std::shared_ptr<KRP::Image::Image> const& image)
{
    return image ? GetDevice(*image) : nullptr;
}

} // namespace Zelkor::QLX::ImageManagement
