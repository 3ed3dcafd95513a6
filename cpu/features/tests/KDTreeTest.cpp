/*
 * Checks the k-d tree search against an exhaustive search over the same points, first without a
 * leaf limit, where the results must agree, then with one, where they only mostly do. The tree is
 * built from a point set, and that set is passed again with every query, because the neighbours
 * come back as indices into it together with squared distances. Fixed seeds give every run the
 * same points and queries. Further tests cover sums that differ only by rounding, points stored as
 * bytes, empty, single and duplicate points, queries of the wrong length, and copies of a tree.
 */
#include "features/zkKDTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

using Zelkor::KDNeighbour;
using Zelkor::KDTree;
using Zelkor::KDVectorPointSet;
using Point = KDVectorPointSet<float>::Point;

namespace {

// The seed decides the whole set. Tests give their queries a different seed from their points,
// otherwise each query would coincide with a stored point and its nearest distance would be 0.
KDVectorPointSet<float> randomSet(int count, int dimensions, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    KDVectorPointSet<float> set;
    for (int i = 0; i < count; ++i) {
        Point p(dimensions);
        for (int j = 0; j < dimensions; ++j)
            p[j] = uniform(random);
        set.points.push_back(p);
    }
    return set;
}

Point point(std::initializer_list<float> values)
{
    Point p(int(values.size()));
    int j = 0;
    for (float v : values)
        p[j++] = v;
    return p;
}

// Measures every point and sorts pairs of squared distance and index, so equal distances are
// ordered by the lower index. When k exceeds the set size it returns the whole set, which is also
// what the search is expected to do.
std::vector<unsigned> bruteForce(const KDVectorPointSet<float>& set, const Point& query, unsigned k)
{
    std::vector<std::pair<float, unsigned>> all;
    for (unsigned i = 0; i < set.size(); ++i)
        all.emplace_back((set(i) - query).squaredNorm(), i);
    std::sort(all.begin(), all.end());
    std::vector<unsigned> nearest;
    for (unsigned i = 0; i < std::min<unsigned>(k, set.size()); ++i)
        nearest.push_back(all[i].second);
    return nearest;
}

// Puts the neighbours in order of distance before comparing, so the tests don't depend on the
// order in which the search returns them. It takes a copy, which leaves the caller's list as it
// was.
std::vector<unsigned> sortedIndices(std::vector<KDNeighbour> found)
{
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::vector<unsigned> indices;
    for (auto& n : found)
        indices.push_back(n.first);
    return indices;
}

} // namespace

// Without a leaf limit and with eps 0 the search is exact.
TEST(KDTree, MatchesBruteForceWithoutALeafLimit)
{
    struct Case {
        const char* name;
        int count, dimensions, binSize;
        unsigned k;
    };
    const Case cases[] = {
        {"positions, bins of 10, 10 nearest", 500, 2, 10, 10},
        {"positions, bins of 10, 32 nearest", 300, 2, 10, 32},
        {"descriptors, bins of 1, 5 nearest", 400, 16, 1, 5},
        {"more wanted than held", 7, 3, 1, 20},
    };
    for (const Case& c : cases) {
        const auto set = randomSet(c.count, c.dimensions, 7u);
        KDTree<float> tree;
        tree.createTree(set, c.binSize);
        EXPECT_EQ(tree.pointCount(), c.count);
        const auto queries = randomSet(40, c.dimensions, 11u);
        for (unsigned q = 0; q < queries.size(); ++q) {
            std::vector<KDNeighbour> found;
            // The last two arguments are eps and the leaf limit, where 0 means no limit. In the
            // last case k is 20 but only 7 points exist, so all 7 must be found.
            tree.approxNearestNeighbourBBF(found, queries(q), set, c.k, 0.0, 0);
            EXPECT_EQ(sortedIndices(found), bruteForce(set, queries(q), c.k)) << c.name << ", query " << q;
            for (const auto& [index, distance] : found)
                EXPECT_FLOAT_EQ(distance, (set(index) - queries(q)).squaredNorm()) << c.name;
        }
    }
}

