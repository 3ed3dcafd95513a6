/*
 * Keeps stacks of error records for the whole process, one stack per integer key, behind a single
 * read-write lock. stackPush adds records, while snapshot and rootException hand out copies that
 * later pushes or a clear do not touch. For each key a clone of the first exception pushed is also
 * kept until stackClear.
 */
#include "base/zkExceptionStack.h"

#include "base/zkException.h"
#include "base/zkRWMutex.h"

#include <cstring>

namespace Zelkor::Exceptions::Stack {

namespace {

struct Store {
    Zelkor::Thread::ZkRWMutex mutex;
    Snapshot stacks;
    std::map<int, std::unique_ptr<ExceptionI>> roots;
};

// Built on first use, so a push during static initialisation finds it ready.
Store& store()
{
    static Store instance;
    return instance;
}

} // namespace

void stackPush(ExceptionI* exception, int key, const char* function, const char* file, int line)
{
    Store& s = store();
    Zelkor::Thread::ZkRWMutex::WriteLock lock(s.mutex);
    Errors::ErrorString record = exception->getErrorString();
    auto& stack = s.stacks[key];
    // The first push under a key makes two entries: 0 with the place of the throw and 1 with the
    // place of the push. Later pushes add one each.
    if (stack.empty())
        stack.emplace(0, record);
    record.function = function;
    record.file = Errors::recordedFile(file);
    record.line = line;
    stack.emplace(int(stack.size()), std::move(record));
    // Only the first exception is the root; later pushes leave it alone.
    if (!s.roots.count(key))
        s.roots.emplace(key, std::unique_ptr<ExceptionI>(exception->clone()));
}

void stackClear()
{
    Store& s = store();
    Zelkor::Thread::ZkRWMutex::WriteLock lock(s.mutex);
    s.stacks.clear();
    s.roots.clear();
}

const Errors::ErrorString& GetStackTop()
{
    static const Errors::ErrorString empty;
    Store& s = store();
    Zelkor::Thread::ZkRWMutex::ReadLock lock(s.mutex);
    // Keys are in ascending order, so the newest record of the lowest key that has any is
    // returned.
    for (const auto& [key, stack] : s.stacks)
        if (!stack.empty())
            return stack.rbegin()->second;
    return empty;
}

Snapshot snapshot()
{
    Store& s = store();
    Zelkor::Thread::ZkRWMutex::ReadLock lock(s.mutex);
    return s.stacks;
}

std::unique_ptr<ExceptionI> rootException(int key)
{
    Store& s = store();
    Zelkor::Thread::ZkRWMutex::ReadLock lock(s.mutex);
    const auto found = s.roots.find(key);
    return found != s.roots.end() ? std::unique_ptr<ExceptionI>(found->second->clone()) : nullptr;
}

} // namespace Zelkor::Exceptions::Stack
