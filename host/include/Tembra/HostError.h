#pragma once

#include <stdexcept>
#include <string>

namespace Tembra {

// The failure of a host operation on user input: a script, an image file, a command-line argument.
// what() is a complete message for the user, naming the file, node, knob or value at fault.
class HostError : public std::runtime_error {
public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace Tembra
