// Filtered sampling of an image node's output (Iop::sample).

#include "Qv/Image/Filter.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/InterestRatchet.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Pixel.h"

#include <cmath>
#include <vector>

namespace Qv::Image {

namespace {

// The weights of the pixel centres i + 0.5 (i = first, first + 1, ...) around centre for a footprint
// of scale pixels, and the sum of the weights.
struct AxisWeights {
  int first = 0;
  std::vector<double> weights;
  double sum = 0.0;
};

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
  for (int i = w.first; i <= last; ++i) {
    const double weight = filter.weight((i + 0.5 - centre) / scale);
    w.weights.push_back(weight);
    w.sum += weight;
  }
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
  // Samples come by the million (a node sampling every pixel of its output): the weights and sums live
  // in storage kept by each thread.
  thread_local AxisWeights wx, wy;
  thread_local std::vector<double> sums;
  WeightsAround(own, cx, sx, wx);
  WeightsAround(own, cy, sy, wy);
  if (wx.sum == 0.0 || wy.sum == 0.0) return;

  Box area = requestedBox();
  if (area.empty()) area = info().box();
  area.intersect(info().box());
  if (area.empty()) return;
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

  const std::vector<Channel> list = wanted.channels();
  sums.assign(list.size(), 0.0);
  const float* pixels = plane->readable();
  for (std::size_t j = 0; j < wy.weights.size(); ++j) {
    const int y = wy.first + int(j);
    if (y < area.y() || y >= area.t() || wy.weights[j] == 0.0) continue;
    for (std::size_t i = 0; i < wx.weights.size(); ++i) {
      const int x = wx.first + int(i);
      if (x < area.x() || x >= area.r()) continue;
      const double weight = wx.weights[i] * wy.weights[j];
      if (weight == 0.0) continue;
      for (std::size_t c = 0; c < list.size(); ++c) sums[c] += weight * pixels[plane->offset(x, y, int(c))];
    }
  }
  const double norm = 1.0 / (wx.sum * wy.sum);
  for (std::size_t c = 0; c < list.size(); ++c) out[list[c]] = float(sums[c] * norm);
}

void Iop::sample(const Vector2& centre, const Vector2& du, const Vector2& dv, Filter* filter, Pixel& out) {
  sample(centre.x, centre.y, std::abs(du.x) + std::abs(dv.x), std::abs(du.y) + std::abs(dv.y), filter, out);
}

} // namespace Qv::Image
