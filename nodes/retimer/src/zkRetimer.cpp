// B_Retimer: knobs, timing from the knobs, splits, validation with the region of definition, requests and the
// fetches.

#include "zkRetimer.h"

#include "bridge/zkBinoqErrorMessages.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpMergeAndCopy.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobClosure.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Request.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

namespace Zelkor::Binoq {

namespace {

using KRP::Image::Image;
using Qv::Image::ChannelSet;
using Rect = Zelkor::Math::Rect<int>;

// Host knob flags.
constexpr std::uint64_t kFlag16 = 16;
// The shift starts from a 64-bit one, since bit 31 is the sign bit of a 32-bit int.
constexpr std::uint64_t kFlagBit31 = std::uint64_t{1} << 31;

constexpr int kSourceInput = 0;
constexpr int kMotionInput = 1;
constexpr float kMinimumSpeed = 0.001f;

char const* const kDescription =
    "B_Retimer speeds up or slows down a stereo sequence using upstream motion vectors.";

char const* const kTimingTooltip = "How to control the new timing of the clip.";
char const* const kSpeedTooltip =
    "Set the retime speed. Values below 1 slow down the clip and values above 1 speed up.<p>Key the speed while "
    "viewing the input sequence. The retimed output matches the speed set for the input.";
char const* const kFrameTooltip =
    "Set the retime by specifying the source frames for the retimed output.<p>Key the source frames for the "
    "output sequence. Set the input frame to use at the current output frame.";
char const* const kEdgesToAlphaTooltip =
    "Output edges to alpha. Edges at motion boundaries are corrected to reproduce the appearance of the original "
    "views. Use the alpha as an overlay to see where the edge correction is applied.";
char const* const kAdjustEdgesTooltip = "Adjust the extent of the region where the edge correction is applied. Use "
                                        "a positive value to dilate and a negative value to erode.";
char const* const kFeatherTooltip =
    "Use 'Feather' to specify how much to feather the edges. Increasing 'Feather' will create softer edges and "
    "decreasing it will create sharper edges.";

// A row with a single-space label and no text.
void Spacer(Qv::Image::Knob_Closure& f)
{
    Qv::Image::TextKnob(f, nullptr, " ", "");
}

// A "Views to Use" number of 0 or -1 stands for view 1.
int HostView(int number)
{
    // Other numbers pass through unchanged, so 2 stays 2.
    return number == 0 || number == -1 ? 1 : number;
}

ChannelSet ForwardMotion()
{
    return {Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V};
}

ChannelSet BackwardMotion()
{
    return {Qv::Image::Chan_Backward_U, Qv::Image::Chan_Backward_V};
}

ChannelSet LeftViewDisparity()
{
    return {Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_DisparityL_Y};
}

ChannelSet RightViewDisparity()
{
    return {Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y};
}

bool Intersect(ChannelSet const& a, ChannelSet const& b)
{
    return !(a & b).empty();
}

// Intersects in place without checking for overlap: x 0 to 10 cut to 20 to 30 leaves x = 20 and r
// = 10. A caller that needs an ordered rectangle has to repair this itself, as
// computeRegionOfDefinition does.
void CutTo(Rect& region, Rect const& box)
{
    region.x = std::max(region.x, box.x);
    region.y = std::max(region.y, box.y);
    region.r = std::min(region.r, box.r);
    region.t = std::min(region.t, box.t);
}

} // namespace

// The order is part of the logic: knob_changed and timingModel take 0 as "Speed" and any other
// value as "Source Frame".
char const* const B_Retimer::kTimingOptions[] = {"Speed", "Source Frame", nullptr};

// The two entries are created here because computeRegionsOfInterest and computeRegionOfDefinition
// index them without a size check.
B_Retimer::B_Retimer(Qv::Image::Node* node) : BinoqKRPBase(node), regionsOfInterest(2) {}

B_Retimer::~B_Retimer() = default;

Qv::Image::Op* RetimerPluginCreate(Qv::Image::Node* node)
{
    return new B_Retimer(node);
}

char const* B_Retimer::Class() const
{
    return kClassName;
}

char const* B_Retimer::node_help() const
{
    // The text lives in a static so that the returned pointer stays valid after the call, and
    // call_once makes simultaneous first callers wait for a single build.
    static std::once_flag once;
    static std::string help;
    std::call_once(once, [] { help = BuildHelpString("B_Retimer", kDescription); });
    return help.c_str();
}

char const* B_Retimer::input_label(int n, char*) const
{
    return n == kSourceInput ? "Source" : "Motion";
}

// Each value knob writes to the member whose address it is given. The names "timing", "speed" and
// "frame" are also looked up as strings in knob_changed and timingModel, so a rename has to be
// made in all of these places.
void B_Retimer::knobs(Qv::Image::Knob_Closure& f)
{
    using namespace Qv::Image;
    addKRPKnobs(f, true, 0);
    AddBinoqPluginKnobs(f, pluginKnobVals);
    Spacer(f);
    EnumerationKnob(f, &timing, kTimingOptions, "timing", "Timing");
    Tooltip(f, kTimingTooltip);
    SetFlags(f, kFlagBit31);
    Spacer(f);
    FloatKnob(f, &speed, "speed", "Speed");
    Tooltip(f, kSpeedTooltip);
    SetRange(f, 0.0, 5.0);
    SetFlags(f, kFlagBit31);
    Spacer(f);
    FloatKnob(f, &frame, "frame", "Frame");
    Tooltip(f, kFrameTooltip);
    SetRange(f, 0.0, 1000.0);
    SetFlags(f, kFlagBit31);

    TextKnob(f, nullptr, "Edges", "");
    Spacer(f);
    BoolKnob(f, &outputEdgesToAlpha, "outputEdgesToAlpha", "Output edges to alpha");
    Tooltip(f, kEdgesToAlphaTooltip);
    Spacer(f);
    FloatKnob(f, &adjustEdges, "adjustEdges", "Adjust Edges");
    Tooltip(f, kAdjustEdgesTooltip);
    SetRange(f, -20.0, 20.0);
    SetFlags(f, kFlag16);
    Spacer(f);
    FloatKnob(f, &featherEdges, "featherEdges", "Feather");
    Tooltip(f, kFeatherTooltip);
    SetRange(f, 0.0, 5.0);
    SetFlags(f, kFlag16);
    Op::knobs(f);
}

int B_Retimer::knob_changed(Qv::Image::Knob* k)
{
    // Opening the panel is handled like an edit, so the enabled states are right before the user
    // touches a knob. A null knob goes to the base, and the null test has to precede the name
    // tests.
    if (k != Qv::Image::Knob::showPanel && (k == nullptr || (k->name() != "timing" && k->name() != "speed"))) {
        return Op::knob_changed(k);
    }
    Qv::Image::Knob* const timingKnob = knob("timing");
    Qv::Image::Knob* const speedKnob = knob("speed");
    Qv::Image::Knob* const frameKnob = knob("frame");
    if (timingKnob == nullptr || speedKnob == nullptr || frameKnob == nullptr) {
        return 1;
    }
    bool const bySpeed = static_cast<int>(timingKnob->value()) == 0;
    speedKnob->enable(bySpeed);
    frameKnob->enable(!bySpeed);
    if (speedKnob->value() < kMinimumSpeed) {
        speedKnob->setValue(kMinimumSpeed);
    }
    return 1;
}

// Builds a new model on each call from the knobs and the Source's frame range, so no knob change
// can leave it stale. The calls to getFirstFrame and getLastFrame also validate the Source, so a
// caller needing several values should keep one model, as append does.
RetimerTiming B_Retimer::timingModel() const
{
    RetimerTiming model;
    Qv::Image::Knob const* const timingKnob = knob("timing");
    // The knob's own value takes precedence, and the stored member serves when the knob cannot be
    // found. Speed and frame follow the same rule below.
    model.bySourceFrame = timingKnob != nullptr ? static_cast<int>(timingKnob->value()) != 0 : timing != 0;
    model.speed = speed;
    if (Qv::Image::Knob const* const speedKnob = knob("speed")) {
        // The function holds the knob's pointer and reads the curve when called, so the model must
        // not outlive the knob.
        model.speedAt = [speedKnob](double t) { return speedKnob->valueAt(t); };
        model.speedAnimated = speedKnob->isAnimated();
        model.speed = speedKnob->value();
    }
    // The knobs' values at the current frame.
    model.frame = frame;
    if (Qv::Image::Knob const* const frameKnob = knob("frame")) {
        model.frame = static_cast<float>(frameKnob->value());
        // Key times are handed over from two keys upwards; with one key or none the list keeps its
        // initial state.
        if (frameKnob->keyCount() > 1) {
            model.frameKeyTimes = frameKnob->keyTimes();
        }
    }
    model.inFirst = getFirstFrame();
    model.inLast = getLastFrame();
    model.step = integrationStep;
    // The output range from the Source's, as validation declares it: split contexts are asked for before the
    // node's own validation.
    model.outFirst = static_cast<int>(model.inFirst);
    model.outLast = static_cast<int>(model.inLast);
    // This comes last because it is a call on the model being filled: the knob values, Source
    // range and step have to be in place first. It replaces the Source's range in outFirst and
    // outLast by the output range.
    model.updateOutputFrameRange(model.outFirst, model.outLast);
    return model;
}

double B_Retimer::getFirstFrame() const
{
    Qv::Image::Op* const source = input(kSourceInput);
    Qv::Image::Iop* const iop = source != nullptr ? source->iop() : nullptr;
    if (iop == nullptr) {
        return 1.0;
    }
    // The frame range in info() is filled by validation, so the Source is validated before it is
    // read.
    iop->validate(false);
    return static_cast<float>(iop->info().first_frame());
}

double B_Retimer::getLastFrame() const
{
    Qv::Image::Op* const source = input(kSourceInput);
    Qv::Image::Iop* const iop = source != nullptr ? source->iop() : nullptr;
    if (iop == nullptr) {
        // The same fallback as in getFirstFrame, so a node without a usable Source sees the
        // one-frame range 1 to 1.
        return 1.0;
    }
    iop->validate(false);
    return static_cast<float>(iop->info().last_frame());
}

double B_Retimer::integrateSamplingRate(double a, double b, double step) const
{
    return timingModel().integrateSamplingRate(a, b, step);
}

// Both arguments are read and written: they enter as the Source's range and leave as the output
// range.
bool B_Retimer::updateOutputFrameRange(int& first, int& last) const
{
    timingModel().updateOutputFrameRange(first, last);
    return true;
}

float B_Retimer::getOutputFrame(int outputFrame) const
{
    return timingModel().getOutputFrame(outputFrame);
}

void B_Retimer::append(Qv::Image::Hash& hash)
{
    BinoqKRPBase::append(hash);
    auto const frameNow = static_cast<int>(outputContext().frame());
    RetimerTiming const timing = timingModel();
    // Frames beyond an end of the output range hash like that end and can share its result. With a
    // range of 1 to 20, frame -5 hashes as 1, frame 25 as 20 and frame 7 as itself.
    hash.append(frameNow <= timing.outFirst ? timing.outFirst : std::min(frameNow, timing.outLast));
}

int B_Retimer::otherView() const
{
    int const left = HostView(pluginKnobVals.views[0]);
    int const right = HostView(pluginKnobVals.views[1]);
    // With views 1 and 2 chosen, rendering 1 gives 2 and rendering 2 gives 1. A rendered view that
    // is neither of them gets the left one.
    return left == outputContext().view() ? right : left;
}

// The left pair is looked at first and decides the answer when it is present. For left disparity
// the result is true in the left view, and false in the right one, where the view's own motion
// serves.
bool B_Retimer::usesOtherViewMotion(ChannelSet const& channels) const
{
    int const view = outputContext().view();
    if (Intersect(channels, LeftViewDisparity())) {
        return HostView(pluginKnobVals.views[0]) == view;
    }
    if (Intersect(channels, RightViewDisparity())) {
        return HostView(pluginKnobVals.views[1]) == view;
    }
    return false;
}

Qv::Image::OutputContext const& B_Retimer::inputContext(int n, int split, Qv::Image::OutputContext& ctx) const
{
    if (n > 1) {
        return ctx;
    }
    // For a source time of 5.5 splits 1 and 3 get frame 5, and splits 2 and 4 get frame 6.
    // Rounding down with floor matters below zero: -0.5 has to give frames -1 and 0, where a cast
    // to int would give 0 and 1.
    double const f = std::floor(getOutputFrame(static_cast<int>(outputContext().frame())));
    ctx = outputContext();
    // Split 0 keeps the node's own frame and view.
    if (split == 0) {
        return ctx;
    }
    ctx.setFrame(split % 2 == 1 ? f : f + 1.0);
    if (split >= 3) {
        ctx.setView(otherView());
    }
    return ctx;
}

// Region, requests and fetches all ask this one question, so they agree on which input the vectors
// come from. A different test in one of them could fetch channels that were not requested.
bool B_Retimer::hasSeparateMotionVecInput() const
{
    return isInputValid(kMotionInput, 0);
}

// The order matters. The input's info is copied first because the frame range is derived from it
// and later settings overwrite parts of it. The source boxes are then collected before the region
// of definition, which is cut from them.
void B_Retimer::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    for (int n : {kSourceInput, kMotionInput}) {
        if (Qv::Image::Op* const in = input(n, 0)) {
            in->validate(forReal);
        }
    }
    int first = info_.first_frame();
    int last = info_.last_frame();
    updateOutputFrameRange(first, last);
    info_.setFrameRange(first, last);
    sourceFrame = getOutputFrame(static_cast<int>(outputContext().frame()));
    computeRegionsOfInterest();
    computeRegionOfDefinition();
    Rect box;
    // When the common region is empty, the box of source frame f is declared instead, while
    // regionOfDefinitionValid stays false. If that box is unavailable too, the one from copy_info
    // stands.
    if (regionOfDefinitionValid) {
        info_.set(RectToBox(regionOfDefinition));
    } else if (ValidatedBoxOf(input(kSourceInput, 1), box)) {
        info_.set(RectToBox(box));
    }
    // Alpha is declared even if the Source has none, since the edges can be output there.
    info_.turn_on(ChannelSet(Qv::Image::Chan_Alpha));
    set_out_channels(ChannelSet::all());
}

