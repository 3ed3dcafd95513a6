#pragma once

#include "Qv/Image/Box.h"
#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Format.h"
#include "Qv/Image/MetaData.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Request.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace Qv::Image {

class Filter;
class ImagePlane;
class Pixel;
class Row;
struct Vector2;

// What an image node produces: its bounding box (pixels outside it read as 0), its format, the
// channels it has and its frame range.
class IopInfo {
public:
  const Box& box() const { return _box; }
  void set(const Box& box) { _box = box; }
  int x() const { return _box.x(); }
  int y() const { return _box.y(); }
  int r() const { return _box.r(); }
  int t() const { return _box.t(); }
  int w() const { return _box.w(); }
  int h() const { return _box.h(); }

  const Format& format() const { return _format; }
  void setFormat(const Format& format) { _format = format; }

  const ChannelSet& channels() const { return _channels; }
  void setChannels(const ChannelSet& channels) { _channels = channels; }
  void turn_on(const ChannelSet& channels) { _channels += channels; }
  void turn_off(const ChannelSet& channels) { _channels -= channels; }

  int first_frame() const { return _firstFrame; }
  int last_frame() const { return _lastFrame; }
  void setFrameRange(int first, int last) {
    _firstFrame = first;
    _lastFrame = last;
  }

private:
  Box _box;
  Format _format;
  ChannelSet _channels;
  int _firstFrame = 1;
  int _lastFrame = 1;
};

// An image node. The host asks it for rows (engine) from several threads at once, each row at most
// once per request; channels the node does not change (outside out_channels()) are pulled from
// input 0 by the host and never reach engine. Pixels outside info().box() and channels outside
// info().channels() read as 0.
class Iop : public Op {
public:
  explicit Iop(Node* node);
  ~Iop() override;

  Iop* iop() override { return this; }

  const IopInfo& info() const { return info_; }
  const Format& format() const { return info_.format(); }
  const ChannelSet& channels() const { return info_.channels(); }

  // Validates input 0 and copies its info (a missing input gives the "Black" node's: empty box, no
  // channels, the script's format and frame range).
  void copy_info();
  // The same from input n.
  void copy_info(int n);

  // The channels this node changes; all others pass through from input 0. Default: all channels.
  const ChannelSet& out_channels() const { return _outChannels; }
  void set_out_channels(const ChannelSet& channels) { _outChannels = channels; }

  // ---- Metadata ----
  // What the node knows about its image beyond the pixels (after validation). key names the entry the
  // caller wants (null or "" for all); the whole bundle is answered either way. Thread-safe as long
  // as _fetchMetaData is.
  const MetaData::Bundle& fetchMetaData(const char* key = nullptr) { return _fetchMetaData(key); }

  // ---- Requests (after validation, before rendering) ----
  // Records that a downstream node needs box and channels of this node (merged over all calls in one
  // request pass, see Op::current_request_pass) and passes the request on through _request.
  void request(const Box& box, const ChannelSet& channels, int count = 1);
  void request(int x, int y, int r, int t, const ChannelSet& channels, int count) {
    request(Box(x, y, r, t), channels, count);
  }
  // Forgets the boxes and channels requested so far (Op::forget_request).
  void forgetRequests();
  // The union of the boxes and channels requested of this node in this render.
  const Box& requestedBox() const { return _requestedBox; }
  const ChannelSet& requestedChannels() const { return _requestedChannels; }
  // What this node needs of its inputs to produce box and channels. Default: the same of input 0.
  virtual void getRequests(const Box& box, const ChannelSet& channels, int count, RequestOutput& requests) const;
  // Default: requests of each input what getRequests asks.
  virtual void _request(int x, int y, int r, int t, const ChannelSet& channels, int count);

  // ---- Rendering ----
  // Writes [x, r) of row y for the channels into row. Called by the host from several threads at once,
  // only for channels in out_channels() and columns inside the info box.
  virtual void engine(int y, int x, int r, const ChannelSet& channels, Row& row) = 0;
  // Pulls [x, r) of row y of this node's output into row (any channels; the span is cut to the
  // row's own). Thread-safe.
  void get(int y, int x, int r, const ChannelSet& channels, Row& row);
  // Fills the plane (its box, channels and packing) with this node's output. Each distinct box and
  // channel set is computed once per render, rows in parallel; later calls share or copy the result.
  // The plane may share its pixels with the host's cache: treat them as read-only, and call
  // makeWritable() before writing (which gives the plane its own copy). Thread-safe. On abort or
  // error the plane holds what was computed, zeros elsewhere (the render has failed); only when memory
  // for it cannot be had is it left without pixels (readable() null, the node's error says so).
  void fetchPlane(ImagePlane& plane);

  // ---- Filtered sampling (after validation and a request of the area sampled) ----
  // Fills out's channels with this node's output filtered over a footprint of w x h pixels centred on
  // (cx, cy) (pixel centres at whole numbers + 0.5); a footprint below one pixel counts as one. A
  // null filter is Filter::Triangle. Pixels outside the requested box (the bounding box when nothing
  // was requested) read as 0. At a pixel centre with a one-pixel footprint an interpolating filter
  // gives the pixel's value exactly. Pixels are read through out's interest ratchet when it has one.
  // Thread-safe.
  virtual void sample(float cx, float cy, float w, float h, Filter* filter, Pixel& out);
  // The same over the footprint spanned by the derivatives du and dv of the point: the scalar form
  // with w = |du.x| + |dv.x| and h = |du.y| + |dv.y|.
  virtual void sample(const Vector2& centre, const Vector2& du, const Vector2& dv, Filter* filter, Pixel& out);

protected:
  // Default: the bundle of input 0, or an empty one without an image input.
  virtual const MetaData::Bundle& _fetchMetaData(const char* key);
  void _validate(bool forReal) override;
  void _invalidate() override;
  // A node that holds the whole plane already may hand it out without copying: fills plane (sharing
  // a buffer) and answers true. Default: false.
  virtual bool fetchPlaneShared(ImagePlane&) { return false; }

  IopInfo info_;

private:
  struct CachedPlane;
  ChannelSet _outChannels = ChannelSet::all();
  std::mutex _requestLock;
  Box _requestedBox;
  ChannelSet _requestedChannels;
  int _requestPass = -1;
  std::mutex _cacheLock;
  std::map<std::pair<std::tuple<int, int, int, int, bool>, std::vector<Channel>>, std::shared_ptr<CachedPlane>> _planes;
};

} // namespace Qv::Image
