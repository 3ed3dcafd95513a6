#include "KRP/Diagnostics/LaunchLog.h"

#include <atomic>
#include <mutex>

namespace KRP::Diagnostics {

namespace {

struct Log {
    std::atomic<bool> enabled{false};
    std::mutex mutex;
    std::vector<LaunchRecord> records;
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
    return TheLog().enabled.load(std::memory_order_relaxed);
}

std::vector<LaunchRecord> LaunchLog::records()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    return log.records;
}

void LaunchLog::clear()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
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
    LaunchLog::clear();
    LaunchLog::setEnabled(true);
}

ScopedLaunchLog::~ScopedLaunchLog()
{
    LaunchLog::setEnabled(false);
    LaunchLog::clear();
}

} // namespace KRP::Diagnostics
