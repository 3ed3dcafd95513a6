// Pull-push hole filling on a render's scratch-image manager.

#include "matching/krpPullPush.h"

#include "matching/krpPullPushPasses.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManagedImageTuple.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"

#include "krpPullPushRequire.h"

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
    KRP::Image::LayoutSpec const spec{KRP::Image::kPlanar, 1, 0};
    BufferManagedImageTuple const imagePyramid(_manager, levels, image.channels(), image.type(), spec, 0,
                                               Zelkor::Device::kBufferMemoryDomain);
    BufferManagedImageTuple const weightPyramid(_manager, levels, weights.channels(), weights.type(), spec, 0,
                                                Zelkor::Device::kBufferMemoryDomain);

    Image const& finestImage = imagePyramid.get()[0];
    Image const& finestWeights = weightPyramid.get()[0];
    KRP::Common::Copy(source.get(), finestImage);
    KRP::Common::Copy(sourceWeights.get(), finestWeights);
    KRP::Common::Clamp(finestWeights, finestWeights, 0.0f, 1.0f);

    PullPushLevels(Levels(weightPyramid.get()), Levels(imagePyramid.get()), _flags);

    // Resolved only now: an allocation above may have moved the manager to the CPU, and with it the output
    // when it is one of the manager's scratch images.
    Image target = _manager.resolve(AtOrigin(output));
    Image const& filled = imagePyramid.get()[0];
    if (target.device() == filled.device()) {
        KRP::Common::Copy(filled, target);
    } else {
        target.copyFrom(filled);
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
