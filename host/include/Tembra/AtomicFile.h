#pragma once

#include <string>

namespace Tembra {

// A file written under a temporary name in the folder of its target and moved over the target only
// once complete, so that nobody ever sees a partial file and an older file of the same name stays
// whole until the new one replaces it.
//
//   AtomicFile file(path);              // creates the missing folders of path
//   write everything to file.temporaryPath();
//   file.commit();                      // renames it to path
//
// The temporary file is ".NAME.tmp-PID-N" beside the target (NAME cut to its first 200 bytes). Until commit it is listed among the
// unfinished files; the destructor removes it when commit was not reached (a failure, an exception).
class AtomicFile {
public:
  // Throws HostError naming the target when its folder cannot be made.
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& target() const { return _target; }
  const std::string& temporaryPath() const { return _temporary; }

  // Renames the temporary file to the target. Throws HostError naming the target when that fails
  // (the temporary file is then removed by the destructor).
  void commit();

private:
  std::string _target;
  std::string _temporary;
  bool _committed = false;
};

// Removes the temporary file of every AtomicFile not committed yet, for a program about to quit at
// once (a second interrupt). Callable from any thread; never throws.
void RemoveUnfinishedFiles() noexcept;

}  // namespace Tembra
