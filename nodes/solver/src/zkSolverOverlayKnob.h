#pragma once

// The viewer overlay of B_Solver's feature matches: the custom knob "overlayKnob" (no panel widget).
//
// It keeps its own copy of the matches shown at the viewer's frame, reloaded whenever the node's hash
// changes; in "Preview Alignment" it maps the corrected view's ends through the vertical-alignment
// correction predicted at the frame. It draws them (left ends red, right ends green, the selection
// yellow, misaligned matches yellow in "Preview Alignment"), holds the selection made by clicks and
// rubber-band drags, and deletes the selected matches through the node's engine.
//
// Positions are full-resolution image pixels (y up); the node's draw hook scales them to the viewer.
// Everything runs on the host's interface thread; resetOverlay may also be called while the node
// executes (it only forgets which hash the list was loaded for).

#include "zkFeatureMatchPreview.h"
#include "zkSolverRecords.h"

#include <Qv/Image/Knob.h>

#include <cstdint>
#include <vector>

namespace Qv::Image {
class Knob_Closure;
class ViewerContext;
} // namespace Qv::Image

namespace Zelkor::Binoq {

class B_Solver;

class SolverOverlayKnob : public Qv::Image::Knob {
public:
    SolverOverlayKnob(Qv::Image::Knob_Closure* closure, const char* name);
    ~SolverOverlayKnob() override;
    const char* Class() const override { return "SolverOverlay_Knob"; }

    const std::vector<FeatureMatch>& getFeatureMatches() const { return featureMatches; }
    const std::vector<int>& getSelectedFeatureMatches() const { return selectedFeatureMatches; }
    // Copies match index into out; false, out untouched, for an index outside the list.
    bool getFeatureMatch(int index, FeatureMatch& out) const;
    void resetSelection() { selectedFeatureMatches.clear(); }
    // The selection becomes exactly index (nothing changes for an index outside the list).
    void setFeaturMatchSelected(int index);
    // The next refresh reloads and remaps the list.
    void resetOverlay();
    FeatureMatchPreview& getFeatureMatchPreview() { return featureMatchPreview; }

    // Half-size of a match mark: 3 for a Source format up to 1024 pixels wide, 6 beyond.
    static int getCrossHairSize(B_Solver* node);
    // The viewer's 0-based view, with showsLeft and showsRight telling whether it is the pair's left or
    // right view; 0, the flags untouched, when the view pair cannot be read.
    int getActiveView(B_Solver* node, bool& showsLeft, bool& showsRight) const;

    // Refreshes the list for the viewer's frame and display type.
    void updateFeatureMatchDisplay(B_Solver* node);
    // Refreshes, then draws the matches, the selection, the rubber band and the misaligned matches.
    void drawFeatureMatches(B_Solver* node, Qv::Image::ViewerContext* context);
    // Draws one match: a line from the left end to the right end, plus marks on user matches and x marks
    // on the others, the side the viewer does not show at alpha 0.2 (offset in x in "Preview Alignment").
    void drawMatch(const FeatureMatch& match, int displayType, int crossSize, const GvVec3& leftColour,
                   const GvVec3& rightColour, bool showsLeft, bool showsRight, float offset) const;

    // Mouse press at an analysis key: selection by click, or the start of a rubber band. hitIndex gets
    // the match under the pointer or -1. False during an analysis, a preview computation or off a key.
    bool startFeatureMatchSelection(B_Solver* node, Qv::Image::ViewerContext* context, int& hitIndex);
    // Mouse move during a rubber band: the matches with an end inside it become pending.
    bool updateFeatureMatchSelection(B_Solver* node, Qv::Image::ViewerContext* context);
    // Mouse release: the pending matches replace the selection, or (Shift) are added or removed.
    bool finishFeatureMatchSelection(B_Solver* node, Qv::Image::ViewerContext* context);
    // Deletes the selection (in "Preview Alignment" also every match whose vertical error exceeds
    // "alignmentError") from the key at the viewer frame; false when there was nothing to delete.
    bool deleteSelectedMatches(B_Solver* node);

private:
    // The node hash the list follows (the node validated first when it changed).
    static std::uint64_t nodeHash(B_Solver* node);
    // Algorithm of the "Preview Alignment" display: moves the corrected view's ends.
    void applyAlignment(B_Solver* node, int frame, std::uint64_t hash);

    bool selectionActive = false;
    int selectionMode = 0;  // 0 undecided, 1 add, 2 remove
    GvVec2 selectionStart{0.0f, 0.0f};
    std::vector<int> pendingSelection;
    std::vector<int> selectedFeatureMatches;
    std::vector<FeatureMatch> featureMatches;
    std::uint64_t loadedHash = ~std::uint64_t(0);
    std::uint64_t alignedHash = ~std::uint64_t(0);
    FeatureMatchPreview featureMatchPreview;
};

// Declares the overlay knob: a new SolverOverlayKnob when the closure makes knobs and accepts the name.
// Answers the declared knob (null in a closure that does not make it).
SolverOverlayKnob* SolverOverlay_knob(Qv::Image::Knob_Closure& f, const char* name);

} // namespace Zelkor::Binoq
