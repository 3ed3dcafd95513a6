/*
 * Presents the stereo alignment to the host as an image node, from the knobs and presets to the
 * state that pixels are computed from. _validate validates the inputs and the internal disparity
 * blur, fills _sampler through setupSampleCalls, derives the output box and hands the sources to
 * _rows. The row and sample calls then work through _rows, and _request maps areas back with the
 * same _sampler, so both need a finished validation. Input 0 is opened for the rendered, the left
 * and the right view. The scale and offset calculations validate at the viewed context first, then
 * write their result to a knob.
 */
#include "zkVerticalAligner.h"

#include "zkVerticalAlignerScripts.h"

#include <base/zkExceptionTemplate.h>

#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/Pixel.h>
#include <Qv/Image/Row.h>

#include <vertical_aligner/zkVerticalAlignerOutputCorrection.h>

#include <algorithm>
#include <cmath>

namespace Zelkor::Binoq {

using namespace Qv::Image;

// The knob stores the index into this list and the code casts it to BinoqAlignEnum, so the order
// must follow that enum. The null pointer ends the list.
const char* const alignWhatOptions[4] = {"Both Views", "Left to Right", "Right to Left", nullptr};
// The index is compared with the AlignmentPresetEnum values of kPresets, so entries can't be
// reordered here alone. "Custom" has no row there: it stands for every combination of switches
// that no preset describes.
const char* const alignmentTypeOptions[6] = {"Custom", "Transform", "Match Camera", "Keystone Only", "Full", nullptr};

// Shared by all instances of the node; the constructor takes its _stMapU and _stMapV from these
// two.
Zelkor::Support::ZYK::ExtendedChannel kSTMapUChannel("vaSTMap.u");
Zelkor::Support::ZYK::ExtendedChannel kSTMapVChannel("vaSTMap.v");

namespace {

const char* const kDescription =
    "B_VerticalAligner corrects vertical discrepancies between stereo views.<p>The global alignment options "
    "calculate a global transform to align left and right views. Local alignment performs a per-pixel correction "
    "to remove the vertical component of the input disparity. Use global alignment to correct the whole plate "
    "and local alignment to compensate for changes with depth.<p>Use the 'Prevent black in frame' option if "
    "plates are not over-scanned and 'Preserve subject parallax' to prevent changes in subject depth.";

const char* const kOutputSTMapTooltip =
    "Output the correction as vaSTMap channels for use in a separate STMap node.<p>Use this to correct the input "
    "footage using an STMap node. Set the filter to Lancos6 and use vaSTMap as the UV channels. STMap will not "
    "align disparity or motion correctly. Use the aligned disparity and motion from B_VerticalAligner instead.";
const char* const kPresetTooltip =
    "Select a preset for global alignment.<p><b>'Transform'</b> performs a 2D correction without any change in "
    "pixel aspect or skew.<p><b>'Match Camera'</b> corrects a match-move camera connected to B_Solver.<p><b>"
    "'Keystone Only'</b> corrects vertical alignment without changing parallax.<p><b>'Full'</b> uses all "
    "alignment options except vertical skew.<p>Each option is applied in order from top to bottom.";
const char* const kAlignCameraTooltip =
    "Correct camera tilt. Use this to correct a match-move camera connected to an upstream B_Solver. If there is "
    "no camera connected this will use the camera calculated by B_Solver. The correction will be refined by other "
    "alignment options that are selected.";
const char* const kAlignPerspectiveTooltip =
    "Calculate a perspective warp to correct camera tilt as well as roll. A perspective change can alter pixel "
    "aspect and introduce pixel skew.";
const char* const kAlignVerticalSkewTooltip =
    "Calculate the vertical offset to correct keystoning without changing horizontal disparity. This varies the "
    "vertical shift across the image without change the horizontal position of pixels and can introduce pixel "
    "skew.";
const char* const kLocalAlignmentTooltip =
    "Perform a per-pixel vertical shift using the vertical component of disparity after the global alignment. "
    "This requires an upstream B_DisparityGenerator.";
const char* const kPreBlurTooltip =
    "Set the size of the blur applied to disparity before local alignment. Increase the blur size to smooth out "
    "the correction across depth boundaries.";
const char* const kCorrectionTooltip =
    "Set the amount of local correction to apply between the global transform at 0 and the full correction at 1.";
const char* const kScaleToFitTooltip =
    "Scale the image to prevent pulling pixels from outside the input image. <p>The scale has to be applied to "
    "both images even when aligning 'Left to Right' or 'Right to left'. To minimise the scale change align "
    "'Both Views'.";
const char* const kCalculateScaleTooltip =
    "Calculate the scale at the current frame. The scale will need to be recalculated when changing the global "
    "alignment options.";
const char* const kLockTooltip = "Lock the correction to prevent changes.";
const char* const kScaleTooltip =
    "The global scale that is applied to prevent black in frame. Set a key to interpolate the scale calculated at "
    "different frames.";
const char* const kFixParallaxTooltip =
    "Shift the image to preserve parallax at the fix-point. This requires the input to have disparity, for "
    "instance from an upstream B_DisparityGenerator node.";
const char* const kFixPointTooltip =
    "Move the fix-point to sample the input disparity and update the offset that is applied to preserve parallax. "
    "You must view the output of B_VerticalAligner to set the fix point.";
const char* const kOffsetTooltip =
    "The correction in pixels that is applied to prevent parallax changes at the fix point. Set a key to "
    "interpolate the offset calculated at different frames.";
const char* const kAnalyseTooltip =
    "Analyse the input sequence to generate a corner pin or vertically aligned camera. <p>When using multiple "
    "B_VerticalAligner nodes, analyse the last node to concatenate the transform. The 'Vertical skew' method and "
    "'Local alignment' cannot be represented.";
const char* const kCreatePinTooltip =
    "Create a CornerPin from the analysis. <p>You can automate CornerPin extraction for a shot by using Tembra's "
    "Python API. To do this, an upstream B_Solver node is required. Execute the 'analyseSequence' button on the "
    "Solver and then the 'analyse' button on the VerticalAligner. Finally, execute the 'createPin' button to "
    "create the CornerPin node.";

const char* const kNoLocalDisparity =
    "No disparity for local alignment. Please add an upstream B_DisparityGenerator node.";
const char* const kNoParallaxDisparity =
    "No disparity to fix parallax. Please add an upstream B_DisparityGenerator node.";

// Already contains the kScriptOnly bit, so knobs flagged with it don't need both.
constexpr std::uint64_t kHiddenOutput = 0x400 | 0x8000000000;
constexpr std::uint64_t kNoAnimationMenu = 0x8000;
constexpr std::uint64_t kScriptOnly = 0x8000000000;

// The switches of each preset, in the order camera, scale, shift, rotate, perspective, vertical skew.
struct PresetRow {
    AlignmentPresetEnum preset;
    bool switches[6];
};
// Read in both directions: a chosen preset writes its row to the switches, and changed switches
// are looked up to find their preset. The rows must stay different from one another, otherwise the
// lookup could not tell two presets apart.
constexpr PresetRow kPresets[] = {
    {kPresetTransform, {false, true, true, true, false, false}},
    {kPresetMatchCamera, {true, false, false, false, false, false}},
    {kPresetKeystoneOnly, {false, false, false, false, false, true}},
    {kPresetFull, {true, true, true, true, true, false}},
};
// Index i here belongs to column i of PresetRow::switches; a new switch has to be added at the
// same place in both, and the loops over six entries extended.
const char* const kSwitchKnobs[6] = {"alignCamera", "alignScale", "alignShift",
                                     "alignRotate", "alignPerspective", "alignVerticalSkew"};

// One set serves both the test for disparity in _validate and the request to the blur in _request,
// so the channels checked for are the channels asked for. It is built at the first call.
const ChannelSet& DisparityChannels()
{
    static const ChannelSet set{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
    return set;
}

void LineBreak(Knob_Closure& f)
{
    TextKnob(f, nullptr, " ", "");
}

void Divider(Knob_Closure& f, const char* label)
{
    TextKnob(f, nullptr, label);
}

void Group(Knob_Closure& f, const char* label, int code)
{
    // The knob has no name and no storage; it only shapes the panel, with the code telling the
    // host what kind of tab or group boundary it is.
    f.makeKnob(TabKnobKind, NoStore, nullptr, nullptr, label, &code);
}

void CheckBox(Knob_Closure& f, bool* value, const char* name, const char* label, const char* tooltip)
{
    BoolKnob(f, value, name, label);
    Tooltip(f, tooltip);
}

// A float knob with its slider range, flags set and tooltip.
void Number(Knob_Closure& f, float* value, const char* name, const char* label, double min, double max,
            std::uint64_t flags, const char* tooltip)
{
    FloatKnob(f, value, name, label);
    SetRange(f, min, max);
    // Zero keeps the flags that FloatKnob gives the knob by itself, as for the offset knob.
    if (flags != 0)
        SetFlags(f, flags);
    Tooltip(f, tooltip);
}

// A check box (or any number knob) that is not 0.
bool IsOn(const Knob* knob)
{
    // A missing knob or one without elements counts as off, so callers can pass the result of
    // knob() without testing it.
    return knob && knob->elementCount() > 0 && knob->value() != 0.0;
}

void Enable(const Op& op, const char* name, bool enabled)
{
    // A name without a knob is ignored.
    if (Knob* k = op.knob(name))
        k->enable(enabled);
}

} // namespace

const char* const kNoAnalysisKeys = "No analysis keys. Please add an analysis key on an upstream B_Solver.";

B_VerticalAligner::B_VerticalAligner(Node* node)
    : IopPlugin(node)
    , Executable(this)
    , _dataProvider(this)
    , _blurOp(std::make_unique<Blur>(node))
    , _stMapU(kSTMapUChannel)
    , _stMapV(kSTMapVChannel)
{
    Zelkor::Errors::Initialise();
    // The registry receives the address of a member, so the entry must not outlive this object;
    // the destructor takes it out again.
    RegisterDataProvider(this, &_dataProvider);
    inputLabels = {"Source"};
    minInputs = 1;
    setUseSampleCalls(true);
    // The blur is an internal op owned by this object, not a node of the user's graph. It gets the
    // default size here, and _validate sets it again from the knob value of the rendered frame.
    _blurOp->size(_values.disparityBlurSize, _values.disparityBlurSize);
    _blurOp->parent(this);
    // The default choice for the filter knob made in effectKnobs. The filter has to be initialised
    // before it can be used, and _validate repeats that after the knob may have changed it.
    sampleFilter.type(Filter::Lanczos4);
    sampleFilter.initialize();
}

B_VerticalAligner::~B_VerticalAligner()
{
    // Runs before the members are destroyed, so the provider is still whole while it is being
    // withdrawn.
    UnregisterDataProvider(this);
}

const char* B_VerticalAligner::Class() const
{
    return kVerticalAlignerClassName;
}

const char* B_VerticalAligner::node_help() const
{
    // Static, because the returned pointer must stay valid after the call; a local string would
    // take the text with it.
    static const std::string help = BuildHelpString("B_VerticalAligner", kDescription);
    return help.c_str();
}

const char* B_VerticalAligner::getEffectName() const
{
    return "B_VerticalAligner";
}

std::string B_VerticalAligner::getEffectDescription() const
{
    return kDescription;
}

void B_VerticalAligner::append(Hash& hash)
{
    IopPlugin::append(hash);
    // The choice of views changes the result, so it has to be part of the hash; otherwise the host
    // could reuse an image cached for another pair.
    AppendStereoViewsHash(hash, *this, _knobVals);
}

int B_VerticalAligner::split_input(int input) const
{
    // Split 0 is the source in the rendered view, split 1 in the left view of the pair and split 2
    // in the right; inputContext gives each its view.
    return input == 0 ? 3 : 1;
}

const OutputContext& B_VerticalAligner::inputContext(int input, int split, OutputContext& context) const
{
    // Starts as a copy of the node's own context, which is what split 0 and any split without a
    // usable pair keep.
    context = outputContext();
    int left = 0;
    int right = 0;
    // A pair beyond the script's views is the node's validation error; the source is never asked for a view
    // that does not exist (its own error would hide it).
    const int views = outputContext().viewcount() - 1;
    // Knob views count from 0 and context views from 1. With a viewcount of 3, views is 2, so the
    // indices 0 and 1 are accepted; a pair (0, 1) opens split 1 in context view 1 and split 2 in
    // context view 2. The lower bound of 1 keeps a negative index from producing a context view
    // below the first.
    if (input == 0 && (split == 1 || split == 2) && GetViewPairFromKnob(this, left, right) && left < views &&
        right < views)
        context.setView(std::max(1, (split == 1 ? left : right) + 1));
    return context;
}

// Empty because pixels are delivered on demand through the row and sample calls.
void B_VerticalAligner::process(int, int, int, int, const ChannelSet&) {}

// ---- Rows ----

void B_VerticalAligner::engine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    // _rows uses the sources handed over at the end of _validate, so whatever rows depend on has
    // to be passed there and not looked up while they are computed.
    _rows.engine(y, x, r, channels, row);
}

void B_VerticalAligner::sampleEngine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    _rows.sampleEngine(y, x, r, channels, row);
}

