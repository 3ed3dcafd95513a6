/*
 * Implements the solver node: its knobs, its reactions to them, the preview hook in the render
 * calls, and the execution that places analysis keys. The effect holds the keys and matches; the
 * analysis key knob is a copy that updateKeys rewrites from it. In a render, _validate decides
 * whether the preview is out of date and the first _request after it triggers the computation
 * through _open. In an execution, beginExecuting prepares the state, execute handles one frame or
 * one pending range per call, and endExecuting restores the knobs. The execute type and range
 * string knobs carry the state between those calls.
 */
#include "zkSolver.h"

#include "zkSolverEffectStore.h"
#include "zkSolverOverlayKnob.h"
#include "zkSolverScripts.h"
#include "zkUserMatchKnob.h"

#include <base/zkExceptionTemplate.h>
#include <framework/zkZYKTypes.h>

#include <binoq/zkBinoqCameraProjection.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace Zelkor::Binoq {

using namespace Qv::Image;

// A label's position is the value its knob stores, and the code compares that value with the
// kDisplay and kExecute constants, so the order here must agree with them. The null entry ends
// each list.
const char* const displayTypeOptions[4] = {"Nothing", "Keyframe Matches", "Preview Alignment", nullptr};
const char* const executeTypeOptions[4] = {"Manual-key", "Auto-key", "None", nullptr};

// These names serve both to declare the knobs in effectKnobs and to look them up later, so the two
// cannot drift apart.
const char* const kIgnoreMaskKnob = "ignore";
const char* const kAnalysisKeyframeKnob = "analysisKeyframe";
const char* const kDisplayTypeKnob = "displayType";
const char* const kIsAnalysingKnob = "isAnalysing";
const char* const kSingleSolveKnob = "singleSolve";
const char* const kUserEditKnob = "userEdit";
const char* const kLeftFeatureKnob = "leftFeature";
const char* const kRightFeatureKnob = "rightFeature";
const char* const kExecuteTypeKnob = "executeType";
const char* const kRangeStringKnob = "rangeString";
const char* const kOffsetKnob = "offset";
const char* const kAlignmentErrorKnob = "alignmentError";

