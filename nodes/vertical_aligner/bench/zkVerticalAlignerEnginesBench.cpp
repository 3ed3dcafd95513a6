// The aligner's row engines at 1920 x 1080 on linear-field sources, every row on the host's worker
// threads: image rows (rgba) through a rotation and shift, the same with local alignment, and the
// rewritten disparity of both views.

#include "vertical_aligner/zkVerticalAlignerRows.h"
#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include "zkVerticalAlignerFieldSource.h"
#include "zkVerticalAlignerTestCorrections.h"

#include <Qv/Image/Blur.h>
#include <Qv/Image/Filter.h>
#include <Qv/Image/Format.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/Row.h>
#include <Qv/Image/Thread.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace VerticalAlignerTesting {
namespace {

using namespace Qv::Image;
using namespace Zelkor::Binoq;

constexpr int kWidth = 1920, kHeight = 1080;
const Box kFormat(0, 0, kWidth, kHeight);

struct Pair {
  Pair()
  {
    graph.setFormat(Format(kWidth, kHeight, 1.0));
    left = dynamic_cast<FieldSource*>(graph.addNode(FieldSource::kClassName, "left"));
    for (Channel z : ChannelSet::rgba().channels()) left->setField(z, {0.1f * float(z), 0.001f, 0.002f});
    left->setField(Chan_DisparityR_X, {-20.0f, 0.01f, 0.0f});
    left->setField(Chan_DisparityR_Y, {1.5f, 0.0f, 0.001f});
    left->setField(Chan_DisparityL_X, {20.0f, -0.01f, 0.0f});
    left->setField(Chan_DisparityL_Y, {-1.5f, 0.0f, -0.001f});
    blur = std::make_unique<Blur>(left->node());
    // A child op of the source node (as the aligner's blur is of the aligner): its input is the one set here.
    blur->parent(left);
    blur->size(16, 16);
    blur->set_input(0, left);
    sampler.setDisparitySources(left, blur.get());
  }

  void setUp(bool localAlignment)
  {
    B_VerticalAlignerSettings settings;
    settings.localAlignment = localAlignment;
    sampler.setup(settings, Correction(RotationShift(0.3, 960, 540, 0, 1.5), kFormat, kAlignRotate | kAlignShift),
                  Correction(RotationShift(-0.3, 960, 540, 0, -1.5), kFormat, kAlignRotate | kAlignShift));
    B_VerticalAlignerRowSources sources;
    sources.source = left;
    sources.filter = &filter;
    sources.correctCurrentView = true;
    engine.setSources(sources);
    for (Iop* op : {static_cast<Iop*>(left), static_cast<Iop*>(blur.get())}) {
      op->validate(true);
      op->request(op->info().box(), ChannelSet::all(), 1);
    }
  }

  // Every row of the frame, rows shared out over the host's worker threads.
  void renderFrame(const ChannelSet& channels)
  {
    Frame frame{engine, channels};
    Thread::spawn(RenderRows, unsigned(Thread::numCPUs()), &frame);
    Thread::wait(&frame);
  }

  struct Frame {
    const B_VerticalAlignerRowEngine& engine;
    ChannelSet channels;
    std::atomic<int> next{0};
  };

  static void RenderRows(unsigned, unsigned, void* data)
  {
    Frame& frame = *static_cast<Frame*>(data);
    Row row(0, kWidth);
    for (int y = frame.next++; y < kHeight; y = frame.next++) frame.engine.engine(y, 0, kWidth, frame.channels, row);
  }

  Graph graph;
  FieldSource* left = nullptr;
  std::unique_ptr<Blur> blur;
  Filter filter{Filter::Lanczos4};
  B_VerticalAlignerSampler sampler;
  B_VerticalAlignerRowEngine engine{sampler};
};

Pair& pair()
{
  static Pair p;
  return p;
}

void BM_ImageRows(benchmark::State& state)
{
  pair().setUp(state.range(0) != 0);
  for (auto _ : state) pair().renderFrame(ChannelSet::rgba());
}
BENCHMARK(BM_ImageRows)->Arg(0)->Arg(1)->ArgName("local")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisparityRows(benchmark::State& state)
{
  pair().setUp(false);
  for (auto _ : state)
    pair().renderFrame({Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y});
}
BENCHMARK(BM_DisparityRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace VerticalAlignerTesting
