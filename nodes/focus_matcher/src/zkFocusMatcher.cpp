// B_FocusMatcher: knobs, split contexts, validation, requests, the fetches, the disparity edges and the render.

#include "zkFocusMatcher.h"

#include "focus_matcher/krpFocusMatcher.h"

#include "picture/krpOcclusionEstimator.h"
#include "picture/krpStereoPictureBuilder.h"

#include "bridge/zkBinoqErrorMessages.h"
#include "bridge/zkBinoqProgress.h"
#include "bridge/zkExtendedChannel.h"
#include "bridge/zkKRPTembraUtils.h"
#include "bridge/zkStereoNodeInputs.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "binoq/zkBinoqAcceptedRange.h"

#include "KRP/Compute/Context.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobClosure.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Request.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Zelkor::Binoq {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManager;
using Qv::Image::ChannelSet;

ExtendedChannel const kOcclusionChannel("mask_occlusion.alpha");

// The index picks the view to correct: 0 corrects the left view from the right, 1 the right view
// from the left.
char const* const matchWhatOptions[] = {"Left to Right", "Right to Left", nullptr};
// The index is cast straight to the matcher's mode enum, so the order of these entries must follow
// that enum.
char const* const matchingModeOptions[] = {"Match Edges", "Reconstruct Edges", nullptr};
// Entries 1 and 2 are the ones kOcclusionsAndEdges and kNoCorrection stand for. Reordering the
// list means changing those constants too.
char const* const compensationOptions[] = {"Occlusions", "Occlusions and Edges", "None", nullptr};

constexpr int kSourceInput = 0;
constexpr int kMaskInput = 1;
constexpr int kOcclusionsAndEdges = 1;
constexpr int kNoCorrection = 2;
// The strength blends the matched detail with the original's: 0 none, 1 all, beyond 1 more than the other
// view has. A hundredfold overshoot is far beyond any use, and far enough from the float limits that the
// blend stays finite.
constexpr AcceptedKnobRange kStrengthRange{"Strength", -100.0, 100.0};

// Host knob flag bits.
constexpr std::uint64_t kFlagBit2 = 1ull << 2;
constexpr std::uint64_t kFlagBit4 = 1ull << 4;
constexpr std::uint64_t kFlagBit18 = 1ull << 18;
constexpr std::uint64_t kFlagBit31 = 1ull << 31;
constexpr std::uint64_t kFlagBit39 = 1ull << 39;

// The weights add up to 1, so a grey of 0.5 keeps the value 0.5, and alpha does not contribute.
Zelkor::Vector4f const kLuminance(0.299f, 0.587f, 0.114f, 0.0f);
// The disparity step (pixels) above which a pixel is a disparity edge.
constexpr float kEdgeThreshold = 1.0f;

char const* const kDescription =
    "B_FocusMatcher corrects focus differences between views. Focus can be corrected in a specified view either by "
    "rebuilding edges from the other view using new view generation or by matching the appearance of edges between "
    "views.";

char const* const kMatchWhatTooltip = "Set the view to correct.";
char const* const kMatchingModeTooltip =
    "How to match the focus. 'Match Edges' will match the appearance of the edges between views. Use this option to "
    "ensure the original image structure is preserved. 'Reconstruct Edges' will rebuild edges using new view "
    "generation. Use this option to rebuild focus exactly. This will depend on the accuracy of the disparity "
    "vectors.";
char const* const kMaskWithTooltip =
    "Which channel to use for the mask. The focus correction is applied in the masked area only.";
char const* const kScaleTooltip =
    "Set the scale of edges at which focus matching is performed. Use a small scale to restrict matching to sharp "
    "edges and increase to match wider edges in the image.";
char const* const kStrengthTooltip =
    "Tune the strength of focus matching. Choose '0' for no matching and '1' for total matching.";
char const* const kNoiseLevelTooltip =
    "Preserve the noise of the original image. Note that this has more impact on the result when using "
    "'Reconstruct Edges' mode. Use lower values to ignore noise. This will match the focus of fine details, but can "
    "reconstruct noise from the other view. Use higher values to retain as much of the original noise as possible. "
    "This will ensure that noise is not coherent between views, but may not match the focus at fine details.";
char const* const kOcclusionsToAlphaTooltip =
    "Output the corrected area to alpha. Focus matching cannot be performed at occlusions where pixels are not "
    "visible in both views. Use this to preview the area where focus matching is corrected.";