// Descriptor-length points at nearly equal distances from the queries (within 1e-4, where the order of
// a float sum decides): the search returns the K nearest by the sum taken from the last coordinate to
// the first, with those sums bit for bit, although it skips far points on a quicker sum.
TEST(KDTree, NearlyEqualDescriptorDistancesKeepTheOrderedSums)
{
    constexpr int kDimensions = 136;
    std::mt19937 random(5u);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> spread(-1e-4f, 1e-4f);
    Point centre(kDimensions);
    for (int j = 0; j < kDimensions; ++j)
        centre[j] = 0.1f * normal(random);
    KDVectorPointSet<float> set;
    for (int i = 0; i < 800; ++i) {
        Point direction(kDimensions);
        for (int j = 0; j < kDimensions; ++j)
            direction[j] = normal(random);
        // The points lie on a thin shell around the centre, with squared distances near 0.49
        // spread over about 2e-4. For 800 points that is an average gap of about 2.4e-7, only some
        // eight steps of a float of that size, so rounding in a sum of 136 terms can swap
        // neighbours.
        set.points.push_back(centre + direction.normalized() * (0.7f * (1.0f + spread(random))));
    }
    // Summing from the last coordinate down is part of what is tested: another order rounds
    // differently and would break the exact comparisons below.
    const auto orderedSum = [](const Point& a, const Point& b) {
        float d = 0.0f;
        for (int j = kDimensions - 1; j >= 0; --j)
            d += (a[j] - b[j]) * (a[j] - b[j]);
        return d;
    };
    KDTree<float> tree;
    tree.createTree(set, 1);
    for (unsigned k : {5u, 32u})
        for (int q = 0; q < 20; ++q) {
            Point query = centre;
            // Moves the query by about 1e-6 * sqrt(136), or 1.2e-5, in all. That varies the order
            // of the neighbours between queries while keeping all distances nearly equal.
            for (int j = 0; j < kDimensions; ++j)
                query[j] += 1e-6f * normal(random);
            std::vector<std::pair<float, unsigned>> all;
            for (unsigned i = 0; i < set.size(); ++i)
                all.emplace_back(orderedSum(query, set(i)), i);
            std::sort(all.begin(), all.end());
            std::vector<KDNeighbour> found;
            tree.approxNearestNeighbourBBF(found, query, set, k, 0.0, 0);
            std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.second < b.second; });
            // The loop below indexes found up to k, so a short result has to end the test here.
            ASSERT_EQ(found.size(), k);
            // The K smallest ordered sums, each the ordered sum of the point reported with it (points at
            // exactly equal sums may stand for each other).
            for (unsigned n = 0; n < k; ++n) {
                EXPECT_EQ(found[n].second, all[n].first) << "K " << k << ", query " << q << ", neighbour " << n;
                EXPECT_EQ(found[n].second, orderedSum(query, set(found[n].first))) << "K " << k << ", query " << q;
            }
        }
}

// Descriptor-like points (non-negative, unit length, clipped at 0.2 and of unit length again) stored
// as bytes: without a leaf limit the exact nearest is among the five found for every query, and every
// distance reported is the float distance within the storage step (1/512 here: 99.9 % of the values
// lie below 0.25) on each of the two points, sqrt(136) / 512 on the distance. The same holds with every
// coordinate moved by 10 (the offset), and with one coordinate of a few points far beyond the rest
// (stored clamped: their reported distances are no longer bounded, but the search still runs).
TEST(KDTree, ByteStoredDescriptorsFindTheNearestWithinTheirStep)
{
    constexpr int kDimensions = 136;
    std::mt19937 random(13u);
    std::exponential_distribution<float> exponential(1.0f);
    std::normal_distribution<float> normal;
    // With an empty point it draws a new descriptor from exponential values; otherwise it disturbs
    // the given one with noise and cuts negative values to 0. Clipping shortens the vector, so the
    // second normalisation can lift values above 0.2 again.
    const auto descriptor = [&](const Point& near, float noise) {
        Point p(kDimensions);
        for (int j = 0; j < kDimensions; ++j)
            p[j] = std::max(0.0f, near.size() ? near[j] + noise * normal(random) : exponential(random));
        p.normalize();
        p = p.cwiseMin(0.2f);
        return Point(p.normalized());
    };
    KDVectorPointSet<float> base;
    for (int i = 0; i < 1500; ++i)
        base.points.push_back(descriptor(Point(), 0.0f));
    struct Case {
        const char* name;
        float shift;
        int outliers;
    };
    for (const Case& c : {Case{"descriptors", 0.0f, 0}, Case{"moved by 10", 10.0f, 0}, Case{"outliers", 0.0f, 3}}) {
        KDVectorPointSet<float> set = base;
        for (Point& p : set.points)
            p.array() += c.shift;
        for (int i = 0; i < c.outliers; ++i)
            set.points[std::size_t(100 * i)][5] = 40.0f;
        // The second template argument selects byte storage in the tree. The set itself stays in
        // floats and still serves as the exact reference.
        KDTree<float, std::uint8_t> tree;
        tree.createTree(set, 1);
        int nearestFound = 0;
        for (int q = 0; q < 60; ++q) {
            Point query = descriptor(base.points[std::size_t(7 * q + 1)], 0.02f);
            query.array() += c.shift;
            std::vector<KDNeighbour> found;
            tree.approxNearestNeighbourBBF(found, query, set, 5, 0.0, 0);
            ASSERT_EQ(found.size(), 5u) << c.name;
            const unsigned nearest = bruteForce(set, query, 1).front();
            // Rounding to bytes can reorder close neighbours, so the exact nearest only has to be
            // among the five found, not first.
            nearestFound += std::any_of(found.begin(), found.end(), [&](auto& n) { return n.first == nearest; });
            for (const auto& [index, distance] : found)
                if (set(index).maxCoeff() < c.shift + 1.0f) {
                    // The search reports squared distances but the bound holds for plain ones,
                    // hence the root. The tolerance is sqrt(136) / 512, about 0.023.
                    EXPECT_NEAR(std::sqrt(distance), (set(index) - query).norm(), std::sqrt(136.0f) / 512.0f)
                        << c.name << ", query " << q;
                }
        }
        EXPECT_EQ(nearestFound, 60) << c.name;
    }
}

