/*
 * Tests a knob value against its inclusive range and, on failure, puts a worded error on the node.
 */
#include "binoq/zkBinoqAcceptedRange.h"

#include <Qv/Image/Op.h>

#include <sstream>

namespace Zelkor::Binoq {

std::string GetKnobOutOfRangeErrorMessage(const AcceptedKnobRange& range, double value)
{
  std::ostringstream text;
  text << '"' << range.label << "\" must be between " << range.min << " and " << range.max << " (it is " << value
       << ").";
  return text.str();
}

bool CheckKnobInAcceptedRange(Qv::Image::Op* node, const AcceptedKnobRange& range, double value)
{
  // A NaN fails both comparisons, so it is refused like any value outside the limits.
  if (value >= range.min && value <= range.max) {
    return true;
  }
  if (node != nullptr) {
    node->error(GetKnobOutOfRangeErrorMessage(range, value));
  }
  return false;
}

} // namespace Zelkor::Binoq
