/*
 * Shows the matches of the viewer's frame over the image and lets the user pick and delete them.
 * Each draw first calls updateFeatureMatchDisplay, which reloads the list when the node's hash
 * differs from loadedHash and, in the alignment preview, maps one view's positions once per load,
 * tracked by alignedHash. Selections are indices into that list, so a reload clears them. A
 * rectangle selection runs through start, update and finish, tied together by selectionActive,
 * selectionMode and pendingSelection. Deleting goes through the node's effect, then forces a
 * reload.
 */
#include "zkSolverOverlayKnob.h"

#include "zkSolver.h"
#include "zkSolverAlignmentMapping.h"
#include "zkSolverDrawing.h"

#include <binoq/zkBinoqAlignmentCalculator.h>
#include <binoq/zkBinoqAlignmentSampler.h>
#include <binoq/zkBinoqPluginBase.h>
#include <framework/zkZYKZelkorFunctions.h>

#include <Qv/Image/Iop.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/ViewerContext.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace Zelkor::Binoq {

using namespace Qv::Image;

namespace {

constexpr float kFullAlpha = 1.0f;
constexpr float kFaintAlpha = 0.2f;
constexpr int kPreviewAlignmentFlags = kAlignScale | kAlignShift | kAlignRotate | kAlignPerspective;

const GvVec3 kRed(1.0f, 0.0f, 0.0f);
const GvVec3 kGreen(0.0f, 1.0f, 0.0f);
const GvVec3 kYellow(1.0f, 1.0f, 0.0f);

bool shiftHeld(const ViewerContext* context)
{
    // An exact comparison: SHIFT combined with another state bit does not count.
    return context->state() == SHIFT;
}

int knobInt(B_Solver* node, const char* name)
{
    // A missing knob reads as 0, which the callers take as off. Rounding keeps a stored 0.9999 at
    // 1, where a plain cast would give 0.
    const Knob* k = node->knob(name);
    return k ? int(std::lround(k->value())) : 0;
}

double knobDouble(B_Solver* node, const char* name)
{
    const Knob* k = node->knob(name);
    return k ? k->value() : 0.0;
}

bool verticallyMisaligned(const FeatureMatch& match, double threshold)
{
    // The bound itself still passes: with a threshold of 1, rows 540 and 541.5 are misaligned,
    // rows 540 and 541 are not.
    return std::abs(double(match.leftPosition.y) - double(match.rightPosition.y)) > threshold;
}

} // namespace

SolverOverlayKnob::SolverOverlayKnob(Knob_Closure* closure, const char* name) : Knob(closure, name) {}

SolverOverlayKnob::~SolverOverlayKnob() = default;

SolverOverlayKnob* SolverOverlay_knob(Knob_Closure& f, const char* name)
{
    // The knob is created when the closure is making knobs and accepts the name; otherwise null is
    // declared. The cast gives null if the closure hands back nothing or another kind of knob.
    Knob* made = f.makeKnobs() && f.filter(name) ? new SolverOverlayKnob(&f, name) : nullptr;
    return dynamic_cast<SolverOverlayKnob*>(f.declareCustomKnob(made, name, nullptr));
}

bool SolverOverlayKnob::getFeatureMatch(int index, FeatureMatch& out) const
{
    // The negative test must come before the conversion to size_t, which would turn -1 into a huge
    // number. On false, out is left untouched.
    if (index < 0 || std::size_t(index) >= featureMatches.size())
        return false;
    out = featureMatches[std::size_t(index)];
    return true;
}

void SolverOverlayKnob::setFeaturMatchSelected(int index)
{
    // Replaces the whole selection by this one match; an index outside the list leaves the
    // selection as it was.
    if (index >= 0 && std::size_t(index) < featureMatches.size())
        selectedFeatureMatches = {index};
}

void SolverOverlayKnob::resetOverlay()
{
    // All bits set stands for "nothing loaded". A node with any other hash therefore reloads and
    // realigns at its next update.
    loadedHash = ~std::uint64_t(0);
    alignedHash = ~std::uint64_t(0);
}

