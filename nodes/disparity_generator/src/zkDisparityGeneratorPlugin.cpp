// Registration of B_DisparityGenerator with the host when the plug-in is loaded. The solver's and the image
// operations' kernels register themselves with the framework from the units that define them, which this
// plug-in links.

#include "zkDisparityGenerator.h"

#include "KRP/Library.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

std::string const nameString = [] {
    FlarqLibrary_ABI_0_1_001();
    return std::string("B_DisparityGenerator") + "4" + "_" + "0";
}();

} // namespace

char const* const kClassName = nameString.c_str();

Qv::Image::Op::Description const B_DisparityGenerator::description(kClassName, DisparityGeneratorPluginCreate);

} // namespace Zelkor::Binoq
