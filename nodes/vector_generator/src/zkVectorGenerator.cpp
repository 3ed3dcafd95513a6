// B_VectorGenerator: knobs, splits, validation with the regions of interest, and requests.

#include "zkVectorGenerator.h"

#include "bridge/zkStereoNodeInputs.h"

#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobClosure.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Request.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace Zelkor::Binoq {

namespace {

using Qv::Image::ChannelSet;
using Rect = Zelkor::Math::Rect<int>;

// Host knob flags.
constexpr std::uint64_t kFlag16 = 16;
constexpr std::uint64_t kFlag4 = 4;
constexpr std::uint64_t kFlagBit31 = std::uint64_t{1} << 31;

constexpr int kSourceInput = 0;
constexpr int kMaskInput = 1;
constexpr int kSourceSplits = 4;
constexpr int kMaskSplits = 3;
// The regions of interest and the frame and mask lists use this order; Source splits are shifted
// by one against it, Mask splits are not.
constexpr int kFrames = 3; // t, t - 1, t + 1

char const* const kDescription = "B_VectorGenerator generates motion vectors for stereo views.";

char const* const kMaskTooltip = "Which channel to use for the mask. Motion vectors are computed only within the "
                                 "mask and expanded to fill the frame.";
char const* const kVectorDetailTooltip =
    "Use this to adjust the density of the calculated motion vector field. Higher detail picks up finer movement "
    "but will take longer to calculate.";
char const* const kStrengthTooltip = "The match strength defines the weight for image matching. Increase "
                                     "'Strength' to force image matching, reduce 'Strength' to smooth motion.";
char const* const kConsistencyTooltip =
    "Use this to enforce consistency between forward and backward motion vectors. Higher 'Consistency' will make "
    "the motion vectors more similar, but this may also reduce the match to the image.";
char const* const kSmoothnessTooltip = "Increase 'Smoothness' to oversmooth the motion.";

// Boxes that only touch do not overlap.
bool Overlap(Rect const& box, Rect const& region)
{
    return box.r > region.x && box.x < region.r && box.y < region.t && box.t > region.y;
}

} // namespace

ChannelSet ForwardMotionChannels()
{
    return {Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V};
}

ChannelSet BackwardMotionChannels()
{
    return {Qv::Image::Chan_Backward_U, Qv::Image::Chan_Backward_V};
}

ChannelSet MotionChannels()
{
    return ForwardMotionChannels() + BackwardMotionChannels();
}

// The list has three entries from the start, so validation can index it by frame even before any
// input has been seen.
B_VectorGenerator::B_VectorGenerator(Qv::Image::Node* node) : BinoqKRPBase(node), regionsOfInterest(kFrames) {}

B_VectorGenerator::~B_VectorGenerator() = default;

Qv::Image::Op* VectorGeneratorPluginCreate(Qv::Image::Node* node)
{
    return new B_VectorGenerator(node);
}

char const* B_VectorGenerator::Class() const
{
    return kClassName;
}

char const* B_VectorGenerator::node_help() const
{
    // Both objects are static because the returned pointer must outlive the call, and call_once
    // keeps concurrent callers from building the text twice.
    static std::once_flag once;
    static std::string help;
    std::call_once(once, [] { help = BuildHelpString("B_VectorGenerator", kDescription); });
    return help.c_str();
}

char const* B_VectorGenerator::input_label(int n, char*) const
{
    return n == kSourceInput ? "Source" : "Mask";
}

int B_VectorGenerator::split_input(int n) const
{
    return n == kSourceInput ? kSourceSplits : kMaskSplits;
}

Qv::Image::OutputContext const& B_VectorGenerator::inputContext(int n, int split, Qv::Image::OutputContext& ctx) const
{
    // The result is written into the caller's ctx and returned by reference, so it lives only as
    // long as that object.
    ctx = outputContext();
    // Source: 1 t, 2 t - 1, 3 t + 1; Mask: 0 t, 1 t - 1, 2 t + 1.
    int const frame = n == kSourceInput ? split - 1 : split;
    // Source split 0 gives frame -1 and so keeps the node's own time, as frame 0 does. Source
    // split 2 and Mask split 1 both give 1, the previous frame.
    if (frame == 1) {
        ctx.setFrame(ctx.frame() - 1.0);
    } else if (frame == 2) {
        ctx.setFrame(ctx.frame() + 1.0);
    }
    return ctx;
}

