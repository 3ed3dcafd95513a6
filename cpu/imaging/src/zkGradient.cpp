#include "imaging/zkGradient.h"

#include <cmath>

void TrivialGradientSampler::sample(ZkTextureF* in, ZkTextureVec2* out)
{
    int y0, y1, x0, x1;
    getYRange(y0, y1);
    getXRange(x0, x1);
    const float s = std::sin(angle), c = std::cos(angle);
    GvVec2 maxima;
    const int ox = out->xIndexer.origin, oy = out->yIndexer.origin;
    for (int y = y0; y < y1; ++y) {
        if (isInterrupted())
            break;
        GvVec2* target = out->texel(x0 - ox, y - oy);
        for (int x = x0; x < x1; ++x, ++target) {
            GvVec2 g = getGradient(in->GetPixel(x - 1, y)[0], in->GetPixel(x + 1, y)[0], in->GetPixel(x, y + 1)[0],
                                   in->GetPixel(x, y - 1)[0]);
            maxima.x = std::max(maxima.x, std::fabs(g.x));
            maxima.y = std::max(maxima.y, std::fabs(g.y));
            if (flags & kSuppressTiny) {
                if (!(std::fabs(double(g.x)) > 0.001))
                    g.x = 0.0f;
                if (!(std::fabs(double(g.y)) > 0.001))
                    g.y = 0.0f;
            }
            if (angle != 0.0f)
                g = GvVec2(c * g.x + s * g.y, -s * g.x + c * g.y);
            if (scale != 1.0f)
                g *= scale;
            if (flags & kNormalise)
                g.Normalise();
            *target = g;
        }
    }
    const int id = getProcID();
    if (id >= 0 && std::size_t(id) < _threadMaxima.size())
        _threadMaxima[std::size_t(id)] = maxima;
}

void TrivialGradientSampler::postSample(ZkTextureF*, ZkTextureVec2*)
{
    maxGradientX = maxGradientY = 0.0f;
    for (const GvVec2& m : _threadMaxima) {
        maxGradientX = std::max(maxGradientX, m.x);
        maxGradientY = std::max(maxGradientY, m.y);
    }
    _threadMaxima.clear();
}