void B_Retimer::computeRegionsOfInterest()
{
    for (int split = 1; split <= 2; ++split) {
        Rect box;
        if (ValidatedBoxOf(input(kSourceInput, split), box)) {
            regionsOfInterest[static_cast<std::size_t>(split - 1)] = box;
        }
    }
}

void B_Retimer::computeRegionOfDefinition()
{
    // Source boxes spanning x 0 to 100 and 10 to 110 leave 10 to 100.
    regionOfDefinition = regionsOfInterest[0];
    CutTo(regionOfDefinition, regionsOfInterest[1]);
    // A separate input can have boxes of its own, so all four of its splits cut the region.
    // Without one, the Source boxes already used cover this view's vectors, and fetchVectors deals
    // with another view whose box is smaller.
    if (hasSeparateMotionVecInput()) {
        for (int split = 1; split <= 4; ++split) {
            Rect box;
            if (ValidatedBoxOf(input(kMotionInput, split), box)) {
                CutTo(regionOfDefinition, box);
            }
        }
    }
    // Boxes without overlap leave x above r or y above t. Pulling them back gives a zero size;
    // otherwise two negative sizes would multiply to a positive area and the region would count as
    // valid.
    regionOfDefinition.x = std::min(regionOfDefinition.x, regionOfDefinition.r);
    regionOfDefinition.y = std::min(regionOfDefinition.y, regionOfDefinition.t);
    // Widening before the multiplication avoids overflow: 70000 by 70000 is 4.9 billion, more than
    // a 32-bit int holds.
    regionOfDefinitionValid = static_cast<long long>(regionOfDefinition.r - regionOfDefinition.x) *
                                  (regionOfDefinition.t - regionOfDefinition.y) >
                              0;
}