void B_VectorGenerator::knobs(Qv::Image::Knob_Closure& f)
{
    addKRPKnobs(f, true, 0);
    AddBinoqPluginKnobs(f, pluginKnobVals);
    Qv::Image::TextKnob(f, nullptr, " ", "");
    Qv::Image::EnumerationKnob(f, &maskWith, _maskOptions, "maskWith", "Mask");
    Qv::Image::Tooltip(f, kMaskTooltip);
    Qv::Image::SetFlags(f, kFlagBit31);
    Qv::Image::FloatKnob(f, &vectorDetail, "vectorDetail", "Vector Detail");
    Qv::Image::Tooltip(f, kVectorDetailTooltip);
    Qv::Image::SetRange(f, 0.05, 1.0);
    Qv::Image::SetFlags(f, kFlag16);
    Qv::Image::FloatKnob(f, &strength, "strength", "Strength");
    Qv::Image::Tooltip(f, kStrengthTooltip);
    Qv::Image::SetRange(f, 0.1, 15.0);
    Qv::Image::SetFlags(f, kFlag16);
    Qv::Image::FloatKnob(f, &consistency, "consistency", "Consistency");
    Qv::Image::Tooltip(f, kConsistencyTooltip);
    Qv::Image::SetRange(f, 0.0, 5.0);
    Qv::Image::SetFlags(f, kFlag16);
    Qv::Image::FloatKnob(f, &smoothness, "smoothness", "Smoothness");
    Qv::Image::Tooltip(f, kSmoothnessTooltip);
    Qv::Image::SetRange(f, 0.1, 10.0);
    Qv::Image::SetFlags(f, kFlag16);
    Qv::Image::SetFlags(f, kFlag4);
}

int B_VectorGenerator::getNumberOfMasks() const
{
    // Three although a solve uses only two, because the mask list is indexed by frame entry just
    // as the frame list is.
    return maskWith != 0 ? kFrames : 0;
}

void B_VectorGenerator::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    // The inputs are validated before the regions are computed, since those are read from the
    // inputs' validated boxes; the output box in turn is the union of the regions, which fixes the
    // order of the two compute calls below.
    for (int n = 0; n < inputs(); ++n) {
        if (Qv::Image::Op* in = input(n)) {
            in->validate(forReal);
        }
    }
    info_.turn_on(MotionChannels());
    computeRegionsOfInterest();
    computeRegionOfDefinition();
    set_out_channels(MotionChannels());
    // Without a frame the output box may be empty, and no render would say why.
    if (!regions().framesPresent) {
        error(GetChannelMissingErrorMessage("Source", "rgb"));
    }
}

