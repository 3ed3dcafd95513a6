// The synthetic stereo pair of the B_DisparityGenerator tests.

#include "zkDisparityTestPair.h"

#include <array>
#include <cmath>
#include <random>

namespace DisparityTesting {

namespace {

// One sinusoid: amplitude a, angular frequency (wx, wy) in radians per pixel, and phase in
// radians.
struct Wave {
    float a, wx, wy, phase;
};

// The waves are drawn once, at the first call, from a fixed seed, so PairNode and MakeView()
// sample the same texture.
std::array<Wave, 20> const& Waves()
{
    static std::array<Wave, 20> const waves = [] {
        std::array<Wave, 20> w{};
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (Wave& wave : w) {
            float const angle = 6.2831853f * unit(random);
            // At 0.15 to 1.2 radians per pixel, wavelengths run from about 42 down to 5 pixels.
            float const omega = 0.15f + 1.05f * unit(random);
            // Twenty amplitudes of at most 0.02 add up to 0.4 at most, so the texture stays within
            // 0.1 to 0.9 and blue, at 1.1 times, below 1.
            wave = {0.01f + 0.01f * unit(random), omega * std::cos(angle), omega * std::sin(angle),
                    6.2831853f * unit(random)};
        }
        return w;
    }();
    return waves;
}

} // namespace

float TextureAt(float x, float y)
{
    float v = 0.5f;
    for (Wave const& w : Waves()) {
        v += w.a * std::sin(w.wx * x + w.wy * y + w.phase);
    }
    return v;
}

Tembra::ImageBuffer MakeView(int width, int height, Tembra::PixelBox const& box, int view, float shift)
{
    Tembra::ImageBuffer image = Tembra::ImageBuffer::Make(width, height, {"rgba.red", "rgba.green", "rgba.blue",
                                                                          "rgba.alpha"});
    image.box = box;
    // Storage covers the box, not the whole format.
    image.pixels.assign(static_cast<std::size_t>(box.width() * box.height() * 4), 0.0f);
    float const dx = view == 1 ? 0.0f : shift;
    for (int y = box.y; y < box.t; ++y)
        for (int x = box.x; x < box.r; ++x) {
            // This must stay the same formula as in PairNode::engine(), or the two would give
            // different images for one shift.
            float const t = TextureAt(static_cast<float>(x) - dx, static_cast<float>(y));
            float* const p = image.pixel(x, y);
            p[0] = t;
            p[1] = 1.05f * t;
            p[2] = 1.1f * t;
            p[3] = 1.0f;
        }
    return image;
}

} // namespace DisparityTesting
