#pragma once

#include <string>
#include <vector>

namespace Zelkor::System {

// Appends every entry of the directory that is not itself a directory, by name, in the directory's own
// order; "." and ".." are never listed. With a suffix (its full stop included, ".txt"), only entries
// whose GetSuffix(name, '.') equals it are listed or entered. With recursive on, subdirectories
// (links to directories too) are listed in place of their entry as "sub/name", at any depth; a
// directory already on the current descent (a link cycle) is not entered again, and a subdirectory that
// cannot be opened adds nothing. False (names untouched) when the directory cannot be opened.
bool ListFilesInDirectory(std::string directory, std::vector<std::string>& names, std::string suffix,
                          bool recursive);

// Clears results, then appends, for each directory of the list in order, the matches of the pattern
// joined to it (Glob): the directory's entries whose names the pattern's last component matches, as
// paths. Empty entries are skipped; a directory that cannot be opened adds nothing.
void GlobFromPath(const std::string& pattern, const std::vector<std::string>& directories,
                  std::vector<std::string>& results);
void GlobFromPath(const std::string& pattern, const std::vector<const char*>& directories,
                  std::vector<std::string>& results);

} // namespace Zelkor::System
