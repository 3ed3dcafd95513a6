#pragma once

// The links of the non-local prior, shared by the weight, dual and primal kernels (they must agree).
//
// Each undirected link is stored once, at the end p whose partner p + o_k lies in the half-plane o_x > 0 or
// o_x = 0, o_y > 0. The offsets come in a fixed order whose prefixes are the neighbourhoods the solver uses:
// n = 2 the half 4-neighbourhood, n = 4 the half 3x3, n = 10 the half disc |o|^2 <= 5.
//
// Storage: a level of w x h pixels has a non-local window n w wide and h high; link k of pixel (x, y) sits at
// column k w + x of row y (n planes of the level's size side by side). "weights" holds one value per link,
// "dual" the link's two dual components.

#include <array>
#include <cmath>

namespace KRP::NLTDE::Detail {

struct LinkOffset {
    int dx;
    int dy;
};

inline constexpr int kMaxLinks = 10;
inline constexpr std::array<LinkOffset, kMaxLinks> kLinkOffsets{{
    {1, 0}, {0, 1}, {1, 1}, {1, -1}, {2, 0}, {0, 2}, {2, 1}, {2, -1}, {1, 2}, {1, -2}}};

// The largest |dx| or |dy| of any link: the margin inside which no link leaves the level.
inline constexpr int kLinkReach = 2;

// The width of the border bands of the Main/Boundary split of the kernels (Main kernels test no link end).
inline constexpr int kBorder = kLinkReach + 1;

inline float LinkLength(int k)
{
    LinkOffset const o = kLinkOffsets[static_cast<std::size_t>(k)];
    return std::sqrt(static_cast<float>(o.dx * o.dx + o.dy * o.dy));
}

// The number of links a kernel uses for a requested neighbourhood size.
inline int LinkCount(int requested)
{
    return requested < 0 ? 0 : (requested > kMaxLinks ? kMaxLinks : requested);
}

// The column of link k of pixel column x in a non-local window of a level w pixels wide.
inline int LinkColumn(int k, int x, int w)
{
    return k * w + x;
}

} // namespace KRP::NLTDE::Detail
