/*
 * Wraps the POSIX file calls and does path arithmetic on strings. Failures are mostly reported as
 * false, an empty string or null, without throwing. The path functions work on text alone and
 * accept slash, backslash and colon as separators when splitting, while joining uses a slash.
 * ReadDirectoryNames is the common source for the listing functions and Glob, and MkDirP climbs
 * with GoToParentDirectory to find what has to be created.
 */
#include "base/zkFileUtils.h"

#include "zkDirectoryNames.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <fstream>
#include <ftw.h>
#include <libgen.h>
#include <limits.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelkor::System {

namespace {

constexpr const char* kSplitSeparators = "\\/:";
constexpr std::size_t kPathBuffer = 4096;

// strchr also finds the terminating null of the separator list, so that character has to be
// excluded.
bool isSplitSeparator(char c) { return std::strchr(kSplitSeparators, c) != nullptr && c != '\0'; }

// True when the path's status is readable and its type is the given one.
bool testFlags(const std::string& path, mode_t type)
{
    struct stat status;
    // stat follows symbolic links, so a link to a directory counts as a directory.
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == type;
}

// The tree walk's visit of DelDir: removes each entry once its contents are gone.
int DeleteFileInternal(const char* path, const struct stat*, int type, struct FTW*)
{
    const bool directory = type == FTW_DP || type == FTW_D || type == FTW_DNR;
    // A non-zero answer stops the walk, so DelDir fails at the first entry that cannot be removed,
    // and what was deleted before stays deleted.
    return (directory ? rmdir(path) : unlink(path)) == 0 ? 0 : 1;
}

int openFilesLimit()
{
    static const int limit = [] {
        const long value = sysconf(_SC_OPEN_MAX);
        // sysconf answers -1 when there is no fixed limit or on error, which becomes 1; large
        // limits are cut to 1024.
        return int(std::clamp<long>(value, 1, 1024));
    }();
    return limit;
}

// The process's file-creation mask, read without changing it.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is octal text after a tab: "0022" is read as 022, and stoul skips the tab.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::stoul(line.substr(6), nullptr, 8));
    // Without /proc: the mask can only be read by setting it, which must not race with another reader.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const mode_t mask = umask(022);
    // The first call replaced the mask with 022; this one puts the old mask back.
    umask(mask);
    return mask;
}

// POSIX lets basename and dirname change their argument or return a pointer into it, so they get a
// writable copy and the result is made a string before that copy goes. An empty path gives ".".
std::string posixPathPart(const std::string& path, char* (*part)(char*))
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return part(copy.data());
}

// Tries the directories in order and returns the first handle that loads. The entries may be
// strings or C strings, and a C string must not be null.
template <class Directories> void* loadFromDirectories(const std::string& name, const Directories& directories)
{
    for (const auto& entry : directories) {
        const std::string directory(entry);
        if (directory.empty())
            continue; // an empty entry would search the root directory
        if (void* handle = LoadPlugin(JoinPath(directory, name)))
            return handle;
    }
    return nullptr;
}

} // namespace

bool ReadDirectoryNames(const std::string& directory, std::vector<std::string>& names)
{
    DIR* stream = opendir(directory.c_str());
    if (!stream)
        return false;
    // Collected apart, so that names is left as it was if reading throws.
    std::vector<std::string> read;
    try {
        while (const dirent* entry = readdir(stream)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                read.emplace_back(entry->d_name);
        }
    } catch (...) {
        // Storing a name can throw for lack of memory; the stream has to be closed on that way out
        // too.
        closedir(stream);
        throw;
    }
    closedir(stream);
    names.insert(names.end(), read.begin(), read.end());
    return true;
}

// A symbolic link whose target is gone counts as missing, since stat follows it.
bool PathExists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool IsDir(const std::string& path) { return testFlags(path, S_IFDIR); }
bool IsFile(const std::string& path) { return testFlags(path, S_IFREG); }

// Zero stands for an empty file as well as for a failed call, so a caller who needs the difference
// must ask PathExists.
std::uint64_t FileSize(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? std::uint64_t(status.st_size) : 0;
}

// access tests the real user and group, which differ from the effective ones in a set-user-ID
// program.
bool IsReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }
bool IsWritable(const std::string& path) { return access(path.c_str(), W_OK) == 0; }
bool IsReadWrite(const std::string& path) { return access(path.c_str(), R_OK | W_OK) == 0; }

