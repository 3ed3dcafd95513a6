/*
 * Tests the host services of Qv::Image: channels and channel sets, hashes, rows, image planes,
 * memory, worker threads and locks. Memory, thread and lock tests work on process-wide state, so a
 * test that sets a memory limit, a CPU count or a lock failure code sets it back to 0 before it
 * ends. Two failures are forced from outside: a lock that cannot be made comes from a replaced
 * pthread_rwlock_init, and a system short of memory from an address-space limit in a forked child.
 * Workers report through atomics reached by their data pointer, which is also what Thread::wait
 * goes by.
 */
#include "Qv/Image/Channel.h"
#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Hash.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Lock.h"
#include "Qv/Image/Memory.h"
#include "Qv/Image/Row.h"
#include "Qv/Image/Thread.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Qv::Image;

namespace {
// A failure code that pthread_rwlock_init answers in this program instead of making a lock; 0: none.
std::atomic<int> gRwlockInitFailure{0};
} // namespace

// This program's pthread_rwlock_init takes the place of the C library's for the host library, so
// that a lock that cannot be made can be tested.
extern "C" int pthread_rwlock_init(pthread_rwlock_t* lock, const pthread_rwlockattr_t* attr) {
  // The code is returned before the lock is touched, so the caller sees a failed init with exactly
  // this number.
  if (const int code = gRwlockInitFailure.load()) return code;
  using Init = int (*)(pthread_rwlock_t*, const pthread_rwlockattr_t*);
  // RTLD_NEXT looks past this program's own definition; a plain lookup by name could find this
  // function again and recurse. The static keeps the result, so dlsym runs once.
  static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "pthread_rwlock_init"));
  return real(lock, attr);
}

