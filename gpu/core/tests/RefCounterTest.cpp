/*
 * Checks the intrusive reference count: it starts at zero, follows the intrusive_ptr objects that
 * hold the object, and deletes it when the last one goes, on whichever thread that happens.
 */
#include "core/zkRefCounter.h"

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Adds one to a counter owned by the test on destruction. The counter is held by reference, so it
// must outlive the objects.
struct Counted : Zelkor::Base::RefCounter {
    explicit Counted(std::atomic<int>& deletions) : deletions(deletions) {}
    ~Counted() override { deletions.fetch_add(1); }
    std::atomic<int>& deletions;
};

} // namespace

TEST(RefCounterTest, DeletedWhenTheLastReferenceGoes)
{
    std::atomic<int> deletions{0};
    auto* object = new Counted(deletions);
    EXPECT_EQ(object->refCount(), 0);
    {
        boost::intrusive_ptr<Counted> first(object);
        {
            boost::intrusive_ptr<Counted> second(object);
            EXPECT_EQ(object->refCount(), 2);
        }
        EXPECT_EQ(deletions.load(), 0);
        EXPECT_EQ(object->refCount(), 1);
    }
    EXPECT_EQ(deletions.load(), 1);
}

TEST(RefCounterTest, CopyOfAnObjectStartsUnreferenced)
{
    std::atomic<int> deletions{0};
    boost::intrusive_ptr<Counted> original(new Counted(deletions));
    // The count belongs to the object's identity and is not copied. This copy lives on the stack,
    // so no intrusive_ptr may ever hold it.
    Counted copy(*original);
    EXPECT_EQ(copy.refCount(), 0);
}

TEST(RefCounterTest, CopiesDroppedOnManyThreadsDeleteOnce)
{
    constexpr int kRounds = 200;
    constexpr int kThreads = 4;
    std::atomic<int> deletions{0};
    for (int round = 0; round < kRounds; ++round) {
        boost::intrusive_ptr<Counted> shared(new Counted(deletions));
        std::vector<boost::intrusive_ptr<Counted>> copies(kThreads, shared);
        // Without this the main thread would keep a reference and the workers could never drop the
        // last one.
        shared.reset();
        std::vector<std::thread> threads;
        for (auto& copy : copies)
            threads.emplace_back([held = std::move(copy)]() mutable {
                for (int i = 0; i < 100; ++i) {
                    boost::intrusive_ptr<Counted> extra(held);
                }
                held.reset();
            });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_EQ(deletions.load(), kRounds);
}