int SolverOverlayKnob::getCrossHairSize(B_Solver* node)
{
    const ZkRectI format = node->getInputFormat(0);
    // Half the size of an automatic match's mark, in image units, also used as its pick distance.
    // A box from 0 to 1919 gives 6, one from 0 to 1023 gives 3.
    return format.r - format.x <= 1024 ? 3 : 6;
}

int SolverOverlayKnob::getActiveView(B_Solver* node, bool& showsLeft, bool& showsRight) const
{
    int left = 0;
    int right = 0;
    // When the pair cannot be read the two flags are not written, so callers must set them
    // beforehand.
    if (!GetViewPairFromKnob(node, left, right))
        return 0;
    // The viewer counts views one higher than the node's view pair: with left 0 and right 1, view
    // 1 shows the left and view 2 the right.
    const int view = uiContext().view();
    showsLeft = view == left + 1;
    showsRight = view == right + 1;
    return view - 1;
}

std::uint64_t SolverOverlayKnob::nodeHash(B_Solver* node)
{
    // The host hashes a node when it validates it: a node changed since (a knob set by an edit) is
    // validated again here, so the list follows the change at once and keeps what the edit selects.
    if (!node->validated())
        node->validate(false);
    return node->hash().value();
}

void SolverOverlayKnob::updateFeatureMatchDisplay(B_Solver* node)
{
    // While an analysis or a preview is running, the list and selection stay as they are.
    if (knobInt(node, kIsAnalysingKnob) != 0 || featureMatchPreview.getIsProcessing())
        return;
    const int t = B_Solver::frameOf(uiContext().frame());
    // The node follows the viewer's frame, as the host's panel node does, so that its hash and its
    // preview hash are those of the frame shown.
    if (B_Solver::frameOf(node->getFrame()) != t)
        node->gotoFrame(double(t), false);
    const int display = knobInt(node, kDisplayTypeKnob);
    const Knob* keys = node->knob(kAnalysisKeyframeKnob);
    const bool isKey = keys && keys->hasKeyAt(double(t));
    const std::uint64_t h = nodeHash(node);

    // A changed hash empties the list before anything is loaded. loadedHash takes the new value
    // after a successful load alone, so a busy store or a preview not yet cached is tried again at
    // the next draw.
    if (h != loadedHash) {
        featureMatches.clear();
        selectedFeatureMatches.clear();
        loadedHash = alignedHash = ~std::uint64_t(0);
        if (display == kDisplayNothing)
            return;
        if (h == ~std::uint64_t(0)) {
            // Nothing to load for a node that has no hash yet.
        } else if (isKey) {
            if (node->getEffect().getCurrentFeatureMatches(featureMatches, t))
                loadedHash = h;
        } else if (display == kDisplayPreviewAlignment) {
            if (featureMatchPreview.updateMatchesFromCache(node)) {
                const std::vector<FeatureMatch>& preview = featureMatchPreview.getMatches();
                featureMatches.insert(featureMatches.end(), preview.begin(), preview.end());
                loadedHash = h;
            }
        } else {
            return;
        }
    }
    // Reached on every update, not just after a load, so an alignment that failed earlier is
    // retried on the positions still unmapped.
    if (display == kDisplayPreviewAlignment && h != alignedHash && !featureMatches.empty())
        applyAlignment(node, t, h);
}

// Changes the positions in featureMatches in place. A second run on the same list would map them
// twice; alignedHash prevents that, and a reload resets it along with the list.
void SolverOverlayKnob::applyAlignment(B_Solver* node, int frame, std::uint64_t hash)
{
    int left = 0;
    int right = 0;
    if (!GetViewPairFromKnob(node, left, right))
        return;
    // Watching the left view, the right view is the one corrected, and the other way round.
    const bool correctRight = uiContext().view() == left + 1;
    Iop* source = node->input0() ? node->input0()->iop() : nullptr;
    if (!source)
        return;
    // Validated first because the calculator is built from the format of this input.
    source->validate(false);
    BinoqAlignmentCalculator calculator(correctRight ? kBinoqAlignRight : kBinoqAlignLeft, kPreviewAlignmentFlags,
                                        source->format().box());
    BinoqAlignmentSampler leftSampler;
    BinoqAlignmentSampler rightSampler;
    // On failure alignedHash stays unset, so the matches are shown uncorrected until a later draw
    // succeeds.
    if (!calculator.calculateVerticalAlignment(node->getDataProvider(), leftSampler, rightSampler, double(frame)))
        return;
    const BinoqAlignmentSampler& sampler = correctRight ? rightSampler : leftSampler;
    // Just the view that is not being watched is moved, so the watched view's marks stay on their
    // image features.
    for (FeatureMatch& match : featureMatches)
        MapThroughAlignment(sampler, correctRight ? match.rightPosition : match.leftPosition);
    alignedHash = hash;
}

