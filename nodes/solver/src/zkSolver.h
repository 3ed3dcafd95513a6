#pragma once

// B_Solver: analyses a stereo clip at analysis keys, keeps the analysis in the node (saved with the
// script) and offers it to downstream nodes through its data provider. Its image output is its Source
// input, unchanged.
//
// Inputs: 0 "Source" (the stereo clip), 1 "Ignore" (a mask of regions to leave out of matching), 2
// "Camera" (an optional camera node whose cameras the analysis then uses).
//
// Keys are made by the panel's buttons, by executing the node (every executed frame becomes a key in
// Manual-key mode; Auto-key mode searches the clip for the frames where the camera alignment changes)
// and by the two script buttons "Key Sequence" and "Key Nominated". The knob "analysisKeyframe" always
// carries one animation key (frame k, value k) per analysis key.

#include "zkSolverDataProvider.h"
#include "zkSolverEffect.h"

#include <binoq/zkBinoqPluginBase.h>
#include <framework/zkZYKIopPlugin.h>

#include <Qv/Image/Executable.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Qv::Image {
class Menu;
} // namespace Qv::Image

namespace Zelkor::Binoq {

class B_SolverEffectStore;
class SolverOverlayKnob;
class UserMatchKnob;

// The viewer displays ("displayType").
enum DisplayTypeEnum : int { kDisplayNothing = 0, kDisplayKeyframeMatches = 1, kDisplayPreviewAlignment = 2 };
// The execution modes ("executeType").
enum ExecuteTypeEnum : int { kExecuteManualKey = 0, kExecuteAutoKey = 1, kExecuteNone = 2 };

// The entries of the viewer's right-click menu.
enum RightClickMenuEnum : int {
    kMenuDeleteSelected = 1,
    kMenuDisplayOff = 2,
    kMenuDisplayMatches = 3,
    kMenuPreviewAlignment = 4,
    kMenuDecreaseOffset = 5,
    kMenuIncreaseOffset = 6,
};

extern const char* const displayTypeOptions[4];
extern const char* const executeTypeOptions[4];

// Knob names.
extern const char* const kIgnoreMaskKnob;        // "ignore"
extern const char* const kAnalysisKeyframeKnob;  // "analysisKeyframe"
extern const char* const kDisplayTypeKnob;       // "displayType"
extern const char* const kIsAnalysingKnob;       // "isAnalysing"
extern const char* const kSingleSolveKnob;       // "singleSolve"
extern const char* const kUserEditKnob;          // "userEdit"
extern const char* const kLeftFeatureKnob;       // "leftFeature"
extern const char* const kRightFeatureKnob;      // "rightFeature"
extern const char* const kExecuteTypeKnob;       // "executeType"
extern const char* const kRangeStringKnob;       // "rangeString"
extern const char* const kOffsetKnob;            // "offset"
extern const char* const kAlignmentErrorKnob;    // "alignmentError"

// The class name registered with the host: "B_Solver4_0".
extern const char* const kSolverClassName;

class B_Solver : public Zelkor::Support::ZYK::IopPlugin, public Qv::Image::Executable {
public:
    explicit B_Solver(Qv::Image::Node* node);
    ~B_Solver() override;

    // ---- Host and framework ----
    const char* Class() const override;
    const char* node_help() const override;
    const char* getEffectName() const override;
    std::string getEffectDescription() const override;
    Qv::Image::Executable* executable() override { return this; }
    void append(Qv::Image::Hash& hash) override;
    int doPreValidate(Qv::Image::ViewerContext* viewer, Qv::Image::PreValidateContext* context) override;
    unsigned long getInputPlanes(unsigned long planes, int input, double frame, int view) override;
    bool getRegionOfInterest(int input, ZkRectI& box) override;
    bool getViewsNeeded(int view) override;
    bool getFramesNeeded(int frame) override;
    void effectKnobs(Qv::Image::Knob_Closure& f) override;
    int effectKnobChanged(Qv::Image::Knob* knob) override;

    // ---- Execution ----
    void beginExecuting() override;
    void endExecuting() override;
    bool skipForContext(const Qv::Image::OutputContext& context) const override;
    const std::set<int>* views() override;
    int execViewMode() const override { return 0; }
    void execute() override;

    // ---- Key workflow ----
    // One step of the automatic key search over [first, last]: fills ranges with the sub-ranges still
    // to search, in ascending order.
    void analyseFrameRange(std::vector<std::pair<int, int>>& ranges, int first, int last);
    // Analyses one key with "isAnalysing" raised; drops the key when the analysis fails and dropKey.
    void analyseFrame(int frame, bool dropKey, bool report);
    // Rewrites the animation of "analysisKeyframe" from the key set.
    void updateKeys();
    // "userEdit" plus one.
    void flagEdit();

