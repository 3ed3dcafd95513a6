// B_Solver in an off-screen viewer: the match overlay drawn and read back pixel by pixel, the selection,
// deletion and menu driven by viewer events, the editing of user matches with its automatic placement,
// and the zoom window.

#include "zkSolver.h"
#include "zkSolverAlignmentMapping.h"
#include "zkSolverEffectStore.h"
#include "zkSolverTestRig.h"
#include "zkSolverOverlayKnob.h"
#include "zkUserMatchKnob.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Iop.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/Menu.h>
#include <Qv/Image/Row.h>
#include <Qv/Image/Viewer.h>
#include <Qv/Image/ViewerContext.h>

#include <binoq/zkBinoqAlignTypes.h>
#include <binoq/zkBinoqAlignmentSampler.h>

#include <Eigen/LU>
#include <GL/osmesa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Zelkor::Binoq;
using namespace Qv::Image;

namespace {

constexpr int kWidth = 320, kHeight = 240;
// The right view is the left view moved this many pixels to the left: a left position (x, y) is seen at
// (x - kShift, y) in the right view.
constexpr int kShift = 6;
// The shift the pair shows (kShift unless a test sets another).
int pairShift = kShift;
// Left of this column the views are textured, right of it flat grey (nothing to track there).
constexpr int kFlatFrom = 250;

// A stereo pair with a known shift: view 1 shows a smooth texture, view 2 the same moved left by kShift.
class ShiftedPairNode : public Iop {
public:
    static constexpr const char* kClassName = "SolverViewerTestPair";
    explicit ShiftedPairNode(Node* node) : Iop(node) {}
    const char* Class() const override { return kClassName; }
    const char* node_help() const override { return "A textured stereo pair, the right view shifted left."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override
    {
        const int shift = outputContext().view() == 1 ? 0 : pairShift;
        (channels & ChannelSet::rgba()).forEach([&](Channel z) {
            float* out = row.writable(z);
            for (int i = x; i < r; ++i)
                out[i] = z == Chan_Alpha ? 1.0f : texture(i + shift, y);
        });
    }
    static float texture(int x, int y)
    {
        if (x >= kFlatFrom)
            return 0.5f;
        const float fx = float(x);
        const float fy = float(y);
        return 0.5f + 0.2f * std::sin(0.31f * fx + 0.17f * fy) + 0.15f * std::sin(0.13f * fx - 0.29f * fy + 1.0f) +
               0.1f * std::sin(0.47f * fx * std::cos(0.05f * fy));
    }

protected:
    void _validate(bool) override
    {
        info_.set(scriptFormat().box());
        info_.setFormat(scriptFormat());
        info_.setChannels(ChannelSet::rgba());
        info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
    }
};

const Op::Description kPairDescription(ShiftedPairNode::kClassName, [](Node* node) -> Op* {
    return new ShiftedPairNode(node);
});

struct Rgb {
    int r, g, b;
};

// A solver on the shifted pair, shown in a viewer drawn into an off-screen OpenGL context as the host's
// viewer draws it (image pixels, y up, blending on, black under the overlay).
class SolverViewer : public testing::Test {
protected:
    void SetUp() override
    {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
        ASSERT_NE(context, nullptr);
        pixels.assign(std::size_t(kWidth) * kHeight * 4, 0);
        ASSERT_TRUE(OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight));
        pairShift = kShift;
        graph.setFormat(Format(kWidth, kHeight, 1.0));
        graph.setFrameRange(1, 10);
        graph.addNode(ShiftedPairNode::kClassName, "Pair");
        solver = dynamic_cast<B_Solver*>(graph.addNode("B_Solver4_0", "Solver"));
        ASSERT_NE(solver, nullptr);
        graph.setInput("Solver", 0, "Pair");
        showFrame(1, 1);
        viewer = std::make_unique<Viewer>(*solver);
        viewer->context().setViewport(Box(0, 0, kWidth, kHeight));
        overlay = solver->getOverlayKnob();
        userMatch = solver->getUserMatchKnob();
        ASSERT_NE(overlay, nullptr);
        ASSERT_NE(userMatch, nullptr);
        draw();
    }
    void TearDown() override
    {
        viewer.reset();
        OSMesaDestroyContext(context);
    }

    void showFrame(int frame, int view) { setUIContext(graph.context(frame, view)); }
    Knob* knob(const char* name) { return solver->knob(name); }
    double value(const char* name) { return knob(name)->value(); }