void B_VerticalAligner::sample(const Vector2& centre, const Vector2& du, const Vector2& dv, Filter* filter,
                               Qv::Image::Pixel& out)
{
    // _validate turns useSampleCalls on only for a view of the pair. On that path du, dv and the
    // caller's filter play no part: the filter of the node's own knob was handed to _rows. For
    // another view the host's standard sampling takes over.
    if (useSampleCalls)
        _rows.sample(centre, out);
    else
        Iop::sample(centre, du, dv, filter, out);
}

void B_VerticalAligner::sample(float cx, float cy, float w, float h, Filter* filter, Qv::Image::Pixel& out)
{
    // The same choice as in the vector form; here w, h and the caller's filter are what the direct
    // path ignores.
    if (useSampleCalls)
        _rows.sample(Vector2{cx, cy}, out);
    else
        Iop::sample(cx, cy, w, h, filter, out);
}

void B_VerticalAligner::getOutputCorrection(Matrix33d& left, Matrix33d& right) const
{
    // Uses the knob values and the format alone, so the result does not depend on whether the
    // sampler has been set up. Without a connected source the node's own format supplies the box.
    const Iop* source = sourceInView(0);
    const Box format = source ? source->format().box() : info_.format().box();
    Zelkor::Binoq::getOutputCorrection(left, right, format, _values.scaleToFit, _values.scale, _values.fixParallax,
                                       _values.offset, BinoqAlignEnum(_values.alignWhat));
}

