#include "core/zkThrow.h"

#include <cstring>

namespace Zelkor::Base {

char const* SourceTreePath(char const* path) noexcept
{
    if (!path)
        return "";
    constexpr char const root[] = ZK_SOURCE_TREE_ROOT "/";
    constexpr std::size_t rootLength = sizeof(root) - 1;
    if (std::strncmp(path, root, rootLength) == 0)
        return path + rootLength;
    // A compiler cache may hand the compiler paths relative to the build folder ("../gpu/core/src/x.cpp"),
    // and the build folder lies inside the source tree.
    if (path[0] != '/') {
        while (std::strncmp(path, "../", 3) == 0 || std::strncmp(path, "./", 2) == 0)
            path += path[1] == '/' ? 2 : 3;
    }
    return path;
}

} // namespace Zelkor::Base