char const* const kOcclusionCorrectionTooltip =
    "Set the corrected area where local matching is not valid. Choose whether to fill occluded pixels (where pixels "
    "are missing in the other view) and disparity edges (where the transfer of pixels between views can fail).";
char const* const kAdjustEdgesTooltip = "Use a positive value to incorporate more disparity edges. Use a negative "
                                        "value to reduce the extent of the edges.";
char const* const kColourToleranceTooltip =
    "Controls the amount of blurring across edges in the focus match at occluded regions. Decrease the colour "
    "tolerance to restrict updates to similar colours and increase the tolerance to blur the update.";
char const* const kSupportSizeTooltip =
    "The size of the region (in pixels) of unoccluded pixels used to calculate the update at a corrected pixel.";
char const* const kStabiliseTooltip =
    "Enable this to reduce flicker in focus matching occluded areas.<p>Note: Stabilisation requires occlusions from "
    "multiple frames which can take some time to compute.";

} // namespace

B_FocusMatcher::B_FocusMatcher(Qv::Image::Node* node) : BinoqKRPBase(node) {}

B_FocusMatcher::~B_FocusMatcher() = default;

Qv::Image::Op* FocusMatcherPluginCreate(Qv::Image::Node* node)
{
    return new B_FocusMatcher(node);
}

char const* B_FocusMatcher::Class() const
{
    return kClassName;
}

char const* B_FocusMatcher::node_help() const
{
    // The text is built once even if several threads ask together. It lives in a static string
    // because the returned pointer must outlast the call.
    static std::once_flag once;
    static std::string help;
    std::call_once(once, [] { help = BuildHelpString("B_FocusMatcher", kDescription); });
    return help.c_str();
}

char const* B_FocusMatcher::input_label(int n, char*) const
{
    return n == kMaskInput ? "Mask" : "Source";
}

// Split 0 is the node's own context, 1 and 2 are the left and right views, and further splits are
// neighbouring frames. The frame count includes the current frame, so 5 frames need four
// neighbours, splits 3 to 6, and the total is 7.
int B_FocusMatcher::split_input(int n) const
{
    if (n != kSourceInput) {
        return 1;
    }
    return stabilises() ? stabiliseOcclusionsNumberOfFrames + 2 : 3;
}

Qv::Image::OutputContext const& B_FocusMatcher::inputContext(int n, int split, Qv::Image::OutputContext& ctx) const
{
    ctx = outputContext();
    if (n != kSourceInput || split < 1) {
        return ctx;
    }
    auto const viewOf = [&](int index) {
        // A view index that is zero or negative falls back to view 1.
        int const view = pluginKnobVals.views[index];
        return view > 0 ? view : 1;
    };
    if (split <= 2) {
        ctx.setView(viewOf(split - 1));
        return ctx;
    }
    // Splits 3, 4, 5, 6: frames t - 1, t + 1, t - 2, t + 2 of the corrected view.
    int const distance = (split - 1) / 2;
    // Integer division pairs the splits: 3 and 4 lie one frame away, 5 and 6 two. At frame 100,
    // split 5 has distance 2 and is odd, so it reads frame 98, and split 6 reads frame 102.
    ctx.setFrame(ctx.frame() + (split % 2 == 1 ? -distance : distance));
    ctx.setView(viewOf(matchWhat == 0 ? 0 : 1));
    return ctx;
}

