// The pull and push passes: checks at the entry, one launch each, and the pyramid loop.

#include "matching/krpPullPushPasses.h"

#include "krpPullPushKernels.h"

#include "KRP/Compute/Device.h"
#include "KRP/JIT/Kernel.h"
#include "KRP/JIT/KernelExecutionContext.h"
#include "KRP/Kernel/IterationController.h"

#include "krpPullPushRequire.h"

#include <cmath>

namespace KRP::PictureBuilder {

namespace {

using KRP::Image::Image;
using Box = Zelkor::Math::Rect<int>;

using Detail::Require;

void RequireLevel(Image const& image, Image const& weights)
{
    Require(!image.isEmpty() && !weights.isEmpty(), "pull-push level images are not empty");
    Require(image.type() == KRP::Pixel::kDataFloat && weights.type() == KRP::Pixel::kDataFloat,
            "pull-push level images hold float samples");
    Require(image.bounds().width() == weights.bounds().width() &&
                image.bounds().height() == weights.bounds().height(),
            "the image and the weights of a pull-push level have the same size");
}

void RequirePair(Image const& fineWeights, Image const& fineImage, Image const& coarseWeights,
                 Image const& coarseImage)
{
    RequireLevel(fineImage, fineWeights);
    RequireLevel(coarseImage, coarseWeights);
    Require(fineImage.channels() == coarseImage.channels(),
            "the images of two pull-push levels have the same channel count");
    Require(fineWeights.channels() == coarseWeights.channels(),
            "the weights of two pull-push levels have the same channel count");
}

// A fine and a coarse level and an output of the fine level's size that the push from the coarse level
// writes, the fine level read only.
void RequireOutput(Image const& fineWeights, Image const& fineImage, Image const& coarseWeights,
                   Image const& coarseImage, Image const& output)
{
    RequirePair(fineWeights, fineImage, coarseWeights, coarseImage);
    Require(!output.isEmpty() && output.type() == KRP::Pixel::kDataFloat, "a pull-push output holds float samples");
    Require(output.bounds().width() == fineImage.bounds().width() &&
                output.bounds().height() == fineImage.bounds().height() &&
                output.channels() == fineImage.channels(),
            "a pull-push output has the size and channel count of the fine level");
    Require(!output.sharesPixelsWith(fineImage) && !output.sharesPixelsWith(fineWeights),
            "a pull-push output shares no pixels with the fine level");
}

// One launch of program binding images in order, over the bounds of the iteration image (index 2), on the
// device of the first image. With rowsPerLaunchRow above 1 the launch runs over the first of every
// rowsPerLaunchRow rows only, its controller's mode says how many, and the kernel widens each band it is
// given by that factor (bands that many times taller than the framework cuts them).
void Launch(KRP::Compute::ProgramSource const& program, std::vector<Image const*> const& images,
            KRP::CodeGen::Flags flags, int rowsPerLaunchRow = 1)
{
    for (Image const* image : images) {
        if (!image->hasPixels()) {
            return;
        }
    }
    auto* const device = dynamic_cast<KRP::Compute::Device*>(images.front()->device());
    Require(device != nullptr, "pull-push images are on a framework compute device");
    KRP::JIT::KernelPtr const kernel =
        KRP::JIT::Kernel::Make(device->context(), program, images, KRP::JIT::ParamName{}, flags);
    boost::intrusive_ptr<KRP::JIT::KernelExecutionContext> const launch(new KRP::JIT::KernelExecutionContext(kernel));
    launch->setImageParamBindings(images);
    KRP::Kernel::IterationController controller;
    Box const bounds = images[2]->bounds();
    int const launchRows = (bounds.height() + rowsPerLaunchRow - 1) / rowsPerLaunchRow;
    controller.region = Box{bounds.x, bounds.y, bounds.r, bounds.y + launchRows};
    controller.mode = rowsPerLaunchRow > 1 ? rowsPerLaunchRow : 0;
    controller.channels = 0;
    controller.xStep = 1;
    controller.yStep = 1;
    controller.splitRows = true;
    launch->iterate(*device, controller);
}

// Two pulls in one launch (krpPullTwice): level from into level from + 1 and that into level from + 2, over
// level from + 2.
void PullTwicePass(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid, std::size_t from,
                   KRP::CodeGen::Flags flags)
{
    RequirePair(weightPyramid[from], imagePyramid[from], weightPyramid[from + 1], imagePyramid[from + 1]);
    RequirePair(weightPyramid[from + 1], imagePyramid[from + 1], weightPyramid[from + 2], imagePyramid[from + 2]);
    Detail::RegisterPullPushKernels();
    Launch(KRP::Kernels::krpPullTwice_rpp,
           {&imagePyramid[from], &weightPyramid[from], &imagePyramid[from + 2], &weightPyramid[from + 2],
            &imagePyramid[from + 1], &weightPyramid[from + 1]},
           flags);
}

// Pulls from level from to the coarsest level in turn, the first two in one launch.
void PullLevels(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid, std::size_t from,
                KRP::CodeGen::Flags flags)
{
    Require(weightPyramid.size() == imagePyramid.size(), "a pull-push pyramid has as many weight levels as image levels");
    std::size_t first = from + 1;
    if (imagePyramid.size() >= from + 3) {
        PullTwicePass(weightPyramid, imagePyramid, from, flags);
        first = from + 3;
    }
    for (std::size_t i = first; i < imagePyramid.size(); ++i) {
        PullPass(weightPyramid[i - 1], imagePyramid[i - 1], weightPyramid[i], imagePyramid[i], flags);
    }
}

// Pushes from the coarsest level down to level last, in place.
void PushLevels(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid, std::size_t last,
                KRP::CodeGen::Flags flags)
{
    for (std::size_t i = imagePyramid.size(); i-- > last + 1;) {
        PushPass(weightPyramid[i], imagePyramid[i], weightPyramid[i - 1], imagePyramid[i - 1], flags);
    }
}

// The last two pushes of a fill into output in one launch (krpPushTwiceInto): level 2 into level 1, which
// stays as the pull left it, and level 1 into output, level 0 read only.
void PushTwiceIntoPass(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid,
                       Image const& output, KRP::CodeGen::Flags flags)
{
    RequirePair(weightPyramid[2], imagePyramid[2], weightPyramid[1], imagePyramid[1]);
    RequireOutput(weightPyramid[0], imagePyramid[0], weightPyramid[1], imagePyramid[1], output);
    Detail::RegisterPullPushKernels();
    Launch(KRP::Kernels::krpPushTwiceInto_rpp,
           {&imagePyramid[2], &weightPyramid[2], &output, &imagePyramid[0], &weightPyramid[0], &imagePyramid[1],
            &weightPyramid[1]},
           flags, Detail::kPushTwiceRowsPerLaunchRow);
}

// Pushes from the coarsest level down into output, level 0 read only: the last two pushes in one launch when
// there are three levels or more.
void PushLevelsInto(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid,
                    Image const& output, KRP::CodeGen::Flags flags)
{
    if (imagePyramid.size() == 2) {
        PushIntoPass(weightPyramid[1], imagePyramid[1], weightPyramid[0], imagePyramid[0], output, flags);
        return;
    }
    PushLevels(weightPyramid, imagePyramid, 2, flags);
    PushTwiceIntoPass(weightPyramid, imagePyramid, output, flags);
}

} // namespace

std::vector<Box> PullPushResolutions(Box const& rect)
{
    std::vector<Box> levels;
    if (rect.isEmpty()) {
        return levels;
    }
    levels.push_back(rect);
    auto const half = [](int c) { return static_cast<int>(std::floor(static_cast<float>(c) * 0.5f)); };
    for (;;) {
        Box const& last = levels.back();
        Box const next{half(last.x), half(last.y), half(last.r), half(last.t)};
        if (next.isEmpty() || next == last) {
            return levels;
        }
        levels.push_back(next);
    }
}

void PullPass(Image const& fineWeights, Image const& fineImage, Image const& coarseWeights, Image const& coarseImage,
              KRP::CodeGen::Flags flags)
{
    RequirePair(fineWeights, fineImage, coarseWeights, coarseImage);
    Detail::RegisterPullPushKernels();
    Launch(KRP::Kernels::krpPull_rpp, {&fineImage, &fineWeights, &coarseImage, &coarseWeights}, flags);
}

void PushPass(Image const& coarseWeights, Image const& coarseImage, Image const& fineWeights, Image const& fineImage,
              KRP::CodeGen::Flags flags)
{
    RequirePair(fineWeights, fineImage, coarseWeights, coarseImage);
    Detail::RegisterPullPushKernels();
    Launch(KRP::Kernels::krpPush_rpp, {&coarseImage, &coarseWeights, &fineImage, &fineWeights}, flags);
}

void PushIntoPass(Image const& coarseWeights, Image const& coarseImage, Image const& fineWeights,
                  Image const& fineImage, Image const& output, KRP::CodeGen::Flags flags)
{
    RequireOutput(fineWeights, fineImage, coarseWeights, coarseImage, output);
    Detail::RegisterPullPushKernels();
    Launch(KRP::Kernels::krpPushInto_rpp, {&coarseImage, &coarseWeights, &output, &fineImage, &fineWeights}, flags);
}

void PullPushLevels(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid,
                    KRP::CodeGen::Flags flags)
{
    PullLevels(weightPyramid, imagePyramid, 0, flags);
    PushLevels(weightPyramid, imagePyramid, 0, flags);
}

void PullPushLevelsInto(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid,
                        Image const& output, KRP::CodeGen::Flags flags)
{
    Require(imagePyramid.size() >= 2, "a pull-push pyramid filled into an output has at least two levels");
    PullLevels(weightPyramid, imagePyramid, 0, flags);
    PushLevelsInto(weightPyramid, imagePyramid, output, flags);
}

void PullPushPulledLevelsInto(std::vector<Image> const& weightPyramid, std::vector<Image> const& imagePyramid,
                              Image const& output, KRP::CodeGen::Flags flags)
{
    Require(imagePyramid.size() >= 2, "a pull-push pyramid filled into an output has at least two levels");
    PullLevels(weightPyramid, imagePyramid, 1, flags);
    PushLevelsInto(weightPyramid, imagePyramid, output, flags);
}

} // namespace KRP::PictureBuilder
