/*
 * Keeps menu entries in insertion order with one entry per id; enabling or querying an unknown id
 * does nothing or answers false.
 */
#include "Qv/Image/Menu.h"

namespace Qv::Image {

void Menu::add(int id, const std::string& text, int shortcut) {
  for (Entry& e : _entries)
    if (e.id == id) {
      // Replacing in place keeps the position but enables the entry again.
      e = {id, text, shortcut, true};
      return;
    }
  _entries.push_back({id, text, shortcut, true});
}

void Menu::enable(int id, bool enabled) {
  for (Entry& e : _entries)
    if (e.id == id) e.enabled = enabled;
}

bool Menu::isEnabled(int id) const {
  const Entry* e = find(id);
  return e && e->enabled;
}

const Menu::Entry* Menu::find(int id) const {
  for (const Entry& e : _entries)
    if (e.id == id) return &e;
  return nullptr;
}

} // namespace Qv::Image