// The name strings given here are looked up again in knob_changed, so a knob renamed here must be
// renamed there as well, or its enabling stops working.
void B_FocusMatcher::knobs(Qv::Image::Knob_Closure& f)
{
    using namespace Qv::Image;
    addKRPKnobs(f, true, 0);
    AddBinoqPluginKnobs(f, pluginKnobVals);
    KnobRow(f);
    EnumerationKnob(f, &matchWhat, matchWhatOptions, "matchWhat", "Match");
    Tooltip(f, kMatchWhatTooltip);
    KnobRow(f);
    EnumerationKnob(f, &matchingMode, matchingModeOptions, "matchingMode", "Mode");
    Tooltip(f, kMatchingModeTooltip);
    KnobRow(f);
    EnumerationKnob(f, &maskWith, _maskOptions, "maskWith", "Mask");
    SetFlags(f, kFlagBit31);
    Tooltip(f, kMaskWithTooltip);

    KnobSection(f, "Local Matching");
    FloatKnob(f, &scale, "scale", "Edge Scale");
    SetRange(f, 0.0, 20.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kScaleTooltip);
    KnobRow(f);
    FloatKnob(f, &strength, "strength", "Strength");
    // This range is narrower than the one render accepts, which runs from -100 to 100.
    SetRange(f, 0.0, 1.0);
    Tooltip(f, kStrengthTooltip);
    KnobRow(f);
    // Passed to the matcher as its noise level: a higher value moves more of the original into the
    // layer that is added back unchanged.
    FloatKnob(f, &noiseLevel, "noiseLevel", "Noise");
    SetRange(f, 0.0, 1.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kNoiseLevelTooltip);

    KnobSection(f, "Occlusions");
    BoolKnob(f, &outputOcclusionsToAlpha, "outputOcclusionsToAlpha", "Output corrected area to alpha");
    SetFlags(f, kFlagBit39);
    Tooltip(f, kOcclusionsToAlphaTooltip);
    EnumerationKnob(f, &occlusionCorrection, compensationOptions, "occlusionCorrection", "Correction");
    SetFlags(f, kFlagBit31);
    Tooltip(f, kOcclusionCorrectionTooltip);
    // The number counts the current frame too: 2 adds the frame before, 3 also the frame after.
    IntKnob(f, &stabiliseOcclusionsNumberOfFrames, "stabiliseOcclusionsNumberOfFrames", "Temporal blend extent");
    SetRange(f, 2.0, 5.0);
    SetFlags(f, kFlagBit31);
    SetFlags(f, kFlagBit18);
    SetFlags(f, kFlagBit4);
    FloatKnob(f, &adjustEdges, "adjustEdges", "Adjust Edges");
    SetRange(f, -20.0, 20.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kAdjustEdgesTooltip);
    FloatKnob(f, &colourTolerance, "colourTolerance", "Colour Tolerance");
    SetRange(f, 0.0, 10.0);
    SetFlags(f, kFlagBit4);
    SetFlags(f, kFlagBit2);
    Tooltip(f, kColourToleranceTooltip);
    IntKnob(f, &supportSize, "supportSize", "Support Size");
    SetRange(f, 0.0, 50.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kSupportSizeTooltip);
    KnobRow(f);
    BoolKnob(f, &stabiliseOcclusions, "stabiliseOcclusions", "Stabilise occlusions");
    SetFlags(f, kFlagBit31);
    Tooltip(f, kStabiliseTooltip);
}

int B_FocusMatcher::knob_changed(Qv::Image::Knob* k)
{
    // The panel's opening counts as well as the two menus, so that the greyed-out state is right
    // from the start. Changes to other knobs get the base class's answer.
    bool const ours = k != nullptr && (k == Qv::Image::Knob::showPanel || k->name() == "showPanel" ||
                                       k->name() == "matchingMode" || k->name() == "occlusionCorrection");
    if (!ours) {
        return BinoqKRPBase::knob_changed(k);
    }
    // The base class still sees the event, but its return value is dropped, because this method
    // reports the change as handled.
    BinoqKRPBase::knob_changed(k);
    Qv::Image::Knob* const correction = knob("occlusionCorrection");
    if (correction == nullptr) {
        return 1;
    }
    int const c = static_cast<int>(correction->value());
    if (Qv::Image::Knob* const adjust = knob("adjustEdges")) {
        // The edge adjustment matters only when disparity edges join the corrected area, so it is
        // live for that one choice.
        adjust->enable(c == kOcclusionsAndEdges);
    }
    for (char const* name : {"stabiliseOcclusionsNumberOfFrames", "colourTolerance", "supportSize",
                             "stabiliseOcclusions"}) {
        if (Qv::Image::Knob* const other = knob(name)) {
            // These settings shape the corrected area or its fill, so they are off only when no
            // correction is chosen.
            other->enable(c != kNoCorrection);
        }
    }
    return 1;
}

