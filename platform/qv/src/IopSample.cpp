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
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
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

  explicit Rotation(double angle) : sin(std::sin(angle)), cos(std::cos(angle)) {}

  void apply(double& s, double& c) const {
    const double turned = s * cos + c * sin;
    c = c * cos - s * sin;
    s = turned;
  }
};

// cos(j pi / n) and sin(j pi / n) for the Lanczos windows n = 2, 3, 4 and whole j from -kTurns to
// kTurns: the window's sine at one tap turned by j taps of a one-pixel footprint.
constexpr int kTurns = 12;
struct WindowTurns {
  double cos[2 * kTurns + 1];
  double sin[2 * kTurns + 1];
};

const WindowTurns& TurnsOf(int n) {
  static const auto table = [] {
    std::array<WindowTurns, 3> turns{};
    for (int m = 2; m <= 4; ++m)
      for (int j = -kTurns; j <= kTurns; ++j) {
        turns[std::size_t(m - 2)].cos[j + kTurns] = std::cos(j * std::numbers::pi / m);
        turns[std::size_t(m - 2)].sin[j + kTurns] = std::sin(j * std::numbers::pi / m);
      }
    return turns;
  }();
  return table[std::size_t(n - 2)];
}

// sin(n a) from s = sin(a) and c = cos(a), for |a| at most pi / (2 n), where none of these forms
// cancels.
double MultipleAngleSine(int n, double s, double c) {
  switch (n) {
  case 2: return 2.0 * s * c;
  case 3: return s * (3.0 - 4.0 * s * s);
  default: return 4.0 * s * c * (1.0 - 2.0 * s * s);
  }
}

