#pragma once

#include "imaging/zkBox.h"
#include "imaging/zkDataHandle.h"
#include "imaging/zkPixel.h"
#include "imaging/zkTexIndexer.h"
#include "imaging/zkVector.h"

#include <base/zkImgAlloc.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

class ZkKernelManagerFiltered;

// Reaches a texture without knowing its pixel type.
class ZkTexNotifier {
public:
    virtual ~ZkTexNotifier() = default;
    virtual bool Reallocate() { return false; }
    virtual void* GetVoidData() const { return nullptr; }
};

// The pixel type in which a texture interpolates: a pixel template's ArithmeticPix, else the type itself.
template <class Pix, class = void> struct ZkArithmeticOf {
    using type = Pix;
};
template <class Pix> struct ZkArithmeticOf<Pix, std::void_t<typename Pix::ArithmeticPix>> {
    using type = typename Pix::ArithmeticPix;
};

// a + (b - a) * t in the texture's arithmetic; plain numbers are cut towards zero to their own type
// (so bytes interpolate to whole bytes).
template <class T> T ZkLerp(const T& a, const T& b, float t)
{
    if constexpr (std::is_arithmetic_v<T>)
        return static_cast<T>(a + (b - a) * t);
    else
        return a + (b - a) * t;
}

// A rectangle of texels of one pixel type placed in image coordinates.
//
// Texel (i, j), 0 <= i < width, 0 <= j < height, lies at image position (i + x offset, j + y offset)
// and is stored at byte address data + j * rowStride + i * sizeof(Pix); texels of a row are contiguous.
// Reads outside the rectangle follow each axis's edge method, or give the default pixel. Storage comes
// from the host's image memory and may be shared by several textures (setTextureFrom, crop views); it
// is freed with the last texture that holds it. Sizes, strides and addresses are 64-bit. Textures never
// lock: structural changes must not overlap with other use of the same storage; texel reads and writes
// from several threads are fine while the structure stays fixed.
template <class Pix, class ArithPix = typename ZkArithmeticOf<Pix>::type>
class ZkTexture : public ZkTexIndexer, public ZkTexNotifier {
public:
    using PixelType = Pix;
    using ArithmeticType = ArithPix;

    ZkTexture() = default;
    // A width x height texture at offset (0, 0) with fresh storage (none when either is 0).
    ZkTexture(int width, int height)
    {
        xIndexer.resolution = width;
        yIndexer.resolution = height;
        MakeData();
    }
    // The texture of the inclusive rectangle r, placed at (r.x, r.y).
    explicit ZkTexture(const ZkRectI& r)
    {
        NewImage(r.x, r.y, r.r + 1, r.t + 1);
    }
    // Same size, placement, edges and default pixel; fresh, uninitialised storage of its own.
    ZkTexture(const ZkTexture& other) : ZkTexIndexer(other), _defaultPixel(other._defaultPixel) { MakeData(); }
    ZkTexture& operator=(const ZkTexture&) = delete;
    ~ZkTexture() override { FreeImage(); }