void B_FocusMatcher::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    for (int n = 0; n < inputs(); ++n) {
        if (Qv::Image::Op* in = input(n)) {
            in->validate(forReal);
        }
    }
    // Alpha is announced even if the source has none, because the render writes all four channels.
    info_.turn_on(ChannelSet(Qv::Image::Chan_Alpha));
    // Starts from no output channels, and turns on rgba only when the view being rendered is the
    // one to correct.
    set_out_channels(ChannelSet());
    // The context's view number is lowered by one before it is compared with the left or right
    // view from the knobs.
    int const view = outputContext().view() - 1;
    int const corrected = matchWhat == 0 ? pluginKnobVals.getLeftView() : pluginKnobVals.getRightView();
    if (view == corrected) {
        set_out_channels(ChannelSet::rgba());
    }
}

// The splits and channels asked for here have to cover what the fetch methods read later. A change
// to one side needs the same change on the other.
void B_FocusMatcher::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                                 Qv::Image::RequestOutput& requests) const
{
    // Without any of rgba wanted there is nothing to compute, so the inputs are not asked for
    // pixels.
    if ((channels & ChannelSet::rgba()).empty()) {
        return;
    }
    auto const request = [&](int n, int split, ChannelSet const& wanted) {
        RequestSplitInput(*this, n, split, box, wanted, count, requests);
    };
    request(kSourceInput, 1, ChannelSet::rgba());
    request(kSourceInput, 2, ChannelSet::rgba());
    request(kSourceInput, correctedSplit(), ChannelSet(kOcclusionChannel));
    if (stabilises()) {
        // Same range as the loop in fetchOcclusions: with 3 frames it covers splits 3 and 4, the
        // frames before and after.
        for (int split = 3; split <= stabiliseOcclusionsNumberOfFrames + 1; ++split) {
            request(kSourceInput, split, ChannelSet(kOcclusionChannel));
        }
    }
    request(kSourceInput, correctedSplit(), StereoDisparityChannels());
    // Mask choices 3 to 6 are the ones that read the separate mask input, which has a single
    // split, 0.
    if (maskWith >= 3 && maskWith <= 6) {
        request(kMaskInput, 0, getMaskChannels(maskWith));
    }
}

// ---- Fetches ----

bool B_FocusMatcher::fetchInput(int n, int split, ChannelSet const& required, ChannelSet const& fetched,
                                std::string const& missing, Image& image)
{
    // The result is false both when the fetch raised an error and when there were simply no
    // pixels. The check below gives the second case a message and leaves an error already set as
    // it is.
    bool const ok = FetchSplitInput(*this, n, split, required, fetched, nullptr, missing, image);
    checkInterrupted();
    if (!ok && !hasError()) {
        // Nothing to fetch: the input gives no pixels.
        error(missing);
    }
    return ok;
}

bool B_FocusMatcher::fetchLeftRight(Image& left, Image& right)
{
    std::string const missing = GetChannelMissingErrorMessage("Source", "rgb");
    // Only rgb is passed as required, while alpha is fetched along with it. If the left view
    // fails, the right one is not tried.
    return fetchInput(kSourceInput, 1, ChannelSet::rgb(), ChannelSet::rgba(), missing, left) &&
           fetchInput(kSourceInput, 2, ChannelSet::rgb(), ChannelSet::rgba(), missing, right);
}

// Merges the occlusions of the corrected view over the chosen frames by their maximum: 0.2 now and
// 0.9 in the previous frame give 0.9. A pixel occluded in one of the frames is thus treated as
// occluded in the result, which steadies the area over time. The image passed in must be empty,
// since an existing one would be merged as well. If one frame cannot be fetched, the whole call
// fails.
bool B_FocusMatcher::fetchOcclusions(Image& out)
{
    std::string const missing =
        GetChannelMissingPleaseAddNodeErrorMessage("Source", "occlusion", "B_OcclusionDetector");
    ChannelSet const occlusion(kOcclusionChannel);
    // The current frame comes first because the first image fetched sets the bounds of the result.
    std::vector<int> splits{correctedSplit()};
    if (stabilises()) {
        for (int split = 3; split <= stabiliseOcclusionsNumberOfFrames + 1; ++split) {
            splits.push_back(split);
        }
    }
    for (int split : splits) {
        Image fetched;
        if (!fetchInput(kSourceInput, split, occlusion, occlusion, missing, fetched)) {
            return false;
        }
        if (out.isEmpty()) {
            // The merge below writes into this image, so it gets its own pixels instead of sharing
            // the fetched ones.
            out = MakeFloatImage(fetched.bounds(), 1, fetched);
            KRP::Common::Copy(fetched, out);
            continue;
        }
        Zelkor::Math::Rect<int> const common = out.bounds().intersect(fetched.bounds());
        // A neighbouring frame may have a different box. Only the overlap is merged, and a frame
        // without overlap adds nothing.
        if (!common.isEmpty()) {
            KRP::Common::Max(out, fetched, out, &common);
        }
    }
    return true;
}