namespace {

const char* const kDescription =
    "B_Solver detects features in a stereo pair of images and uses them to calculate the geometric relationship "
    "between the views. Use 'Key Sequence' to automatically analyse a shot and add analysis keys where the camera "
    "alignment changes. If the input is changed or a Camera is connected, recreate the analysis key-frames or use "
    "'Re-analyse Frame' to update specific frames.<p>B_VerticalAligner uses the output of B_Solver to align stereo "
    "views and B_DisparityGenerator requires an upstream B_Solver when using the 'Alignment' parameter.<p>Use "
    "B_Solver to analyse a stereo sequence for vertical alignment with B_VerticalAligner. Insert analysis keys "
    "where there is a shift in vertical alignment and add user-matches at analysis keys to lock down alignment on "
    "specific areas of a shot.";

const char* const kUserMatchTooltip =
    "When enabled, allows you to quickly add and review user matches. Hold Ctrl/Cmd+Alt to turn this on, then "
    "click to insert a match and drag to refine.<p>The overlay shows an image difference, zero the difference to "
    "set the user match. Hold Shift to show a left/right mix to help locate an incorrect match. Use Ctrl/Cmd for "
    "the right view and Ctrl/Cmd+Shift for the left. Toggle left/right using Ctrl/Cmd(+Shift) to review a match.";
const char* const kDisplayText =
    "Switch the display mode.<p>Use 'Keyframe Matches' to show the matches at analysis key-frames, you can then "
    "select and delete bad matches. Use 'Preview Alignment' to QC whether non-analysed frames will be vertically "
    "aligned correctly. If matches are not aligned, additional analysis keys are required.";
const char* const kDisplayAvailability = "The preview is only available when B_Solver is connected to the Viewer.";
// Strings at namespace scope, so the c_str() pointers handed to the knob declarations outlive the
// call. They must stay below the two texts they are built from.
const std::string kToolbarDisplayTooltip = std::string(kDisplayText) + " " + kDisplayAvailability;
const std::string kDisplayTooltip = std::string(kDisplayText) + "<p>" + kDisplayAvailability;
const char* const kAnalysisKeyTooltip =
    "The analysis keyframes. Add keys where the camera alignment changes. Use 'Key Sequence' to automatically "
    "analyse the sequence and set the keys.";
const char* const kKeySequenceTooltip =
    "Analyse the sequence to automatically set keys. A key is added where a change in camera alignment is "
    "detected. <p>You can setup B_Solver using Tembra's Python API. Add an B_Solver node and connect to the input "
    "footage, then execute 'analyseSequence'. Use this to automate the setup of vertical alignment with "
    "B_VerticalAligner.";
const char* const kKeyNominatedTooltip =
    "Add keys at specified frames. A key is created at each frame specified in the render dialog.<p>You can also "
    "set analysis keys using Tembra's Python API. Execute the B_Solver node at specified frames to analyse and key "
    "each frame.";
const char* const kSingleSolveTooltip =
    "Calculate a single solve using all keyframes. <p>Use this for rigs with a fixed alignment to get more "
    "accurate results than a single keyframe. Do not use a single solve if there is jitter in the alignment or "
    "there is a change in separation, convergence or zoom. Instead add keys where the alignment changes. <p>Use a "
    "single solve when alignment is analysed in one shot and applied to another.";
const char* const kOffsetTooltip =
    "A horizontal offset applied to the aligned feature matches. Change the offset to exaggerate feature matches "
    "and pick out bad matches.";
const char* const kAlignmentErrorTooltip =
    "Threshold on the vertical alignment error in pixels. Use the error threshold to select and delete bad matches "
    "when previewing alignment at keyframes.";
const char* const kResetFrameTooltip =
    "Clear the automatic feature matches from the current frame and recalculate them. If user matches have been "
    "added since the frame was last analysed, these will be taken into account when re-analysing and will "
    "influence the results of the analysis.";
const char* const kAddKeyTooltip = "Set an analysis key at the current frame.";
const char* const kDeleteKeyTooltip = "Delete an analysis key at the current frame.";
const char* const kNoMatchesMessage =
    "Failed to find sufficient automatic matches to add analysis keys. Create user-matches to define the analysis "
    "keyframes. Try re-analysing after creating user-matches to add automatic matches.";

constexpr int kSmallToolbarSpace = 5;

// The midpoint of two frames, truncated toward zero, without overflow.
int midpoint(int a, int b)
{
    // Summing in 64 bits matters near the limits of int. Frames 1 and 100 give 101 / 2 = 50, and
    // swapping the arguments changes nothing.
    return int((std::int64_t(a) + std::int64_t(b)) / 2);
}

void declareText(Knob_Closure& f, const char* label, const char* text = nullptr)
{
    TextKnob(f, nullptr, label, text);
}

void declareSpacer(Knob_Closure& f, int pixels)
{
    f.makeKnob(SpacerKnobKind, NoStore, nullptr, nullptr, nullptr, &pixels);
}

// Used in pairs: a call with a name comes before the toolbar's knobs, and one with a null name and
// position -1 comes after them. The label is null exactly when the name is.
void declareToolbar(Knob_Closure& f, const char* name, int position)
{
    f.makeKnob(ToolbarKnobKind, NoStore, nullptr, name, name ? "" : nullptr, &position);
}

// The name of the target knob travels in the argument after the label, so it must match a knob
// that effectKnobs declares.
void declareLink(Knob_Closure& f, const char* name, const char* label, const char* target, const char* tooltip)
{
    f.makeKnob(LinkKnobKind, NoStore, nullptr, name, label, target);
    Tooltip(f, tooltip);
}

} // namespace

// The data provider is registered under this node's address, and the destructor removes it under
// the same address. The three labels match minInputs and fix the input numbers used elsewhere,
// such as 2 for the camera.
B_Solver::B_Solver(Node* node) : IopPlugin(node), Executable(this), _effect(this), _dataProvider(this)
{
    Zelkor::Errors::Initialise();
    RegisterDataProvider(this, &_dataProvider);
    setProcessChannels(Zelkor::Component::kPlaneNone);
    inputLabels = {"Source", "Ignore", "Camera"};
    minInputs = 3;
    effectHandles2D = true;
    interactHandles2D = true;
}

