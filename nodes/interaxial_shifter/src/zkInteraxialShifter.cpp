// B_InteraxialShifter: knobs, split contexts, validation with the region of definition, requests, the three
// fetches, the colour step and the render.

#include "zkInteraxialShifter.h"

#include "matching/krpColourMatcher.h"
#include "picture/krpFrameInterpolator.h"
#include "picture/krpStereoPictureBuilder.h"

#include "bridge/zkBinoqErrorMessages.h"
#include "bridge/zkBinoqProgress.h"
#include "bridge/zkExtendedChannel.h"
#include "bridge/zkStereoNodeInputs.h"

#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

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

ExtendedChannel const kOcclusionChannel("mask_occlusion.alpha");

constexpr int kSourceInput = 0;

// Host knob flag bits.
constexpr std::uint64_t kFlagBit4 = 1ull << 4;
constexpr std::uint64_t kFlagBit39 = 1ull << 39;

char const* const kDescription =
    "B_InteraxialShifter can be used to change the interocular distance of a stereo pair of images. It generates "
    "new left and right views at specified distances between the original views.";
char const* const kEmptyRegionError = "Region of definition is empty: make sure that left and right views overlap.";
char const* const kSourceUnreadableError = "Input Source could not be read for the interaxial shift.";

char const* const kLeftPositionTooltip =
    "Where to build the new left view, as a fraction of the distance between the left and right views.";
char const* const kRightPositionTooltip =
    "Where to build the new right view, as a fraction of the distance between the left and right views.";
char const* const kEdgesToAlphaTooltip =
    "Output edges to alpha. Edges at depth boundaries are corrected to reproduce the appearance of the original "
    "views. Use the alpha as an overlay to see where the edge correction is applied.";
char const* const kAdjustEdgesTooltip =
    "Adjust the extent of the region where the edge correction is applied. Use a positive value to dilate and a "
    "negative value to erode.";
char const* const kFeatherEdgesTooltip =
    "Use 'Feather' to specify how much to feather the edges. Increasing 'Feather' will create softer edges and "
    "decreasing it will create sharper edges.";

} // namespace

B_InteraxialShifter::B_InteraxialShifter(Qv::Image::Node* node) : BinoqKRPBase(node) {}

B_InteraxialShifter::~B_InteraxialShifter() = default;

Qv::Image::Op* InteraxialShifterPluginCreate(Qv::Image::Node* node)
{
    return new B_InteraxialShifter(node);
}

char const* B_InteraxialShifter::Class() const
{
    return kClassName;
}

char const* B_InteraxialShifter::node_help() const
{
    static std::once_flag once;
    static std::string help;
    // The text is built once, even under concurrent calls, and kept in a static because the
    // returned pointer must outlive this call.
    std::call_once(once, [] { help = BuildHelpString("B_InteraxialShifter", kDescription); });
    return help.c_str();
}

char const* B_InteraxialShifter::input_label(int, char*) const
{
    return "Source";
}

// The answer is written into the caller's ctx and returned by reference, so it lives as long as
// the caller's storage. Splits count from 1 and views from 0: split 2 reads views[1]. Split 0
// falls through with the node's own view unchanged.
Qv::Image::OutputContext const& B_InteraxialShifter::inputContext(int n, int split,
                                                                  Qv::Image::OutputContext& ctx) const
{
    if (n != kSourceInput) {
        return ctx;
    }
    ctx = outputContext();
    if (split == 1 || split == 2) {
        int const view = pluginKnobVals.views[split - 1];
        ctx.setView(view > 0 ? view : 1);
    }
    return ctx;
}

void B_InteraxialShifter::knobs(Qv::Image::Knob_Closure& f)
{
    using namespace Qv::Image;
    // The knobs are bound straight to the node's members, so the members' initial values are the
    // knob defaults and render() reads the settings without a copying step.
    addKRPKnobs(f, true, 0);
    AddBinoqPluginKnobs(f, pluginKnobVals);
    KnobRow(f);
    FloatKnob(f, &leftPosition, "leftPosition", "Left Position");
    SetRange(f, 0.0, 1.0);
    Tooltip(f, kLeftPositionTooltip);
    KnobRow(f);
    FloatKnob(f, &rightPosition, "rightPosition", "Right Position");
    SetRange(f, 0.0, 1.0);
    Tooltip(f, kRightPositionTooltip);
    TextKnob(f, nullptr, "Edges");
    KnobRow(f);
    BoolKnob(f, &outputEdgesToAlpha, "outputEdgesToAlpha", "Output edges to alpha");
    SetFlags(f, kFlagBit39);
    Tooltip(f, kEdgesToAlphaTooltip);
    KnobRow(f);
    FloatKnob(f, &adjustEdges, "adjustEdges", "Adjust Edges");
    SetRange(f, -20.0, 20.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kAdjustEdgesTooltip);
    KnobRow(f);
    FloatKnob(f, &featherEdges, "featherEdges", "Feather");
    SetRange(f, 0.0, 5.0);
    SetFlags(f, kFlagBit4);
    Tooltip(f, kFeatherEdgesTooltip);
    Op::knobs(f);
}

