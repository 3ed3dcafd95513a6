// B_ColourMatcher: knobs, split contexts, validation, requests, the fetches, the matcher's inputs and the
// render.

#include "zkColourMatcher.h"

#include "matching/krpColourMatcher.h"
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

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

namespace Zelkor::Binoq {

namespace {

using KRP::Image::Image;
using Qv::Image::ChannelSet;

// getRequests() and fetchOcclusions() both name the occlusion through this constant, so what is
// requested and what is fetched stay the same channel.
ExtendedChannel const kOcclusionChannel("mask_occlusion.alpha");

// The members behind these lists hold an index into them, so the order of the entries is part of
// the logic: matchWhat 0 corrects the left view and 1 the right. Each list ends with nullptr in
// place of a length.
char const* const matchWhatOptions[] = {"Left to Right", "Right to left", nullptr};
char const* const matchingModeOptions[] = {"Basic", "Local Matching", nullptr};
char const* const combinationOptions[] = {"Minimum", "Closest", "Average", nullptr};
// The index chosen here and in combinationOptions is cast straight to an enum of the matcher in
// match(), so reordering either list changes the algorithm that runs.
char const* const intervalOptions[] = {"Uniform", "Favour Small Block Sizes", nullptr};
char const* const compensationOptions[] = {"Occlusions", "Occlusions and Edges", "None", nullptr};

constexpr int kSourceInput = 0;
constexpr int kMaskInput = 1;
// Indices into matchingModeOptions and compensationOptions; they have to move along with the
// entries they stand for.
constexpr int kLocalMatching = 1;
constexpr int kOcclusionsAndEdges = 1;
constexpr int kNoCompensation = 2;
// The first split of the neighbouring frames.
constexpr int kFirstTemporalSplit = 3;
// The feather is a Gaussian's sigma in pixels, of either sign: beyond a thousand pixels its kernel outgrows
// any frame (and the blur's largest radius not far above).
constexpr AcceptedKnobRange kFeatherSizeRange{"Feather Size", -1000.0, 1000.0};

// Host knob flag bits.
constexpr std::uint64_t kFlagBit2 = 1ull << 2;
constexpr std::uint64_t kFlagBit4 = 1ull << 4;
constexpr std::uint64_t kFlagBit12 = 1ull << 12;
constexpr std::uint64_t kFlagBit18 = 1ull << 18;
constexpr std::uint64_t kFlagBit31 = 1ull << 31;
constexpr std::uint64_t kFlagBit39 = 1ull << 39;

// Luminance weights of the mask modes that read red, green and blue.
Zelkor::Vector4f const kLuminanceWeights{0.299f, 0.587f, 0.114f, 0.0f};

// Used by get() only when a fetch failed without setting a more precise error itself.
char const* const kSourceUnreadableError = "Input Source could not be read for the colour match.";

char const* const kDescription =
    "B_ColourMatcher corrects colour differences between stereo views. The 'Local Matching' mode matches subtle "
    "colour shifts that are typically present in stereo images. <p>Set the view that is corrected and compare to "
    "the original view. Increase the 'Scale' parameter to prevent any pixel shifts. Reduce 'Scale' for a more "
    "detailed colour correction. Then compare the correction to the matched view. Adjust 'Preserve Noise' to "
    "match the noise profile. Use the 'Stabilise occlusions' option to prevent flicker in the correction.";

char const* const kMatchWhatTooltip = "Set the view to correct.";
char const* const kMatchingModeTooltip =
    "How to do the matching. 'Basic' matches the global colour distribution of one view to that of the other. "
    "'Local matching' matches the colour distribution inside corresponding blocks.";
char const* const kMaskWithTooltip =
    "Which channel to use for the mask. For 'Basic' matching the correction is calculated for the masked region "
    "and applied to the whole image. In 'Local matching' the colour correction is calculated and applied in the "
    "masked area only.";
char const* const kPreviewCorrectionTooltip = "Preview the colour correction that is applied to the original image.";
char const* const kBlockSizeTooltip =
    "The size (in pixels) of blocks used to match local colour. Use a small block size to pick up detailed colour "
    "changes or a larger block size for a more global update. ";
char const* const kMaxBlockSizeTooltip =
    "The maximum block size (in pixels) to go up to when sampling over multiple block sizes.";
char const* const kCorrectionTypeTooltip =
    "How to combine the samples from multiple block sizes: Choose 'minimum' colour correction, 'closest' given the "
    "disparity map or take the 'average' correction at each point.";
char const* const kCorrectionScaleTooltip =
    "Set the image scale for local colour matching. Match at a small scale to transfer highlights and detailed "
    "colour changes. Increase the scale to broaden the colour update and preserve the image structure. Try "
    "decreasing the scale to pick up highlights and increase to prevent image shift compared to the original "
    "view.";
char const* const kCorrectionLimitTooltip =
    "Set the limit for the local colour correction. The colour change is limited against the average correction in "
    "a region. Try reducing the limit to prevent excessive colour changes at highlights.";
char const* const kNoiseLevelTooltip =
    "Preserve the noise of the original image. Increase this if colour matching smooths the input noise. Too high "
    "a value will retain colour differences at fine details. ";
char const* const kSamplesTooltip =
    "Increase this to sample over multiple block sizes (between Block Size and Max Block Size) in order to reduce "
    "artefacts in the colour correction and improve temporal consistency.";
char const* const kIntervalTypeTooltip =
    "Whether to weight the correction towards smaller block sizes or space the samples evenly between Block Size "
    "and Max Block Size. Smaller block sizes can give more accurate results but will be strongly dependent on the "
    "quality of the incoming disparity field.";
char const* const kOutputOcclusionsToAlphaTooltip =
    "Output the corrected area to alpha. Local colour matching cannot be performed at occlusions where pixels are "
    "not visible in both views. Use this to preview the area where local colour matching is corrected.";
char const* const kOcclusionCorrectionTooltip =
    "Set the corrected area where local matching is not valid. Choose whether to fill occluded pixels (where the "
    "colour is missing in the other view) and disparity edges (where the transfer of colour between views can "
    "fail).";
char const* const kAdjustEdgesTooltip =
    "Use a positive value to incorporate more disparity edges. Use a negative value to reduce the extent of the "
    "edges.";
char const* const kEdgeDetectTooltip =
    "Treat edges of the image as occlusions to reduce haloing and edge flicker.               Increase the value to "
    "incorporate more image edges as occlusions.";
char const* const kColourToleranceTooltip =
    "Controls the amount of blurring across edges in the colour match at occluded regions.               Decrease "
    "the colour tolerance to restrict updates to similar colours and increase the tolerance to blur the update.";
char const* const kSupportSizeTooltip =
    "The size of the region (in pixels) of unoccluded pixels used to calculate the update at a corrected pixel.";
char const* const kStabiliseOcclusionsTooltip =
    "Enable this to reduce flicker in the correction of occlusion regions.<p>Note: Stabilisation requires "
    "occlusions from multiple frames which can take some time to compute.";
char const* const kFeatherSizeTooltip = "Controls the amount of feathering of the occlusion mask.";

// A "Views to Use" value as a host view: a value below 1 reads view 1.
int ViewOf(int value)
{
    return value > 0 ? value : 1;
}

} // namespace

B_ColourMatcher::B_ColourMatcher(Qv::Image::Node* node) : BinoqKRPBase(node) {}

B_ColourMatcher::~B_ColourMatcher() = default;

Qv::Image::Op* ColourMatcherPluginCreate(Qv::Image::Node* node)
{
    return new B_ColourMatcher(node);
}

char const* B_ColourMatcher::Class() const
{
    return kClassName;
}

char const* B_ColourMatcher::node_help() const
{
    // The caller gets a bare pointer to the characters, so the string has to outlive the call; it
    // is built once, on the first request, and shared by the instances of the node.
    static std::once_flag once;
    static std::string help;
    std::call_once(once, [] { help = BuildHelpString("B_ColourMatcher", kDescription); });
    return help.c_str();
}

char const* B_ColourMatcher::input_label(int n, char*) const
{
    return n == kSourceInput ? "Source" : n == kMaskInput ? "Mask" : "Invalid";
}

// split_input(), getRequests() and fetchOcclusions() all decide through this one test whether the
// neighbouring frames take part, which keeps the splits declared, requested and fetched in step.
bool B_ColourMatcher::stabilising() const
{
    return stabiliseOcclusions && occlusionCorrection != kNoCompensation;
}

// Source is read in several contexts: split 0 is the node's own, 1 the left view, 2 the right
// view, and from 3 on the neighbouring frames. The frame count includes the current frame, so 5
// frames give 7 splits, 0 to 6, of which 3 to 6 are the four neighbours; 3 frames give 5 splits,
// with only t - 1 and t + 1.
int B_ColourMatcher::split_input(int n) const
{
    if (n != kSourceInput) {
        return 1;
    }
    return stabilising() ? stabiliseOcclusionsNumberOfFrames + 2 : 3;
}

// Fills ctx and returns it, starting from the node's own context. The Mask input, and a Source
// split outside 1 to 6, keep that frame and view unchanged.
Qv::Image::OutputContext const& B_ColourMatcher::inputContext(int n, int split, Qv::Image::OutputContext& ctx) const
{
    ctx = outputContext();
    if (n != kSourceInput) {
        return ctx;
    }
    int const left = ViewOf(pluginKnobVals.views[0]);
    int const right = ViewOf(pluginKnobVals.views[1]);
    // The neighbouring frames are read in the view being corrected, since their occlusion masks
    // are merged with that view's mask in get().
    int const corrected = matchWhat == 0 ? left : right;
    // Splits 3 to 6: t - 1, t + 1, t - 2, t + 2.
    static constexpr double kFrameOffsets[] = {-1.0, 1.0, -2.0, 2.0};
    if (split == 1) {
        ctx.setView(left);
    } else if (split == 2) {
        ctx.setView(right);
    } else if (split >= kFirstTemporalSplit && split <= kFirstTemporalSplit + 3) {
        // At frame 10, split 5 picks the offset at index 2, which is -2, and so reads frame 8.
        ctx.setFrame(ctx.frame() + kFrameOffsets[split - kFirstTemporalSplit]);
        ctx.setView(corrected);
    }
    return ctx;
}

// SetRange, SetFlags, ClearFlags and Tooltip name no knob and act on the one declared just before
// them, so a knob and the lines after it must be moved together. The name strings are also the
// keys knob_changed() looks knobs up by; renaming one here without the other silently stops its
// enabling.
void B_ColourMatcher::knobs(Qv::Image::Knob_Closure& f)
{
    using namespace Qv::Image;
    addKRPKnobs(f, true, 0);
    AddBinoqPluginKnobs(f, pluginKnobVals);

    EnumerationKnob(f, &matchWhat, matchWhatOptions, "matchWhat", "Match");
    Tooltip(f, kMatchWhatTooltip);
    EnumerationKnob(f, &matchingMode, matchingModeOptions, "matchingMode", "Mode");
    Tooltip(f, kMatchingModeTooltip);
    KnobRow(f);
    EnumerationKnob(f, &maskWith, _maskOptions, "maskWith", "Mask");
    Tooltip(f, kMaskWithTooltip);
    SetFlags(f, kFlagBit31);

    KnobSection(f, "Local Matching");
    BoolKnob(f, &previewCorrection, "previewCorrection", "Preview colour correction");
    Tooltip(f, kPreviewCorrectionTooltip);
    SetFlags(f, kFlagBit39);
    IntKnob(f, &blockSize, "blockSize", "Block Size");
    SetRange(f, 2.0, 100.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kBlockSizeTooltip);
    IntKnob(f, &maxBlockSize, "maxBlockSize", "Max Block Size");
    SetRange(f, 3.0, 1000.0);
    SetFlags(f, kFlagBit4);
    ClearFlags(f, kFlagBit12);
    SetFlags(f, kFlagBit18);
    Tooltip(f, kMaxBlockSizeTooltip);
    EnumerationKnob(f, &correctionType, combinationOptions, "correctionType", "Correction");
    SetFlags(f, kFlagBit18);
    Tooltip(f, kCorrectionTypeTooltip);
    KnobRow(f);
    FloatKnob(f, &correctionScale, "correctionScale", "Scale");
    SetRange(f, 0.0, 1.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kCorrectionScaleTooltip);
    KnobRow(f);
    FloatKnob(f, &correctionLimit, "correctionLimit", "Limit");
    SetRange(f, 0.0, 1.0);
    SetFlags(f, kFlagBit2);
    Tooltip(f, kCorrectionLimitTooltip);
    KnobRow(f);
    FloatKnob(f, &noiseLevel, "noiseLevel", "Noise");
    SetRange(f, 0.0, 1.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kNoiseLevelTooltip);
    // One sample selects matching at the single size blockSize; any other count selects the
    // variant with several block sizes, see match().
    IntKnob(f, &samples, "samples", "Number of Samples");
    SetRange(f, 1.0, 20.0);
    SetFlags(f, kFlagBit4 | kFlagBit18);
    Tooltip(f, kSamplesTooltip);
    EnumerationKnob(f, &intervalType, intervalOptions, "intervalType", "Sample Spacing");
    SetFlags(f, kFlagBit18);
    Tooltip(f, kIntervalTypeTooltip);

    KnobSection(f, "Occlusions");
    BoolKnob(f, &outputOcclusionsToAlpha, "outputOcclusionsToAlpha", "Output corrected area to alpha");
    SetFlags(f, kFlagBit39);
    Tooltip(f, kOutputOcclusionsToAlphaTooltip);
    EnumerationKnob(f, &occlusionCorrection, compensationOptions, "occlusionCorrection", "Correction");
    SetFlags(f, kFlagBit31);
    Tooltip(f, kOcclusionCorrectionTooltip);
    // The upper end of 5 stands for the current frame and four neighbours, exactly as many as
    // inputContext() has frame offsets for. A longer extent needs more offsets there.
    IntKnob(f, &stabiliseOcclusionsNumberOfFrames, "stabiliseOcclusionsNumberOfFrames", "Temporal blend extent");
    SetRange(f, 2.0, 5.0);
    SetFlags(f, kFlagBit31 | kFlagBit18 | kFlagBit4);
    FloatKnob(f, &adjustEdges, "adjustEdges", "Adjust Edges");
    SetRange(f, -20.0, 20.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kAdjustEdgesTooltip);
    FloatKnob(f, &edgeDetect, "edgeDetect", "Image Edges");
    SetRange(f, 0.0, 1.0);
    SetFlags(f, kFlagBit4);
    SetFlags(f, kFlagBit18);
    Tooltip(f, kEdgeDetectTooltip);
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
    Tooltip(f, kStabiliseOcclusionsTooltip);
    // This range is narrower than what is accepted: render() checks the value against
    // kFeatherSizeRange, which runs from -1000 to 1000.
    FloatKnob(f, &featherSize, "featherSize", "Feather Size");
    SetRange(f, 0.0, 50.0);
    SetFlags(f, kFlagBit18);
    Tooltip(f, kFeatherSizeTooltip);
    Op::knobs(f);
}

// Greys out the knobs that have no effect under the current settings. Knobs that decide this, and
// the opening of the panel, run the whole update after the base class has had its turn; for any
// other knob the base class's answer is returned as it is.
int B_ColourMatcher::knob_changed(Qv::Image::Knob* k)
{
    static char const* const kWatched[] = {"matchingMode", "occlusionCorrection", "samples", "maxBlockSize",
                                           "correctionLimit", "correctionScale"};
    bool const watched = k == Qv::Image::Knob::showPanel ||
                         std::any_of(std::begin(kWatched), std::end(kWatched),
                                     [&](char const* name) { return k->name() == name; });
    if (!watched) {
        return BinoqKRPBase::knob_changed(k);
    }
    BinoqKRPBase::knob_changed(k);
    // Reads the knob and not the member, and truncates to int. A knob that is not found counts as
    // 0, which for matchingMode means "Basic".
    auto const valueOf = [&](char const* name) {
        Qv::Image::Knob const* const knob = this->knob(name);
        return knob != nullptr ? static_cast<int>(knob->value()) : 0;
    };
    bool const local = valueOf("matchingMode") == kLocalMatching;
    int const sampleCount = valueOf("samples");
    int const compensation = valueOf("occlusionCorrection");
    auto const enable = [&](std::initializer_list<char const*> names, bool enabled) {
        for (char const* name : names) {
            // A name without a knob is skipped, so the lists below may name knobs that are not
            // there.
            if (Qv::Image::Knob* const knob = this->knob(name)) {
                knob->enable(enabled);
            }
        }
    };
    enable({"noiseLevel", "blockSize", "samples", "outputOcclusionsToAlpha", "occlusionCorrection",
            "correctionScale", "correctionLimit", "previewCorrection"},
           local);
    // With one sample there is nothing to combine and no range of sizes to span. Two samples
    // enable these two knobs but not yet intervalType, which needs three.
    enable({"correctionType", "maxBlockSize"}, local && sampleCount > 1);
    enable({"intervalType"}, local && sampleCount > 2);
    // Disparity edges are computed only for "Occlusions and Edges"; in the other modes get() hands
    // the matcher an edge image of zeros.
    enable({"adjustEdges"}, local && compensation == kOcclusionsAndEdges);
    enable({"stabiliseOcclusionsNumberOfFrames", "edgeDetect", "colourTolerance", "supportSize",
            "stabiliseOcclusions", "featherSize"},
           local && compensation != kNoCompensation);
    // A negative limit is put back to 0. If setValue() leads back into this method, the second
    // pass finds 0 and goes no further. This depends on correctionLimit being in kWatched.
    Qv::Image::Knob* const limit = knob("correctionLimit");
    if (limit != nullptr && limit->value() < 0.0) {
        limit->setValue(0.0);
    }
    return 1;
}

void B_ColourMatcher::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    for (int n = 0; n < inputs(); ++n) {
        // An input that is not connected is null and has nothing to validate.
        if (Qv::Image::Op* in = input(n)) {
            in->validate(forReal);
        }
    }
    // The result is written as four channels, so alpha has to exist in the output even when Source
    // carries none.
    info_.turn_on(ChannelSet(Qv::Image::Chan_Alpha));
    set_out_channels(ChannelSet());
    // Host views count from 1 while the left and right view indices are compared from 0, hence the
    // subtraction. Output channels are declared only when the view being rendered is the one
    // matchWhat corrects; for other views the set stays empty.
    int const view = outputContext().view() - 1;
    if ((matchWhat == 0 && view == pluginKnobVals.getLeftView()) ||
        (matchWhat == 1 && view == pluginKnobVals.getRightView())) {
        set_out_channels(ChannelSet::rgba());
    }
}