// ---- Knobs ----

void B_VerticalAligner::effectKnobs(Knob_Closure& f)
{
    AddBinoqPluginKnobs(f, _knobVals);

    EnumerationKnob(f, &_values.alignWhat, alignWhatOptions, "alignWhat", "Align");
    // Tooltip, SetFlags and ClearFlags act on the knob made just before them, so they have to stay
    // directly behind it when knobs are moved.
    Tooltip(f, "The views to align");
    LineBreak(f);
    sampleFilter.knobs(f, "filter");
    LineBreak(f);
    CheckBox(f, &_values.outputSTMap, "outputSTMap", "Output STMap", kOutputSTMapTooltip);

    Divider(f, "Global");
    // A convenience for the panel: rendering reads the six switches below through
    // getGlobalAlignmentMethod, not this preset.
    EnumerationKnob(f, &_values.alignmentType, alignmentTypeOptions, "alignmentType", "Preset");
    Tooltip(f, kPresetTooltip);
    LineBreak(f);
    CheckBox(f, &_values.alignCamera, "alignCamera", "Camera correction", kAlignCameraTooltip);
    LineBreak(f);
    CheckBox(f, &_values.alignScale, "alignScale", "Focal length",
             "Calculate a 2D scale to correct focal length differences.");
    LineBreak(f);
    CheckBox(f, &_values.alignShift, "alignShift", "Vertical shift",
             "Calculate a 2D vertical shift to correct a global offset.");
    LineBreak(f);
    CheckBox(f, &_values.alignRotate, "alignRotate", "2D rotation",
             "Calculate a 2D rotation to correct in-plane camera roll.");
    LineBreak(f);
    CheckBox(f, &_values.alignPerspective, "alignPerspective", "Perspective warp", kAlignPerspectiveTooltip);
    LineBreak(f);
    CheckBox(f, &_values.alignVerticalSkew, "alignVerticalSkew", "Vertical skew", kAlignVerticalSkewTooltip);

    Divider(f, "Local");
    CheckBox(f, &_values.localAlignment, "localAlignment", "Local alignment", kLocalAlignmentTooltip);
    LineBreak(f);
    Number(f, &_values.disparityBlurSize, "disparityBlurSize", "Pre-blur", 0.0, 100.0, 0x4, kPreBlurTooltip);
    Number(f, &_values.localCorrection, "localCorrection", "Correction", 0.0, 1.0, 0x4, kCorrectionTooltip);

    Divider(f, "Fix Scale");
    CheckBox(f, &_values.scaleToFit, "scaleToFit", "Zoom to prevent black in frame", kScaleToFitTooltip);
    LineBreak(f);
    ButtonKnob(f, "calculateScale", "Calculate scale");
    Tooltip(f, kCalculateScaleTooltip);
    CheckBox(f, &_values.lockScale, "lockScale", "Lock scale", kLockTooltip);
    // Keeps the lock box on the line of the button before it instead of starting a new one.
    ClearFlags(f, KNOB_STARTLINE);
    LineBreak(f);
    Number(f, &_values.scale, "scale", "Scale", 1.0, 2.0, 0x10, kScaleTooltip);

    Divider(f, "Fix Offset");
    CheckBox(f, &_values.fixParallax, "fixParallax", "Preserve subject parallax", kFixParallaxTooltip);
    XYKnob(f, _values.fixPoint, "fixPoint", "Fix Point");
    Tooltip(f, kFixPointTooltip);
    CheckBox(f, &_values.lockOffset, "lockOffset", "Lock offset", kLockTooltip);
    ClearFlags(f, KNOB_STARTLINE);
    Number(f, &_values.offset, "offset", "Offset", -10.0, 10.0, 0, kOffsetTooltip);

    Divider(f, "Analysis");
    LineBreak(f);
    // The button runs a host command that executes this node, so effectKnobChanged has no branch
    // for it.
    ButtonKnob(f, "analyse", "Analyse Sequence", "execute_panel this");
    SetFlags(f, 0x10000);
    Tooltip(f, kAnalyseTooltip);
    LineBreak(f);
    ScriptButtonKnob(f, "createPin", "Create Corner Pin", kCreateCornerPinScriptString);
    SetFlags(f, 0x10000);
    Tooltip(f, kCreatePinTooltip);
    ScriptButtonKnob(f, "createCamera", "Create Camera", kCreateCameraScriptString);
    SetFlags(f, 0x10000);
    Tooltip(f, "Create a vertically aligned camera from the analysis.");
    ScriptButtonKnob(f, "createRig", "Create Rig", kCreateRigScriptString);
    SetFlags(f, 0x10000);
    Tooltip(f, "Create a vertically aligned camera rig from the analysis.");

    Group(f, "Output", 0);
    // From here to the matrix the knobs hold results of the analysis rather than settings. As
    // knobs they are saved with the node and can be read by scripts such as those behind the
    // create buttons.
    BoolKnob(f, &_values.analysed, "analysed");
    SetFlags(f, kHiddenOutput);
    BoolKnob(f, &_values.analysedWithCamera, "analysedWithCamera");
    SetFlags(f, kHiddenOutput);
    StringKnob(f, &_values.analysisSummary, "analysisSummary", "Analysis Summary");
    SetFlags(f, kHiddenOutput);
    XYZKnob(f, _values.translate, "translate", "Translate");
    SetFlags(f, kNoAnimationMenu | kHiddenOutput);
    XYZKnob(f, _values.rotate, "rotate", "Rotate");
    SetFlags(f, kNoAnimationMenu | kHiddenOutput);
    FloatKnob(f, &_values.focalLength, "focalLength", "Focal Length");
    ClearFlags(f, 0x2);
    SetFlags(f, kHiddenOutput);
    XYKnob(f, _values.aperture, "aperture", "Aperture");
    SetFlags(f, kNoAnimationMenu | kHiddenOutput);
    XYKnob(f, _values.windowTranslate, "windowTranslate", "Window Translate");
    SetFlags(f, kNoAnimationMenu | kHiddenOutput);
    XYKnob(f, _values.windowScale, "windowScale", "Window Scale");
    SetFlags(f, kNoAnimationMenu | kHiddenOutput);
    FloatKnob(f, &_values.skew, "skew", "Skew");
    ClearFlags(f, 0x2);
    SetFlags(f, kHiddenOutput);
    TextKnob(f, nullptr, nullptr, "Four Corner Pin");
    XYKnob(f, _values.pinBL, "pinBL", "Bottom Left");
    SetFlags(f, kScriptOnly);
    XYKnob(f, _values.pinBR, "pinBR", "Bottom Right");
    SetFlags(f, kScriptOnly);
    XYKnob(f, _values.pinTR, "pinTR", "Top Right");
    SetFlags(f, kScriptOnly);
    XYKnob(f, _values.pinTL, "pinTL", "Top Left");
    SetFlags(f, kScriptOnly);
    Group(f, "Transform Matrix", 2);
    ArrayKnob(f, _values.transformMatrix, KnobArrayShape{4, 4}, "transformMatrix", "Matrix");
    SetFlags(f, 0x20000000 | kScriptOnly);
    Group(f, nullptr, -1);

    // These names have no storage any more; declaring them lets a script that still sets them load
    // without an unknown knob error.
    ObsoleteKnob(f, "alignmentMethod");
    ObsoleteKnob(f, "warpMode");
}

