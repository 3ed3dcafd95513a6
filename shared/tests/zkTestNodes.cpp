/*
 * Registers the test node classes with the host and defines the members that the header leaves
 * open. Registration happens in the constructors of the static descriptions, so it takes effect
 * when this code is loaded, without any call from a test.
 */
#include "zkTestNodes.h"

#include <Qv/Image/KnobDeclarations.h>

namespace Zelkor::Binoq::Testing {
namespace {

// Gives each class a plain function whose address the description can hold; the host calls it to
// create the op for a node.
template <class T> Qv::Image::Op* Make(Qv::Image::Node* node)
{
  return new T(node);
}

const Qv::Image::Op::Description kStereo("BinoqTestStereo", &Make<StereoTestNode>);
const Qv::Image::Op::Description kVersionOnly("BinoqTestVersionOnly", &Make<VersionOnlyTestNode>);
const Qv::Image::Op::Description kTextureMap("TextureMap", &Make<TextureMapTestNode>);
const Qv::Image::Op::Description kPlain("BinoqTestPlain", &Make<PlainTestNode>);
const Qv::Image::Op::Description kImage("BinoqTestImage", &Make<ImageTestNode>);
const Qv::Image::Op::Description kCameraUser("BinoqTestCameraUser", &Make<CameraUserTestNode>);

} // namespace

void ImageTestNode::knobs(Qv::Image::Knob_Closure& f)
{
  Qv::Image::IntKnob(f, &_width, "width");
  Qv::Image::IntKnob(f, &_height, "height");
  Qv::Image::DoubleKnob(f, &_aspect, "aspect");
}

void ImageTestNode::engine(int, int, int, const Qv::Image::ChannelSet&, Qv::Image::Row&) {}

void ImageTestNode::_validate(bool)
{
  info_.setFormat(Qv::Image::Format(_width, _height, _aspect));
  info_.set(Qv::Image::Box(0, 0, _width, _height));
}

std::function<void(Qv::Image::Op&)> CameraUserTestNode::onValidate;

const Qv::Image::OutputContext& CameraUserTestNode::inputContext(int n, int offset,
                                                                 Qv::Image::OutputContext& context) const
{
  // Starts from the node's own context, so everything but the view, such as the frame, carries
  // over to the input.
  context = outputContext();
  if (n == 1) {
    context.setView(offset + 1);
  }
  return context;
}

void CameraUserTestNode::_validate(bool)
{
  // The hook is empty until a test sets it, and calling an empty std::function throws.
  if (onValidate) {
    onValidate(*this);
  }
}
} // namespace Zelkor::Binoq::Testing