// Announces what the fetches will read, so every split and channel set here has to agree with
// fetchOcclusions(), fetchDisparities() and fetchMask(). A change to one of them needs the same
// change here.
void B_ColourMatcher::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                                  Qv::Image::RequestOutput& requests) const
{
    if ((channels & ChannelSet::rgba()).empty()) {
        return;
    }
    auto const request = [&](int n, int split, ChannelSet const& wanted) {
        RequestSplitInput(*this, n, split, box, wanted, count, requests);
    };
    // Split 1 is the left view and 2 the right, so matchWhat + 1 is the split of the view being
    // corrected. Colour is needed from both views, disparity and occlusion only from this one.
    int const corrected = matchWhat + 1;
    ChannelSet const occlusion(kOcclusionChannel);
    request(kSourceInput, 1, ChannelSet::rgba());
    request(kSourceInput, 2, ChannelSet::rgba());
    request(kSourceInput, corrected, StereoDisparityChannels());
    request(kSourceInput, corrected, occlusion);
    if (stabilising()) {
        // Asks for splits 3 to N + 1 for N frames: with N = 5, i runs from 1 to 4 and gives splits
        // 3, 4, 5 and 6, the same ones fetchOcclusions() reads.
        for (int i = 1; i < stabiliseOcclusionsNumberOfFrames; ++i) {
            request(kSourceInput, i + 2, occlusion);
        }
    }
    // Mask modes from 3 up read the Mask input, 1 and 2 read channels of the corrected view of
    // Source, and 0 uses no mask.
    if (maskWith >= 3) {
        request(kMaskInput, 0, getMaskChannels(maskWith));
    }
}