void B_VerticalAligner::enableLocalKnobs(bool localAlignment)
{
    Enable(*this, "disparityBlurSize", localAlignment);
    Enable(*this, "localCorrection", localAlignment);
}

void B_VerticalAligner::enableOffsetKnobs(bool fixParallax, bool lockOffset)
{
    // A locked offset must not change, and since moving the fix point recalculates it, both knobs
    // are disabled together. The lock itself stays usable while fixParallax is on, otherwise it
    // could not be released.
    Enable(*this, "fixPoint", fixParallax && !lockOffset);
    Enable(*this, "offset", fixParallax && !lockOffset);
    Enable(*this, "lockOffset", fixParallax);
}

void B_VerticalAligner::enableScaleKnobs(bool scaleToFit, bool lockScale)
{
    // Follows the same pattern as the offset: with scaleToFit on and the lock set, lockScale is
    // the only one of the three left enabled.
    Enable(*this, "calculateScale", scaleToFit && !lockScale);
    Enable(*this, "scale", scaleToFit && !lockScale);
    Enable(*this, "lockScale", scaleToFit);
}

int B_VerticalAligner::effectKnobChanged(Knob* changed)
{
    // Enabled states have to be rebuilt from the knob values whenever the panel opens. showPanel
    // is a marker for that event and not one of the node's knobs, so it is handled before any name
    // is looked at.
    if (changed == Knob::showPanel) {
        enableLocalKnobs(IsOn(knob("localAlignment")));
        enableOffsetKnobs(IsOn(knob("fixParallax")), IsOn(knob("lockOffset")));
        enableScaleKnobs(IsOn(knob("scaleToFit")), IsOn(knob("lockScale")));
        updateUI(uiContext());
        return 1;
    }
    const std::string& name = changed->name();
    const bool on = IsOn(changed);
    if (name == "alignmentType") {
        setAlignmentKnobDefaults();
    } else if (std::find(std::begin(kSwitchKnobs), std::end(kSwitchKnobs), name) != std::end(kSwitchKnobs)) {
        // A switch set by hand may complete or break a preset, so the preset knob is worked out
        // again from all six.
        setAlignmentTypeFromKnobs();
        updateUI(uiContext());
    } else if (name == "localAlignment") {
        enableLocalKnobs(on);
        updateUI(uiContext());
    } else if (name == "disparityBlurSize") {
        // Brings the blur up to date at once; _validate applies the size again for the frame it
        // renders.
        _blurOp->size(changed->value(), changed->value());
    } else if (name == "fixParallax") {
        enableOffsetKnobs(on, IsOn(knob("lockOffset")));
    } else if (name == "lockOffset") {
        // fixParallax is not asked here because enableOffsetKnobs leaves the lock box enabled only
        // while it is on.
        Enable(*this, "fixPoint", !on);
        Enable(*this, "offset", !on);
    } else if (name == "fixPoint") {
        calculateOffsetCorrection();
    } else if (name == "scaleToFit") {
        enableScaleKnobs(on, IsOn(knob("lockScale")));
    } else if (name == "lockScale") {
        Enable(*this, "calculateScale", !on);
        Enable(*this, "scale", !on);
    } else if (name == "calculateScale") {
        calculateScaleCorrection();
    } else {
        // The host here has no interface refresh of its own: the export buttons follow the analysis flags
        // as they are keyed or loaded.
        if (name == "analysed" || name == "analysedWithCamera")
            updateUI(uiContext());
        // Tells the host that the change was not handled here, also for the analysis flags, which
        // merely refresh the panel.
        return 0;
    }
    return 1;
}

