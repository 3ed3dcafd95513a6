// B_DisparityGenerator: knobs and presets, splits, validation with the regions of interest, and requests.

#include "zkDisparityGenerator.h"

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

char const* const kDescription =
    "B_DisparityGenerator generates disparity vectors for a stereo input. Disparity is the uv offset that "
    "matches left and right stereo views. <p>The disparityL channels define the offset in the right view to the "
    "matched pixels in the left view. Similarly, disparityR defines the offset in the left view to the matched "
    "pixels in the right. To warp the left view onto the right view, apply disparityL to the left view in the "
    "host's image-distort node. <p>When using the 'Alignment' parameter, an upstream B_Solver node is required "
    "to provide alignment data. B_Solver is not required by default.";

char const* const kPresetTooltip =
    "Select a preset for disparity generation.<p><b>'Normal'</b> gives a trade-off between accurate disparity "
    "vectors to rebuild one view from another and stability to get smooth consistent vectors.<p><b>'Strong'</b> "
    "reduces stability to favour accuracy. Use this if picture building in B_NewView, B_ColourMatcher and "
    "B_FocusMatcher is not accurate.<p><b>'Aggressive'</b> increases the image match strength and reduces "
    "stability to favour accuracy. Use this if picture building in B_NewView, B_ColourMatcher and B_FocusMatcher "
    "is not accurate.<p><b>'Smooth'</b> reduces the match strength and increases temporal stability to favour "
    "consistency. Use this where consistency is critical in B_DisparityToDepth or when pushing paint fixes "
    "between views.<p><b>'Aligned'</b> switches on vector alignment. This requires an upstream B_Solver node to "
    "calculate the alignment data. Use alignment to reduce offsets on vertical disparity. When 'Alignment' is "
    "zero there is no need for an B_Solver node.<p><b>'Fast'</b> switches off multi-frame analysis to speed up "
    "processing. Use this to preview disparity while setting up down-stream nodes.";
char const* const kMaskTooltip =
    "Which channel to use for the mask. Disparity vectors are calculated within the mask and expanded to fill the "
    "frame. Use this to calculate disparity for a masked element without interference from the surrounding "
    "region. The calculated disparity is expanded so that the surrounding region has the same disparity as the "
    "element. The mask must be defined in the left and right view.";
char const* const kVectorDetailTooltip =
    "Use this to adjust the density of the calculated disparity vectors. Higher detail picks up finer disparity "
    "changes but will take longer to calculate.";
char const* const kStrengthTooltip =
    "The match strength defines the weight for image matching. Increase the strength to force image matching, "
    "reduce strength to smooth disparity. Use a higher value to get more accurate rebuilds with B_NewView. Use a "
    "lower value to get smoother vectors.";
char const* const kConsistencyTooltip =
    "Set the consistency for left and right disparities. Increase the consistency to encourage the left and right "
    "disparities to match.";
char const* const kSmoothnessTooltip =
    "Set disparity smoothness to control depth changes at image edges. In high contrast images, increase the "
    "smoothness to reduce depth separation at image edges. In low contrast images, decrease the smoothness to pick "
    "up depth changes on image edges.";
char const* const kAlignmentTooltip =
    "Constrain disparities to match the alignment defined by an upstream B_Solver node. Increase alignment to "
    "force the disparities to match the calculated camera geometry. Decrease alignment to pick up changes in "
    "vertical disparity with depth. If you zero alignment there is no need for an upstream B_Solver.";
char const* const kStabilisationTooltip =
    "Calculate disparity over multiple frames. Increase stabilisation to smooth vectors over time. Reduce "
    "stabilisation to get more accurate rebuilds with B_NewView.";

// The six knobs a preset sets, in the order of PresetValues.
char const* const kPresetKnobs[] = {"vectorDetail", "strength", "consistency", "smoothness", "alignment",
                                    "stabilisation"};

// Split 0 is the node's own context. After it comes one left and right pair per frame: three
// frames give 1 + 3 * 2 = 7, the current frame alone gives 1 + 2 = 3. The numbering has to agree
// with inputContext().
constexpr int kSplitsWithStabilisation = 7;
constexpr int kSplitsWithoutStabilisation = 3;

// A row with a single-space label and no text.
void Spacer(Qv::Image::Knob_Closure& f)
{
    Qv::Image::TextKnob(f, nullptr, " ", "");
}

