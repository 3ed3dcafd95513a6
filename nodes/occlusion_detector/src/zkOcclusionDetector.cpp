// B_OcclusionDetector: knobs, validation, requests, the disparity fetch and the render.

#include "zkOcclusionDetector.h"

#include "picture/krpOcclusionEstimator.h"

#include "bridge/krpBufferManager.h"
#include "bridge/zkBinoqErrorMessages.h"
#include "bridge/zkBinoqProgress.h"
#include "bridge/zkExtendedChannel.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "KRP/Compute/Context.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/KnobClosure.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Request.h"

#include <mutex>
#include <string>

namespace Zelkor::Binoq {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManager;
using Qv::Image::ChannelSet;

// The same constant serves _validate, getRequests and the final transfer, so the channel
// announced, asked for and written is the same one.
ExtendedChannel const kOcclusionChannel("mask_occlusion.alpha");

// The consistency mask is always widened by this many pixels beyond "Dilate Occlusions".
constexpr int kCoherenceRange = 2;
// Host knob flag bit 4, set on "Dilate Occlusions".
constexpr std::uint64_t kDilateKnobFlag = 1ull << 4;

char const* const kDescription =
    "B_OcclusionDetector generates a mask for the occluded pixels in each view. The mask identifies invalid pixels "
    "when using B_NewView to rebuild one view from the other view. B_ColourMatcher and B_FocusMatcher process the "
    "occluded pixels separately to account for incorrect image building.";

char const* const kGradientTooltip =
    "Mark occlusions at depth changes. Occlusions are detected where the change in disparity exceeds the gradient "
    "threshold. Reduce the threshold to mark more areas as occlusions.";
char const* const kConsistencyTooltip =
    "Restrict occlusions to regions where disparity is not consistent. Occlusions are detected where the "
    "discrepancy between left and right disparity is greater than the consistency threshold. Reduce the threshold "
    "to mark more areas as occlusions.";
char const* const kDilateTooltip =
    "Dilate occlusions into the background region. Increase dilation to ensure that no occluded pixels are used "
    "when rebuilding views with disparity in B_NewView, B_ColourMatcher or B_FocusMatcher.";

// Shared by all images from MakeLike, so both fields and the mask have one layout.
KRP::Image::LayoutSpec const kStandardLayout{KRP::Image::kPlanar, 1, 0};

// Takes only the bounds and the device from like, not its pixels, so the caller must fill the
// result before anything reads it. The pixel type is float whatever like holds.
Image MakeLike(Image const& like, int channels)
{
    return Image(KRP::Image::Info{like.bounds(), channels, KRP::Pixel::kDataFloat}, like.device(), kStandardLayout, 0,
                 Zelkor::Device::kBufferMemoryDomain);
}

// A row with a single-space label and no text, set before each of the node's own knobs.
void Spacer(Qv::Image::Knob_Closure& f)
{
    Qv::Image::TextKnob(f, nullptr, " ", "");
}

} // namespace

// The order matters to render, which copies by position: 0 and 1 are disparityL x and y, 2 and 3
// are disparityR x and y.
ChannelSet StereoDisparityChannels()
{
    using namespace Qv::Image;
    return {Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
}

B_OcclusionDetector::B_OcclusionDetector(Qv::Image::Node* node) : BinoqKRPBase(node) {}

B_OcclusionDetector::~B_OcclusionDetector() = default;

Qv::Image::Op* OcclusionDetectorPluginCreate(Qv::Image::Node* node)
{
    return new B_OcclusionDetector(node);
}

char const* B_OcclusionDetector::Class() const
{
    return kClassName;
}

char const* B_OcclusionDetector::node_help() const
{
    // The text is built on the first call and kept in a static, so the returned pointer stays
    // valid after the call; call_once covers several threads asking at the same time.
    static std::once_flag once;
    static std::string help;
    std::call_once(once, [] { help = BuildHelpString("B_OcclusionDetector", kDescription); });
    return help.c_str();
}

char const* B_OcclusionDetector::input_label(int, char*) const
{
    return "Source";
}

Qv::Image::OutputContext const& B_OcclusionDetector::inputContext(int, int, Qv::Image::OutputContext& ctx) const
{
    // The result is written into the caller's ctx and returned by reference, so no local object is
    // referred to after the call.
    ctx = outputContext();
    return ctx;
}

void B_OcclusionDetector::knobs(Qv::Image::Knob_Closure& f)
{
    addKRPKnobs(f, true, 0);
    AddBinoqPluginKnobs(f, pluginKnobVals);
    Spacer(f);
    Qv::Image::FloatKnob(f, &gradientThreshold, "gradientThreshold", "Gradient Threshold");
    // SetRange, SetFlags and Tooltip name no knob: they act on the one declared just before, so
    // they must stay between it and the next Spacer.
    Qv::Image::SetRange(f, 0.0, 2.0);
    Qv::Image::Tooltip(f, kGradientTooltip);
    Spacer(f);
    Qv::Image::FloatKnob(f, &consistencyThreshold, "consistencyThreshold", "Consistency Threshold");
    Qv::Image::SetRange(f, 0.0, 2.0);
    Qv::Image::Tooltip(f, kConsistencyTooltip);
    Spacer(f);
    Qv::Image::IntKnob(f, &dilateOcclusion, "dilateOcclusion", "Dilate Occlusions");
    Qv::Image::SetRange(f, 0.0, 20.0);
    Qv::Image::SetFlags(f, kDilateKnobFlag);
    Qv::Image::Tooltip(f, kDilateTooltip);
    Qv::Image::Op::knobs(f);
}

void B_OcclusionDetector::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    for (int n = 0; n < inputs(); ++n) {
        if (Qv::Image::Op* in = input(n)) {
            in->validate(forReal);
        }
    }
    // Added after copy_info, on top of the info already taken over.
    info_.turn_on(ChannelSet(kOcclusionChannel));
    // Only the mask is declared as written by this node, which leaves the Source's other channels
    // to pass through.
    set_out_channels(ChannelSet(kOcclusionChannel));
}

