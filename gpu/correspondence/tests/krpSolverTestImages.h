#pragma once

// Images for the solver's tests: textures made of random sinusoids (so that sub-pixel shifts are exact),
// frames and fields on the CPU or another device, and readers.

#include "bridge/krpBufferManager.h"

#include "KRP/Compute/Context.h"
#include "KRP/Image/Image.h"
#include "KRP/Library.h"

#include <functional>
#include <utility>

namespace KRP::NLTDE::Testing {

using KRP::Image::Image;
using Box = Zelkor::Math::Rect<int>;

KRP::Compute::Device& CpuDevice();

// A smooth random texture: 0.5 + the sum of 20 sinusoids of total amplitude about 0.2, |omega| <= 1.2 rad/px.
class Texture {
public:
    explicit Texture(unsigned seed);
    float operator()(float x, float y) const;

private:
    float _a[20], _wx[20], _wy[20], _phase[20];
};

Image MakeImage(Box bounds, int channels, std::function<float(int, int, int)> const& f,
                KRP::Compute::Device& device = CpuDevice());
// A four-channel frame: grey texture in R, G, B (alpha 1) sampled at (x - dx(x, y), y - dy(x, y)).
Image MakeFrame(Texture const& texture, int width, int height, std::function<float(int, int)> const& dx,
                std::function<float(int, int)> const& dy = [](int, int) { return 0.0f; });
// A square moving over a moving background, at time t: four channels, the textures in every colour channel
// (alpha 1). The square, `size` pixels wide, has its lower-left corner at (x, y) + t (vx, vy) and shows
// `object` from that corner; elsewhere `background` is seen at (x, y) - t (u, v), (u, v) = `motion(y)`.
struct MovingSquare {
    float x, y, vx, vy, size;
};
Image MakeSquareOverBackground(Texture const& background, Texture const& object, int width, int height,
                               MovingSquare square, std::function<std::pair<float, float>(float y)> const& motion,
                               float t);
float At(Image const& image, int i, int j, int c = 0);

} // namespace KRP::NLTDE::Testing