Iop* B_VerticalAligner::sourceInView(int split) const
{
    // Null when the input is not connected or its op is not an image op, so the result has to be
    // tested. The split numbers are those of split_input.
    Op* op = input(0, split);
    return op ? op->iop() : nullptr;
}

bool B_VerticalAligner::gotoViewedContext(bool forReal)
{
    // The panel calculations must see the frame and view the user is looking at, which need not be
    // those this op last worked in. The forced validation then rebuilds _sampler for that context
    // through setupSampleCalls.
    gotoContext(uiContext());
    force_validate(forReal);
    int left = 0;
    int right = 0;
    GetViewPairFromKnob(this, left, right);
    // Brings the context's view number, which starts at 1, to the numbering of the pair, which
    // starts at 0.
    const int viewed = uiContext().view() - 1;
    return viewed == left || viewed == right;
}

bool B_VerticalAligner::calculateScaleCorrection()
{
    // Has to come before the inputs are fetched, since the splits belong to the context the op is
    // in.
    const bool inPair = gotoViewedContext(false);
    Iop* left = sourceInView(1);
    Iop* right = sourceInView(2);
    if (!left || !right || !inPair)
        return false;
    // Read from the knob and not from _values, so that an offset written a moment ago by
    // calculateOffsetCorrection is certain to count. Without fixParallax no shift is applied,
    // hence 0.
    const float offset = IsOn(knob("fixParallax")) ? float(knob("offset")->value()) : 0.0f;
    // The data box and format are reliable only after validation. The data boxes say where pixels
    // exist and the formats which area they have to fill.
    left->validate(true);
    right->validate(true);
    const float scale = _sampler.calculateScaleCorrection(left->info().box(), left->format().box(),
                                                          right->info().box(), right->format().box(), offset);
    // Reached only on success; with a missing source or a viewed view outside the pair the knob
    // keeps its value.
    knob("scale")->setValue(double(scale));
    return true;
}

