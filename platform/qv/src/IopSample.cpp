// Filtered sampling of an image node's output (Iop::sample).
//
// Samples come by the million (a node resampling every pixel of its output through a warp), so the path
// of one sample allocates nothing, evaluates the Lanczos filters with two sines an axis instead of two a
// tap, and reads the pixels of the footprint row by row through plain pointers.

#include "Qv/Image/Filter.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/InterestRatchet.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Pixel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace Qv::Image {

namespace {

// The weights of the pixel centres i + 0.5 (i = first, first + 1, ...) around centre for a footprint
// of scale pixels, and the sum of the weights.
struct AxisWeights {
  int first = 0;
  std::vector<double> weights;
  double sum = 0.0;

  int last() const { return first + int(weights.size()) - 1; }
  double at(int i) const { return weights[std::size_t(i - first)]; }
};

// A turn by a fixed angle, applied to (sin a, cos a) to give (sin(a + step), cos(a + step)).
struct Rotation {
  double sin = 0.0;
  double cos = 1.0;

  explicit Rotation(double angle) {
    // A whole half turn exactly: the taps of a one-pixel footprint then alternate the sign of one sine.
    if (angle == std::numbers::pi) {
      sin = 0.0;
      cos = -1.0;
    } else {
      sin = std::sin(angle);
      cos = std::cos(angle);
    }
  }

  void apply(double& s, double& c) const {
    const double turned = s * cos + c * sin;
    c = c * cos - s * sin;
    s = turned;
  }
};

// The Lanczos weight sinc(t) sinc(t / n) at t = (i + 0.5 - centre) / scale for every tap of w, with
// t formed for each tap as Filter::weight would be given it. The sines of pi t and pi t / n step by a
// fixed angle from tap to tap: they are turned from the first tap's instead of evaluated anew.
// Whole t keep their exact weights (1 at 0, 0 elsewhere), so an interpolating sample at a pixel centre
// takes nothing from other pixels.
void LanczosWeights(double n, double centre, double scale, AxisWeights& w) {
  constexpr double pi = std::numbers::pi;
  const double t0 = (w.first + 0.5 - centre) / scale;
  double s1 = std::sin(pi * t0), c1 = std::cos(pi * t0);
  double sn = std::sin(pi * t0 / n), cn = std::cos(pi * t0 / n);
  const Rotation step1(pi / scale), stepN(pi / (scale * n));
  for (std::size_t k = 0; k < w.weights.size(); ++k) {
    const double t = (w.first + int(k) + 0.5 - centre) / scale;
    double weight = 0.0;
    if (t == 0.0) {
      weight = 1.0;
    } else if (std::abs(t) < n && t != std::round(t)) {
      const double p = pi * t;
      weight = (s1 / p) * (sn * n / p);
    }
    w.weights[k] = weight;
    w.sum += weight;
    step1.apply(s1, c1);
    stepN.apply(sn, cn);
  }
}

// Fills w (its weights' storage is reused from call to call).
void WeightsAround(const Filter& filter, double centre, double scale, AxisWeights& w) {
  w.weights.clear();
  w.sum = 0.0;
  if (filter.type() == Filter::Impulse) {
    w.first = int(std::floor(centre));
    w.weights.push_back(1.0);
    w.sum = 1.0;
    return;
  }
  const double reach = filter.support() * scale;
  w.first = int(std::ceil(centre - reach - 0.5));
  const int last = int(std::floor(centre + reach - 0.5));
  if (last < w.first) return;
  w.weights.resize(std::size_t(last - w.first + 1));
  switch (filter.type()) {
  case Filter::Lanczos2:
  case Filter::Lanczos3:
  case Filter::Lanczos4: LanczosWeights(filter.support(), centre, scale, w); return;
  default:
    for (std::size_t k = 0; k < w.weights.size(); ++k) {
      const double weight = filter.weight((w.first + int(k) + 0.5 - centre) / scale);
      w.weights[k] = weight;
      w.sum += weight;
    }
  }
}

// The taps of w that lie in [lo, hi) and have a weight, as [from, to]; false when there are none.
bool WeightedSpan(const AxisWeights& w, int lo, int hi, int& from, int& to) {
  from = std::max(w.first, lo);
  to = std::min(w.last(), hi - 1);
  while (from <= to && w.at(from) == 0.0) ++from;
  while (to >= from && w.at(to) == 0.0) --to;
  return from <= to;
}

bool HasZeroWeight(const AxisWeights& w, int from, int to) {
  for (int i = from; i <= to; ++i)
    if (w.at(i) == 0.0) return true;
  return false;
}

// The channels of a set in increasing order, kept by each thread for the set it was last asked for:
// the samples of a row all ask for the same channels.
const std::vector<Channel>& ChannelList(const ChannelSet& set) {
  thread_local ChannelSet listed;
  thread_local std::vector<Channel> list;
  thread_local bool filled = false;
  if (!filled || !(listed == set)) {
    listed = set;
    list = set.channels();
    filled = true;
  }
  return list;
}

} // namespace

