/*
 * Resamples an input texture into an output through a 3x3 transform that takes output positions to
 * input positions. sample picks a routine by mode and by whether results are stored or
 * accumulated; each routine passes a small reader to walk, which visits this thread's share of the
 * output and feeds the reader input positions. For the sinc mode, preSample has to hang a kernel
 * on the input before sampling and postSample takes it off again.
 */
#include "imaging/zkWarp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Zelkor::ZkPixF;

// The input texel at floor(position), through the edge methods; the default pixel where none.
ZkPixF nearest(const ZkTextureF& in, float px, float py)
{
    // The limit keeps the conversion to int defined: a float beyond the int range, or NaN, has no
    // valid result there.
    if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9f || std::fabs(py) > 1e9f)
        return in.defaultPixel();
    return in.GetPixel(int(std::floor(px)), int(std::floor(py)));
}

} // namespace

template <bool Accumulate, bool Report, class Read>
void ZkDualMoveSampler::walk(ZkTextureF* in, ZkTextureF* out, Read read)
{
    int y0, y1, x0, x1;
    getYRange(y0, y1);
    getXRange(x0, x1);
    // The ranges are in picture coordinates while texel counts from the stored corner, so the
    // origin is subtracted.
    const int ox = out->xIndexer.origin, oy = out->yIndexer.origin;
    // Moving one pixel right changes the transformed position by a constant, so the inner loop
    // adds this and needs no matrix product.
    const GvVec3 step = transform.Delta(gvXAxis3);
    const bool reports = Report && getProcID() == 0; // one thread speaks for the pass
    // The output in blocks of kBlockRows rows by kBlockColumns columns, so that the input texels one
    // block reads stay in the cache while the block's rows read them again.
    constexpr int kBlockRows = 16, kBlockColumns = 64;
    for (int top = y0; top < y1; top += kBlockRows) {
        const int bottom = std::min(y1, top + kBlockRows);
        if (reports)
            intervalCheckpoint(float(top - y0) / float(y1 - y0));
        // Polled before any row of the block is written, so an interrupted pass leaves complete
        // row blocks behind it.
        for (int y = top; y < bottom; ++y)
            if (isInterrupted())
                return;
        for (int left = x0; left < x1; left += kBlockColumns) {
            const int right = std::min(x1, left + kBlockColumns);
            for (int y = top; y < bottom; ++y) {
                // Positions are taken at pixel centres, hence the halves. Recomputing at the start
                // of each block row limits the rounding error of the repeated additions to 64
                // steps.
                GvVec3 h = transform * GvVec3(float(left) + 0.5f, float(y) + 0.5f, 1.0f);
                ZkPixF* target = out->texel(left - ox, y - oy);
                for (int x = left; x < right; ++x, ++target) {
                    ZkPixF value;
                    if (!perspective)
                        value = read(h.x, h.y, x, y);
                    else if (h.z > 0.0f)
                        value = read(h.x / h.z, h.y / h.z, x, y);
                    else
                        value = in->defaultPixel(); // behind the projection: no input there
                    // Accumulation touches channel 0 only and applies weight; the storing form
                    // writes the whole pixel and ignores weight.
                    if constexpr (Accumulate)
                        (*target)[0] += weight * value[0];
                    else
                        *target = value;
                    h += step;
                }
            }
        }
    }
}

void ZkDualMoveSampler::preSample(ZkTextureF* in, ZkTextureF*)
{
    if (mode != kSinc || !in)
        return;
    // Sized for the larger of the two thread counts, because filtered passes the thread number to
    // the kernel and falls back to bilinear for a number beyond numThreads.
    _kernelPackage = std::make_unique<ZkKernelPackageSinc>(std::max(getNProcs(), Zelkor::Thread::GetAvailableProcs()));
    in->filterKernel = _kernelPackage.get();
}

void ZkDualMoveSampler::postSample(ZkTextureF* in, ZkTextureF*)
{
    // The package is the sampler's: no texture may name it once the call is over.
    if (in && _kernelPackage && in->filterKernel == _kernelPackage.get())
        in->filterKernel = nullptr;
}

Zelkor::ZkPixF ZkDualMoveSampler::filtered(const ZkTextureF& in, float px, float py) const
{
    // Any condition the kernel cannot serve, whether none is attached, the thread number is out of
    // range or the position is not finite, falls back to bilinear.
    ZkKernelManagerFiltered* kernel = in.filterKernel;
    const int thread = getProcID();
    if (!kernel || thread < 0 || thread >= kernel->numThreads() || !std::isfinite(px) || !std::isfinite(py))
        return in.BiLerpPixel(px, py);
    return kernel->PixelFiltered(&in, px, py, thread);
}

