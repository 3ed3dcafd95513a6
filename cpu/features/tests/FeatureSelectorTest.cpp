/*
 * Runs the selector over small hand-placed candidate lists and compares the chosen indices, in
 * order of selection, with the expected ones. Each call gets a fresh 200 x 100 map, so one case
 * leaves nothing for the next. The first test covers relaxing the separation, the second the
 * blocked area, the border and existing features.
 */
#include "features/zkFeatureSelector.h"

#include <gtest/gtest.h>

using namespace Zelkor::Geomkit;

namespace {

// Eleven candidates on one row, 5 pixels apart, strongest first from the left.
std::vector<GvVec2> row()
{
    std::vector<GvVec2> candidates;
    for (int k = 0; k <= 10; ++k)
        candidates.emplace_back(20.5f + 5.0f * float(k), 50.5f);
    return candidates;
}

std::vector<int> select(const FeatureSelector& selector, const std::vector<GvVec2>& candidates,
                        const std::vector<GvVec2>* existing = nullptr)
{
    ZkTextureByte map(200, 100);
    std::vector<int> selected;
    selector.process(map, candidates, selected, existing);
    return selected;
}

} // namespace

TEST(FeatureSelector, RelaxesTheSeparationDownToItsMinimum)
{
    struct Case {
        const char* name;
        int separation, minSeparation, count;
        bool selectAll;
        std::vector<int> expected;
    };
    // Separation 9 blocks the neighbour 5 pixels away but not the one 10 pixels away, which leaves
    // the even indices. The odd ones come from a later pass and so follow them.
    const std::vector<int> even = {0, 2, 4, 6, 8, 10};
    const std::vector<int> all = {0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9};
    // In the fourth case separation 12 blocks candidates 5 and 10 pixels away, so 0, 3, 6 and 9
    // come first.
    const Case cases[] = {
        {"no relaxation allowed", 9, 9, 11, false, even},
        {"relaxed to 5: still too close", 9, 5, 11, false, even},
        {"relaxed to 4: the odd ones fit", 9, 4, 11, false, all},
        {"five relaxations, then a last pass at 1", 12, 2, 11, false, {0, 3, 6, 9, 1, 2, 4, 5, 7, 8, 10}},
        {"enough found: no relaxation", 9, 4, 3, false, {0, 2, 4}},
        {"nothing wanted", 9, 4, 0, false, {}},
        {"enough found, all wanted: a last pass at 1", 9, 4, 2, true, all},
    };
    for (const Case& c : cases) {
        FeatureSelector selector;
        selector.separation = c.separation;
        selector.minSeparation = c.minSeparation;
        selector.count = c.count;
        selector.border = 1;
        selector.selectAll = c.selectAll;
        EXPECT_EQ(select(selector, row(), nullptr), c.expected) << c.name;
    }
}

TEST(FeatureSelector, BlockingIsASquareAndTheBorderIsNeverCrossed)
{
    FeatureSelector selector;
    selector.separation = 4;
    selector.minSeparation = 4;
    selector.count = 10;
    selector.border = 3;
    // Distance counts whole pixels: 50.2 and 54.9 fall in pixels 50 and 54, and a difference equal
    // to the separation still blocks.
    const std::vector<GvVec2> candidates = {
        {50.2f, 50.2f}, // taken
        {54.9f, 54.9f}, // Chebyshev distance 4: blocked
        {55.0f, 50.0f}, // 5 across: free
        {2.5f, 40.0f},  // in the border band
        {250.0f, 40.0f}, // outside the map
        {-0.5f, 40.0f},  // truncates to 0: in the band
    };
    EXPECT_EQ(select(selector, candidates), (std::vector<int>{0, 2}));

    // Pixel 52 with separation 4 blocks 48 to 56 both ways, which covers both candidates chosen
    // above.
    const std::vector<GvVec2> existing = {{52.0f, 52.0f}};
    EXPECT_EQ(select(selector, candidates, &existing), (std::vector<int>{}))
        << "an existing feature blocks its neighbourhood";
}