    // A key at frame holding these matches (user or automatic), matched, the viewer on it.
    void seedKey(int frame, const std::vector<FeatureMatch>& matches)
    {
        showFrame(frame, 1);
        ASSERT_TRUE(graph.validate("Solver", graph.context(frame, 1)).ok);
        B_SolverEffect& effect = solver->getEffect();
        ASSERT_TRUE(effect.addKeyframe(frame, true));
        solver->updateKeys();
        for (const FeatureMatch& m : matches) {
            int index = -1;
            ASSERT_TRUE(effect.addFeatureMatch(index, m.leftPosition, m.rightPosition, frame));
        }
        CameraFeatureMatch* record = solver->getStore()->getCameraMatch(frame);
        for (std::size_t i = 0; i < matches.size(); ++i)
            record->featureMatches[i]->user = matches[i].userMatch;
        record->matched = true;
        overlay->resetOverlay();
    }
    std::vector<FeatureMatch> stored(int frame)
    {
        std::vector<FeatureMatch> out;
        solver->getEffect().getCurrentFeatureMatches(out, frame);
        return out;
    }

    // The viewer draws as the host's does after every event.
    void draw()
    {
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        viewer->draw();
        glDisable(GL_BLEND);
        glFinish();
    }
    bool send(int event, float x, float y, int key = 0, int state = 0)
    {
        const bool used = viewer->event(event, x, y, key, state);
        draw();
        return used;
    }
    bool click(float x, float y, int state = 0, int button = LeftButton)
    {
        const bool used = send(PUSH, x, y, button, state);
        send(RELEASE, x, y, button, state);
        return used;
    }
    void dragBand(float x0, float y0, float x1, float y1, int state = 0)
    {
        send(PUSH, x0, y0, LeftButton, state);
        send(DRAG, (x0 + x1) / 2, (y0 + y1) / 2, LeftButton, state);
        send(DRAG, x1, y1, LeftButton, state);
        send(RELEASE, x1, y1, LeftButton, state);
    }
    std::vector<int> selection() const { return overlay->getSelectedFeatureMatches(); }
    // The brightest value of each channel over the 3 x 3 pixels around (x, y).
    Rgb peak(int x, int y) const
    {
        Rgb most{0, 0, 0};
        for (int j = y - 1; j <= y + 1; ++j)
            for (int i = x - 1; i <= x + 1; ++i) {
                const Rgb p = at(i, j);
                most = {std::max(most.r, p.r), std::max(most.g, p.g), std::max(most.b, p.b)};
            }
        return most;
    }
    Rgb at(int x, int y) const
    {
        const unsigned char* p = &pixels[(std::size_t(y) * kWidth + std::size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    OSMesaContext context = nullptr;
    std::vector<unsigned char> pixels;
    Graph graph;
    B_Solver* solver = nullptr;
    std::unique_ptr<Viewer> viewer;
    SolverOverlayKnob* overlay = nullptr;
    UserMatchKnob* userMatch = nullptr;
};

// Two automatic matches and one user match, each horizontal (same y at both ends), far apart.
const std::vector<FeatureMatch> kMatches = {
    {{60.5f, 50.5f}, {40.5f, 50.5f}, false},
    {{150.5f, 120.5f}, {130.5f, 120.5f}, false},
    {{80.5f, 190.5f}, {60.5f, 190.5f}, true},
};

} // namespace

TEST_F(SolverViewer, KeyframeMatchesAreDrawnRedToGreenWithTheHiddenSideFaint)
{
    seedKey(2, kMatches);
    draw();
    // Viewer on the left view: the x mark at a left end is opaque red, at a right end green at 0.2.
    const Rgb leftArm = peak(62, 52);
    EXPECT_EQ(leftArm.r, 255);
    EXPECT_EQ(leftArm.g, 0);
    const Rgb rightArm = peak(42, 52);
    EXPECT_EQ(rightArm.r, 0);
    EXPECT_NEAR(rightArm.g, 51, 2);
    // The line between the ends blends from red to green.
    const Rgb middle = at(50, 50);
    EXPECT_GT(middle.r, 100);
    EXPECT_GT(middle.g, 100);
    // A user match has a plus mark with arms of 4 x 3 pixels, no x mark.
    EXPECT_EQ(peak(80, 200).r, 255);
    EXPECT_EQ(peak(83, 193).r, 0);
    // Far from every match nothing is drawn.
    EXPECT_EQ(at(250, 20).r + at(250, 20).g + at(250, 20).b, 0);

    showFrame(2, 2);
    draw();
    EXPECT_NEAR(peak(62, 52).r, 51, 2);
    EXPECT_EQ(peak(42, 52).g, 255);
}

TEST_F(SolverViewer, NothingIsDrawnWithDisplayOffOrAtAFrameThatIsNoKey)
{
    seedKey(2, kMatches);
    const auto anything = [this] {
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] || pixels[i + 1] || pixels[i + 2])
                return true;
        return false;
    };
    draw();
    EXPECT_TRUE(anything());
    knob(kDisplayTypeKnob)->setValue(double(kDisplayNothing));
    draw();
    EXPECT_FALSE(anything());
    overlay->updateFeatureMatchDisplay(solver);
    EXPECT_TRUE(overlay->getFeatureMatches().empty());
    knob(kDisplayTypeKnob)->setValue(double(kDisplayKeyframeMatches));
    showFrame(3, 1);
    draw();
    EXPECT_FALSE(anything());
}

TEST_F(SolverViewer, ClicksSelectAndShiftClicksToggle)
{
    seedKey(2, kMatches);
    draw();
    EXPECT_TRUE(click(150.5f, 121.5f));  // on match 1's line
    EXPECT_EQ(selection(), std::vector<int>{1});
    EXPECT_EQ(peak(152, 122).g, 255);  // yellow over red: red and green
    EXPECT_EQ(peak(152, 122).r, 255);
    click(60.5f, 50.5f, SHIFT);
    EXPECT_EQ(selection(), (std::vector<int>{1, 0}));
    click(150.5f, 120.5f);  // a plain click on a selected match keeps the selection
    EXPECT_EQ(selection(), (std::vector<int>{1, 0}));
    click(150.5f, 120.5f, SHIFT);
    EXPECT_EQ(selection(), std::vector<int>{0});
    // The pick tolerance is the mark size: 3 pixels off the line still hits; a click further off starts a
    // rubber band, which empties the selection.
    click(140.5f, 124.0f);
    EXPECT_TRUE(selection().empty());
    click(140.5f, 123.4f);
    EXPECT_EQ(selection(), std::vector<int>{1});
}

TEST_F(SolverViewer, TheMiddleButtonPassesThroughTheSelectionWithoutChangingIt)
{
    seedKey(2, kMatches);
    draw();
    click(150.5f, 120.5f);
    ASSERT_EQ(selection(), std::vector<int>{1});
    // On a match or on empty space: used, nothing selected, no rubber band.
    EXPECT_TRUE(click(60.5f, 50.5f, 0, MiddleButton));
    EXPECT_EQ(selection(), std::vector<int>{1});
    EXPECT_TRUE(viewer->event(PUSH, 20.5f, 20.5f, MiddleButton, 0));
    EXPECT_FALSE(viewer->event(DRAG, 200.5f, 200.5f, MiddleButton, 0));
    viewer->event(RELEASE, 200.5f, 200.5f, MiddleButton, 0);
    EXPECT_EQ(selection(), std::vector<int>{1});
    // The press refreshes the overlay's list like any other: after an edit (a new node hash) it is
    // reloaded, which empties the selection, before anything is drawn.
    solver->flagEdit();
    EXPECT_TRUE(viewer->event(PUSH, 20.5f, 20.5f, MiddleButton, 0));
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(overlay->getFeatureMatches().size(), kMatches.size());
}

TEST_F(SolverViewer, RubberBandsSelectAddAndRemove)
{
    seedKey(2, kMatches);
    draw();
    dragBand(30, 30, 170, 140);  // both automatic matches
    EXPECT_EQ(selection(), (std::vector<int>{0, 1}));
    dragBand(50, 170, 100, 210, SHIFT);  // adds the user match
    EXPECT_EQ(selection(), (std::vector<int>{0, 1, 2}));
    // A Shift drag whose band first covers a selected match removes what it covers.
    dragBand(30, 30, 70, 70, SHIFT);
    EXPECT_EQ(selection(), (std::vector<int>{1, 2}));
    // Released over nothing: a plain drag empties the selection, a Shift drag keeps it.
    dragBand(200, 10, 230, 30, SHIFT);
    EXPECT_EQ(selection(), (std::vector<int>{1, 2}));
    dragBand(200, 10, 230, 30);
    EXPECT_TRUE(selection().empty());
}

TEST_F(SolverViewer, RubberBandIsDrawnWhileDragging)
{
    seedKey(2, kMatches);
    draw();
    send(PUSH, 20.5f, 20.5f, LeftButton);
    send(DRAG, 100.5f, 80.5f, LeftButton);
    EXPECT_NEAR(peak(60, 20).r, 128, 1);  // white at alpha 0.5 on black
    EXPECT_NEAR(peak(60, 20).b, 128, 1);
    EXPECT_NEAR(peak(100, 40).b, 128, 1);
    // The pending match is drawn yellow (an adding band).
    EXPECT_EQ(peak(62, 52).g, 255);
    send(RELEASE, 100.5f, 80.5f, LeftButton);
    EXPECT_EQ(peak(60, 20).b, 0);
}

TEST_F(SolverViewer, BackspaceDeletesTheSelectionFromTheKey)
{
    seedKey(2, kMatches);
    draw();
    click(150.5f, 120.5f);
    EXPECT_TRUE(send(KEY, 0, 0, BackspaceKey));
    EXPECT_EQ(value(kUserEditKnob), 1.0);
    const std::vector<FeatureMatch> left = stored(2);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].leftPosition.x, 80.5f);
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(overlay->getFeatureMatches().size(), 2u);
    // Nothing selected: nothing deleted, the key still used.
    EXPECT_TRUE(send(KEY, 0, 0, BackspaceKey));
    EXPECT_EQ(value(kUserEditKnob), 1.0);
    // At a frame that is no key Backspace is not used.
    showFrame(4, 1);
    draw();
    EXPECT_FALSE(send(KEY, 0, 0, BackspaceKey));
}

