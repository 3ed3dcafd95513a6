/*
 * Blurs an image with a Gaussian split into a horizontal and a vertical pass. Validation and
 * requests widen the box by the kernel's reach, so that the source supplies the pixels around each
 * output pixel. The first row asked of engine computes the whole requested box into _blurred under
 * _computeLock, and later rows copy from it. A new request or an invalidation marks that result
 * stale.
 */
#include "Qv/Image/Blur.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/Row.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Qv::Image {

namespace {

// Half the size rounded up to whole pixels: sizes 5 and 6 both reach 3, and size 0 reaches 0.
int ReachOf(double size) { return size > 0.0 ? int(std::ceil(size / 2.0)) : 0; }

// The normalised Gaussian weights -reach..reach of a blur of that size.
std::vector<float> KernelOf(double size) {
  const int reach = ReachOf(size);
  // Size 0 would make sigma 0 and the centre weight 0/0, so the kernel is a single 1.
  if (reach == 0) return {1.0f};
  // Half the size spans three sigmas: size 6 gives sigma 1 and seven weights.
  const double sigma = size / 6.0;
  std::vector<double> w(std::size_t(2 * reach + 1));
  double sum = 0.0;
  for (int i = -reach; i <= reach; ++i) sum += w[std::size_t(i + reach)] = std::exp(-0.5 * i * i / (sigma * sigma));
  std::vector<float> kernel(w.size());
  // Dividing by the sum makes the weights add up to 1, so flat areas keep their value.
  for (std::size_t i = 0; i < w.size(); ++i) kernel[i] = float(w[i] / sum);
  return kernel;
}

Box Grown(Box box, int rx, int ry) {
  if (box.empty()) return box;
  return Box(box.x() - rx, box.y() - ry, box.r() + rx, box.t() + ry);
}

} // namespace

Blur::Blur(Node* node) : Iop(node) {}

Blur::~Blur() = default;

void Blur::size(double w, double h) {
  // Infinite, NaN and negative sizes become 0, which means no blur in that direction.
  _width = std::isfinite(w) ? std::max(0.0, w) : 0.0;
  _height = std::isfinite(h) ? std::max(0.0, h) : 0.0;
  invalidate();
}

void Blur::channels(const ChannelSet& set) {
  _blurChannels = set;
  invalidate();
}

int Blur::reachX() const { return ReachOf(_width); }
int Blur::reachY() const { return ReachOf(_height); }

void Blur::append(Hash& hash) {
  hash.append(_width);
  hash.append(_height);
  for (Channel z : _blurChannels.channels()) hash.append(int(z));
}

void Blur::_validate(bool forReal) {
  Iop::_validate(forReal);
  set_out_channels(_blurChannels);
  // Blurred edges spill past the input's box, so a box 100 pixels wide with reach 3 becomes 106
  // wide.
  info_.set(Grown(info_.box(), reachX(), reachY()));
}

void Blur::_request(int x, int y, int r, int t, const ChannelSet& channels, int count) {
  {
    std::lock_guard<std::mutex> guard(_computeLock);
    // The new request may cover another box or other channels, so the next engine call computes
    // again.
    _computed = false;
  }
  Op* in = input(0);
  if (Iop* source = in ? in->iop() : nullptr) source->request(Grown(Box(x, y, r, t), reachX(), reachY()), channels, count);
}

void Blur::_invalidate() {
  Iop::_invalidate();
  std::lock_guard<std::mutex> guard(_computeLock);
  _computed = false;
  _blurred = ImagePlane();
}

void Blur::computeBlurred() {
  Box box = requestedBox();
  if (box.empty()) box = info().box();
  box.intersect(info().box());
  const ChannelSet set = requestedChannels() & Iop::channels() & out_channels();
  Op* in = input(0);
  Iop* source = in ? in->iop() : nullptr;
  if (box.empty() || set.empty() || !source) return;
  const int rx = reachX(), ry = reachY();
  const Box around = Grown(box, rx, ry);
  ImagePlane original(around, false, set);
  source->fetchPlane(original);
  if (!original.readable()) return;
  const std::vector<float> kx = KernelOf(_width), ky = KernelOf(_height);
  const int channels = set.size();
  // Rows first (over every row of the grown box), then columns.
  ImagePlane across(Box(box.x(), around.y(), box.r(), around.t()), false, set);
  ImagePlane result(box, false, set);
  across.makeWritable();
  result.makeWritable();
  // The caller holds _computeLock here. Isolation keeps a thread that waits in these loops from
  // picking up an unrelated task, such as another row of this node, that would block on the same
  // lock.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<int>(around.y(), around.t()), [&](const tbb::blocked_range<int>& rows) {
      for (int y = rows.begin(); y < rows.end(); ++y)
        for (int c = 0; c < channels; ++c)
          for (int x = box.x(); x < box.r(); ++x) {
            float sum = 0.0f;
            for (int i = -rx; i <= rx; ++i) sum += kx[std::size_t(i + rx)] * original.at(x + i, y, c);
            across.writableAt(x, y, c) = sum;
          }
    });
    tbb::parallel_for(tbb::blocked_range<int>(box.y(), box.t()), [&](const tbb::blocked_range<int>& rows) {
      for (int y = rows.begin(); y < rows.end(); ++y)
        for (int c = 0; c < channels; ++c)
          for (int x = box.x(); x < box.r(); ++x) {
            float sum = 0.0f;
            for (int j = -ry; j <= ry; ++j) sum += ky[std::size_t(j + ry)] * across.at(x, y + j, c);
            result.writableAt(x, y, c) = sum;
          }
    });
  });
  _blurred = result;
}

void Blur::engine(int y, int x, int r, const ChannelSet& channels, Row& row) {
  {
    std::lock_guard<std::mutex> guard(_computeLock);
    if (!_computed) {
      computeBlurred();
      _computed = true;
    }
  }
  const Box& b = _blurred.bounds();
  for (Channel z : channels.channels()) {
    float* out = row.writable(z);
    if (!out) continue;
    const int c = _blurred.chanNo(z);
    if (c < 0 || !_blurred.readable() || y < b.y() || y >= b.t()) {
      row.erase(z, x, r);
      continue;
    }
    // Columns outside the plane read 0: with a plane over columns 10 to 19, columns 9 and 20 get
    // zeros.
    for (int i = x; i < r; ++i) out[i] = i >= b.x() && i < b.r() ? _blurred.at(i, y, c) : 0.0f;
  }
}

} // namespace Qv::Image
