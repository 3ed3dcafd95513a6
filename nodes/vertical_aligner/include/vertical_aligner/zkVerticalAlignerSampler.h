#pragma once

// The correction of a B_VerticalAligner for one output context, and the mapping of points through it.
//
// The correction of a view is, from source to output (the forward mapping):
//   1. the view's global correction: the output warp W of its alignment sampler, then, with the vertical
//      skew bit, the forward skew term (only for a view that alignWhat corrects);
//   2. with scaleToFit, a zoom by `scale` about the centre of the view's format box (every view);
//   3. with fixParallax, a horizontal shift (only for a corrected view): the left view by
//      -offset * viewFactor, the right view by +offset * viewFactor.
// The inverse mapping runs the three steps backwards (the skew term's inverse offsets, then the input
// sample matrix M). viewFactor is 0.5 when both views are corrected, else 1.
//
// Local alignment then moves every sample of a corrected view vertically by
//   dy = (y - y') * localCorrection * viewFactor,
// where y is the output row and y' the output row of the sample's match in the other view, found through
// the blurred disparity of the source in the left view of the pair.
//
// "This view" is the view the sampler was set up for, "the other view" the other view of the pair.
// Positions are host pixel coordinates (pixel (i, j) covers (i, j) to (i + 1, j + 1), y up).
//
// Set-up happens on the host's thread during validation; every other operation only reads the sampler
// and may run on several worker threads at once.

#include "vertical_aligner/zkVerticalAlignerSettings.h"

#include "binoq/zkBinoqAlignmentSampler.h"

#include <Qv/Image/Box.h>
#include <Qv/Image/Channel.h>
#include <Qv/Image/ChannelSet.h>
#include <Qv/Image/Filter.h>

namespace Qv::Image {
class InterestRatchet;
class Iop;
class Pixel;
} // namespace Qv::Image

namespace Zelkor::Binoq {

class B_VerticalAlignerSampler {
public:
  // The identity: no view corrected, local alignment, zoom and offset off.
  B_VerticalAlignerSampler();

  // The ops the sampler reads disparity from (not owned; either may be null): the disparity source (the
  // source in the left view of the pair) and its blur (the node's blur op, for local alignment). Both
  // must be validated and asked for the disparity channels before rows are computed.
  void setDisparitySources(Qv::Image::Iop* disparity, Qv::Image::Iop* blurredDisparity);

  // Back to the identity, as the constructor leaves it (the disparity sources are kept). A set-up that
  // has no correction for the view (no view pair, a view outside it, no analysis) ends here.
  void reset();
  // Rebuilds the correction of the rendered view from the global corrections of the pair's two views.
  void setup(const B_VerticalAlignerSettings& settings, const BinoqAlignmentSampler& left,
             const BinoqAlignmentSampler& right);
  // False after reset(): the mappings are the identity and no disparity channels are assigned.
  bool isSetUp() const { return _setUp; }

  // Copy of the knob localCorrection (1 until the first complete set-up).
  float localCorrection() const { return _localCorrection; }
  // The global corrections of the pair's left and right view.
  const BinoqAlignmentSampler& leftSampler() const { return _thisIsLeft ? _thisSampler : _otherSampler; }
  const BinoqAlignmentSampler& rightSampler() const { return _thisIsLeft ? _otherSampler : _thisSampler; }
  // Disparity defined on this view's pixels (left view: channels 12, 13; right view: 10, 11); none before
  // a complete set-up.
  const Qv::Image::ChannelSet& thisDisparityChannels() const { return _thisDisparityChannels; }

  // Inverse mappings: the source position that an output position samples (float forms compute in
  // double and round at the end).
  void calculateInputSample(float x, float y, float& xs, float& ys) const;
  void calculateInputSample(double x, double y, double& xs, double& ys) const;
  void calculateOtherViewInputSample(float x, float y, float& xs, float& ys) const;
  void calculateOtherViewInputSample(double x, double y, double& xs, double& ys) const;
  // Forward mappings: the output position of a source position.
  void calculateOutputPoint(double x, double y, double& xo, double& yo) const;
  void calculateOtherViewOutputPoint(double x, double y, double& xo, double& yo) const;

  // A box through the inverse (input box) or forward (output box) mapping of this view: each side from
  // the two corners on that side, rounded outward.
  void calculateInputBBox(Qv::Image::Box& result, const Qv::Image::Box& box) const;
  void calculateOutputBBox(Qv::Image::Box& result, const Qv::Image::Box& box) const;
  // The box inside the image of `box` under one global correction (output warp and forward skew only):
  // each side the inner value of its two corners, rounded outward.
  static void calculateInnerBBox(Qv::Image::Box& result, const BinoqAlignmentSampler& sampler,
                                 const Qv::Image::Box& box);

  // Where the output position (x, y) of this view samples the source, local alignment included; dy is
  // the vertical local correction (0 unless this view is corrected and local alignment is on).
  void calculateSamplePoint(float x, float y, float& xs, float& ys, float& dy,
                            Qv::Image::InterestRatchet* ratchet) const;
  // The same, but dy is computed whenever local alignment is on, also for a view that is not corrected
  // (ys still moves only in a corrected view).
  void calculateSamplePointForDisparity(float x, float y, float& xs, float& ys, float& dy,
                                        Qv::Image::InterestRatchet* ratchet) const;
  // The same computation for the other view of the pair at the output position (x, y).
  void calculateOtherViewSampleForDisparity(float x, float y, float& xs, float& ys, float& dy,
                                            Qv::Image::InterestRatchet* ratchet) const;