namespace {

TEST(ChannelTest, FixedNumbersAndNamedChannelsMadeOnFirstLookup) {
  EXPECT_EQ(getChannel("rgba.red"), Chan_Red);
  EXPECT_EQ(getChannel("alpha"), Chan_Alpha);
  EXPECT_EQ(getChannel("depth.Z"), Chan_Z);
  EXPECT_EQ(getChannel("forward.v"), Chan_Forward_V);
  EXPECT_EQ(getChannel("backward.u"), Chan_Backward_U);
  EXPECT_EQ(getChannel("disparityL.x"), Chan_DisparityL_X);
  EXPECT_EQ(getChannel("disparityR.y"), Chan_DisparityR_Y);
  // With false an unknown name is not created: the answer is Chan_Black, which stands for no
  // channel here.
  EXPECT_EQ(getChannel("qvtest_never.seen", false), Chan_Black);
  const Channel made = getChannel("qvtest_mask.alpha", true);
  EXPECT_GE(made, Chan_FirstNamed);
  EXPECT_EQ(getChannel("qvtest_mask.alpha", false), made);
  EXPECT_EQ(getName(made), "qvtest_mask.alpha");
  EXPECT_EQ(getLayerName(made), "qvtest_mask");
  // A created name needs a layer and a channel around the dot, and no space. Asking for creation
  // does not help a malformed name: it still gives Chan_Black.
  for (const char* bad : {"", "nolayer", ".x", "layer.", "with space.x"}) EXPECT_EQ(getChannel(bad, true), Chan_Black) << bad;
}

TEST(ChannelSetTest, SetOperationsAndTheAllSet) {
  ChannelSet s{Chan_Red, Chan_DisparityL_X};
  EXPECT_EQ(s.size(), 2);
  // Positions count from 0, so the second of the two members is at 1; a channel outside the set
  // gives -1.
  EXPECT_EQ(s.indexOf(Chan_DisparityL_X), 1);
  EXPECT_EQ(s.indexOf(Chan_Blue), -1);
  EXPECT_EQ((s + Chan_Blue).size(), 3);
  EXPECT_EQ((s - Chan_Red).first(), Chan_DisparityL_X);
  EXPECT_EQ((s & ChannelSet{Chan_Red, Chan_Green}), ChannelSet(Chan_Red));
  const ChannelSet all = ChannelSet::all();
  // Membership of the all set is asked with a bare number, for which no name was looked up first.
  EXPECT_TRUE(all.contains(Channel(900)));
  EXPECT_EQ((all & s), s);
  EXPECT_FALSE((all - s).contains(Chan_Red));
  EXPECT_TRUE((all - s).contains(Chan_Green));
  // Neither Chan_Black nor a number equal to kMaxChannels becomes a member, and neither throws:
  // the size stays 2, not 4.
  s.add(Chan_Black);
  s.add(Channel(kMaxChannels));
  EXPECT_EQ(s.size(), 2);
}

TEST(HashTest, OrderTypesAndZeroSignsCount) {
  Hash a, b, c, d;
  a.append(1);
  a.append(2);
  b.append(2);
  b.append(1);
  EXPECT_NE(a, b);
  // Both pairs spell "abc" when joined. The hashes must still differ, so where one string ends has
  // to count, not just the run of characters.
  c.append("ab");
  c.append("c");
  d.append("a");
  d.append("bc");
  EXPECT_NE(c, d);
  Hash z1, z2;
  // 0.0 and -0.0 compare equal but differ in their sign bit, so a hash of the raw bytes would tell
  // them apart.
  z1.append(0.0);
  z2.append(-0.0);
  EXPECT_EQ(z1, z2);
  Hash n1, n2;
  n1.append(static_cast<const char*>(nullptr));
  n2.append("");
  EXPECT_EQ(n1, n2);
}

TEST(RowTest, ColumnsAreAbsoluteAndUnwrittenChannelsReadZero) {
  // The row covers columns 10 up to, not including, 20. The writable pointer is indexed by the
  // absolute column: red[10] is the first element and red[19] the last.
  Row row(10, 20);
  float* red = row.writable(Chan_Red);
  red[10] = 1;
  red[19] = 2;
  EXPECT_EQ(row[Chan_Red][19], 2.0f);
  EXPECT_EQ(row[Chan_Blue][15], 0.0f);
  EXPECT_EQ(row.writable(Chan_Black), nullptr);
  Row other(0, 30);
  // The range asked for, 0 to 30, is wider than the source's 10 to 20. The copy must cope with
  // that, and column 10 must land in column 10 rather than at the start.
  other.copy(row, Chan_Red, 0, 30);
  EXPECT_EQ(other[Chan_Red][10], 1.0f);
  EXPECT_THROW(Row(5, 4), std::invalid_argument);
}

TEST(ImagePlaneTest, LayoutsAndFillChannel) {
  // The box is 6 - 2 = 4 wide and 5 - 3 = 2 high. In planar layout neighbours are 1 apart, rows 4,
  // and channels a whole plane of 4 * 2 = 8.
  ImagePlane planar(Box(2, 3, 6, 5), false, {Chan_Red, Chan_Alpha});
  EXPECT_EQ(planar.rowStride(), 4);
  EXPECT_EQ(planar.chanStride(), 8);
  EXPECT_EQ(planar.colStride(), 1);
  planar.fillChannel(Chan_Alpha, 0.5f);
  // Pixel (5, 4) is the last one of the box, as the right and top edges are exclusive. The third
  // argument is the channel's position in the plane: 1 is alpha, 0 is red.
  EXPECT_EQ(planar.at(5, 4, 1), 0.5f);
  EXPECT_EQ(planar.at(5, 4, 0), 0.0f);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planar.readable()) % 64, 0u);
  // Packed layout interleaves the three channels, so neighbours are 3 floats apart and rows 3 * 3
  // = 9.
  ImagePlane packed(Box(0, 0, 3, 2), true, {Chan_Red, Chan_Green, Chan_Blue});
  EXPECT_EQ(packed.colStride(), 3);
  EXPECT_EQ(packed.rowStride(), 9);
  packed.fillChannel(Chan_Green, 2.0f);
  // By these strides pixel (2, 1) starts at 9 + 2 * 3 = 15, which puts green at 16 and blue at 17.
  // Filling green must step over blue.
  EXPECT_EQ(packed.readable()[packed.offset(2, 1, 1)], 2.0f);
  EXPECT_EQ(packed.readable()[packed.offset(2, 1, 2)], 0.0f);
  EXPECT_THROW(ImagePlane(Box(0, 0, 1, 1), false, {Chan_Red, Chan_Green}, 1), std::invalid_argument);
  // The width would be 4,000,000,000, more than a 32-bit int holds, so the box is refused at
  // construction.
  EXPECT_THROW(ImagePlane(Box(-2000000000, 0, 2000000000, 1), false, Chan_Red), std::invalid_argument);
  // Construction allocates nothing, so this line succeeds. The floats would take 2^30 * 2^30 * 4 =
  // 2^62 bytes, which makeWritable cannot get.
  ImagePlane huge(Box(0, 0, 1 << 30, 1 << 30), false, Chan_Red);
  EXPECT_THROW(huge.makeWritable(), std::bad_alloc);
}