    // ---- Accessors for the engine, provider and viewer ----
    // The analysis store of the node's first instance, or null.
    B_SolverEffectStore* getStore() const;
    B_SolverEffect& getEffect() { return _effect; }
    BinoqDataProviderI* getDataProvider() { return &_dataProvider; }
    bool getIsSingleSolve() const { return _singleSolve; }
    // Whether a camera node is connected to the "Camera" input.
    bool getIsCameraConnected() const;
    // The splits of the "Camera" input that hold the left and the right view of the pair at the node's
    // frame (split 0 is the node's own view, whichever of the two it is); false when the view pair
    // cannot be read or a view has no split.
    bool getCameraSplits(int& left, int& right);
    // Whether the match preview is being computed.
    bool getIsOutputDataBeingProcessed() const;
    SolverOverlayKnob* getOverlayKnob() const { return _overlayKnob; }
    UserMatchKnob* getUserMatchKnob() const { return _userMatchKnob; }

    // ---- Viewer ----
    // The viewer's frame and view are those of the node's ui context. Positions are the viewer's image
    // coordinates.
    void effectDrawHandle(Qv::Image::ViewerContext* context) override;
    int getCursor() override;
    bool mouseDown(Qv::Image::ViewerContext* context) override;
    bool mouseMoved(Qv::Image::ViewerContext* context) override;
    bool mouseUp(Qv::Image::ViewerContext* context) override;
    bool keyPressed(Qv::Image::ViewerContext* context) override;
    bool keyReleased(Qv::Image::ViewerContext* context) override;
    // The plug-in's right-click menu, with its entries enabled for the frame and display type.
    Qv::Image::Menu* makeRightClickMenu(bool isKey, int displayType);
    // Carries out a menu choice (RightClickMenuEnum; anything else does nothing), then asks for the
    // handles to be built again.
    void handleRightClickMenu(int id);
    // A user match at the pointer in the key at the viewer frame (the frame keyed first when needed),
    // the overlay hidden and its edit started.
    bool addNewUserMatchAndStartPreview(Qv::Image::ViewerContext* context, bool fromLeft);
    // Starts editing the overlay's match index from its stored positions.
    void startUserMatchPreview(Qv::Image::ViewerContext* context, int index, bool fromLeft);
    // Writes the edited match, shows the key's matches with it selected.
    bool finishUserMatchPreview();

    // The integer frame of a host time (truncated toward zero; 0 for a time outside int).
    static int frameOf(double time);
    // The first two integers of a range text; a number that cannot be read counts as 0.
    static std::pair<int, int> readRange(const std::string& text, std::string* rest = nullptr);

protected:
    // A real validation decides whether the match preview must be computed again for the render that
    // follows: in "Preview Alignment", with the panel open, keys in the store and matches made for
    // other inputs or another frame.
    void _validate(bool forReal) override;
    // The host asks for the node's output once it has validated it, on the render's thread and before
    // any row: the node opens for the render at its first request after a validation.
    void _request(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels, int count) override;

private:
    // Opening for a render: the match preview decided on by the last real validation is computed (from
    // its cache file when there is one) unless the render was interrupted.
    void _open();
    int viewerFrame() const;
    bool viewerFrameIsKey() const;
    bool viewerShowsLeftView(int leftView) const;
    void setDisplayType(int display);
    // During an analysis or a preview computation the viewer's keys are not handled.
    bool viewerBusy() const;
    bool showRightClickMenu(Qv::Image::ViewerContext* context, bool isKey);

    B_SolverEffect _effect;
    B_SolverDataProvider _dataProvider;
    BinoqPluginKnobVals _knobVals;
    int _ignore = 0;
    int _analysisKeyframe = 0;
    int _displayType = kDisplayKeyframeMatches;
    bool _isAnalysing = false;
    bool _singleSolve = false;
    int _userEdit = 0;
    float _leftFeature[2] = {0.0f, 0.0f};
    float _rightFeature[2] = {0.0f, 0.0f};
    int _executeType = kExecuteManualKey;
    std::string _rangeString;
    float _offset = 100.0f;
    float _alignmentError = 3.0f;
    // Set by a real validation when the next open must compute the match preview.
    bool previewRecalculationPending = false;
    // Whether the node has opened since its last validation (it is requested once or more per render).
    bool _opened = false;
    // The views the node executes in: the left view of its pair (one set per node).
    std::set<int> _executeViews;
    // Whether a frame of the current Manual-key execution failed its analysis and was not keyed: the execution
    // analyses without a message per frame and says so once at its end.
    bool _manualKeyDropped = false;
    // The viewer's custom knobs, owned by the host.
    UserMatchKnob* _userMatchKnob = nullptr;
    SolverOverlayKnob* _overlayKnob = nullptr;
};

} // namespace Zelkor::Binoq
