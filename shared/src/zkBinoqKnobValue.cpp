/*
 * Reads one number from a named knob by sending it a host request, treating a refusal or a
 * standard exception as failure.
 */
#include "zkBinoqKnobValue.h"

#include <Qv/Image/Knob.h>
#include <Qv/Image/Op.h>

#include <exception>

namespace Zelkor::Binoq {

bool ReadKnobValue(const Qv::Image::Op& node, const char* name, int index, double& value)
{
  Qv::Image::Knob* knob = node.knob(name);
  if (knob == nullptr) {
    return false;
  }
  // Slot 0 passes the index in and slot 1 brings the value back.
  double record[2] = {static_cast<double>(index), 0.0};
  try {
    if (knob->request(Qv::Image::KnobRequestReadValue, record) == 0) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  value = record[1];
  return true;
}

} // namespace Zelkor::Binoq
