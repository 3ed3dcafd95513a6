#pragma once

// Marks the types and functions of the framework as exported from libKRPFramework. The library is built with
// default visibility; the mark keeps them visible (one type identity for dynamic_cast, one registry of kernels,
// one set of contexts) when a plug-in that includes these headers is compiled with hidden visibility.
#define KRP_API __attribute__((visibility("default")))