// Sets everything a render depends on later: the two boxes, their overlap and whether that overlap
// has an area. fetch() and render() use these without working them out again, so validation must
// come first. copy_info() runs before the box and channels are changed, since it would overwrite
// them.
void B_InteraxialShifter::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    for (int n = 0; n < inputs(); ++n) {
        if (Qv::Image::Op* in = input(n)) {
            in->validate(forReal);
        }
    }
    info_.turn_on(ChannelSet(Qv::Image::Chan_Alpha));
    // The boxes of the two views; a missing view keeps the box it had.
    auto const viewInput = [&](int split) -> Qv::Image::Iop* {
        Qv::Image::Op* const op = input(kSourceInput, split);
        return op != nullptr ? op->iop() : nullptr;
    };
    for (int split = 1; split <= 2; ++split) {
        if (Qv::Image::Iop* const view = viewInput(split)) {
            // The view's info is read only after its validate call has brought it up to date.
            view->validate(false);
            _inputRectangles[split - 1] = BoxToRect(view->info().box());
        }
    }
    Rect const& a = _inputRectangles[0];
    Rect const& b = _inputRectangles[1];
    // The overlap takes the larger lower edges and the smaller upper ones. Views spanning 0..1920
    // and 100..2020 in x share 100..1920, which is 1820 columns.
    Rect region{std::max(a.x, b.x), std::max(a.y, b.y), std::min(a.r, b.r), std::min(a.t, b.t)};
    // Views that do not meet would give a negative span: 0..100 and 150..250 give x = 150 and r =
    // 100, and x is pulled back to 100 for a width of 0. Without this, negative spans in both
    // directions would multiply to a positive area and pass as a valid region.
    region.x = std::min(region.x, region.r);
    region.y = std::min(region.y, region.t);
    _regionOfDefinition = region;
    // In 64 bits: the area of a huge overlap stays positive.
    _regionValid = std::int64_t{region.r - region.x} * std::int64_t{region.t - region.y} > 0;

    if (_regionValid) {
        info_.set(RectToBox(region));
    } else {
        // Without an overlap the node takes the box of the source view that matches the rendered
        // one, and render() then reports the empty region. The view getters count one below the
        // host's view numbers, hence the + 1. A view that is neither left nor right keeps the box
        // from copy_info().
        int const view = outputContext().view();
        int const split = view == pluginKnobVals.getLeftView() + 1    ? 1
                          : view == pluginKnobVals.getRightView() + 1 ? 2
                                                                       : 0;
        if (split != 0) {
            if (Qv::Image::Iop* const source = viewInput(split)) {
                source->validate(forReal);
                info_.set(source->info().box());
            }
        }
    }
    set_out_channels(ChannelSet::rgba());
}

// Asks for what the three fetches read later, so the two must be changed together. Disparity is
// requested from split 1 alone because fetchDisparities() reads it only there.
void B_InteraxialShifter::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                                      Qv::Image::RequestOutput& requests) const
{
    if ((channels & ChannelSet::rgba()).empty()) {
        return;
    }
    ChannelSet const colourAndOcclusion = ChannelSet::rgba() + ChannelSet(kOcclusionChannel);
    auto const request = [&](int split, ChannelSet const& wanted) {
        RequestSplitInput(*this, kSourceInput, split, box, wanted, count, requests);
    };
    request(1, colourAndOcclusion + StereoDisparityChannels());
    request(2, colourAndOcclusion);
}

// The shared path of the three fetches. All of them read the same region and shift it by the same
// amount, so a pixel position means the same place in colour, occlusion and disparity.
bool B_InteraxialShifter::fetch(int split, ChannelSet const& required, ChannelSet const& fetched,
                                std::string const& missing, Image& image)
{
    Qv::Image::Box const region = RectToBox(_regionOfDefinition);
    if (!FetchSplitInput(*this, kSourceInput, split, required, fetched, &region, missing, image)) {
        return false;
    }
    // With the region's corner at (100, 0), column 100 of the view becomes column 0 of the image.
    // render() undoes this move just before the output is handed over.
    image = image.translate(-_regionOfDefinition.x, -_regionOfDefinition.y);
    return true;
}

bool B_InteraxialShifter::fetchColours(std::vector<Image>& images)
{
    std::string const missing = GetChannelMissingErrorMessage("Source", "rgb");
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Only rgb is required while rgba is fetched, so a source without alpha is not refused for
        // it. Image index 0 is split 1, the left view. The first failure ends the loop, which can
        // leave images partly filled.
        if (!fetch(static_cast<int>(i) + 1, ChannelSet::rgb(), ChannelSet::rgba(), missing, images[i])) {
            return false;
        }
    }
    return true;
}

