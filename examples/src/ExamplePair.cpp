#include "Tembra/ExamplePair.h"

#include "Tembra/FilePattern.h"
#include "Tembra/HostError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace Tembra::Examples {
namespace {

constexpr int kMaxSide = 16384;
constexpr int kLayers = 3;
// Offsets of channels in ExamplePairChannels() order.
constexpr int kDisparityL = 4;
constexpr int kDisparityR = 6;
constexpr int kMask = 8;

// One layer of the scene, in pixels of the format being made.
struct Layer {
  int disparity;  // whole pixels; the right view sees the layer this far left of the left view
  int motion;     // whole pixels per frame, to the right
  std::array<float, 3> low;   // lowest red, green, blue of its texture
  int cell;       // texture lattice spacing, in pixels
  uint32_t seed;
};

struct Scene {
  int width;
  int height;
  std::array<Layer, kLayers> layers;
  double rectLeft, rectRight, rectBottom, rectTop;  // the mid plane, in plane coordinates
  double discX, discY, discRadius;                 // the near plane
};

Scene MakeScene(int width, int height) {
  const int cell = std::max(2, static_cast<int>(std::lround(width / 48.0)));
  Scene scene{width, height, {}, 0, 0, 0, 0, 0, 0, 0};
  auto px = [width](double fraction) { return static_cast<int>(std::lround(fraction * width)); };
  scene.layers[0] = {px(0.01), 0, {0.05f, 0.10f, 0.45f}, cell, 0x9e3779b9u};
  scene.layers[1] = {px(0.03), px(0.004), {0.40f, 0.55f, 0.05f}, std::max(2, cell / 2), 0x85ebca6bu};
  scene.layers[2] = {px(0.06), -px(0.006), {0.75f, 0.15f, 0.10f}, std::max(2, cell / 3), 0xc2b2ae35u};
  scene.rectLeft = 0.25 * width;
  scene.rectRight = 0.70 * width;
  scene.rectBottom = 0.20 * height;
  scene.rectTop = 0.75 * height;
  scene.discX = 0.62 * width;
  scene.discY = 0.42 * height;
  scene.discRadius = 0.18 * std::min(width, height);
  return scene;
}

bool LayerHolds(const Scene& scene, int layer, double u, double v) {
  switch (layer) {
    case 0: return true;
    case 1: return u >= scene.rectLeft && u < scene.rectRight && v >= scene.rectBottom && v < scene.rectTop;
    default: {
      double dx = u - scene.discX;
      double dy = v - scene.discY;
      return dx * dx + dy * dy < scene.discRadius * scene.discRadius;
    }
  }
}

uint32_t Hash(uint32_t seed, int64_t i, int64_t j) {
  uint64_t h = seed ^ (static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
               (static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Full);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

// Smooth value noise in [0, 1] at plane point (u, v): lattice values bilinearly interpolated.
float ValueNoise(const Layer& layer, uint32_t channelSeed, double u, double v) {
  double fu = u / layer.cell;
  double fv = v / layer.cell;
  double iu = std::floor(fu);
  double iv = std::floor(fv);
  double tu = fu - iu;
  double tv = fv - iv;
  auto lattice = [&](double a, double b) {
    return static_cast<double>(Hash(layer.seed ^ channelSeed, static_cast<int64_t>(a), static_cast<int64_t>(b))) /
           4294967295.0;
  };
  double bottom = lattice(iu, iv) * (1 - tu) + lattice(iu + 1, iv) * tu;
  double top = lattice(iu, iv + 1) * (1 - tu) + lattice(iu + 1, iv + 1) * tu;
  return static_cast<float>(bottom * (1 - tv) + top * tv);
}

// The colour of a layer at plane point (u, v): red lies in [low, low + 0.25], green and blue in
// [low, low + 0.45].
std::array<float, 3> LayerColour(const Layer& layer, double u, double v) {
  constexpr std::array<float, 3> kAmplitude = {0.25f, 0.45f, 0.45f};
  std::array<float, 3> colour;
  for (int c = 0; c < 3; ++c) {
    float noise = 0.7f * ValueNoise(layer, 0x1000u * static_cast<uint32_t>(c + 1), u, v) +
                  0.3f * ValueNoise(layer, 0x7000u * static_cast<uint32_t>(c + 1), 4.0 * u, 4.0 * v);
    colour[static_cast<size_t>(c)] =
        layer.low[static_cast<size_t>(c)] + kAmplitude[static_cast<size_t>(c)] * std::clamp(noise, 0.0f, 1.0f);
  }
  return colour;
}

// The shift of a layer in a view at a frame: left view m (frame - 1), right view that minus d.
int64_t Shift(const Layer& layer, int frame, bool rightView) {
  int64_t left = static_cast<int64_t>(layer.motion) * (static_cast<int64_t>(frame) - 1);
  return rightView ? left - layer.disparity : left;
}

// The layer that pixel (x, y) of a view shows.
int VisibleLayer(const Scene& scene, int frame, bool rightView, int x, int y) {
  for (int k = kLayers - 1; k > 0; --k) {
    const Layer& layer = scene.layers[static_cast<size_t>(k)];
    double u = static_cast<double>(x - Shift(layer, frame, rightView)) + 0.5;
    if (LayerHolds(scene, k, u, y + 0.5)) return k;
  }
  return 0;
}

// Fills the colour, the view's own disparity channels and its occlusion mask; `ownLayers` and
// `otherLayers` hold the layer that each pixel of this and of the other view shows (rows y up).
void FillView(const Scene& scene, int frame, bool rightView, const std::vector<int8_t>& ownLayers,
              const std::vector<int8_t>& otherLayers, ImageBuffer& image) {
  const int width = scene.width;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t index = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      const int k = ownLayers[index];
      const Layer& layer = scene.layers[static_cast<size_t>(k)];
      double u = static_cast<double>(x - Shift(layer, frame, rightView)) + 0.5;
      std::array<float, 3> colour = LayerColour(layer, u, y + 0.5);
      float* out = image.pixel(x, y);
      out[0] = colour[0];
      out[1] = colour[1];
      out[2] = colour[2];
      out[3] = 1.0f;
      // The same point in the other view lies d to the left (seen from the left view) or right.
      const int match = rightView ? x + layer.disparity : x - layer.disparity;
      const bool seen = match >= 0 && match < width &&
                        otherLayers[static_cast<size_t>(y) * static_cast<size_t>(width) +
                                    static_cast<size_t>(match)] == k;
      out[kMask] = seen ? 0.0f : 1.0f;
      const int vectorChannel = rightView ? kDisparityL : kDisparityR;
      out[vectorChannel] = static_cast<float>(match - x);
      out[vectorChannel + 1] = 0.0f;
    }
  }
}

// Copies one view's disparity channels into the other view's image.
void ShareVectors(const ImageBuffer& from, ImageBuffer& to, int channel) {
  const size_t stride = from.channels.size();
  for (size_t p = 0; p < from.pixels.size() / stride; ++p) {
    to.pixels[p * stride + static_cast<size_t>(channel)] = from.pixels[p * stride + static_cast<size_t>(channel)];
    to.pixels[p * stride + static_cast<size_t>(channel) + 1] =
        from.pixels[p * stride + static_cast<size_t>(channel) + 1];
  }
}

}  // namespace

