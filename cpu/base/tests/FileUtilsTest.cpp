/*
 * Checks the path text helpers and the calls that reach the file system: status, directories,
 * permissions, listings, globbing and library loading. The PathText tests work on strings and need
 * no files of their own. The FileUtils tests build what they need in a temporary folder, where at,
 * file and folder give paths inside it. Some of them change the working directory or the umask,
 * which belong to the whole process, and set them back themselves.
 */
#include "base/zkFileUtils.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace Zelkor::System;
namespace fs = std::filesystem;

namespace {

class FileUtils : public TempFolder {};

} // namespace

TEST(PathText, SplitPath)
{
    struct Case {
        const char *path, *dir, *file;
    };
    // Slash, backslash and colon all separate, and the separator stays with the directory. A path
    // without one goes whole into dir: "c.txt" gives "c.txt" and an empty file.
    for (const Case& c : {Case{"a/b/c.txt", "a/b/", "c.txt"}, Case{"/c", "/", "c"}, Case{"dir/", "dir/", ""},
                          Case{"C:file", "C:", "file"}, Case{"c.txt", "c.txt", ""}, Case{"a\\b", "a\\", "b"}}) {
        // Both outputs start with old text, so a result that should be empty shows that it was
        // really written.
        std::string dir = "old", file = "old";
        SplitPath(c.path, &dir, &file);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
        // Both outputs may be null when the caller does not want them.
        SplitPath(c.path, nullptr, nullptr);
    }
}

TEST(PathText, SplitExtension)
{
    struct Case {
        const char *path, *base, *ext;
    };
    // The last dot of the last component starts the extension, unless that dot opens the name:
    // "file.tar.gz" splits before ".gz", but "dir/.hidden" has no extension. A dot at the end
    // counts, so "x." gives "x" and ".".
    for (const Case& c : {Case{"file.tar.gz", "file.tar", ".gz"}, Case{"x.", "x", "."}, Case{".bashrc", ".bashrc", ""},
                          Case{"dir/.hidden", "dir/.hidden", ""}, Case{"a/b.c/d", "a/b.c/d", ""},
                          Case{"a:b.c", "a:b", ".c"}}) {
        std::string base, ext = "old";
        SplitExtension(c.path, &base, &ext);
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
}

TEST(PathText, GoToParentDirectory)
{
    struct Case {
        const char* path;
        // Indexed by the number of levels to go up, where level 0 only strips the file name.
        // "a/b/c.txt" gives "a/b/", "a/" and "", and from there each further level adds a "../".
        // An absolute path such as "/usr/local/lib/libx.so" stops at "/" instead.
        const char* levels[5];
    };
    const Case cases[] = {
        {"/usr/local/lib/libx.so", {"/usr/local/lib/", "/usr/local/", "/usr/", "/", "/"}},
        {"a/b/c.txt", {"a/b/", "a/", "", "../", "../../"}},
        {"c.txt", {"c.txt", "", "../", "../../", "../../../"}},
        {"a//b/c", {"a//b/", "a//", "a//", "a//", "a//"}},
        {"C:\\a\\b\\c.txt", {"C:\\a\\b\\", "C:\\a/", "C:\\", "C:\\", "C:\\"}},
        {"C:\\a.txt", {"C:\\", "C/", "", "../", "../../"}},
        {"/", {"/", "/", "/", "/", "/"}},
        {"", {"", "", "", "", ""}},
    };
    for (const Case& c : cases)
        for (int level = 0; level < 5; ++level)
            EXPECT_EQ(GoToParentDirectory(c.path, level), c.levels[level]) << c.path << " up " << level;
    // A negative level gives the same answer as level 0.
    EXPECT_EQ(GoToParentDirectory("a/b/c.txt", -3), "a/b/");
}

TEST(PathText, JoinsSuffixesAndSeparators)
{
    // An empty directory still gets a separator and so turns the name into an absolute path, while
    // SeparatorTerminated leaves empty text empty.
    EXPECT_EQ(JoinPath("", "x"), "/x");
    EXPECT_EQ(JoinPath("a/", "x"), "a/x");
    EXPECT_EQ(JoinPath("a", "x"), "a/x");
    // The separator is left out only if the directory already ends with the whole of it: "a/" does
    // not end with "//", so both are kept.
    EXPECT_EQ(JoinPath("a/", "x", "//"), "a///x");
    EXPECT_EQ(JoinPath("a\\", "x", "\\"), "a\\x");
    EXPECT_EQ(SeparatorTerminated(""), "");
    EXPECT_EQ(SeparatorTerminated("a\\"), "a\\/");
    EXPECT_EQ(SeparatorTerminated("a/"), "a/");
    EXPECT_TRUE(HasExtension("name.txt", ""));
    EXPECT_TRUE(HasExtension("name.txt", ".txt"));
    // The name is shorter than the extension, so the comparison must not reach back before its
    // start.
    EXPECT_FALSE(HasExtension("t", ".txt"));

    struct Case {
        const char* path;
        char mark;
        const char* suffix;
    };
    // A mark that opens the whole path gives no suffix, but one that opens the name after a folder
    // does: ".bashrc" gives "" and "a/.bashrc" gives ".bashrc". SplitExtension differs here, as it
    // finds no extension in "dir/.hidden".
    for (const Case& c : {Case{"archive.tar.gz", '.', ".gz"}, Case{"a.", '.', "."}, Case{"dir.d/file", '.', ""},
                          Case{".bashrc", '.', ""}, Case{"..", '.', ""}, Case{"a/.bashrc", '.', ".bashrc"},
                          Case{"x_y_z", '_', "_z"}, Case{"a/b/c", '/', ""}, Case{"none", '.', ""}})
        EXPECT_EQ(GetSuffix(c.path, c.mark), c.suffix) << c.path;

    std::string text = "a/b\\c";
    FlipToBackslashes(&text);
    EXPECT_EQ(text, "a\\b\\c");
    FlipToForwardSlashes(&text);
    EXPECT_EQ(text, "a/b/c");
    char buffer[] = "x/y";
    FlipToBackslashes(buffer);
    EXPECT_STREQ(buffer, "x\\y");
    FlipToForwardSlashes(buffer);
    EXPECT_STREQ(buffer, "x/y");

    unsigned char bytes[] = {1, 2, 3, 4};
    // The bytes are reversed in place, so 4 comes first and 1 last; a count of 1 changes nothing.
    EndianSwap(bytes, 4);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[3], 1);
    EndianSwap(bytes, 1);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(GetTmpPath(), "/var/tmp/");
}

