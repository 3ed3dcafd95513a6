/*
 * Keeps launch records in one log shared by the whole process. Each record has a sequence number
 * that survives clearing, so a reader can note the sequence and later fetch what came after. A
 * mutex guards the records, while the enabled flag is atomic so that launches can test it without
 * locking.
 */
#include "KRP/Diagnostics/LaunchLog.h"

#include <atomic>
#include <mutex>

namespace KRP::Diagnostics {

namespace {

struct Log {
    std::atomic<bool> enabled{false};
    std::mutex mutex;
    std::vector<LaunchRecord> records;
    // Clearing 5 records when this is 10 moves it to 15, so the next sequence number stays the
    // same.
    std::uint64_t firstHeld = 0; // sequence number of records.front()
    int scopes = 0;              // ScopedLaunchLog objects alive
};

Log& TheLog()
{
    static Log log;
    return log;
}

} // namespace

void LaunchLog::setEnabled(bool enabled) noexcept
{
    TheLog().enabled.store(enabled);
}

bool LaunchLog::enabled() noexcept
{
    // Relaxed order is enough, as the flag guards no data; the records are read under the mutex.
    return TheLog().enabled.load(std::memory_order_relaxed);
}

std::vector<LaunchRecord> LaunchLog::records()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    return log.records;
}

std::vector<LaunchRecord> LaunchLog::recordsSince(std::uint64_t first)
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    // With 10 as the first held number, asking from 12 skips 2 records, and asking from 7 returns
    // all that are held.
    std::uint64_t const skip = first > log.firstHeld ? first - log.firstHeld : 0;
    if (skip >= log.records.size())
        return {};
    return std::vector<LaunchRecord>(log.records.begin() + static_cast<std::ptrdiff_t>(skip), log.records.end());
}

std::uint64_t LaunchLog::sequence()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    return log.firstHeld + log.records.size();
}

void LaunchLog::clear()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    log.firstHeld += log.records.size();
    log.records.clear();
}

void LaunchLog::add(LaunchRecord record)
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    log.records.push_back(std::move(record));
}

ScopedLaunchLog::ScopedLaunchLog()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    // Only the outermost scope empties the log; a nested one just notes where its own records
    // begin.
    if (log.scopes++ == 0) {
        log.firstHeld += log.records.size();
        log.records.clear();
    }
    _first = log.firstHeld + log.records.size();
    log.enabled.store(true);
}

ScopedLaunchLog::~ScopedLaunchLog()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    // The last scope to end switches logging off, even if it was enabled before the scopes began.
    if (--log.scopes == 0) {
        log.enabled.store(false);
        log.firstHeld += log.records.size();
        log.records.clear();
    }
}

} // namespace KRP::Diagnostics