TEST(KDTree, LeafLimitKeepsTheNearestMostly)
{
    const auto set = randomSet(3000, 8, 3u);
    KDTree<float> tree;
    tree.createTree(set, 1);
    const auto queries = randomSet(100, 8, 5u);
    int firstFound = 0;
    for (unsigned q = 0; q < queries.size(); ++q) {
        std::vector<KDNeighbour> found;
        // With bins of 1, a limit of 200 leaves covers about a fifteenth of the 3000 points, so
        // missing the true nearest is allowed. It must still come first for more than half of the
        // 100 queries.
        tree.approxNearestNeighbourBBF(found, queries(q), set, 5, 0.0, 200);
        ASSERT_EQ(found.size(), 5u);
        firstFound += sortedIndices(found).front() == bruteForce(set, queries(q), 1).front();
    }
    EXPECT_GT(firstFound, 50);
}

TEST(KDTree, EdgeCases)
{
    KDTree<float> empty;
    KDVectorPointSet<float> none;
    empty.createTree(none, 1);
    // Starts with a leftover entry to show that the search clears the list even when there is no
    // tree.
    std::vector<KDNeighbour> found{{3, 1.0f}};
    empty.approxNearestNeighbourBBF(found, point({0, 0}), none, 3, 0.0, 200);
    EXPECT_TRUE(found.empty()) << "a tree never built finds nothing";

    KDVectorPointSet<float> one;
    one.points = {point({2, 3})};
    KDTree<float> single;
    single.createTree(one, 1);
    single.approxNearestNeighbourBBF(found, point({-50, 7}), one, 5, 0.0, 200);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 0u);
    // From (-50, 7) to (2, 3) is 52 across and 4 down, so the squared distance is 2704 + 16 =
    // 2720.
    EXPECT_FLOAT_EQ(found[0].second, 52.0f * 52.0f + 16.0f);

    single.createTree(none, 1);
    // Passes the earlier set again, because the tree that was kept still refers to its points.
    single.approxNearestNeighbourBBF(found, point({2, 3}), one, 1, 0.0, 200);
    EXPECT_EQ(found.size(), 1u) << "building over an empty set keeps the previous tree";

    KDVectorPointSet<float> same;
    // No split on a coordinate can separate the three equal points, even with bins of 1, so
    // building must stop without dropping any of them.
    same.points = {point({1, 1}), point({1, 1}), point({1, 1}), point({4, 1})};
    KDTree<float> duplicates;
    duplicates.createTree(same, 1);
    duplicates.approxNearestNeighbourBBF(found, point({1, 1}), same, 4, 0.0, 200);
    EXPECT_EQ(found.size(), 4u) << "points with equal coordinates all stay in the tree";
    // The equal points are at squared distance 0.04 and the fourth at 2.8² = 7.84, so the three
    // nearest must be exactly the duplicates.
    duplicates.approxNearestNeighbourBBF(found, point({1.2f, 1}), same, 3, 0.0, 0);
    EXPECT_EQ(sortedIndices(found).size(), 3u);
    for (const auto& n : found)
        EXPECT_NE(n.first, 3u);

    // The list still holds three neighbours from the previous search, so an empty result also
    // shows that a mismatched query clears it.
    duplicates.approxNearestNeighbourBBF(found, point({1, 1, 0}), same, 2, 0.0, 0);
    EXPECT_TRUE(found.empty()) << "a query longer than the points finds nothing";
    duplicates.approxNearestNeighbourBBF(found, point({1}), same, 2, 0.0, 0);
    EXPECT_TRUE(found.empty()) << "a query shorter than the points finds nothing";
}

TEST(KDTree, CopiesShareTheBuiltTree)
{
    const auto set = randomSet(100, 2, 9u);
    KDTree<float> tree;
    tree.createTree(set, 10);
    const KDTree<float> copy = tree;
    std::vector<KDNeighbour> a, b;
    tree.approxNearestNeighbourBBF(a, point({0.1f, 0.2f}), set, 10, 0.0, 200);
    copy.approxNearestNeighbourBBF(b, point({0.1f, 0.2f}), set, 10, 0.0, 200);
    // Compared without sorting, so the copy must return the same neighbours with the same
    // distances in the same order.
    EXPECT_EQ(a, b);
}