// Stops at the first view that fails, in which case right is not fetched at all.
bool B_ColourMatcher::fetchLeftRight(Image& left, Image& right)
{
    std::string const missing = GetChannelMissingErrorMessage("Source", "rgb");
    return FetchSplitInput(*this, kSourceInput, 1, ChannelSet::rgb(), ChannelSet::rgba(), nullptr, missing, left) &&
           FetchSplitInput(*this, kSourceInput, 2, ChannelSet::rgb(), ChannelSet::rgba(), nullptr, missing, right);
}

// Puts the current frame's mask first and the neighbouring frames after it; get() relies on that
// order, as the first mask sets the bounds of the merged one. A single frame that cannot be
// fetched fails the whole call.
bool B_ColourMatcher::fetchOcclusions(std::vector<Image>& masks)
{
    std::vector<int> splits{matchWhat + 1};
    if (stabilising()) {
        // With 3 frames this adds splits 3 and 4, the frames before and after the current one.
        for (int split = kFirstTemporalSplit; split <= stabiliseOcclusionsNumberOfFrames + 1; ++split) {
            splits.push_back(split);
        }
    }
    std::string const missing = GetChannelMissingPleaseAddNodeErrorMessage("Source", "occlusion", "B_OcclusionDetector");
    ChannelSet const occlusion(kOcclusionChannel);
    masks.assign(splits.size(), Image());
    for (std::size_t k = 0; k < splits.size(); ++k) {
        if (!FetchSplitInput(*this, kSourceInput, splits[k], occlusion, occlusion, nullptr, missing, masks[k])) {
            return false;
        }
    }
    return true;
}

