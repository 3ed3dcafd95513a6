#include "features/zkMultiScaleHarrisDetection.h"

#include "geometry/zkGaussianFilter.h"
#include "features/zkBilinearSample.h"
#include "features/zkChunkedFork.h"
#include "features/zkLocalMean.h"
#include "features/zkScaleSpaceMaps.h"
#include "features/zkStrictMaxima.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Zelkor::Geomkit {

namespace {

// Keypoints, and rows of blocks of the candidate search, that a worker takes at a time.
constexpr int kKeypointChunk = 64;
constexpr int kRowChunk = 4;

float value(const ZkTextureF& map, int x, int y)
{
    return map.GetPixel(x, y).c[0];
}

} // namespace

float harrisStrength(float response, float localMean, float relativeStrength)
{
    if (localMean == 0.0f)
        return 0.0f;
    const float strength = (response / localMean - response) * relativeStrength + response;
    return std::isfinite(strength) ? strength : 0.0f;
}

bool MultiScaleHarrisFeatureDetection::featureIsStronger(const ScaleSpaceKeypoint& a, const ScaleSpaceKeypoint& b)
{
    if (a.strength != b.strength)
        return a.strength > b.strength;
    if (a.position.y != b.position.y)
        return a.position.y < b.position.y;
    return a.position.x < b.position.x;
}

int MultiScaleHarrisFeatureDetection::firstSmallLevel() const
{
    const ZkTextureF* images = _pyramid.images.get();
    const int levels = _pyramid.levelCount();
    if (levels == 0 || !images)
        return 0;
    const auto texels = [&](int p) { return double(images[p].width()) * double(images[p].height()); };
    int p = levels;
    while (p > 0 && texels(p - 1) <= texels(0) / 16.0)
        --p;
    return p;
}

double MultiScaleHarrisFeatureDetection::scaleUnit(int n) const
{
    return 2.0 * _pyramid.kernelSize * MultiScaleHarrisParameters::SEARCH_RADIUS_FACTOR * accumulatedSigma(_pyramid, n);
}

int MultiScaleHarrisFeatureDetection::searchRadius(int p) const
{
    const float sP = std::pow(float(std::pow(2.0, 1.0 / _pyramid.numScales)), float(p));
    return std::max(1, int(std::ceil(float(scaleUnit(p)) / sP))) + 1;
}

void MultiScaleHarrisFeatureDetection::run()
{
    _candidates.clear();
    if (!_pyramid.hasWorkingImage())
        return;
    try {
        buildMaps();
        detectKeypoints();
    } catch (...) {
        clearMaps();
        throw;
    }
    clearMaps();
}

void MultiScaleHarrisFeatureDetection::clearMaps()
{
    cornerMaps.reset();
    laplacianMaps.reset();
}

void MultiScaleHarrisFeatureDetection::buildMaps()
{
    clearMaps();
    const int levels = _pyramid.levelCount();
    cornerMaps = std::make_unique<ZkTextureF[]>(std::size_t(levels));
    laplacianMaps = std::make_unique<ZkTextureF[]>(std::size_t(levels));
    if (levels == 0)
        return;
    const double k = std::pow(2.0, 1.0 / _pyramid.numScales);
    const auto buildLevel = [&](int p) {
        ZkTextureF& level = _pyramid.images[std::size_t(p)];
        const double sigma = p == 0 ? 1.0 : accumulatedSigma(_pyramid, p);
        const double scale = std::pow(k, p);
        if (p > 0 && p < levels - 1) {
            ZkTextureF& corner = cornerMaps[std::size_t(p)];
            HarrisCornerMapProc harris;
            harris.sigma = MultiScaleHarrisParameters::GRADIENT_GAUSSIAN_SIGMA;
            harris.levelSigma = sigma;
            harris.levelScale = scale;
            harris.processCornerMap(_pyramid.gradients[std::size_t(p)], corner);
            corner.SetDefaultPixel(level.defaultPixel());
            if (const ZkTextureF* mask = _pyramid.mask.get()) {
                const float s = float(scale);
                forkItems(corner.height(), [&](int y) {
                    Zelkor::ZkPixF* out = corner.row(y);
                    for (int x = 0; x < corner.width(); ++x)
                        out[x].c[0] *= bilinearSample(*mask, (float(x) + 0.5f) * s, (float(y) + 0.5f) * s).c[0];
                });
            }
        }
        ZkTextureF& laplacian = laplacianMaps[std::size_t(p)];
        laplacian.NewImage(level.xIndexer.offset, level.yIndexer.offset, level.xIndexer.offset + level.width(),
                           level.yIndexer.offset + level.height());
        laplacian.SetEdgeMethod(level.xIndexer.edge, level.yIndexer.edge);
        laplacian.SetDefaultPixel(level.defaultPixel());
        level.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
        LaplacianOfGaussianProc log;
        log.sigma = sigma;
        log.scale = scale;
        log.process(level, laplacian);
    };
    // The small levels are built whole by one worker each (their own forks run on that worker alone), all
    // of them in one fork.
    const int small = firstSmallLevel();
    for (int p = 0; p < small; ++p)
        buildLevel(p);
    forkChunks(levels - small, 1, [&](int n) { buildLevel(small + n); });
}