    // Fresh storage for the current resolution (none when either is 0). Throws
    // Zelkor::Exceptions::OutOfMemory ("Image allocation") when the byte count does not fit or the host
    // cannot give it; the texture is then left without storage.
    void MakeData()
    {
        releaseStorage();
        if (xIndexer.resolution <= 0 || yIndexer.resolution <= 0)
            return;
        const std::size_t rowBytes = ZkImgBytes({std::size_t(xIndexer.resolution), sizeof(Pix)});
        const std::size_t bytes = ZkImgBytes({rowBytes, std::size_t(yIndexer.resolution)});
        _handle = Zelkor::Image::DataHandle::makeDataHandle(bytes);
        _data = static_cast<Pix*>(_handle->getAllocatedData());
        _rowStride = std::ptrdiff_t(rowBytes);
    }
    // The half-open image rectangle [x0, x1) x [y0, y1) with fresh storage; offset and origin (x0, y0).
    void NewImage(int x0, int y0, int x1, int y1)
    {
        FreeImage();
        xIndexer.resolution = x1 - x0;
        yIndexer.resolution = y1 - y0;
        MakeData();
        PlaceAt(x0, y0);
    }
    // Places the texels with their first at image (x0, y0): offset and origin (x0, y0).
    void PlaceAt(int x0, int y0)
    {
        SetOffset(0, 0);
        xIndexer.origin = yIndexer.origin = 0;
        SetOffset(float(xIndexer.offset + x0), float(yIndexer.offset + y0));
        xIndexer.origin += x0;
        yIndexer.origin += y0;
    }
    // Adopts handle's block (shared, not copied) as width x height texels, rows width apart; no storage
    // without a handle.
    void SetImage(int width, int height, Zelkor::auto_ref<Zelkor::Memory::Handle> handle)
    {
        FreeImage();
        xIndexer.resolution = width;
        yIndexer.resolution = height;
        _rowStride = std::ptrdiff_t(std::size_t(width) * sizeof(Pix));
        SetDataHandle(std::move(handle));
    }
    // Drops the storage: resolutions and stride 0; placement, edges and default pixel stay.
    void FreeImage()
    {
        releaseStorage();
        xIndexer.resolution = yIndexer.resolution = 0;
        _rowStride = 0;
    }
    // Shares handle's block from its start (null: no storage). Resolutions and stride are the caller's.
    void SetDataHandle(Zelkor::auto_ref<Zelkor::Memory::Handle> handle)
    {
        onRefCountDecrement();
        _handle = std::move(handle);
        _data = _handle ? static_cast<Pix*>(_handle->getAllocatedData()) : nullptr;
    }
    // Becomes a second view of the source's storage, showing exactly what the source shows (also when
    // the source is a crop view).
    virtual void setTextureFrom(const ZkTexture& source)
    {
        if (&source == this)
            return;
        FreeImage();
        SetDataHandle(source._handle);
        _data = source._data;
        xIndexer = source.xIndexer;
        yIndexer = source.yIndexer;
        SetDefaultPixel(source._defaultPixel);
        _rowStride = source._rowStride;
    }
    // Storage of its own holding a packed copy of the texels; false when there is nothing to copy.
    bool Reallocate() override
    {
        if (!_data || xIndexer.resolution <= 0 || yIndexer.resolution <= 0)
            return false;
        const std::size_t rowBytes = std::size_t(xIndexer.resolution) * sizeof(Pix);
        auto handle = Zelkor::Image::DataHandle::makeDataHandle(ZkImgBytes({rowBytes, std::size_t(yIndexer.resolution)}));
        auto* target = static_cast<unsigned char*>(handle->getAllocatedData());
        for (int j = 0; j < yIndexer.resolution; ++j)
            std::memcpy(target + std::size_t(j) * rowBytes, row(j), rowBytes);
        SetDataHandle(std::move(handle));
        _rowStride = std::ptrdiff_t(rowBytes);
        return true;
    }
    void* GetVoidData() const override { return _data; }

    // Narrows the texture to the image rectangle [x0, x1) x [y0, y1) (swapped into order, clamped to the
    // texture) without copying; the view shares the storage. False, nothing changed, when empty.
    bool CropImage(int x0, int y0, int x1, int y1) override
    {
        if (!_data)
            return false;
        const int ox = xIndexer.offset, oy = yIndexer.offset;
        if (!ZkTexIndexer::CropImage(x0 - ox, y0 - oy, x1 - ox, y1 - oy))
            return false;
        _data = texel(xIndexer.offset - ox, yIndexer.offset - oy);
        return true;
    }

    virtual void SetDefaultPixel(Pix pixel) { _defaultPixel = pixel; }
    const Pix& defaultPixel() const { return _defaultPixel; }

    // Direct access: texel (i, j) relative to texel 0, rows by index. No bounds checks.
    Pix* data() const { return _data; }
    std::ptrdiff_t rowStride() const { return _rowStride; }
    Pix* row(int j) const
    {
        return reinterpret_cast<Pix*>(reinterpret_cast<unsigned char*>(_data) + std::ptrdiff_t(j) * _rowStride);
    }
    Pix* texel(int i, int j) const { return row(j) + i; }

    // The pixel at image coordinates (x, y) by the edge methods; the default pixel where they give none.
    Pix GetPixel(int x, int y) const
    {
        return xIndexer.Index(x) && yIndexer.Index(y) ? *texel(x, y) : _defaultPixel;
    }

