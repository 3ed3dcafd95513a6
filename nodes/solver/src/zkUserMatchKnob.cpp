/*
 * Keeps the state of one user-match edit at a time and moves one end of the match while the other
 * stays put. An edit is started with the pointer position, is driven by pointer moves and modifier
 * keys, and ends when the positions are handed to the node's effect. Pre-validation fetches both
 * views in between and, for a new match, tracks the moving end once both images are there. The two
 * paths meet in previewActive and needsTracking: the first lets pre-validation fetch instead of
 * free, the second asks it for one tracking pass.
 */
#include "zkUserMatchKnob.h"

#include "zkSolver.h"

#include <binoq/zkBinoqPluginBase.h>
#include <features/zkHomographyTracker.h>
#include <geometry/zkStructureAndMotionParameters.h>
#include <imaging/zkFunctors.h>
#include <imaging/zkTextureCopy.h>

#include <Qv/Image/Iop.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/KnobSet.h>
#include <Qv/Image/ViewerContext.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace Zelkor::Binoq {

using namespace Qv::Image;

// Indexed by overlay type, so the order must follow UserMatchOverlayEnum; the empty entries stand
// for no overlay and for the difference, which get no label.
const char* const overlayTextOptions[6] = {"", "left/right mix", "", "left", "right", nullptr};
const char* const textureSizeOptions[4] = {"128px", "256px", "512px", nullptr};
const char* const textureMagnificationOptions[5] = {"x1", "x2", "x4", "x8", nullptr};

namespace {

constexpr std::uint64_t kToolbarChoiceFlags = 0x85100;
const char* const kFailedToTrackMessage =
    "Failed to find match. Hold <shift> to view a left/right mix and drag to place.";

// Image pixels moved per pixel of pointer movement, by magnification (x1, x2, x4, x8 and beyond).
constexpr float kDifferenceDragScales[4] = {0.1f, 0.05f, 0.025f, 0.0125f};
// Five times the difference scale at the same magnification: at x2 a pointer move of 20 shifts the
// moving end by 5 pixels here, by 1 in the difference overlay.
constexpr float kMixDragScales[4] = {0.5f, 0.25f, 0.125f, 0.0625f};

// Releases a host lock taken with trylock when the scope ends.
struct LockRelease {
    Lock& lock;
    ~LockRelease() { lock.unlock(); }
};

int overlayTypeOf(int state)
{
    const bool shift = state & SHIFT;
    const bool ctrl = state & CTRL;
    const bool alt = state & ALT;
    if (shift && !ctrl && !alt)
        return kOverlayMix;
    if (shift && ctrl && !alt)
        return kOverlayLeft;
    if (ctrl && !shift && !alt)
        return kOverlayRight;
    return kOverlayDifference;
}

void luminanceOf(ZkTextureRGBAF& colour, ZkTextureF& luminance)
{
    ZkCopyTexture(luminance, colour);
    Zelkor::PixelFunctor::RGBToY toY;
    Zelkor::Processor::ProcessWithFunctor(colour, luminance, toY);
}

} // namespace

UserMatchKnob::UserMatchKnob(Knob_Closure* closure, const char* name) : Knob(closure, name) {}

UserMatchKnob::~UserMatchKnob()
{
    if (textureName != 0)
        glDeleteTextures(1, &textureName);
}

UserMatchKnob* UserMatch_knob(Knob_Closure& f, const char* name)
{
    // declareCustomKnob is called even when no knob was made, and the cast yields null if what it
    // returns is not a UserMatchKnob.
    Knob* made = f.makeKnobs() && f.filter(name) ? new UserMatchKnob(&f, name) : nullptr;
    return dynamic_cast<UserMatchKnob*>(f.declareCustomKnob(made, name, nullptr));
}

void UserMatchKnob::addToolbarKnobs(Knob_Closure& f)
{
    EnumerationKnob(f, &textureSizeIndex, textureSizeOptions, "toolbarTextureSize", "");
    SetFlags(f, kToolbarChoiceFlags);
    Tooltip(f, "Specify the size of the zoom window to be displayed in the Viewer when adjusting user matches.");
    EnumerationKnob(f, &magnificationIndex, textureMagnificationOptions, "toolbarMagnification", "");
    SetFlags(f, kToolbarChoiceFlags);
    Tooltip(f, "Set the magnification factor for the zoom window.");
}

bool UserMatchKnob::build_handle(ViewerContext* context)
{
    return context->viewer_mode() == 0 && isHandleVisible();
}

int UserMatchKnob::toolbarIndex(const char* name) const
{
    const Knob* k = owner() ? owner()->find(name) : nullptr;
    return k ? int(std::lround(k->value())) : -1;
}

// ---- Edit state ----

void UserMatchKnob::activateUserMatchPreview(ViewerContext* context, int index, GvVec2 left, GvVec2 right,
                                             bool fromLeft)
{
    userMessage.clear();
    dragAnchor = GvVec2(context->x(), context->y());
    activeMatchIndex = index;
    fromLeftView = fromLeft;
    leftPosition = left;
    rightPosition = right;
    // movingEnd depends on fromLeftView and both positions, so they are set first.
    dragStart = movingEnd();
    needsTracking = false;
    setOverlayType(context);
    previewActive = true;
}

void UserMatchKnob::activateNewUserMatchPreview(ViewerContext* context, int index, bool fromLeft)
{
    const GvVec2 pointer(context->x(), context->y());
    activateUserMatchPreview(context, index, pointer, pointer, fromLeft);
    // Set after the call, which clears it.
    needsTracking = true;
}