TEST_F(SolverViewer, DeleteInPreviewAlignmentAlsoRemovesMatchesOverTheErrorThreshold)
{
    seedKey(2, {{{60.5f, 50.5f}, {40.5f, 50.5f}, false},
                {{150.5f, 120.5f}, {130.5f, 125.0f}, false},
                {{80.5f, 190.5f}, {60.5f, 192.0f}, true}});
    knob(kDisplayTypeKnob)->setValue(double(kDisplayPreviewAlignment));
    draw();
    // The match 4.5 pixels off is drawn yellow, the one 1.5 pixels off keeps its red left end; the right
    // ends are drawn 100 pixels (the offset) to the right.
    EXPECT_EQ(peak(152, 122).r, 255);
    EXPECT_EQ(peak(152, 122).g, 255);
    EXPECT_EQ(peak(80, 200).g, 0);
    EXPECT_GT(peak(232, 127).g, 0);
    EXPECT_EQ(peak(132, 127).g, 0);
    EXPECT_TRUE(send(KEY, 0, 0, BackspaceKey));
    EXPECT_EQ(stored(2).size(), 2u);
    knob(kAlignmentErrorKnob)->setValue(0.0);
    draw();
    EXPECT_TRUE(send(KEY, 0, 0, BackspaceKey));
    ASSERT_EQ(stored(2).size(), 1u);
    EXPECT_EQ(stored(2)[0].leftPosition.x, 60.5f);
}

