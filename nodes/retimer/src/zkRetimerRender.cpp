// B_Retimer: the render. The two source frames and their motion are fetched on the CPU, cut to the region of
// definition; the frame interpolator builds the picture at the source time's fraction between them.

#include "zkRetimer.h"

#include "picture/krpFrameInterpolator.h"

#include "bridge/krpBufferManager.h"
#include "bridge/zkBinoqProgress.h"

#include "imageops/krpMergeAndCopy.h"

#include "KRP/Compute/Context.h"

#include "Qv/Image/ImagePlane.h"

#include <cmath>

namespace Zelkor::Binoq {

namespace {

using KRP::Image::Image;
using Qv::Image::ChannelSet;

// Reported when regionOfDefinitionValid is false, which render() tests before it fetches a single
// input.
char const* const kRegionError = "Region of definition is empty: make sure consecutive frames overlap.";

KRP::Image::LayoutSpec const kStandardLayout{KRP::Image::kPlanar, 1, 0};

constexpr int kSteps = 11;

Image MakeImage(Zelkor::Math::Rect<int> const& bounds, int channels, Image const& onDeviceOf)
{
    // onDeviceOf gives only its device, so the new image lies where the fetched vectors lie; its
    // bounds and channel count come from the other two arguments.
    return Image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, onDeviceOf.device(), kStandardLayout, 0,
                 Zelkor::Device::kBufferMemoryDomain);
}

} // namespace

void B_Retimer::renderStripe(Qv::Image::ImagePlane& plane)
{
    renderGuarded([&] { render(plane); });
}

void B_Retimer::render(Qv::Image::ImagePlane& plane)
{
    BinoqProgress progress(this);
    // The steps run from 1 to 10 of 11, so step(10) reports about 0.91 and the full 1.0 is left
    // for the end, after the output has been transferred.
    auto const step = [&](int n) { progress.report(static_cast<float>(n) / kSteps); };
    if (!regionOfDefinitionValid) {
        error(kRegionError);
        return;
    }
    ChannelSet const channels = plane.channels();
    progress.message("Fetching inputs");
    progress.report(0.0f);
    std::vector<Image> colours(2);
    std::vector<Image> vectors(2);
    bool const otherView = usesOtherViewMotion(channels);
    if (!fetchColours(colours, channels)) {
        checkInterrupted();
        return;
    }
    step(1);
    if (!fetchVectors(vectors, otherView)) {
        checkInterrupted();
        return;
    }
    step(2);

    // The GPU is taken when it is both wanted and present; otherwise the CPU context serves for
    // the whole render.
    Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
    KRP::Compute::AutoContextThreadBinder const binder(context);
    // The CPU device is handed over as well, because the retry below moves the work there with
    // resetToCPU.
    KRP::Utils::BufferManagement::BufferManager manager(context->device(0), cpuContext->device(0));
    step(3);
    // The interpolator writes into a picture whose corner is at (0, 0). A region starting at x 10
    // is shifted by -10 here and back by 10 before the transfer.
    Image result = MakeImage(regionOfDefinition, channels.size(), vectors[0])
                       .translate(-regionOfDefinition.x, -regionOfDefinition.y);
    step(4);
    // (backward u, backward v, forward u, forward v): the backward motion of frame f + 1 into frame f, then the
    // forward motion of frame f into frame f + 1, the interpolator's order.
    Image const motion = MakeImage(vectors[0].bounds(), 4, vectors[0]);
    step(5);
    struct Copy {
        std::size_t image;
        int from;
        int to;
    } const copies[] = {{1, 0, 0}, {1, 1, 1}, {0, 0, 2}, {0, 1, 3}};
    for (Copy const& copy : copies) {
        KRP::Common::CopyChannel(vectors[copy.image], motion, copy.from, copy.to);
        step(6 + copy.to);
    }

    checkInterrupted();
    // One of the rgba channels is enough to count as colour. Other data, such as disparity, is
    // interpolated without the Lanczos filter and without edges in alpha.
    bool const colour = !(channels & ChannelSet::rgba()).empty();
    KRP::PictureBuilder::FrameInterpolator interpolator(manager, useSimpleInterpolation, getCodeGenFlags());
    interpolator.setUseLanczos(colour);
    interpolator.setAdjustEdges(adjustEdges);
    interpolator.setFeatherEdges(featherEdges);
    if (colour) {
        interpolator.setOutputEdgesToAlpha(outputEdgesToAlpha);
    }
    // Source time 2.5 gives 0.5, and a whole source time gives 0, the first of the two frames.
    float const t = sourceFrame - std::floor(sourceFrame);
    progress.message("Retiming");
    try {
        interpolator.process(colours[0], colours[1], motion, t, result);
    } catch (...) {
        // An interruption is looked for before the work is repeated. The second call has no
        // handler here, so its failure leaves render() for renderGuarded.
        checkInterrupted();
        manager.resetToCPU(true);
        interpolator.process(colours[0], colours[1], motion, t, result);
    }
    checkInterrupted();
    step(10);
    result = result.translate(regionOfDefinition.x, regionOfDefinition.y);
    transferToOutput(plane, result, channels);
    progress.report(1.0f);
}

} // namespace Zelkor::Binoq
