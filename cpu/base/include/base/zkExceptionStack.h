#pragma once

#include "base/zkErrorString.h"

#include <map>
#include <memory>

namespace Zelkor::Exceptions {
class ExceptionI;
}

// The error stack: the failures the CPU family caught and absorbed (a worker failure turned into a
// plain thread failure, a failed template registration), kept for the life of the plug-in for the
// error report. Entries are copies of the exceptions' records, per key (a thread number; every caller
// passes 0), deepest last. Safe from any thread.
namespace Zelkor::Exceptions::Stack {

// Records the exception under key: the first push of a key stores the record with its throw site at
// depth 0 and again with the given recording site at depth 1; later pushes add one entry with the
// recording site. Fills the exception's class and base names. Keeps a clone of the first exception of
// each key.
void stackPush(ExceptionI* exception, int key, const char* function, const char* file, int line);
// Forgets every entry and clone.
void stackClear();
// The newest entry of the lowest key; an empty record (number 1, nothing else) when the stack is empty.
// Valid until the next stackClear.
const Errors::ErrorString& GetStackTop();

// Every key's entries by depth, copied under the read lock.
using Snapshot = std::map<int, std::map<int, Errors::ErrorString>>;
Snapshot snapshot();
// A clone of the first exception recorded under key since the last clear; null when there is none.
std::unique_ptr<ExceptionI> rootException(int key);

} // namespace Zelkor::Exceptions::Stack
