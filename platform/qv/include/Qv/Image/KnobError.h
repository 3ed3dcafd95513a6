#pragma once

#include <stdexcept>
#include <string>

namespace Qv::Image {

// A knob value that cannot be used: a wrong type, an unknown option text or view, a wrong number of
// elements, a value that is not finite, or a knob declared with a store type that does not fit its
// kind. what() is a plain message that names the knob and, where there is one, the value, e.g.
//   knob "mode": "Foo" is not one of its options ("None", "Source Alpha")
class KnobError : public std::runtime_error {
public:
  // knob may be empty for errors that concern no single knob (an unknown knob name); then the message
  // is the problem alone.
  KnobError(const std::string& knob, const std::string& problem);

  // The knob's name, empty when the error concerns no single knob.
  const std::string& knob() const { return _knob; }

private:
  std::string _knob;
};

} // namespace Qv::Image
