#include "Qv/Image/Op.h"
#include "Qv/Image/PluginLoader.h"
#include "TestPlugins.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace Qv::Image;

namespace {

struct BrokenCase {
  const char* name;
  const char* file;       // in the broken folder; empty: made by the test
  const char* reasonPart; // a part of the reason the loader gives
};

class PluginLoaderFailureTest : public ::testing::TestWithParam<BrokenCase> {
protected:
  void SetUp() override { QvTest::loadTestPlugins(); }
};

TEST_P(PluginLoaderFailureTest, RefusedPluginIsReportedWithFileAndReason) {
  const std::string file = QvTest::pluginDir() + "/broken/" + GetParam().file;
  PluginLoader::Failure failure;
  EXPECT_FALSE(PluginLoader::load(file, &failure));
  EXPECT_EQ(failure.file, file);
  EXPECT_NE(failure.reason.find(GetParam().reasonPart), std::string::npos) << failure.reason;
  // Loaded again (a folder listed twice), it is refused for the same reason.
  PluginLoader::Failure again;
  EXPECT_FALSE(PluginLoader::load(file, &again));
  EXPECT_EQ(again.reason, failure.reason);
  // The host goes on: the classes loaded before are still there.
  EXPECT_NE(Op::Description::find("TestPlanar"), nullptr);
  EXPECT_STREQ(Op::Description::find("TestPlanar")->name, "TestPlanar");
  EXPECT_TRUE(std::string(Op::Description::find("TestPlanar")->plugin).ends_with("QvTestPlanar.so"));
  // Nothing of the refused file stays registered.
  EXPECT_EQ(Op::Description::find("TestHalfInitialised"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Broken, PluginLoaderFailureTest,
    ::testing::Values(BrokenCase{"DuplicateClass", "QvTestBrokenDuplicate.so", "node class TestPlanar is already registered by "},
                      BrokenCase{"OtherInterface", "QvTestBrokenInterface.so", "is built for another host interface"},
                      BrokenCase{"NoClass", "QvTestBrokenEmpty.so", "the file registers no node class"},
                      BrokenCase{"ThrowingInitialiser", "QvTestBrokenThrowing.so",
                                 "its initialisation crashed (signal 6, Aborted)"},
                      BrokenCase{"MissingFile", "QvTestMissing.so", "no such file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginLoaderTest, FileThatIsNotASharedObjectIsReportedAndTheFolderGoesOn) {
  QvTest::loadTestPlugins();
  const auto folder = std::filesystem::path(::testing::TempDir()) / "qv_loader_folder";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "garbage.so") << "not an ELF file\n"; }
  std::filesystem::copy_file(QvTest::pluginFile("QvTestPlanar"), folder / "again.so",
                             std::filesystem::copy_options::overwrite_existing);
  const auto failures = PluginLoader::loadFolders({folder.string(), (folder / "absent").string()});
  ASSERT_EQ(failures.size(), 2u);
  // Sorted by name: again.so (a second copy of a loaded class), then garbage.so.
  EXPECT_EQ(failures[0].file, (folder / "again.so").string());
  EXPECT_NE(failures[0].reason.find("already registered"), std::string::npos) << failures[0].reason;
  EXPECT_EQ(failures[1].file, (folder / "garbage.so").string());
  EXPECT_FALSE(failures[1].reason.empty());
  std::filesystem::remove_all(folder);
}

TEST(PluginLoaderTest, LoadedFileIsNotOpenedTwiceAndListsItsClasses) {
  QvTest::loadTestPlugins();
  EXPECT_TRUE(PluginLoader::load(QvTest::pluginFile("QvTestNodes")));
  const auto classes = PluginLoader::classesOf(QvTest::pluginFile("QvTestNodes"));
  EXPECT_EQ(classes.size(), 4u);
  EXPECT_EQ(PluginLoader::splitPath("a::b:"), (std::vector<std::string>{"a", "b"}));
}

// The probe helper is a fresh process: a lock another thread holds while plug-ins load (here the
// standard output's, which the witness plug-in takes in the helper) does not stall it, and SIGINT,
// which a host blocks for its signal thread, reaches it. A forked child would wait for the lock until
// the probe's 20-second timeout, and the witness would abort there on the blocked SIGINT.
TEST(PluginLoaderTest, ProbeRunsInAFreshProcessWhateverTheHostsThreadsHold) {
  std::promise<void> locked, loadedAll;
  std::thread holder([&] {
    flockfile(stdout);
    locked.set_value();
    loadedAll.get_future().wait();
    funlockfile(stdout);
  });
  locked.get_future().wait();
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  const auto start = std::chrono::steady_clock::now();
  PluginLoader::Failure failure;
  const bool loaded = PluginLoader::load(QvTest::pluginDir() + "/probe/QvTestProbeWitness.so", &failure);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  loadedAll.set_value();
  holder.join();
  EXPECT_TRUE(loaded) << failure.reason;
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_NE(Op::Description::find("TestProbeWitness"), nullptr);
}

} // namespace
