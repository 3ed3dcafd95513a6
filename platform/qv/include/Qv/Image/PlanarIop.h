#pragma once

#include "Qv/Image/Iop.h"

#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace Qv::Image {

// Planar rendering: which channels are rendered together in one plane.
class PlanarI {
public:
  virtual ~PlanarI();
  // The plane that holds channel z. Default: the channels of z's layer that the node changes.
  virtual ChannelSet getPlaneFromChannel(Channel z) const = 0;
};

// An image node that renders each output plane whole, once per render, on one thread
// (renderStripe), and serves rows from it; calls of renderStripe on one node never overlap. With
// useStripes() the plane is rendered in horizontal stripes of stripeHeight() rows, still on one thread.
class PlanarIop : public Iop, public PlanarI {
public:
  explicit PlanarIop(Node* node);
  ~PlanarIop() override;

  ChannelSet getPlaneFromChannel(Channel z) const override;
  virtual bool useStripes() const { return false; }
  virtual int stripeHeight() const { return 64; }
  // Whether the node prefers packed planes. Default: planar.
  virtual bool packedPreference() const { return false; }

  // Whether renderStripe writes every sample of the plane it is given when it returns normally on a
  // render that is neither aborted nor failed. Such a node gets its plane allocated without being
  // zero-filled first; when its render throws, sets an error or is aborted, the host clears the plane
  // before anyone reads it. Default false: the plane is zero-filled before renderStripe.
  virtual bool writesEveryPixel() const { return false; }

  // Renders plane: its box is the node's info box (or one stripe of it), its channels one plane of
  // getPlaneFromChannel, allocated and zero-filled (unless writesEveryPixel). Exceptions become the
  // node's error.
  virtual void renderStripe(ImagePlane& plane) = 0;

  // Serves rows from the rendered planes, rendering each plane on first use.
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override;

  // Number of renderStripe calls of this op (for tests and statistics).
  int renderCount() const;

protected:
  void _invalidate() override;
  // Hands out the rendered plane itself when the request is exactly one plane of this node over its
  // info box in the node's packing.
  bool fetchPlaneShared(ImagePlane& plane) override;

private:
  struct RenderedPlane;
  std::shared_ptr<RenderedPlane> planeFor(Channel z);
  // Renders the entry's plane once. A whole-plane fetch made from inside another planar render
  // (wholePlaneFetch) renders in that render's isolation, so that the threads waiting for the outer render
  // help with this one; a row fetch keeps the render isolated, since its sibling row tasks ask for the same
  // plane and a thread rendering it must not pick one of them up.
  void render(RenderedPlane& entry, bool wholePlaneFetch);

  std::shared_mutex _planesLock;
  // One renderStripe at a time per node, whichever plane it is for.
  std::mutex _renderLock;
  // The thread inside renderStripe, so that a node asking for its own output while it renders it
  // gets an error instead of waiting for itself.
  std::atomic<std::thread::id> _renderingThread{};
  std::map<std::vector<Channel>, std::shared_ptr<RenderedPlane>> _byPlane;
  std::map<Channel, std::shared_ptr<RenderedPlane>> _byChannel;
  std::atomic<int> _renderCount{0};
};

} // namespace Qv::Image
