/*
 * Runs a function for the indices 0 to count - 1 on a pool of worker threads and lets callers wait
 * by data pointer. spawn() queues a group; workers and waiting threads take indices from its
 * atomic counter, and whoever finishes the last one wakes the waiters. The pool's lock guards the
 * queue and the map of active groups, while each group's own lock guards its done count.
 */
#include "Qv/Image/Thread.h"

#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Qv::Image::Thread {

namespace {

struct SpawnGroup {
  Function function;
  unsigned count;
  void* data;
  // Next index to hand out. It may run past count: with count 3, takers get 0, 1 and 2, and 3 or
  // more means nothing is left.
  std::atomic<unsigned> next{0};
  std::mutex lock;
  std::condition_variable finished;
  unsigned done = 0;
};

thread_local const ThreadInfo* tInfo = nullptr;

void runOne(SpawnGroup& group, unsigned index) {
  const ThreadInfo info{index, group.count, group.data};
  // Kept and restored because a spawned function may itself wait, and so run an index of another
  // group on this thread.
  const ThreadInfo* previous = tInfo;
  tInfo = &info;
  try {
    group.function(index, group.count, group.data);
  } catch (...) {
    // Spawned functions report their own failures; nothing may leave a worker.
  }
  tInfo = previous;
  // Counting under the lock keeps a waiter from missing the wake-up between its test and its
  // sleep.
  std::lock_guard<std::mutex> guard(group.lock);
  if (++group.done == group.count) group.finished.notify_all();
}

class Pool {
public:
  ~Pool() { stop(); }

  int size() {
    std::lock_guard<std::mutex> guard(_lock);
    return _size;
  }

  void resize(int count) {
    // Must come before taking the lock: workers need it to finish, so joining them while holding
    // it would deadlock.
    stop();
    std::lock_guard<std::mutex> guard(_lock);
    _size = count;
    // TBB applies the smallest limit among living controls, so the old one has to go before a
    // larger count can take effect.
    _control.reset();
    _control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(count));
  }

  void spawn(Function function, unsigned count, void* data) {
    auto group = std::make_shared<SpawnGroup>();
    group->function = function;
    group->count = count;
    group->data = data;
    {
      std::lock_guard<std::mutex> guard(_lock);
      startWorkers();
      // The queue drops a group once its indices are taken; this map keeps it until a wait, since
      // some may still be running.
      _active[data].push_back(group);
      _queue.push_back(group);
    }
    _wake.notify_all();
  }

  void wait(void* data) {
    std::vector<std::shared_ptr<SpawnGroup>> groups;
    {
      std::lock_guard<std::mutex> guard(_lock);
      auto it = _active.find(data);
      if (it == _active.end()) return;
      // Several threads may wait for the same data pointer: each waits for every group spawned with
      // it, and the last to see a group finished forgets it.
      groups = it->second;
    }
    for (auto& group : groups) {
      // Run what no worker has taken yet, so that waiting never depends on a free worker.
      for (unsigned index = group->next.fetch_add(1); index < group->count; index = group->next.fetch_add(1))
        runOne(*group, index);
      std::unique_lock<std::mutex> guard(group->lock);
      group->finished.wait(guard, [&] { return group->done == group->count; });
    }
    std::lock_guard<std::mutex> guard(_lock);
    // Looked up again because the lock was released meanwhile: another waiter may have removed the
    // entry, or a new spawn added groups that must stay.
    auto it = _active.find(data);
    if (it == _active.end()) return;
    auto& list = it->second;
    std::erase_if(list, [&](const std::shared_ptr<SpawnGroup>& g) {
      return std::find(groups.begin(), groups.end(), g) != groups.end();
    });
    if (list.empty()) _active.erase(it);
  }

private:
  void startWorkers() {
    if (!_workers.empty()) return;
    _stopping = false;
    for (int i = 0; i < _size; ++i) _workers.emplace_back([this] { work(); });
  }

  // Workers leave only when the queue is empty, so groups already queued are run before the joins
  // return.
  void stop() {
    {
      std::lock_guard<std::mutex> guard(_lock);
      _stopping = true;
    }
    _wake.notify_all();
    for (auto& t : _workers) t.join();
    _workers.clear();
  }

  void work() {
    std::unique_lock<std::mutex> guard(_lock);
    for (;;) {
      while (!_queue.empty() && _queue.front()->next.load() >= _queue.front()->count) _queue.pop_front();
      if (_queue.empty()) {
        if (_stopping) return;
        _wake.wait(guard);
        continue;
      }
      // This shared pointer keeps the group alive after the queue and the waiters have dropped it.
      std::shared_ptr<SpawnGroup> group = _queue.front();
      const unsigned index = group->next.fetch_add(1);
      // A waiting thread takes indices without the pool's lock, so the last one may have gone
      // since the queue was checked.
      if (index >= group->count) continue;
      guard.unlock();
      runOne(*group, index);
      guard.lock();
    }
  }

  std::mutex _lock;
  std::condition_variable _wake;
  std::vector<std::thread> _workers;
  std::deque<std::shared_ptr<SpawnGroup>> _queue;
  std::map<void*, std::vector<std::shared_ptr<SpawnGroup>>> _active;
  int _size = std::max(1, int(std::thread::hardware_concurrency()));
  bool _stopping = false;
  std::unique_ptr<tbb::global_control> _control;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

} // namespace

void spawn(Function function, unsigned count, void* data) {
  if (!function || count == 0) return;
  pool().spawn(function, count, data);
}

void wait(void* data) { pool().wait(data); }

const ThreadInfo* thisThread() { return tInfo; }

int numCPUs() { return pool().size(); }

void setNumCPUs(int count) {
  if (count <= 0) count = std::max(1, int(std::thread::hardware_concurrency()));
  pool().resize(count);
}

} // namespace Qv::Image::Thread
