#pragma once

// B_DisparityViewer: shows the disparity that arrives with its "Source" as an RGBA image, in one of three
// displays chosen by "Display": arrows on a grid over the source ("Disparity Vectors"), a chart of the
// parallax with the limit zones and a labelled axis ("Parallax Histogram"), or the source with every
// pixel beyond the parallax limits tinted ("Parallax Violation").
//
// The disparity is that of the left view of "Views to Use": disparityR (left to right) on the left view's
// pixels and disparityL (right to left) read in the left view too; the parallax of the right view is the
// right-to-left disparity negated. Every render computes the whole format of the Source on the CPU; the
// percent parallax limits are the masters, the pixel limits follow them for the Source's width.

#include <displays/zkViewerDisplays.h>
#include <framework/zkZYKIopPlugin.h>

#include <binoq/zkBinoqPluginBase.h>

#include <Qv/Image/Op.h>

#include <string>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_DisparityViewer4_0".
extern const char* const kDisparityViewerClassName;

class B_DisparityViewer : public Zelkor::Support::ZYK::IopPlugin {
public:
    static const Qv::Image::Op::Description description;

    explicit B_DisparityViewer(Qv::Image::Node* node);

    const char* Class() const override { return kDisparityViewerClassName; }
    const char* node_help() const override;
    const char* getEffectName() const override { return "B_DisparityViewer"; }
    std::string getEffectDescription() const override;
    void append(Qv::Image::Hash& hash) override;

    bool getFramesNeeded(int frame) override;
    // The left and then the right view of "Views to Use" ((0, 0) when they cannot be resolved).
    bool getViewsNeeded(int view) override;
    void effectKnobs(Qv::Image::Knob_Closure& f) override;
    // Keeps the pixel limits in step with the percent limits and enables the knobs of the chosen display.
    int effectKnobChanged(Qv::Image::Knob* knob) override;
    // rgba and both disparity planes of the left view; rgba of every other view.
    unsigned long getInputPlanes(unsigned long planes, int input, double frame, int view) override;
    bool getRegionOfDefinition(ZkRectI& box) override;
    bool getRegionOfInterest(int input, ZkRectI& box) override;
    void process(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels) override;

    // Knob values, as the host writes them.
    BinoqPluginKnobVals pluginKnobVals;
    int display = 0;
    int histogramRange = 1;
    float histogramRangeMinPct = -2.5f;
    float histogramRangeMaxPct = 4.0f;
    float negativeParallaxLimitInPct = -1.0f;
    float positiveParallaxLimitInPct = 2.0f;
    float negativeParallaxLimitInPixels = -19.2f;
    float positiveParallaxLimitInPixels = 38.4f;
    float negativeViolationColour[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    float positiveViolationColour[4] = {0.0f, 1.0f, 0.0f, 0.5f};
    float disparityLColour[4] = {0.0f, 1.0f, 0.0f, 0.5f};
    float disparityRColour[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    bool showBothDirections = false;
    int spacing = 30;

    // The grid and the arrow end points of the last vector render.
    Zelkor::Viewer::DisparityPoints points;

protected:
    void _validate(bool forReal) override;

private:
    // The role of the rendered view within "Views to Use".
    Zelkor::Viewer::ViewRole viewRole(int view) const;
    void drawVectors(ZkTextureRGBAF& output, int view, double frame);
    // False, output untouched, below the chart's minimum size.
    bool drawHistogram(ZkTextureRGBAF& output, int view, double fetchTime);
    void drawViolations(ZkTextureRGBAF& output, int view, double fetchTime);
    // The parallax of the view: the x of the left view's disparity (left to right in the left view, right
    // to left otherwise), negated in the right view.
    void makeParallax(ZkTextureF& parallax, int view, double fetchTime);
    // Rewrites one limit knob from the other for the Source's width (PercentToPixels or PixelsToPercent);
    // nothing without a Source.
    void followLimit(const char* fromKnob, const char* toKnob, bool (*convert)(double width, double from, double& to));
    double sourceWidth() const;
    void enableKnobs();
};

// The create function registered with the host.
Qv::Image::Op* DisparityViewerPluginCreate(Qv::Image::Node* node);

} // namespace Zelkor::Binoq
