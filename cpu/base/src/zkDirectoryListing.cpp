/*
 * Lists the names in a directory, optionally with those below it, and collects glob matches over
 * several directories. Listed names are relative to the starting directory, each level of
 * recursion prefixing its own.
 */
#include "base/zkDirectoryListing.h"

#include "base/zkFileUtils.h"
#include "zkDirectoryNames.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace Zelkor::System {

namespace {

// A directory's identity: its device and inode numbers.
using DirectoryId = std::pair<dev_t, ino_t>;

// descent holds the directories on the path from the start to here, which keeps link cycles from
// recursing forever.
bool listInto(const std::string& directory, std::vector<std::string>& names, const std::string& suffix,
              bool recursive, std::vector<DirectoryId>& descent)
{
    std::vector<std::string> entries;
    if (!ReadDirectoryNames(directory, entries))
        return false;
    for (const std::string& name : entries) {
        // Runs before the type is known, so a subdirectory too must carry the suffix to be
        // entered.
        if (!suffix.empty() && GetSuffix(name, '.') != suffix)
            continue;
        struct stat status;
        // stat follows links, so a link to a directory counts as one; an entry it cannot resolve
        // is listed as a plain name.
        if (stat((directory + "/" + name).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            names.push_back(name);
            continue;
        }
        const DirectoryId id{status.st_dev, status.st_ino};
        if (!recursive || std::find(descent.begin(), descent.end(), id) != descent.end())
            continue;
        descent.push_back(id);
        std::vector<std::string> below;
        // An unreadable subdirectory is skipped without failing the whole listing.
        if (listInto(directory + "/" + name, below, suffix, recursive, descent))
            for (const std::string& entry : below)
                names.push_back(name + "/" + entry);
        // Removing the identity lets the same directory be listed again through a sibling link.
        descent.pop_back();
    }
    return true;
}

template <class Directories>
void globDirectories(const std::string& pattern, const Directories& directories, std::vector<std::string>& results)
{
    results.clear();
    for (const auto& entry : directories) {
        const std::string directory(entry);
        if (!directory.empty()) // an empty entry would search the root directory
            Glob(JoinPath(directory, pattern), results);
    }
}

} // namespace

bool ListFilesInDirectory(std::string directory, std::vector<std::string>& names, std::string suffix, bool recursive)
{
    std::vector<DirectoryId> descent;
    struct stat status;
    // Records the start itself, so a link below leading back to it is not entered.
    if (stat(directory.c_str(), &status) == 0)
        descent.push_back({status.st_dev, status.st_ino});
    return listInto(directory, names, suffix, recursive, descent);
}

void GlobFromPath(const std::string& pattern, const std::vector<std::string>& directories,
                  std::vector<std::string>& results)
{
    globDirectories(pattern, directories, results);
}

void GlobFromPath(const std::string& pattern, const std::vector<const char*>& directories,
                  std::vector<std::string>& results)
{
    globDirectories(pattern, directories, results);
}

} // namespace Zelkor::System
