/*
 * Adds up wall time and process CPU time for each script node while profiling is on. A Call object
 * brackets one call: its constructor finds the node's entry by name and starts the clocks if no
 * other call of that node is under way, and its destructor stops them when the last one ends.
 * totals() lists the sums, longest wall time first.
 */
#include "Qv/Image/RenderProfile.h"

#include "GraphInternals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace Qv::Image::RenderProfile {
namespace {

struct Entry {
  std::mutex lock;
  int active = 0;
  long long calls = 0;
  std::chrono::steady_clock::time_point wallStart;
  double cpuStart = 0;
  double wall = 0;
  double cpu = 0;
};

std::atomic<bool> gRunning{false};
std::mutex gEntriesLock;
// By script node name; entries live until the next start, so a call's pointer stays valid.
std::map<std::string, std::unique_ptr<Entry>> gEntries;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

Entry* EntryFor(const std::string& name) {
  std::lock_guard<std::mutex> guard(gEntriesLock);
  std::unique_ptr<Entry>& entry = gEntries[name];
  if (!entry) entry = std::make_unique<Entry>();
  return entry.get();
}

} // namespace

void start() {
  std::lock_guard<std::mutex> guard(gEntriesLock);
  // Destroys the entries, so no Call that holds one may still be alive here.
  gEntries.clear();
  gRunning.store(true);
}

void stop() { gRunning.store(false); }

bool running() { return gRunning.load(std::memory_order_relaxed); }

std::vector<NodeTime> totals() {
  std::vector<NodeTime> result;
  std::lock_guard<std::mutex> guard(gEntriesLock);
  for (const auto& [name, entry] : gEntries) {
    std::lock_guard<std::mutex> entryGuard(entry->lock);
    // A span still open is not in these sums; it is added when its last call ends.
    result.push_back(NodeTime{name, entry->calls, entry->wall, entry->cpu});
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const NodeTime& a, const NodeTime& b) { return a.wallSeconds > b.wallSeconds; });
  return result;
}

Call::Call(const Op& op) {
  if (!running()) return;
  const Node* node = op.node();
  if (!node || !node->graphNode) return;
  Entry* entry = EntryFor(node->graphNode->name);
  std::lock_guard<std::mutex> guard(entry->lock);
  // Overlapping calls share one span: with calls at 0 to 3 s and 1 to 5 s, the clocks run from 0
  // to 5, so wall grows by 5, not 7, and calls by 2.
  if (entry->active++ == 0) {
    entry->wallStart = std::chrono::steady_clock::now();
    entry->cpuStart = ProcessCpuSeconds();
  }
  _entry = entry;
}

Call::~Call() {
  // Goes by _entry, not running(), so a call begun before stop() still counts.
  if (!_entry) return;
  Entry* entry = static_cast<Entry*>(_entry);
  std::lock_guard<std::mutex> guard(entry->lock);
  ++entry->calls;
  if (--entry->active == 0) {
    entry->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - entry->wallStart).count();
    entry->cpu += ProcessCpuSeconds() - entry->cpuStart;
  }
}

} // namespace Qv::Image::RenderProfile