B_Solver::~B_Solver()
{
    UnregisterDataProvider(this);
}

const char* B_Solver::Class() const
{
    return kSolverClassName;
}

const char* B_Solver::node_help() const
{
    // Built on the first call and kept for the life of the program, because the caller receives a
    // bare pointer into it.
    static const std::string help = BuildHelpString("B_Solver", kDescription);
    return help.c_str();
}

const char* B_Solver::getEffectName() const
{
    return "B_Solver";
}

std::string B_Solver::getEffectDescription() const
{
    return kDescription;
}

// Truncates toward zero: 12.9 gives 12 and -1.5 gives -1. The negated comparison also catches NaN,
// for which every ordering test is false, so NaN, infinities and values too large for int give 0
// instead of an undefined conversion.
int B_Solver::frameOf(double time)
{
    if (!(std::abs(time) < 2147483648.0))
        return 0;
    return int(time);
}

// Reads the first two integers and optionally returns the text behind them. "1 51 51 101" gives
// {1, 51} with the rest " 51 101", leading space included. A number that is missing or unreadable
// becomes 0.
std::pair<int, int> B_Solver::readRange(const std::string& text, std::string* rest)
{
    std::istringstream in(text);
    int first = 0;
    int last = 0;
    if (!(in >> first))
        first = 0;
    if (!(in >> last))
        last = 0;
    if (rest) {
        rest->clear();
        // The stream is still good here only if both numbers were read; otherwise the rest stays
        // empty. When the second number ends the text, getline finds nothing and the rest is empty
        // too.
        if (in) {
            std::getline(in, *rest);
        }
    }
    return {first, last};
}

// Adds the frame, the chosen views and the view count, so that a change in one of them alters the
// node's hash even when the base class's part stays the same.
void B_Solver::append(Hash& hash)
{
    IopPlugin::append(hash);
    hash.append(frameOf(getFrame()));
    hash.append(_knobVals.getLeftView());
    hash.append(_knobVals.getRightView());
    hash.append(getViewCount() - 1);
}

// The first non-zero result ends the checks and is returned as it is; the user match knob is asked
// last, and only if it exists.
int B_Solver::doPreValidate(ViewerContext* viewer, PreValidateContext* context)
{
    if (const int result = IopPlugin::doPreValidate(viewer, context))
        return result;
    if (const int result = PreValidateStereoViews(this, _knobVals))
        return result;
    return _userMatchKnob ? _userMatchKnob->doPreValidate(this, outputContext()) : 0;
}

void B_Solver::_validate(bool forReal)
{
    IopPlugin::_validate(forReal);
    // Reset on every validation, so the next _request opens the node once more.
    _opened = false;
    if (!forReal)
        return;
    // Decided only by a full validation. The light one that updateMatchesFromCache makes through
    // validate(false) returns earlier and leaves a pending recalculation in place.
    previewRecalculationPending = false;
    if (panel_visible() && _overlayKnob)
        previewRecalculationPending = _overlayKnob->getFeatureMatchPreview().needToRecalculate(this);
}

void B_Solver::_request(int x, int y, int r, int t, const ChannelSet& channels, int count)
{
    IopPlugin::_request(x, y, r, t, channels, count);
    // Requests can come several times after one validation; the flag lets only the first reach
    // _open.
    if (!_opened) {
        _opened = true;
        _open();
    }
}

// Does the slow part that _validate only flagged. An interrupted render skips it.
void B_Solver::_open()
{
    if (previewRecalculationPending && !isInterrupted() && _overlayKnob)
        _overlayKnob->getFeatureMatchPreview().calculateMatches(this);
}

unsigned long B_Solver::getInputPlanes(unsigned long, int, double, int)
{
    return Zelkor::Component::kPlaneRGBA;
}

// Asks for the input's whole format.
bool B_Solver::getRegionOfInterest(int input, ZkRectI& box)
{
    box = getInputFormat(input);
    return true;
}

