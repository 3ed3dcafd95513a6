/*
 * Follows a rendered warp map backwards: the map tells which source point each output pixel reads,
 * and Newton steps over bilinear samples of it find the output point that reads a given source
 * point.
 */
#include "zkVerticalAlignerWarpFollowing.h"

#include <cmath>

namespace VerticalAlignerTesting {

float Bilinear(const Tembra::ImageBuffer& image, int c, Point p)
{
  const double fx = p.x - 0.5, fy = p.y - 0.5;
  // Pixel centres lie at half values, so x = 1.5 reads pixel 1 alone. floor() keeps this right
  // below zero, where a cast would round up.
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const double tx = fx - x0, ty = fy - y0;
  auto at = [&](int x, int y) -> double {
    if (x < image.box.x || x >= image.box.r || y < image.box.y || y >= image.box.t) return 0.0;
    return image.pixel(x, y)[c];
  };
  return float((1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x0 + 1, y0)) +
               ty * ((1 - tx) * at(x0, y0 + 1) + tx * at(x0 + 1, y0 + 1)));
}

std::optional<Point> OutputOf(const Tembra::ImageBuffer& warp, Point s)
{
  const int u = warp.channelIndex("vaSTMap.u"), v = warp.channelIndex("vaSTMap.v");
  const double width = warp.formatWidth, height = warp.formatHeight;
  auto source = [&](Point q) { return Point{Bilinear(warp, u, q) * width, Bilinear(warp, v, q) * height}; };
  Point q = s;
  for (int i = 0; i < 20; ++i) {
    if (q.x < 2 || q.x > width - 2 || q.y < 2 || q.y > height - 2) return std::nullopt;
    const Point f = source(q), fx = source({q.x + 1, q.y}), fy = source({q.x, q.y + 1});
    const double a = fx.x - f.x, b = fy.x - f.x, c = fx.y - f.y, d = fy.y - f.y;
    const double det = a * d - b * c;
    if (std::abs(det) < 1e-9) return std::nullopt;
    const double ex = s.x - f.x, ey = s.y - f.y;
    q.x += (d * ex - b * ey) / det;
    q.y += (a * ey - c * ex) / det;
    // The error was measured before this step, so the returned point is one step better than the
    // tolerance.
    if (std::hypot(ex, ey) < 1e-4) return q;
  }
  return std::nullopt;
}

} // namespace VerticalAlignerTesting
