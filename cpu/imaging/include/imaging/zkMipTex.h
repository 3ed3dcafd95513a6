#pragma once

#include "imaging/zkTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// A texture (level 0) with a chain of halved copies down to one texel, for reads over large
// footprints: an area read blends bilinear samples of the two levels its footprint size falls between.
// Each 2 x 2 reduction averages blocks; an odd axis averages three columns or rows once, at a place
// chosen from the size alone, so every texel counts once. Every level carries level 0's edge methods and
// default pixel.
template <class Pix, class ArithPix = typename ZkArithmeticOf<Pix>::type> class ZkMipTex : public ZkTexture<Pix, ArithPix> {
public:
    using Level = ZkTexture<Pix, ArithPix>;

    ZkMipTex() = default;
    ZkMipTex(const ZkMipTex&) = delete;
    ZkMipTex& operator=(const ZkMipTex&) = delete;

    // Number of levels including level 0 (0 before the first build), and each level.
    int levelCount() const { return _levelCount; }
    const Level& level(int k) const
    {
        if (k == 0)
            return *this;
        return *_levels[std::size_t(k - 1)];
    }
    Level& level(int k)
    {
        if (k == 0)
            return *this;
        return *_levels[std::size_t(k - 1)];
    }

    // Level 0 becomes a view of the source's storage; the chain is rebuilt.
    void setTextureFrom(const Level& source) override
    {
        if (&source == this)
            return;
        deleteLevels();
        Level::setTextureFrom(source);
        setInverseSize();
        MakeMipMaps();
        SetEdgeMethod(source.xIndexer.edge, source.yIndexer.edge);
        SetDefaultPixel(source.defaultPixel());
    }
    // Crops level 0 as a texture does and rebuilds the chain from the crop, keeping the edge methods and
    // default pixel on every level.
    bool CropImage(int x0, int y0, int x1, int y1) override
    {
        if (!Level::CropImage(x0, y0, x1, y1))
            return false;
        deleteLevels();
        setInverseSize();
        MakeMipMaps();
        SetEdgeMethod(this->xIndexer.edge, this->yIndexer.edge);
        SetDefaultPixel(this->defaultPixel());
        return true;
    }
    void SetEdgeMethod(ZkTexEdgeEnum x, ZkTexEdgeEnum y) override
    {
        Level::SetEdgeMethod(x, y);
        for (auto& l : _levels)
            l->SetEdgeMethod(x, y);
    }
    void SetDefaultPixel(Pix pixel) override
    {
        Level::SetDefaultPixel(pixel);
        for (auto& l : _levels)
            l->SetDefaultPixel(pixel);
    }

    // Rebuilds levels 1 and up from level 0 (nothing without storage).
    void MakeMipMaps()
    {
        deleteLevels();
        if (!this->data())
            return;
        _levelCount = 1;
        _largest = std::max(this->width(), this->height());
        _inverseLog = 1.0f / std::log(float(_largest));
        for (const Level* source = this;;) {
            std::unique_ptr<Level> reduced = MipReductionFilter(*source);
            if (!reduced)
                break;
            source = reduced.get();
            _levels.push_back(std::move(reduced));
            ++_levelCount;
        }
    }

    // One 2 x 2 reduction; null when the source is a single texel.
    static std::unique_ptr<Level> MipReductionFilter(const Level& source);

    Pix AreaSample(float x0, float y0, float x1, float y1) const override
    {
        return AreaSampleDelta((x0 + x1) * 0.5f, (y0 + y1) * 0.5f, x1 - x0, y1 - y0);
    }
    // The footprint read at (cx, cy); dx and dy are the footprint's full width and height in level-0 pixels.
    Pix AreaSampleDelta(float cx, float cy, float dx, float dy) const override;
    // The two levels and the blend weight an area read of that footprint uses; false when one level serves.
    bool AreaSampleIndexes(int& l0, int& l1, float& frac, float dx, float dy) const;

    float areaScale = 1.0f;

private:
    void deleteLevels()
    {
        _levels.clear();
        _levelCount = 0;
    }
    void setInverseSize()
    {
        _inverseWidth = this->width() > 0 ? 1.0f / float(this->width()) : 0.0f;
        _inverseHeight = this->height() > 0 ? 1.0f / float(this->height()) : 0.0f;
    }
    // The level position of a footprint size s, 1 < s < largest dimension.
    void levelsOf(float s, int& l0, int& l1, float& frac) const
    {
        const float t = float(std::log(double(s)) * double(_inverseLog) * double(_levelCount - 1));
        l0 = int(t);
        l1 = std::clamp(int(t + 1.0f), 0, _levelCount - 1);
        frac = t - float(l0);
    }

    std::vector<std::unique_ptr<Level>> _levels; // levels 1 and up
    int _levelCount = 0;
    int _largest = 0;
    float _inverseLog = 1.0f;
    float _inverseWidth = 0.0f;
    float _inverseHeight = 0.0f;
};