// The system takes the umask bits out of the mode. An existing directory gives false with errno
// EEXIST.
bool MkDir(const std::string& path, int mode) { return mkdir(path.c_str(), mode_t(mode)) == 0; }

bool MkDirP(const std::string& path, int mode)
{
    std::deque<std::string> missing;
    // Climbs until something exists or a relative path runs out, putting each missing step in
    // front. For "/a/b" with neither present the list is "/a/", "/a/b/", so parents are made
    // first. If nothing is missing, the list is empty and the answer is true.
    for (std::string step = path + "/"; !step.empty() && !PathExists(step); step = GoToParentDirectory(step, 1))
        missing.push_front(step);
    return std::all_of(missing.begin(), missing.end(), [mode](const std::string& dir) { return MkDir(dir, mode); });
}

bool ChDir(const std::string& path) { return chdir(path.c_str()) == 0; }
bool Chmod(const std::string& path, int mode) { return chmod(path.c_str(), mode_t(mode)) == 0; }
// Read and write for all, less what the umask forbids: 0666 with a mask of 022 gives 0644.
bool MakeFileRW(const std::string& path) { return Chmod(path, int(0666 & ~currentUmask())); }
bool RenameFile(const char* from, const char* to) { return std::rename(from, to) == 0; }
// std::remove also deletes an empty directory.
bool DelFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool DelDir(const std::string& path)
{
    // Refuses the root in every spelling, including paths such as "/usr/.." that only resolve to
    // it.
    if (path.empty() || path.find_first_not_of('/') == std::string::npos || RealPath(path) == "/")
        return false;
    // FTW_DEPTH visits contents before their directory, which rmdir needs to find it empty.
    // FTW_PHYS removes links themselves instead of entering their targets, and FTW_MOUNT keeps the
    // walk on one file system.
    return nftw(path.c_str(), DeleteFileInternal, openFilesLimit(), FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

// Empty on failure, which includes a path too long for the buffer.
std::string GetCwd()
{
    char cwd[kPathBuffer];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

std::string RealPath(const std::string& path)
{
    // realpath needs room for at least PATH_MAX bytes, so the larger of the two sizes is taken.
    char resolvedName[PATH_MAX > kPathBuffer ? PATH_MAX : kPathBuffer];
    return realpath(path.c_str(), resolvedName) ? std::string(resolvedName) : std::string();
}

std::string GetTmpPath() { return "/var/tmp/"; }

std::string Basename(const std::string& path) { return posixPathPart(path, basename); }
std::string Dirname(const std::string& path) { return posixPathPart(path, dirname); }

// "/a/b.txt" splits into "/a/" and "b.txt". Without a separator the whole path goes to dir and
// file is empty. Either output may be null.
void SplitPath(const std::string& path, std::string* dir, std::string* file)
{
    const std::size_t last = path.find_last_of(kSplitSeparators);
    if (dir)
        *dir = last == std::string::npos ? path : path.substr(0, last + 1);
    if (file)
        *file = last == std::string::npos ? std::string() : path.substr(last + 1);
}

// "d/a.txt" gives "d/a" and ".txt". A dot that starts a name, as in "d/.rc", is no extension, and
// neither is a dot in a directory name, because the search stops at the last separator.
void SplitExtension(const std::string& path, std::string* base, std::string* ext)
{
    const std::size_t last = path.find_last_of(".\\/:");
    const bool hasExtension =
        last != std::string::npos && path[last] == '.' && last > 0 && !isSplitSeparator(path[last - 1]);
    if (base)
        *base = hasExtension ? path.substr(0, last) : path;
    if (ext)
        *ext = hasExtension ? path.substr(last) : std::string();
}

// Drops the file name, then climbs the given number of levels: "/a/b/c.txt" gives "/a/b/" for 0,
// "/a/" for 1 and "/" for 2. A climb past the root stays there.
std::string GoToParentDirectory(const std::string& path, int levels)
{
    std::string dir;
    SplitPath(path, &dir, nullptr);
    if (levels <= 0)
        return dir;
    std::size_t length = dir.size();
    // The closing separator is left out of the search, or it would count as a level of its own.
    if (length > 0 && (dir.back() == '/' || dir.back() == '\\'))
        --length;
    // An empty path stays empty, and a lone slash or backslash is its own parent.
    if (length == 0)
        return dir.substr(0, 1);
    for (std::size_t from = length - 1;;) {
        const std::size_t found = dir.find_last_of(kSplitSeparators, from);
        if (found == std::string::npos) {
            std::string up;
            // The relative path has no more names; the last one uses up one level and each level
            // left becomes "../". So "a/" climbed by 3 gives "../../".
            for (int level = 1; level < levels; ++level)
                up += "../";
            return up;
        }
        if (found == 0 || isSplitSeparator(dir[found - 1]))
            return dir.substr(0, found + 1); // a root: the climb ends here
        if (--levels == 0)
            return dir.substr(0, found) + "/";
        from = found - 1;
    }
}

// An empty first part gives a path from the root: "" and "x" make "/x".
std::string JoinPath(const std::string& first, const std::string& second)
{
    return !first.empty() && first.back() == '/' ? first + second : first + "/" + second;
}

std::string JoinPath(const std::string& first, const std::string& second, const std::string& separator)
{
    // Only a separator of one character is checked for; a longer one is inserted even if first
    // already ends with it.
    const bool present = separator.size() == 1 && !first.empty() && first.back() == separator[0];
    return present ? first + second : first + separator + second;
}

std::string SeparatorTerminated(const std::string& path)
{
    // An empty path stays empty, since a slash alone would name the root.
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// Compares plain endings, so the caller must include the dot: "txt" would also match "atxt".
bool HasExtension(const char* name, const char* extension)
{
    const std::size_t nameLength = std::strlen(name);
    const std::size_t extensionLength = std::strlen(extension);
    return extensionLength <= nameLength &&
           std::memcmp(name + nameLength - extensionLength, extension, extensionLength) == 0;
}

// The result includes the mark: "/a/b.txt" with '.' gives ".txt". A mark that lies before the last
// slash belongs to a directory and gives nothing.
std::string GetSuffix(const std::string& path, char mark)
{
    const std::size_t at = path.rfind(mark);
    if (at == std::string::npos || path.find('/', at) != std::string::npos)
        return {};
    if (mark == '.' && (at == 0 || (at == 1 && path[0] == '.')))
        return {}; // a hidden name or ".."
    return path.substr(at);
}

void FlipToBackslashes(std::string* text) { std::replace(text->begin(), text->end(), '/', '\\'); }
void FlipToForwardSlashes(std::string* text) { std::replace(text->begin(), text->end(), '\\', '/'); }
void FlipToBackslashes(char* buffer) { std::replace(buffer, buffer + std::strlen(buffer), '/', '\\'); }
void FlipToForwardSlashes(char* buffer) { std::replace(buffer, buffer + std::strlen(buffer), '\\', '/'); }

// Reverses the whole block, so it suits one value at a time; over an array it would also reverse
// the order of the elements.
void EndianSwap(void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    std::reverse(bytes, bytes + size);
}

// RTLD_NOW makes unresolved functions fail here and not at their first call, and RTLD_LOCAL keeps
// the plug-in's symbols from libraries loaded later. Null on failure.
void* LoadPlugin(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* LoadPluginFromPath(const std::string& name, const std::vector<std::string>& directories)
{
    return loadFromDirectories(name, directories);
}

void* LoadPluginFromPath(const std::string& name, const std::vector<const char*>& directories)
{
    return loadFromDirectories(name, directories);
}

bool ListFiles(const std::string& directory, std::vector<std::string>& names)
{
    std::vector<std::string> entries;
    if (!ReadDirectoryNames(directory, entries))
        return false;
    // Everything that is not a directory counts as a file, dangling links included. The test needs
    // the full path, but the bare name is returned.
    for (std::string& name : entries)
        if (!IsDir(directory + "/" + name))
            names.push_back(std::move(name));
    return true;
}

bool ListFilesAndDirs(const std::string& directory, std::vector<std::string>& names)
{
    return ReadDirectoryNames(directory, names);
}

// Wildcards work only in the last path component; the directory part is taken literally. "*.txt"
// searches "." and yields paths such as "./a.txt". A directory that cannot be read adds nothing,
// and with no flags set "*" also matches a leading dot.
void Glob(const std::string& pattern, std::vector<std::string>& paths)
{
    const std::string directory = Dirname(pattern);
    const std::string namePattern = Basename(pattern);
    std::vector<std::string> entries;
    ReadDirectoryNames(directory, entries);
    for (const std::string& name : entries)
        if (fnmatch(namePattern.c_str(), name.c_str(), 0) == 0)
            paths.push_back(JoinPath(directory, name));
}

} // namespace Zelkor::System
