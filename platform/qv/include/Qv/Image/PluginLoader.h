#pragma once

#include <string>
#include <vector>

namespace Qv::Image {

// Loads node plug-ins (shared objects whose static initialisers register Op::Descriptions).
// A plug-in is opened with dlopen(RTLD_NOW | RTLD_LOCAL) and kept loaded for the life of the process.
// It is refused, closed and reported when it cannot be opened, registers no node class, or a class it
// registers is refused (duplicate name, other interface version; its other classes are then removed
// again). A refused file is refused with the same reason when it is loaded again. Loading never throws.
// Files never opened before are first opened in a helper process (`qv-plugin-probe`, beside the
// library), so that one whose initialisation crashes or ends the process is refused instead of ending
// the host.
class PluginLoader {
public:
  struct Failure {
    std::string file;
    std::string reason;
  };

  // Loads one file; answers false and fills failure when it is refused. A file loaded before is
  // accepted again without reopening it.
  static bool load(const std::string& file, Failure* failure = nullptr);
  // Loads every "*.so" file directly in each folder (sorted by name); missing folders are skipped.
  // Answers the failures.
  static std::vector<Failure> loadFolders(const std::vector<std::string>& folders);
  // The folders of a colon-separated path list (empty entries dropped).
  static std::vector<std::string> splitPath(const std::string& pathList);
  // Class names registered by a loaded file.
  static std::vector<std::string> classesOf(const std::string& file);
};

} // namespace Qv::Image
