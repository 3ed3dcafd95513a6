#pragma once

#include "features/zkByteDistance.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zelkor {

// Points a k-d tree is built over and searched against, read through their indices.
template <class T> class KDPointSet {
public:
    using Point = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    virtual ~KDPointSet() = default;
    virtual unsigned size() const = 0;
    // The length of every point; 0 for an empty set.
    virtual unsigned dimensions() const = 0;
    // Valid while the set is unchanged.
    virtual const Point& operator()(unsigned index) const = 0;
};

// A point set holding its own points.
template <class T> class KDVectorPointSet : public KDPointSet<T> {
public:
    using Point = typename KDPointSet<T>::Point;
    unsigned size() const override { return unsigned(points.size()); }
    unsigned dimensions() const override { return points.empty() ? 0u : unsigned(points.front().size()); }
    const Point& operator()(unsigned index) const override { return points[index]; }

    std::vector<Point> points;
};

// A search result: point index and squared distance.
using KDNeighbour = std::pair<unsigned, float>;

// A k-d tree over a point set, split at the median of the dimension of largest extent, searched
// best-bin-first: leaves are visited in order of their distance from the query, and the search stops
// once K points are held and either a leaf limit is reached or no waiting bin can hold a nearer point.
//
// The tree keeps point indices and a packed copy of the coordinates, made when it is built: searches
// read the copy (a leaf's points lie together in memory) and report indices into the set, which must be
// passed, unchanged, to every search. A built tree may be searched from several threads at once; it is
// built, copied and released on one thread. Copies share the nodes.
//
// Stored is the type of the packed copy: T itself, or std::uint8_t for long points whose coordinates
// mostly lie in a narrow range (descriptors). Bytes hold round((x - offset) x scale), clamped to 0..255,
// with offset the smallest coordinate of the set and scale the largest power of two that keeps 99.9 % of
// the coordinates unclamped; a query is stored the same way and its distances are summed exactly in
// integers and reported in the points' units (the integer sum / scale^2). The search then reads a quarter
// of the memory it reads with floats, and its distances are those of the stored bytes: a caller that
// needs exact distances recomputes them for the points found.
template <class T, class Stored = T> class KDTree {
public:
    using Point = typename KDPointSet<T>::Point;
    static constexpr bool kQuantised = !std::is_same_v<T, Stored>;
    static_assert(!kQuantised || std::is_same_v<Stored, std::uint8_t>, "points are stored as T or as bytes");

    // Builds over every point; leaves hold at most binSize points. An empty set changes nothing. Every
    // point must have the set's dimensions (a shorter one counts as padded with zeros).
    void createTree(const KDPointSet<T>& set, int binSize);

    // Up to K points nearest to query, unsorted. eps is the allowed relative error; leafLimit, when
    // above 0, the number of leaf visits after which the search stops once K points are held. A query
    // whose length is not the tree's dimension count finds nothing.
    void approxNearestNeighbourBBF(std::vector<KDNeighbour>& neighbours, const Point& query, const KDPointSet<T>& set,
                                   unsigned K, double eps, int leafLimit) const;

    int dimensionCount() const { return _dimensions; }
    int pointCount() const { return _points; }

private:
    struct Node {
        int splitDimension = 0;
        T minimum = 0, split = 0, maximum = 0;
        int lower = -1, upper = -1; // child nodes, -1 when none
        int begin = 0, end = 0;     // a leaf's range of the index list (empty for branches)
        bool leaf = false;
    };
    struct Nodes {
        std::vector<Node> nodes; // the root first
        std::vector<unsigned> indices;
        // The points' coordinates in the order of `indices`, one point after the other: a leaf's points
        // lie together, read without going through the point set.
        std::vector<Stored> packed;
        Point lowerBounds, upperBounds;
        // Stored bytes: the coordinate stored as 0, the step per unit and the units of a byte distance.
        T offset = 0;
        float scale = 1.0f, distanceUnit = 1.0f;
    };

    // The offset and scale of stored bytes, from the set's smallest coordinate and a sample of the rest.
    static void chooseQuantisation(Nodes& tree, const KDPointSet<T>& set);
    static Stored stored(T value, const Nodes& tree);
    // A point's squared distance: float squares of float differences, summed from the last coordinate
    // down to the first. The summation order is part of the result (ties and the worst held distance).
    static float squaredDistance(const T* query, const T* point, int length);
    // Whether squaredDistance(query, point) is certainly at least `bound`, decided from a sum of the
    // same squares in eight independent lanes (vectorised). Both sums lie within about length x 2^-24
    // (relative) of the exact sum of the squares, so a lane sum clearly beyond the bound rules the point
    // out without the ordered sum: a point is skipped only where the ordered sum would skip it too, and
    // every search result stays bit for bit what the ordered sum alone gives.
    static bool certainlyNotBelow(const T* query, const T* point, int length, float bound);
    // Points shorter than this are summed in order right away.
    static constexpr int kScreenedLength = 16;

    static int buildBranch(Nodes& tree, const KDPointSet<T>& set, int begin, int end, int binSize, bool root);
    static int buildChild(Nodes& tree, const KDPointSet<T>& set, int begin, int end, int binSize);

    int _dimensions = 0;
    int _points = 0;
    std::shared_ptr<const Nodes> _root;
};

