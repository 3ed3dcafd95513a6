#pragma once

#include "imaging/zkImageResizer.h" // the resizer, which the gradient users run beside it
#include "imaging/zkRowReader.h"
#include "imaging/zkSampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Central differences of a texture into a two-vector texture: g = getGradient(I(x-1, y), I(x+1, y),
// I(x, y+1), I(x, y-1)) through the input's edge methods (the default pixel outside under none), then
// optionally tiny components zeroed (flag bit 1: magnitude at most 0.001), rotated by `angle`, scaled and
// normalised (flag bit 0). maxGradientX and maxGradientY receive the largest raw absolute differences
// over the window (of the rows done, when interrupted). The input is read a row at a time by runs.
template <class InTexture, class InPix> class TrivialGradientSamplerBase : public Sampler<InTexture, ZkTextureVec2> {
public:
    static constexpr unsigned char kNormalise = 1;
    static constexpr unsigned char kSuppressTiny = 2;

    void preSample(InTexture*, ZkTextureVec2*) override { _threadMaxima.assign(std::size_t(this->getNProcs()), GvVec2()); }
    void sample(InTexture* in, ZkTextureVec2* out) override;
    void postSample(InTexture*, ZkTextureVec2*) override
    {
        maxGradientX = maxGradientY = 0.0f;
        for (const GvVec2& m : _threadMaxima) {
            maxGradientX = std::max(maxGradientX, m.x);
            maxGradientY = std::max(maxGradientY, m.y);
        }
        _threadMaxima.clear();
    }

    // The raw gradient from the four neighbours; below is the next row's (y + 1), above the previous one's.
    virtual GvVec2 getGradient(const InPix& left, const InPix& right, const InPix& below, const InPix& above) const = 0;

    float maxGradientX = 0.0f;
    float maxGradientY = 0.0f;
    float scale = 1.0f;
    float angle = 0.0f;
    unsigned char flags = kSuppressTiny;

private:
    std::vector<GvVec2> _threadMaxima;
};

// The gradient of a single-channel float texture: (right - left, below - above), no factor of one half.
class TrivialGradientSampler final : public TrivialGradientSamplerBase<ZkTextureF, Zelkor::ZkPixF> {
public:
    GvVec2 getGradient(const Zelkor::ZkPixF& left, const Zelkor::ZkPixF& right, const Zelkor::ZkPixF& below,
                       const Zelkor::ZkPixF& above) const override
    {
        return {right[0] - left[0], below[0] - above[0]};
    }
};

template <class InTexture, class InPix>
void TrivialGradientSamplerBase<InTexture, InPix>::sample(InTexture* in, ZkTextureVec2* out)
{
    int y0, y1, x0, x1;
    this->getYRange(y0, y1);
    this->getXRange(x0, x1);
    const int width = x1 - x0;
    const float s = std::sin(angle), c = std::cos(angle);
    GvVec2 maxima;
    const int ox = out->xIndexer.origin, oy = out->yIndexer.origin;
    std::vector<InPix> row(std::size_t(std::max(0, width) + 2)), above(std::size_t(std::max(0, width))),
        below(std::size_t(std::max(0, width)));
    for (int y = y0; y < y1; ++y) {
        if (this->isInterrupted())
            break;
        ZkRowReader<InPix>(*in, y, x0 - 1).read(row.data(), width + 2);
        ZkRowReader<InPix>(*in, y - 1, x0).read(above.data(), width);
        ZkRowReader<InPix>(*in, y + 1, x0).read(below.data(), width);
        GvVec2* target = out->texel(x0 - ox, y - oy);
        for (int k = 0; k < width; ++k) {
            GvVec2 g = getGradient(row[std::size_t(k)], row[std::size_t(k) + 2], below[std::size_t(k)], above[std::size_t(k)]);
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
            target[k] = g;
        }
    }
    const int id = this->getProcID();
    if (id >= 0 && std::size_t(id) < _threadMaxima.size())
        _threadMaxima[std::size_t(id)] = maxima;
}

extern template class TrivialGradientSamplerBase<ZkTextureF, Zelkor::ZkPixF>;
