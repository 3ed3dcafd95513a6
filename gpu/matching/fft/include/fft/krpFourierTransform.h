#pragma once

// The two-dimensional discrete Fourier transform of one real image channel on a compute device, behind two
// abstract classes that every backend implements: the host (FFTW), OpenCL (clFFT) and CUDA (cuFFT) backends.
//
// A real image of w x h pixels whose bounds start at (0, 0) has a spectrum of (w / 2 + 1) x h complex pixels
// with bounds {0, 0, w / 2 + 1, h}: column k holds horizontal frequency k, row l vertical frequency l (the
// non-redundant half of the spectrum of a real signal, as real-to-complex transforms lay it out). Complex
// images hold the real part in channel 0 and the imaginary part in channel 1. Transforms are unnormalised: a
// forward transform followed by a reverse one multiplies every pixel by w x h; ReplaceComponent divides by it.
//
// Calling order for one channel: helper and transform made once for a device; getFourierBounds(source bounds);
// ExtractComponent; forward; per-pixel work on the spectrum; reverse on the same transform object;
// ReplaceComponent.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Image/Layout.h"
#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

#include "core/zkException.h"

#include <string>

namespace KRP::FFT {

// A misuse of the Fourier code that would otherwise give an undefined result: "Fourier transform error:
// %%(Error)%%", "Error" saying what was wrong.
class FourierException : public Zelkor::Base::Exception {
public:
    explicit FourierException(std::string const& error);
    FourierException(FourierException const&) = default;
    ~FourierException() override;
};

// A transform input: one channel of 32-bit float.
extern KRP::Pixel::Info const RealPixInfo;
// A spectrum: two channels of 32-bit float (real, imaginary).
extern KRP::Pixel::Info const ComplexPixInfo;

// Sizes, layouts and pixel formats of one backend on one device (not owned; the caller keeps it alive).
class FourierTransformHelper {
public:
    // The helper of the backend that matches the device's interface: host, OpenCL or CUDA (the CUDA backend
    // only in builds with cuFFT). Any other interface throws Zelkor::Base::NotImplemented. The caller owns the
    // result.
    static FourierTransformHelper* make(KRP::Compute::Device const& device);

    explicit FourierTransformHelper(KRP::Compute::Device const& device) : _device(device) {}
    virtual ~FourierTransformHelper();
    FourierTransformHelper(FourierTransformHelper const&) = delete;
    FourierTransformHelper& operator=(FourierTransformHelper const&) = delete;

    virtual KRP::Image::LayoutSpec getRealLayoutSpec() const = 0;
    virtual KRP::Image::LayoutSpec getComplexLayoutSpec() const = 0;
    // The pixel format of a transform input: RealPixInfo.
    virtual KRP::Pixel::Info getInputPixelInfo() const;
    // The padded transform rectangle, with its origin at (0, 0), for a source of the given bounds.
    virtual Zelkor::Math::Rect<int> getFourierBounds(Zelkor::Math::Rect<int> const& bounds) const = 0;

    KRP::Compute::Device const& device() const noexcept { return _device; }

private:
    KRP::Compute::Device const& _device;
};

// The forward and reverse transforms of one backend on one device. A transform has no plan when made; the
// first forward transform makes one for its input rectangle, a forward transform of another rectangle
// replaces it, and reverse transforms take their size from it. Used by one thread at a time.
class FourierTransform {
public:
    // The transform of the backend that matches the device's interface; same rule and failure as
    // FourierTransformHelper::make. The caller owns the result.
    static FourierTransform* make(KRP::Compute::Device const& device);

    explicit FourierTransform(KRP::Compute::Device const& device) : _device(device) {}
    virtual ~FourierTransform();
    FourierTransform(FourierTransform const&) = delete;
    FourierTransform& operator=(FourierTransform const&) = delete;

    // The spectrum of a one-channel real image whose bounds start at (0, 0), as a new complex image on the
    // input's device. With zeroRows, the input rows band.x() to band.y() (inclusive, inside the input's rows)
    // are known to be zero and are not read (the host backend uses it; the GPU backends ignore it).
    virtual KRP::Image::Image forward(KRP::Image::Image const& input, bool zeroRows, Zelkor::Vector2i band) = 0;
    // forward(input, false, (0, 0)).
    virtual KRP::Image::Image forward(KRP::Image::Image const& input);
    // The real image (bounds: the rectangle of the current plan) whose spectrum this is, times its pixel
    // count. The spectrum may be overwritten. Throws FourierException when this object has made no forward
    // transform (it would not know the size), or when the spectrum does not have the plan's spectrum size.
    virtual KRP::Image::Image reverse(KRP::Image::Image const& spectrum) = 0;
    // The bounds of the spectrum of a real image of the given bounds: {0, 0, w / 2 + 1, h}.
    virtual Zelkor::Math::Rect<int> getFFTBounds(Zelkor::Math::Rect<int> const& bounds) const;

    KRP::Compute::Device const& device() const noexcept { return _device; }

protected:
    // Throws FourierException: "a reverse transform needs a forward transform on the same object first".
    [[noreturn]] static void throwReverseWithoutForward();
    // Throws FourierException unless spectrum is a two-channel float image of bounds getFFTBounds(planRect).
    void requireSpectrumOf(KRP::Image::Image const& spectrum, Zelkor::Math::Rect<int> const& planRect) const;

private:
    KRP::Compute::Device const& _device;
};

// A new real image with bounds fourierBounds (the helper's input format and real layout) on the source's
// device: pixel (x, y) holds channel `channel` of source pixel (source.x + x, source.y + y) where the source has
// that pixel, and 0 elsewhere.
KRP::Image::Image ExtractComponent(KRP::Image::Image const& source, int channel,
                                   Zelkor::Math::Rect<int> const& fourierBounds, FourierTransformHelper const& helper);

// A new real image with bounds fourierBounds holding channel `channel` of a filter placed for circular
// convolution: the filter's middle pixel (width / 2, height / 2 from its corner) at (0, 0), the other taps at
// their offsets from it wrapped around the padded image (taps that wrap onto the same pixel add up), so that
// multiplying its spectrum with a source's gives the source convolved with the filter, each value in place.
KRP::Image::Image ExtractFilterComponent(KRP::Image::Image const& filter, int channel,
                                         Zelkor::Math::Rect<int> const& fourierBounds,
                                         FourierTransformHelper const& helper);

// Writes channel `channel` of the destination inside region from the real result of a reverse transform,
// scaled by 1 / (width x height of the result): destination pixel (x, y) takes result pixel
// (x - region.x, y - region.y), the position ExtractComponent filled from the same source pixel. Other pixels
// and channels are left as they are.
void ReplaceComponent(KRP::Image::Image const& result, KRP::Image::Image const& destination, int channel,
                      Zelkor::Math::Rect<int> const& region);

} // namespace KRP::FFT
