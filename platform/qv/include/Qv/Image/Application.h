#pragma once

namespace Qv::Image {

// The running host application.
class Application {
public:
  // True when the host runs with its graphical interface (the command-line host: when asked to act as
  // one, `tembra --gui`); off by default. Services that only the interface uses (the channel cache of
  // the CPU nodes) check it.
  static bool IsGUIActive();
  static void setGUIActive(bool active);
};

} // namespace Qv::Image
