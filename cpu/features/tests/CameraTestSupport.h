#pragma once

#include "FeaturesTestSupport.h"

#include <geometry/zkCamera.h>
#include <geometry/zkScene.h>

#include <vector>

namespace Zelkor::Geomkit::Testing {

using Zelkor::Matrix33d;
using Zelkor::VectorXf;

// A continuous textured scene: a fixed field of Gaussian blobs of several sizes, bright and dark, over a
// gentle ramp; value(x, y) at any real position, so shifted and warped copies are exact.
class BlobField {
public:
    explicit BlobField(int count = 260, float width = 400.0f, float height = 300.0f)
    {
        unsigned state = 12345u;
        const auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return float(state >> 8) / float(1u << 24);
        };
        for (int i = 0; i < count; ++i)
            _blobs.push_back({next() * width, next() * height, 2.0f + 5.0f * next(), next() - 0.5f});
    }
    float operator()(float x, float y) const
    {
        float v = 0.3f + 0.0005f * x;
        for (const Blob& b : _blobs) {
            const float dx = x - b.x, dy = y - b.y;
            const float d2 = dx * dx + dy * dy;
            if (d2 < 25.0f * b.sigma * b.sigma)
                v += b.amplitude * std::exp(-d2 / (2.0f * b.sigma * b.sigma));
        }
        return v;
    }

private:
    struct Blob {
        float x, y, sigma, amplitude;
    };
    std::vector<Blob> _blobs;
};

// A camera of the scene (view, frame) whose image is value at the pixel centres, images set as the
// solver sets them.
inline Camera* makeCamera(Scene& scene, int view, double frame, int width, int height,
                          const std::function<float(float, float)>& value)
{
    Camera* camera = scene.createCamera(view, frame, {0, 0, width - 1, height - 1}, 1.0f, 1.0f);
    ZkTextureF luminance;
    fillTexture(luminance, width, height, [&](int x, int y) { return value(float(x) + 0.5f, float(y) + 0.5f); });
    camera->setLuminanceImage(luminance, 1.0f, false);
    return camera;
}

} // namespace Zelkor::Geomkit::Testing