void SolverOverlayKnob::drawFeatureMatches(B_Solver* node, ViewerContext* context)
{
    const int display = knobInt(node, kDisplayTypeKnob);
    if (display != kDisplayKeyframeMatches && display != kDisplayPreviewAlignment)
        return;
    // Runs before the empty test because it may fill or clear the list.
    updateFeatureMatchDisplay(node);
    if (featureMatches.empty())
        return;
    const float offset = display == kDisplayPreviewAlignment ? float(knobDouble(node, kOffsetKnob)) : 0.0f;
    bool showsLeft = false;
    bool showsRight = false;
    getActiveView(node, showsLeft, showsRight);
    const int cross = getCrossHairSize(node);
    // The range test matters for pendingSelection, which a reload does not clear and which may
    // then name matches past the end of a shorter list.
    const auto draw = [&](int index, const GvVec3& leftColour, const GvVec3& rightColour) {
        if (index >= 0 && std::size_t(index) < featureMatches.size())
            drawMatch(featureMatches[std::size_t(index)], display, cross, leftColour, rightColour, showsLeft, showsRight,
                      offset);
    };

    // Later passes paint over earlier ones: all matches in red and green, then the selection in
    // yellow, then the rectangle's catch, then the preview's misaligned matches.
    for (std::size_t i = 0; i < featureMatches.size(); ++i)
        draw(int(i), kRed, kGreen);
    for (const int index : selectedFeatureMatches)
        draw(index, kYellow, kYellow);
    if (selectionActive) {
        // The rectangle ends at the pointer of the given context, so it is drawn in the active
        // viewer alone. The marks of its catch appear in every viewer.
        if (context == activeViewerContext()) {
            const float x0 = std::min(selectionStart.x, context->x());
            const float x1 = std::max(selectionStart.x, context->x());
            const float y0 = std::min(selectionStart.y, context->y());
            const float y1 = std::max(selectionStart.y, context->y());
            glColor4f(1.0f, 1.0f, 1.0f, 0.5f);
            DrawRectangleOutline(x0, y0, x1, y1);
        }
        // A match about to be deselected is painted back in its unselected colours, so the drag
        // already shows its outcome.
        const bool removing = selectionMode == 2;
        for (const int index : pendingSelection)
            draw(index, removing ? kRed : kYellow, removing ? kGreen : kYellow);
    }
    if (display == kDisplayPreviewAlignment) {
        // The vertical distance is measured after applyAlignment, so this marks what the alignment
        // leaves unexplained. deleteSelectedMatches uses the same test.
        const double threshold = knobDouble(node, kAlignmentErrorKnob);
        for (std::size_t i = 0; i < featureMatches.size(); ++i)
            if (verticallyMisaligned(featureMatches[i], threshold))
                draw(int(i), kYellow, kYellow);
    }
}