// Fetches the disparities of both views as one image from the corrected view's split; get() then
// picks out the pair it needs by channel number.
bool B_ColourMatcher::fetchDisparities(Image& disparity)
{
    return FetchSplitInput(*this, kSourceInput, matchWhat + 1, StereoDisparityChannels(), StereoDisparityChannels(),
                           nullptr,
                           GetChannelMissingPleaseAddNodeErrorMessage("Source", "disparity", "B_DisparityGenerator"),
                           disparity);
}

// Produces a single mask with the bounds of target. A result of false means that an error has been
// set; a mask that merely has no pixels is not a failure and comes back as zeros.
bool B_ColourMatcher::fetchMask(Image& mask, Image const& target)
{
    // Without a mask every pixel takes part, so the mask is filled with ones. This returns before
    // the inversion below.
    if (maskWith == 0) {
        mask = MakeFloatImage(target.bounds(), 1, target);
        KRP::Common::Set(mask, 1.0f);
        return true;
    }
    bool const fromMaskInput = maskWith >= 3;
    int const n = fromMaskInput ? kMaskInput : kSourceInput;
    // The Mask input has only split 0, while a mask taken from Source must come from the view
    // being corrected to line up with it.
    int const split = fromMaskInput ? 0 : matchWhat + 1;
    ChannelSet const channels = getMaskChannels(maskWith);
    Image fetched;
    if (FetchSplitInput(*this, n, split, channels, channels, nullptr, GetMaskMissingErrorMessage("Mask"), fetched)) {
        if (useMaskLuminance(maskWith)) {
            // The weights add up to 1, so white stays 1, and alpha has no share. Red 1, green 0.5
            // and blue 0 give 0.299 + 0.2935 = 0.5925.
            fetched = KRP::Common::Mono(fetched, kLuminanceWeights, true);
        }
        // The fetched mask may cover another area than the target, and the matcher gets both, so
        // it is brought to the target's bounds.
        mask = getReformattedMask(fetched, target.bounds());
    } else if (hasError()) {
        return false;
    } else {
        // A mask without pixels to read has no data anywhere, as outside a smaller data window.
        checkInterrupted();
        mask = MakeFloatImage(target.bounds(), 1, target);
        KRP::Common::Zero(mask);
    }
    // Comes after both branches on purpose of order: the zeros that stand in for a mask without
    // pixels are inverted just like a fetched mask.
    if (invertMask(maskWith)) {
        mask = KRP::Common::Invert(mask);
    }
    return true;
}

