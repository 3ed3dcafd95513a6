#pragma once

// B_VerticalAligner: corrects the vertical misalignment between the two views of a stereo pair.
//
// The global correction of each view comes from the analysis of the nearest B_Solver above (read through
// the data-provider registry, down any chain of aligners); local alignment refines it per pixel from the
// vertical component of the source's disparity, blurred. A zoom about the format centre ("Zoom to prevent
// black in frame") and a horizontal shift of the two views in opposite directions ("Preserve subject
// parallax") follow the global correction. The node answers the host's rows itself by resampling its
// source (no whole-frame textures): image, disparity, motion and the warp coordinates "vaSTMap.u" and
// "vaSTMap.v". Views outside the pair pass through.
//
// The source is split three ways: split 0 is the source in the node's own view, split 1 in the left view
// of the pair and split 2 in the right view. The node registers its own data provider, which passes the
// analysis above on to nodes below through its global correction, so aligners chain. Executing the node
// (the host's execute panel, `tembra execute`) keys its output knobs (transform matrix, corner pin,
// corrected camera), from which three script buttons build CornerPin2D, Camera and JoinViews nodes.

#include "zkVerticalAlignerDataProvider.h"

#include <vertical_aligner/zkVerticalAlignerRows.h>
#include <vertical_aligner/zkVerticalAlignerSampler.h>

#include <binoq/zkBinoqPluginBase.h>
#include <binoq/zkMatrixTypes.h>
#include <framework/zkZYKIopPlugin.h>
#include <framework/zkZYKTypes.h>

#include <Qv/Image/Blur.h>
#include <Qv/Image/Executable.h>
#include <Qv/Image/Filter.h>

#include <memory>
#include <set>
#include <string>

namespace Zelkor::Binoq {

// The options of "alignWhat" and "alignmentType", each list ended by a null entry.
extern const char* const alignWhatOptions[4];
extern const char* const alignmentTypeOptions[6];

// The presets of "alignmentType".
enum AlignmentPresetEnum : int {
    kPresetCustom = 0,
    kPresetTransform = 1,
    kPresetMatchCamera = 2,
    kPresetKeystoneOnly = 3,
    kPresetFull = 4,
};

// The warp-coordinate channels "vaSTMap.u" and "vaSTMap.v".
extern Zelkor::Support::ZYK::ExtendedChannel kSTMapUChannel;
extern Zelkor::Support::ZYK::ExtendedChannel kSTMapVChannel;

// The class name registered with the host: "B_VerticalAligner4_0".
extern const char* const kVerticalAlignerClassName;

// The error of a global alignment with no analysis keys above the node.
extern const char* const kNoAnalysisKeys;

class B_VerticalAligner : public Zelkor::Support::ZYK::IopPlugin, public Qv::Image::Executable {
public:
    // The knob-bound values (defaults as declared).
    struct KnobValues {
        int alignWhat = kBinoqAlignBoth;
        int alignmentType = kPresetFull;
        bool outputSTMap = false;
        bool alignCamera = true;
        bool alignScale = true;
        bool alignShift = true;
        bool alignRotate = true;
        bool alignPerspective = true;
        bool alignVerticalSkew = false;
        bool localAlignment = false;
        float disparityBlurSize = 16.0f;
        float localCorrection = 1.0f;
        bool fixParallax = false;
        bool lockOffset = false;
        float fixPoint[2] = {0.0f, 0.0f};
        float offset = 0.0f;
        bool scaleToFit = false;
        bool lockScale = false;
        float scale = 1.0f;
        // Output knobs, keyed by the analysis pass.
        bool analysed = false;
        bool analysedWithCamera = false;
        std::string analysisSummary;
        float translate[3] = {0.0f, 0.0f, 0.0f};
        float rotate[3] = {0.0f, 0.0f, 0.0f};
        float focalLength = 0.0f;
        float aperture[2] = {0.0f, 0.0f};
        float windowTranslate[2] = {0.0f, 0.0f};
        float windowScale[2] = {0.0f, 0.0f};
        float skew = 0.0f;
        float pinBL[2] = {0.0f, 0.0f};
        float pinBR[2] = {0.0f, 0.0f};
        float pinTR[2] = {0.0f, 0.0f};
        float pinTL[2] = {0.0f, 0.0f};
        double transformMatrix[16] = {};
    };

    explicit B_VerticalAligner(Qv::Image::Node* node);
    ~B_VerticalAligner() override;

    // ---- Host and framework ----
    const char* Class() const override;
    const char* node_help() const override;
    const char* getEffectName() const override;
    std::string getEffectDescription() const override;
    Qv::Image::Executable* executable() override { return this; }
    void append(Qv::Image::Hash& hash) override;
    int split_input(int input) const override;
    const Qv::Image::OutputContext& inputContext(int input, int split,
                                                 Qv::Image::OutputContext& context) const override;
    void effectKnobs(Qv::Image::Knob_Closure& f) override;
    int effectKnobChanged(Qv::Image::Knob* knob) override;
    // Rows come from engine; nothing is computed into textures.
    void process(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels) override;

