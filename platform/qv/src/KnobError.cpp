/*
 * Builds an error text such as knob "size": is not a number, or the bare problem when no knob is
 * named.
 */
#include "Qv/Image/KnobError.h"

namespace Qv::Image {

namespace {

std::string messageOf(const std::string& knob, const std::string& problem) {
  if (knob.empty()) return problem;
  return "knob \"" + knob + "\": " + problem;
}

} // namespace

KnobError::KnobError(const std::string& knob, const std::string& problem)
    : std::runtime_error(messageOf(knob, problem)), _knob(knob) {}

} // namespace Qv::Image