// Gathers all the images match() needs. The Source fetches come first because the target takes its
// size from the disparity, and the mask comes last because it takes its bounds from the target. On
// false the outputs may be only partly filled and must not be used.
bool B_ColourMatcher::get(BufferManager& manager, Image& left, Image& right, Image& target, Image& mask,
                          Image& occlusion, Image& edges)
{
    // A fetch that fails without an error of its own had nothing to read (or the render was aborted).
    auto const failed = [&](char const* unreadable) {
        // An abort is dealt with before the error state is looked at, so that it is not reported
        // as an unreadable input. An error already set by a fetch is kept, being more precise.
        checkInterrupted();
        if (!hasError()) {
            error(unreadable);
        }
        return false;
    };
    std::vector<Image> masks;
    Image disparity;
    if (!fetchLeftRight(left, right) || !fetchOcclusions(masks) || !fetchDisparities(disparity)) {
        return failed(kSourceUnreadableError);
    }
    {
        // The context is bound only within these braces. The Source fetches run before it and
        // fetchMask() after it, and render() makes a binding of its own for the matching.
        Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
        KRP::Compute::AutoContextThreadBinder const binder(context);
        target = MakeFloatImage(disparity.bounds(), 4, disparity);
        // The other view's disparity pair, the one the view rebuilder warps along.
        Image otherView = MakeFloatImage(disparity.bounds(), 2, disparity);
        // The disparity image holds the left view's pair in channels 0 and 1 and the right view's
        // in 2 and 3. Correcting the left view therefore copies channels 2 and 3, and correcting
        // the right view copies 0 and 1.
        int const first = matchWhat == 0 ? 2 : 0;
        KRP::Common::CopyChannel(disparity, otherView, first, 0);
        KRP::Common::CopyChannel(disparity, otherView, first + 1, 1);

        // A pixel is occluded when it is occluded in any frame of the window that covers it.
        Image blended = masks.front().makeLike(masks.front().device(), Zelkor::Device::kBufferMemoryDomain);
        // The merge below writes into its own image, so the fetched mask is copied and not
        // altered.
        KRP::Common::Copy(masks.front(), blended);
        for (std::size_t k = 1; k < masks.size(); ++k) {
            // Data windows can differ from frame to frame. Only the shared area is merged: outside
            // it the current frame's value stands, and pixels that only a neighbour covers are
            // dropped.
            Zelkor::Math::Rect<int> const overlap = blended.bounds().intersect(masks[k].bounds());
            if (!overlap.isEmpty()) {
                // Each round keeps the larger value, so a pixel with 0.2 in the current frame and
                // 0.9 and 0 in its neighbours ends at 0.9.
                KRP::Common::Max(masks[k], blended, blended, &overlap);
            }
        }
        occlusion = blended;
        // Lets go of the fetched masks before the more costly steps, as only the merged one is
        // still needed.
        masks.clear();

        edges = MakeFloatImage(occlusion.bounds(), occlusion.channels(), occlusion);
        // The disparity edges and the target view; a GPU that fails here builds them again on the CPU.
        auto const build = [&] {
            // The matcher is handed an edge image in every mode, so the modes that do not use
            // disparity edges get one filled with zeros.
            if (occlusionCorrection == kOcclusionsAndEdges) {
                KRP::PictureBuilder::OcclusionEstimator(manager, getCodeGenFlags())
                    .processWithMotionGradient(otherView, edges, 1.0f, true);
            } else {
                KRP::Common::Zero(edges);
            }
            KRP::PictureBuilder::StereoPictureBuilder builder(manager, false, KRP::PictureBuilder::kNoOcclusionFill,
                                                              KRP::PictureBuilder::kMatchForeground, true,
                                                              getCodeGenFlags());
            builder.setOutputOcclusionsToAlpha(false);
            // The view rebuilt is the one being corrected, so that the target lines up with the
            // source image match() compares it with.
            builder.setViewUsed(matchWhat == 0 ? KRP::PictureBuilder::kRebuildFirst
                                               : KRP::PictureBuilder::kRebuildSecond);
            // Fixed on purpose of this step alone: the Adjust Edges knob and the output of the
            // corrected area to alpha are passed to the matcher in match(), not to this builder.
            builder.setAdjustEdges(0.0f);
            builder.setFeatherEdges(1.5f);
            builder.setOutputEdgesToAlpha(false);
            builder.process(left, right, disparity, occlusion, target, nullptr);
        };
        try {
            build();
        } catch (...) {
            // An aborted render must not start the work again on the CPU, so this is tested before
            // falling back. If the second attempt throws as well, the exception leaves get().
            checkInterrupted();
            manager.resetToCPU(true);
            build();
        }
    }
    // fetchMask() fails only with its own error set, so the general message of failed() is not
    // needed here.
    if (!fetchMask(mask, target)) {
        checkInterrupted();
        return false;
    }
    return true;
}