// Returns the k-th value of a preset. The array must list the values in the order of kPresetKnobs,
// because both preset methods pair the two by index; k must lie in 0 to 5, as it is not checked.
double Field(B_DisparityGenerator::PresetValues const& preset, int k)
{
    double const values[] = {preset.vectorDetail, preset.strength,  preset.consistency,
                            preset.smoothness,   preset.alignment, preset.stabilisation};
    return values[k];
}

// Right and top edges are exclusive, so boxes that only touch do not overlap: 0 to 10 against 10
// to 20 gives false.
bool Overlap(Rect const& box, Rect const& region)
{
    return !(box.x >= region.r || box.r <= region.x || box.t <= region.y || box.y >= region.t);
}

} // namespace

// The position of a name is the value of the disparityType knob and the row of kPresets, so the
// two lists must keep the same order and length. The null pointer ends the list.
char const* const B_DisparityGenerator::disparityTypeOptions[] = {
    "Custom", "Normal", "Strong", "Aggressive", "Smooth", "Aligned", "Fast", nullptr};

// Rows 1 to 6 must differ from each other in strength, alignment or stabilisation, since
// setDisparityTypeFromKnobs() tells them apart by these three. It also expects 1 for vector
// detail, consistency and smoothness; a preset with another value there would be shown as Custom.
B_DisparityGenerator::PresetValues const B_DisparityGenerator::kPresets[7] = {
    {1, 5, 1, 1, 0, 1},   // Custom: sets nothing
    {1, 5, 1, 1, 0, 1},   // Normal
    {1, 5, 1, 1, 0, 0.1}, // Strong
    {1, 8, 1, 1, 0, 0.1}, // Aggressive
    {1, 3, 1, 1, 0, 2},   // Smooth
    {1, 5, 1, 1, 1, 1},   // Aligned
    {1, 5, 1, 1, 0, 0},   // Fast
};

// The one set used for the output channels, the plane grouping and the request test, so that these
// three stay in step.
ChannelSet StereoDisparityChannels()
{
    return DisparityLChannels() + DisparityRChannels();
}

ChannelSet DisparityLChannels()
{
    return {Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_DisparityL_Y};
}

ChannelSet DisparityRChannels()
{
    return {Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y};
}

// Two regions, left at index 0 and right at index 1. The code that validates and computes them
// indexes both without checking the size.
B_DisparityGenerator::B_DisparityGenerator(Qv::Image::Node* node)
    : BinoqKRPBase(node), regionsOfInterest(2)
{
}

B_DisparityGenerator::~B_DisparityGenerator() = default;

Qv::Image::Op* DisparityGeneratorPluginCreate(Qv::Image::Node* node)
{
    return new B_DisparityGenerator(node);
}

char const* B_DisparityGenerator::Class() const
{
    return kClassName;
}

char const* B_DisparityGenerator::node_help() const
{
    static std::once_flag once;
    static std::string help;
    // The text is built once even if several threads ask at the same time. It is static and not
    // changed afterwards, so the returned pointer stays valid.
    std::call_once(once, [] { help = BuildHelpString("B_DisparityGenerator", kDescription); });
    return help.c_str();
}

char const* B_DisparityGenerator::input_label(int n, char*) const
{
    return n == 0 ? "Source" : "Mask";
}

// Both inputs get the same number of splits. Any stabilisation above zero brings in the neighbour
// frames: 0 gives 3 splits, 0.1 already gives 7. The loops over splits in validation and requests
// take their limit from here.
int B_DisparityGenerator::split_input(int) const
{
    return stabilisation > 0.0f ? kSplitsWithStabilisation : kSplitsWithoutStabilisation;
}

// Fills the caller's ctx and returns it. Split 0 keeps the node's own frame and view; from there
// on, odd splits are the left view and even ones the right, in pairs for the current, previous and
// next frame. At frame 10, split 4 is the right view of frame 9 and split 5 the left view of frame
// 11.
Qv::Image::OutputContext const& B_DisparityGenerator::inputContext(int, int split, Qv::Image::OutputContext& ctx) const
{
    ctx = outputContext();
    if (split <= 0) {
        return ctx;
    }
    // A view number of 0 or -1 stands for view 1.
    auto const view = [](int number) { return number == 0 || number == -1 ? 1 : number; };
    int const frameOffset = split <= 2 ? 0 : split <= 4 ? -1 : 1;
    ctx.setFrame(ctx.frame() + frameOffset);
    ctx.setView(split % 2 == 1 ? view(pluginKnobVals.views[0]) : view(pluginKnobVals.views[1]));
    return ctx;
}