bool B_InteraxialShifter::fetchOcclusions(std::vector<Image>& images)
{
    std::string const missing = GetChannelMissingPleaseAddNodeErrorMessage("Source", "occlusion", "B_OcclusionDetector");
    ChannelSet const occlusion(kOcclusionChannel);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The mask is both the required and the fetched set, so a view without it fails here with
        // the message naming the node to add.
        if (!fetch(static_cast<int>(i) + 1, occlusion, occlusion, missing, images[i])) {
            return false;
        }
    }
    return true;
}

bool B_InteraxialShifter::fetchDisparities(Image& image)
{
    return fetch(1, StereoDisparityChannels(), StereoDisparityChannels(),
                 GetChannelMissingPleaseAddNodeErrorMessage("Source", "disparity", "B_DisparityGenerator"), image);
}

// Both outputs must be allocated by the caller: they receive the matched colours first and are
// then blended in place with the source views. The source images themselves are only read.
void B_InteraxialShifter::interpolateColours(BufferManager& manager, Image const& disparity, Image const& left,
                                             Image const& right, Image const& leftOcclusion,
                                             Image const& rightOcclusion, Image& leftOut, Image& rightOut,
                                             float position) const
{
    using namespace KRP::PictureBuilder;
    auto const like = [](Image const& image) {
        return MakeFloatImage(image.bounds(), image.channels(), image);
    };
    // One constant image serves both matches, while each match gets an edges image of its own,
    // cleared before use.
    Image const ones = like(leftOcclusion);
    KRP::Common::Set(ones, 1.0f);
    // Each view rebuilt at the other view's place, without occlusion fill or edge correction.
    auto const rebuild = [&](View view, Image const& occlusion, Image& rebuilt) {
        StereoPictureBuilder builder(manager, false, kNoOcclusionFill, kNoCorrection, true, getCodeGenFlags());
        builder.setOutputOcclusionsToAlpha(false);
        builder.setViewUsed(view);
        builder.setAdjustEdges(0.0f);
        builder.setFeatherEdges(1.5f);
        builder.setOutputEdgesToAlpha(false);
        // Both rebuilds take the same pair and disparity; the view chosen above and the occlusion
        // mask passed in are what differ between them.
        builder.process(left, right, disparity, occlusion, rebuilt, nullptr);
    };
    Image rebuiltLeft = like(left);
    rebuild(kRebuildFirst, leftOcclusion, rebuiltLeft);
    Image rebuiltRight = like(right);
    rebuild(kRebuildSecond, rightOcclusion, rebuiltRight);

    // Each view's colours matched to its rebuilt counterpart, the occluded pixels kept out of the match.
    KRP::ColourMatcher::ColourMatcher const matcher(manager, getCodeGenFlags());
    auto const match = [&](Image const& view, Image const& rebuilt, Image const& occlusion, Image const& out) {
        Image const edges = like(occlusion);
        KRP::Common::Zero(edges);
        matcher.process(view, rebuilt, ones, occlusion, edges, out);
    };
    // The matched colours have to be complete before the blends below, which read leftOut and
    // rightOut as a source and write over them.
    match(left, rebuiltLeft, leftOcclusion, leftOut);
    match(right, rebuiltRight, rightOcclusion, rightOut);

    // leftOut = (1 - p) left + p leftOut, rightOut = p right + (1 - p) rightOut.
    KRP::Common::Blend(leftOut, left, leftOut, position, true);
    // The operands are swapped against the left blend, so the weights run the other way. At p =
    // 0.25 the left output is 0.75 left + 0.25 matched, and the right output is 0.25 right + 0.75
    // matched. At p = 0 the left view keeps its own colours, and at p = 1 the right view does.
    KRP::Common::Blend(right, rightOut, rightOut, position, true);
}

void B_InteraxialShifter::renderStripe(Qv::Image::ImagePlane& plane)
{
    renderGuarded([&] { render(plane); });
}

