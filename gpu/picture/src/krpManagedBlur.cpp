// Blurs with scratch images from the render's manager.

#include "picture/krpManagedBlur.h"


#include "imageops/krpBlur.h"
#include "imageops/krpMorphology.h"

#include "krpScratchImage.h"

namespace KRP::PictureBuilder {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManager;
using ScratchLike = Detail::ScratchImage;

} // namespace

// The temporary is built from the source and handed to the blur as its working image, so callers
// supply only source and destination.
void ManagedGaussianBlur(BufferManager& manager, Image const& source, Image const& destination, float sigma)
{
    ScratchLike const temporary(manager, source);
    KRP::Common::GaussianBlur(source, temporary.get(), destination, sigma);
}

// Works as the Gaussian form does, with the radius as a whole number of pixels.
void ManagedBoxBlur(BufferManager& manager, Image const& source, Image const& destination, int radius)
{
    ScratchLike const temporary(manager, source);
    KRP::Common::BoxBlur(source, temporary.get(), destination, radius);
}

// Needs two working images where the blurs need one; both stay alive until GrowAndFeather returns.
void ManagedGrowAndFeather(BufferManager& manager, Image const& source, Image const& destination, float grow,
                           float feather)
{
    ScratchLike const a(manager, source);
    ScratchLike const b(manager, source);
    KRP::Common::GrowAndFeather(source, a.get(), b.get(), destination, grow, feather);
}

} // namespace KRP::PictureBuilder
