#pragma once

#include "features/zkScaleSpacePyramid.h"

#include <base/zkTembraBridge.h>

#include <cmath>
#include <functional>

namespace Zelkor::Geomkit::Testing {

// Forks in scope ask for the given number of workers.
class WorkerCount {
public:
    explicit WorkerCount(int workers) : _saved(TembraBridge::HostThreader::_nProcsAvailable.load())
    {
        TembraBridge::HostThreader::_nProcsAvailable = workers;
    }
    ~WorkerCount() { TembraBridge::HostThreader::_nProcsAvailable = _saved; }

private:
    int _saved;
};

// A width x height float texture at offset (0, 0) filled from value(x, y).
inline void fillTexture(ZkTextureF& texture, int width, int height, const std::function<float(int, int)>& value)
{
    texture.NewImage(0, 0, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            texture.row(y)[x].c[0] = value(x, y);
}

// A mip chain of the image given by value(x, y).
inline void fillImage(ZkMipTexF& image, int width, int height, const std::function<float(int, int)>& value)
{
    ZkTextureF level;
    fillTexture(level, width, height, value);
    image.setTextureFrom(level);
}

// A textured test scene: smooth blobs and rotated squares of several sizes on a ramp, so corners of
// several scales and orientations exist.
inline float blobsAndSquares(int x, int y)
{
    float v = 0.1f + 0.0002f * float(x);
    const float cx[] = {60, 170, 300, 420, 120, 250, 380};
    const float cy[] = {50, 90, 60, 120, 200, 230, 210};
    const float size[] = {10, 18, 26, 14, 30, 12, 22};
    for (int i = 0; i < 7; ++i) {
        const float a = 0.4f * float(i);
        const float dx = float(x) - cx[i], dy = float(y) - cy[i];
        const float u = std::cos(a) * dx + std::sin(a) * dy, w = -std::sin(a) * dx + std::cos(a) * dy;
        if (std::fabs(u) < size[i] && std::fabs(w) < size[i] * 0.7f)
            v += (i % 2 ? 0.5f : -0.3f) + 0.05f * float(i);
    }
    return v;
}

} // namespace Zelkor::Geomkit::Testing