bool B_FocusMatcher::fetchDisparities(Image& out)
{
    // The channels of both directions are fetched together: the picture builder gets the whole
    // image, while getDisparityEdges picks the two it needs.
    return fetchInput(kSourceInput, correctedSplit(), StereoDisparityChannels(), StereoDisparityChannels(),
                      GetChannelMissingPleaseAddNodeErrorMessage("Source", "disparity", "B_DisparityGenerator"), out);
}

// Delivers a one-channel mask over the reference's bounds, except where the reformatting helper
// decides the layout. A missing mask is not necessarily an error here: a fetch that fails without
// raising one yields a mask of 0.
bool B_FocusMatcher::fetchMask(Image& out, Image const& reference)
{
    // Without a mask the correction applies everywhere, so the mask is filled with 1 and neither
    // fetched nor inverted.
    if (maskWith == 0) {
        out = MakeFloatImage(reference.bounds(), 1, reference);
        KRP::Common::Set(out, 1.0f);
        return true;
    }
    int const n = getMaskInput(maskWith, kMaskInput);
    // The mask input has the single split 0. A mask taken from the source has to come from the
    // corrected view, or it would not line up with the image.
    int const split = n == kMaskInput ? 0 : correctedSplit();
    ChannelSet const channels = getMaskChannels(maskWith);
    Image fetched;
    // Calls the helper directly and not fetchInput, which would turn an input without pixels into
    // an error.
    if (FetchSplitInput(*this, n, split, channels, channels, nullptr, GetMaskMissingErrorMessage("Mask"), fetched)) {
        if (useMaskLuminance(maskWith)) {
            fetched = KRP::Common::Mono(fetched, kLuminance, false);
        }
        out = getReformattedMask(fetched, reference.bounds());
    } else if (hasError()) {
        return false;
    } else {
        // Nothing to fetch (the mask's box is too small): the mask reads 0, as outside a smaller box.
        checkInterrupted();
        out = MakeFloatImage(reference.bounds(), 1, reference);
        KRP::Common::Zero(out);
    }
    // Inversion comes last so that it also covers the case without pixels: the zero mask turns
    // into 1 and the whole image is corrected.
    if (invertMask(maskWith)) {
        out = KRP::Common::Invert(out);
    }
    return true;
}

void B_FocusMatcher::getDisparityEdges(BufferManager& manager, Image const& disparity, Image& edges) const
{
    // The corrected view's own field: the left view's pixels hold channels 2 and 3, the right view's 0 and 1.
    Image const field = MakeFloatImage(disparity.bounds(), 2, disparity);
    int const first = matchWhat == 0 ? 2 : 0;
    KRP::Common::CopyChannel(disparity, field, first, 0);
    KRP::Common::CopyChannel(disparity, field, first + 1, 1);
    // The edges image is created whatever the correction setting, because the matcher requires one
    // with the source's bounds. Unless edges are part of the correction it holds 0 and adds
    // nothing to the area.
    edges = MakeFloatImage(disparity.bounds(), 1, disparity);
    if (occlusionCorrection == kOcclusionsAndEdges) {
        KRP::PictureBuilder::OcclusionEstimator(manager, getCodeGenFlags())
            .processWithMotionGradient(field, edges, kEdgeThreshold, true);
    } else {
        KRP::Common::Zero(edges);
    }
}

// ---- Render ----

void B_FocusMatcher::renderStripe(Qv::Image::ImagePlane& plane)
{
    renderGuarded([&] { render(plane); });
}