TEST(MemoryTest, LimitMakesAllocationFailWithBadAlloc) {
  const std::size_t before = Memory::usage();
  void* block = Memory::allocate_void(1000);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  EXPECT_GT(Memory::usage(), before);
  // The limit is set from the current usage, so 4096 bytes are left whatever earlier tests still
  // hold. Both the 1 MiB block and the 4 MiB plane below exceed that.
  Memory::setLimit(Memory::usage() + 4096);
  EXPECT_THROW(Memory::allocate_void(1 << 20), std::bad_alloc);
  ImagePlane big(Box(0, 0, 1024, 1024), false, Chan_Red);
  EXPECT_THROW(big.makeWritable(), std::bad_alloc);
  Memory::setLimit(0);
  Memory::deallocate_void(block, 1000);
  EXPECT_EQ(Memory::usage(), before);
  // At the largest size_t, adding even one byte of overhead would wrap round to a tiny size; the
  // request must fail instead.
  EXPECT_THROW(Memory::allocate_void(std::size_t(-1)), std::bad_alloc);
  // Blocks of 0 bytes are distinct blocks that can be freed like any other.
  void* empty1 = Memory::allocate_void(0);
  void* empty2 = Memory::allocate_void(0);
  EXPECT_NE(empty1, empty2);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(empty1) % 64, 0u);
  Memory::deallocate_void(empty1, 0);
  Memory::deallocate_void(empty2, 0);
  Memory::deallocate_void(nullptr, 0);
  EXPECT_EQ(Memory::usage(), before);
}

TEST(MemoryTest, FreedLargeBlocksServeTheNextRequestOfAboutTheirSize) {
  // Empties the pool of blocks left by earlier tests, which could otherwise serve the requests
  // below and upset the pooled sizes.
  Memory::releasePool();
  const std::size_t before = Memory::usage();
  constexpr std::size_t kFrame = std::size_t(8) << 20;
  void* frame = Memory::allocate_void(kFrame);
  static_cast<char*>(frame)[kFrame - 1] = 7;
  Memory::deallocate_void(frame, kFrame);
  EXPECT_EQ(Memory::usage(), before);
  // More than kFrame, because the block is counted with what it takes beyond the bytes asked for.
  EXPECT_GT(Memory::pooled(), kFrame);

  void* again = Memory::allocate_void(kFrame - 100000);  // a little smaller: the same block
  EXPECT_EQ(again, frame);
  EXPECT_EQ(Memory::pooled(), 0u);
  EXPECT_GT(Memory::usage(), before + kFrame);  // counted whole while in use
  // The size passed is 0, yet the whole block returns to the pool, as the check after the next
  // allocation shows.
  Memory::deallocate_void(again, 0);

  void* half = Memory::allocate_void(kFrame / 2);  // too small for the pooled block
  EXPECT_NE(half, frame);
  EXPECT_GT(Memory::pooled(), kFrame);
  void* small = Memory::allocate_void(1000);
  Memory::deallocate_void(half, 0);
  Memory::deallocate_void(small, 0);  // small blocks go straight back
  // The pool now holds the 8 MiB and the 4 MiB block, 12 MiB together, with less than 4096 bytes
  // on top.
  EXPECT_GT(Memory::pooled(), kFrame + kFrame / 2);
  EXPECT_LT(Memory::pooled(), kFrame + kFrame / 2 + 4096);
  EXPECT_EQ(Memory::usage(), before);

  // Under a limit, a pooled block counts only once it is handed out again.
  Memory::setLimit(before + kFrame / 4);
  // The limit leaves 2 MiB, so 8 MiB is refused although a block of that size lies in the pool.
  // The refusal must not cost the pool its blocks.
  EXPECT_THROW(Memory::allocate_void(kFrame), std::bad_alloc);
  Memory::setLimit(0);
  EXPECT_GT(Memory::pooled(), kFrame + kFrame / 2);
  EXPECT_GT(Memory::releasePool(), kFrame + kFrame / 2);
  EXPECT_EQ(Memory::pooled(), 0u);
  EXPECT_EQ(Memory::usage(), before);
}