template <class T, class Stored> void KDTree<T, Stored>::createTree(const KDPointSet<T>& set, int binSize)
{
    const unsigned n = set.size();
    if (n == 0)
        return;
    auto tree = std::make_shared<Nodes>();
    tree->indices.resize(n);
    for (unsigned i = 0; i < n; ++i)
        tree->indices[i] = i;
    buildBranch(*tree, set, 0, int(n), std::max(binSize, 1), true);
    const std::size_t length = set.dimensions();
    if constexpr (kQuantised)
        chooseQuantisation(*tree, set);
    tree->packed.resize(std::size_t(n) * length, stored(T(0), *tree));
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = set(tree->indices[i]);
        std::transform(p.data(), p.data() + std::min(std::size_t(p.size()), length),
                       tree->packed.begin() + std::ptrdiff_t(i * length), [&](T x) { return stored(x, *tree); });
    }
    _dimensions = int(set.dimensions());
    _points = int(n);
    _root = std::move(tree);
}

template <class T, class Stored> void KDTree<T, Stored>::chooseQuantisation(Nodes& tree, const KDPointSet<T>& set)
{
    tree.offset = tree.lowerBounds.minCoeff();
    constexpr std::size_t kSampleStep = 7;
    std::vector<float> sample;
    for (unsigned i = 0; i < set.size(); ++i) {
        const Point& p = set(i);
        for (Eigen::Index j = Eigen::Index(i % kSampleStep); j < p.size(); j += Eigen::Index(kSampleStep))
            sample.push_back(float(p[j] - tree.offset));
    }
    if (sample.empty())
        return;
    const auto high = sample.begin() + std::ptrdiff_t(double(sample.size() - 1) * 0.999);
    std::nth_element(sample.begin(), high, sample.end());
    if (!(*high > 0.0f) || !std::isfinite(*high))
        return;
    constexpr int kLargestExponent = 60;
    const int exponent = std::clamp(std::ilogb(255.0f / *high), -kLargestExponent, kLargestExponent);
    tree.scale = std::ldexp(1.0f, exponent);
    tree.distanceUnit = std::ldexp(1.0f, -2 * exponent);
}

template <class T, class Stored> Stored KDTree<T, Stored>::stored(T value, const Nodes& tree)
{
    if constexpr (kQuantised) {
        const float step = std::nearbyint(float(value - tree.offset) * tree.scale);
        return step > 0.0f ? Stored(std::min(step, 255.0f)) : Stored(0);
    } else {
        return value;
    }
}

template <class T, class Stored>
int KDTree<T, Stored>::buildChild(Nodes& tree, const KDPointSet<T>& set, int begin, int end, int binSize)
{
    if (begin >= end)
        return -1;
    if (end - begin > binSize)
        return buildBranch(tree, set, begin, end, binSize, false);
    Node leaf;
    leaf.leaf = true;
    leaf.begin = begin;
    leaf.end = end;
    tree.nodes.push_back(leaf);
    return int(tree.nodes.size()) - 1;
}

