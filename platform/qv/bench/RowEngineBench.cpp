// Row engine throughput at 1920x1080, four float channels, in megapixels per second, next to a plain
// memcpy of the same bytes (the bound of any copy through the host).
#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/PlanarIop.h"
#include "Qv/Image/Row.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Qv::Image;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// 1920 * 1080 / 1e6 = 2.0736, the work of one iteration.
constexpr double kMegapixels = kWidth * kHeight / 1e6;

// A row node writing a gradient into rgba.
class BenchRows : public Iop {
public:
  explicit BenchRows(Node* node) : Iop(node) {}
  const char* Class() const override { return "BenchRows"; }
  const char* node_help() const override { return ""; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }

protected:
  // The box spans the whole format, so a full-frame render has real pixels to compute everywhere.
  void _validate(bool) override {
    info_.set(scriptFormat().box());
    info_.setFormat(scriptFormat());
    info_.setChannels(ChannelSet::rgba());
  }
  // Fills columns x to r - 1 of the requested channels only. At y = 100, px = 1000, red (channel
  // 1) gets 0.1 + 1 + 0.1 = 1.2.
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    for (Channel z : channels.channels()) {
      float* out = row.writable(z);
      const float base = float(y) * 0.001f + float(z);
      for (int px = x; px < r; ++px) out[px] = base + float(px) * 0.0001f;
    }
  }
};

// A planar node filling its plane in one call.
class BenchPlanar : public PlanarIop {
public:
  explicit BenchPlanar(Node* node) : PlanarIop(node) {}
  const char* Class() const override { return "BenchPlanar"; }
  const char* node_help() const override { return ""; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }
  // Whichever channel is asked for, the answer is the full rgba plane, so the four components are
  // rendered together.
  ChannelSet getPlaneFromChannel(Channel) const override { return ChannelSet::rgba(); }

protected:
  void _validate(bool) override {
    info_.set(scriptFormat().box());
    info_.setFormat(scriptFormat());
    info_.setChannels(ChannelSet::rgba());
  }
  // Component c is filled with the constant c, which is less arithmetic per pixel than the
  // gradient of BenchRows; the two rates differ by that too.
  void renderStripe(ImagePlane& plane) override {
    for (int c = 0; c < plane.nComps(); ++c) plane.fillComponent(c, float(c));
  }
};

Op* makeRows(Node* node) { return new BenchRows(node); }
Op* makePlanar(Node* node) { return new BenchPlanar(node); }
// The names given here are the ones renderNode passes to addNode.
const Op::Description kRows("BenchRows", makeRows);
const Op::Description kPlanar("BenchPlanar", makePlanar);

// The graph is built once, outside the timing; constructing the plane is part of each timed
// iteration.
void renderNode(benchmark::State& state, const char* className) {
  Graph graph;
  graph.setFormat(Format(kWidth, kHeight, 1.0));
  graph.addNode(className, "n");
  for (auto _ : state) {
    ImagePlane plane(graph.format().box(), false, ChannelSet::rgba());
    const RenderResult result = graph.render("n", graph.context(1, 1), plane);
    // The rest of the body still runs after an error; the loop ends afterwards and the run is
    // reported as failed.
    if (!result.ok) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(plane.readable());
  }
  // This flag multiplies the value by the iterations and divides by the elapsed time: at 10 ms per
  // render, 2.0736 becomes 207.36 MP/s.
  state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RowEngine(benchmark::State& state) { renderNode(state, "BenchRows"); }
void BM_PlanarEngine(benchmark::State& state) { renderNode(state, "BenchPlanar"); }

void BM_Memcpy(benchmark::State& state) {
  const std::size_t floats = std::size_t(kWidth) * kHeight * 4;
  // Both buffers are filled before timing starts, so first-touch page faults stay out of the
  // result.
  std::vector<float> from(floats, 1.0f), to(floats);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), floats * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall-clock time is used because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_RowEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanarEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