bool B_VerticalAligner::calculateOffsetCorrection()
{
    // A real validation this time, because disparity pixels are about to be read and not just
    // boxes.
    const bool inPair = gotoViewedContext(true);
    Iop* left = sourceInView(1);
    if (!left || !inPair)
        return false;
    const Knob* fixPoint = knob("fixPoint");
    const bool scaleToFit = IsOn(knob("scaleToFit"));
    float offset = 0.0f;
    // The scale is passed because the fix point is given in the zoomed output and has to be traced
    // back to the source. False means there is no disparity for this view at that point, and the
    // offset knob is then left as it is.
    if (!_sampler.calculateOffsetCorrection(*left, float(fixPoint->value(0)), float(fixPoint->value(1)), scaleToFit,
                                            float(knob("scale")->value()), offset))
        return false;
    knob("offset")->setValue(double(offset));
    // A new offset shifts the views by a different amount and can uncover another strip at the
    // edge, so the zoom is calculated again. This must follow the setValue above, since
    // calculateScaleCorrection reads the offset from its knob. A locked scale is respected.
    if (scaleToFit && !IsOn(knob("lockScale")))
        calculateScaleCorrection();
    return true;
}

void B_VerticalAligner::setAlignmentKnobDefaults()
{
    const Knob* type = knob("alignmentType");
    if (!type)
        return;
    const int preset = int(type->value());
    for (const PresetRow& row : kPresets) {
        // "Custom" matches no row, so choosing it leaves the switches as they are.
        if (row.preset != preset)
            continue;
        // Writes all six, so nothing remains from the previous preset: "Match Camera" sets
        // alignCamera to 1 and the other five to 0.
        for (int i = 0; i < 6; ++i)
            if (Knob* k = knob(kSwitchKnobs[i]))
                k->setValue(row.switches[i] ? 1.0 : 0.0);
        return;
    }
}

