#pragma once

#include <binoq/zkBinoqPluginBase.h>
#include <binoq/zkMatrixTypes.h>

#include <framework/zkZYKIopPlugin.h>

#include <string>

namespace Zelkor::Binoq {

// The node frame of B_DisparityToDepth and B_DepthToDisparity: input 0 carries the images, input 1 the
// host camera of the rig (one camera per view). The node produces its planes only in the two views of
// "Views to Use"; every other view, and every channel it does not produce, passes through from input 0.
//
// Splits: input 0 is fetched in the rendered view (split 0), the pair's left view (split 1) and its right
// view (split 2); input 1 in the left (split 0) and right (split 1) view. The whole region of definition
// (input 0's box in the rendered view) is computed at once.
//
// Failures are raised out of process (a text), so the framework reports each once per render hash.
class DepthConversionNode : public Zelkor::Support::ZYK::IopPlugin {
public:
    enum Split { kRenderedView = 0, kLeftView = 1, kRightView = 2 };

    static constexpr const char* kCameraMissing = "Camera input not connected";

    DepthConversionNode(Qv::Image::Node* node, const char* imageLabel, Component::PlaneEnum produced);

    const char* node_help() const override;
    int split_input(int input) const override;
    const Qv::Image::OutputContext& inputContext(int input, int split, Qv::Image::OutputContext& context) const override;
    void setOutputContext(const Qv::Image::OutputContext& context) override;
    void append(Qv::Image::Hash& hash) override;
    void effectKnobs(Qv::Image::Knob_Closure& f) override;
    bool getRegionOfInterest(int input, ZkRectI& box) override;

protected:
    void _validate(bool forReal) override;

    // Whether the 1-based host view is the pair's left view.
    bool isLeftView(int view) const { return view == knobVals.getLeftView() + 1; }
    // The image on split (left or right view) of input 0, or null.
    Qv::Image::Iop* imageInput(Split split) const;
    // Its bounding box as an inclusive rectangle; (0, 0, 0, 0) when the split holds no image.
    ZkRectI imageBox(Split split) const;
    // The pixel projections of the left and the right camera; throws kCameraMissing when either is
    // missing, not a camera or not finite.
    void fetchProjections(Matrix34d& left, Matrix34d& right);

    BinoqPluginKnobVals knobVals;

private:
    Component::PlaneEnum _produced;
};

} // namespace Zelkor::Binoq
