/*
 * Checks on a real temporary folder that data written to temporaryPath() appears under the target
 * name only through commit(). Without a commit, the end of the object's life or a call of
 * RemoveUnfinishedFiles() must clear the temporary file away. The tests compare folder listings,
 * where a stray file would show, and file contents.
 */
#include "Tembra/AtomicFile.h"
#include "Tembra/HostError.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Tembra {
namespace {

using Testing::TempFolder;

// A file that cannot be opened gives an empty string, so a missing target fails the comparison
// with its expected text.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AtomicFile, TheTargetAppearsWholeOnlyOnCommit) {
  TempFolder folder;
  const std::string target = folder.file("a/b/file.txt");
  {
    AtomicFile file(target);
    // The unnamed stream closes at the end of the statement, so the data is in the file before
    // commit() moves it.
    std::ofstream(file.temporaryPath()) << "new";
    EXPECT_EQ(TempFolder::List(folder.path() / "a/b").size(), 1u);  // only the temporary file
    EXPECT_EQ(TempFolder::List(folder.path() / "a/b")[0].rfind(".file.txt.tmp-", 0), 0u);
    file.commit();
  }
  EXPECT_EQ(TempFolder::List(folder.path() / "a/b"), std::vector<std::string>{"file.txt"});
  EXPECT_EQ(Slurp(target), "new");
}

TEST(AtomicFile, WithoutCommitTheOldFileStaysAndNoTemporaryIsLeft) {
  TempFolder folder;
  const std::string target = folder.file("keep.txt");
  std::ofstream(target) << "old";
  try {
    AtomicFile file(target);
    std::ofstream(file.temporaryPath()) << "half";
    // Unwinding destroys the uncommitted AtomicFile, and its destructor does the clean-up tested
    // here.
    throw HostError("failed while writing");
  } catch (const HostError&) {
  }
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(Slurp(target), "old");
}

TEST(AtomicFile, ATargetNameAtTheFileSystemsLimitStillWorks) {
  TempFolder folder;
  // 251 + 4 = 255 characters, the usual limit for a name on Linux, so a temporary name that merely
  // extended the target's would be too long.
  const std::string target = folder.file(std::string(251, 'n') + ".exr");
  AtomicFile file(target);
  std::ofstream(file.temporaryPath()) << "data";
  file.commit();
  EXPECT_EQ(Slurp(target), "data");
}

TEST(AtomicFile, UnfinishedFilesAreRemovedOnRequest) {
  TempFolder folder;
  AtomicFile first(folder.file("one.exr"));
  AtomicFile second(folder.file("two.exr"));
  std::ofstream(first.temporaryPath()) << "partial";
  std::ofstream(second.temporaryPath()) << "partial";
  second.commit();
  RemoveUnfinishedFiles();
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"two.exr"});
}

TEST(AtomicFile, FailuresNameTheTarget) {
  TempFolder folder;
  std::ofstream(folder.file("plain")) << "a file, not a folder";
  try {
    AtomicFile file(folder.file("plain/inside.exr"));
    FAIL() << "made a folder inside a file";
  } catch (const HostError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot write '" + folder.file("plain/inside.exr") + "': cannot create its folder", 0), 0u)
        << error.what();
  }
  std::filesystem::create_directory(folder.file("folder"));
  std::ofstream(folder.file("folder/x")) << "x";
  // Creating the object and writing succeed here; only the move onto a folder with content can
  // fail.
  AtomicFile file(folder.file("folder"));
  std::ofstream(file.temporaryPath()) << "data";
  try {
    file.commit();
    FAIL() << "replaced a folder that is not empty";
  } catch (const HostError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot write '" + folder.file("folder") + "': cannot move the finished file into place", 0), 0u)
        << error.what();
  }
}

}  // namespace
}  // namespace Tembra