// Asking for one channel of a motion or disparity pair yields both, so Chan_Forward_U brings
// Chan_Forward_V with it. Other channels follow the base's grouping.
ChannelSet B_Retimer::getPlaneFromChannel(Qv::Image::Channel z) const
{
    for (ChannelSet const& pair : {ForwardMotion(), BackwardMotion(), LeftViewDisparity(), RightViewDisparity()}) {
        if (pair.contains(z)) {
            return pair;
        }
    }
    return PlanarIop::getPlaneFromChannel(z);
}

void B_Retimer::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                            Qv::Image::RequestOutput& requests) const
{
    // The index is the split number. Entry 0 stays empty, and the sending loop starts at 1.
    std::vector<ChannelSet> source(5);
    std::vector<ChannelSet> motion(5);
    bool const separate = hasSeparateMotionVecInput();
    // This has to be a reference: without a separate input, additions to vectors must land in
    // source itself. For the same reason the colour channels are assigned before any motion is
    // added, as a later assignment would wipe the motion out.
    std::vector<ChannelSet>& vectors = separate ? motion : source;
    source[1] = channels;
    source[2] = channels;
    ChannelSet const disparity = LeftViewDisparity() + RightViewDisparity();
    // Anything besides disparity moves with the rendered view's motion: forward from frame f,
    // backward from frame f + 1.
    if (!(channels - disparity).empty()) {
        vectors[1] += ForwardMotion();
        vectors[2] += BackwardMotion();
    }
    // With left view 1 and right view 2, rendering view 1 needs splits 3 and 4 for left disparity
    // but splits 1 and 2 for right disparity. A request holding both pairs asks for all four.
    if (Intersect(channels, disparity)) {
        int const view = outputContext().view();
        bool const isLeft = HostView(pluginKnobVals.views[0]) == view;
        bool const isRight = HostView(pluginKnobVals.views[1]) == view;
        bool const left = Intersect(channels, LeftViewDisparity());
        bool const right = Intersect(channels, RightViewDisparity());
        if ((isLeft && left) || (isRight && right)) {
            vectors[3] += ForwardMotion();
            vectors[4] += BackwardMotion();
        }
        if ((isRight && left) || (isLeft && right)) {
            vectors[1] += ForwardMotion();
            vectors[2] += BackwardMotion();
        }
    }
    for (int n : {kSourceInput, kMotionInput}) {
        std::vector<ChannelSet> const& sets = n == kSourceInput ? source : motion;
        for (int split = 1; split <= 4; ++split) {
            Qv::Image::Op* const in = input(n, split);
            ChannelSet const& wanted = sets[static_cast<std::size_t>(split)];
            // Splits with nothing to fetch or no image behind them are skipped, so an unconnected
            // input produces no request here. The fetches report it later as an error.
            if (!wanted.empty() && in != nullptr && in->iop() != nullptr) {
                requests.request(inputNumber(n, split), box, wanted, count);
            }
        }
    }
}