TEST_F(SolverViewer, RightClickMenuEnablesItsEntriesAndCarriesOutTheChoice)
{
    // At a frame that is no key, add mode off: the menu without "delete selected".
    viewer->context().queueMenuChoice(kMenuPreviewAlignment);
    EXPECT_TRUE(send(PUSH, 10, 10, RightButton));
    Menu* menu = solver->makeRightClickMenu(false, kDisplayPreviewAlignment);
    EXPECT_EQ(value(kDisplayTypeKnob), double(kDisplayPreviewAlignment));
    EXPECT_FALSE(menu->isEnabled(kMenuDeleteSelected));
    EXPECT_TRUE(menu->isEnabled(kMenuIncreaseOffset));
    EXPECT_FALSE(solver->makeRightClickMenu(true, kDisplayKeyframeMatches)->isEnabled(kMenuIncreaseOffset));
    EXPECT_TRUE(solver->makeRightClickMenu(true, kDisplayKeyframeMatches)->isEnabled(kMenuDeleteSelected));

    knob(kOffsetKnob)->setValue(100.7);
    viewer->context().queueMenuChoice(kMenuIncreaseOffset);
    send(PUSH, 10, 10, RightButton);
    EXPECT_EQ(value(kOffsetKnob), 110.0);
    viewer->context().queueMenuChoice(kMenuDecreaseOffset);
    send(PUSH, 10, 10, RightButton);
    EXPECT_EQ(value(kOffsetKnob), 100.0);

    // At a key a right-click on a match selects it before the menu deletes it.
    seedKey(2, kMatches);
    draw();
    viewer->context().queueMenuChoice(kMenuDeleteSelected);
    send(PUSH, 60.5f, 50.5f, RightButton);
    EXPECT_EQ(stored(2).size(), 2u);
    EXPECT_EQ(value(kUserEditKnob), 1.0);
    // A left click at a frame that is no key with add mode off is not used.
    showFrame(5, 1);
    EXPECT_FALSE(send(PUSH, 10, 10, LeftButton));
}