void B_VectorGenerator::computeRegionsOfInterest()
{
    // The work is done on a local copy, so the lock is not held while the inputs are queried.
    // Starting from the last published rectangles is what lets a missing frame keep its old one.
    std::vector<Rect> regions;
    {
        std::lock_guard<std::mutex> const guard(regionsLock);
        regions = regionsOfInterest;
    }
    // Writes the rectangles and both flags under one lock, so that regions() cannot return
    // rectangles of one validation with flags of another.
    auto const publish = [&](bool present, bool overlap) {
        std::lock_guard<std::mutex> const guard(regionsLock);
        regionsOfInterest = regions;
        framesPresent = present;
        inputsOverlap = overlap;
    };
    // A frame missing here keeps its rectangle for the output box, but no render may fetch over it.
    bool present = true;
    for (int k = 0; k < kFrames; ++k) {
        Rect box;
        if (ValidatedBoxOf(input(kSourceInput, k + 1), box)) {
            regions[static_cast<std::size_t>(k)] = box;
            // An empty box is stored like any other but counts as a missing frame.
            present = present && box.width() > 0 && box.height() > 0;
        } else {
            present = false;
        }
    }
    // Every connected Mask context, whatever the mask mode, must overlap its frame.
    for (int k = 0; k < kFrames; ++k) {
        Rect box;
        // Compared with the frame's full box, since the cut to the common size happens further
        // down. A Mask context without a box is skipped.
        if (ValidatedBoxOf(input(kMaskInput, k), box) && !Overlap(box, regions[static_cast<std::size_t>(k)])) {
            // Leaves with the rectangles still uncut. The cleared overlap flag is what makes the
            // render stop with its error; validation itself raises none for it.
            publish(present, false);
            return;
        }
    }
    // The smallest width and the smallest height are taken separately and may come from different
    // frames.
    int w = regions[0].width();
    int h = regions[0].height();
    for (Rect const& region : regions) {
        w = std::min(w, region.width());
        h = std::min(h, region.height());
    }
    // Without a common area the rectangles stay as they are, and the publish below marks the
    // frames as not present.
    if (w > 0 && h > 0) {
        for (Rect& region : regions) {
            // The origin moves before r and t are set, because width() and height() must still
            // give the uncut size here. With a width of 101 cut to 98, x moves by 3 / 2 = 1, which
            // leaves 1 pixel off on the left and 2 on the right.
            region.x += (region.width() - w) / 2;
            region.y += (region.height() - h) / 2;
            region.r = region.x + w;
            region.t = region.y + h;
        }
    }
    publish(present && w > 0 && h > 0, true);
}

void B_VectorGenerator::computeRegionOfDefinition()
{
    Regions const current = regions();
    // Starts from a real region and not from a default rectangle, so the union is not stretched to
    // the origin. Regions spanning x 10 to 110 and 20 to 120 give 10 to 120.
    Rect box = current.regionsOfInterest[0];
    for (Rect const& region : current.regionsOfInterest) {
        box.x = std::min(box.x, region.x);
        box.y = std::min(box.y, region.y);
        box.r = std::max(box.r, region.r);
        box.t = std::max(box.t, region.t);
    }
    info_.set(RectToBox(box));
}

B_VectorGenerator::Regions B_VectorGenerator::regions() const
{
    std::lock_guard<std::mutex> const guard(regionsLock);
    // Returns copies, so a render can keep working with one consistent set while a later
    // validation publishes another.
    return {regionsOfInterest, framesPresent, inputsOverlap};
}

ChannelSet B_VectorGenerator::getPlaneFromChannel(Qv::Image::Channel z) const
{
    ChannelSet const forward = ForwardMotionChannels();
    ChannelSet const backward = BackwardMotionChannels();
    // Either channel of a pair answers with the whole pair, and the render reads its direction
    // from the plane's channels. Channels outside both pairs are left to the base class.
    return forward.contains(z) ? forward : backward.contains(z) ? backward : PlanarIop::getPlaneFromChannel(z);
}

void B_VectorGenerator::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                                    Qv::Image::RequestOutput& requests) const
{
    // A request for other channels alone needs no solve, so none of the neighbouring frames is
    // asked for.
    if ((channels & MotionChannels()).empty()) {
        return;
    }
    auto const request = [&](int n, int split, ChannelSet const& wanted) {
        RequestSplitInput(*this, n, split, box, wanted, count, requests);
    };
    // Starts at 1 because split 0 is the node's own context and not one of the solve's frames. All
    // three frames are requested, as the forward plane needs t + 1 and the backward plane t - 1.
    for (int split = 1; split < split_input(kSourceInput); ++split) {
        request(kSourceInput, split, ChannelSet::rgba());
    }
    // Lower mask modes read the Source's alpha, which the rgba request above already covers.
    if (maskWith >= 3) {
        for (int split = 0; split < split_input(kMaskInput); ++split) {
            request(kMaskInput, split, getMaskChannels(maskWith));
        }
    }
}

} // namespace Zelkor::Binoq
