/*
 * Makes a uniquely named folder for a test, deletes it with its contents on destruction, and lists
 * folders in an order independent of the file system.
 */
#include "TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace Tembra::Testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tembra-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The overload taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::List(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code status;
  if (!std::filesystem::is_directory(folder, status)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Tembra::Testing
