/*
 * Picks a spaced-out subset of candidate positions, using a map with one flag byte per pixel. A
 * selection pass redraws the map from the border, the indices already selected and the existing
 * features, then walks the candidates in order and takes those whose pixel is unblocked. process
 * repeats such passes with a shrinking separation; the selected list carries over, so earlier
 * picks stay and their squares shrink. Candidates that come first win, so their order sets the
 * priority.
 */
#include "features/zkFeatureSelector.h"

#include "geometry/zkShares.h"

#include <algorithm>

namespace Zelkor::Geomkit {

namespace {

// Works in the texture's own coordinates, from (x0, y0) up to but excluding (x1, y1); at() does
// not check the range itself.
struct ByteMap {
    ZkTextureByte& map;
    int x0, y0, x1, y1;

    explicit ByteMap(ZkTextureByte& texture)
        : map(texture), x0(texture.xIndexer.offset), y0(texture.yIndexer.offset), x1(x0 + texture.width()),
          y1(y0 + texture.height())
    {
    }
    bool inside(int i, int j) const { return i >= x0 && i < x1 && j >= y0 && j < y1; }
    unsigned char& at(int i, int j) const { return *map.texel(i - x0, j - y0); }
    void block(int i, int j, int s) const
    {
        for (int y = std::max(j - s, y0); y <= std::min(j + s, y1 - 1); ++y)
            for (int x = std::max(i - s, x0); x <= std::min(i + s, x1 - 1); ++x)
                at(x, y) |= FeatureSelector::kBlocked;
    }
    // Marks a feature's pixel and blocks its square.
    void place(GvVec2 position, int s) const
    {
        const int i = int(position.x), j = int(position.y);
        if (inside(i, j))
            at(i, j) = FeatureSelector::kOccupied;
        // A position off the map gets no mark, but the part of its square that reaches into the
        // map is still blocked.
        block(i, j, s);
    }
};

} // namespace

void FeatureSelector::selectionPass(ZkTextureByte& texture, const std::vector<GvVec2>& candidates,
                                    std::vector<int>& selected, const std::vector<GvVec2>* existing, int s) const
{
    const ByteMap map(texture);
    const int width = map.x1 - map.x0;
    const int margin = std::clamp(border, 0, width);
    forkItems(map.y1 - map.y0, [&](int row) {
        const int y = map.y0 + row;
        unsigned char* bytes = &map.at(map.x0, y);
        if (y < map.y0 + border || y >= map.y1 - border) {
            std::fill(bytes, bytes + width, kBlocked);
            return;
        }
        // The border's columns blocked, the rest cleared.
        const int inner1 = std::max(margin, width - margin);
        // A border wider than half the map blocks the whole row: width 10 and border 7 make both
        // margin and inner1 7, so the fills cover 0 to 7 and 7 to 10.
        std::fill(bytes, bytes + margin, kBlocked);
        std::fill(bytes + margin, bytes + inner1, static_cast<unsigned char>(0));
        std::fill(bytes + inner1, bytes + width, kBlocked);
    });
    for (int index : selected)
        map.place(candidates[std::size_t(index)], s);
    if (existing)
        for (const GvVec2& position : *existing)
            map.place(position, s);

    // The limit counts earlier picks too, so a repeated pass tops the list up to count.
    const std::size_t limit = selectAll ? candidates.size() : std::size_t(std::max(count, 0));
    for (std::size_t c = 0; c < candidates.size() && selected.size() < limit; ++c) {
        const int i = int(candidates[c].x), j = int(candidates[c].y);
        if (!map.inside(i, j) || (map.at(i, j) & kBlocked))
            continue;
        selected.push_back(int(c));
        map.at(i, j) |= kOccupied;
        map.block(i, j, s);
    }
}

void FeatureSelector::process(ZkTextureByte& map, const std::vector<GvVec2>& candidates, std::vector<int>& selected,
                              const std::vector<GvVec2>* existing) const
{
    const auto enough = [&] { return selected.size() >= std::size_t(std::max(count, 0)); };
    // With enough found: when every fitting candidate is wanted, a last pass takes the rest that are
    // not on or next to a feature.
    const auto finish = [&](int s) {
        if (minSeparation < s && selectAll)
            selectionPass(map, candidates, selected, existing, 1);
    };
    // The first pass, then up to five passes relaxing the separation by 1 each.
    int s = separation;
    // With separation 8 and minSeparation 2 the passes use 8, 7, 6, 5, 4 and 3, and the last pass
    // below uses 1. Reaching minSeparation earlier ends the search, even with fewer than count
    // found.
    for (int relaxation = 0;; ++relaxation) {
        selectionPass(map, candidates, selected, existing, s);
        if (enough()) {
            finish(s);
            return;
        }
        if (s <= minSeparation)
            return;
        if (relaxation == 5)
            break;
        --s;
    }
    selectionPass(map, candidates, selected, existing, 1);
}

} // namespace Zelkor::Geomkit