// Runs in a fixed order: check the views and the region, fetch on the CPU, choose a context,
// adjust the colours, interpolate, then move the result back into place. Each early return leaves
// an error set or follows an interruption check, and the plane is written only at the end.
void B_InteraxialShifter::render(Qv::Image::ImagePlane& plane)
{
    BinoqProgress progress(this);
    if (!areBothViewsAvailable(inputNumber(kSourceInput, 1), inputNumber(kSourceInput, 2))) {
        // Interruption is checked before the error is set, so that a cancelled render is not
        // reported as a missing view.
        checkInterrupted();
        error(GetViewMissingErrorMessage("Source"));
        return;
    }
    if (!_regionValid) {
        error(kEmptyRegionError);
        return;
    }
    progress.message("Fetching disparities");
    progress.report(0.0f);
    std::vector<Image> colours(2);
    std::vector<Image> occlusions(2);
    Image disparity;
    bool fetched = fetchColours(colours);
    progress.report(0.125f);
    // The short circuit skips the remaining fetches after a failure, so the first error stands and
    // is not replaced by a later one.
    fetched = fetched && fetchOcclusions(occlusions);
    progress.report(0.25f);
    fetched = fetched && fetchDisparities(disparity);
    progress.report(0.375f);
    if (!fetched) {
        // A fetch without an error of its own had nothing to read (or the render was aborted).
        checkInterrupted();
        // A fetch that named the missing channel has already set its own, more useful error, which
        // must not be overwritten.
        if (!hasError()) {
            error(kSourceUnreadableError);
        }
        return;
    }

    Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
    // Declared before the manager and the images made below, so it is destroyed after them and the
    // context stays bound while they are released.
    KRP::Compute::AutoContextThreadBinder const binder(context);
    // The manager is given the CPU device as well, whichever context was chosen, because the retry
    // below switches it over with resetToCPU().
    BufferManager manager(context->device(0), cpuContext->device(0));
    checkInterrupted();
    progress.report(0.5f);

    Rect const& region = _regionOfDefinition;
    // The output starts at the origin like the fetched images: a region of 100..1920 by 0..1080
    // gives 1820 x 1080 pixels.
    Image output = MakeFloatImage(Rect{0, 0, region.r - region.x, region.t - region.y}, 4, colours[0]);
    KRP::PictureBuilder::FrameInterpolator interpolator(manager, simpleInterpolation, getCodeGenFlags());
    interpolator.setAdjustEdges(adjustEdges);
    interpolator.setFeatherEdges(featherEdges);
    interpolator.setOutputEdgesToAlpha(outputEdgesToAlpha);
    // Allocated once, outside the attempts, so a second attempt writes over whatever the first one
    // left in them.
    Image leftAdjusted = MakeFloatImage(colours[0].bounds(), 4, colours[0]);
    Image rightAdjusted = MakeFloatImage(colours[1].bounds(), 4, colours[1]);

    progress.report(0.625f);
    // Progress counts in eighths. The last report was 5/8, so the colour step reports 6/8, the
    // interpolation 7/8 and the end of the render 8/8.
    int step = 6;
    int const view = outputContext().view();
    float position = 0.0f;
    bool shifted = true;
    // The left view is tested first, so if both settings name the same view, Left Position
    // applies.
    if (view == pluginKnobVals.getLeftView() + 1) {
        position = leftPosition;
    } else if (view == pluginKnobVals.getRightView() + 1) {
        position = rightPosition;
    } else {
        shifted = false;
    }
    // The two steps of a shifted view, each reporting its end.
    auto const colourStep = [&] {
        interpolateColours(manager, disparity, colours[0], colours[1], occlusions[0], occlusions[1], leftAdjusted,
                           rightAdjusted, position);
        checkInterrupted();
        progress.report(static_cast<float>(step++) / 8.0f);
    };
    auto const interpolationStep = [&] {
        // Reads the adjusted views, so it must follow colourStep. Both use the same position,
        // which keeps the colours in step with the place the picture is built for.
        interpolator.process(leftAdjusted, rightAdjusted, disparity, position, output);
        progress.report(static_cast<float>(step++) / 8.0f);
    };
    if (!shifted) {
        // A view that is neither left nor right gets zeros in colour and alpha; the fetches above
        // have still run and can still fail for it.
        KRP::Common::Zero(output);
        progress.report(0.875f);
        step = 8;
    } else {
        try {
            colourStep();
            interpolationStep();
        } catch (...) {
            // Checked first, so that a cancelled render is not started again on the CPU.
            checkInterrupted();
            // The switch has to come before the steps are repeated. Both are run again, since the
            // failure may have left the adjusted views incomplete.
            manager.resetToCPU(true);
            // The counter stands where the failed attempt left it: 6 after a failed colour step, 7 after a
            // failed interpolation.
            colourStep();
            // This second attempt is outside the try block, so another failure leaves render() for
            // renderGuarded instead of being retried.
            interpolationStep();
        }
    }
    checkInterrupted();
    // Moves the picture from the origin back to the region's corner, so it lines up with the
    // plane's coordinates.
    output = output.translate(region.x, region.y);
    transferToOutput(plane, output, ChannelSet::rgba());
    // After a failed interpolation the repeated steps start at 7 and leave the counter at 9, which
    // the minimum brings back to 8/8. The other paths end at exactly 8.
    progress.report(static_cast<float>(std::min(step, 8)) / 8.0f);
}

} // namespace Zelkor::Binoq