// Runs in a fixed order: check views and strength, fetch the inputs, rebuild the other view at the
// corrected one's position, find the disparity edges, match the focus and hand over the pixels.
// Each stage uses images from earlier ones. Failed checks and fetches return before anything is
// written to the plane.
void B_FocusMatcher::render(Qv::Image::ImagePlane& plane)
{
    BinoqProgress progress(this);
    if (!areBothViewsAvailable(inputNumber(kSourceInput, 1), inputNumber(kSourceInput, 2))) {
        checkInterrupted();
        error(GetViewMissingErrorMessage("Source"));
        return;
    }
    // Checked before the fetches, so that a strength outside the accepted range stops the render
    // before the costly work.
    if (!CheckKnobInAcceptedRange(this, kStrengthRange, strength)) {
        return;
    }
    progress.message("Adjusting focus");
    progress.report(0.0f);
    Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
    // The manager gets the CPU device next to the working one, which gives images a place to wait
    // and the retry below somewhere to run.
    BufferManager manager(context->device(0), cpuContext->device(0));
    checkInterrupted();
    progress.report(1.0f / 6.0f);

    Image left, right, occlusions, disparity, mask;
    // The order matters: the disparity must be there before the mask, which takes its bounds from
    // it. The chain stops at the first failure.
    if (!fetchLeftRight(left, right) || !fetchOcclusions(occlusions) || !fetchDisparities(disparity) ||
        !fetchMask(mask, disparity)) {
        checkInterrupted();
        return;
    }
    progress.report(1.0f / 3.0f);
    // A reference into left or right, both of which stay alive until the end because the picture
    // builder and the matcher read them.
    Image const& source = matchWhat == 0 ? left : right;
    checkInterrupted();
    progress.report(0.5f);

    // The result takes the corrected view's bounds, which the matcher demands to be equal for
    // source, target, occlusions, edges and output.
    Image const result = MakeFloatImage(source.bounds(), 4, source);
    KRP::Compute::AutoContextThreadBinder const binder(context);
    progress.report(2.0f / 3.0f);

    // Every GPU step that fails runs once more on the CPU.
    auto const withCpuRetry = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            // A cancelled render can also arrive here as an exception, so the interrupt is checked
            // before the step is repeated. An exception from the second run is not caught and
            // leaves the render.
            checkInterrupted();
            manager.resetToCPU(true);
            step();
        }
    };

    // The other view rebuilt at the corrected view's position.
    Image target = MakeFloatImage(result.bounds(), 4, result);
    withCpuRetry([&] {
        // The builder is created inside the step, so a retry configures a fresh one after the
        // manager has moved to the CPU. The matcher below is handled the same way.
        KRP::PictureBuilder::StereoPictureBuilder builder(manager, false, KRP::PictureBuilder::kNoOcclusionFill,
                                                          KRP::PictureBuilder::kMatchForeground, true,
                                                          getCodeGenFlags());
        builder.setOutputOcclusionsToAlpha(false);
        // Selects which view's position is rebuilt: the first when the left view is corrected, the
        // second for the right. It has to agree with the choice of source above.
        builder.setViewUsed(matchWhat == 0 ? KRP::PictureBuilder::kRebuildFirst
                                           : KRP::PictureBuilder::kRebuildSecond);
        builder.setAdjustEdges(0.0f);
        builder.setFeatherEdges(1.5f);
        builder.setOutputEdgesToAlpha(outputOcclusionsToAlpha);
        builder.process(left, right, disparity, occlusions, target, nullptr);
    });

    Image edges;
    withCpuRetry([&] { getDisparityEdges(manager, disparity, edges); });
    checkInterrupted();

    withCpuRetry([&] {
        KRP::FocusMatcher::FocusMatcher matcher(manager, getCodeGenFlags());
        matcher.setCompensate(compensates());
        // The menu index is used as the enum value without a translation, so both must keep the
        // same order.
        matcher.setFocusMatchMode(static_cast<KRP::FocusMatcher::FocusMatchModeEnum>(matchingMode));
        matcher.setStrength(strength);
        matcher.setOutputCompensatedAreasToAlpha(outputOcclusionsToAlpha);
        matcher.setCompensateSigma(colourTolerance);
        matcher.setCompensateSupportSize(supportSize);
        matcher.setPreserveHighFreq(noiseLevel);
        matcher.setEdgeScale(scale);
        matcher.setEdgeAdjust(adjustEdges);
        // The matcher writes the result as its last action, so an attempt that throws earlier
        // leaves no half-finished pixels for the retry.
        matcher.process(source, target, mask, occlusions, edges, result);
    });
    checkInterrupted();
    progress.report(5.0f / 6.0f);
    // Reached only after the last interrupt check, so the plane receives the result of a completed
    // match.
    transferToOutput(plane, result, ChannelSet::rgba());
    progress.report(1.0f);
}

} // namespace Zelkor::Binoq
