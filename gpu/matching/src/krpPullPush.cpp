// Pull-push hole filling on a render's scratch-image manager.

#include "matching/krpPullPush.h"

#include "matching/krpPullPushPasses.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManagedImageTuple.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"

#include "krpPullPushRequire.h"

#include <optional>

namespace KRP::PictureBuilder {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManagedImageTuple;

using Detail::Require;

bool SameSize(Image const& a, Image const& b)
{
    return a.bounds().width() == b.bounds().width() && a.bounds().height() == b.bounds().height();
}

// The image moved so that its corner is the origin (a view sharing its pixels).
Image AtOrigin(Image const& image)
{
    return image.translate(-image.bounds().x, -image.bounds().y);
}

// Whether output can hold the finest image level of a fill of image by weights: on the device the fill runs
// on, with rows the kernels' fast path reads, and sharing no pixels with the image or the weights (which the
// level's copy and the passes would overwrite while they are still read).
bool ServesAsFinestLevel(Image const& output, Image const& image, Image const& weights,
                         KRP::Compute::Device const& device)
{
    return output.device() == &device && output.deviceView().rowsContiguous() && !output.sharesPixelsWith(image) &&
           !output.sharesPixelsWith(weights);
}

// Copies filled into target, by a launch where both lie on one device, else across devices.
void WriteTo(Image target, Image const& filled)
{
    if (target.device() == filled.device()) {
        KRP::Common::Copy(filled, target);
    } else {
        target.copyFrom(filled);
    }
}

std::vector<Image> Levels(KRP::Common::ImageTuple::ImageTuple const& tuple)
{
    std::vector<Image> levels;
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
        levels.push_back(tuple[i]);
    }
    return levels;
}

} // namespace

PullPush::PullPush(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags)
    : _manager(manager), _flags(flags)
{
}

void PullPush::process(Image const& image, Image const& weights, Image const& output)
{
    Require(!image.isEmpty() && !weights.isEmpty() && !output.isEmpty(), "pull-push images are not empty");
    Require(image.hasPixels(), "the image to fill has at least one pixel");
    Require(image.type() == KRP::Pixel::kDataFloat && weights.type() == KRP::Pixel::kDataFloat &&
                output.type() == KRP::Pixel::kDataFloat,
            "pull-push images hold float samples");
    Require(SameSize(image, weights), "the weights have the size of the image to fill");
    Require(SameSize(image, output) && output.channels() == image.channels(),
            "the output has the size and channel count of the image to fill");

    BufferManagedImage const source(_manager, AtOrigin(image));
    BufferManagedImage const sourceWeights(_manager, AtOrigin(weights));

    std::vector<Zelkor::Math::Rect<int>> const levels = getPyramidResolutions(source.get().bounds());
    if (levels.size() < 2) {
        // A single level: nothing to pull or push, the output is the image.
        WriteTo(_manager.resolve(AtOrigin(output)), source.get());
        return;
    }
    std::vector<Zelkor::Math::Rect<int>> const coarseLevels(levels.begin() + 1, levels.end());
    KRP::Image::LayoutSpec const spec{KRP::Image::kPlanar, 1, 0};
    BufferManagedImageTuple const weightPyramid(_manager, levels, weights.channels(), weights.type(), spec, 0,
                                                Zelkor::Device::kBufferMemoryDomain);
    BufferManagedImageTuple const coarseImages(_manager, coarseLevels, image.channels(), image.type(), spec, 0,
                                               Zelkor::Device::kBufferMemoryDomain);

    // The finest image level is the output itself where the output can serve (no level of its own and no
    // copy out at the end); otherwise a scratch image. The output is resolved after every allocation: one
    // may have moved the manager to the CPU, and with it the output when it is one of the manager's images.
    Image target = _manager.resolve(AtOrigin(output));
    std::optional<BufferManagedImage> finestScratch;
    if (!ServesAsFinestLevel(target, source.get(), sourceWeights.get(), *_manager.getCurrentDevice())) {
        finestScratch.emplace(_manager, KRP::Image::Info{levels[0], image.channels(), image.type()}, spec, 0,
                              Zelkor::Device::kBufferMemoryDomain);
        target = _manager.resolve(AtOrigin(output));
    }
    Image const finestImage = finestScratch ? finestScratch->get() : target;
    Image const& finestWeights = weightPyramid.get()[0];
    KRP::Common::Clamp(sourceWeights.get(), finestWeights, 0.0f, 1.0f);
    KRP::Common::Copy(source.get(), finestImage);

    std::vector<Image> imageLevels{finestImage};
    for (Image const& level : Levels(coarseImages.get())) {
        imageLevels.push_back(level);
    }
    PullPushLevels(Levels(weightPyramid.get()), imageLevels, _flags);

    if (finestScratch) {
        WriteTo(target, finestImage);
    }
}

std::vector<Zelkor::Math::Rect<int>> PullPush::getPyramidResolutions(Zelkor::Math::Rect<int> const& rect) const
{
    return PullPushResolutions(rect);
}

void PullPush::pull(Image const& fineWeights, Image const& fineImage, Image const& coarseWeights,
                    Image const& coarseImage) const
{
    PullPass(fineWeights, fineImage, coarseWeights, coarseImage, _flags);
}

void PullPush::push(Image const& coarseWeights, Image const& coarseImage, Image const& fineWeights,
                    Image const& fineImage) const
{
    PushPass(coarseWeights, coarseImage, fineWeights, fineImage, _flags);
}

} // namespace KRP::PictureBuilder
