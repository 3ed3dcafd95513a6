#pragma once

#include <algorithm>

namespace Zelkor::Math {

// An axis-aligned rectangle (x, y, r, t) in pixel coordinates: y counts upward, pixel (x, y) has its centre at
// (x + 0.5, y + 0.5), and r and t are exclusive, so the rectangle covers columns x..r-1 and rows y..t-1.
// A rectangle with r <= x or t <= y covers nothing. The framework's images, tiles and iteration regions share
// these coordinates; an image's bounds need not start at 0.
template <class T>
struct Rect {
    T x{};
    T y{};
    T r{};
    T t{};

    constexpr T width() const noexcept { return r - x; }
    constexpr T height() const noexcept { return t - y; }
    constexpr bool isEmpty() const noexcept { return !(r > x) || !(t > y); }
    // All four coordinates zero: the framework's "whole image" region.
    constexpr bool isZero() const noexcept { return x == T{} && y == T{} && r == T{} && t == T{}; }

    constexpr bool contains(T px, T py) const noexcept { return px >= x && px < r && py >= y && py < t; }

    // Whether the two cover a common pixel (rectangles that only touch do not).
    constexpr bool overlaps(Rect const& o) const noexcept { return x < o.r && r > o.x && y < o.t && t > o.y; }

    // The common part; empty (possibly with r < x) when the two do not overlap.
    constexpr Rect intersect(Rect const& o) const noexcept
    {
        return {std::max(x, o.x), std::max(y, o.y), std::min(r, o.r), std::min(t, o.t)};
    }

    constexpr Rect translated(T dx, T dy) const noexcept { return {x + dx, y + dy, r + dx, t + dy}; }

    friend constexpr bool operator==(Rect const&, Rect const&) = default;
};

} // namespace Zelkor::Math