    // ---- Rows (worker threads; they only read the node, its sampler and row engine) ----
    void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;
    // Image rows: the source in the node's own view sampled through the correction.
    void sampleEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;
    // With sample calls on (a view of the pair), a 1 x 1 sample of the source at the corrected centre with
    // the node's filter; otherwise the host's own sampling of the node.
    void sample(float cx, float cy, float w, float h, Qv::Image::Filter* filter, Qv::Image::Pixel& out) override;
    void sample(const Qv::Image::Vector2& centre, const Qv::Image::Vector2& du, const Qv::Image::Vector2& dv,
                Qv::Image::Filter* filter, Qv::Image::Pixel& out) override;
    // The zoom and parallax offset of each view as matrices on output positions of the global correction.
    void getOutputCorrection(Matrix33d& left, Matrix33d& right) const;

    // ---- Execution: the analysis pass ----
    const std::set<int>* views() override;
    bool skipForContext(const Qv::Image::OutputContext& context) const override;
    void beginExecuting() override;
    void execute() override;
    void endExecuting() override;
    int execViewMode() const override { return 0; }
    // Enables the analyse and export buttons from the knob values; true.
    bool updateUI(const Qv::Image::OutputContext& context);

    // ---- The scale and offset buttons (the panel's thread; the view the viewer shows) ----
    // "Calculate scale": the zoom that keeps both views' corrected source over the frame, into "scale".
    // False, nothing written, without both views' source or for a view outside the pair.
    bool calculateScaleCorrection();
    // A moved fix point: the parallax offset that keeps the source's parallax there, into "offset" (and the
    // zoom again when it is not locked). False, nothing written, without disparity at the fix point.
    bool calculateOffsetCorrection();

    // ---- Presets ----
    // The switches from the preset chosen in "alignmentType" ("Custom" keeps them).
    void setAlignmentKnobDefaults();
    // "alignmentType" from the switches: the preset they match, else "Custom".
    void setAlignmentTypeFromKnobs();

    // ---- Accessors for the sampler, the provider and the engines ----
    B_VerticalAlignerDataProvider& getDataProvider() { return _dataProvider; }
    const B_VerticalAlignerSampler& getSampler() const { return _sampler; }
    // The child op blurring the disparity of the source in the left view of the pair.
    Qv::Image::Blur* getBlurOp() const { return _blurOp.get(); }
    // The filter the image is resampled with ("filter").
    Qv::Image::Filter* getFilter() { return &sampleFilter; }
    const KnobValues& getKnobValues() const { return _values; }
    const BinoqPluginKnobVals& getPluginKnobValues() const { return _knobVals; }
    int getAlignWhat() const { return _values.alignWhat; }
    bool getIsLocalAlignment() const { return _values.localAlignment; }
    // The six switches as the alignment calculator's method flags (0: no global alignment).
    int getGlobalAlignmentMethod() const;
    // Whether the current view receives the correction (set by each validation).
    bool getCorrectCurrentView() const { return _correctCurrentView; }
    Qv::Image::Channel getSTMapUChannel() const { return _stMapU; }
    Qv::Image::Channel getSTMapVChannel() const { return _stMapV; }

protected:
    void _validate(bool forReal) override;
    void _request(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels, int count) override;

private:
    void enableLocalKnobs(bool localAlignment);
    void enableOffsetKnobs(bool fixParallax, bool lockOffset);
    void enableScaleKnobs(bool scaleToFit, bool lockScale);
    void connectBlurOp();
    // Split 0, 1 or 2 of the source (own view, left view, right view) as an image op, or null.
    Qv::Image::Iop* sourceInView(int split) const;
    // Rebuilds the sampler for the output context: the identity without a view pair, for a view outside
    // it, without a global correction from the data provider or after an interruption.
    void setupSampleCalls();
    // The first op at the context the viewer shows, validated (for real or not); false for a view outside
    // the pair.
    bool gotoViewedContext(bool forReal);

    B_VerticalAlignerDataProvider _dataProvider;
    B_VerticalAlignerSampler _sampler;
    B_VerticalAlignerRowEngine _rows{_sampler};
    std::unique_ptr<Qv::Image::Blur> _blurOp;
    Qv::Image::Channel _stMapU;
    Qv::Image::Channel _stMapV;
    bool _correctCurrentView = false;
    BinoqPluginKnobVals _knobVals;
    KnobValues _values;
    // The views the node executes in: the left view of its pair (one set per node).
    std::set<int> _executeViews;
};

} // namespace Zelkor::Binoq
