#pragma once

#include <string>
#include <vector>

namespace Qv::Image {

// A pop-up menu a node shows in the viewer (ViewerContext::menu). Entries have an id the node chooses,
// a text, an optional shortcut key code (shown only) and an enabled state.
class Menu {
public:
  struct Entry {
    int id;
    std::string text;
    int shortcut;
    bool enabled;
  };

  // Adds an entry (enabled); an id already there is replaced.
  void add(int id, const std::string& text, int shortcut = 0);
  void enable(int id, bool enabled = true);
  void disable(int id) { enable(id, false); }
  bool isEnabled(int id) const;
  const std::vector<Entry>& entries() const { return _entries; }
  const Entry* find(int id) const;

private:
  std::vector<Entry> _entries;
};

} // namespace Qv::Image