namespace {

// A candidate of the search: sub-pixel position in level pixels and the scale offset in levels.
struct Candidate {
    float x, y, dz;
};

// The search of one level: its corner map (not yet blurred) and the Laplacian maps of it and its two
// neighbours, read in blocks of 2x2 texels anchored to the search window.
struct LevelSearch {
    const ZkTextureF* map;
    const ZkTextureF* here;
    const ZkTextureF* finer;
    const ZkTextureF* coarser;
    float k;
    int x0, y0;
    int colBegin, columns;
    int rowBegin, rowEnd;
    int blockRows;

    const float* rowAt(int y) const { return &map->row(y - y0)->c[0] - x0; } // indexed by image column

    // The candidates of block row b in column order.
    void searchBlockRow(int b, std::vector<Candidate>& list) const
    {
        // A block's peak (its largest value, above all eight neighbours) is a strict maximum of the map
        // among its neighbours, and a strict maximum is its block's peak: it is above its block mates, and
        // a block holds at most one. So the peaks are the strict maxima of the block rows, marked row by
        // row and taken in column order (the order of the blocks).
        const int y = rowBegin + 2 * b;
        const bool lowerRow = y + 1 < rowEnd;
        thread_local std::vector<std::uint8_t> marks;
        marks.assign(2 * std::size_t(columns) + 8, 0);
        std::uint8_t* upperMarks = marks.data();
        std::uint8_t* lowerMarks = marks.data() + columns;
        markStrictMaxima(rowAt(y - 1) + colBegin, rowAt(y) + colBegin, rowAt(y + 1) + colBegin, columns, upperMarks);
        if (lowerRow)
            markStrictMaxima(rowAt(y) + colBegin, rowAt(y + 1) + colBegin, rowAt(y + 2) + colBegin, columns,
                             lowerMarks);
        for (int i = 0; i < columns; ++i) {
            if (!(upperMarks[i] | lowerMarks[i]))
                continue;
            const int bx = colBegin + i, by = upperMarks[i] ? y : y + 1;
            const float* a = rowAt(by - 1) + bx;
            const float* m = rowAt(by) + bx;
            const float* d = rowAt(by + 1) + bx;
            const float best = m[0];
            const float l = m[-1], rt = m[1];
            const float up = a[0], dn = d[0];
            const float xs = float(bx) + 0.5f + (l - rt) / ((l + rt - 2.0f * best) * 2.0f);
            const float ys = float(by) + 0.5f + (up - dn) / ((up + dn - 2.0f * best) * 2.0f);
            const float lc = bilinearSample(*here, xs, ys).c[0];
            const float lPrev = bilinearSample(*finer, k * xs, k * ys).c[0];
            const float lNext = bilinearSample(*coarser, xs / k, ys / k).c[0];
            if (!(lc > lPrev && lc > lNext))
                continue;
            list.push_back({xs, ys, (lPrev - lNext) / ((lPrev + lNext - 2.0f * lc) * 2.0f)});
        }
    }
};

// The parabola vertex of a level's blurred corner map around a keypoint found on it (levels finer than
// the camera's image keep the search's placement), then its response and strength there against the
// map's local mean (none for a keypoint too near the map's edge, and no local mean for a response below
// minimumResponse, which leaves the candidates).
struct LevelMeasure {
    const ZkTextureF* map;
    float s;
    bool refined;
    int radius;
    int left, top, right, bottom;

    void measure(ScaleSpaceKeypoint& kp, float relativeStrength, float minimumResponse) const
    {
        const ZkTextureF& m = *map;
        if (refined) {
            const int c = int(kp.position.x / s), r = int(kp.position.y / s);
            const double centre = value(m, c, r);
            const float dx = float(0.5 * (double(value(m, c + 1, r)) - value(m, c - 1, r)) /
                                   (double(value(m, c - 1, r)) + value(m, c + 1, r) - 2.0 * centre));
            const float dy = float(0.5 * (double(value(m, c, r + 1)) - value(m, c, r - 1)) /
                                   (double(value(m, c, r - 1)) + value(m, c, r + 1) - 2.0 * centre));
            kp.position.x = (std::fabs(dx) < 1.0f ? float(c) + 0.5f - dx : float(c) + 0.5f) * s;
            kp.position.y = (std::fabs(dy) < 1.0f ? float(r) + 0.5f - dy : float(r) + 0.5f) * s;
        }
        kp.strength = 0.0f;
        kp.response = 0.0f;
        const int reach = std::abs(radius);
        const int c = int(kp.position.x / s), r = int(kp.position.y / s);
        if (c < left + reach || c > std::max(right - reach, left + reach) || r < top + reach ||
            r > std::max(bottom - reach, top + reach))
            return;
        kp.response = value(m, c, r);
        if (!(minimumResponse > 0.0f && !(kp.response >= minimumResponse)))
            kp.strength = harrisStrength(kp.response, localMeanAt(m, c, r, 2 * radius), relativeStrength);
    }
};

} // namespace