void SolverOverlayKnob::drawMatch(const FeatureMatch& match, int displayType, int crossSize, const GvVec3& leftColour,
                                  const GvVec3& rightColour, bool showsLeft, bool showsRight, float offset) const
{
    float lx = match.leftPosition.x;
    const float ly = match.leftPosition.y;
    float rx = match.rightPosition.x;
    const float ry = match.rightPosition.y;
    // The offset moves the partner of the watched view sideways in this copy; the stored match
    // keeps its position. Watching the left view with offset 10, a right position at x 200 is
    // drawn at 210.
    if (displayType == kDisplayPreviewAlignment)
        (showsLeft ? rx : lx) += offset;
    const float leftAlpha = showsLeft ? kFullAlpha : kFaintAlpha;
    const float rightAlpha = showsRight ? kFullAlpha : kFaintAlpha;

    // One GL_LINES batch, where each two vertices form a segment: first the line joining both
    // positions, then two segments per mark. The colour is set per vertex, so the joining line
    // blends from the left colour to the right one.
    glBegin(GL_LINES);
    glColor3f(leftColour.x, leftColour.y, leftColour.z);
    glVertex2f(lx, ly);
    glColor3f(rightColour.x, rightColour.y, rightColour.z);
    glVertex2f(rx, ry);
    const auto mark = [&](float x, float y, const GvVec3& colour, float alpha) {
        glColor4f(colour.x, colour.y, colour.z, alpha);
        // User matches get an upright cross with arms four times as long, automatic ones a small
        // diagonal cross. With a cross size of 6 the arms reach 24 and 6 units.
        if (match.userMatch) {
            const float a = 4.0f * float(crossSize);
            glVertex2f(x, y - a);
            glVertex2f(x, y + a);
            glVertex2f(x - a, y);
            glVertex2f(x + a, y);
        } else {
            const float c = float(crossSize);
            glVertex2f(x - c, y - c);
            glVertex2f(x + c, y + c);
            glVertex2f(x - c, y + c);
            glVertex2f(x + c, y - c);
        }
    };
    mark(lx, ly, leftColour, leftAlpha);
    mark(rx, ry, rightColour, rightAlpha);
    glEnd();
}

// Returns true when selecting is possible at this frame, whatever was hit; hitIndex tells the
// match under the pointer, or -1. It refuses during an analysis or preview and on a frame that is
// not a key.
bool SolverOverlayKnob::startFeatureMatchSelection(B_Solver* node, ViewerContext* context, int& hitIndex)
{
    if (knobInt(node, kIsAnalysingKnob) != 0 || featureMatchPreview.getIsProcessing())
        return false;
    const Knob* keys = node->knob(kAnalysisKeyframeKnob);
    if (!keys || !keys->hasKeyAt(double(B_Solver::frameOf(uiContext().frame()))))
        return false;
    // The list is brought up to date before picking, so that hitIndex refers to the current
    // matches.
    updateFeatureMatchDisplay(node);
    const GvVec2 pointer(context->x(), context->y());
    selectionStart = pointer;
    hitIndex = -1;
    const int cross = getCrossHairSize(node);
    // The first match in list order wins where several overlap. The pick distance follows the
    // drawn mark, and the line between the two positions can be hit too.
    for (std::size_t i = 0; i < featureMatches.size() && hitIndex < 0; ++i) {
        const FeatureMatch& match = featureMatches[i];
        const float c = float(match.userMatch ? 4 * cross : cross);
        if (Zelkor::pointNearInterval(match.leftPosition, match.rightPosition, pointer, GvVec2(c, c)))
            hitIndex = int(i);
    }
    const int button = context->key();
    const bool shift = shiftHeld(context);
    if (hitIndex >= 0 && (button == LeftButton || button == RightButton)) {
        const auto selected = std::find(selectedFeatureMatches.begin(), selectedFeatureMatches.end(), hitIndex);
        // With shift a click toggles the match. Without it an unselected match becomes the whole
        // selection, while a click on an already selected one keeps the group.
        if (shift) {
            if (selected != selectedFeatureMatches.end())
                selectedFeatureMatches.erase(selected);
            else
                selectedFeatureMatches.push_back(hitIndex);
        } else if (selected == selectedFeatureMatches.end()) {
            selectedFeatureMatches = {hitIndex};
        }
    }
    // A left press on empty ground starts a rectangle, unless the add-match tool is on. Without
    // shift the old selection is dropped at once, so a plain click there deselects everything.
    if (button == LeftButton && hitIndex < 0 && knobInt(node, "toolbarAddUserMatch") == 0) {
        selectionActive = true;
        selectionMode = 0;
        pendingSelection.clear();
        if (!shift)
            selectedFeatureMatches.clear();
    }
    return true;
}

