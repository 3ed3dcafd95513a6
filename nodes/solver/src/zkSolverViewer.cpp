// B_Solver in the viewer: the drawing of the match overlay, the mouse and key hooks, the right-click
// menu and the user-match editing they start.

#include "zkSolver.h"
#include "zkSolverOverlayKnob.h"
#include "zkUserMatchKnob.h"

#include <Qv/Image/Knob.h>
#include <Qv/Image/Menu.h>
#include <Qv/Image/ViewerContext.h>

#include <GL/gl.h>

#include <cmath>

namespace Zelkor::Binoq {

using namespace Qv::Image;

namespace {

constexpr int kEditCursor = 1;
constexpr int kSelectCursor = 2;
constexpr double kOffsetStep = 10.0;

// The host makes one menu per plug-in, on first use, and keeps it.
Menu& rightClickMenu()
{
    // Built once by the lambda and shared from then on, so the enabled state of its entries
    // survives from one opening to the next.
    static Menu* menu = [] {
        auto* m = new Menu;
        m->add(kMenuDeleteSelected, "delete selected", BackspaceKey);
        m->add(kMenuDisplayOff, "display off");
        m->add(kMenuDisplayMatches, "display matches");
        m->add(kMenuPreviewAlignment, "preview alignment");
        m->add(kMenuDecreaseOffset, "decrease offset");
        m->add(kMenuIncreaseOffset, "increase offset");
        return m;
    }();
    return *menu;
}

int knobInt(const Knob* k)
{
    // Rounds instead of truncating, so a stored 1.9999 reads as 2. A null knob reads as 0.
    return k ? int(std::lround(k->value())) : 0;
}

} // namespace

int B_Solver::viewerFrame() const
{
    return frameOf(uiContext().frame());
}

bool B_Solver::viewerFrameIsKey() const
{
    const Knob* keys = knob(kAnalysisKeyframeKnob);
    return keys && keys->hasKeyAt(double(viewerFrame()));
}

bool B_Solver::viewerShowsLeftView(int leftView) const
{
    // The context counts views from 1 and the pair's indices start at 0: context view 1 is the
    // left view when leftView is 0.
    return uiContext().view() - 1 == leftView;
}

void B_Solver::setDisplayType(int display)
{
    knob(kDisplayTypeKnob)->setValue(double(display));
}

bool B_Solver::getIsOutputDataBeingProcessed() const
{
    return _overlayKnob && _overlayKnob->getFeatureMatchPreview().getIsProcessing();
}

// While this holds, keyPressed and keyReleased leave their events unhandled.
bool B_Solver::viewerBusy() const
{
    return knobInt(knob(kIsAnalysingKnob)) != 0 || getIsOutputDataBeingProcessed();
}

void B_Solver::effectDrawHandle(ViewerContext* context)
{
    // Returning before glPushMatrix keeps the matrix stack balanced.
    if (context->viewer_mode() != 0 || context->transform_mode() != 0)
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The overlay draws in full-resolution pixels; at a scale of 0.5 a match end at x = 1000 lands
    // at 500. The push and pop around it keep the scale from reaching whatever is drawn next.
    glScalef(float(uiContext().scale_x()), float(uiContext().scale_y()), 1.0f);
    if (_overlayKnob)
        _overlayKnob->drawFeatureMatches(this, context);
    glPopMatrix();
}

int B_Solver::getCursor()
{
    return _userMatchKnob && _userMatchKnob->getIsUserMatchPreviewActive() ? kEditCursor : kSelectCursor;
}

Menu* B_Solver::makeRightClickMenu(bool isKey, int displayType)
{
    Menu& menu = rightClickMenu();
    // The menu is shared, so entries enabled by an earlier opening are switched off first and then
    // enabled again only where the key or display type allows them.
    for (const int id : {kMenuDeleteSelected, kMenuDecreaseOffset, kMenuIncreaseOffset})
        menu.disable(id);
    if (isKey) {
        menu.enable(kMenuDeleteSelected);
        menu.enable(kMenuDisplayMatches);
    }
    for (const int id : {kMenuDisplayOff, kMenuDisplayMatches, kMenuPreviewAlignment})
        menu.enable(id);
    if (displayType == kDisplayPreviewAlignment) {
        menu.enable(kMenuDecreaseOffset);
        menu.enable(kMenuIncreaseOffset);
    }
    return &menu;
}

void B_Solver::handleRightClickMenu(int id)
{
    Knob* offset = knob(kOffsetKnob);
    switch (id) {
    case kMenuDeleteSelected:
        // The node is flagged as edited only if something was really deleted.
        if (_overlayKnob && _overlayKnob->deleteSelectedMatches(this))
            flagEdit();
        break;
    case kMenuDisplayOff: setDisplayType(kDisplayNothing); break;
    case kMenuDisplayMatches: setDisplayType(kDisplayKeyframeMatches); break;
    case kMenuPreviewAlignment: setDisplayType(kDisplayPreviewAlignment); break;
    // The fraction is dropped towards zero before the step: 12.7 becomes 2 here, and 22 with the
    // increase below.
    case kMenuDecreaseOffset: offset->setValue(std::trunc(offset->value()) - kOffsetStep); break;
    case kMenuIncreaseOffset: offset->setValue(std::trunc(offset->value()) + kOffsetStep); break;
    default: break;
    }
    update_handles();
}

// Makes sure the frame is a key, then adds a match whose two ends both start at the pointer and
// hands its index to the edit, which goes on through mouseMoved and ends in mouseUp.
bool B_Solver::addNewUserMatchAndStartPreview(ViewerContext* context, bool fromLeft)
{
    const int t = viewerFrame();
    if (_effect.addKeyframe(t, true))
        updateKeys();
    setDisplayType(kDisplayNothing);
    int index = 0;
    // The press counts as handled even when no match could be added; the new key and the display
    // change made above stay.
    if (!_effect.addFeatureMatch(index, GvVec2(context->x(), context->y()), GvVec2(context->x(), context->y()), t))
        return true;
    if (_userMatchKnob)
        _userMatchKnob->activateNewUserMatchPreview(context, index, fromLeft);
    asapUpdate();
    return true;
}

void B_Solver::startUserMatchPreview(ViewerContext* context, int index, bool fromLeft)
{
    FeatureMatch shown;
    // The index comes from the overlay's list, so it is checked there first and again below
    // against the stored list that is really read.
    if (!_overlayKnob || !_userMatchKnob || !_overlayKnob->getFeatureMatch(index, shown))
        return;
    // The edit starts from the stored positions: in "Preview Alignment" the overlay shows one side
    // moved by the predicted alignment, which must not be written back into the analysis. The edit works
    // in the viewer's coordinates, like the pointer: the engine converts what it writes back once.
    std::vector<FeatureMatch> stored;
    if (!_effect.getCurrentFeatureMatches(stored, viewerFrame()) || std::size_t(index) >= stored.size())
        return;
    setDisplayType(kDisplayNothing);
    const FeatureMatch& match = stored[std::size_t(index)];
    // Converts full-resolution positions to the viewer's: at a scale of 0.5, a stored x of 800
    // starts the edit at 400.
    const float scale = getProxyScale(0);
    _userMatchKnob->activateUserMatchPreview(context, index, match.leftPosition * scale, match.rightPosition * scale,
                                             fromLeft);
    asapUpdate();
}

// Needs _userMatchKnob to exist with its edit active; mouseUp checks both before calling.
bool B_Solver::finishUserMatchPreview()
{
    _userMatchKnob->finishUserMatchPreview(this);
    setDisplayType(kDisplayKeyframeMatches);
    flagEdit();
    if (_overlayKnob) {
        // The list has to be refreshed before the selection is set, because an index outside the
        // loaded list is ignored and a match just added may not be in it yet.
        _overlayKnob->updateFeatureMatchDisplay(this);
        _overlayKnob->setFeaturMatchSelected(_userMatchKnob->getActiveUserMatchIndex());
    }
    asapUpdate();
    return true;
}

bool B_Solver::showRightClickMenu(ViewerContext* context, bool isKey)
{
    update_handles();
    Menu* menu = makeRightClickMenu(isKey, knobInt(knob(kDisplayTypeKnob)));
    context->menu(menu);
    // The chosen entry's id is read from the context's event, so this must follow the menu call.
    handleRightClickMenu(context->event());
    return true;
}

// Decides what a press starts: the menu, the edit of a user match, a new user match, or just the
// selection made by the overlay. The order matters, as the selection has to be settled before the
// menu acts on it or the edit tests it.
bool B_Solver::mouseDown(ViewerContext* context)
{
    int left = 0;
    int right = 0;
    if (!GetViewPairFromKnob(this, left, right))
        return false;
    const bool add = knobInt(knob("toolbarAddUserMatch")) != 0;
    const bool isKey = viewerFrameIsKey();
    const int button = context->key();
    // Away from a key and outside add mode only the right button does anything, and the overlay's
    // selection is not touched.
    if (!isKey && !add)
        return button == RightButton ? showRightClickMenu(context, isKey) : false;
    // Every press at a key or in add mode passes through the overlay's selection: a click on a match
    // selects it for the left and the right button; any other button changes no selection.
    int hit = -1;
    if (_overlayKnob)
        _overlayKnob->startFeatureMatchSelection(this, context, hit);
    if (button == RightButton)
        return showRightClickMenu(context, isKey);
    if (button != LeftButton || !_overlayKnob)
        return true;
    const bool fromLeft = viewerShowsLeftView(left);
    FeatureMatch match;
    // An edit starts only if the clicked match is the user's and exactly one match is selected. In
    // add mode, a press on an automatic match falls through and adds a new match there.
    if (hit >= 0 && _overlayKnob->getSelectedFeatureMatches().size() == 1 && _overlayKnob->getFeatureMatch(hit, match) &&
        match.userMatch && _userMatchKnob) {
        startUserMatchPreview(context, hit, fromLeft);
        return true;
    }
    if (!add)
        return true;
    // Adding a match may change the list that the selected indices refer to, so the selection is
    // emptied first.
    _overlayKnob->resetSelection();
    return addNewUserMatchAndStartPreview(context, fromLeft);
}

bool B_Solver::mouseMoved(ViewerContext* context)
{
    // An active edit takes the movement before any rubber band; mouseUp tests in the same order,
    // so the edit also gets the release.
    if (_userMatchKnob && _userMatchKnob->getIsUserMatchPreviewActive()) {
        _userMatchKnob->updateUserMatchPreview(context);
        asapUpdate();
        return true;
    }
    return _overlayKnob && _overlayKnob->updateFeatureMatchSelection(this, context);
}

bool B_Solver::mouseUp(ViewerContext* context)
{
    if (_userMatchKnob && _userMatchKnob->getIsUserMatchPreviewActive())
        return finishUserMatchPreview();
    return _overlayKnob && _overlayKnob->finishFeatureMatchSelection(this, context);
}

bool B_Solver::keyPressed(ViewerContext* context)
{
    if (viewerBusy())
        return false;
    if (_userMatchKnob)
        _userMatchKnob->handleKeyPress(context);
    // Both modifiers must be down: the mask keeps just these two bits, so Ctrl alone does not
    // match, while Ctrl, Alt and Shift together do.
    if ((context->state() & (CTRL | ALT)) == (CTRL | ALT)) {
        knob("toolbarAddUserMatch")->setValue(1.0);
        return true;
    }
    // Not while a match is being edited: deleting it (it is selected) would leave the edit writing its
    // positions over whichever match then has its index.
    const bool editing = _userMatchKnob && _userMatchKnob->getIsUserMatchPreviewActive();
    if (context->key() == BackspaceKey && viewerFrameIsKey() && !editing) {
        // Backspace counts as handled even when nothing was selected, but the node is flagged as
        // edited only after a deletion.
        if (_overlayKnob && _overlayKnob->deleteSelectedMatches(this))
            flagEdit();
        update_handles();
        return true;
    }
    return false;
}

bool B_Solver::keyReleased(ViewerContext* context)
{
    if (viewerBusy())
        return false;
    if (_userMatchKnob)
        _userMatchKnob->handleKeyRelease(context);
    // Add mode needs both keys held, so letting go of either one ends it.
    if (context->key() == ControlKey || context->key() == AltKey) {
        knob("toolbarAddUserMatch")->setValue(0.0);
        return true;
    }
    return false;
}

} // namespace Zelkor::Binoq
