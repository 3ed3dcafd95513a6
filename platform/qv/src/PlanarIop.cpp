#include "Qv/Image/PlanarIop.h"

#include "CurrentFailure.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/RenderProfile.h"
#include "Qv/Image/Row.h"

#include <tbb/collaborative_call_once.h>

#include <algorithm>
#include <cstring>

namespace Qv::Image {

struct PlanarIop::RenderedPlane {
  ChannelSet channels;
  // Threads that want the plane while another renders it join the render's parallel work instead of
  // blocking: a row fetch waits on every worker, and blocked workers would leave the render one thread.
  tbb::collaborative_once_flag once;
  std::atomic<bool> done{false};
  ImagePlane plane;
};

PlanarI::~PlanarI() = default;

PlanarIop::PlanarIop(Node* node) : Iop(node) {}

PlanarIop::~PlanarIop() = default;

ChannelSet PlanarIop::getPlaneFromChannel(Channel z) const {
  const std::string layer = getLayerName(z);
  ChannelSet plane;
  for (Channel c : (info_.channels() & out_channels()).channels())
    if (getLayerName(c) == layer) plane.add(c);
  plane.add(z);
  return plane;
}

int PlanarIop::renderCount() const { return _renderCount.load(); }

void PlanarIop::_invalidate() {
  Iop::_invalidate();
  std::unique_lock<std::shared_mutex> guard(_planesLock);
  _byPlane.clear();
  _byChannel.clear();
}

std::shared_ptr<PlanarIop::RenderedPlane> PlanarIop::planeFor(Channel z) {
  {
    std::shared_lock<std::shared_mutex> read(_planesLock);
    if (auto it = _byChannel.find(z); it != _byChannel.end()) return it->second;
  }
  std::unique_lock<std::shared_mutex> guard(_planesLock);
  if (auto it = _byChannel.find(z); it != _byChannel.end()) return it->second;
  ChannelSet channels = getPlaneFromChannel(z);
  channels.add(z);
  const std::vector<Channel> key = channels.channels();
  auto& entry = _byPlane[key];
  if (!entry) {
    entry = std::make_shared<RenderedPlane>();
    entry->channels = channels;
  }
  for (Channel c : key)
    if (!_byChannel.count(c)) _byChannel[c] = entry;
  _byChannel[z] = entry;
  return entry;
}

namespace {

// How many planar renders this thread is inside.
thread_local int tRenderDepth = 0;

} // namespace

void PlanarIop::render(RenderedPlane& entry, bool wholePlaneFetch) {
  if (_renderingThread.load() == std::this_thread::get_id()) {
    error("the node asked for its own output while rendering it");
    return;
  }
  const auto body = [&] {
    std::lock_guard<std::mutex> renderGuard(_renderLock);
    // Rendered meanwhile by a caller that took the other way in (below).
    if (entry.done.load()) return;
    RenderProfile::Call timed(*this);
    struct RenderingThread {
      std::atomic<std::thread::id>& id;
      explicit RenderingThread(std::atomic<std::thread::id>& i) : id(i) {
        id.store(std::this_thread::get_id());
        ++tRenderDepth;
      }
      ~RenderingThread() {
        --tRenderDepth;
        id.store(std::thread::id());
      }
    } rendering(_renderingThread);
    const Box box = info_.box();
    const bool overwritten = writesEveryPixel();
    const auto allocate = [overwritten](ImagePlane& p) {
      if (overwritten)
        p.makeWritableForOverwrite();
      else
        p.makeWritable();
    };
    ImagePlane plane;
    bool threw = false;
    try {
      plane = ImagePlane(box, packedPreference(), entry.channels);
      allocate(plane);
      if (!aborted() && !useStripes()) {
        renderStripe(plane);
        ++_renderCount;
      } else if (!aborted()) {
        const int height = std::max(1, stripeHeight());
        for (int y = box.y(); y < box.t() && !aborted(); y += height) {
          ImagePlane stripe(Box(box.x(), y, box.r(), std::min(box.t(), y + height)), plane.packed(), entry.channels,
                            plane.nComps());
          allocate(stripe);
          renderStripe(stripe);
          ++_renderCount;
          for (int c = 0; c < plane.nComps(); ++c)
            for (int sy = stripe.bounds().y(); sy < stripe.bounds().t(); ++sy)
              for (int x = box.x(); x < box.r(); ++x) plane.writableAt(x, sy, c) = stripe.at(x, sy, c);
        }
      }
    } catch (...) {
      threw = true;
      reportCurrentFailure(*this, box, "rendering the node");
    }
    // The plane of a node that writes every pixel was not cleared first: what a failed or aborted render
    // left unwritten would show whatever the memory held before, so it is cleared here, also when the node
    // still holds a reference to it.
    if (overwritten && (threw || aborted() || hasError()))
      if (RefCountedFloatBuffer* buffer = plane.memory()) std::fill_n(buffer->data(), buffer->size(), 0.0f);
    entry.plane = plane;
    entry.done.store(true);
  };
  if (wholePlaneFetch && tRenderDepth > 0) {
    // Asked for whole from inside another node's render: rendered in that render's isolation, where the
    // threads waiting for the outer render look for work. A once call of its own would isolate this render
    // from them and leave it to this thread alone.
    body();
    return;
  }
  // The once call isolates the render: this thread picks up only the render's own parallel work.
  tbb::collaborative_call_once(entry.once, body);
}

bool PlanarIop::fetchPlaneShared(ImagePlane& plane) {
  const ChannelSet& channels = plane.channels();
  if (channels.empty() || plane.packed() != packedPreference() || !(plane.bounds() == info_.box()) ||
      plane.nComps() != channels.size() || !(out_channels() & info_.channels()).contains(channels))
    return false;
  std::shared_ptr<RenderedPlane> entry = planeFor(channels.first());
  if (!(entry->channels == channels)) return false;
  if (!entry->done.load()) render(*entry, true);
  if (!entry->plane.readable() || !(entry->plane.bounds() == plane.bounds())) return false;
  plane.shareBufferOf(entry->plane);
  return true;
}

void PlanarIop::engine(int y, int x, int r, const ChannelSet& channels, Row& row) {
  for (Channel z : channels.channels()) {
    std::shared_ptr<RenderedPlane> entry = planeFor(z);
    if (!entry->done.load()) render(*entry, false);
    const ImagePlane& plane = entry->plane;
    float* out = row.writable(z);
    const int c = plane.chanNo(z);
    const Box& b = plane.bounds();
    if (!out) continue;
    if (c < 0 || !plane.readable() || y < b.y() || y >= b.t()) {
      std::fill(out + x, out + r, 0.0f);
      continue;
    }
    const int x0 = std::clamp(b.x(), x, r), r0 = std::clamp(b.r(), x0, r);
    std::fill(out + x, out + x0, 0.0f);
    std::fill(out + r0, out + r, 0.0f);
    if (plane.colStride() == 1) {
      if (r0 > x0) std::memcpy(out + x0, plane.readable() + plane.offset(x0, y, c), sizeof(float) * std::size_t(r0 - x0));
    } else {
      for (int px = x0; px < r0; ++px) out[px] = plane.at(px, y, c);
    }
  }
}

} // namespace Qv::Image