bool SolverOverlayKnob::updateFeatureMatchSelection(B_Solver*, ViewerContext* context)
{
    if (!selectionActive)
        return false;
    const float x0 = std::min(selectionStart.x, context->x());
    const float x1 = std::max(selectionStart.x, context->x());
    const float y0 = std::min(selectionStart.y, context->y());
    const float y1 = std::max(selectionStart.y, context->y());
    // One of the two positions inside is enough. The comparisons are strict, so a rectangle
    // without width or height catches nothing.
    const auto inside = [&](const GvVec2& p) { return x0 < p.x && p.x < x1 && y0 < p.y && p.y < y1; };
    pendingSelection.clear();
    for (std::size_t i = 0; i < featureMatches.size(); ++i)
        if (inside(featureMatches[i].leftPosition) || inside(featureMatches[i].rightPosition))
            pendingSelection.push_back(int(i));
    // The mode is fixed by the first catch of the drag and kept until it ends: 2 (remove) if a
    // caught match was already selected, otherwise 1 (add). Matches reached later do not change
    // it.
    if (!pendingSelection.empty() && selectionMode == 0) {
        const bool anySelected = std::any_of(pendingSelection.begin(), pendingSelection.end(), [this](int index) {
            return std::find(selectedFeatureMatches.begin(), selectedFeatureMatches.end(), index) !=
                   selectedFeatureMatches.end();
        });
        selectionMode = anySelected ? 2 : 1;
    }
    return true;
}

bool SolverOverlayKnob::finishFeatureMatchSelection(B_Solver*, ViewerContext* context)
{
    if (!selectionActive)
        return false;
    // Nothing caught counts as no selection change: the drag state is reset and the caller gets
    // false.
    if (pendingSelection.empty()) {
        selectionActive = false;
        selectionMode = 0;
        return false;
    }
    if (shiftHeld(context)) {
        // The set keeps indices unique, so adding a match that is already selected has no effect;
        // the result comes back in ascending order. With 2 and 5 selected, adding 5 and 7 gives 2,
        // 5, 7.
        std::set<int> selection(selectedFeatureMatches.begin(), selectedFeatureMatches.end());
        for (const int index : pendingSelection) {
            if (selectionMode == 1)
                selection.insert(index);
            else if (selectionMode == 2)
                selection.erase(index);
        }
        selectedFeatureMatches.assign(selection.begin(), selection.end());
    } else {
        // Shift is read at release: without it the catch replaces the selection, whichever mode
        // the drag had.
        selectedFeatureMatches = pendingSelection;
    }
    selectionActive = false;
    selectionMode = 0;
    pendingSelection.clear();
    return true;
}

bool SolverOverlayKnob::deleteSelectedMatches(B_Solver* node)
{
    const int t = B_Solver::frameOf(uiContext().frame());
    // In the alignment preview the misaligned matches are deleted along with the selected ones. An
    // index may end up in the list twice, which deleteFeatureMatches allows.
    if (knobInt(node, kDisplayTypeKnob) == kDisplayPreviewAlignment) {
        const double threshold = knobDouble(node, kAlignmentErrorKnob);
        for (std::size_t i = 0; i < featureMatches.size(); ++i)
            if (verticallyMisaligned(featureMatches[i], threshold))
                selectedFeatureMatches.push_back(int(i));
    }
    if (selectedFeatureMatches.empty())
        return false;
    B_SolverEffect& effect = node->getEffect();
    effect.deleteFeatureMatches(selectedFeatureMatches, t);
    // The indices no longer fit the shortened list, so the selection is dropped and the next
    // update made to reload.
    selectedFeatureMatches.clear();
    loadedHash = ~std::uint64_t(0);
    // Runs after the deletion, which invalidated the frame's solves, so they are computed again
    // from the remaining matches. With false, a failed match search shows no message box.
    effect.updateSolverData(t, false);
    return true;
}

} // namespace Zelkor::Binoq
