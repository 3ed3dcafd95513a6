/*
 * Moves image data between a node and its inputs: info and requests go through the inputs, and
 * pixels come back by row or by plane. get clips a span to the info box, erases what lies outside,
 * takes channels the node does not produce from input 0 and calls engine for the rest. fetchPlane
 * builds a whole plane by calling get in parallel and caches it until _invalidate. Exceptions from
 * engine, requests and plane work become errors of the op. Info must be there first, so request,
 * get and fetchPlane validate on demand.
 */
#include "Qv/Image/Iop.h"

#include "CurrentFailure.h"
#include "GraphInternals.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/RenderProfile.h"
#include "Qv/Image/Row.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Qv::Image {

// One cached result with a lock of its own, so callers wanting the same plane wait for one
// computation while other planes proceed.
struct Iop::CachedPlane {
  std::mutex lock;
  bool done = false;
  ImagePlane plane;
};

Iop::Iop(Node* node) : Op(node) {}

Iop::~Iop() = default;

void Iop::copy_info() { copy_info(0); }

void Iop::copy_info(int n) {
  Op* in = input(n);
  Iop* source = in ? in->iop() : nullptr;
  if (source && source->validate(true)) {
    info_ = source->info_;
    return;
  }
  // No image input, or one that fails to validate: the script's format and frame range stand in.
  info_ = IopInfo();
  info_.setFormat(scriptFormat());
  info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

void Iop::_validate(bool) { copy_info(); }

void Iop::_invalidate() {
  std::lock_guard<std::mutex> guard(_cacheLock);
  _planes.clear();
  std::lock_guard<std::mutex> requests(_requestLock);
  _requestedBox = Box();
  _requestedChannels = ChannelSet();
}

const MetaData::Bundle& Iop::_fetchMetaData(const char* key) {
  static const MetaData::Bundle kNone;
  Op* in = input(0);
  Iop* source = in ? in->iop() : nullptr;
  return source ? source->fetchMetaData(key) : kNone;
}

void Iop::request(const Box& box, const ChannelSet& channels, int count) {
  if (!validated()) validate(true);
  {
    std::lock_guard<std::mutex> guard(_requestLock);
    // The first request of a new pass starts the union afresh; within a pass, requests from
    // several consumers accumulate.
    if (const int pass = current_request_pass.load(); pass != _requestPass) {
      _requestPass = pass;
      _requestedBox = Box();
      _requestedChannels = ChannelSet();
    }
    _requestedBox.merge(box);
    _requestedChannels += channels;
  }
  try {
    _request(box.x(), box.y(), box.r(), box.t(), channels, count);
  } catch (const std::exception& e) {
    error(e.what());
  } catch (...) {
    error("unknown failure while requesting the inputs");
  }
}

void Iop::getRequests(const Box& box, const ChannelSet& channels, int count, RequestOutput& requests) const {
  if (inputs() > 0) requests.request(0, box, channels, count);
}

void Iop::_request(int x, int y, int r, int t, const ChannelSet& channels, int count) {
  RequestOutput requests;
  getRequests(Box(x, y, r, t), channels, count, requests);
  for (const RequestData& d : requests.requests()) {
    Op* in = input(d.input);
    if (in && in->iop() && !aborted()) in->iop()->request(d.box, d.channels, d.count);
  }
}

void Iop::get(int y, int x, int r, const ChannelSet& channels, Row& row) {
  // Only the part of the span that the row holds is written.
  x = std::max(x, row.getLeft());
  r = std::min(r, row.getRight());
  if (r <= x) return;
  if (!validated()) validate(true);
  if (Node* n = node(); n && n->session) n->session->countRow();
  const ChannelSet wanted = channels & info_.channels();
  // Channels the node does not have come back erased, not as whatever the row held before.
  for (Channel z : (channels - wanted).channels()) row.erase(z, x, r);
  const Box& b = info_.box();
  if (y < b.y() || y >= b.t() || aborted()) {
    for (Channel z : wanted.channels()) row.erase(z, x, r);
    return;
  }
  // Clamping keeps x <= x0 <= r0 <= r, so the two erases and the part between them cover the span
  // once. Span 0 to 100 with box 10 to 60 gives x0 10 and r0 60; with box 200 to 300 both are 100
  // and the whole span is erased.
  const int x0 = std::clamp(b.x(), x, r);
  const int r0 = std::clamp(b.r(), x0, r);
  for (Channel z : wanted.channels()) {
    row.erase(z, x, x0);
    row.erase(z, r0, r);
  }
  if (x0 >= r0 || wanted.empty()) return;
  // engine is asked just for channels in _outChannels; the others skip it, and input 0 writes them
  // straight into the same row.
  const ChannelSet produced = wanted & _outChannels;
  const ChannelSet passed = wanted - produced;
  if (!passed.empty()) {
    Op* in = input(0);
    if (Iop* source = in ? in->iop() : nullptr)
      source->get(y, x0, r0, passed, row);
    else
      for (Channel z : passed.channels()) row.erase(z, x0, r0);
  }
  if (produced.empty()) return;
  try {
    // A row may hold a lock of its node while it waits for parallel work of its own (a node computing
    // a shared result once); isolation keeps it from picking up another row that would wait for it.
    RenderProfile::Call timed(*this);
    tbb::this_task_arena::isolate([&] { engine(y, x0, r0, produced, row); });
  } catch (const std::exception& e) {
    error(e.what());
  } catch (...) {
    error("unknown failure while rendering a row");
  }
}

void Iop::fetchPlane(ImagePlane& plane) {
  if (!validated()) validate(true);
  const Box& box = plane.bounds();
  const std::vector<Channel> channels = plane.channels().channels();
  if (box.empty() || plane.nComps() == 0) {
    try {
      // A plane without samples still gets a buffer, so its readable pointer is not null.
      plane.makeWritable();
    } catch (...) {
      reportCurrentFailure(*this, box, "fetching a plane");
    }
    return;
  }
  try {
    if (fetchPlaneShared(plane)) return;
  } catch (...) {
    // Reported; the rows below give the plane what can be had.
    reportCurrentFailure(*this, box, "fetching a plane");
  }
  std::shared_ptr<CachedPlane> entry;
  {
    std::lock_guard<std::mutex> guard(_cacheLock);
    auto& slot = _planes[{std::make_tuple(box.x(), box.y(), box.r(), box.t(), false), channels}];
    if (!slot) slot = std::make_shared<CachedPlane>();
    entry = slot;
  }
  {
    std::lock_guard<std::mutex> guard(entry->lock);
    if (!entry->done) {
      // Whatever happens, later callers get what was computed (the render has failed when it is not all);
      // every row is written below, and rows an abort or a failure left unwritten are zeroed after.
      ImagePlane whole(box, false, plane.channels());
      // One char per row and not a std::vector of bool, whose packed bits could not be written
      // from several threads without a race.
      std::vector<char> written(std::size_t(box.h()), 0);
      try {
        whole.makeWritableForOverwrite();
        // Rows are computed in parallel; isolation keeps this thread from picking up unrelated work
        // (which might wait for a lock it holds) while it waits for its rows.
        tbb::this_task_arena::isolate([&] {
          tbb::parallel_for(tbb::blocked_range<int>(box.y(), box.t(), 1), [&](const tbb::blocked_range<int>& rows) {
            Row row(box.x(), box.r());
            // whole must stay the sole owner of its buffer until the rows are finished, or this
            // pointer would be null.
            float* base = whole.writable();
            for (int y = rows.begin(); y < rows.end(); ++y) {
              // The rest of the block stays unmarked in written and is zeroed later.
              if (aborted()) return;
              get(y, box.x(), box.r(), whole.channels(), row);
              for (std::size_t c = 0; c < channels.size(); ++c)
                std::memcpy(base + whole.offset(box.x(), y, int(c)), row[channels[c]] + box.x(),
                            sizeof(float) * std::size_t(box.w()));
              written[std::size_t(y - box.y())] = 1;
            }
          });
        });
      } catch (...) {
        reportCurrentFailure(*this, box, "rendering rows");
      }
      // Null when the allocation failed: the entry is then done without a buffer, which the
      // readable test below handles.
      if (float* base = whole.writable())
        for (int y = box.y(); y < box.t(); ++y)
          if (!written[std::size_t(y - box.y())])
            for (std::size_t c = 0; c < channels.size(); ++c)
              std::fill_n(base + whole.offset(box.x(), y, int(c)), box.w(), 0.0f);
      entry->plane = whole;
      entry->done = true;
    }
  }
  // Read without the lock: once done is set the entry's plane does not change, and the shared_ptr
  // keeps it alive if _invalidate clears the cache meanwhile.
  const ImagePlane& cached = entry->plane;
  try {
    if (!cached.readable()) {
      plane.makeWritable();
      return;
    }
    // The cached plane is unpacked with one component per channel; a plane of that layout shares
    // its buffer uncopied, others are filled sample by sample.
    if (!plane.packed() && plane.nComps() == int(channels.size())) {
      plane.shareBufferOf(cached);
      return;
    }
    plane.makeWritable();
  } catch (...) {
    reportCurrentFailure(*this, box, "fetching a plane");
    return;
  }
  for (std::size_t c = 0; c < channels.size(); ++c) {
    // The channel's component in the target is looked up, since it need not be c; target
    // components without a channel are not written.
    const int to = plane.chanNo(channels[c]);
    for (int y = box.y(); y < box.t(); ++y)
      for (int x = box.x(); x < box.r(); ++x) plane.writableAt(x, y, to) = cached.at(x, y, int(c));
  }
}

} // namespace Qv::Image
