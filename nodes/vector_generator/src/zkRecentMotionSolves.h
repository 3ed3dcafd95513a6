#pragma once

// The results of a node's last few motion solves, each under the key of everything the solve read (both
// frames' pixels as their hashes, masks, regions, frame numbers and view, and the solver settings), so that a
// render asked again with nothing changed solves nothing: the retimer asks for the same source frames at
// several output frames, and every render of the host starts from new copies of the node. A result is one
// full-resolution field, region-relative, on the CPU. The oldest goes first when more are
// kept than fit. Safe to use from several threads.

#include "KRP/Image/Image.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace Zelkor::Binoq {

class RecentMotionSolves {
public:
    // Both directions of both views around one frame, and the second fields of the last two solves (the next
    // frame's backward motion in each view).
    static constexpr std::size_t kKept = 6;

    // The field kept under key, which becomes the newest.
    std::optional<KRP::Image::Image> find(std::uint64_t key);
    // Keeps field under key as the newest.
    void keep(std::uint64_t key, KRP::Image::Image const& field);

private:
    struct Solve {
        std::uint64_t key = 0;
        KRP::Image::Image field;
    };
    std::mutex lock;
    std::deque<Solve> solves; // newest first
};

} // namespace Zelkor::Binoq