template <class T, class Stored>
int KDTree<T, Stored>::buildBranch(Nodes& tree, const KDPointSet<T>& set, int begin, int end, int binSize, bool root)
{
    std::vector<unsigned>& indices = tree.indices;
    Point lower = set(indices[std::size_t(begin)]), upper = lower;
    for (int i = begin + 1; i < end; ++i) {
        const Point& p = set(indices[std::size_t(i)]);
        lower = lower.cwiseMin(p);
        upper = upper.cwiseMax(p);
    }
    Node node;
    T widest = upper[0] - lower[0];
    for (int j = 1; j < int(lower.size()); ++j)
        if (upper[j] - lower[j] > widest) {
            widest = upper[j] - lower[j];
            node.splitDimension = j;
        }
    const int dim = node.splitDimension;
    node.minimum = lower[dim];
    node.maximum = upper[dim];
    if (root) {
        tree.lowerBounds = lower;
        tree.upperBounds = upper;
    }

    const int mid = (begin + end) / 2;
    const auto coordinate = [&](unsigned index) { return set(index)[dim]; };
    std::nth_element(indices.begin() + begin, indices.begin() + mid, indices.begin() + end,
                     [&](unsigned a, unsigned b) { return coordinate(a) < coordinate(b); });
    T below = coordinate(indices[std::size_t(begin)]);
    for (int i = begin + 1; i < mid; ++i)
        below = std::max(below, coordinate(indices[std::size_t(i)]));
    node.split = T((below + coordinate(indices[std::size_t(mid)])) * T(0.5));

    const int self = int(tree.nodes.size());
    tree.nodes.push_back(node);
    const int lowerChild = buildChild(tree, set, begin, mid, binSize);
    const int upperChild = buildChild(tree, set, mid, end, binSize);
    tree.nodes[std::size_t(self)].lower = lowerChild;
    tree.nodes[std::size_t(self)].upper = upperChild;
    return self;
}

template <class T, class Stored> float KDTree<T, Stored>::squaredDistance(const T* query, const T* point, int length)
{
    float d = 0.0f;
    for (int j = length - 1; j >= 0; --j) {
        const float diff = float(query[j] - point[j]);
        d += diff * diff;
    }
    return d;
}

template <class T, class Stored>
bool KDTree<T, Stored>::certainlyNotBelow(const T* query, const T* point, int length, float bound)
{
    // Each sum of n non-negative float terms is within (n - 1) x 2^-24 (relative, to first order) of
    // their exact sum; the margin covers both sums with room to spare, and the absolute term the
    // rounding of subnormal terms. A sum over the first coordinates only is at most the whole one, so
    // it may rule the point out early with the same margin.
    const double margin = 4.0 * double(length + 1) * 0x1p-24;
    const auto beyond = [&](float sum) { return double(sum) * (1.0 - margin) - 0x1p-100 > double(bound); };
    constexpr int kLanes = 8, kBlock = 4 * kLanes;
    float lanes[kLanes] = {};
    const auto laneSum = [&] {
        float sum = 0.0f;
        for (int l = 0; l < kLanes; ++l)
            sum += lanes[l];
        return sum;
    };
    int j = 0;
    for (; j + kBlock <= length; j += kBlock) {
        for (int b = j; b < j + kBlock; b += kLanes)
            for (int l = 0; l < kLanes; ++l) {
                const float diff = float(query[b + l] - point[b + l]);
                lanes[l] += diff * diff;
            }
        if (beyond(laneSum()))
            return true;
    }
    float sum = laneSum();
    for (; j < length; ++j) {
        const float diff = float(query[j] - point[j]);
        sum += diff * diff;
    }
    return beyond(sum);
}

