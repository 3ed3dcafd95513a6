/*
 * Tests the image cache on disk, in a temporary folder made for each cache test, and the
 * application's GUI switch. A file enters in steps: add_file announces its key and size, filename
 * gives the path to write to, and has_file and open find it once it has the announced size. The
 * tests also cover which files go when a size bound is reached, and a cache whose folder cannot be
 * made.
 */
#include "Qv/Image/Application.h"
#include "Qv/Image/ImageCache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Qv::Image;
namespace fs = std::filesystem;

namespace {

class ImageCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-cache-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    ASSERT_TRUE(cache.setDirectory(folder + "/cache")) << cache.problem();
  }
  void TearDown() override { fs::remove_all(folder); }

  // Announces and writes a file of `bytes` bytes of value `fill` for key; `written` of them only.
  void write(std::uint64_t key, std::size_t bytes, char fill, std::size_t written) {
    // The announcement comes first, because filename gives an empty path for a key that was not
    // announced.
    cache.add_file(Hash(key), bytes);
    const std::string path = cache.filename(Hash(key));
    ASSERT_FALSE(path.empty());
    std::ofstream out(path, std::ios::binary);
    out << std::string(written, fill);
  }

  std::string folder;
  Image_Cache cache;
};

TEST_F(ImageCacheTest, FilesAreNamedByTheirKeyAndAppearOnlyWhenWhole) {
  EXPECT_EQ(Image_Cache::keyName(Hash(0x0123456789abcdefULL)), "0123456789abcdef");
  EXPECT_FALSE(cache.has_file(Hash(7)));
  EXPECT_EQ(cache.open(Hash(7)), nullptr);
  EXPECT_EQ(cache.filename(Hash(7)), "");  // nothing announced

  write(7, 100, 'a', 60);
  EXPECT_FALSE(cache.has_file(Hash(7)));  // partial: never seen
  EXPECT_EQ(cache.open(Hash(7)), nullptr);
  {
    // Appending 40 bytes to the 60 already there reaches the announced 100, and the file becomes
    // visible.
    std::ofstream more(cache.filename(Hash(7)), std::ios::binary | std::ios::app);
    more << std::string(40, 'a');
  }
  EXPECT_TRUE(cache.has_file(Hash(7)));
  EXPECT_TRUE(fs::is_regular_file(folder + "/cache/0000000000000007"));
  auto reader = cache.open(Hash(7), false);
  ASSERT_NE(reader, nullptr);
  std::vector<char> buffer(200);
  // The buffer has room for 200 bytes; read returns the 100 the file holds.
  EXPECT_EQ(reader->read(buffer.data(), buffer.size()), 100u);
  EXPECT_EQ(buffer[99], 'a');
}

TEST_F(ImageCacheTest, SizeBoundRemovesLeastRecentlyUsedFiles) {
  // Two files of 100 bytes fit the bound; a third would make 300, so one has to go.
  cache.setSizeLimit(250);
  write(1, 100, 'a', 100);
  write(2, 100, 'b', 100);
  ASSERT_TRUE(cache.has_file(Hash(1)));
  ASSERT_TRUE(cache.has_file(Hash(2)));
  // Key 1 was read more recently than key 2.
  fs::last_write_time(folder + "/cache/0000000000000001", fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(folder + "/cache/0000000000000002", fs::file_time_type::clock::now() - std::chrono::hours(3));
  ASSERT_NE(cache.open(Hash(1)), nullptr);
  // Its 500 bytes alone exceed the bound. Were they counted, the cache files would have to go as
  // well.
  std::ofstream(folder + "/cache/notes.txt") << std::string(500, 'x');  // not a cache file: left alone
  write(3, 100, 'c', 100);
  EXPECT_TRUE(cache.has_file(Hash(1)));
  EXPECT_FALSE(cache.has_file(Hash(2)));
  EXPECT_TRUE(cache.has_file(Hash(3)));
  EXPECT_TRUE(fs::exists(folder + "/cache/notes.txt"));

  // A file larger than the whole bound is not kept, and costs the cache nothing.
  cache.add_file(Hash(4), 251);
  // At 251 bytes the file is one over the bound of 250, so it gets no path and nothing is removed
  // for it.
  EXPECT_EQ(cache.filename(Hash(4)), "");
  EXPECT_TRUE(cache.has_file(Hash(1)));
  EXPECT_TRUE(cache.has_file(Hash(3)));
}

TEST_F(ImageCacheTest, FolderThatCannotBeMadeLeavesTheCacheOff) {
  // A plain file stands where a folder is needed, so no folder can be made below it.
  std::ofstream(folder + "/plain") << "x";
  EXPECT_FALSE(cache.setDirectory(folder + "/plain/cache"));
  EXPECT_NE(cache.problem().find("cannot be made"), std::string::npos) << cache.problem();
  // SetUp had given this cache a working folder; after the failed change it does not fall back to
  // that one.
  cache.add_file(Hash(1), 10);
  EXPECT_EQ(cache.filename(Hash(1)), "");
  EXPECT_FALSE(cache.has_file(Hash(1)));
  EXPECT_EQ(cache.open(Hash(1)), nullptr);
}

TEST(ApplicationTest, GUIIsOffUntilSwitchedOn) {
  EXPECT_FALSE(Application::IsGUIActive());
  Application::setGUIActive(true);
  EXPECT_TRUE(Application::IsGUIActive());
  // The switch is static and outlives the test, so it is put back.
  Application::setGUIActive(false);
}

} // namespace