  // The disparity vector of this view (and of the other view) at the output position (x, y), leading to
  // the output position of the match in the other view with both views' correction applied. (0, 0)
  // without a disparity source.
  void calculateAlignedDisparity(float x, float y, float& dx, float& dy, Qv::Image::InterestRatchet* ratchet) const;
  void calculateAlignedDisparityForOtherView(float x, float y, float& dx, float& dy,
                                             Qv::Image::InterestRatchet* ratchet) const;
  // Fills the disparity channels the pixel holds: this view's vector into thisDisparityX/Y, the other
  // view's into otherDisparityX/Y. Before a complete set-up every disparity channel of the pixel is 0.
  void calculateAlignedDisparity(float x, float y, Qv::Image::Pixel& pixel) const;
  // Fills the motion channels (6, 7 and 8, 9) the pixel holds with the motion of `source` (the source in
  // this view) at the corrected position, its end point corrected in the same way.
  void calculateAlignedMotion(Qv::Image::Iop& source, float x, float y, Qv::Image::Pixel& pixel) const;

  // The zoom about the format centre that keeps both views' corrected source over their frames: the
  // largest of the edge ratios of both views and 1. `offset` is the whole parallax offset (0 without
  // fixParallax), taken by the left view as +offset and by the right view as -offset. A ratio whose
  // inner edge lies on the centre or beyond it is left out.
  float calculateScaleCorrection(const Qv::Image::Box& leftData, const Qv::Image::Box& leftFormat,
                                 const Qv::Image::Box& rightData, const Qv::Image::Box& rightFormat,
                                 float offset) const;
  // The parallax offset that keeps, at the fix point (fx, fy) of this view's output (zoom applied, no
  // offset), the parallax the source has there: the disparity of `leftSource` (the source in the left view
  // of the pair) is asked for and sampled at the fix point's source position. False, with `offset`
  // untouched, when the source has no disparity of this view there.
  bool calculateOffsetCorrection(Qv::Image::Iop& leftSource, float fx, float fy, bool scaleToFit, float scale,
                                 float& offset) const;

private:
  // What distinguishes the two views of the pair in the sampler's operations: this view (true) or the
  // other view (false).
  struct ViewRole {
    const BinoqAlignmentSampler& correction;
    const BinoqAlignmentSampler& opposite;  // the correction of the other view of the two
    bool aligned;
    double shift;  // the horizontal shift of the parallax offset
    const Qv::Image::ChannelSet& disparityChannels;
    Qv::Image::Channel disparityX;
    Qv::Image::Channel disparityY;
  };
  ViewRole role(bool thisView) const;

  void inverseMapping(const ViewRole& view, double& x, double& y) const;
  // The same from single precision: computed in double, rounded at the end.
  void inverseMapping(const ViewRole& view, float x, float y, float& xs, float& ys) const;
  void forwardMapping(const ViewRole& view, double& x, double& y) const;
  // The sample point of the view with local alignment: dy computed when local alignment is on (and, with
  // onlyWhenAligned, the view is corrected); ys moved by it only in a corrected view.
  void samplePoint(const ViewRole& view, bool onlyWhenAligned, float x, float y, float& xs, float& ys, float& dy,
                   Qv::Image::InterestRatchet* ratchet) const;
  // dy of local alignment at the source position (xs, ys) of output row y, from the blurred disparity of
  // the view and the other view's correction.
  float localShift(const ViewRole& view, float xs, float ys, float y, Qv::Image::InterestRatchet* ratchet) const;
  // The view's disparity at the output position (x, y) leading to its match's output position.
  void alignedDisparity(bool thisView, float x, float y, float& dx, float& dy,
                        Qv::Image::InterestRatchet* ratchet) const;

  Qv::Image::Iop* _disparity = nullptr;
  Qv::Image::Iop* _blurredDisparity = nullptr;
  mutable Qv::Image::Filter _disparityFilter;
  bool _setUp = false;
  bool _thisIsLeft = true;
  bool _alignThisView = false;
  bool _alignOtherView = false;
  bool _localAlignment = false;
  bool _fixParallax = false;
  bool _scaleToFit = false;
  float _viewFactor = 1.0f;
  float _localCorrection = 1.0f;
  float _viewOffset = 0.0f;
  float _scale = 1.0f;
  BinoqAlignmentSampler _thisSampler;
  BinoqAlignmentSampler _otherSampler;
  Qv::Image::ChannelSet _thisDisparityChannels;
  Qv::Image::Channel _thisDisparityX = Qv::Image::Chan_Black;
  Qv::Image::Channel _thisDisparityY = Qv::Image::Chan_Black;
  Qv::Image::ChannelSet _otherDisparityChannels;
  Qv::Image::Channel _otherDisparityX = Qv::Image::Chan_Black;
  Qv::Image::Channel _otherDisparityY = Qv::Image::Chan_Black;
};

} // namespace Zelkor::Binoq