bool B_Solver::getViewsNeeded(int)
{
    const auto [left, right] = getViewPairParam(kBinoqViewPairKnob, getFrame(), -1);
    viewsNeeded.push_back(left);
    viewsNeeded.push_back(right);
    return true;
}

// Requests the current frame and, in auto-key mode, the five frames that analyseFrameRange may
// visit for the first pending range. For "1 101" these are 1, 26, 51, 76 and 101. The midpoints
// must be formed as they are there, or an analysis would reach a frame that was not requested.
bool B_Solver::getFramesNeeded(int frame)
{
    framesNeeded.push_back(frame);
    const Knob* mode = knob(kExecuteTypeKnob);
    const Knob* ranges = knob(kRangeStringKnob);
    if (mode && ranges && int(std::lround(mode->value())) == kExecuteAutoKey && !ranges->text().empty()) {
        const auto [first, last] = readRange(ranges->text());
        const int middle = midpoint(first, last);
        for (const int needed : {first, midpoint(first, middle), middle, midpoint(last, middle), last})
            framesNeeded.push_back(needed);
    }
    return true;
}

// Declares the knobs in panel order. Each SetFlags, SetRange and Tooltip call belongs to the knob
// declared just before it, so they have to move together. The two custom knobs are kept as
// pointers, which other methods test before use.
void B_Solver::effectKnobs(Knob_Closure& f)
{
    AddBinoqPluginKnobs(f, _knobVals);
    _userMatchKnob = UserMatch_knob(f, "userMatchKnob");
    _overlayKnob = SolverOverlay_knob(f, "overlayKnob");

    declareToolbar(f, "toolbar", 16);
    declareText(f, nullptr, "Add User Match");
    f.makeKnob(BoolKnobKind, NoStore, nullptr, "toolbarAddUserMatch", "@Tracker/AddTrackOff;@Tracker/AddTrackOn;");
    SetFlags(f, 0x8000085300);
    Tooltip(f, kUserMatchTooltip);
    if (_userMatchKnob)
        _userMatchKnob->addToolbarKnobs(f);
    declareSpacer(f, kSmallToolbarSpace);
    declareText(f, nullptr, "Analysis Keys");
    // The toolbar shows the panel's analysis key through a link, so there is one value and nothing
    // to synchronise.
    declareLink(f, "toolbarAnalysisKeyframe", "", kAnalysisKeyframeKnob, "The analysis keyframes.");
    // The toolbar buttons are separate knobs with names of their own; effectKnobChanged handles
    // each one together with its panel counterpart.
    ButtonKnob(f, "toolbarAddAnalysisKey", "@KeyPlus;");
    SetFlags(f, 0x8002000000);
    Tooltip(f, kAddKeyTooltip);
    ButtonKnob(f, "toolbarDeleteAnalysisKey", "@KeyMinus;");
    SetFlags(f, 0x8002000000);
    Tooltip(f, kDeleteKeyTooltip);
    declareSpacer(f, kSmallToolbarSpace);
    declareLink(f, "toolbarDisplayType", "Display", kDisplayTypeKnob, kToolbarDisplayTooltip.c_str());
    SetFlags(f, 0x8000000000);
    declareSpacer(f, 0);
    declareToolbar(f, nullptr, -1);

    declareText(f, "Analysis");
    EnumerationKnob(f, &_ignore, Zelkor::Support::ZYK::maskOptions, kIgnoreMaskKnob, "Mask");
    Tooltip(f, "Set the input mask to exclude regions when matching views.");
    declareText(f, " ", "");
    IntKnob(f, &_analysisKeyframe, kAnalysisKeyframeKnob, "Analysis Key");
    SetFlags(f, 0x8000000000);
    Tooltip(f, kAnalysisKeyTooltip);
    ButtonKnob(f, "deleteAnalysisKey", "Delete Key");
    Tooltip(f, kDeleteKeyTooltip);
    ButtonKnob(f, "deleteAnalysisKeys", "Delete All");
    Tooltip(f, "Delete all analysis key frames.");
    declareText(f, " ", "");
    ButtonKnob(f, "addAnalysisKey", "Key Frame");
    Tooltip(f, kAddKeyTooltip);
    // This button and the next run a script, and effectKnobChanged has no branch for their names.
    ScriptButtonKnob(f, "analyseSequence", "Key Sequence", kAnalyseSequenceScript);
    SetFlags(f, 0x10000);
    Tooltip(f, kKeySequenceTooltip);
    ScriptButtonKnob(f, "analyseNominated", "Key Nominated", kAnalyseFramesFromDialogScript);
    SetFlags(f, 0x10000);
    Tooltip(f, kKeyNominatedTooltip);
    declareText(f, " ", "");
    BoolKnob(f, &_singleSolve, kSingleSolveKnob, "Single Solve From All Keys");
    Tooltip(f, kSingleSolveTooltip);

    declareText(f, "Display");
    EnumerationKnob(f, &_displayType, displayTypeOptions, kDisplayTypeKnob, "Display");
    SetFlags(f, 0x4000);
    Tooltip(f, kDisplayTooltip.c_str());
    declareText(f, " ", "");
    FloatKnob(f, &_offset, kOffsetKnob, "Match Offset");
    SetRange(f, -200.0, 200.0);
    SetFlags(f, 0x4100);
    Tooltip(f, kOffsetTooltip);
    FloatKnob(f, &_alignmentError, kAlignmentErrorKnob, "Error Threshold");
    SetRange(f, 0.0, 10.0);
    SetFlags(f, 0x4100);
    Tooltip(f, kAlignmentErrorTooltip);

    declareText(f, "Current Frame");
    ButtonKnob(f, "resetFrame", "Re-analyse Frame");
    Tooltip(f, kResetFrameTooltip);
    ButtonKnob(f, "deleteAutoMatches", "Delete Auto Matches");
    Tooltip(f, "Delete all the automatic matches at the current frame.");
    ButtonKnob(f, "deleteUserMatches", "Delete User Matches");
    Tooltip(f, "Delete all the user matches that have been added to the current frame.");
    declareText(f, " ", "");

    // The hidden knobs from here on pass state rather than settings: an edit counter, an
    // analysis-running flag, the two positions that addFeatureMatch reads, and the mode and
    // pending ranges of an execution.
    IntKnob(f, &_userEdit, kUserEditKnob, INVISIBLE);
    SetFlags(f, 0x8000000200);
    BoolKnob(f, &_isAnalysing, kIsAnalysingKnob, INVISIBLE);
    SetFlags(f, 0x8000000200);
    XYKnob(f, _leftFeature, kLeftFeatureKnob, INVISIBLE);
    SetFlags(f, 0x8000004300);
    XYKnob(f, _rightFeature, kRightFeatureKnob, INVISIBLE);
    SetFlags(f, 0x8000004300);
    ButtonKnob(f, "addFeatureMatch", INVISIBLE);
    SetFlags(f, 0x8000014700);
    EnumerationKnob(f, &_executeType, executeTypeOptions, kExecuteTypeKnob, "Execute");
    SetFlags(f, 0x8000014700);
    declareText(f, " ", "");
    StringKnob(f, &_rangeString, kRangeStringKnob, "Range");
    SetFlags(f, 0x8000014700);

    // Declaring retired names lets scripts that still set them load. Two of them also take part in
    // the preview hash, where an obsolete knob counts as 0.
    for (const char* obsolete : {"alignmentMethod", "numberFeatures", "featureThreshold", "featureSeparation"})
        ObsoleteKnob(f, obsolete);
}

