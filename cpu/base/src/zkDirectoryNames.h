#pragma once

#include <string>
#include <vector>

namespace Zelkor::System {

// Appends the names of a directory's entries, "." and ".." skipped, in the order the system gives them;
// the directory is read whole and closed before returning. False (names untouched) when it cannot be
// opened.
bool ReadDirectoryNames(const std::string& directory, std::vector<std::string>& names);

} // namespace Zelkor::System