void ZkDualMoveSampler::sample(ZkTextureF* in, ZkTextureF* out)
{
    switch (mode) {
    case kRaw:
        return accumulate ? sampleRawAccum(in, out) : sampleRaw(in, out);
    case kBilinear:
        return accumulate ? sampleBilerpAccum(in, out) : sampleBilerp(in, out);
    case kArea:
        return accumulate ? sampleAreaAccum(in, out) : sampleArea(in, out);
    case kSinc:
        // The two kernel modes have no accumulating form, so with accumulate set they leave the
        // output as it was.
        if (!accumulate)
            sampleSinc(in, out);
        return;
    case kFiltered:
        if (!accumulate)
            sampleFiltered(in, out);
        return;
    default:
        return; // no such mode: nothing written
    }
}

void ZkDualMoveSampler::sampleRaw(ZkTextureF* in, ZkTextureF* out)
{
    walk<false>(in, out, [in](float px, float py, int, int) { return nearest(*in, px, py); });
}

void ZkDualMoveSampler::sampleRawAccum(ZkTextureF* in, ZkTextureF* out)
{
    walk<true>(in, out, [in](float px, float py, int, int) { return nearest(*in, px, py); });
}

void ZkDualMoveSampler::sampleBilerp(ZkTextureF* in, ZkTextureF* out)
{
    walk<false>(in, out, [in](float px, float py, int, int) { return in->BiLerpPixel(px, py); });
}

void ZkDualMoveSampler::sampleBilerpAccum(ZkTextureF* in, ZkTextureF* out)
{
    walk<true>(in, out, [in](float px, float py, int, int) { return in->BiLerpPixel(px, py); });
}

// Differs from sampleFiltered in reporting progress; the reading is the same, but here the kernel
// is the one preSample attached.
void ZkDualMoveSampler::sampleSinc(ZkTextureF* in, ZkTextureF* out)
{
    walk<false, true>(in, out, [this, in](float px, float py, int, int) { return filtered(*in, px, py); });
}

void ZkDualMoveSampler::sampleFiltered(ZkTextureF* in, ZkTextureF* out)
{
    walk<false>(in, out, [this, in](float px, float py, int, int) { return filtered(*in, px, py); });
}

void ZkDualMoveSampler::sampleArea(ZkTextureF* in, ZkTextureF* out) { area<false>(in, out); }

void ZkDualMoveSampler::sampleAreaAccum(ZkTextureF* in, ZkTextureF* out) { area<true>(in, out); }

template <bool Accumulate> void ZkDualMoveSampler::area(ZkTextureF* in, ZkTextureF* out)
{
    if (perspective) {
        // The footprint of each output pixel: its four corners transformed.
        walk<Accumulate>(in, out, [this, in](float, float, int x, int y) {
            // Starts as an inverted box, so the first corner sets all four limits.
            float minX = std::numeric_limits<float>::max(), minY = minX, maxX = -minX, maxY = -minX;
            for (int corner = 0; corner < 4; ++corner) {
                const GvVec3 c = transform * GvVec3(float(x + corner % 2), float(y + corner / 2), 1.0f);
                // With any corner at or behind the projection the footprint is unbounded, so the
                // pixel takes the default.
                if (!(c.z > 0.0f))
                    return in->defaultPixel();
                minX = std::min(minX, c.x / c.z);
                maxX = std::max(maxX, c.x / c.z);
                minY = std::min(minY, c.y / c.z);
                maxY = std::max(maxY, c.y / c.z);
            }
            return mipTexture ? mipTexture->AreaSample(minX, minY, maxX, maxY) : in->AreaSample(minX, minY, maxX, maxY);
        });
        return;
    }
    // The transformed extent of one output pixel, in input texels: a scale by 2 gives 2 by 2. Its
    // parts can be negative, as under a quarter turn, so the mip branch passes absolute values.
    const GvVec2 footprint = transform.Delta(gvOneVec2);
    if (!mipTexture) {
        walk<Accumulate>(in, out, [in, footprint](float px, float py, int, int) {
            return in->AreaSampleDelta(px, py, footprint.x, footprint.y);
        });
        return;
    }
    // The footprint of an affine map is the same everywhere: the levels are chosen once.
    walk<Accumulate>(in, out, [this, footprint](float px, float py, int, int) {
        return mipTexture->AreaSampleDelta(px, py, std::fabs(footprint.x), std::fabs(footprint.y));
    });
}
