#pragma once

// Stores around the caches for kernels that write whole frames larger than the processor's caches: the stores
// need not read the destination's lines first, and the frame does not evict what the caches hold.

#include "krpKernelImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KRP::Common::Detail {

// Destinations of at least this many bytes are written with streaming stores.
inline constexpr std::size_t kStreamingBytes = std::size_t{16} << 20;

// Whether the kernels write d with streaming stores: its rows are contiguous and it holds kStreamingBytes or more.
inline bool StreamsInto(KernelImage const& d)
{
    auto const extent = [](int v) { return static_cast<std::size_t>(std::max(v, 0)); };
    return d.rowsContiguous() &&
           extent(d.bounds.width()) * extent(d.bounds.height()) * extent(d.channels) * sizeof(float) >=
               kStreamingBytes;
}

// to[i] = from[i] for i in [0, n), which do not overlap, with streaming stores from the first 16-byte boundary of
// to on; the caller fences them (StoreFence) before its band counts as done.
inline void StreamFloats(float* to, float const* from, std::size_t n)
{
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % 16 != 0; ++i) {
        to[i] = from[i];
    }
    for (; i + 4 <= n; i += 4) {
        _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
    }
    for (; i < n; ++i) {
        to[i] = from[i];
    }
#else
    std::memcpy(to, from, sizeof(float) * n);
#endif
}

// Four floats, and four lanes of a comparison of them, as the compiler's vector types.
using StreamedFloats = float __attribute__((vector_size(16)));
using StreamedMask = std::int32_t __attribute__((vector_size(16)));

// Four floats into to, on a 16-byte boundary, by a streaming store.
inline void StreamFloat4(float* to, StreamedFloats v)
{
#if defined(__SSE2__)
    _mm_stream_ps(to, v);
#else
    std::memcpy(to, &v, sizeof v);
#endif
}

// Orders the streaming stores before everything stored after.
inline void StoreFence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace KRP::Common::Detail