// What the child of the memory-pressure test answers when it exits: 0, or the step that went wrong.
enum PressureStep {
  kPressureAllWell = 0,
  // The failures run without a gap from 10 to 16. The parent subtracts 10 to index its list of
  // messages, so a new step needs a message at the same place there.
  kPressureNoAddressSpaceSize = 10,
  kPressureLimitNotSet,
  kPressurePoolNotFilled,
  kPressureSystemDidNotRefuse,
  kPressureRetryFailed,
  kPressurePoolNotEmptied,
  kPressureUsageWrong,
};

// The process's address space in bytes (the first field of /proc/self/statm, in pages); 0 if unreadable.
std::size_t AddressSpaceBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  // The size is given in pages, so 1000 pages of 4096 bytes make 4,096,000 bytes.
  return read ? std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Run in a child process: its address space is limited to what it has now plus a budget, the pool is filled
// with freed blocks that take most of the budget, and a block the pool cannot serve is asked for. The system
// refuses it while the pool holds its blocks, so the pool must give them back and the allocation succeed.
int FillThePoolThenAskForMoreThanFits() {
  constexpr std::size_t kMB = std::size_t(1) << 20;
  constexpr std::size_t kBudget = 256 * kMB;
  constexpr std::size_t kPooledBlock = 64 * kMB;
  // Three blocks of 64 MiB pool 192 of the 256 MiB budget. The 64 left cannot hold 160, but with
  // the pool emptied 160 fits.
  constexpr int kPooledBlocks = 3;
  constexpr std::size_t kLarger = 160 * kMB;  // fits the budget alone, not beside the pooled blocks
  // The child inherits the parent's pool through fork. Blocks from it could serve the requests
  // below without using the budget.
  Memory::releasePool();
  const std::size_t now = AddressSpaceBytes();
  if (now == 0) return kPressureNoAddressSpaceSize;
  const rlimit limit{now + kBudget, now + kBudget};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return kPressureLimitNotSet;

  void* blocks[kPooledBlocks];
  // The three blocks are held together before the first is freed. Freeing each at once would let
  // the pool hand the same block out again, and just one would end up pooled.
  for (void*& block : blocks) block = Memory::allocate_void(kPooledBlock);
  for (void* block : blocks) Memory::deallocate_void(block, kPooledBlock);
  if (Memory::pooled() < kPooledBlocks * kPooledBlock) return kPressurePoolNotFilled;

  // Asks malloc directly, past the pool, to prove that the system refuses this size now. Without
  // that, the allocation below could succeed without the pool giving anything back.
  if (void* probe = std::malloc(kLarger)) {
    std::free(probe);
    return kPressureSystemDidNotRefuse;
  }
  const std::size_t usageBefore = Memory::usage();
  void* larger = nullptr;
  try {
    larger = Memory::allocate_void(kLarger);
  } catch (const std::bad_alloc&) {
    return kPressureRetryFailed;
  }
  std::memset(larger, 1, kLarger);  // every page of it can be written
  if (Memory::pooled() != 0) return kPressurePoolNotEmptied;
  if (Memory::usage() < usageBefore + kLarger) return kPressureUsageWrong;
  Memory::deallocate_void(larger, kLarger);
  return kPressureAllWell;
}