void Iop::forgetRequests() {
  std::lock_guard<std::mutex> guard(_requestLock);
  _requestedBox = Box();
  _requestedChannels = ChannelSet();
}

void Iop::sample(float cx, float cy, float w, float h, Filter* filter, Pixel& out) {
  out.erase();
  if (!validated()) validate(true);
  const ChannelSet wanted = out.channels() & channels();
  if (wanted.empty() || !std::isfinite(cx) || !std::isfinite(cy)) return;
  Filter own(filter ? filter->type() : Filter::Triangle);
  own.initialize();
  const double sx = std::isfinite(w) ? std::max(1.0, double(std::abs(w))) : 1.0;
  const double sy = std::isfinite(h) ? std::max(1.0, double(std::abs(h))) : 1.0;
  Box area = requestedBox();
  if (area.empty()) area = info().box();
  area.intersect(info().box());
  if (area.empty()) return;
  // The pixels first: computing them may run rows of this or other nodes on this thread, and those may
  // sample too (the storage below is this thread's).
  ImagePlane fetched;
  const ImagePlane* plane = nullptr;
  if (InterestRatchet* ratchet = out.getInterestRatchet()) {
    plane = &ratchet->plane(*this, area, wanted);
  } else {
    fetched = ImagePlane(area, false, wanted);
    fetchPlane(fetched);
    plane = &fetched;
  }
  if (!plane->readable()) return;

  thread_local AxisWeights wx, wy;
  thread_local std::vector<double> rowSums, sums;
  thread_local std::vector<const float*> rows;
  WeightsAround(own, cx, sx, wx);
  WeightsAround(own, cy, sy, wy);
  if (wx.sum == 0.0 || wy.sum == 0.0) return;
  int x0, x1, y0, y1;
  if (!WeightedSpan(wx, area.x(), area.r(), x0, x1) || !WeightedSpan(wy, area.y(), area.t(), y0, y1)) return;
  const std::vector<Channel>& list = ChannelList(wanted);
  const std::size_t count = list.size();
  sums.assign(count, 0.0);
  const float* pixels = plane->readable();
  const std::ptrdiff_t colStride = plane->colStride();
  if (HasZeroWeight(wx, x0, x1) || HasZeroWeight(wy, y0, y1)) {
    // A tap without weight inside the footprint must not read its pixel (an infinity or NaN there
    // stays out of the sum): pixel by pixel.
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double weight = wx.at(x) * wy.at(y);
        if (weight == 0.0) continue;
        for (std::size_t c = 0; c < count; ++c) sums[c] += weight * pixels[plane->offset(x, y, int(c))];
      }
    }
  } else {
    // Every tap weighs: the rows of the footprint are filtered across, then the row sums down. The
    // channels run side by side in the innermost loop, each channel's sum in the order of its taps.
    const double* weightsX = &wx.weights[std::size_t(x0 - wx.first)];
    const int taps = x1 - x0 + 1;
    rows.resize(count);
    rowSums.resize(count);
    for (int y = y0; y <= y1; ++y) {
      for (std::size_t c = 0; c < count; ++c) {
        rows[c] = pixels + plane->offset(x0, y, int(c));
        rowSums[c] = 0.0;
      }
      for (int i = 0; i < taps; ++i) {
        const double weight = weightsX[i];
        const std::ptrdiff_t at = i * colStride;
        for (std::size_t c = 0; c < count; ++c) rowSums[c] += weight * rows[c][at];
      }
      const double weightY = wy.at(y);
      for (std::size_t c = 0; c < count; ++c) sums[c] += weightY * rowSums[c];
    }
  }
  const double norm = 1.0 / (wx.sum * wy.sum);
  for (std::size_t c = 0; c < count; ++c) out[list[c]] = float(sums[c] * norm);
}

void Iop::sample(const Vector2& centre, const Vector2& du, const Vector2& dv, Filter* filter, Pixel& out) {
  sample(centre.x, centre.y, std::abs(du.x) + std::abs(dv.x), std::abs(du.y) + std::abs(dv.y), filter, out);
}

} // namespace Qv::Image
