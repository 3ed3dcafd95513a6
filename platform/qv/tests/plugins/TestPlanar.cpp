// A planar test node: red = value + 1000 * view + frame, green = the pixel's column + 0.5. It changes
// only red and green; every other channel passes through from input 0. Without an input its box is
// the script's format. A positive "stripe_height" renders in stripes of that many rows; "fetch_self"
// makes it ask for its own output while it renders (a node bug the host must survive); "fetch_input" makes its
// render fetch input 0's whole red and green plane first, as nodes that render from an upstream node's result do.
// "writes_every_pixel" makes it say that it writes every pixel of its planes. A "fail_after_rows" of 0 or more
// makes a render stop after writing that many rows of its plane, as "failure" says: 0 throws, 1 sets an error
// and returns, 2 reports progress (where a test may cancel the render) and returns once aborted.
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/PlanarIop.h"

#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>

using namespace Qv::Image;

namespace {
std::atomic<int> gRenders{0};
std::atomic<int> gRenderThreads{0};

// A render's own parallel loop: each part waits (up to a few seconds in all) until a second thread has joined, so
// the count of threads says whether threads waiting for the plane could help.
int CountRenderThreads() {
  std::mutex lock;
  std::set<std::thread::id> threads;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  tbb::parallel_for(0, 64, [&](int) {
    {
      std::lock_guard<std::mutex> guard(lock);
      threads.insert(std::this_thread::get_id());
    }
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (threads.size() >= 2) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  return int(threads.size());
}

class TestPlanar : public PlanarIop {
public:
  explicit TestPlanar(Node* node) : PlanarIop(node) { set_out_channels({Chan_Red, Chan_Green}); }
  const char* Class() const override { return "TestPlanar"; }
  const char* node_help() const override { return "Planar test node."; }
  int minimum_inputs() const override { return 0; }
  void knobs(Knob_Closure& f) override {
    DoubleKnob(f, &_value, "value");
    IntKnob(f, &_stripeHeight, "stripe_height");
    BoolKnob(f, &_fetchSelf, "fetch_self");
    BoolKnob(f, &_parallel, "parallel");
    BoolKnob(f, &_writesEveryPixel, "writes_every_pixel");
    IntKnob(f, &_failAfterRows, "fail_after_rows");
    IntKnob(f, &_failure, "failure");
    BoolKnob(f, &_fetchInput, "fetch_input");
  }
  bool writesEveryPixel() const override { return _writesEveryPixel; }
  bool useStripes() const override { return _stripeHeight > 0; }
  int stripeHeight() const override { return _stripeHeight; }
  // Red and green are rendered together.
  ChannelSet getPlaneFromChannel(Channel) const override { return {Chan_Red, Chan_Green}; }

protected:
  void _validate(bool forReal) override {
    copy_info();
    if (info_.box().empty()) info_.set(scriptFormat().box());
    info_.turn_on({Chan_Red, Chan_Green});
  }
  void renderStripe(ImagePlane& plane) override {
    if (Iop* source = _fetchInput && input(0) ? input(0)->iop() : nullptr) {
      ImagePlane upstream(source->info().box(), false, {Chan_Red, Chan_Green});
      source->fetchPlane(upstream);
    }
    ++gRenders;
    if (_parallel) gRenderThreads = CountRenderThreads();
    if (_fetchSelf) {
      ImagePlane own(plane.bounds(), false, plane.channels());
      fetchPlane(own);
    }
    const Box& b = plane.bounds();
    const float red = float(_value + 1000.0 * outputContext().view() + outputContext().frame());
    const int r = plane.chanNo(Chan_Red), g = plane.chanNo(Chan_Green);
    for (int y = b.y(); y < b.t(); ++y) {
      if (y - b.y() == _failAfterRows && stopsHere()) return;
      for (int x = b.x(); x < b.r(); ++x) {
        if (r >= 0) plane.writableAt(x, y, r) = red;
        if (g >= 0) plane.writableAt(x, y, g) = float(x) + 0.5f;
      }
    }
  }

private:
  // Fails as "failure" says; answers whether the render leaves now.
  bool stopsHere() {
    switch (_failure) {
    case 0:
      throw std::runtime_error("the test node failed part-way");
    case 1:
      error("the test node failed part-way");
      return true;
    default:
      progressFraction(0.5);
      return aborted();
    }
  }

  double _value = 1.0;
  int _stripeHeight = 0;
  bool _fetchSelf = false;
  bool _parallel = false;
  bool _writesEveryPixel = false;
  int _failAfterRows = -1;
  int _failure = 0;
  bool _fetchInput = false;
};

Op* make(Node* node) { return new TestPlanar(node); }
const Op::Description kDescription("TestPlanar", make);
} // namespace

extern "C" __attribute__((visibility("default"))) int qvTestPlanarRenders() { return gRenders.load(); }
extern "C" __attribute__((visibility("default"))) int qvTestPlanarRenderThreads() { return gRenderThreads.load(); }