TEST(PathText, PosixBasenameAndDirname)
{
    struct Case {
        const char *path, *base, *dir;
    };
    for (const Case& c : {Case{"", ".", "."}, Case{"///", "/", "/"}, Case{"/usr/lib/", "lib", "/usr"},
                          Case{"usr", "usr", "."}, Case{"/usr", "usr", "/"}}) {
        const std::string path = c.path;
        EXPECT_EQ(Basename(path), c.base) << c.path;
        EXPECT_EQ(Dirname(path), c.dir) << c.path;
        // The POSIX functions of these names may write into their argument, so the caller's string
        // is checked to be unchanged.
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(FileUtils, StatusQueries)
{
    const std::string f = file("f.bin", "12345");
    const std::string d = folder("d");
    EXPECT_TRUE(PathExists(f));
    EXPECT_TRUE(IsFile(f));
    EXPECT_FALSE(IsDir(f));
    EXPECT_TRUE(IsDir(d));
    EXPECT_EQ(FileSize(f), 5u);
    // A missing file gives 0 rather than an error, so the size alone does not tell it from an
    // empty file.
    EXPECT_EQ(FileSize(at("missing")), 0u);
    EXPECT_FALSE(PathExists(at("missing")));
    // The link itself is there but its target is not, and PathExists follows the link.
    fs::create_symlink(at("gone"), at("dangling"));
    EXPECT_FALSE(PathExists(at("dangling")));
    EXPECT_TRUE(IsReadWrite(f));
    EXPECT_TRUE(IsReadable(f));
    EXPECT_TRUE(IsWritable(f));
}

TEST_F(FileUtils, MakingAndRemovingDirectories)
{
    EXPECT_TRUE(MkDir(at("one"), 0755));
    // MkDir fails on an existing folder and on a missing parent; MkDirP accepts both.
    EXPECT_FALSE(MkDir(at("one"), 0755));
    EXPECT_FALSE(MkDir(at("no/parent"), 0755));
    folder("a");
    EXPECT_TRUE(MkDirP(at("a/b/c"), 0700));
    EXPECT_TRUE(IsDir(at("a/b/c")));
    // The mode also goes to the folders made on the way: b gets 0700 just as c does.
    EXPECT_EQ(fs::status(at("a/b")).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(MkDirP(at("a/b/c"), 0700));
    EXPECT_TRUE(MkDirP("", 0700));

    // DelDir removes a link to a folder outside the tree, never what it points to.
    file("outside/keep.txt");
    file("tree/sub/x.txt");
    fs::create_directory_symlink(at("outside"), at("tree/sub/link"));
    EXPECT_TRUE(DelDir(at("tree")));
    EXPECT_FALSE(PathExists(at("tree")));
    EXPECT_TRUE(IsFile(at("outside/keep.txt")));
    EXPECT_FALSE(DelDir(at("tree")));

    // A link given as the tree itself is removed as a link.
    fs::create_directory_symlink(at("outside"), at("alias"));
    EXPECT_TRUE(DelDir(at("alias")));
    EXPECT_TRUE(IsFile(at("outside/keep.txt")));

    // Each of these is empty or another spelling of the root folder, so comparing with "/" alone
    // would not be enough.
    for (const char* refused : {"", "/", "//", "/."})
        EXPECT_FALSE(DelDir(refused)) << refused;
}

TEST_F(FileUtils, PermissionsRenameAndDelete)
{
    const std::string f = file("p.txt");
    ASSERT_TRUE(Chmod(f, 0600));
    // The rights given follow the umask: 0666 without the bits of 027 is 0640, read and write for
    // the owner and read for the group. The mask belongs to the process, so the saved one is put
    // back at once.
    const mode_t saved = umask(027);
    EXPECT_TRUE(MakeFileRW(f));
    umask(saved);
    EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const std::string other = file("q.txt", "other");
    EXPECT_TRUE(RenameFile(f.c_str(), other.c_str()));
    // The rename replaced q.txt: its five bytes are gone and the one byte of p.txt is there.
    EXPECT_EQ(FileSize(other), 1u);
    EXPECT_TRUE(DelFile(other));
    EXPECT_FALSE(DelFile(other));
    folder("empty");
    // DelFile also takes an empty folder, not just files.
    EXPECT_TRUE(DelFile(at("empty")));
}

TEST_F(FileUtils, WorkingDirectoryAndRealPath)
{
    const std::string start = GetCwd();
    folder("w/inner");
    fs::create_directory_symlink(at("w/inner"), at("link"));
    // The link is followed before the "..", so "link/.." is w and not the folder that holds the
    // link. Removing "link/.." as text would lead to a path that does not exist.
    EXPECT_EQ(RealPath(at("link/../inner")), fs::canonical(at("w/inner")).string());
    EXPECT_EQ(RealPath(at("missing")), "");
    ASSERT_TRUE(ChDir(at("w/inner")));
    EXPECT_EQ(GetCwd(), fs::canonical(at("w/inner")).string());
    fs::remove(at("w/inner"));
    EXPECT_EQ(GetCwd(), ""); // a removed working directory has no path
    ASSERT_TRUE(ChDir(start));
    EXPECT_FALSE(ChDir(at("missing")));
}

TEST_F(FileUtils, ListingsAppendAndSkipDotEntries)
{
    file("dir/file");
    file("dir/.hidden");
    folder("dir/sub");
    fs::create_directory_symlink(at("dir/sub"), at("dir/sublink"));
    std::vector<std::string> names{"kept"};
    EXPECT_TRUE(ListFiles(at("dir"), names));
    EXPECT_EQ(names.front(), "kept");
    // The directory gives its entries in no fixed order, hence the sorting. sublink leads to a
    // folder and is left out just as sub is.
    EXPECT_EQ(sorted({names.begin() + 1, names.end()}), (std::vector<std::string>{".hidden", "file"}));
    std::vector<std::string> all;
    EXPECT_TRUE(ListFilesAndDirs(at("dir"), all));
    EXPECT_EQ(sorted(all), (std::vector<std::string>{".hidden", "file", "sub", "sublink"}));
    std::vector<std::string> untouched{"x"};
    EXPECT_FALSE(ListFiles(at("missing"), untouched));
    // A failed listing leaves the caller's entries as they were.
    EXPECT_EQ(untouched, std::vector<std::string>{"x"});
}

TEST_F(FileUtils, GlobMatchesTheLastComponentOnly)
{
    file("g/a.txt");
    file("g/b.txt");
    file("g/.c.txt");
    file("g/x1.log");
    folder("g/data");
    std::vector<std::string> paths{"kept"};
    Glob(at("g/*.txt"), paths);
    // Unlike in a shell, "*" also matches a leading dot, so .c.txt is found.
    EXPECT_EQ(sorted(paths), sorted({"kept", at("g/a.txt"), at("g/b.txt"), at("g/.c.txt")}));
    paths.clear();
    Glob(at("g/x?.log"), paths);
    EXPECT_EQ(paths, std::vector<std::string>{at("g/x1.log")});
    paths.clear();
    Glob(at("g/data/"), paths);
    EXPECT_EQ(paths, std::vector<std::string>{at("g/data")});
    paths.clear();
    // The "*" in a folder name is not expanded, so this finds nothing although g/a.txt exists.
    Glob(at("g*/a.txt"), paths);
    EXPECT_TRUE(paths.empty());
}

TEST_F(FileUtils, LoadingLibraries)
{
    // The system loader could find this library by its bare name; with no folders to search, the
    // answer must still be null.
    EXPECT_EQ(LoadPluginFromPath("libm.so.6", std::vector<std::string>{}), nullptr);
    EXPECT_EQ(LoadPlugin(at("missing.so")), nullptr);
    file("bad/lib.so", "not a library");
    EXPECT_EQ(LoadPlugin(at("bad/lib.so")), nullptr);
    // An empty entry is skipped rather than searching the root folder.
    EXPECT_EQ(LoadPluginFromPath("lib.so", std::vector<const char*>{"", at("bad").c_str()}), nullptr);

    const char* build = std::getenv("TEMBRA_BUILD_DIR");
    // What follows needs a built library, so it is skipped without the variable; the checks above
    // have already run.
    if (!build)
        GTEST_SKIP() << "TEMBRA_BUILD_DIR not set (run through CTest)";
    const std::string libraries = std::string(build) + "/lib/";
    // The entries are tried in turn: the empty one is skipped, bad holds no file of this name, and
    // the last has the library.
    void* handle = LoadPluginFromPath("libQvImage.so", std::vector<std::string>{"", at("bad"), libraries});
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(handle, LoadPlugin(libraries + "libQvImage.so"));
}
