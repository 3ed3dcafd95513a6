// Iop::sample against the plain filter sum it computes: every tap's weight from Filter::weight, every
// pixel of the footprint visited one by one. The sampler's quicker evaluation (sines turned from tap to
// tap, rows filtered across and then down) must give the same values within float rounding, on an image
// of noise with a NaN and an infinity, at positions inside, across the edges and outside the image.

#include "Qv/Image/Filter.h"
#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/InterestRatchet.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Pixel.h"
#include "Qv/Image/Row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Qv::Image;

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 12;
// The pixels that hold a NaN (green) and an infinity (blue).
constexpr int kNanX = 5, kNanY = 4;
constexpr int kInfX = 17, kInfY = 8;

float Noise(Channel z, int x, int y) {
  std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(z) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return float(h % 20001u) / 10000.0f - 1.0f;
}

// Noise in red, green and blue over the format, with the NaN and the infinity.
class NoiseImage : public Iop {
public:
  static constexpr const char* kClassName = "QvTestSampleNoise";
  explicit NoiseImage(Node* node) : Iop(node) {}
  const char* Class() const override { return kClassName; }
  const char* node_help() const override { return "Noise with a NaN and an infinity."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }

  static float value(Channel z, int x, int y) {
    if (z == Chan_Green && x == kNanX && y == kNanY) return std::numeric_limits<float>::quiet_NaN();
    if (z == Chan_Blue && x == kInfX && y == kInfY) return std::numeric_limits<float>::infinity();
    return Noise(z, x, y);
  }

protected:
  void _validate(bool) override {
    info_.set(scriptFormat().box());
    info_.setFormat(scriptFormat());
    info_.setChannels(ChannelSet::rgb());
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    for (Channel z : channels.channels()) {
      float* out = row.writable(z);
      for (int i = x; i < r; ++i) out[i] = value(z, i, y);
    }
  }
};

Op* MakeNoiseImage(Node* node) { return new NoiseImage(node); }
const Op::Description kNoiseImageDescription(NoiseImage::kClassName, MakeNoiseImage);

// The filter sum as the sampler defines it: the weights of the pixel centres within the filter's reach
// along each axis, each pixel of the footprint inside the box weighted by the product of its two
// weights (pixels of weight 0 are not read), divided by the product of the two weight sums.
void PlainSample(Iop& op, float cx, float cy, float w, float h, int type, Pixel& out) {
  out.erase();
  const ChannelSet wanted = out.channels() & op.channels();
  if (wanted.empty() || !std::isfinite(cx) || !std::isfinite(cy)) return;
  Filter filter(type);
  filter.initialize();
  const double scales[2] = {std::isfinite(w) ? std::max(1.0, double(std::abs(w))) : 1.0,
                            std::isfinite(h) ? std::max(1.0, double(std::abs(h))) : 1.0};
  const double centres[2] = {cx, cy};
  int first[2];
  std::vector<double> weights[2];
  double sums[2] = {0.0, 0.0};
  for (int axis = 0; axis < 2; ++axis) {
    if (type == Filter::Impulse) {
      first[axis] = int(std::floor(centres[axis]));
      weights[axis] = {1.0};
      sums[axis] = 1.0;
      continue;
    }
    const double reach = filter.support() * scales[axis];
    first[axis] = int(std::ceil(centres[axis] - reach - 0.5));
    for (int i = first[axis]; i <= int(std::floor(centres[axis] + reach - 0.5)); ++i) {
      weights[axis].push_back(filter.weight((i + 0.5 - centres[axis]) / scales[axis]));
      sums[axis] += weights[axis].back();
    }
  }
  if (sums[0] == 0.0 || sums[1] == 0.0) return;
  Box area = op.requestedBox();
  if (area.empty()) area = op.info().box();
  area.intersect(op.info().box());
  if (area.empty()) return;
  ImagePlane plane(area, false, wanted);
  op.fetchPlane(plane);
  const std::vector<Channel> list = wanted.channels();
  std::vector<double> total(list.size(), 0.0);
  for (std::size_t j = 0; j < weights[1].size(); ++j) {
    const int y = first[1] + int(j);
    for (std::size_t i = 0; i < weights[0].size(); ++i) {
      const int x = first[0] + int(i);
      const double weight = weights[0][i] * weights[1][j];
      if (x < area.x() || x >= area.r() || y < area.y() || y >= area.t() || weight == 0.0) continue;
      for (std::size_t c = 0; c < list.size(); ++c) total[c] += weight * plane.at(x, y, int(c));
    }
  }
  for (std::size_t c = 0; c < list.size(); ++c) out[list[c]] = float(total[c] / (sums[0] * sums[1]));
}

// Equal within float rounding: the same non-finite value, or finite values apart by at most two units
// in the last place of the plain sum (or of 1e-6 when that is smaller).
::testing::AssertionResult SameWithinRounding(float sampled, float plain) {
  if (std::isnan(plain) ? std::isnan(sampled) : std::isinf(plain) ? sampled == plain
                         : std::abs(sampled - plain) <= 2 * FLT_EPSILON * std::max(std::abs(plain), 1e-6f))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sampled " << sampled << ", plain sum " << plain;
}

struct Footprint {
  float w;
  float h;
};

