/*
 * Registers node classes by name so that ops can be made from them. Constructing an
 * Op::Description marks it with the plug-in file being loaded and offers it to the single
 * registry, which checks it and keeps a plain pointer. A load runs as beginLoad(), then the
 * constructors of the descriptions, then endLoad(), which hands back the accepted names and the
 * reasons for refusals. One mutex guards the registry's state.
 */
#include "DescriptionRegistry.h"

#include "Qv/Image/Op.h"

#include <algorithm>
#include <cstring>

namespace Qv::Image {

DescriptionRegistry& DescriptionRegistry::instance() {
  static DescriptionRegistry registry;
  return registry;
}

void Description::ctor2(const char* buildStamp) {
  compiled = buildStamp;
  plugin = DescriptionRegistry::instance().loadingFile();
}

Op::Description::Description(const char* name_, Constructor constructor_, const char* buildStamp)
    : constructor(constructor_) {
  // Must come before add(), which checks the compiled stamp and, on a name clash, reads the plugin
  // of the earlier entry.
  ctor2(buildStamp);
  add(name_);
}

bool Op::Description::add(const char* name_) {
  name = name_;
  return DescriptionRegistry::instance().add(this);
}

const Op::Description* Op::Description::find(const std::string& className) {
  return DescriptionRegistry::instance().find(className);
}

std::vector<std::string> Op::Description::classNames() { return DescriptionRegistry::instance().classNames(); }

const char* DescriptionRegistry::loadingFile() {
  std::lock_guard<std::mutex> guard(_lock);
  return _loading ? _loading->c_str() : "";
}

// Keeps the pointer itself, so a registered description must stay alive until remove() takes its
// name out.
bool DescriptionRegistry::add(const Op::Description* d) {
  std::lock_guard<std::mutex> guard(_lock);
  std::string reason;
  const std::string stamp = d->compiled ? d->compiled : "";
  const std::string version = QV_IMAGE_INTERFACE_VERSION;
  // The name is checked first because the later messages print it. The build stamp has to end with
  // the host's version: a stamp of 10 characters and a version of 3 are compared from position 7.
  if (!d->name || !*d->name)
    reason = "a node class has an empty name";
  else if (!d->constructor)
    reason = std::string("node class ") + d->name + " has no create function";
  else if (stamp.size() < version.size() || stamp.compare(stamp.size() - version.size(), version.size(), version) != 0)
    reason = std::string("node class ") + d->name + " is built for another host interface (build stamp \"" + stamp +
             "\", host " + version + ")";
  else if (auto it = _byName.find(d->name); it != _byName.end())
    reason = std::string("node class ") + d->name + " is already registered" +
             (*it->second->plugin ? std::string(" by ") + it->second->plugin : std::string(" by the host"));
  if (!reason.empty()) {
    // Outside a load there is no outcome to fill, so the false return is the only sign of a
    // refusal.
    if (_loading) _rejected.push_back(reason);
    return false;
  }
  _byName[d->name] = d;
  if (_loading) _accepted.push_back(d->name);
  return true;
}

const Op::Description* DescriptionRegistry::find(const std::string& name) const {
  std::lock_guard<std::mutex> guard(_lock);
  auto it = _byName.find(name);
  return it == _byName.end() ? nullptr : it->second;
}

std::vector<std::string> DescriptionRegistry::classNames() const {
  std::lock_guard<std::mutex> guard(_lock);
  std::vector<std::string> names;
  for (auto& [n, d] : _byName) names.push_back(n);
  return names;
}

void DescriptionRegistry::beginLoad(const std::string& file) {
  std::lock_guard<std::mutex> guard(_lock);
  _loading = std::make_unique<std::string>(file);
  _accepted.clear();
  _rejected.clear();
}

DescriptionRegistry::LoadOutcome DescriptionRegistry::endLoad() {
  std::lock_guard<std::mutex> guard(_lock);
  LoadOutcome outcome{std::move(_accepted), std::move(_rejected)};
  _accepted.clear();
  _rejected.clear();
  // The file name stays alive: descriptions keep pointing at it.
  _files.push_back(std::move(_loading));
  return outcome;
}

void DescriptionRegistry::remove(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> guard(_lock);
  for (auto& n : names) _byName.erase(n);
}

} // namespace Qv::Image
