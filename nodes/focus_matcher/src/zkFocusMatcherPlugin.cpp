// Registration of B_FocusMatcher with the host when the plug-in is loaded. The focus-matching, picture-builder,
// matching-filter and image-operation kernels the node launches register themselves with the framework from
// the units that define them, which this plug-in links.

#include "zkFocusMatcher.h"

#include "KRP/Library.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

std::string const nameString = [] {
    FlarqLibrary_ABI_0_1_001();
    return std::string("B_FocusMatcher") + "4" + "_" + "0";
}();

} // namespace

char const* const kClassName = nameString.c_str();

Qv::Image::Op::Description const B_FocusMatcher::description(kClassName, FocusMatcherPluginCreate);

} // namespace Zelkor::Binoq