void UserMatchKnob::setOverlayType(ViewerContext* context)
{
    const int magnification = std::clamp(toolbarIndex("toolbarMagnification"), 0, 3);
    const int type = overlayTypeOf(context->state());
    if (type == overlayType)
        return;
    overlayType = type;
    if (type == kOverlayMix)
        dragScale = kMixDragScales[magnification];
    else if (type == kOverlayDifference)
        dragScale = kDifferenceDragScales[magnification];
    // Offsets are measured from the anchor, so a new scale needs a new anchor or the moving end
    // would jump: after a move of 20 at 0.1 the offset is 2, and at 0.5 it would turn into 10.
    dragAnchor = GvVec2(context->x(), context->y());
    dragStart = movingEnd();
}

void UserMatchKnob::handleKeyPress(ViewerContext* context)
{
    if (previewActive)
        setOverlayType(context);
}

void UserMatchKnob::handleKeyRelease(ViewerContext* context)
{
    if (previewActive)
        setOverlayType(context);
}

void UserMatchKnob::updateUserMatchPreview(ViewerContext* context)
{
    if (!previewActive)
        return;
    userMessage.clear();
    if (overlayType == kOverlayLeft || overlayType == kOverlayRight)
        return;
    // Computed from the start of the drag and not added up step by step, so rounding does not
    // accumulate and returning the pointer to the anchor restores dragStart.
    movingEnd() = GvVec2(dragStart.x + (context->x() - dragAnchor.x) * dragScale,
                         dragStart.y + (context->y() - dragAnchor.y) * dragScale);
}

void UserMatchKnob::finishUserMatchPreview(B_Solver* node)
{
    const int frame = B_Solver::frameOf(node->uiContext().frame());
    B_SolverEffect& effect = node->getEffect();
    effect.setFeatureMatch(activeMatchIndex, leftPosition, rightPosition, frame);
    effect.updateSolverData(frame, false);
    previewActive = false;
    // With the type back at none, the next edit's setOverlayType sees a change and picks a scale
    // for the magnification set by then.
    overlayType = kOverlayNone;
}

void UserMatchKnob::initialiseNewUserMatch(B_Solver*)
{
    ZkTextureRGBAF& source = fromLeftView ? leftImage : rightImage;
    ZkTextureRGBAF& target = fromLeftView ? rightImage : leftImage;
    if (source.width() <= 0 || source.height() <= 0 || target.width() <= 0 || target.height() <= 0)
        return; // nothing to track in yet: the next pre-validation with both images tries again
    ZkTextureF sourceLuminance;
    ZkTextureF targetLuminance;
    luminanceOf(source, sourceLuminance);
    luminanceOf(target, targetLuminance);

    Geomkit::HomographyTracker tracker;
    tracker.featurePatchSize = Geomkit::StructureAndMotionParameters::TRACK_FEATURE_PATCH_SIZE;
    tracker.matchThreshold = Geomkit::StructureAndMotionParameters::TRACK_MATCH_THRESHOLD;
    tracker.reservedCount = 2;
    tracker.useHomography = false;
    tracker.useCameraProjections = false;
    tracker.maxWindowScale = 3.0f;
    tracker.minLevelDivisor = 64;
    // A new match starts with both ends at the pointer, so dragStart serves as the position in the
    // source view and as the first guess in the target.
    GvVec2 found = dragStart;
    float score = 0.0f;
    if (tracker.trackFeature(found, score, Matrix33d::Identity(), dragStart, sourceLuminance, targetLuminance)) {
        movingEnd() = found;
        // Later pointer moves are added to the tracked place instead of the clicked one.
        dragStart = found;
    } else {
        userMessage = kFailedToTrackMessage;
    }
    // Cleared after a failure too: tracking runs once per new match, and the end then stays where
    // it is to be dragged by hand.
    needsTracking = false;
}

int UserMatchKnob::doPreValidate(B_Solver* node, const OutputContext& context)
{
    if (!node)
        return 0;
    // A second caller does not wait: it reports 0 and leaves the work to the one holding the lock.
    if (!validateLock.trylock())
        return 0;
    const LockRelease release{validateLock};
    if (!previewActive) {
        freeImages(context);
        return 0;
    }
    int left = 0;
    int right = 0;
    if (!GetViewPairFromKnob(node, left, right))
        return 0;
    const int t = B_Solver::frameOf(context.frame());
    int leftNumber = -1;
    int rightNumber = -1;
    if (!node->getInputNum(leftNumber, 0, double(t), left) || !node->getInputNum(rightNumber, 0, double(t), right))
        return 2;
    Op* leftOp = node->input(leftNumber);
    Op* rightOp = node->input(rightNumber);
    Iop* leftInput = leftOp ? leftOp->iop() : nullptr;
    Iop* rightInput = rightOp ? rightOp->iop() : nullptr;
    if (!leftInput || !rightInput)
        return 2;
    // An input's hash is current once it is validated.
    leftInput->validate(true);
    rightInput->validate(true);
    // Frame and view go into the key, so one input that serves both views still gets two different
    // keys, and a frame change forces a fetch.
    Hash leftKey = leftInput->hash();
    leftKey.append(t);
    leftKey.append(left);
    Hash rightKey = rightInput->hash();
    rightKey.append(t);
    rightKey.append(right);
    if ((leftKey != leftImageHash || rightKey != rightImageHash) &&
        !grabImages(node, context, leftInput, rightInput, leftKey, rightKey))
        return 2;
    if (needsTracking)
        initialiseNewUserMatch(node);
    return 0;
}

} // namespace Zelkor::Binoq