// SetRange, SetFlags and Tooltip are given no knob, so each must stay directly behind the knob it
// belongs to. The names of the six value knobs must match kPresetKnobs, through which the preset
// methods find them.
void B_DisparityGenerator::knobs(Qv::Image::Knob_Closure& f)
{
    addKRPKnobs(f, true, 0);
    AddBinoqPluginKnobs(f, pluginKnobVals);
    Spacer(f);
    // Storing a new choice here does not alter the other values; knob_changed() does that through
    // setDisparityPresetFromType().
    Qv::Image::EnumerationKnob(f, &disparityType, disparityTypeOptions, "disparityType", "Preset");
    Qv::Image::Tooltip(f, kPresetTooltip);
    Spacer(f);
    Qv::Image::EnumerationKnob(f, &maskWith, _maskOptions, "maskWith", "Mask");
    Qv::Image::SetFlags(f, kFlagBit31);
    Qv::Image::Tooltip(f, kMaskTooltip);
    Qv::Image::FloatKnob(f, &vectorDetail, "vectorDetail", "Vector Detail");
    Qv::Image::SetRange(f, 0.05, 1.0);
    Qv::Image::SetFlags(f, kFlag16);
    Qv::Image::Tooltip(f, kVectorDetailTooltip);
    Spacer(f);
    Qv::Image::FloatKnob(f, &strength, "strength", "Strength");
    Qv::Image::SetRange(f, 0.1, 15.0);
    Qv::Image::SetFlags(f, kFlag16);
    Qv::Image::Tooltip(f, kStrengthTooltip);
    Qv::Image::FloatKnob(f, &consistency, "consistency", "Consistency");
    Qv::Image::SetRange(f, 0.0, 5.0);
    Qv::Image::SetFlags(f, kFlag16);
    Qv::Image::Tooltip(f, kConsistencyTooltip);
    Qv::Image::FloatKnob(f, &smoothness, "smoothness", "Smoothness");
    Qv::Image::SetRange(f, 0.1, 10.0);
    Qv::Image::SetFlags(f, kFlag16 | kFlag4);
    Qv::Image::Tooltip(f, kSmoothnessTooltip);
    Qv::Image::FloatKnob(f, &alignment, "alignment", "Alignment");
    Qv::Image::SetRange(f, 0.0, 3.0);
    Qv::Image::SetFlags(f, kFlagBit31 | kFlag16);
    Qv::Image::Tooltip(f, kAlignmentTooltip);
    // Besides its use as a weight, this value decides in split_input() whether neighbour frames
    // are read at all, so moving it off zero changes the number of inputs. The range includes the
    // largest preset value, 2 for Smooth.
    Qv::Image::FloatKnob(f, &stabilisation, "stabilisation", "Stabilisation");
    Qv::Image::SetRange(f, 0.0, 2.0);
    Qv::Image::SetFlags(f, kFlagBit31 | kFlag16);
    Qv::Image::Tooltip(f, kStabilisationTooltip);
    // Obsolete: kept so that scripts that still set them load.
    Qv::Image::ObsoleteKnob(f, "temporalProcessing");
    Qv::Image::ObsoleteKnob(f, "temporalSmoothness");
}

// Copies the chosen row of kPresets into the six knobs. Type 3, Aggressive, for instance, sets
// strength to 8 and stabilisation to 0.1. Knobs that cannot be found are passed over.
void B_DisparityGenerator::setDisparityPresetFromType()
{
    Qv::Image::Knob* const type = knob("disparityType");
    int const preset = type != nullptr ? static_cast<int>(type->value()) : 0;
    // Custom is 0 and must leave the user's values alone. A missing type knob counts as Custom,
    // and a value past the table is ignored rather than used as an index.
    if (preset <= 0 || preset >= static_cast<int>(std::size(kPresets))) {
        return;
    }
    for (int k = 0; k < static_cast<int>(std::size(kPresetKnobs)); ++k) {
        if (Qv::Image::Knob* const target = knob(kPresetKnobs[k])) {
            target->setValue(Field(kPresets[preset], k));
        }
    }
}