void MultiScaleHarrisFeatureDetection::detectKeypoints()
{
    _candidates.clear();
    const float kf = float(std::pow(2.0, 1.0 / _pyramid.numScales));
    const float scaleTotal = _pyramid.scaleTotal();
    const int first = 1, last = _pyramid.levelCount() - 2;
    if (last < first)
        return;

    // The search of every level in one fork: its chunks are rows of blocks of any level, each list filled
    // by the worker that takes its row and joined in level and row order (the same candidates in the same
    // order for any number of workers).
    std::vector<LevelSearch> searches;
    std::vector<int> firstChunk{0};
    for (int p = first; p <= last; ++p) {
        const ZkTextureF& map = cornerMaps[std::size_t(p)];
        const int r = std::max(searchRadius(p), 1);
        LevelSearch search{&map, &laplacianMaps[std::size_t(p)], &laplacianMaps[std::size_t(p - 1)],
                           &laplacianMaps[std::size_t(p + 1)], kf, map.xIndexer.offset, map.yIndexer.offset,
                           0, 0, 0, 0, 0};
        search.colBegin = search.x0 + r;
        search.columns = std::max(0, map.width() - 2 * r);
        search.rowBegin = search.y0 + r;
        search.rowEnd = search.y0 + map.height() - r;
        search.blockRows = std::max(0, (search.rowEnd - search.rowBegin + 1) / 2);
        searches.push_back(search);
        firstChunk.push_back(firstChunk.back() + (search.blockRows + kRowChunk - 1) / kRowChunk);
    }
    // The blocks and their 3x3 neighbourhoods lie inside the maps (r >= 1): their rows are read directly.
    static_assert(sizeof(Zelkor::ZkPixF) == sizeof(float), "a row of single-channel texels is a row of floats");
    std::vector<std::vector<std::vector<Candidate>>> found(searches.size());
    for (std::size_t n = 0; n < searches.size(); ++n)
        found[n].resize(std::size_t(searches[n].blockRows));
    forkChunks(firstChunk.back(), 1, [&](int chunk) {
        const std::size_t n = std::size_t(std::upper_bound(firstChunk.begin(), firstChunk.end(), chunk) - firstChunk.begin() - 1);
        const LevelSearch& search = searches[n];
        const int b0 = (chunk - firstChunk[n]) * kRowChunk;
        for (int b = b0; b < std::min(search.blockRows, b0 + kRowChunk); ++b)
            search.searchBlockRow(b, found[n][std::size_t(b)]);
    });

    // Every level's keypoints in level order.
    std::vector<int> levelOf;
    for (int p = first; p <= last; ++p) {
        const std::size_t n = std::size_t(p - first);
        const float sP = std::pow(kf, float(p));
        for (const std::vector<Candidate>& row : found[n])
            for (const Candidate& c : row) {
                ScaleSpaceKeypoint kp;
                kp.position = GvVec2(c.x * sP, c.y * sP);
                const double e = double(c.dz) + p;
                const int g = int(std::floor(e));
                kp.scale = float((scaleUnit(g) + (scaleUnit(g + 1) - scaleUnit(g)) * (e - g)) / scaleTotal);
                kp.level = p;
                _candidates.push_back(std::move(kp));
                levelOf.push_back(int(n));
            }
        found[n].clear();
    }

    // Each level's corner map blurred for the refinement; the small ones (as the maps were built) by one
    // worker each, in one fork.
    const auto blurLevel = [&](int p) {
        ZkTextureF& corner = cornerMaps[std::size_t(p)];
        ZkTextureF blurred(corner); // layout, edges and default only
        GeomkitUtilities::blurTextureGaussian(&corner, &blurred, MultiScaleHarrisParameters::CORNER_MAP_SIGMA);
        corner.setTextureFrom(blurred);
        corner.SetEdgeMethod(kZkEdgeMirror, kZkEdgeMirror);
    };
    const int small = std::max(first, firstSmallLevel());
    for (int p = first; p < std::min(small, last + 1); ++p)
        blurLevel(p);
    forkChunks(std::max(0, last + 1 - small), 1, [&](int n) { blurLevel(small + n); });
    std::vector<LevelMeasure> measures;
    for (int p = first; p <= last; ++p) {
        const ZkTextureF& corner = cornerMaps[std::size_t(p)];
        const int left = corner.xIndexer.offset, top = corner.yIndexer.offset;
        measures.push_back({&corner, std::pow(kf, float(p)), scaleTotal / std::pow(kf, float(p)) <= 1.0f,
                            searchRadius(p), left, top, left + corner.width() - 1, top + corner.height() - 1});
    }

    // The refinement and strength of every keypoint in one fork.
    forkChunks(int(_candidates.size()), kKeypointChunk, [&](int i) {
        measures[std::size_t(levelOf[std::size_t(i)])].measure(_candidates[std::size_t(i)], _relativeStrength,
                                                               minimumResponse);
    });
    if (minimumResponse > 0.0f)
        std::erase_if(_candidates, [&](const ScaleSpaceKeypoint& k) { return !(k.response >= minimumResponse); });
    std::stable_sort(_candidates.begin(), _candidates.end(), featureIsStronger);
}

} // namespace Zelkor::Geomkit