void B_VerticalAligner::setAlignmentTypeFromKnobs()
{
    bool switches[6];
    for (int i = 0; i < 6; ++i)
        switches[i] = IsOn(knob(kSwitchKnobs[i]));
    // Stays Custom unless a row equals all six switches. Scale, shift and rotate alone give
    // Transform; adding perspective gives Custom, and adding the camera as well gives Full.
    int preset = kPresetCustom;
    for (const PresetRow& row : kPresets)
        if (std::equal(std::begin(switches), std::end(switches), std::begin(row.switches)))
            preset = row.preset;
    if (Knob* type = knob("alignmentType"))
        type->setValue(double(preset));
}

int B_VerticalAligner::getGlobalAlignmentMethod() const
{
    // One flag per switch, joined into a mask. The result is 0 exactly when no switch is on,
    // provided that each flag is nonzero; _validate uses this to decide whether analysis keys are
    // needed.
    return (_values.alignCamera ? kAlignCamera : 0) | (_values.alignScale ? kAlignScale : 0) |
           (_values.alignShift ? kAlignShift : 0) | (_values.alignRotate ? kAlignRotate : 0) |
           (_values.alignPerspective ? kAlignPerspective : 0) |
           (_values.alignVerticalSkew ? kAlignVerticalSkew : 0);
}

// ---- Validation and requests ----

void B_VerticalAligner::connectBlurOp()
{
    // The blur reads the left view's source, where the sampler expects the disparity of both
    // views. The comparison avoids setting an input that is already in place, as this runs from
    // both _validate and _request.
    Op* left = input(0, 1);
    if (_blurOp->input(0) != left)
        _blurOp->set_input(0, left);
}

