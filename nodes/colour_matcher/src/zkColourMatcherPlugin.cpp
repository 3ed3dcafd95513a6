// Registration of B_ColourMatcher with the host when the plug-in is loaded. The picture-builder,
// matching-filter and image-operation kernels the node launches register themselves with the framework from
// the units that define them, which this plug-in links.

#include "zkColourMatcher.h"

#include "KRP/Library.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

std::string const nameString = [] {
    FlarqLibrary_ABI_0_1_001();
    return std::string("B_ColourMatcher") + "4" + "_" + "0";
}();

} // namespace

char const* const kClassName = nameString.c_str();

Qv::Image::Op::Description const B_ColourMatcher::description(kClassName, ColourMatcherPluginCreate);

} // namespace Zelkor::Binoq
