#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Tembra::Testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // The names of the entries of the folder, sorted.
  std::vector<std::string> entries() const { return List(path_); }
  // The names of the entries of any folder, sorted; empty when it does not exist.
  static std::vector<std::string> List(const std::filesystem::path& folder);

private:
  std::filesystem::path path_;
};

}  // namespace Tembra::Testing
