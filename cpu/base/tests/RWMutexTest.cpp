/*
 * Checks the order and the exclusion that the read-write mutex gives its readers and writers. The
 * tests hold one side of the lock, start threads that want the other, and use the reader and
 * writer counts to tell when a thread has queued up. What happened is then read from a locked log
 * or from counters after the threads are joined.
 */
#include "base/zkRWMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Zelkor::Thread::ZkRWMutex;
using namespace std::chrono_literals;

namespace {

// Waits (up to a generous limit) until done() holds.
template <class Done> bool eventually(Done done)
{
    // Up to 2000 sleeps of 1 ms, so at least 2 seconds pass before it gives up. A thread that is
    // merely slow does not fail the test.
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(1ms);
    return done();
}

// The order in which threads got in.
struct Log {
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::mutex lock;
    std::vector<std::string> events;
};

} // namespace

TEST(RWMutex, AnnouncedWriterGoesBeforeReadersThatCameLater)
{
    ZkRWMutex mutex;
    Log log;
    mutex.lockR(); // the reader already in

    std::thread writer([&] {
        mutex.lockW();
        log.add("writer");
        std::this_thread::sleep_for(5ms);
        log.add("writer done");
        mutex.unlockW();
    });
    // The writer is counted while it still waits for the lock. Without this wait the late reader
    // might start first and rightly get in.
    ASSERT_TRUE(eventually([&] { return mutex.writerCount() == 1; }));

    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        mutex.lockR();
        readerIn = true;
        log.add("late reader");
        mutex.unlockR();
    });
    // Gives the reader time to slip in wrongly. A slow machine can only hide such an error, not
    // cause a false failure.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(readerIn.load()) << "a reader got past an announced writer";
    EXPECT_TRUE(log.get().empty());

    mutex.unlockR();
    writer.join();
    reader.join();
    // The writer sleeps between its two entries, so a reader let in too early would show up
    // between them.
    EXPECT_EQ(log.get(), (std::vector<std::string>{"writer", "writer done", "late reader"}));
    EXPECT_EQ(mutex.readerCount(), 0);
    EXPECT_EQ(mutex.writerCount(), 0);
}

TEST(RWMutex, WriterExcludesReadersAndOtherWriters)
{
    ZkRWMutex mutex;
    Log log;
    mutex.lockW();
    std::thread second([&] {
        mutex.lockW();
        log.add("second writer");
        mutex.unlockW();
    });
    std::thread reader([&] {
        ZkRWMutex::ReadLock lock(mutex);
        log.add("reader");
    });
    std::this_thread::sleep_for(20ms);
    // Logged while the write lock is still held, so it must be the first entry. The order of the
    // two waiting threads is open and is not checked.
    log.add("first writer done");
    mutex.unlockW();
    second.join();
    reader.join();
    const auto events = log.get();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "first writer done");
}

TEST(RWMutex, ReadersShareAndCountedWritesStayExact)
{
    ZkRWMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // A plain long on purpose: only the write lock protects it, so lost updates would show in the
    // final sum.
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // One in four passes writes: 500 of 2000 in each thread, 2000 over the 4 threads.
                if ((i + t) % 4 == 0) {
                    ZkRWMutex::WriteLock lock(mutex);
                    ++total;
                } else {
                    ZkRWMutex::ReadLock lock(mutex);
                    const int now = inside.fetch_add(1) + 1;
                    int seen = most.load();
                    // Raises the maximum without a lock. A failed exchange reloads seen, and the
                    // loop ends once the stored value is at least now.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    inside.fetch_sub(1);
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(total, 2000);
    // Only an upper bound, since nothing forces the readers to overlap.
    EXPECT_LE(most.load(), 4);
}

TEST(RWMutex, ReaderWaitsOnAnOutsideConditionWithoutBlockingWriters)
{
    ZkRWMutex mutex;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    std::atomic<bool> woken{false};
    mutex.lockR();
    std::thread writer([&] {
        ASSERT_TRUE(eventually([&] { return mutex.readerCount() == 0; }));
        mutex.lockW(); // possible while the reader waits
        pthread_cond_broadcast(&condition);
        mutex.unlockW();
    });
    // Called with the read lock held. It gives the lock up while waiting, which lets the writer
    // in, and holds it again on return, so the unlockR below is still needed.
    mutex.condWaitR(&condition);
    woken = true;
    EXPECT_EQ(mutex.readerCount(), 1);
    mutex.unlockR();
    writer.join();
    pthread_cond_destroy(&condition);
    EXPECT_TRUE(woken.load());
}

TEST(RWMutex, TryLockReadJoinsReadersButNeverAWriter)
{
    ZkRWMutex mutex;
    ASSERT_TRUE(mutex.tryLockR());
    EXPECT_TRUE(mutex.tryLockR()); // readers share
    EXPECT_EQ(mutex.readerCount(), 2);
    mutex.unlockR();
    mutex.unlockR();

    mutex.lockW();
    // Starts as true, so false can only come from the call in the thread.
    std::atomic<bool> got{true};
    std::thread reader([&] { got = mutex.tryLockR(); }); // returns at once instead of waiting
    reader.join();
    EXPECT_FALSE(got);
    mutex.unlockW();

    // An announced writer waiting for a reader also turns new readers away.
    mutex.lockR();
    std::thread writer([&] {
        mutex.lockW();
        mutex.unlockW();
    });
    ASSERT_TRUE(eventually([&] { return mutex.writerCount() == 1; }));
    // Only a read lock is held at this point, so it is the waiting writer that causes the refusal.
    EXPECT_FALSE(mutex.tryLockR());
    mutex.unlockR();
    writer.join();
    EXPECT_TRUE(mutex.tryLockR());
    mutex.unlockR();
}