// Each branch edits the effect and records what must follow; the shared steps then run in a fixed
// order, analysis before the rewriting of the key knob. Every path returns 1, including names that
// no branch knows.
int B_Solver::effectKnobChanged(Knob* changed)
{
    const int t = frameOf(uiContext().frame());
    bool analyse = false;
    bool dropKey = false;
    bool rewriteKeys = false;
    const auto enablePreviewKnobs = [this](int display) {
        for (const char* name : {kOffsetKnob, kAlignmentErrorKnob})
            if (Knob* k = knob(name))
                k->enable(display == kDisplayPreviewAlignment);
    };

    // showPanel is a marker rather than one of this node's knobs, so it is compared by address and
    // not asked for its name.
    const std::string name = changed == Knob::showPanel ? std::string() : changed->name();
    if (changed == Knob::showPanel) {
        enablePreviewKnobs(int(std::lround(knob(kDisplayTypeKnob)->value())));
        rewriteKeys = true;
    } else if (name == "addAnalysisKey" || name == "toolbarAddAnalysisKey") {
        // If no key was added, all three flags stay false and nothing follows. Otherwise the frame
        // is analysed, and the new key is taken back if that fails.
        analyse = dropKey = rewriteKeys = _effect.addKeyframe(t, false);
    } else if (name == "deleteAnalysisKey" || name == "toolbarDeleteAnalysisKey") {
        analyse = rewriteKeys = _effect.deleteKeyframe(t);
    } else if (name == "deleteAnalysisKeys") {
        analyse = rewriteKeys = _effect.deleteAllKeyframes();
    } else if (name == kAnalysisKeyframeKnob) {
        // Editing the knob's animation directly does not change the keys: updateKeys puts back
        // what the effect holds.
        rewriteKeys = true;
    } else if (name == "resetFrame") {
        _effect.invalidateCameraMatch(t);
        flagEdit();
        analyse = true;
    } else if (name == "deleteAutoMatches" || name == "deleteUserMatches") {
        const bool user = name == "deleteUserMatches";
        // The two flags are opposites, so each button removes one kind of match:
        // "deleteUserMatches" passes true and false, "deleteAutoMatches" false and true.
        _effect.deleteFeatureMatches(t, user, !user);
        flagEdit();
        analyse = true;
    } else if (name == kDisplayTypeKnob) {
        const int display = int(std::lround(changed->value()));
        enablePreviewKnobs(display);
        if (_overlayKnob)
            _overlayKnob->resetOverlay();
        if (display != kDisplayNothing)
            gotoFrame(double(t), false);
    } else if (name == "addFeatureMatch") {
        const Knob* leftKnob = knob(kLeftFeatureKnob);
        const Knob* rightKnob = knob(kRightFeatureKnob);
        const GvVec2 left(float(leftKnob->value(0)), float(leftKnob->value(1)));
        const GvVec2 right(float(rightKnob->value(0)), float(rightKnob->value(1)));
        // A user match gets a key at its frame if needed, but starts no analysis; re-analysing is
        // left to the user.
        rewriteKeys = _effect.addKeyframe(t, true);
        gotoFrame(double(t), false); // the Source's format at t places the match's cameras
        int index = 0;
        _effect.addFeatureMatch(index, left, right, t);
        if (_overlayKnob)
            _overlayKnob->resetOverlay();
        flagEdit();
    }

    if (analyse) {
        // The analysis reads both views of the Source at t: the inputs as a render has them.
        withRenderInputs([&] {
            gotoFrame(double(t), false);
            analyseFrame(t, dropKey, true);
        });
    }
    // Runs after the analysis, because a failed one may have removed the key just added, and the
    // knob must not show it.
    if (rewriteKeys)
        updateKeys();
    return 1;
}