// The caller's vector decides how much is fetched: entry k takes split k + 1, so two entries
// receive frames f and f + 1.
bool B_Retimer::fetchColours(std::vector<Image>& images, ChannelSet const& channels)
{
    // For a request of exactly rgba a Source without alpha is accepted, although the fetch below
    // still asks for all four. Any other set has to be present in full.
    ChannelSet const needed = channels == ChannelSet::rgba() ? ChannelSet::rgb() : channels;
    std::string const missing = GetChannelMissingErrorMessage("Source", "requested channels");
    for (std::size_t k = 0; k < images.size(); ++k) {
        int const split = static_cast<int>(k) + 1;
        Qv::Image::Op* const op = input(kSourceInput, split);
        Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
        if (source == nullptr || !source->channels().contains(needed)) {
            error(missing);
            return false;
        }
        if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, images[k], inputNumber(kSourceInput, split),
                                               RectToBox(regionOfDefinition), channels)) {
            // The fetch refuses a region of one pixel (or none); without an error the frame would stay black.
            if (!aborted()) {
                error(GetInputTooSmallErrorMessage("Source"));
            }
            return false;
        }
        if (!dataIsOnCPU(images[k])) {
            error(missing);
            return false;
        }
        // A region starting at (10, 20) moves to (0, 0). fetchVectors makes the same shift, which
        // keeps colours and vectors aligned pixel for pixel.
        images[k] = images[k].translate(-regionOfDefinition.x, -regionOfDefinition.y);
    }
    return true;
}