TEST_F(SolverViewer, CtrlAltHoldsAddModeOn)
{
    EXPECT_TRUE(send(KEY, 0, 0, AltKey, CTRL | ALT));
    EXPECT_EQ(value("toolbarAddUserMatch"), 1.0);
    EXPECT_FALSE(send(KEY, 0, 0, 'A'));
    EXPECT_TRUE(send(KEYUP, 0, 0, ControlKey, ALT));
    EXPECT_EQ(value("toolbarAddUserMatch"), 0.0);
    // During an analysis keys are not handled.
    knob(kIsAnalysingKnob)->setValue(1.0);
    EXPECT_FALSE(send(KEY, 0, 0, AltKey, CTRL | ALT));
}

TEST_F(SolverViewer, AnAddedMatchIsPlacedByTrackingThenDraggedAndWritten)
{
    knob("toolbarAddUserMatch")->setValue(1.0);
    draw();
    const float x = 100.5f, y = 90.5f;
    EXPECT_TRUE(send(PUSH, x, y, LeftButton));
    // The frame became a key, the overlay is hidden, the edit is on; pre-validation tracked the right end.
    EXPECT_EQ(solver->getEffect().getAllKeyframes(), std::vector<int>{1});
    EXPECT_EQ(knob(kAnalysisKeyframeKnob)->keyTimes(), std::vector<double>{1.0});
    EXPECT_EQ(value(kDisplayTypeKnob), double(kDisplayNothing));
    ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
    EXPECT_EQ(userMatch->getOverlayType(), int(kOverlayDifference));
    EXPECT_EQ(solver->getCursor(), 1);
    EXPECT_TRUE(userMatch->getUserMessage().empty());
    EXPECT_NEAR(userMatch->getRightPosition().x, x - kShift, 0.1);
    EXPECT_NEAR(userMatch->getRightPosition().y, y, 0.1);
    EXPECT_EQ(userMatch->getLeftPosition().x, x);
    const GvVec2 placed = userMatch->getRightPosition();

    // x2 magnification in the difference view: 20 pointer pixels move the end by one.
    send(DRAG, x + 20, y - 40, LeftButton);
    EXPECT_NEAR(userMatch->getRightPosition().x, placed.x + 1.0f, 1e-4);
    EXPECT_NEAR(userMatch->getRightPosition().y, placed.y - 2.0f, 1e-4);
    EXPECT_TRUE(send(RELEASE, x + 20, y - 40, LeftButton));
    EXPECT_FALSE(userMatch->getIsUserMatchPreviewActive());
    EXPECT_EQ(value(kDisplayTypeKnob), double(kDisplayKeyframeMatches));
    EXPECT_EQ(value(kUserEditKnob), 1.0);
    const std::vector<FeatureMatch> matches = stored(1);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_TRUE(matches[0].userMatch);
    EXPECT_EQ(matches[0].leftPosition.x, x);
    EXPECT_NEAR(matches[0].rightPosition.x, placed.x + 1.0f, 1e-4);
    EXPECT_EQ(selection(), std::vector<int>{0});
    EXPECT_EQ(solver->getCursor(), 2);
}

TEST_F(SolverViewer, AnAddedMatchIsPlacedAcrossTheTrackersWholeReach)
{
    // 19 pixels of disparity, near the 20 the tracker's coarsest window reaches at this width; the
    // texture's waves make places 3 and 7 pixels off the right one correlate 0.9 and more.
    pairShift = 19;
    knob("toolbarAddUserMatch")->setValue(1.0);
    draw();
    for (const GvVec2 click : {GvVec2(100.5f, 90.5f), GvVec2(60.5f, 150.5f), GvVec2(180.5f, 40.5f)}) {
        send(PUSH, click.x, click.y, LeftButton);
        ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
        EXPECT_TRUE(userMatch->getUserMessage().empty());
        EXPECT_NEAR(userMatch->getRightPosition().x, click.x - 19.0f, 0.05);
        EXPECT_NEAR(userMatch->getRightPosition().y, click.y, 0.05);
        send(RELEASE, click.x, click.y, LeftButton);
    }
}