// Marks the node as analysing for the duration of the solve. With dropKey set, a failed solve
// removes the key at this frame; callers set it when they have just added that key, so older keys
// survive a failure. The key knob is not touched here, so the caller runs updateKeys afterwards.
void B_Solver::analyseFrame(int frame, bool dropKey, bool report)
{
    knob(kIsAnalysingKnob)->setValue(1.0);
    if (_overlayKnob)
        _overlayKnob->resetOverlay();
    const bool ok = _effect.updateSolverData(frame, report);
    if (!ok && dropKey)
        _effect.deleteKeyframe(frame);
    knob(kIsAnalysingKnob)->setValue(0.0);
}

// Rebuilds the animation from scratch, so deleted keys disappear. Each key's value equals its
// frame: a key at frame 10 holds 10. With no keys the knob becomes a plain 0.
void B_Solver::updateKeys()
{
    Knob* keys = knob(kAnalysisKeyframeKnob);
    keys->clearAnimation();
    const std::vector<int> frames = _effect.getAllKeyframes();
    if (frames.empty()) {
        keys->setValue(0.0);
        return;
    }
    keys->setAnimated();
    for (const int frame : frames)
        keys->setValueAt(double(frame), double(frame));
}

// Only the change of value matters: it marks the node as edited when matches change without any
// visible setting changing.
void B_Solver::flagEdit()
{
    Knob* edits = knob(kUserEditKnob);
    edits->setValue(double(frameOf(edits->value()) + 1));
}