// The reverse of setDisparityPresetFromType(): looks for the preset that the six knobs currently
// spell out and shows it, or Custom if there is none. Strength 5, alignment 0 and stabilisation
// 0.1 with the rest at 1 select Strong; raising strength to 6 selects Custom.
void B_DisparityGenerator::setDisparityTypeFromKnobs()
{
    float values[std::size(kPresetKnobs)];
    for (std::size_t k = 0; k < std::size(kPresetKnobs); ++k) {
        Qv::Image::Knob* const source = knob(kPresetKnobs[k]);
        values[k] = source != nullptr ? static_cast<float>(source->value()) : 0.0f;
    }
    int preset = 0;
    // Both sides are compared as float. The preset's 0.1 is a double and would not equal a knob
    // value that has been rounded to float.
    auto const same = [](float value, double preset) { return value == static_cast<float>(preset); };
    if (values[0] == 1.0f && values[2] == 1.0f && values[3] == 1.0f) {
        // The search starts at 1 because the Custom row holds the same numbers as Normal and would
        // otherwise be found in its place.
        for (int p = 1; p < static_cast<int>(std::size(kPresets)); ++p) {
            PresetValues const& row = kPresets[p];
            if (same(values[1], row.strength) && same(values[4], row.alignment) &&
                same(values[5], row.stabilisation)) {
                preset = p;
                break;
            }
        }
    }
    if (Qv::Image::Knob* const type = knob("disparityType")) {
        type->setValue(preset);
    }
}

// Keeps the preset menu and the six value knobs in agreement, whichever side is edited. It returns
// 1 for the knobs it handles and leaves the rest to the base class.
int B_DisparityGenerator::knob_changed(Qv::Image::Knob* k)
{
    // The null test has to come before any call of k->name().
    if (k == nullptr || k == Qv::Image::Knob::showPanel) {
        return Op::knob_changed(k);
    }
    if (k->name() == "disparityType") {
        setDisparityPresetFromType();
        return 1;
    }
    for (char const* name : kPresetKnobs) {
        if (k->name() == name) {
            setDisparityTypeFromKnobs();
            return 1;
        }
    }
    return Op::knob_changed(k);
}

// Counts the Mask splits without split 0, so the result is also the number of the last one: 2, or
// 6 with stabilisation, and 0 when no mask is chosen.
int B_DisparityGenerator::getNumberOfMasks() const
{
    return maskWith == 0 ? 0 : split_input(1) - 1;
}

// The steps depend on their order. The inputs are validated before computeRegionsOfInterest()
// reads their boxes, and channels and box are set after copy_info() so that they are laid over the
// copied info.
void B_DisparityGenerator::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    for (int n = 0; n < inputs(); ++n) {
        if (Qv::Image::Op* in = input(n)) {
            in->validate(forReal);
        }
    }
    info_.turn_on(StereoDisparityChannels());
    computeRegionsOfInterest();
    // The output covers both regions of interest.
    Regions const current = regions();
    Rect const& left = current.regionsOfInterest[0];
    Rect const& right = current.regionsOfInterest[1];
    // The box is the union of both regions: (0, 0, 100, 50) and (20, 0, 120, 50) give (0, 0, 120,
    // 50). It is set even when the regions are marked invalid.
    info_.set(Qv::Image::Box(std::min(left.x, right.x), std::min(left.y, right.y), std::max(left.r, right.r),
                             std::max(left.t, right.t)));
    set_out_channels(StereoDisparityChannels());
    // Splits 1 and 2 are the left and right view at the current frame; a missing neighbour frame
    // raises no error here.
    if (!areBothViewsAvailable(inputNumber(0, 1), inputNumber(0, 2))) {
        error(GetViewMissingErrorMessage("Source"));
    }
}

// Asking for one disparity channel yields all four as a single plane, so they are produced
// together. Other channels keep the base class's grouping.
ChannelSet B_DisparityGenerator::getPlaneFromChannel(Qv::Image::Channel z) const
{
    ChannelSet const disparity = StereoDisparityChannels();
    return disparity.contains(z) ? disparity : PlanarIop::getPlaneFromChannel(z);
}