TEST(MemoryTest, PoolIsGivenBackWhenTheSystemRefusesAnAllocation) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
  // The address-space limit holds for a whole process, so it is set in a child; set here, it would
  // starve the tests that follow.
  const pid_t child = fork();
  ASSERT_NE(child, -1) << std::strerror(errno);
  // _exit ends the child without running exit handlers or flushing the stdio buffers copied from
  // the parent, and keeps it from going on with the remaining tests.
  if (child == 0) _exit(FillThePoolThenAskForMoreThanFits());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child) << std::strerror(errno);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // In the order of PressureStep from 10 up: code 12 picks entry 2, "the freed blocks were not
  // pooled".
  const char* const steps[] = {"the address space size could not be read", "the address-space limit could not be set",
                               "the freed blocks were not pooled", "the system did not refuse the larger block",
                               "the larger block was refused after all", "the pool was not emptied",
                               "the larger block is not counted as used"};
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code, kPressureAllWell) << (code >= kPressureNoAddressSpaceSize && code <= kPressureUsageWrong
                                            ? steps[code - kPressureNoAddressSpaceSize]
                                            : "unexpected exit status");
}

// Handed to workers as their data pointer. They may run at the same time, hence the atomic
// counters.
struct SpawnRecord {
  std::atomic<int> calls{0};
  std::atomic<int> indexSum{0};
  std::atomic<int> badInfo{0};
};

void recordSpawn(unsigned index, unsigned count, void* data) {
  auto* r = static_cast<SpawnRecord*>(data);
  const Thread::ThreadInfo* info = Thread::thisThread();
  // Within a worker, thisThread must describe this very call. Mismatches are counted here and
  // checked by the test after the wait.
  if (!info || info->index != index || info->count != count || info->data != data) ++r->badInfo;
  ++r->calls;
  r->indexSum += int(index);
}

TEST(ThreadTest, SpawnRunsEachIndexOnceAndWaitReturnsWhenAllHaveRun) {
  // Both pool sizes are below the 8 calls asked for, so the calls cannot each have a pool thread
  // of their own.
  for (int pool : {1, 3}) {
    Thread::setNumCPUs(pool);
    EXPECT_EQ(Thread::numCPUs(), pool);
    SpawnRecord record;
    Thread::spawn(recordSpawn, 8, &record);
    Thread::wait(&record);
    EXPECT_EQ(record.calls.load(), 8);
    // 0 + 1 + ... + 7 = 28; together with the count of 8 this catches an index that ran twice in
    // place of another.
    EXPECT_EQ(record.indexSum.load(), 28);
    EXPECT_EQ(record.badInfo.load(), 0);
  }
  EXPECT_EQ(Thread::thisThread(), nullptr);
  Thread::setNumCPUs(0);
}

void nestedSpawn(unsigned, unsigned, void* data) {
  // A worker that spawns and waits itself: must finish even when every pool thread does the same.
  SpawnRecord inner;
  // The record lives on this call's stack, so the wait must come before the return; a worker still
  // running would write to a dead object.
  Thread::spawn(recordSpawn, 4, &inner);
  Thread::wait(&inner);
  static_cast<SpawnRecord*>(data)->calls += inner.calls.load();
}

TEST(ThreadTest, WaitingWorkersRunTheirOwnSpawnsSoNestingNeverDeadlocks) {
  Thread::setNumCPUs(2);
  SpawnRecord record;
  Thread::spawn(nestedSpawn, 6, &record);
  Thread::wait(&record);
  // Six outer calls add 4 inner calls each. The outer ones outnumber the two pool threads, so
  // inner work must also run on threads that are waiting.
  EXPECT_EQ(record.calls.load(), 24);
  Thread::setNumCPUs(0);
}

