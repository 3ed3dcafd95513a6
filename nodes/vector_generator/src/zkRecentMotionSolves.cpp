// The results of a node's last few motion solves.

#include "zkRecentMotionSolves.h"

#include <algorithm>

namespace Zelkor::Binoq {

std::optional<KRP::Image::Image> RecentMotionSolves::find(std::uint64_t key)
{
    std::lock_guard<std::mutex> const guard(lock);
    auto const found = std::find_if(solves.begin(), solves.end(), [&](Solve const& solve) { return solve.key == key; });
    if (found == solves.end()) {
        return std::nullopt;
    }
    // Copied out before the erase, which destroys the entry and invalidates the iterator. Moving
    // the copy to the front makes eviction follow the last use, not the time of keeping.
    Solve const solve = *found;
    solves.erase(found);
    solves.push_front(solve);
    return solve.field;
}

void RecentMotionSolves::keep(std::uint64_t key, KRP::Image::Image const& field)
{
    std::lock_guard<std::mutex> const guard(lock);
    // Removes an entry of the same key first, so a key occurs at most once and one pop_back is
    // enough to restore the limit.
    std::erase_if(solves, [&](Solve const& solve) { return solve.key == key; });
    solves.push_front({key, field});
    if (solves.size() > kKept) {
        solves.pop_back();
    }
}

} // namespace Zelkor::Binoq