TEST_F(SolverViewer, FromTheRightViewTheLeftEndIsTrackedAndTheWindowSitsOnTheRightEnd)
{
    showFrame(1, 2);
    knob("toolbarAddUserMatch")->setValue(1.0);
    draw();
    send(PUSH, 100.5f, 90.5f, LeftButton);
    ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
    EXPECT_EQ(userMatch->getRightPosition().x, 100.5f);
    EXPECT_NEAR(userMatch->getLeftPosition().x, 100.5f + kShift, 0.1);
}

TEST_F(SolverViewer, TrackingThatFindsNothingShowsTheMessageUntilTheNextDrag)
{
    knob("toolbarTextureSize")->setValue(0.0);    // 128px
    knob("toolbarMagnification")->setValue(0.0);  // x1: the window stays clear of the band
    knob("toolbarAddUserMatch")->setValue(1.0);
    draw();
    send(PUSH, 290.5f, 120.5f, LeftButton);  // flat grey in both views
    ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
    EXPECT_EQ(userMatch->getUserMessage(),
              "Failed to find match. Hold <shift> to view a left/right mix and drag to place.");
    EXPECT_EQ(userMatch->getRightPosition().x, 290.5f);
    // The red band across the top of the viewer.
    EXPECT_GT(at(5, kHeight - 3).r, 100);
    EXPECT_EQ(at(5, kHeight - 3).b, 0);
    send(DRAG, 291.5f, 120.5f, LeftButton);
    EXPECT_TRUE(userMatch->getUserMessage().empty());
    EXPECT_EQ(at(5, kHeight - 3).r, 0);
}

TEST_F(SolverViewer, ModifiersChooseTheWindowAndReanchorTheDrag)
{
    seedKey(1, {{{100.5f, 90.5f}, {94.5f, 90.5f}, true}});
    draw();
    // A click on a user match selects it and, being the only one selected, starts its edit at once.
    send(PUSH, 100.5f, 90.5f, LeftButton, SHIFT);  // Shift-click toggles it in: mix window
    ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
    EXPECT_EQ(userMatch->getOverlayType(), int(kOverlayMix));
    EXPECT_FLOAT_EQ(userMatch->getDragScale(), 0.25f);
    send(DRAG, 110.5f, 90.5f, LeftButton, SHIFT);
    EXPECT_NEAR(userMatch->getRightPosition().x, 97.0f, 1e-4);
    // Ctrl with Shift: the left view, the end stops moving.
    send(KEY, 110.5f, 90.5f, ControlKey, SHIFT | CTRL);
    EXPECT_EQ(userMatch->getOverlayType(), int(kOverlayLeft));
    send(DRAG, 130.5f, 90.5f, LeftButton, SHIFT | CTRL);
    EXPECT_NEAR(userMatch->getRightPosition().x, 97.0f, 1e-4);
    // Back to the mix: re-anchored at the pointer, the end does not jump.
    send(KEYUP, 130.5f, 90.5f, ControlKey, SHIFT);
    EXPECT_EQ(userMatch->getOverlayType(), int(kOverlayMix));
    send(DRAG, 134.5f, 90.5f, LeftButton, SHIFT);
    EXPECT_NEAR(userMatch->getRightPosition().x, 98.0f, 1e-4);
    // Ctrl alone: the right view; Ctrl+Alt: back to the difference with its own scale.
    send(KEY, 134.5f, 90.5f, ControlKey, CTRL);
    EXPECT_EQ(userMatch->getOverlayType(), int(kOverlayRight));
    send(KEY, 134.5f, 90.5f, AltKey, CTRL | ALT);
    EXPECT_EQ(userMatch->getOverlayType(), int(kOverlayDifference));
    EXPECT_FLOAT_EQ(userMatch->getDragScale(), 0.05f);
    send(RELEASE, 134.5f, 90.5f, LeftButton);
    EXPECT_NEAR(stored(1)[0].rightPosition.x, 98.0f, 1e-4);
}

