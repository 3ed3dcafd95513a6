// Blurs with scratch images from the render's manager.

#include "picture/krpManagedBlur.h"

#include "bridge/krpBufferManagedImage.h"

#include "imageops/krpBlur.h"
#include "imageops/krpMorphology.h"

namespace KRP::PictureBuilder {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;

// A scratch image shaped like `like` on the manager's current device, removed when the handle goes.
class ScratchLike : public BufferManagedImage {
public:
    ScratchLike(BufferManager& manager, Image const& like)
        : BufferManagedImage(manager, like.info(), KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                             Zelkor::Device::kBufferMemoryDomain)
    {
    }
};

} // namespace

void ManagedGaussianBlur(BufferManager& manager, Image const& source, Image const& destination, float sigma)
{
    ScratchLike const temporary(manager, source);
    KRP::Common::GaussianBlur(source, temporary.get(), destination, sigma);
}

void ManagedBoxBlur(BufferManager& manager, Image const& source, Image const& destination, int radius)
{
    ScratchLike const temporary(manager, source);
    KRP::Common::BoxBlur(source, temporary.get(), destination, radius);
}

void ManagedGrowAndFeather(BufferManager& manager, Image const& source, Image const& destination, float grow,
                           float feather)
{
    ScratchLike const a(manager, source);
    ScratchLike const b(manager, source);
    KRP::Common::GrowAndFeather(source, a.get(), b.get(), destination, grow, feather);
}

} // namespace KRP::PictureBuilder
