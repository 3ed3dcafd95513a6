#pragma once

// The host backend of the Fourier transform: FFTW 3 in single precision on the CPU device. The
// two-dimensional transform is done as one-dimensional row and column transforms so that both passes run in
// parallel over the host device's threads; the column pass works in place through one scratch column per task.

#include "fft/krpFourierTransform.h"

#include "KRP/Compute/HostDevice.h"

#include <fftw3.h>

#include <array>
#include <memory>
#include <mutex>

namespace KRP::FFT::Host {

// Channels interleaved per pixel; every row starts 64-byte aligned, as the one-row planning buffers do, which
// is what FFTW's new-array execution needs whatever SIMD width the library was built for.
extern KRP::Image::LayoutSpec const RealLayoutSpec;
extern KRP::Image::LayoutSpec const ComplexLayoutSpec;

// Held around every creation and destruction of FFTW plans in the plug-in.
extern std::mutex plannerMutex;

// Every 7-smooth number from 2 to 19845 in ascending order except 448, then 0: the padded sizes.
extern std::array<int, 425> const bestFFTWResolutions;

// The padded height: the first table size not smaller than h (h itself above 19845).
int getBestFFTWHeight(int h);
// The padded width: the first even table size not smaller than w (w itself, even or odd, above 19600).
int getBestFFTWWidth(int w);

class FourierTransformHelper : public KRP::FFT::FourierTransformHelper {
public:
    using KRP::FFT::FourierTransformHelper::FourierTransformHelper;

    KRP::Image::LayoutSpec getRealLayoutSpec() const override { return RealLayoutSpec; }
    KRP::Image::LayoutSpec getComplexLayoutSpec() const override { return ComplexLayoutSpec; }
    // {0, 0, getBestFFTWWidth(w), getBestFFTWHeight(h)}.
    Zelkor::Math::Rect<int> getFourierBounds(Zelkor::Math::Rect<int> const& bounds) const override;
};

// The four FFTW plans of one input rectangle: row (real to complex, length w), column (complex forward,
// length h, in place), reverse row (complex to real, length w) and reverse column (complex backward, length h,
// in place). Made and destroyed under plannerMutex.
class FFTPlan {
public:
    // Throws Zelkor::Base::Exception when FFTW cannot plan the size (an empty rectangle).
    FFTPlan(KRP::Compute::Host::Device const& device, Zelkor::Math::Rect<int> const& rect);
    ~FFTPlan();
    FFTPlan(FFTPlan const&) = delete;
    FFTPlan& operator=(FFTPlan const&) = delete;

    Zelkor::Math::Rect<int> const& rect() const noexcept { return _rect; }
    fftwf_plan const& getRowPlan() const noexcept { return _rowPlan; }
    fftwf_plan const& getColumnPlan() const noexcept { return _columnPlan; }
    fftwf_plan const& getReverseRowPlan() const noexcept { return _reverseRowPlan; }
    fftwf_plan const& getReverseColumnPlan() const noexcept { return _reverseColumnPlan; }

private:
    void destroyPlans() noexcept;

    KRP::Compute::Host::Device const& _device;
    Zelkor::Math::Rect<int> _rect;
    fftwf_plan _rowPlan = nullptr;
    fftwf_plan _columnPlan = nullptr;
    fftwf_plan _reverseRowPlan = nullptr;
    fftwf_plan _reverseColumnPlan = nullptr;
};

// Inputs are images of the CPU device whose bounds start at (0, 0): one float channel for forward, a spectrum
// for reverse; outputs are made on the input's device.
class FourierTransform : public KRP::FFT::FourierTransform {
public:
    // device must be the host device (Zelkor::Base::Assert otherwise).
    explicit FourierTransform(KRP::Compute::Device const& device);
    ~FourierTransform() override;

    using KRP::FFT::FourierTransform::forward;
    KRP::Image::Image forward(KRP::Image::Image const& input, bool zeroRows, Zelkor::Vector2i band) override;
    // Runs the column pass in place in the spectrum.
    KRP::Image::Image reverse(KRP::Image::Image const& spectrum) override;

    // Keeps the current plan when it was made for exactly rect, else replaces it (none remains when making the
    // new one fails).
    void setUpFFTPlan(Zelkor::Math::Rect<int> const& rect);
    FFTPlan const* plan() const noexcept { return _plan.get(); }

private:
    KRP::Compute::Host::Device const& _hostDevice;
    std::unique_ptr<FFTPlan> _plan;
};

} // namespace KRP::FFT::Host
