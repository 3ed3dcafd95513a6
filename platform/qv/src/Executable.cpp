#include "Qv/Image/Executable.h"

namespace Qv::Image {

// Out of line so that the class has one type identity across plug-ins.
Executable::~Executable() = default;

void Executable::execute(const OutputContext&) { execute(); }

} // namespace Qv::Image
