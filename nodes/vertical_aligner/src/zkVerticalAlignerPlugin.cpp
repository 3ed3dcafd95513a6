// Registration of B_VerticalAligner with the host when the plug-in is loaded. The node keeps no effect
// store (the framework's default factory makes none).

#include "zkVerticalAligner.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

const std::string nameString = std::string("B_VerticalAligner") + "4" + "_" + "0";

Qv::Image::Op* c(Qv::Image::Node* node)
{
    return new B_VerticalAligner(node);
}

const Qv::Image::Op::Description d(nameString.c_str(), c);

} // namespace

const char* const kVerticalAlignerClassName = nameString.c_str();

} // namespace Zelkor::Binoq
