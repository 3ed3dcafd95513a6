#pragma once

namespace Zelkor::Base {

// An empty base that forbids copying and assignment of the classes deriving from it.
class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(NonCopyable const&) = delete;
    NonCopyable& operator=(NonCopyable const&) = delete;
};

} // namespace Zelkor::Base