int B_ColourMatcher::GuidedFilterSize(int width, float scale)
{
    float const size = static_cast<float>(width) * 0.00048828125f * scale * 20.0f;
    // Truncation towards zero; a size beyond the int range clamps like any size above 40.
    int const radius = size < 64.0f ? static_cast<int>(size) + 2 : 64;
    // Scale 0 gives the lowest size, 2. A width of 4096 at scale 1 gives 40 + 2 = 42 and is cut to
    // 40.
    return std::clamp(radius, 2, 40);
}

// Sets up a new matcher from the knobs on each call and keeps nothing in the node, which is what
// lets render() simply call it again after a failure. The output goes into the image behind
// result.
void B_ColourMatcher::match(BufferManager& manager, Image const& source, Image const& target, Image const& mask,
                            Image const& occlusion, Image const& edges, Image const& result) const
{
    using namespace KRP::ColourMatcher;
    ColourMatcher matcher(manager, getCodeGenFlags());
    matcher.setBlockSize(blockSize);
    // This switches the compensation as a whole; the tolerance, support size, feather and edge
    // settings are passed on regardless of it.
    matcher.setCompensate(occlusionCorrection != kNoCompensation);
    matcher.setCompensateSigma(colourTolerance);
    matcher.setCompensateSupportSize(supportSize);
    matcher.setSamples(samples);
    matcher.setIntervalType(static_cast<IntervalTypeEnum>(intervalType));
    matcher.setMaxBlockSize(maxBlockSize);
    matcher.setCorrectionType(static_cast<CorrectionTypeEnum>(correctionType));
    matcher.setFillGaps(1);
    matcher.setEdgeAdjust(adjustEdges);
    matcher.setEdgeDetect(edgeDetect);
    matcher.setCompensateFeather(featherSize);
    matcher.setOutputCompensatedAreasToAlpha(outputOcclusionsToAlpha);
    matcher.setPreserveHighFreq(noiseLevel);
    matcher.setPreviewCorrection(previewCorrection);
    matcher.setLimitCorrection(correctionLimit);
    // The width is that of the result, which has the bounds of the source image, and not that of
    // the host's format.
    matcher.setGuidedFilterSize(GuidedFilterSize(result.bounds().width(), correctionScale));
    // "Basic" matches globally whatever the sample count. In local mode one sample takes the plain
    // block matcher, and then maxBlockSize, correctionType and intervalType are greyed out in the
    // panel.
    if (matchingMode == 0) {
        matcher.setColourMatchingType(kColourMatchGlobal);
    } else if (matchingMode == kLocalMatching) {
        matcher.setColourMatchingType(samples == 1 ? kColourMatchLocal : kColourMatchLocalVariableBlockSize);
    }
    matcher.process(source, target, mask, occlusion, edges, result);
}