// Finds one region per view, both of the same size, and marks them valid only if each neighbour
// frame and mask that has a box overlaps its view. The work is done on a local copy, so the lock
// is held just for copying and not while the inputs are asked for their boxes.
void B_DisparityGenerator::computeRegionsOfInterest()
{
    std::vector<Rect> regions;
    {
        std::lock_guard<std::mutex> const guard(regionsLock);
        // Until a result is published, regions() reports the old regions as invalid.
        regionsOfInterestValid = false;
        regions = regionsOfInterest;
    }
    // Regions and flag are written under one lock, so a reader cannot get the new flag with old
    // regions. On failure the regions found so far are still stored, because _validate() builds
    // the output box from them.
    auto const publish = [&](bool valid) {
        std::lock_guard<std::mutex> const guard(regionsLock);
        regionsOfInterest = regions;
        regionsOfInterestValid = valid;
    };
    // A missing view at t keeps its region as it was.
    for (int split = 1; split <= 2; ++split) {
        Rect box;
        if (ValidatedBoxOf(input(0, split), box)) {
            regions[static_cast<std::size_t>(split - 1)] = box;
        }
    }
    // Neighbour frames, and every valid split of the Mask whatever the mask mode, must overlap their view.
    if (stabilisation > 0.0f) {
        // Splits 1 and 2 supplied the regions, so the check begins at 3. The expression (split -
        // 1) % 2 picks the view: 3 and 5 give 0, left; 4 and 6 give 1, right. A neighbour without
        // a box is skipped and does not fail the check.
        for (int split = 3; split < split_input(0); ++split) {
            Rect box;
            if (ValidatedBoxOf(input(0, split), box) &&
                !Overlap(box, regions[static_cast<std::size_t>((split - 1) % 2)])) {
                publish(false);
                return;
            }
        }
    }
    // The mask has no region of its own, so its current-frame splits 1 and 2 are checked as well.
    for (int split = 1; split < split_input(1); ++split) {
        Rect box;
        if (isInputValid(1, split) && ValidatedBoxOf(input(1, split), box) &&
            !Overlap(box, regions[static_cast<std::size_t>((split - 1) % 2)])) {
            publish(false);
            return;
        }
    }
    int const w = std::min(regions[0].width(), regions[1].width());
    int const h = std::min(regions[0].height(), regions[1].height());
    if (w < 2 || h < 2) {
        publish(false);
        return;
    }
    // Cuts both regions to the common size around their own centres. With widths 1920 and 1900
    // starting at 0, the first becomes 10 to 1910 and the second stays 0 to 1900. An odd
    // difference is rounded down. The origin must be moved before r and t are derived from it.
    for (Rect& region : regions) {
        region.x += (region.width() - w) / 2;
        region.y += (region.height() - h) / 2;
        region.r = region.x + w;
        region.t = region.y + h;
    }
    publish(true);
}

// Returns copies taken under the lock, so the pair and its flag belong together and remain usable
// while a new validation runs. Callers should look at the flag before relying on equal sizes.
B_DisparityGenerator::Regions B_DisparityGenerator::regions() const
{
    std::lock_guard<std::mutex> const guard(regionsLock);
    return {regionsOfInterest, regionsOfInterestValid};
}

// Asks for the same box on each split, without enlarging it for the neighbour frames. Splits that
// hold no image are skipped, and nothing is requested when no disparity channel is wanted.
void B_DisparityGenerator::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                                       Qv::Image::RequestOutput& requests) const
{
    if ((channels & StereoDisparityChannels()).empty()) {
        return;
    }
    for (int split = 0; split < split_input(0); ++split) {
        Qv::Image::Op* const in = input(0, split);
        if (in != nullptr && in->iop() != nullptr) {
            requests.request(inputNumber(0, split), box, ChannelSet::rgba(), count);
        }
    }
    // Only modes from 3 upward request anything from the Mask input. The loop includes its limit
    // because getNumberOfMasks() leaves out split 0: with stabilisation it runs from 1 to 6.
    if (maskWith >= 3) {
        for (int split = 1; split <= getNumberOfMasks(); ++split) {
            Qv::Image::Op* const in = input(1, split);
            if (in != nullptr && in->iop() != nullptr) {
                requests.request(inputNumber(1, split), box, getMaskChannels(maskWith), count);
            }
        }
    }
}

} // namespace Zelkor::Binoq
