#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Files and paths. Paths are byte strings passed to the system unchanged (no normalisation, no
// expansion); comparisons are byte-exact. No function throws the family's exceptions: failure shows in
// the result (false, 0, "", null, an unchanged list) and errno stays as the failing call set it. Status
// queries follow symbolic links. Relative paths resolve against the process's working directory.
namespace Zelkor::System {

// Status and permissions.
bool PathExists(const std::string& path);
bool IsDir(const std::string& path);
bool IsFile(const std::string& path);
// The size in bytes; 0 when the status cannot be read.
std::uint64_t FileSize(const std::string& path);
// Access tests with the real user and group of the process.
bool IsReadable(const std::string& path);
bool IsWritable(const std::string& path);
bool IsReadWrite(const std::string& path);

// Changes to the file system and the process.
// One directory with mode (the file-creation mask applies); false when it exists or cannot be made.
bool MkDir(const std::string& path, int mode);
// The directory and every missing directory above it; only the ones created get mode. True when
// nothing was missing. Stops at the first failure (what was made stays).
bool MkDirP(const std::string& path, int mode);
// Changes the working directory of the whole process.
bool ChDir(const std::string& path);
bool Chmod(const std::string& path, int mode);
// Read and write for owner, group and others as far as the file-creation mask allows (0666 & ~umask).
bool MakeFileRW(const std::string& path);
bool RenameFile(const char* from, const char* to);
// Removes a file, a symbolic link itself, or an empty directory.
bool DelFile(const std::string& path);
// Removes a whole tree, depth first. Never follows a symbolic link (a link is removed as a link), never
// leaves the path's file system, and refuses the empty path and "/". Stops at the first entry that
// cannot be removed (what was removed stays); true only when the whole tree went.
bool DelDir(const std::string& path);

// The working directory; "" when it cannot be read.
std::string GetCwd();
// The absolute path with every link, "." and ".." resolved; "" when the path cannot be resolved.
std::string RealPath(const std::string& path);
// Always "/var/tmp/".
std::string GetTmpPath();

// Text operations (no file-system access).
// POSIX basename and dirname of a copy of the path.
std::string Basename(const std::string& path);
std::string Dirname(const std::string& path);
// Splits at the last backslash, slash or colon: the directory part keeps the separator; a path without
// one is all directory. A null pointer skips its part.
void SplitPath(const std::string& path, std::string* dir, std::string* file);
// Splits at the last full stop that follows a name character within the last component: base before
// it, ext from it ("file.tar.gz" gives "file.tar" and ".gz"; ".bashrc" has no extension).
void SplitExtension(const std::string& path, std::string* base, std::string* ext);
// The directory levels up from the path's directory part (level 0 is that part itself). Climbing past
// the top of a relative path gives "", "../", "../../" ...; a root ends the climb.
std::string GoToParentDirectory(const std::string& path, int levels);
// first + "/" + second, the "/" left out when first already ends in it.
std::string JoinPath(const std::string& first, const std::string& second);
// first + separator + second, the separator left out when it equals first's last character.
std::string JoinPath(const std::string& first, const std::string& second, const std::string& separator);
// The path with "/" appended unless empty or already ending in "/".
std::string SeparatorTerminated(const std::string& path);
// True when name ends in extension, byte for byte (an empty extension always matches).
bool HasExtension(const char* name, const char* extension);
// The text from the last mark to the end, mark included; "" when there is none, when a "/" follows it,
// or for a full stop that starts a hidden name or "..".
std::string GetSuffix(const std::string& path, char mark);
void FlipToBackslashes(std::string* text);
void FlipToForwardSlashes(std::string* text);
void FlipToBackslashes(char* buffer);
void FlipToForwardSlashes(char* buffer);
// Reverses the order of size bytes at data.
void EndianSwap(void* data, std::size_t size);

// Loading and listing.
// Loads a shared library, binding every symbol now, with local scope. Null when it does not load.
void* LoadPlugin(const std::string& path);
// The first directory of the list, in order, from which name loads; empty entries are skipped.
void* LoadPluginFromPath(const std::string& name, const std::vector<std::string>& directories);
void* LoadPluginFromPath(const std::string& name, const std::vector<const char*>& directories);
// Appends the names of the entries that are not directories ("." and ".." skipped), in the directory's
// order; false (names untouched) when the directory cannot be opened.
bool ListFiles(const std::string& directory, std::vector<std::string>& names);
// Appends the names of all entries but "." and "..".
bool ListFilesAndDirs(const std::string& directory, std::vector<std::string>& names);
// Appends the entries of the pattern's directory whose names its last component matches (shell
// wildcards, no flags), each joined to that directory.
void Glob(const std::string& pattern, std::vector<std::string>& paths);

} // namespace Zelkor::System