TEST_F(SolverViewer, BackspaceDuringAnEditDeletesNothing)
{
    seedKey(1, {{{100.5f, 90.5f}, {94.5f, 90.5f}, true}, {{200.5f, 50.5f}, {194.5f, 50.5f}, true}});
    draw();
    send(PUSH, 100.5f, 90.5f, LeftButton);
    ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
    EXPECT_EQ(selection(), std::vector<int>{0});
    // The edited match is selected; deleting it would make the release move the other match.
    EXPECT_FALSE(send(KEY, 100.5f, 90.5f, BackspaceKey));
    send(DRAG, 120.5f, 90.5f, LeftButton);
    send(RELEASE, 120.5f, 90.5f, LeftButton);
    const std::vector<FeatureMatch> matches = stored(1);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_NEAR(matches[0].rightPosition.x, 95.5f, 1e-4);
    EXPECT_EQ(matches[1].rightPosition.x, 194.5f);
}

TEST_F(SolverViewer, EditingInPreviewAlignmentStartsFromTheStoredPositions)
{
    // A solved key of a rig whose right camera is rolled: "Preview Alignment" shows the right ends moved
    // by the predicted correction, the stored matches stay where they were placed.
    SolverTest::Rig rig;
    Zelkor::Matrix33d K;
    K << 500, 0, 160, 0, 500, 120, 0, 0, 1;
    const double roll = 0.03;
    Zelkor::Matrix34d Rt = Zelkor::Matrix34d::Zero();
    Rt.leftCols<3>() << std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1;
    Rt.col(3) = Zelkor::Vector3d(-0.3, 0.02, 0);
    const Zelkor::Matrix34d right = K * Rt;
    Rt.leftCols<3>().setIdentity();
    Rt.col(3).setZero();
    const Zelkor::Matrix34d left = K * Rt;
    std::vector<FeatureMatch> matches;
    for (int i = 0; i < 16; ++i)
        matches.emplace_back(SolverTest::Rig::project(left, rig.points[std::size_t(i)]),
                             SolverTest::Rig::project(right, rig.points[std::size_t(i)]), true);
    seedKey(1, matches);
    solver->getStore()->getCameraMatch(1)->matched = true;
    solver->analyseFrame(1, false, false);
    Zelkor::Matrix34d solvedLeft;
    Zelkor::Matrix34d solvedRight;
    double unused = 0.0;
    ASSERT_TRUE(solver->getDataProvider()->getCameraData(solvedLeft, solvedRight, unused, 1));
    knob(kDisplayTypeKnob)->setValue(double(kDisplayPreviewAlignment));
    draw();
    const FeatureMatch shown = overlay->getFeatureMatches().at(0);
    const FeatureMatch kept = stored(1).at(0);
    EXPECT_EQ(shown.leftPosition.x, kept.leftPosition.x);
    ASSERT_GT(std::hypot(shown.rightPosition.x - kept.rightPosition.x, shown.rightPosition.y - kept.rightPosition.y),
              0.5f);

    // An edit started and released without a move writes back exactly what was stored.
    send(PUSH, kept.leftPosition.x, kept.leftPosition.y, LeftButton);
    ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
    EXPECT_EQ(userMatch->getActiveUserMatchIndex(), 0);
    EXPECT_EQ(userMatch->getRightPosition().x, kept.rightPosition.x);
    EXPECT_EQ(userMatch->getRightPosition().y, kept.rightPosition.y);
    send(RELEASE, kept.leftPosition.x, kept.leftPosition.y, LeftButton);
    EXPECT_EQ(stored(1).at(0).rightPosition.x, kept.rightPosition.x);
    EXPECT_EQ(stored(1).at(0).rightPosition.y, kept.rightPosition.y);
    EXPECT_EQ(value(kDisplayTypeKnob), double(kDisplayKeyframeMatches));
}

TEST_F(SolverViewer, TheZoomWindowShowsTheDifferenceAroundTheEnds)
{
    knob("toolbarTextureSize")->setValue(0.0);    // 128px
    knob("toolbarMagnification")->setValue(0.0);  // x1
    seedKey(1, {{{100.5f, 120.5f}, {100.5f - kShift, 120.5f}, true}});
    draw();
    send(PUSH, 100.5f, 120.5f, LeftButton);
    ASSERT_TRUE(userMatch->getIsUserMatchPreviewActive());
    // Both views fetched whole, on the format.
    EXPECT_EQ(userMatch->getLeftImage().width(), kWidth);
    EXPECT_EQ(userMatch->getRightImage().height(), kHeight);
    // The ends on the same feature: the difference is black inside the window, the frame drawn around it.
    const auto brightest = [this](int x0, int y0, int x1, int y1) {
        int most = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                most = std::max({most, at(x, y).r, at(x, y).g, at(x, y).b});
        return most;
    };
    EXPECT_EQ(brightest(45, 70, 90, 110), 0);
    EXPECT_GT(peak(36, 100).r, 200);  // the frame's left edge at 100.5 - 64
    // One pixel off: edges show at four times their difference.
    send(DRAG, 120.5f, 120.5f, LeftButton);  // 20 pointer pixels at x1: 2 image pixels
    EXPECT_GT(brightest(45, 70, 90, 110), 60);
    send(RELEASE, 120.5f, 120.5f, LeftButton);
    // No edit: no window.
    EXPECT_EQ(peak(36, 100).r, 0);
}

