#pragma once

namespace Qv::Image {

// The running host application.
class Application {
public:
  // True when the host runs with its graphical interface. The command-line host has none.
  static bool IsGUIActive() { return false; }
};

} // namespace Qv::Image