struct SharedPointerSpawns {
  std::atomic<bool> firstRan{false};
  std::atomic<bool> release{false};
  std::atomic<bool> secondDone{false};
};
// Its address is the data pointer that both spawns and both waiters share.
SharedPointerSpawns gShared;
std::atomic<bool> gReleasePool{false};

void holdPoolWorker(unsigned, unsigned, void*) {
  while (!gReleasePool.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}
void markFirst(unsigned, unsigned, void*) { gShared.firstRan = true; }
void waitForRelease(unsigned, unsigned, void*) {
  // The deadline lets a broken run end with a failed check instead of hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gShared.release.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  gShared.secondDone = true;
}

TEST(ThreadTest, EveryWaiterOfADataPointerWaitsForAllItsWorkers) {
  // The single pool worker is kept busy, so the two spawns below run only on the threads that wait.
  Thread::setNumCPUs(1);
  // Its address alone matters: a different data pointer keeps the busy worker out of the waits on
  // gShared.
  int poolData = 0;
  Thread::spawn(holdPoolWorker, 1, &poolData);
  Thread::spawn(markFirst, 1, &gShared);
  Thread::spawn(waitForRelease, 1, &gShared);
  std::thread first([] { Thread::wait(&gShared); });  // runs markFirst, then blocks in waitForRelease
  // Going on once markFirst has run leaves waitForRelease as the one call the second waiter still
  // has to wait for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gShared.firstRan.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  // The 20 ms delay gives the wait below time to begin while waitForRelease is unfinished. A wait
  // that came back early would find secondDone still false.
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gShared.release = true;
  });
  Thread::wait(&gShared);  // a second waiter of the same pointer
  EXPECT_TRUE(gShared.secondDone.load());
  releaser.join();
  first.join();
  // Must precede the wait on poolData, which holdPoolWorker would otherwise keep from returning.
  gReleasePool = true;
  Thread::wait(&poolData);
  Thread::setNumCPUs(0);
}

TEST(LockTest, ReadWriteLockThatCannotBeMadeSaysWhy) {
  gRwlockInitFailure = EAGAIN;
  try {
    ReadWriteLock lock;
    ADD_FAILURE() << "the lock was made";
  } catch (const std::runtime_error& e) {
    // The message carries the number of the code, built from EAGAIN because its value depends on
    // the platform.
    EXPECT_EQ(std::string(e.what()),
              "Qv::Image::ReadWriteLock pthread_rwlock_init failed with code " + std::to_string(EAGAIN));
  }
  // Cleared before the next lock is made, since the replaced function would refuse that one too.
  gRwlockInitFailure = 0;
  ReadWriteLock lock;
  EXPECT_EQ(lock.readLock(), 0);
  EXPECT_EQ(lock.unlock(), 0);
}

TEST(LockTest, ReadWriteLockGuardsAndRecursiveLock) {
  ReadWriteLock rw;
  {
    // Two read guards are held at once by one thread. The block ends before the write guard is
    // made, as a writer cannot get in while readers hold the lock.
    ReadWriteLock::ReadGuard r1(rw);
    ReadWriteLock::ReadGuard r2(rw);
    EXPECT_TRUE(r1.held());
    EXPECT_TRUE(r2.held());
  }
  {
    ReadWriteLock::WriteGuard w(rw);
    EXPECT_TRUE(w.held());
    EXPECT_NE(rw.writeLock(), 0);  // a second write lock on the same thread is refused (EDEADLK)
  }
  RecursiveLock lock;
  lock.lock();
  // The thread that owns the lock may take it again; two unlocks then match the two locks.
  EXPECT_TRUE(lock.trylock());
  lock.unlock();
  lock.unlock();
}

} // namespace