// The vector needs at least two entries on entry: the first receives the forward motion of frame
// f, the second the backward motion of frame f + 1. With otherView the frames stay the same and
// just the view changes, through splits 3 and 4.
bool B_Retimer::fetchVectors(std::vector<Image>& images, bool otherView)
{
    bool const separate = hasSeparateMotionVecInput();
    int const n = separate ? kMotionInput : kSourceInput;
    std::string const name = separate ? "Motion" : "Source";
    struct Pair {
        int split;
        ChannelSet channels;
        char const* what;
    } const pairs[] = {{otherView ? 3 : 1, ForwardMotion(), "forward motion"},
                       {otherView ? 4 : 2, BackwardMotion(), "backward motion"}};
    for (std::size_t k = 0; k < 2; ++k) {
        Pair const& pair = pairs[k];
        std::string const missing = GetChannelMissingPleaseAddNodeErrorMessage(name, pair.what, "B_VectorGenerator");
        Qv::Image::Op* const op = input(n, pair.split);
        Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
        // Checking the channels before fetching lets the message name the missing vectors and the
        // node that makes them.
        if (source == nullptr || !source->channels().contains(pair.channels)) {
            error(missing);
            return false;
        }
        if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, images[k], inputNumber(n, pair.split),
                                               RectToBox(regionOfDefinition), pair.channels)) {
            // The fetch refuses a region of one pixel (or none); without an error the frame would stay black.
            if (!aborted()) {
                error(GetInputTooSmallErrorMessage(name));
            }
            return false;
        }
        if (!dataIsOnCPU(images[k])) {
            error(missing);
            return false;
        }
        // The other view's motion may cover less of the region than this view's frames (views of different
        // boxes): the fetch is cut to its box, and outside it no motion is known, as the host gives 0 there.
        images[k] = KRP::Common::CoveringRegion(images[k], regionOfDefinition);
    }
    // The shift waits until both images are covered, because CoveringRegion is given the region in
    // its original coordinates.
    for (Image& image : images) {
        image = image.translate(-regionOfDefinition.x, -regionOfDefinition.y);
    }
    return true;
}

} // namespace Zelkor::Binoq
