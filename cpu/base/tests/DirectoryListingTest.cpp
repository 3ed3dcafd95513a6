/*
 * Checks ListFilesInDirectory and GlobFromPath against small trees built in a temporary folder.
 * The cases cover recursion, suffix filters, links, closed folders and failing paths, then a
 * search over several folders. Names are mostly sorted before they are compared, since a directory
 * gives its entries in no fixed order; the raw result is read where its order is the point.
 */
#include "base/zkDirectoryListing.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace Zelkor::System;
namespace fs = std::filesystem;

namespace {

class DirectoryListing : public TempFolder {
protected:
    // Expects success, so the failing paths call ListFilesInDirectory directly.
    std::vector<std::string> list(const std::string& relative, const std::string& suffix, bool recursive)
    {
        std::vector<std::string> names;
        EXPECT_TRUE(ListFilesInDirectory(at(relative), names, suffix, recursive));
        return sorted(names);
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(DirectoryListing, RecursiveListingNamesFilesRelativeToTheFolder)
{
    file("t/a");
    file("t/sub/b");
    file("t/sub/deeper/c");
    folder("t/empty");
    EXPECT_EQ(list("t", "", true), (Names{"a", "sub/b", "sub/deeper/c"}));
    EXPECT_EQ(list("t", "", false), (Names{"a"}));
    EXPECT_EQ(list("t/", "", false), (Names{"a"}));
    EXPECT_EQ(list("t/empty", "", true), Names{});

    // Each subfolder's block stands at the place of its entry.
    std::vector<std::string> names;
    ASSERT_TRUE(ListFilesInDirectory(at("t"), names, "", true));
    const auto b = std::find(names.begin(), names.end(), "sub/b");
    const auto c = std::find(names.begin(), names.end(), "sub/deeper/c");
    ASSERT_NE(b, names.end());
    ASSERT_NE(c, names.end());
    // Either may come first, but "a" must not stand between them: both belong to the block of
    // "sub".
    EXPECT_EQ(std::abs(int(c - b)), 1);
}

TEST_F(DirectoryListing, SuffixFiltersFilesAndFolders)
{
    file("s/.txt");
    file("s/a.b.txt");
    file("s/.a.txt");
    file("s/a.TXT");
    file("s/docs/inside.txt");
    file("s/notes.txt/a.txt");
    file("s/notes.txt/b.md");
    // ".txt" has nothing before the suffix and a.TXT differs in case, so both stay out. The suffix
    // holds for folders too: docs is not entered, while notes.txt is, and b.md inside it is
    // dropped.
    EXPECT_EQ(list("s", ".txt", true), (Names{".a.txt", "a.b.txt", "notes.txt/a.txt"}));
    // Without its dot the suffix matches none of these, though several names end in it.
    EXPECT_EQ(list("s", "txt", true), Names{});
    EXPECT_EQ(list("s", "", false), (Names{".a.txt", ".txt", "a.TXT", "a.b.txt"}));
}

TEST_F(DirectoryListing, ListsAppendAndFailuresLeaveThemAlone)
{
    file("f/x");
    std::vector<std::string> names{"before"};
    EXPECT_TRUE(ListFilesInDirectory(at("f"), names, "", false));
    EXPECT_EQ(names, (Names{"before", "x"}));
    // A missing folder, a plain file and an empty path each have to fail.
    for (const std::string& bad : {at("missing"), at("f/x"), std::string()}) {
        std::vector<std::string> untouched{"kept"};
        EXPECT_FALSE(ListFilesInDirectory(bad, untouched, "", true)) << bad;
        EXPECT_EQ(untouched, Names{"kept"});
    }
}

TEST_F(DirectoryListing, LinksAndLinkCycles)
{
    file("l/real/inner");
    file("l/target.txt");
    fs::create_directory_symlink(at("l/real"), at("l/dirlink"));
    fs::create_symlink(at("l/target.txt"), at("l/filelink"));
    fs::create_symlink(at("l/nowhere"), at("l/dangling"));
    // A link to a folder is entered under the link's own name, and a dangling link counts as a
    // file.
    EXPECT_EQ(list("l", "", true), (Names{"dangling", "dirlink/inner", "filelink", "real/inner", "target.txt"}));
    EXPECT_EQ(list("l", "", false), (Names{"dangling", "filelink", "target.txt"}));

    // Links back to an ancestor are not entered again.
    file("c/a/file");
    fs::create_directory_symlink(at("c"), at("c/a/up"));
    fs::create_directory_symlink(at("c/a"), at("c/a/self"));
    // Entering `up` would lead to c again, and so on without end; the two links are not listed by
    // name either.
    EXPECT_EQ(list("c", "", true), (Names{"a/file"}));
}

TEST_F(DirectoryListing, UnreadableFolders)
{
    if (permissionsIgnored())
        GTEST_SKIP() << "permissions are not enforced";
    file("u/a");
    file("u/closed/hidden");
    fs::permissions(at("u/closed"), fs::perms::none);
    // The closed folder adds nothing, not even its name, and the call still succeeds.
    EXPECT_EQ(list("u", "", true), (Names{"a"}));

    // Readable but not searchable: nothing has a status, so every entry is listed by name.
    file("n/file");
    folder("n/sub");
    fs::permissions(at("n"), fs::perms::owner_read);
    EXPECT_EQ(list("n", "", true), (Names{"file", "sub"}));
}

TEST_F(DirectoryListing, GlobFromPathSearchesEachFolderInOrder)
{
    file("p1/app.cfg");
    file("p1/.hidden.cfg");
    file("p2/other.cfg");
    file("p2/lib/x.so");
    file("plain");
    std::vector<std::string> results{"stale"};
    // The stale entry must go, the missing folder and the plain file add nothing, and p1's
    // trailing slash is not doubled.
    GlobFromPath("*.cfg", std::vector<std::string>{at("p2"), at("missing"), at("plain"), at("p1") + "/"}, results);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], at("p2/other.cfg"));
    EXPECT_EQ(sorted({results[1], results[2]}), sorted({at("p1/app.cfg"), at("p1/.hidden.cfg")}));

    // A folder given twice is searched twice, so its match comes twice.
    GlobFromPath("lib/*.so", std::vector<const char*>{at("p2").c_str(), at("p2").c_str()}, results);
    EXPECT_EQ(results, (Names{at("p2/lib/x.so"), at("p2/lib/x.so")}));

    GlobFromPath("*", std::vector<std::string>{at("p1")}, results);
    EXPECT_EQ(sorted(results), sorted({at("p1/app.cfg"), at("p1/.hidden.cfg")})); // never "." or ".."

    // An empty entry is skipped, never a search of the root folder.
    GlobFromPath("*", std::vector<std::string>{""}, results);
    // `results` still held the two p1 files before this call, so it must have been cleared.
    EXPECT_TRUE(results.empty());
    GlobFromPath("*.cfg", std::vector<std::string>{}, results);
    EXPECT_TRUE(results.empty());
}
