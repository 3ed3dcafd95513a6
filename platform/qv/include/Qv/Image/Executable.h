#pragma once

#include "Qv/Image/OutputContext.h"

namespace Qv::Image {

// A node that does work of its own when the host runs it (a file writer): the host validates it for
// a context, then calls execute with that context. Failures are reported with Op::error (or thrown;
// the host turns an exception into the node's error).
class Executable {
public:
  virtual ~Executable();
  virtual void execute(const OutputContext& context) = 0;
};

} // namespace Qv::Image
