#pragma once

// Turns the exception being handled into a node error.

#include "Qv/Image/Box.h"
#include "Qv/Image/Op.h"

#include <exception>
#include <new>
#include <string>

namespace Qv::Image {

// Call inside a catch block only. Sets op's error from the exception being handled: a memory failure
// names the size of the image being made (box), a standard exception gives its text, anything else
// "unknown failure while " and the activity.
inline void reportCurrentFailure(Op& op, const Box& box, const char* activity) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    op.error("not enough memory for a " + std::to_string(box.w()) + " x " + std::to_string(box.h()) + " image");
  } catch (const std::exception& e) {
    op.error(e.what());
  } catch (...) {
    op.error(std::string("unknown failure while ") + activity);
  }
}

} // namespace Qv::Image