namespace ZkMip {
// The pseudo-random place in 0 .. last where an odd axis of size n averages three texels.
inline int oddPlace(std::uint32_t n, int last)
{
    const std::uint32_t u = n ^ (n << 13);
    const std::uint32_t m = (u * (u * u * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
    const float v = 1.0f - float(m) * (1.0f / 1073741824.0f);
    return int(((v + 1.0f) * 0.5f) * float(last) + 0.0f);
}
} // namespace ZkMip

template <class Pix, class ArithPix>
std::unique_ptr<typename ZkMipTex<Pix, ArithPix>::Level> ZkMipTex<Pix, ArithPix>::MipReductionFilter(const Level& source)
{
    const int w = source.width(), h = source.height();
    if (w <= 1 && h <= 1)
        return nullptr;
    const int nw = w <= 1 ? 1 : w / 2, nh = h <= 1 ? 1 : h / 2;
    auto reduced = std::make_unique<Level>(nw, nh);
    const int oddColumn = w % 2 == 1 && w > 1 ? ZkMip::oddPlace(std::uint32_t(w) + 65536u, nw - 1) : -1;
    const int oddRow = h % 2 == 1 && h > 1 ? ZkMip::oddPlace(std::uint32_t(h), nh - 1) : -1;
    const auto s = [&source](int i, int j) { return ArithPix(*source.texel(i, j)); };
    int sy = 0;
    for (int j = 0; j < nh; ++j) {
        const int rows = h == 1 ? 1 : j == oddRow ? 3 : 2;
        const Pix* upper = source.row(sy);
        const Pix* lower = rows > 1 ? source.row(sy + 1) : upper;
        Pix* target = reduced->row(j);
        int sx = 0;
        for (int i = 0; i < nw; ++i) {
            const int columns = w == 1 ? 1 : i == oddColumn ? 3 : 2;
            if (rows == 2 && columns == 2) { // the common block, summed in the same order as below
                const ArithPix sum = ArithPix(upper[sx]) + ArithPix(upper[sx + 1]) + ArithPix(lower[sx]) + ArithPix(lower[sx + 1]);
                target[i] = Pix(sum * 0.25f);
                sx += 2;
                continue;
            }
            ArithPix sum = s(sx, sy);
            for (int b = 0; b < rows; ++b)
                for (int a = 0; a < columns; ++a)
                    if (a || b)
                        sum = sum + s(sx + a, sy + b);
            target[i] = Pix(sum * (1.0f / float(rows * columns)));
            sx += columns;
        }
        sy += rows;
    }
    return reduced;
}

template <class Pix, class ArithPix>
Pix ZkMipTex<Pix, ArithPix>::AreaSampleDelta(float cx, float cy, float dx, float dy) const
{
    const float s = std::max(dx, dy) * areaScale;
    if (!(s > 1.0f) || _levelCount <= 1)
        return this->BiLerpPixel(cx, cy);
    const float u = (cx - float(this->xIndexer.offset)) * _inverseWidth;
    const float w = (cy - float(this->yIndexer.offset)) * _inverseHeight;
    if (s >= float(_largest)) {
        const Level& last = level(_levelCount - 1);
        int ix = std::isfinite(u) ? int(u) : 0, iy = std::isfinite(w) ? int(w) : 0;
        Zk1DTexIndexer xAxis = last.xIndexer, yAxis = last.yIndexer;
        xAxis.offset = yAxis.offset = 0;
        return xAxis.Index(ix) && yAxis.Index(iy) ? *last.texel(ix, iy) : last.defaultPixel();
    }
    int l0, l1;
    float frac;
    levelsOf(s, l0, l1, frac);
    const auto at = [&](int k) {
        const Level& l = level(k);
        return ArithPix(l.BiLerpPixel(u * float(l.width()), w * float(l.height())));
    };
    const ArithPix a = l0 == 0 ? ArithPix(this->BiLerpPixel(cx, cy)) : at(l0);
    const ArithPix b = at(l1);
    return Pix(ZkLerp<ArithPix>(a, b, frac));
}

template <class Pix, class ArithPix>
bool ZkMipTex<Pix, ArithPix>::AreaSampleIndexes(int& l0, int& l1, float& frac, float dx, float dy) const
{
    const float s = std::max(dx, dy) * areaScale;
    if (!(s > 1.0f)) {
        l0 = 0;
        l1 = -1;
        return false;
    }
    if (s >= float(_largest)) {
        l0 = _levelCount - 1;
        l1 = -1;
        return false;
    }
    levelsOf(s, l0, l1, frac);
    return true;
}

using ZkMipTexF = ZkMipTex<Zelkor::ZkPixF>;
using ZkMipTexVec2 = ZkMipTex<GvVec2>;