bool B_Solver::getIsCameraConnected() const
{
    return GetCameraFromInput(this, 2, 0) != nullptr;
}

// Turns the left and right views into positions among the camera input's splits. If that input
// starts at host input 2 and a view reads host input 3, its split is 1. Use the results only when
// this returns true, since a failure on the right view can leave the left one already set.
bool B_Solver::getCameraSplits(int& left, int& right)
{
    int leftView = 0;
    int rightView = 0;
    if (!GetViewPairFromKnob(this, leftView, rightView))
        return false;
    const int first = inputNumber(2, 0);
    const auto splitOf = [&](int view, int& split) {
        int hostInput = 0;
        if (first < 0 || !getInputNum(hostInput, 2, getFrame(), view))
            return false;
        split = hostInput - first;
        return split >= 0 && split < split_input(2);
    };
    return splitOf(leftView, left) && splitOf(rightView, right);
}

B_SolverEffectStore* B_Solver::getStore() const
{
    // Null when there is no store or it is of another type, so callers have to test the result.
    return dynamic_cast<B_SolverEffectStore*>(getEffectStore());
}

// ---- Execution ----

const std::set<int>* B_Solver::views()
{
    int left = 0;
    int right = 0;
    if (!GetViewPairFromKnob(this, left, right))
        left = 0;
    // Only the left view is executed, since one analysis reads both views and a second pass would
    // repeat it. The view index counts from 0 and the set from 1. The set is a member because the
    // caller gets a pointer to it.
    _executeViews = {left + 1};
    return &_executeViews;
}

// Hides the overlay display and, in auto-key mode only, starts afresh: the whole frame range
// becomes the single pending range, such as "1 100", and the existing keys are deleted. Manual
// mode keeps the keys it finds.
void B_Solver::beginExecuting()
{
    _manualKeyDropped = false;
    const int mode = int(std::lround(knob(kExecuteTypeKnob)->value()));
    knob(kDisplayTypeKnob)->setValue(double(kDisplayNothing));
    if (mode != kExecuteAutoKey)
        return;
    if (Op* source = input0())
        source->validate(true);
    const int first = frameOf(getFirstFrame());
    const int last = frameOf(getLastFrame());
    knob(kRangeStringKnob)->setText(std::to_string(first) + " " + std::to_string(last));
    _effect.deleteAllKeyframes();
    updateKeys();
}

bool B_Solver::skipForContext(const OutputContext& context) const
{
    const int mode = int(std::lround(knob(kExecuteTypeKnob)->value()));
    if (mode == kExecuteNone)
        return true;
    const std::string ranges = knob(kRangeStringKnob)->text();
    // Frames before the first pending range are passed over: with "26 51 51 101" nothing runs
    // until frame 26. An empty list is not skipped here; execute returns early for it.
    if (mode == kExecuteAutoKey && !ranges.empty())
        return double(readRange(ranges).first) > context.frame();
    return false;
}

