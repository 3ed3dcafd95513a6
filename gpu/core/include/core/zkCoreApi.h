#pragma once

// Marks the types and functions of the core services as exported from libZelkorCore. The library is built
// with default visibility; the mark keeps them visible (one type identity, one set of process-wide state)
// when a plug-in that includes these headers is itself compiled with hidden visibility.
#define ZK_CORE_API __attribute__((visibility("default")))