    // The bilinear sample at image position (x, y): texel (i, j) sits at (i + x offset + 0.5, j + y offset
    // + 0.5). Throws Zelkor::Exceptions::OutOfRange on a texture of zero resolution.
    Pix BiLerpPixel(float x, float y) const
    {
        const float fx = x - 0.5f - float(xIndexer.offset);
        const float fy = y - 0.5f - float(yIndexer.offset);
        const float flx = std::floor(fx);
        const float fly = std::floor(fy);
        const int ix = flx >= float(INT_MIN) && flx <= float(INT_MAX) ? int(flx) : (fx > 0 ? INT_MAX - 1 : INT_MIN + 1);
        const int iy = fly >= float(INT_MIN) && fly <= float(INT_MAX) ? int(fly) : (fy > 0 ? INT_MAX - 1 : INT_MIN + 1);
        const float tx = fx - flx;
        const float ty = fy - fly;
        if (ix >= 0 && iy >= 0 && ix < xIndexer.resolution - 1 && iy < yIndexer.resolution - 1) {
            // All four texels inside: no edge method to consult.
            const Pix* r0 = texel(ix, iy);
            const Pix* r1 = texel(ix, iy + 1);
            const ArithPix a = ZkLerp<ArithPix>(ArithPix(r0[0]), ArithPix(r0[1]), tx);
            const ArithPix b = ZkLerp<ArithPix>(ArithPix(r1[0]), ArithPix(r1[1]), tx);
            return Pix(ZkLerp<ArithPix>(a, b, ty));
        }
        int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
        const bool okx = xIndexer.GetLerpIndicies(ix, x0, x1);
        const bool oky = yIndexer.GetLerpIndicies(iy, y0, y1);
        if (okx && oky) {
            const Pix* r0 = texel(x0, y0);
            const Pix* r1 = texel(x0, y1);
            const ArithPix a = ZkLerp<ArithPix>(ArithPix(r0[0]), ArithPix(r0[1]), tx);
            const ArithPix b = ZkLerp<ArithPix>(ArithPix(r1[0]), ArithPix(r1[1]), tx);
            return Pix(ZkLerp<ArithPix>(a, b, ty));
        }
        return BiLerpPixel(tx, ty, x0, y0, x1, y1);
    }
    // The general form: weights and texel indices along each axis, -1 for a missing texel.
    Pix BiLerpPixel(float tx, float ty, int x0, int y0, int x1, int y1) const
    {
        if ((y0 < 0 && y1 < 0) || (x0 < 0 && x1 < 0))
            return _defaultPixel;
        const auto p = [this](int i, int j) { return ArithPix(i >= 0 && j >= 0 ? *texel(i, j) : _defaultPixel); };
        if (x0 == x1)
            return y0 == y1 ? Pix(p(x0, y0)) : Pix(ZkLerp<ArithPix>(p(x0, y0), p(x0, y1), ty));
        if (y0 == y1)
            return Pix(ZkLerp<ArithPix>(p(x0, y0), p(x1, y0), tx));
        const ArithPix a = ZkLerp<ArithPix>(p(x0, y0), p(x1, y0), tx);
        const ArithPix b = ZkLerp<ArithPix>(p(x0, y1), p(x1, y1), tx);
        return Pix(ZkLerp<ArithPix>(a, b, ty));
    }
    // The box (x0, y0) .. (x1, y1); a plain texture samples its centre (mip chains honour the size).
    virtual Pix AreaSample(float x0, float y0, float x1, float y1) const
    {
        return BiLerpPixel((x0 + x1) * 0.5f, (y0 + y1) * 0.5f);
    }
    virtual Pix AreaSampleDelta(float cx, float cy, float dx, float dy) const
    {
        return AreaSample(cx - dx, cy - dy, cx + dx, cy + dy);
    }

    // The filter kernel filtered reads go through (not owned; null until set).
    ZkKernelManagerFiltered* filterKernel = nullptr;

protected:
    // Called just before the texture lets go of its storage.
    virtual void onRefCountDecrement() {}

private:
    void releaseStorage()
    {
        onRefCountDecrement();
        _handle = {};
        _data = nullptr;
    }

    Zelkor::auto_ref<Zelkor::Memory::Handle> _handle;
    Pix* _data = nullptr;
    Pix _defaultPixel{};
    std::ptrdiff_t _rowStride = 0;
};

// The texture kinds of the CPU family.
using ZkTextureF = ZkTexture<Zelkor::ZkPixF>;
using ZkTextureRGBAF = ZkTexture<Zelkor::ZkPixRGBAF>;
using ZkTextureVec2 = ZkTexture<GvVec2>;
using ZkTextureFloat = ZkTexture<float>;
using ZkTextureByte = ZkTexture<unsigned char>;
