#pragma once

// The CUDA backend of the Fourier transform on cuFFT (built with BINOQ_WITH_CUFFT only). Images are read
// through their tiles' device pointers; rows must be packed (row pitch = width), as cuFFT's two-dimensional
// plans take no pitch. Transforms return after queuing the work on cuFFT's default stream.

#include "fft/krpCUDAFFTUtils.h"
#include "fft/krpFourierTransform.h"

#include <cufft.h>

#include <memory>

namespace KRP::FFT::CUDA {

extern KRP::Image::LayoutSpec const RealLayoutSpec;
extern KRP::Image::LayoutSpec const ComplexLayoutSpec;

class FourierTransformHelper : public KRP::FFT::FourierTransformHelper {
public:
    using KRP::FFT::FourierTransformHelper::FourierTransformHelper;

    KRP::Image::LayoutSpec getRealLayoutSpec() const override { return RealLayoutSpec; }
    KRP::Image::LayoutSpec getComplexLayoutSpec() const override { return ComplexLayoutSpec; }
    // {0, 0, snapTransformSize(w), snapTransformSize(h)}.
    Zelkor::Math::Rect<int> getFourierBounds(Zelkor::Math::Rect<int> const& bounds) const override;
};

// The forward (real to complex) and reverse (complex to real) cuFFT plans of one rectangle.
class FFTPlan {
public:
    // Throws FFTMemoryException when cuFFT runs out of memory while planning, FFTException for another status.
    FFTPlan(KRP::Compute::Device const& device, Zelkor::Math::Rect<int> const& rect);
    ~FFTPlan();
    FFTPlan(FFTPlan const&) = delete;
    FFTPlan& operator=(FFTPlan const&) = delete;

    Zelkor::Math::Rect<int> const& rect() const noexcept { return _rect; }
    cufftHandle const& getForwardPlan() const noexcept { return _forwardPlan; }
    cufftHandle const& getReversePlan() const noexcept { return _reversePlan; }

private:
    KRP::Compute::Device const& _device;
    Zelkor::Math::Rect<int> _rect;
    cufftHandle _forwardPlan = 0;
    cufftHandle _reversePlan = 0;
    bool _hasForward = false;
    bool _hasReverse = false;
};

class FourierTransform : public KRP::FFT::FourierTransform {
public:
    using KRP::FFT::FourierTransform::FourierTransform;
    ~FourierTransform() override;

    // The flag and the band are ignored.
    KRP::Image::Image forward(KRP::Image::Image const& input, bool zeroRows, Zelkor::Vector2i band) override;
    KRP::Image::Image forward(KRP::Image::Image const& input) override;
    KRP::Image::Image reverse(KRP::Image::Image const& spectrum) override;

    void setUpFFTPlan(Zelkor::Math::Rect<int> const& rect);

private:
    std::unique_ptr<FFTPlan> _plan;
};

} // namespace KRP::FFT::CUDA