class SamplingReferenceTest : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    graph.setFormat(Format(kWidth, kHeight, 1.0));
    image = graph.addNode(NoiseImage::kClassName, "noise")->iop();
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->validate(true));
  }

  // Samples at (x, y) with the given footprint and channels, through a ratchet and without one, and
  // compares both with the plain sum.
  void expectPlainSum(float x, float y, Footprint f, const ChannelSet& channels, InterestRatchet& ratchet) {
    Filter filter(GetParam());
    Pixel viaRatchet(channels, &ratchet), direct(channels), plain(channels);
    image->sample(x, y, f.w, f.h, &filter, viaRatchet);
    image->sample(x, y, f.w, f.h, &filter, direct);
    PlainSample(*image, x, y, f.w, f.h, GetParam(), plain);
    for (Channel z : channels.channels()) {
      ASSERT_TRUE(SameWithinRounding(viaRatchet[z], plain[z]))
          << Filter::names()[GetParam()] << " channel " << z << " at " << x << "," << y << " footprint " << f.w
          << "x" << f.h;
      ASSERT_EQ(std::isnan(direct[z]), std::isnan(viaRatchet[z]));
      if (!std::isnan(direct[z])) ASSERT_EQ(direct[z], viaRatchet[z]);
    }
  }

  Graph graph;
  Iop* image = nullptr;
};

TEST_P(SamplingReferenceTest, EqualsThePlainFilterSumInsideAcrossEdgesAndOutside) {
  InterestRatchet ratchet;
  const ChannelSet channelSets[] = {ChannelSet::rgb(), ChannelSet(Chan_Green), {Chan_Red, Chan_Blue, Chan_Alpha}};
  const Footprint footprints[] = {{1.0f, 1.0f}, {0.25f, -1.0f}, {2.5f, 1.0f}, {1.0f, 3.75f}, {6.0f, 6.0f}};
  int sampled = 0;
  for (const Footprint& f : footprints) {
    for (float y = -6.3f; y < kHeight + 6.0f; y += 0.53f) {
      for (float x = -6.1f; x < kWidth + 6.0f; x += 0.47f) {
        expectPlainSum(x, y, f, channelSets[sampled++ % 3], ratchet);
      }
    }
  }
  // Pixel centres, the half-way points between them, the image's corners and edges, and the points
  // next to the NaN and the infinity.
  const float exact[][2] = {{0.5f, 0.5f},   {23.5f, 11.5f}, {0.0f, 0.0f},       {24.0f, 12.0f},     {12.0f, 6.0f},
                            {5.5f, 4.5f},   {5.5f, 3.5f},   {6.0f, 4.5f},       {5.5f, 4.0f},       {17.5f, 8.5f},
                            {17.5f, 9.5f},  {18.0f, 8.5f},  {-0.5f, 5.5f},      {24.5f, 5.5f},      {11.5f, 12.25f},
                            {1e-3f, 5.5f},  {5.5f, 7e-4f},  {23.999f, 11.999f}, {-4.0f, -4.0f},     {30.0f, 5.0f}};
  for (const Footprint& f : footprints)
    for (const auto& p : exact) expectPlainSum(p[0], p[1], f, ChannelSet::rgb(), ratchet);
}

INSTANTIATE_TEST_SUITE_P(Filters, SamplingReferenceTest, ::testing::Range(0, int(Filter::TypeCount)),
                         [](const auto& info) { return std::string(Filter::names()[info.param]); });

// An interpolating filter at a pixel centre takes nothing from its neighbours, so a NaN or an infinity
// next to the point stays out of the value; on the point it is the value.
TEST(SamplingNonFiniteTest, ALanczosSampleAtAPixelCentreIgnoresItsNeighboursNaNAndInfinity) {
  Graph graph;
  graph.setFormat(Format(kWidth, kHeight, 1.0));
  Iop* image = graph.addNode(NoiseImage::kClassName, "noise")->iop();
  ASSERT_TRUE(image->validate(true));
  for (int type : {int(Filter::Lanczos2), int(Filter::Lanczos3), int(Filter::Lanczos4)}) {
    Filter filter(type);
    InterestRatchet ratchet;
    Pixel pixel(ChannelSet::rgb(), &ratchet);
    image->sample(kNanX + 1.5f, kNanY + 0.5f, 1.0f, 1.0f, &filter, pixel);
    EXPECT_EQ(pixel[Chan_Green], NoiseImage::value(Chan_Green, kNanX + 1, kNanY)) << Filter::names()[type];
    image->sample(kNanX + 1.5f, kNanY + 1.0f, 1.0f, 1.0f, &filter, pixel);
    EXPECT_TRUE(std::isfinite(pixel[Chan_Green])) << Filter::names()[type];
    image->sample(kNanX + 0.5f, kNanY + 0.5f, 1.0f, 1.0f, &filter, pixel);
    EXPECT_TRUE(std::isnan(pixel[Chan_Green])) << Filter::names()[type];
    image->sample(kInfX + 0.5f, kInfY - 0.5f, 1.0f, 1.0f, &filter, pixel);
    EXPECT_EQ(pixel[Chan_Blue], NoiseImage::value(Chan_Blue, kInfX, kInfY - 1)) << Filter::names()[type];
    image->sample(kInfX + 0.5f, kInfY + 0.5f, 1.0f, 1.0f, &filter, pixel);
    EXPECT_EQ(pixel[Chan_Blue], std::numeric_limits<float>::infinity()) << Filter::names()[type];
    image->sample(std::numeric_limits<float>::quiet_NaN(), 3.5f, 1.0f, 1.0f, &filter, pixel);
    EXPECT_EQ(pixel[Chan_Red], 0.0f);
  }
}

} // namespace