template <class T, class Stored>
void KDTree<T, Stored>::approxNearestNeighbourBBF(std::vector<KDNeighbour>& neighbours, const Point& query,
                                          const KDPointSet<T>& set, unsigned K, double eps, int leafLimit) const
{
    neighbours.clear();
    neighbours.reserve(K);
    if (!_root || K == 0 || query.size() != _dimensions)
        return;
    const Nodes& tree = *_root;

    float start = 0.0f;
    for (int j = 0; j < int(query.size()); ++j) {
        if (query[j] < tree.lowerBounds[j])
            start += float((query[j] - tree.lowerBounds[j]) * (query[j] - tree.lowerBounds[j]));
        else if (query[j] > tree.upperBounds[j])
            start += float((query[j] - tree.upperBounds[j]) * (query[j] - tree.upperBounds[j]));
    }
    const double errorFactor = (1.0 / (1.0 + eps)) * (1.0 / (1.0 + eps));

    // The waiting bins, nearest on top: a heap in a buffer each thread keeps for all its searches.
    using Entry = std::pair<double, int>; // distance, node
    thread_local std::vector<Entry> queue;
    queue.clear();
    const auto push = [&](double distance, int node) {
        queue.emplace_back(distance, node);
        std::push_heap(queue.begin(), queue.end(), std::greater<Entry>());
    };
    const auto pop = [&] {
        std::pop_heap(queue.begin(), queue.end(), std::greater<Entry>());
        const Entry top = queue.back();
        queue.pop_back();
        return top;
    };
    int leafCount = 0;
    float worst = 0.0f;
    std::size_t worstPosition = 0;

    const int length = int(query.size());
    const bool screen = length >= kScreenedLength;
    const Stored* storedQuery = nullptr;
    if constexpr (kQuantised) {
        thread_local std::vector<Stored> bytes; // kept for all searches of the thread
        bytes.resize(std::size_t(length));
        std::transform(query.data(), query.data() + length, bytes.begin(), [&](T x) { return stored(x, tree); });
        storedQuery = bytes.data();
    } else {
        storedQuery = query.data();
    }
    const auto scanLeaf = [&](const Node& leaf) {
        for (int i = leaf.begin; i < leaf.end; ++i) {
            const unsigned index = tree.indices[std::size_t(i)];
            const Stored* p = tree.packed.data() + std::size_t(i) * std::size_t(length);
            const bool full = neighbours.size() >= K;
            float d = 0.0f;
            if constexpr (kQuantised) {
                d = float(byteSquaredDistance(storedQuery, p, length)) * tree.distanceUnit;
            } else {
                if (full && screen && certainlyNotBelow(storedQuery, p, length, worst))
                    continue;
                d = squaredDistance(storedQuery, p, length);
            }
            if (!full)
                neighbours.emplace_back(index, d);
            else if (d < worst)
                neighbours[worstPosition] = {index, d};
            else
                continue;
            worstPosition = 0;
            worst = neighbours[0].second;
            for (std::size_t k = 1; k < neighbours.size(); ++k)
                if (neighbours[k].second > worst) {
                    worst = neighbours[k].second;
                    worstPosition = k;
                }
        }
        ++leafCount;
    };

    // Visiting a node descends through the near children to a leaf, leaving the far children waiting in
    // the queue; every branch passed then owes one more visit, of the nearest waiting entry that may
    // still hold a nearer point. Those visits are identical whichever branch owes them, so a count of
    // owed visits replaces the recursion.
    long owed = 0;
    const auto visit = [&](int index, double distance) {
        while (index >= 0) {
            const Node& node = tree.nodes[std::size_t(index)];
            if (node.leaf) {
                scanLeaf(node);
                return;
            }
            ++owed;
            const double diff = double(float(query[node.splitDimension] - node.split));
            const int nearChild = diff > 0.0 ? node.upper : node.lower;
            const int farChild = diff > 0.0 ? node.lower : node.upper;
            if (farChild >= 0) {
                double priority = distance;
                const double m = diff < 0.0 ? double(float(node.minimum - query[node.splitDimension]))
                                            : double(float(query[node.splitDimension] - node.maximum));
                if (m > 0.0)
                    priority -= m * m;
                priority += diff * diff;
                // Once K points are held the bound only shrinks, so a bin at or beyond it now would only be
                // popped and dropped: it is never queued (the same visits, a smaller queue).
                if (neighbours.size() < K || priority < double(worst) * errorFactor)
                    push(priority, farChild);
            }
            index = nearChild;
        }
    };

    visit(0, double(start));
    while (owed > 0) {
        --owed;
        if (queue.empty())
            continue;
        if (neighbours.size() < K) {
            const Entry next = pop();
            visit(next.second, next.first);
            continue;
        }
        if (leafLimit > 0 && leafCount >= leafLimit)
            continue;
        const double bound = double(worst) * errorFactor;
        while (!queue.empty()) {
            const Entry next = pop();
            if (next.first < bound) {
                visit(next.second, next.first);
                break;
            }
        }
    }
}

} // namespace Zelkor
