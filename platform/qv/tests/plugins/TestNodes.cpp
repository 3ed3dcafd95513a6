// Row-based test nodes:
//   "TestConstant" (no input): rgba = (value, value + 1, value + 2, the context's view count) and the
//     four disparity channels
//     = (value + 10, .. + 13) over the script's format. Counts the rows it renders.
//   "TestShared" (row node): every row fetches the whole red channel of input 0 as one plane and
//     writes red = that plane's value at the pixel + 1. Records how many threads ran rows at once.
//   "TestSplit" (one input split in two): red = input red at (frame, view), green = input red at
//     (frame + 1, the other view of a two-view script).
//   "TestFail": fails as its "mode" knob says (1: error in validation, 2: error from row 7, 3: throws
//     from rows, 4: throws from validation, 5: rows wait (at most 10 s) until the render is aborted,
//     6: throws when asked for the context of its input, 7: throws something that is not an exception
//     from rows; 8 does not fail: row 0 reports progress 0.5, 2, NaN, the message "50% of %s" and
//     dismisses it; 9: asks for its input at a frame that is not a number).
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace Qv::Image;

namespace {

std::atomic<int> gMaxConcurrentRows{0};
std::atomic<int> gConcurrentRows{0};
std::atomic<int> gWaitingRows{0};
std::atomic<bool> gSawAbort{false};
std::atomic<int> gConstantRows{0};

class TestConstant : public Iop {
public:
  explicit TestConstant(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestConstant"; }
  const char* node_help() const override { return "Constant test image."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }
  void knobs(Knob_Closure& f) override { DoubleKnob(f, &_value, "value"); }

protected:
  void _validate(bool) override {
    info_.set(scriptFormat().box());
    info_.setFormat(scriptFormat());
    info_.setChannels({Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha, Chan_DisparityL_X, Chan_DisparityL_Y,
                       Chan_DisparityR_X, Chan_DisparityR_Y});
  }
  void engine(int, int x, int r, const ChannelSet& channels, Row& row) override {
    ++gConstantRows;
    for (Channel z : channels.channels()) {
      float v = 0;
      if (z >= Chan_Red && z <= Chan_Blue) v = float(_value + (z - Chan_Red));
      if (z == Chan_Alpha) v = float(outputContext().viewcount());
      if (z >= Chan_DisparityL_X) v = float(_value + 10 + (z - Chan_DisparityL_X));
      float* out = row.writable(z);
      std::fill(out + x, out + r, v);
    }
  }

private:
  double _value = 0.0;
};

class TestShared : public Iop {
public:
  explicit TestShared(Node* node) : Iop(node) { set_out_channels(Chan_Red); }
  const char* Class() const override { return "TestShared"; }
  const char* node_help() const override { return "Reads a whole plane of its input from every row."; }

protected:
  void engine(int y, int x, int r, const ChannelSet&, Row& row) override {
    const int now = ++gConcurrentRows;
    int seen = gMaxConcurrentRows.load();
    while (now > seen && !gMaxConcurrentRows.compare_exchange_weak(seen, now)) {
    }
    // Hold the first rows until a second thread arrives (bounded), so that concurrency is observed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gMaxConcurrentRows.load() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    Iop* in = input0()->iop();
    ImagePlane plane(info_.box(), false, Chan_Red);
    in->fetchPlane(plane);
    float* out = row.writable(Chan_Red);
    for (int px = x; px < r; ++px) out[px] = plane.at(px, y, 0) + 1.0f;
    --gConcurrentRows;
  }
};

class TestSplit : public Iop {
public:
  explicit TestSplit(Node* node) : Iop(node) { set_out_channels({Chan_Red, Chan_Green}); }
  const char* Class() const override { return "TestSplit"; }
  const char* node_help() const override { return "Reads its input at two contexts."; }
  int split_input(int) const override { return 2; }
  const OutputContext& inputContext(int n, int offset, OutputContext& ctx) const override {
    ctx = outputContext();
    if (offset == 1) {
      ctx.setFrame(ctx.frame() + 1);
      ctx.setView(ctx.view() == 1 ? 2 : 1);
    }
    return ctx;
  }

protected:
  void _validate(bool forReal) override {
    copy_info();
    input(0, 1)->validate(forReal);
    info_.turn_on({Chan_Red, Chan_Green});
  }
  void engine(int y, int x, int r, const ChannelSet&, Row& row) override {
    Row other(x, r);
    input(0, 0)->iop()->get(y, x, r, Chan_Red, row);
    input(0, 1)->iop()->get(y, x, r, Chan_Red, other);
    float* green = row.writable(Chan_Green);
    std::copy(other[Chan_Red] + x, other[Chan_Red] + r, green + x);
  }
};

class TestFail : public Iop {
public:
  explicit TestFail(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestFail"; }
  const char* node_help() const override { return "Fails on purpose."; }
  void knobs(Knob_Closure& f) override { IntKnob(f, &_mode, "mode"); }
  const OutputContext& inputContext(int n, int offset, OutputContext& ctx) const override {
    if (_mode == 6) throw std::runtime_error("inputContext threw");
    Iop::inputContext(n, offset, ctx);
    if (_mode == 9) ctx.setFrame(std::nan(""));
    return ctx;
  }

protected:
  void _validate(bool forReal) override {
    Iop::_validate(forReal);
    if (_mode == 1) error("validation refused: 100% of %s %d");
    if (_mode == 4) throw std::runtime_error("validation threw");
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    if (_mode == 2 && y == 7) error("row 7 failed");
    if (_mode == 3) throw std::runtime_error("engine threw");
    if (_mode == 7) throw 7;
    if (_mode == 8 && y == 0) {
      progressFraction(0.5);
      progressFraction(2.0);
      progressFraction(std::nan(""));
      progressMessage("50% of %s");
      progressDismiss();
    }
    if (_mode == 5) {
      ++gWaitingRows;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!aborted() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      gSawAbort = gSawAbort.load() || aborted();
    }
    input0()->iop()->get(y, x, r, channels, row);
  }

private:
  int _mode = 0;
};

template <class T> Op* make(Node* node) { return new T(node); }
const Op::Description kConstant("TestConstant", make<TestConstant>);
const Op::Description kShared("TestShared", make<TestShared>);
const Op::Description kSplit("TestSplit", make<TestSplit>);
const Op::Description kFail("TestFail", make<TestFail>);

} // namespace

extern "C" __attribute__((visibility("default"))) int qvTestMaxConcurrentRows() { return gMaxConcurrentRows.load(); }
extern "C" __attribute__((visibility("default"))) int qvTestWaitingRows() { return gWaitingRows.load(); }
extern "C" __attribute__((visibility("default"))) int qvTestConstantRows() { return gConstantRows.load(); }
extern "C" __attribute__((visibility("default"))) int qvTestSawAbort() { return gSawAbort.load() ? 1 : 0; }
