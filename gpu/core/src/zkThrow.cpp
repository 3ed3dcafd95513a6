#include "core/zkThrow.h"

#include <cstring>

namespace Zelkor::Base {

char const* SourceTreePath(char const* path) noexcept
{
    if (!path)
        return "";
    constexpr char const root[] = ZK_SOURCE_TREE_ROOT "/";
    constexpr std::size_t rootLength = sizeof(root) - 1;
    return std::strncmp(path, root, rootLength) == 0 ? path + rootLength : path;
}

} // namespace Zelkor::Base