// An exception that leaves render(), for instance from a second attempt that fails too, ends up in
// renderGuarded().
void B_ColourMatcher::renderStripe(Qv::Image::ImagePlane& plane)
{
    renderGuarded([&] { render(plane); });
}

// Checks the views and knobs, lets get() collect the images, runs match() and copies the result to
// the plane. Each early return leaves the plane unwritten.
void B_ColourMatcher::render(Qv::Image::ImagePlane& plane)
{
    BinoqProgress progress(this);
    // Both views are needed even though only one is corrected, as the other supplies the colours
    // to match.
    if (!areBothViewsAvailable(inputNumber(kSourceInput, 1), inputNumber(kSourceInput, 2))) {
        checkInterrupted();
        error(GetViewMissingErrorMessage("Source"));
        return;
    }
    // The feather matters only in local mode with compensation, the same condition under which
    // knob_changed() enables its knob, so an out-of-range value left over in another mode does not
    // stop the render.
    if (matchingMode == kLocalMatching && occlusionCorrection != kNoCompensation &&
        !CheckKnobInAcceptedRange(this, kFeatherSizeRange, featherSize)) {
        return;
    }
    progress.message("Adjusting colours");
    progress.report(0.0f);
    // The GPU is used only when it is both asked for and present. The manager also receives the
    // CPU device, which resetToCPU() needs when a GPU step fails.
    Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
    BufferManager manager(context->device(0), cpuContext->device(0));
    checkInterrupted();
    progress.report(1.0f / 7.0f);

    Image left, right, target, mask, occlusion, edges;
    if (!get(manager, left, right, target, mask, occlusion, edges)) {
        return;
    }
    progress.report(2.0f / 7.0f);
    // A reference to one of the two images above, so left and right have to stay alive until the
    // matching is done.
    Image const& source = matchWhat == 0 ? left : right;
    checkInterrupted();
    progress.report(3.0f / 7.0f);
    // The result takes the bounds of the source, while the target was made with those of the
    // disparity; the two need not be equal.
    Image const result = MakeFloatImage(source.bounds(), 4, source);
    KRP::Compute::AutoContextThreadBinder const binder(context);
    progress.report(4.0f / 7.0f);

    progress.report(5.0f / 7.0f);
    // The same fallback as in get(): an abort is sorted out first, then the whole match is run
    // again on the CPU into the same result.
    try {
        match(manager, source, target, mask, occlusion, edges, result);
    } catch (...) {
        checkInterrupted();
        manager.resetToCPU(true);
        match(manager, source, target, mask, occlusion, edges, result);
    }
    // Tested once more before the copy, so that an aborted render does not hand its result to the
    // host.
    checkInterrupted();
    progress.report(6.0f / 7.0f);
    transferToOutput(plane, result, ChannelSet::rgba());
    progress.report(1.0f);
}

} // namespace Zelkor::Binoq