const std::vector<std::string>& ExamplePairChannels() {
  static const std::vector<std::string> channels = {
      "rgba.red",     "rgba.green",   "rgba.blue",    "rgba.alpha",          "disparityL.x",
      "disparityL.y", "disparityR.x", "disparityR.y", "mask_occlusion.alpha"};
  return channels;
}

StereoImages MakeExamplePair(int width, int height, int frame) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    throw HostError("the example pair's size " + std::to_string(width) + "x" + std::to_string(height) +
                    " must be from 1x1 to " + std::to_string(kMaxSide) + "x" + std::to_string(kMaxSide));
  }
  const Scene scene = MakeScene(width, height);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<int8_t> leftLayers(pixels);
  std::vector<int8_t> rightLayers(pixels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t index = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      leftLayers[index] = static_cast<int8_t>(VisibleLayer(scene, frame, false, x, y));
      rightLayers[index] = static_cast<int8_t>(VisibleLayer(scene, frame, true, x, y));
    }
  }
  StereoImages pair{ImageBuffer::Make(width, height, ExamplePairChannels()),
                    ImageBuffer::Make(width, height, ExamplePairChannels())};
  FillView(scene, frame, false, leftLayers, rightLayers, pair.left);
  FillView(scene, frame, true, rightLayers, leftLayers, pair.right);
  ShareVectors(pair.left, pair.right, kDisparityR);
  ShareVectors(pair.right, pair.left, kDisparityL);
  return pair;
}

std::string ExamplePairPattern(const std::string& prefix) { return prefix + "_%V.####.exr"; }

std::vector<std::string> WriteExamplePair(const std::string& prefix, int width, int height, int firstFrame,
                                          int lastFrame, const std::vector<std::string>& viewNames) {
  if (viewNames.size() != 2 || viewNames[0].empty() || viewNames[1].empty() || viewNames[0] == viewNames[1]) {
    throw HostError("the example pair needs two different view names");
  }
  if (lastFrame < firstFrame) throw HostError("the example pair's frame range ends before it starts");
  if (prefix.empty() || prefix.find_first_of("#%") != std::string::npos) {
    throw HostError("the example pair's prefix '" + prefix + "' must be non-empty and free of '#' and '%'");
  }
  const std::string pattern = ExamplePairPattern(prefix);
  std::vector<std::string> written;
  for (int frame = firstFrame; frame <= lastFrame; ++frame) {
    StereoImages pair = MakeExamplePair(width, height, frame);
    std::string leftPath = ExpandFilePattern(pattern, frame, viewNames[0]);
    std::string rightPath = ExpandFilePattern(pattern, frame, viewNames[1]);
    WriteImageFile(leftPath, pair.left);
    WriteImageFile(rightPath, pair.right);
    written.push_back(std::move(leftPath));
    written.push_back(std::move(rightPath));
  }
  return written;
}

}  // namespace Tembra::Examples
