#pragma once

// Host node classes for the tests, registered with the host under these class names:
//   "BinoqTestStereo": a toolset node with the common knobs (the view pair included); its pre-validation
//     runs the stereo-view checks and its hash adds the views.
//   "BinoqTestVersionOnly": a toolset node with the three interface knobs only (no view pair).
//   "TextureMap": a host node that happens to carry the three interface knobs.
//   "BinoqTestPlain": a host node without knobs.
// Each takes one optional input.

#include "binoq/zkBinoqPluginBase.h"

#include <Qv/Image/Op.h>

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

} // namespace Zelkor::Binoq::Testing
