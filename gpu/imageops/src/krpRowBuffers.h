#pragma once

// Per-thread row buffers of the kernel bodies: a band runs on one thread, so its rows can share buffers that
// live as long as the thread and grow to the longest row seen, instead of allocating per row.

#include <cstddef>
#include <vector>

namespace KRP::Common::Detail {

inline constexpr int kRowBufferCount = 8;

// Buffer `which` (0 to kRowBufferCount - 1) of the calling thread, at least size floats long. Its contents are
// left from earlier use: the caller writes before it reads.
inline float* RowBuffer(std::size_t size, int which)
{
    thread_local std::vector<float> buffers[kRowBufferCount];
    std::vector<float>& buffer = buffers[which];
    if (buffer.size() < size) {
        buffer.resize(size);
    }
    return buffer.data();
}

} // namespace KRP::Common::Detail
