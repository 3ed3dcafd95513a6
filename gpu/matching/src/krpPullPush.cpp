// Pull-push hole filling on a render's scratch-image manager.

#include "matching/krpPullPush.h"

#include "matching/krpPullPushPasses.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManagedImageTuple.h"

#include "imageops/krpMergeAndCopy.h"

#include "krpPullPushFill.h"
#include "krpPullPushRequire.h"

#include <optional>

namespace KRP::PictureBuilder {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManagedImageTuple;

using Detail::AtOrigin;
using Detail::Require;
using Detail::WriteTo;

bool SameSize(Image const& a, Image const& b)
{
    return a.bounds().width() == b.bounds().width() && a.bounds().height() == b.bounds().height();
}

// Whether the fill can write its result straight into output: on the device the fill runs on, with rows the
// kernels' fast path writes, and sharing no pixels with the image or the weights, which the last push still
// reads.
bool TakesTheFillDirectly(Image const& output, Image const& image, Image const& weights,
                          KRP::Compute::Device const& device)
{
    return output.device() == &device && output.deviceView().rowsContiguous() && !output.sharesPixelsWith(image) &&
           !output.sharesPixelsWith(weights);
}

// Makes scratch a planar image of image's size when image's rows are not contiguous (the fast kernel path
// needs them); else leaves it empty.
void ContiguousScratchFor(KRP::Utils::BufferManagement::BufferManager& manager, Image const& image,
                          std::optional<BufferManagedImage>& scratch)
{
    if (!image.deviceView().rowsContiguous()) {
        scratch.emplace(manager, KRP::Image::Info{image.bounds(), image.channels(), image.type()},
                        KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0, Zelkor::Device::kBufferMemoryDomain);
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

namespace Detail {

Image AtOrigin(Image const& image)
{
    return image.translate(-image.bounds().x, -image.bounds().y);
}

void WriteTo(Image target, Image const& filled)
{
    if (target.device() == filled.device()) {
        KRP::Common::Copy(filled, target);
    } else {
        target.copyFrom(filled);
    }
}

void FillOverCoarseLevels(KRP::Utils::BufferManagement::BufferManager& manager, Image const& image,
                          Image const& weights, Image const& output, BufferManagedImageTuple const& coarseWeights,
                          BufferManagedImageTuple const& coarseImages, bool firstPullDone, KRP::CodeGen::Flags flags)
{
    // Copies are made only where the rows of the finest level are not contiguous, so that the fast kernel path
    // runs.
    KRP::Image::LayoutSpec const spec{KRP::Image::kPlanar, 1, 0};
    std::optional<BufferManagedImage> imageCopy;
    std::optional<BufferManagedImage> weightsCopy;
    ContiguousScratchFor(manager, image, imageCopy);
    ContiguousScratchFor(manager, weights, weightsCopy);
    auto const fineImage = [&] { return imageCopy ? imageCopy->get() : image; };
    auto const fineWeights = [&] { return weightsCopy ? weightsCopy->get() : weights; };

    // The output is resolved after every allocation: one may have moved the manager to the CPU, and with it
    // the output when it is one of the manager's images.
    Image target = manager.resolve(AtOrigin(output));
    std::optional<BufferManagedImage> result;
    if (!TakesTheFillDirectly(target, fineImage(), fineWeights(), *manager.getCurrentDevice())) {
        result.emplace(manager, KRP::Image::Info{image.bounds(), image.channels(), image.type()}, spec, 0,
                       Zelkor::Device::kBufferMemoryDomain);
        target = manager.resolve(AtOrigin(output));
    }
    if (imageCopy) {
        KRP::Common::Copy(image, imageCopy->get());
    }
    if (weightsCopy) {
        KRP::Common::Copy(weights, weightsCopy->get());
    }
    std::vector<Image> weightLevels{fineWeights()};
    for (Image const& level : Levels(coarseWeights.get())) {
        weightLevels.push_back(level);
    }
    std::vector<Image> imageLevels{fineImage()};
    for (Image const& level : Levels(coarseImages.get())) {
        imageLevels.push_back(level);
    }
    if (firstPullDone) {
        PullPushPulledLevelsInto(weightLevels, imageLevels, result ? result->get() : target, flags);
    } else {
        PullPushLevelsInto(weightLevels, imageLevels, result ? result->get() : target, flags);
    }
    if (result) {
        WriteTo(target, result->get());
    }
}

} // namespace Detail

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
    // The finest level is the image and the weights themselves: the first pull reads them and the last push
    // writes the result from them, so a frame costs one read of each, one write of the output and the coarse
    // levels.
    std::vector<Zelkor::Math::Rect<int>> const coarseLevels(levels.begin() + 1, levels.end());
    KRP::Image::LayoutSpec const spec{KRP::Image::kPlanar, 1, 0};
    BufferManagedImageTuple const coarseWeights(_manager, coarseLevels, weights.channels(), weights.type(), spec, 0,
                                                Zelkor::Device::kBufferMemoryDomain);
    BufferManagedImageTuple const coarseImages(_manager, coarseLevels, image.channels(), image.type(), spec, 0,
                                               Zelkor::Device::kBufferMemoryDomain);
    Detail::FillOverCoarseLevels(_manager, source.get(), sourceWeights.get(), output, coarseWeights, coarseImages,
                                 false, _flags);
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
