#include "zkTestNodes.h"

namespace Zelkor::Binoq::Testing {
namespace {

template <class T> Qv::Image::Op* Make(Qv::Image::Node* node)
{
  return new T(node);
}

const Qv::Image::Op::Description kStereo("BinoqTestStereo", &Make<StereoTestNode>);
const Qv::Image::Op::Description kVersionOnly("BinoqTestVersionOnly", &Make<VersionOnlyTestNode>);
const Qv::Image::Op::Description kTextureMap("TextureMap", &Make<TextureMapTestNode>);
const Qv::Image::Op::Description kPlain("BinoqTestPlain", &Make<PlainTestNode>);

} // namespace
} // namespace Zelkor::Binoq::Testing