// The Lanczos weight sinc(t) sinc(t / n) at t = (i + 0.5 - centre) / scale for every tap of w, with
// t formed for each tap as Filter::weight would be given it. Whole t keep their exact weights (1 at 0,
// 0 elsewhere), so an interpolating sample at a pixel centre takes nothing from other pixels.
void LanczosWeights(int n, double centre, double scale, AxisWeights& w) {
  constexpr double pi = std::numbers::pi;
  const double t0 = (w.first + 0.5 - centre) / scale;
  const int taps = int(w.weights.size());
  if (scale == 1.0 && taps <= kTurns) {
    // The taps lie a whole step apart, t = t0 + k exactly: all of them are whole or none. One sine and
    // cosine, of the window's angle at the tap nearest the point, give every tap's: sin(pi t) only
    // changes its sign from tap to tap, and the window's sine turns by pi / n.
    if (t0 == std::round(t0)) {
      for (int k = 0; k < taps; ++k) {
        w.weights[std::size_t(k)] = t0 + k == 0.0 ? 1.0 : 0.0;
        w.sum += w.weights[std::size_t(k)];
      }
      return;
    }
    const int nearest = int(std::round(-t0));
    const double angle = pi * (t0 + nearest) / n;
    const double s = std::sin(angle), c = std::cos(angle);
    const double sine = MultipleAngleSine(n, s, c);
    const WindowTurns& turns = TurnsOf(n);
    // Every tap's division in a loop of its own, where they run side by side; no t is 0 here.
    double numerators[kTurns], denominators[kTurns], quotients[kTurns];
    for (int k = 0; k < taps; ++k) {
      const int j = k - nearest;
      const double p = pi * (t0 + k);
      const double window = s * turns.cos[j + kTurns] + c * turns.sin[j + kTurns];
      numerators[k] = (j % 2 ? -sine : sine) * window * n;
      denominators[k] = p * p;
    }
    for (int k = 0; k < taps; ++k) quotients[k] = numerators[k] / denominators[k];
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) {
      const double weight = std::abs(t0 + k) < n ? quotients[k] : 0.0;
      w.weights[std::size_t(k)] = weight;
      sum += weight;
    }
    w.sum = sum;
    return;
  }
  // Wider footprints: the sines of pi t and pi t / n step by a fixed angle from tap to tap, turned
  // from the first tap's instead of evaluated anew.
  double s1 = std::sin(pi * t0), c1 = std::cos(pi * t0);
  double sn = std::sin(pi * t0 / n), cn = std::cos(pi * t0 / n);
  const Rotation step1(pi / scale), stepN(pi / (scale * n));
  for (int k = 0; k < taps; ++k) {
    const double t = (w.first + k + 0.5 - centre) / scale;
    double weight = 0.0;
    if (t == 0.0) {
      weight = 1.0;
    } else if (std::abs(t) < n && t != std::round(t)) {
      const double p = pi * t;
      weight = (s1 * sn * n) / (p * p);
    }
    w.weights[std::size_t(k)] = weight;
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
  case Filter::Lanczos4: LanczosWeights(int(filter.support()), centre, scale, w); return;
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

// What one sample works in, kept by each thread from sample to sample (nothing is allocated once it
// has grown), with the channel list of the set it was last asked for: the samples of a row all ask for
// the same channels.
struct SampleScratch {
  AxisWeights wx, wy;
  std::vector<double> columns;
  std::vector<double> sums;
  ChannelSet listed;
  std::vector<Channel> list;
  bool filled = false;

  const std::vector<Channel>& channelList(const ChannelSet& set) {
    if (!filled || !(listed == set)) {
      listed = set;
      list = set.channels();
      filled = true;
    }
    return list;
  }
};

// The filter sum over a footprint in which every tap weighs, for one channel: each column of the
// footprint filtered down (the columns side by side, so the loop runs on whole vectors), then the
// column sums across. first points at the footprint's bottom-left pixel. Built also for processors
// with wider vectors (the same operations in the same order, so the same sums).
__attribute__((target_clones("avx2", "default"))) double FilterFootprint(const float* first, std::ptrdiff_t rowStride, std::ptrdiff_t colStride, const double* wx,
                       int taps, const double* wy, int rows, double* columns) {
  for (int i = 0; i < taps; ++i) columns[i] = 0.0;
  if (colStride == 1) {
    for (int j = 0; j < rows; ++j) {
      const float* row = first + j * rowStride;
      const double weight = wy[j];
      for (int i = 0; i < taps; ++i) columns[i] += weight * row[i];
    }
  } else {
    for (int j = 0; j < rows; ++j) {
      const float* row = first + j * rowStride;
      const double weight = wy[j];
      for (int i = 0; i < taps; ++i) columns[i] += weight * row[i * colStride];
    }
  }
  double sum = 0.0;
  for (int i = 0; i < taps; ++i) sum += wx[i] * columns[i];
  return sum;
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
  std::optional<ImagePlane> fetched;
  const ImagePlane* plane = nullptr;
  if (InterestRatchet* ratchet = out.getInterestRatchet()) {
    plane = &ratchet->plane(*this, area, wanted);
  } else {
    fetched.emplace(area, false, wanted);
    fetchPlane(*fetched);
    plane = &*fetched;
  }
  if (!plane->readable()) return;

  thread_local SampleScratch scratch;
  AxisWeights& wx = scratch.wx;
  AxisWeights& wy = scratch.wy;
  WeightsAround(own, cx, sx, wx);
  WeightsAround(own, cy, sy, wy);
  if (wx.sum == 0.0 || wy.sum == 0.0) return;
  int x0, x1, y0, y1;
  if (!WeightedSpan(wx, area.x(), area.r(), x0, x1) || !WeightedSpan(wy, area.y(), area.t(), y0, y1)) return;
  const std::vector<Channel>& list = scratch.channelList(wanted);
  const std::size_t count = list.size();
  std::vector<double>& sums = scratch.sums;
  sums.assign(count, 0.0);
  const float* pixels = plane->readable();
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
    const int taps = x1 - x0 + 1;
    scratch.columns.resize(std::size_t(taps));
    for (std::size_t c = 0; c < count; ++c)
      sums[c] = FilterFootprint(pixels + plane->offset(x0, y0, int(c)), plane->rowStride(), plane->colStride(),
                                &wx.weights[std::size_t(x0 - wx.first)], taps, &wy.weights[std::size_t(y0 - wy.first)],
                                y1 - y0 + 1, scratch.columns.data());
  }
  const double norm = 1.0 / (wx.sum * wy.sum);
  for (std::size_t c = 0; c < count; ++c) out[list[c]] = float(sums[c] * norm);
}

void Iop::sample(const Vector2& centre, const Vector2& du, const Vector2& dv, Filter* filter, Pixel& out) {
  sample(centre.x, centre.y, std::abs(du.x) + std::abs(dv.x), std::abs(du.y) + std::abs(dv.y), filter, out);
}

} // namespace Qv::Image