TEST_F(SolverViewer, OutsideAnEditThePreValidationOfAnotherFrameDropsTheImages)
{
    seedKey(1, {{{100.5f, 120.5f}, {94.5f, 120.5f}, true}});
    draw();
    send(PUSH, 100.5f, 120.5f, LeftButton);
    send(RELEASE, 100.5f, 120.5f, LeftButton);
    EXPECT_EQ(userMatch->getLeftImage().width(), kWidth);
    EXPECT_EQ(userMatch->doPreValidate(solver, graph.context(1, 1)), 0);
    EXPECT_EQ(userMatch->getLeftImage().width(), kWidth);
    EXPECT_EQ(userMatch->doPreValidate(solver, graph.context(3, 1)), 0);
    EXPECT_EQ(userMatch->getLeftImage().width(), 0);
    EXPECT_EQ(userMatch->doPreValidate(nullptr, graph.context(3, 1)), 0);
    // An edit whose images have not arrived builds no window (sampling an empty image is an error).
    userMatch->activateUserMatchPreview(&viewer->context(), 0, {100.5f, 120.5f}, {94.5f, 120.5f}, true);
    EXPECT_FALSE(userMatch->buildTexture(&viewer->context()));
    viewer->context().event(DRAW_LINES);
    EXPECT_NO_THROW(userMatch->draw_handle(&viewer->context()));
}

TEST(SolverOverlay, CrossSizeFollowsTheSourceWidth)
{
    for (const auto& [width, size] : {std::pair{1024, 3}, std::pair{1025, 6}}) {
        Graph graph;
        graph.setFormat(Format(width, 100, 1.0));
        graph.addNode("Black", "Plate");
        auto* solver = dynamic_cast<B_Solver*>(graph.addNode("B_Solver4_0", "Solver"));
        graph.setInput("Solver", 0, "Plate");
        ASSERT_TRUE(graph.validate("Solver", graph.context(1, 1)).ok);
        EXPECT_EQ(SolverOverlayKnob::getCrossHairSize(solver), size) << width;
    }
}

TEST(SolverOverlay, AlignmentMappingWarpsThenAddsTheSkew)
{
    BinoqAlignmentSampler sampler;
    const Box box(0, 0, 200, 100);
    Zelkor::Matrix33d warp;
    warp << 1, 0, 10, 0, 2, -5, 0, 0, 1;
    const Zelkor::Matrix33d inverse = warp.inverse();
    // Without the skew bit: the warp alone.
    sampler.setAlignmentTransform(kAlignShift, inverse, warp, Zelkor::Vector4d(0, 0, 100, 100), box);
    GvVec2 p(50.0f, 20.0f);
    MapThroughAlignment(sampler, p);
    EXPECT_FLOAT_EQ(p.x, 60.0f);
    EXPECT_FLOAT_EQ(p.y, 35.0f);
    // With it: the bottom edge raised by 4 on the left and 8 on the right, the top edge unchanged.
    sampler.setAlignmentTransform(kAlignShift | kAlignVerticalSkew, inverse, warp,
                                  Zelkor::Vector4d(4, 8, 100, 100), box);
    p = GvVec2(90.0f, 30.0f);  // warped to (100, 55): u 0.5, v 0.55
    MapThroughAlignment(sampler, p);
    EXPECT_NEAR(p.y, 55.0f + 0.45f * 6.0f, 1e-4);
    // A homogeneous scale of zero leaves the position alone.
    warp << 1, 0, 0, 0, 1, 0, 0, 0, 0;
    sampler.setAlignmentTransform(kAlignShift, inverse, warp, Zelkor::Vector4d(0, 0, 100, 100), box);
    p = GvVec2(7.0f, 9.0f);
    MapThroughAlignment(sampler, p);
    EXPECT_EQ(p.x, 7.0f);
}
