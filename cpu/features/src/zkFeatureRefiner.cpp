/*
 * Refines feature positions to sub-pixel accuracy by repeatedly solving a least-squares fit to the
 * gradients in a patch around each one. Given a pyramid, it works from a coarse level down to
 * level 0, each level starting from the positions the coarser one left. Positions stay in the
 * caller's units throughout; only the scale that turns them into texels changes.
 */
#include "features/zkFeatureRefiner.h"

#include "geometry/zkShares.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

// The level at which the image is less than twice 720 x 576: 2880 x 1152 gives ratio 0.25, so
// level 2; small images give 0.
int FeatureRefiner::startLevel(int width, int height)
{
    const float ratio = std::min(720.0f / float(width), 576.0f / float(height));
    const int level = int(std::floor(std::log2(1.0f / ratio)));
    return std::max(level, 0);
}

GvVec2 FeatureRefiner::refine(GvVec2 position, const ZkTextureVec2& gradient, double scale) const
{
    const int x0 = gradient.xIndexer.offset, y0 = gradient.yIndexer.offset;
    const int xLast = x0 + gradient.width() - 1, yLast = y0 + gradient.height() - 1;
    double dx = 0.0, dy = 0.0;
    for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
        const double cx = position.x * scale + dx, cy = position.y * scale + dy;
        double a = 0.0, b = 0.0, c = 0.0, bu = 0.0, bv = 0.0;
        // The patch is clipped to the gradient's window; when it lies wholly outside, the sums
        // stay zero.
        for (int j = std::max(y0, int(cy) - patchSize); j <= std::min(yLast, int(cy) + patchSize); ++j)
            for (int i = std::max(x0, int(cx) - patchSize); i <= std::min(xLast, int(cx) + patchSize); ++i) {
                const GvVec2 g = *gradient.texel(i - x0, j - y0);
                const float u = float(i + 0.5 - cx), v = float(j + 0.5 - cy);
                const float xx = g.x * g.x, yy = g.y * g.y, xy = g.x * g.y;
                a += xx;
                b += xy;
                c += yy;
                bu += xx * u - xy * v;
                bv += -xy * u + yy * v;
            }
        Eigen::Matrix2d m;
        m << a, -b, -b, c;
        Eigen::JacobiSVD<Eigen::Matrix2d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
        // Keeps every non-zero singular value; a patch without gradient solves to a zero step,
        // which ends the loop.
        svd.setThreshold(0.0);
        const Eigen::Vector2d delta = svd.solve(Eigen::Vector2d(bu, bv));
        const double stepX = std::isfinite(delta.x()) ? delta.x() : 0.0;
        const double stepY = std::isfinite(delta.y()) ? delta.y() : 0.0;
        dx += stepX;
        dy += stepY;
        if (std::max(std::fabs(stepX), std::fabs(stepY)) < MIN_UPDATE)
            break;
    }
    // Limits the summed move, in this level's texels; at or past it the input position comes back
    // unchanged.
    if (!(std::fabs(dx) < MAX_UPDATE && std::fabs(dy) < MAX_UPDATE))
        return position;
    return {float(position.x + dx / scale), float(position.y + dy / scale)};
}

void FeatureRefiner::processLevel(std::vector<GvVec2>& positions, const ZkTextureVec2& gradient, double scale) const
{
    if (!gradient.data())
        return;
    forkItems(int(positions.size()),
              [&](int n) { positions[std::size_t(n)] = refine(positions[std::size_t(n)], gradient, scale); });
}

void FeatureRefiner::process(std::vector<GvVec2>& positions, const ZkMipTexVec2& gradientPyramid, double scale) const
{
    if (gradientPyramid.levelCount() == 0)
        return;
    const int start = std::min(startLevel(gradientPyramid.width(), gradientPyramid.height()),
                               gradientPyramid.levelCount() - 1);
    // With scale 1 and start 2, the levels run at 0.25, 0.5, then 1.
    for (int level = start; level >= 0; --level)
        processLevel(positions, gradientPyramid.level(level), scale / std::pow(2.0, level));
}

} // namespace Zelkor::Geomkit