void B_VerticalAligner::_validate(bool forReal)
{
    // Starts from the input's image information; the channels and the box are replaced further
    // down for a view of the pair.
    copy_info();
    for (int i = 0; i < inputs(); ++i)
        if (Op* op = input(i))
            op->validate(forReal);

    if (forReal) {
        if (input(0, 1)) {
            // The order matters: input and size must be in place before the blur is validated, and
            // an op that is still valid would skip its validation, so it is invalidated first.
            connectBlurOp();
            _blurOp->size(_values.disparityBlurSize, _values.disparityBlurSize);
            _blurOp->invalidate();
            _blurOp->validate(true);
        }
        // A single one of the four disparity channels is enough. A blur that has not been
        // validated, as with no source, counts as having none.
        const bool hasDisparity = !(_blurOp->validated() ? _blurOp->channels() & DisparityChannels() : ChannelSet())
                                       .empty();
        // Analysis keys are required only if at least one global switch is on.
        if (getGlobalAlignmentMethod() != 0 && !CheckIsSolveDataAvailable(this))
            sendErrorMessage(kNoAnalysisKeys);
        if (_values.localAlignment && !hasDisparity)
            sendErrorMessage(kNoLocalDisparity);
        // A locked offset is not recalculated from the fix point, so it can be used without
        // disparity.
        if (_values.fixParallax && !_values.lockOffset && !hasDisparity)
            sendErrorMessage(kNoParallaxDisparity);
    }

    // Missing views first: the host keeps a node's first error, and that is the cause.
    CheckForStereoViewsMissing(this, _knobVals);
    CheckForStereoViewsValid(this, _knobVals);

    // Must precede the box calculation below, which maps through the sampler set up here.
    setupSampleCalls();

    // The state for a view outside the pair: no channels of its own and no direct sampling, so the
    // input passes through unchanged. A view of the pair replaces both settings below.
    set_out_channels(ChannelSet());
    useSampleCalls = false;

    const int view = outputContext().view() - 1;
    const int left = _knobVals.getLeftView();
    const int right = _knobVals.getRightView();
    if (view != left && view != right) {
        _correctCurrentView = false;
        return;
    }
    const int what = _values.alignWhat;
    // Zoom applies to every view, so scaleToFit alone is enough. For example, the left view with
    // alignWhat at kBinoqAlignRight is corrected only if scaleToFit is on. fixParallax is not
    // listed because its shift applies only to a view that alignWhat already selects.
    _correctCurrentView = left == right || _values.scaleToFit ||
                          (view == left && (what == kBinoqAlignBoth || what == kBinoqAlignLeft)) ||
                          (view == right && (what == kBinoqAlignBoth || what == kBinoqAlignRight));

    useSampleCalls = true;
    // The correction moves the whole picture, so every channel has to come from this node. The
    // STMap channels are added to the info separately because the source need not contain them.
    set_out_channels(ChannelSet::all());
    if (_values.outputSTMap)
        info_.turn_on(ChannelSet{_stMapU, _stMapV});

    // The initial values don't matter; the call below overwrites them. After a reset the mapping
    // is the identity and the input's box is kept.
    Box box(0, 0, 1, 1);
    _sampler.calculateOutputBBox(box, info_.box());
    info_.set(box);

    if (forReal)
        sampleFilter.initialize();

    B_VerticalAlignerRowSources sources;
    sources.source = sourceInView(0);
    sources.filter = &sampleFilter;
    sources.stMapU = _stMapU;
    sources.stMapV = _stMapV;
    // The format is the frame, not the data box: with a frame from 0 to 1920 the width is 1920
    // even if the source holds overscan.
    const Box format = sources.source ? sources.source->format().box() : info_.format().box();
    sources.formatWidth = float(format.r() - format.x());
    sources.formatHeight = float(format.t() - format.y());
    sources.correctCurrentView = _correctCurrentView;
    sources.isInterrupted = [this] { return isInterrupted(); };
    // Comes last, when everything the rows depend on has been settled for this context.
    _rows.setSources(sources);
}

void B_VerticalAligner::setupSampleCalls()
{
    // Reset first, so that each early return below leaves the identity and not the correction of
    // an earlier frame or view.
    _sampler.reset();
    _sampler.setDisparitySources(sourceInView(1), _blurOp.get());
    const int view = getView();
    const double frame = getFrame();
    int leftView = 0;
    int rightView = 0;
    if (isInterrupted() || !GetViewPairFromKnob(this, leftView, rightView) || (view != leftView && view != rightView))
        return;
    BinoqAlignmentSampler leftSampler;
    BinoqAlignmentSampler rightSampler;
    // Both views' corrections are calculated although one view is rendered, because local
    // alignment and aligned disparity also need where the match lands in the other view. An
    // interruption may have cut the calculation short, so its result is then dropped.
    if (!_dataProvider.calculateGlobalAlignment(leftSampler, rightSampler, frame) || isInterrupted())
        return;
    B_VerticalAlignerSettings settings;
    // A pair made of the same view twice satisfies this test and is treated as left.
    settings.isLeftView = view == leftView;
    settings.alignWhat = BinoqAlignEnum(_values.alignWhat);
    settings.fixParallax = _values.fixParallax;
    settings.offset = _values.offset;
    settings.scaleToFit = _values.scaleToFit;
    settings.scale = _values.scale;
    settings.localAlignment = _values.localAlignment;
    settings.localCorrection = _values.localCorrection;
    _sampler.setup(settings, leftSampler, rightSampler);
}

void B_VerticalAligner::_request(int x, int y, int r, int t, const ChannelSet& channels, int count)
{
    Box source(0, 0, 1, 1);
    // Turns the wanted output area into the source area it samples, using the inverse mapping.
    _sampler.calculateInputBBox(source, Box(x, y, r, t));
    constexpr int kPad = 3;
    // A filtered sample also reads pixels around its position, so the area grows by kPad on each
    // side: under the identity, an output range of 100 to 200 asks for 97 to 203.
    IopPlugin::_request(source.x() - kPad, source.y() - kPad, source.r() + kPad, source.t() + kPad, channels, count);
    if (input(0, 1)) {
        connectBlurOp();
        // The box and channels used for the request come from the blur's info, which is meaningful
        // only once it has been validated.
        if (!_blurOp->validated())
            _blurOp->validate(true);
        // Requests the blur's whole box instead of the mapped area, since disparity lookups are
        // not tied to the output area, for example when a match in the other view is followed.
        _blurOp->request(_blurOp->info().box(), DisparityChannels(), count);
    }
}

} // namespace Zelkor::Binoq
