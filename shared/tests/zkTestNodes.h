#pragma once

// Host node classes for the tests, registered with the host under these class names:
//   "BinoqTestStereo": a toolset node with the common knobs (the view pair included); its pre-validation
//     runs the stereo-view checks and its hash adds the views.
//   "BinoqTestVersionOnly": a toolset node with the three interface knobs only (no view pair).
//   "TextureMap": a host node that happens to carry the three interface knobs.
//   "BinoqTestPlain": a host node without knobs.
//   "BinoqTestImage": an image node without inputs whose format is its knobs "width", "height" and
//     "aspect" (default 2048 x 1556, 1).
//   "BinoqTestCameraUser": a node whose input 1 is split per view (offset 0 asks for view 1, offset 1 for
//     view 2); its validation calls the test's hook.
// The first four take one optional input.

#include "binoq/zkBinoqPluginBase.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/Op.h>
#include <Qv/Image/OutputContext.h>

#include <functional>

namespace Zelkor::Binoq::Testing {

class TestNode : public Qv::Image::Op {
public:
  explicit TestNode(Qv::Image::Node* node) : Qv::Image::Op(node) {}
  const char* node_help() const override { return "A test node."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 1; }

  BinoqPluginKnobVals vals;
};

class StereoTestNode : public TestNode {
public:
  using TestNode::TestNode;
  const char* Class() const override { return "BinoqTestStereo"; }
  void knobs(Qv::Image::Knob_Closure& f) override { AddBinoqPluginKnobs(f, vals); }
  int doPreValidate(Qv::Image::ViewerContext*, Qv::Image::PreValidateContext*) override
  {
    return PreValidateStereoViews(this, vals);
  }
  void append(Qv::Image::Hash& hash) override { AppendStereoViewsHash(hash, *this, vals); }
};

class VersionOnlyTestNode : public TestNode {
public:
  using TestNode::TestNode;
  const char* Class() const override { return "BinoqTestVersionOnly"; }
  void knobs(Qv::Image::Knob_Closure& f) override { AddBinoqVersionKnobs(f, vals); }
};

class TextureMapTestNode : public TestNode {
public:
  using TestNode::TestNode;
  const char* Class() const override { return "TextureMap"; }
  void knobs(Qv::Image::Knob_Closure& f) override { AddBinoqVersionKnobs(f, vals); }
};

class PlainTestNode : public TestNode {
public:
  using TestNode::TestNode;
  const char* Class() const override { return "BinoqTestPlain"; }
};

class ImageTestNode : public Qv::Image::Iop {
public:
  explicit ImageTestNode(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
  const char* Class() const override { return "BinoqTestImage"; }
  const char* node_help() const override { return "A test image."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }
  void knobs(Qv::Image::Knob_Closure& f) override;
  void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

protected:
  void _validate(bool forReal) override;

private:
  int _width = 2048;
  int _height = 1556;
  double _aspect = 1.0;
};

class CameraUserTestNode : public Qv::Image::Op {
public:
  explicit CameraUserTestNode(Qv::Image::Node* node) : Qv::Image::Op(node) {}
  const char* Class() const override { return "BinoqTestCameraUser"; }
  const char* node_help() const override { return "A test node with a camera input."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 2; }
  int split_input(int n) const override { return n == 1 ? 2 : 1; }
  const Qv::Image::OutputContext& inputContext(int n, int offset, Qv::Image::OutputContext& context) const override;

  // Called from every validation of a node of this class, render copies included.
  static std::function<void(Qv::Image::Op&)> onValidate;

protected:
  void _validate(bool forReal) override;
};

} // namespace Zelkor::Binoq::Testing
