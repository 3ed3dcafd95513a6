#pragma once

#include "imaging/zkKernelManager.h"
#include "imaging/zkMatrix.h"
#include "imaging/zkMipTex.h"
#include "imaging/zkSampler.h"

// Resamples the input into the output through a 3 x 3 transform: output pixel (x, y) takes the input's
// value at transform * (x + 0.5, y + 0.5) (row-vector product; affine unless `perspective`, which divides
// by the third component and gives the input's default pixel where that component is not positive).
// Modes: 0 nearest texel, 1 bilinear, 2 area (footprint through `mipTexture` when set), 3 sinc (a
// 21 x 21 Lanczos neighbourhood: the sampler builds a Lanczos package, lends it to the input's filter-kernel
// slot for the call and clears the slot afterwards), 4 filtered (through the input's filter kernel;
// bilinear while it has none). With `accumulate` the output gains weight x value in modes 0 to 2. Other
// modes write nothing.
class ZkDualMoveSampler : public Sampler<ZkTextureF, ZkTextureF> {
public:
    enum Mode : int { kRaw = 0, kBilinear = 1, kArea = 2, kSinc = 3, kFiltered = 4 };

    void preSample(ZkTextureF* in, ZkTextureF* out) override;
    // Runs the mode's sampling operation (the accumulating one with `accumulate`) on the thread's rows.
    void sample(ZkTextureF* in, ZkTextureF* out) override;
    void postSample(ZkTextureF* in, ZkTextureF* out) override;

    GvMatrix33 transform = GvMatrix33::identity();
    int mode = kBilinear;
    float weight = 1.0f;
    bool accumulate = false;
    bool perspective = false;
    const ZkMipTexF* mipTexture = nullptr;

protected:
    // One operation per mode, each writing the thread's rows of the window. The sinc mode also reports the
    // first worker's share of its rows done through intervalCheckpoint.
    virtual void sampleRaw(ZkTextureF* in, ZkTextureF* out);
    virtual void sampleArea(ZkTextureF* in, ZkTextureF* out);
    virtual void sampleBilerp(ZkTextureF* in, ZkTextureF* out);
    virtual void sampleSinc(ZkTextureF* in, ZkTextureF* out);
    virtual void sampleFiltered(ZkTextureF* in, ZkTextureF* out);
    // The output gains weight x the raw, bilinear or area value.
    virtual void sampleRawAccum(ZkTextureF* in, ZkTextureF* out);
    virtual void sampleAreaAccum(ZkTextureF* in, ZkTextureF* out);
    virtual void sampleBilerpAccum(ZkTextureF* in, ZkTextureF* out);

private:
    Zelkor::ZkPixF filtered(const ZkTextureF& in, float px, float py) const;
    template <bool Accumulate> void area(ZkTextureF* in, ZkTextureF* out);
    template <bool Accumulate, bool Report = false, class Read> void walk(ZkTextureF* in, ZkTextureF* out, Read read);

    std::unique_ptr<ZkKernelPackageSinc> _kernelPackage;
};

// The warp of a texture into one of its own kind.
class ZkMoveSampler : public ZkDualMoveSampler {};
