// Registration of B_VectorGenerator with the host when the plug-in is loaded. The solver, picture-builder and
// image-operation kernels the node launches register themselves with the framework from the units that define
// them, which this plug-in links.

#include "zkVectorGenerator.h"

#include "KRP/Library.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

std::string const nameString = [] {
    FlarqLibrary_ABI_0_1_001();
    return std::string("B_VectorGenerator") + "4" + "_" + "0";
}();

} // namespace

char const* const kClassName = nameString.c_str();

Qv::Image::Op::Description const B_VectorGenerator::description(kClassName, VectorGeneratorPluginCreate);

} // namespace Zelkor::Binoq