void B_OcclusionDetector::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                                      Qv::Image::RequestOutput& requests) const
{
    // A request for rgba alone ends here, so the disparity is not asked for when nobody wants the
    // mask.
    if (!channels.contains(ChannelSet(kOcclusionChannel))) {
        return;
    }
    Qv::Image::Op* const in = input(0, 0);
    if (in != nullptr && in->iop() != nullptr) {
        // Box and count go on unchanged, but the channels are replaced by all four disparity
        // channels, because the mask of either view is estimated from the fields of both.
        requests.request(inputNumber(0, 0), box, StereoDisparityChannels(), count);
    }
}

bool B_OcclusionDetector::fetchDispInput(Image& disparity)
{
    std::string const missing =
        GetChannelMissingPleaseAddNodeErrorMessage("Source", "disparity", "B_DisparityGenerator");
    Qv::Image::Op* const op = input(0, 0);
    Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
    // All four channels must be present: a Source with only disparityR fails here even when the
    // left view is rendered.
    if (source == nullptr || !source->channels().contains(StereoDisparityChannels())) {
        error(missing);
        return false;
    }
    // The fetch uses the CPU context even when the estimate will run on a GPU.
    if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, disparity, inputNumber(0, 0), source->info().box(),
                                           StereoDisparityChannels())) {
        // The fetch refuses a box of one pixel (or none); without an error the mask would stay at 0.
        if (!aborted()) {
            error(GetInputTooSmallErrorMessage("Source"));
        }
        return false;
    }
    // MakeLike later puts the fields and the mask on this image's device, so the check settles
    // where all of them live.
    if (!dataIsOnCPU(disparity)) {
        error(missing);
        return false;
    }
    return true;
}

void B_OcclusionDetector::renderStripe(Qv::Image::ImagePlane& plane)
{
    // Exceptions that leave render, such as a failure of the second estimate, arrive in
    // renderGuarded.
    renderGuarded([&] { render(plane); });
}

void B_OcclusionDetector::render(Qv::Image::ImagePlane& plane)
{
    BinoqProgress progress(this);
    progress.message("Fetching disparities");
    progress.report(0.0f);
    Image disparity;
    bool const fetched = fetchDispInput(disparity);
    progress.report(0.1f);
    // Any error has been set by fetchDispInput already, so nothing is added here and the plane is
    // left unwritten.
    if (!fetched) {
        checkInterrupted();
        return;
    }

    Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
    // Declared before the manager and the estimator, so it is destroyed after both.
    KRP::Compute::AutoContextThreadBinder const binder(context);
    // The manager knows the chosen device and the CPU device, which is what allows the switch to
    // the CPU further down.
    BufferManager manager(context->device(0), cpuContext->device(0));
    checkInterrupted();
    progress.report(0.2f);
    progress.message("Detecting occlusions");

    // The fields of the two views: disparityL (on the right view) and disparityR (on the left view).
    Image const rightField = MakeLike(disparity, 2);
    Image const leftField = MakeLike(disparity, 2);
    progress.report(0.3f);
    KRP::Common::CopyChannel(disparity, rightField, 0, 0);
    progress.report(0.4f);
    KRP::Common::CopyChannel(disparity, rightField, 1, 1);
    progress.report(0.5f);
    // Channels 2 and 3 move down to 0 and 1, so both fields hold x first and y second.
    KRP::Common::CopyChannel(disparity, leftField, 2, 0);
    progress.report(0.6f);
    KRP::Common::CopyChannel(disparity, leftField, 3, 1);
    progress.report(0.7f);
    Image const mask = MakeLike(disparity, 1);
    checkInterrupted();
    progress.report(0.8f);

    // Host views count from 1 and the plug-in's views from 0: with "[1, 2]" in the knob, host view
    // 2 becomes 1 and matches right.
    int const view = outputContext().view() - 1;
    int const left = pluginKnobVals.getLeftView();
    int const right = pluginKnobVals.getRightView();
    KRP::PictureBuilder::OcclusionEstimator estimator(manager, getCodeGenFlags());
    // Kept as a lambda because it may run twice with the same arguments. The field of the rendered
    // view goes first, and the flag is true for the left view.
    auto const estimate = [&] {
        // Left is tested first, so a view chosen as both left and right is estimated as the left
        // view.
        if (view == left) {
            estimator.processManaged(leftField, rightField, mask, true, gradientThreshold, consistencyThreshold,
                                     kCoherenceRange, dilateOcclusion);
        } else {
            estimator.processManaged(rightField, leftField, mask, false, gradientThreshold, consistencyThreshold,
                                     kCoherenceRange, dilateOcclusion);
        }
    };
    // This must be decided before estimate, whose else branch would treat a third view as the
    // right one.
    if (view != left && view != right) {
        KRP::Common::Zero(mask);
    } else {
        try {
            estimate();
        } catch (...) {
            // An interrupted estimate also lands in this catch-all, so the interrupt is checked
            // before the work starts again.
            checkInterrupted();
            // The estimator was built on this manager, so the reset has to come before the second
            // run, which computes the whole mask again into the same image.
            manager.resetToCPU(true);
            estimate();
        }
    }
    checkInterrupted();
    progress.report(0.9f);
    transferToOutput(plane, mask, ChannelSet(kOcclusionChannel));
    progress.report(1.0f);
}

} // namespace Zelkor::Binoq
