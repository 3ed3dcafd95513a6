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
    const double k = std::pow(2.0, 1.0 / _pyramid.numScales);
    for (int p = 0; p < levels; ++p) {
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
    }
}

std::vector<MultiScaleHarrisFeatureDetection::Candidate> MultiScaleHarrisFeatureDetection::searchLevel(int p, int radius) const
{
    const ZkTextureF& map = cornerMaps[std::size_t(p)];
    const ZkTextureF& here = laplacianMaps[std::size_t(p)];
    const ZkTextureF& finer = laplacianMaps[std::size_t(p - 1)];
    const ZkTextureF& coarser = laplacianMaps[std::size_t(p + 1)];
    const float k = float(std::pow(2.0, 1.0 / _pyramid.numScales));
    const int r = std::max(radius, 1);
    const int x0 = map.xIndexer.offset, y0 = map.yIndexer.offset;
    const int colBegin = x0 + r, colEnd = x0 + map.width() - r;
    const int rowBegin = y0 + r, rowEnd = y0 + map.height() - r;
    const int blockRows = std::max(0, (rowEnd - rowBegin + 1) / 2);

    // One list per row of blocks, each filled by the worker that takes it and joined in row order: the
    // same candidates in the same order for any number of workers.
    std::vector<std::vector<Candidate>> found(static_cast<std::size_t>(blockRows));
    // The blocks and their 3x3 neighbourhoods lie inside the map (r >= 1): its rows are read directly.
    static_assert(sizeof(Zelkor::ZkPixF) == sizeof(float), "a row of single-channel texels is a row of floats");
    const auto rowAt = [&](int y) { return &map.row(y - y0)->c[0] - x0; }; // indexed by image column
    // A block's peak (its largest value, above all eight neighbours) is a strict maximum of the map among
    // its neighbours, and a strict maximum is its block's peak: it is above its block mates, and a block
    // holds at most one. So the peaks are the strict maxima of the block rows, marked row by row and taken
    // in column order (the order of the blocks).
    const int columns = std::max(0, colEnd - colBegin);
    forkChunks(blockRows, kRowChunk, [&](int b) {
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
        std::vector<Candidate>& list = found[std::size_t(b)];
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
            const float lc = bilinearSample(here, xs, ys).c[0];
            const float lPrev = bilinearSample(finer, k * xs, k * ys).c[0];
            const float lNext = bilinearSample(coarser, xs / k, ys / k).c[0];
            if (!(lc > lPrev && lc > lNext))
                continue;
            list.push_back({xs, ys, (lPrev - lNext) / ((lPrev + lNext - 2.0f * lc) * 2.0f)});
        }
    });
    std::vector<Candidate> merged;
    for (const auto& list : found)
        merged.insert(merged.end(), list.begin(), list.end());
    return merged;
}

void MultiScaleHarrisFeatureDetection::refine(std::vector<ScaleSpaceKeypoint>& keypoints, int level) const
{
    const float kf = float(std::pow(2.0, 1.0 / _pyramid.numScales));
    const float s = std::pow(kf, float(level));
    if (_pyramid.scaleTotal() / s > 1.0f)
        return;
    const ZkTextureF& m = cornerMaps[std::size_t(level)];
    forkChunks(int(keypoints.size()), kKeypointChunk, [&](int n) {
        ScaleSpaceKeypoint& kp = keypoints[std::size_t(n)];
        const int c = int(kp.position.x / s), r = int(kp.position.y / s);
        const double centre = value(m, c, r);
        const float dx = float(0.5 * (double(value(m, c + 1, r)) - value(m, c - 1, r)) /
                               (double(value(m, c - 1, r)) + value(m, c + 1, r) - 2.0 * centre));
        const float dy = float(0.5 * (double(value(m, c, r + 1)) - value(m, c, r - 1)) /
                               (double(value(m, c, r - 1)) + value(m, c, r + 1) - 2.0 * centre));
        kp.position.x = (std::fabs(dx) < 1.0f ? float(c) + 0.5f - dx : float(c) + 0.5f) * s;
        kp.position.y = (std::fabs(dy) < 1.0f ? float(r) + 0.5f - dy : float(r) + 0.5f) * s;
    });
}

void MultiScaleHarrisFeatureDetection::computeStrengths(std::vector<ScaleSpaceKeypoint>& keypoints, int p, int radius) const
{
    ZkTextureF& map = cornerMaps[std::size_t(p)];
    map.SetEdgeMethod(kZkEdgeMirror, kZkEdgeMirror);
    const float sP = std::pow(float(std::pow(2.0, 1.0 / _pyramid.numScales)), float(p));
    const int reach = std::abs(radius);
    const int left = map.xIndexer.offset, top = map.yIndexer.offset;
    const int right = left + map.width() - 1, bottom = top + map.height() - 1;
    forkChunks(int(keypoints.size()), kKeypointChunk, [&](int n) {
        ScaleSpaceKeypoint& kp = keypoints[std::size_t(n)];
        kp.strength = 0.0f;
        kp.response = 0.0f;
        const int c = int(kp.position.x / sP), r = int(kp.position.y / sP);
        if (c < left + reach || c > std::max(right - reach, left + reach) || r < top + reach ||
            r > std::max(bottom - reach, top + reach))
            return;
        kp.response = value(map, c, r);
        kp.strength = harrisStrength(kp.response, localMeanAt(map, c, r, 2 * radius), _relativeStrength);
    });
}

void MultiScaleHarrisFeatureDetection::detectKeypoints()
{
    _candidates.clear();
    const float kf = float(std::pow(2.0, 1.0 / _pyramid.numScales));
    const float scaleTotal = _pyramid.scaleTotal();
    for (int p = 1; p < _pyramid.levelCount() - 1; ++p) {
        const int radius = searchRadius(p);
        const float sP = std::pow(kf, float(p));
        std::vector<ScaleSpaceKeypoint> keypoints;
        for (const Candidate& c : searchLevel(p, radius)) {
            ScaleSpaceKeypoint kp;
            kp.position = GvVec2(c.x * sP, c.y * sP);
            const double e = double(c.dz) + p;
            const int g = int(std::floor(e));
            kp.scale = float((scaleUnit(g) + (scaleUnit(g + 1) - scaleUnit(g)) * (e - g)) / scaleTotal);
            kp.level = p;
            keypoints.push_back(std::move(kp));
        }
        ZkTextureF& corner = cornerMaps[std::size_t(p)];
        ZkTextureF blurred(corner); // layout, edges and default only
        GeomkitUtilities::blurTextureGaussian(&corner, &blurred, MultiScaleHarrisParameters::CORNER_MAP_SIGMA);
        corner.setTextureFrom(blurred);
        refine(keypoints, p);
        computeStrengths(keypoints, p, radius);
        _candidates.insert(_candidates.end(), std::make_move_iterator(keypoints.begin()),
                           std::make_move_iterator(keypoints.end()));
    }
    std::stable_sort(_candidates.begin(), _candidates.end(), featureIsStronger);
}

} // namespace Zelkor::Geomkit