// Manual mode keys and analyses the current frame. Auto mode takes one range off the front of the
// list, analyses it, and puts the subranges that need a closer look back in front of the
// remainder.
void B_Solver::execute()
{
    const int mode = int(std::lround(knob(kExecuteTypeKnob)->value()));
    // The analyses read the Source (and the Ignore mask) at every frame and view the node asked for.
    requestInputs(Qv::Image::ChannelSet::all(), false);
    if (mode == kExecuteManualKey) {
        const int t = frameOf(outputContext().frame());
        if (_effect.addKeyframe(t, false)) {
            analyseFrame(t, true, false);
            // Once set, this stays set for the remaining frames, so endExecuting shows one message
            // however many keys were dropped.
            _manualKeyDropped = _manualKeyDropped || !_effect.getIsKeyframe(t);
            updateKeys();
        }
        return;
    }
    Knob* rangeKnob = knob(kRangeStringKnob);
    const std::string ranges = rangeKnob->text();
    if (mode != kExecuteAutoKey || ranges.empty())
        return;
    std::string rest;
    const auto [first, last] = readRange(ranges, &rest);
    std::vector<std::pair<int, int>> pending;
    analyseFrameRange(pending, first, last);
    std::string next;
    // If "1 101" splits at its middle, the text becomes " 1 51 51 101". Every part brings its own
    // leading space, as does the rest from readRange, so the pieces join without running numbers
    // together.
    for (const auto& [from, to] : pending)
        next += " " + std::to_string(from) + " " + std::to_string(to);
    next += rest;
    rangeKnob->setText(next);
    // With nothing left to examine, switching the mode to None makes skipForContext pass over the
    // remaining frames.
    if (next.empty()) {
        knob(kExecuteTypeKnob)->setValue(double(kExecuteNone));
        if (_effect.getAllKeyframes().empty())
            sendUserMessageBox(kNoMatchesMessage, Zelkor::Support::ZYK::kMessageError);
    }
    updateKeys();
}

// Restores the interactive state: no pending ranges, manual mode and the keyframe display. An
// interrupted run gives no message about dropped keys.
void B_Solver::endExecuting()
{
    if (_manualKeyDropped && !isInterrupted())
        sendUserMessageBox(kNoMatchesMessage, Zelkor::Support::ZYK::kMessageError);
    _manualKeyDropped = false;
    knob(kRangeStringKnob)->setText("");
    knob(kExecuteTypeKnob)->setValue(double(kExecuteManualKey));
    knob(kDisplayTypeKnob)->setValue(double(kDisplayKeyframeMatches));
}

// Keys both ends of the range, then tests inner frames and returns the subranges where the
// alignment no longer fits. Range 1 to 101 tests 51 first and, if that needs no key, 26 and 76. An
// empty result means the range is finished; a reversed range yields that at once.
void B_Solver::analyseFrameRange(std::vector<std::pair<int, int>>& ranges, int first, int last)
{
    ranges.clear();
    if (last < first)
        return;
    const int middle = midpoint(first, last);
    const int lowQuarter = midpoint(first, middle);
    const int highQuarter = midpoint(last, middle);
    const auto keyAndAnalyse = [this](int frame) {
        // Neighbouring ranges share an end frame, and the keyframe test avoids analysing it a
        // second time.
        if (!_effect.getIsKeyframe(frame) && _effect.addKeyframe(frame, false))
            analyseFrame(frame, true, false);
    };
    keyAndAnalyse(first);
    keyAndAnalyse(last);
    const auto needsKey = [this](int from, int frame) {
        // The first comparison ends the subdivision: for range 1 to 2 the middle is 1, which is
        // not beyond the start, so no inner frame is tested.
        return from < frame && !_effect.getIsKeyframe(frame) && _effect.addKeyframeIfAlignmentInvalid(frame);
    };
    // A key needed at the middle already splits the range in two; the quarter frames are left to
    // the later calls on each half.
    if (needsKey(first, middle)) {
        ranges = {{first, middle}, {middle, last}};
        return;
    }
    const bool lowHit = needsKey(first, lowQuarter);
    if (lowHit) {
        ranges.emplace_back(first, lowQuarter);
        ranges.emplace_back(lowQuarter, middle);
    }
    // Tested independently of the lower half, so up to four ranges can result: 1-26, 26-51, 51-76
    // and 76-101. A half without a hit adds none.
    const bool highHit = needsKey(middle, highQuarter);
    if (highHit) {
        ranges.emplace_back(middle, highQuarter);
        ranges.emplace_back(highQuarter, last);
    }
    // The middle frame now bounds one of the returned ranges, so it gets a key of its own although
    // its alignment passed the test.
    if (lowHit || highHit)
        keyAndAnalyse(middle);
}

} // namespace Zelkor::Binoq
