#include "Qv/Image/PluginLoader.h"

#include "DescriptionRegistry.h"
#include "PluginProbe.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace Qv::Image {

namespace {

struct LoadedFiles {
  std::mutex lock;
  std::map<std::string, std::vector<std::string>> classes;  // canonical file -> its classes
  // Canonical file -> why it was refused once it was opened. Its code stays mapped, so its static
  // initialisers never run again: a later load gives the same answer without reopening it.
  std::map<std::string, std::string> refused;
};

LoadedFiles& loaded() {
  static LoadedFiles files;
  return files;
}

std::string canonical(const std::string& file) {
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  return ec ? file : path.string();
}

bool refuse(PluginLoader::Failure* failure, const std::string& file, const std::string& reason) {
  if (failure) *failure = {file, reason};
  return false;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Loads a file whose probe answered `probed` (why it must be refused, if so). Called under the lock.
bool loadProbed(LoadedFiles& files, const std::string& file, const std::string& path,
                const std::optional<std::string>& probed, PluginLoader::Failure* failure) {
  if (probed) {
    files.refused[path] = *probed;
    return refuse(failure, file, *probed);
  }
  auto& registry = DescriptionRegistry::instance();
  registry.beginLoad(path);
  dlerror();
  // A plug-in's code stays mapped for the life of the process, even when it is refused: its static
  // initialisers may already have handed functions to shared registries (kernels, descriptions).
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  const char* openError = handle ? nullptr : dlerror();
  const std::string openErrorText = openError ? openError : "the file could not be opened";
  DescriptionRegistry::LoadOutcome outcome = registry.endLoad();

  if (!handle) return refuse(failure, file, openErrorText);
  if (!outcome.rejected.empty() || outcome.accepted.empty()) {
    registry.remove(outcome.accepted);
    dlclose(handle);
    const std::string reason = outcome.rejected.empty() ? "the file registers no node class" : join(outcome.rejected);
    files.refused[path] = reason;
    return refuse(failure, file, reason);
  }
  files.classes[path] = outcome.accepted;
  return true;
}

// Loads the files in order, probing those never opened before in one helper first; answers the
// failures.
std::vector<PluginLoader::Failure> loadAll(const std::vector<std::string>& fileList) {
  auto& files = loaded();
  std::lock_guard<std::mutex> guard(files.lock);
  std::vector<std::string> paths, toProbe;
  for (const std::string& file : fileList) {
    const std::string path = canonical(file);
    paths.push_back(path);
    std::error_code ec;
    if (!files.classes.count(path) && !files.refused.count(path) && std::filesystem::is_regular_file(path, ec) &&
        std::find(toProbe.begin(), toProbe.end(), path) == toProbe.end())
      toProbe.push_back(path);
  }
  const std::vector<std::optional<std::string>> probed = ProbePlugins(toProbe);

  std::vector<PluginLoader::Failure> failures;
  for (std::size_t i = 0; i < fileList.size(); ++i) {
    const std::string& file = fileList[i];
    const std::string& path = paths[i];
    PluginLoader::Failure failure;
    if (files.classes.count(path)) continue;
    if (auto it = files.refused.find(path); it != files.refused.end()) {
      failures.push_back({file, it->second});
      continue;
    }
    const auto at = std::find(toProbe.begin(), toProbe.end(), path);
    if (at == toProbe.end()) {
      failures.push_back({file, "no such file"});
      continue;
    }
    if (!loadProbed(files, file, path, probed[std::size_t(at - toProbe.begin())], &failure)) failures.push_back(failure);
  }
  return failures;
}

} // namespace

bool PluginLoader::load(const std::string& file, Failure* failure) {
  const std::vector<Failure> failures = loadAll({file});
  if (failures.empty()) return true;
  return refuse(failure, failures.front().file, failures.front().reason);
}

std::vector<PluginLoader::Failure> PluginLoader::loadFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> files;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    std::vector<std::string> inFolder;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      const auto& p = it->path();
      if (p.extension() == ".so" && it->is_regular_file(ec)) inFolder.push_back(p.string());
    }
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return loadAll(files);
}

std::vector<std::string> PluginLoader::splitPath(const std::string& pathList) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= pathList.size()) {
    const std::size_t end = std::min(pathList.find(':', start), pathList.size());
    if (end > start) folders.push_back(pathList.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::vector<std::string> PluginLoader::classesOf(const std::string& file) {
  auto& files = loaded();
  std::lock_guard<std::mutex> guard(files.lock);
  auto it = files.classes.find(canonical(file));
  return it == files.classes.end() ? std::vector<std::string>() : it->second;
}

} // namespace Qv::Image
