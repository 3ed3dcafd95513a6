#pragma once

// The OpenCL backend of the Fourier transform, on clFFT bound at run time (krpclFFTLinkFree.h). It runs on
// framework devices of the OpenCL interface that are also KRP::Compute::OpenCL::Device (the OpenCL side of a
// device: context, queue, buffers). Plans are baked once per size and (device, context) and kept in a cache
// shared by every OpenCL transform of the plug-in, at most 128 per (device, context).

#include "fft/krpFourierTransform.h"

#include "KRP/Compute/OpenCLDevice.h"
#include "KRP/Exceptions.h"

#include "core/zkRefCounter.h"

#include <clFFT.h>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>

namespace KRP::FFT::OpenCL {

// Channels interleaved per pixel; the row pitch is whatever the framework gives (the plans are made with it).
extern KRP::Image::LayoutSpec const RealLayoutSpec;
extern KRP::Image::LayoutSpec const ComplexLayoutSpec;
extern KRP::Pixel::Info const RealPixInfo;
extern KRP::Pixel::Info const ComplexPixInfo;

// Every 5-smooth number from 1 to 82944 in ascending order: the padded sizes.
extern std::array<int, 300> const bestFFTWResolutions;

// The first table size not smaller than the size, or the size itself above 82944.
int getBestFFTWidth(int w);
int getBestFFTHeight(int h);

// The name of a clFFT status ("CLFFT_INVALID_PLAN"), or null for a status the clFFT status list does not name.
char const* StatusName(int status);

// A failed clFFT call: "OpenCL FFT error: %%(Error)%%.", "Error" the status name, or the OpenCL exception's text
// for a status without one.
class FFTException : public KRP::Compute::OpenCL::Exception {
public:
    explicit FFTException(int status);
    FFTException(FFTException const&) = default;
    ~FFTException() override;
    std::string toString() const;
};

class FourierTransformHelper : public KRP::FFT::FourierTransformHelper {
public:
    using KRP::FFT::FourierTransformHelper::FourierTransformHelper;

    KRP::Image::LayoutSpec getRealLayoutSpec() const override { return RealLayoutSpec; }
    KRP::Image::LayoutSpec getComplexLayoutSpec() const override { return ComplexLayoutSpec; }
    KRP::Pixel::Info getInputPixelInfo() const override { return RealPixInfo; }
    // {0, 0, getBestFFTWidth(w), getBestFFTHeight(h)}.
    Zelkor::Math::Rect<int> getFourierBounds(Zelkor::Math::Rect<int> const& bounds) const override;
};

// The forward (real to Hermitian) and reverse (Hermitian to real) clFFT plans of one size on one device, baked
// for the device's queue with the row pitches the framework gives images of that size. Counted: the cache and
// the transforms that use it hold it.
class FFTPlan : public Zelkor::Base::RefCounter {
public:
    // Sets clFFT up on the first plan of the plug-in. Throws FFTException for a failed clFFT call and
    // KRP::LinkFree::MissingEntryPointException when clFFT or a function of it is not available.
    FFTPlan(KRP::Compute::Device& device, Zelkor::Math::Rect<int> const& rect);
    ~FFTPlan() override;

    Zelkor::Math::Rect<int> const& rect() const noexcept { return _rect; }
    clfftPlanHandle const& getForwardPlan() const noexcept { return _forwardPlan; }
    clfftPlanHandle const& getReversePlan() const noexcept { return _reversePlan; }

private:
    void destroyPlans() noexcept;

    KRP::Compute::OpenCL::Device& _device;
    Zelkor::Math::Rect<int> _rect;
    std::unique_ptr<clfftSetupData> _setupData;
    clfftPlanHandle _forwardPlan = 0;
    clfftPlanHandle _reversePlan = 0;
    bool _hasForward = false;
    bool _hasReverse = false;
};

using FFTPlanPtr = boost::intrusive_ptr<FFTPlan>;

// The plan cache: (device id, context) to (width, height) to plan.
using PlanKey = std::pair<cl_device_id, cl_context>;
using PlanMap = std::map<std::pair<int, int>, FFTPlanPtr>;
using PlanRepository = std::map<PlanKey, PlanMap>;
PlanRepository& getPlanRepository();
// Guards the cache and plan construction.
std::mutex& mutexLock();
// The most plans kept per (device, context).
inline constexpr std::size_t kMaxCachedPlans = 128;

// Runs clfftTeardown once if clFFT was set up (and lets a later plan set it up again). Runs by itself when the
// plug-in is unloaded.
void TeardownClFFT();

class FourierTransform : public KRP::FFT::FourierTransform {
public:
    // device must be an OpenCL device of the framework with an OpenCL side (Zelkor::Base::Assert otherwise).
    explicit FourierTransform(KRP::Compute::Device const& device);
    ~FourierTransform() override;

    using KRP::FFT::FourierTransform::forward;
    // The flag and the band are ignored.
    KRP::Image::Image forward(KRP::Image::Image const& input, bool zeroRows, Zelkor::Vector2i band) override;
    KRP::Image::Image forward(KRP::Image::Image const& input) override;
    KRP::Image::Image reverse(KRP::Image::Image const& spectrum) override;
    Zelkor::Math::Rect<int> getFFTBounds(Zelkor::Math::Rect<int> const& bounds) const override;

    // Releases a plan of another rectangle; takes the cached plan of the size, or bakes and caches one.
    void setUpFFTPlan(Zelkor::Math::Rect<int> const& rect);
    FFTPlan const* plan() const noexcept { return _plan.get(); }

private:
    KRP::Image::Image run(bool forwardDirection, KRP::Image::Image const& input, KRP::Image::Image const& output);

    KRP::Compute::Device& _computeDevice;
    KRP::Compute::OpenCL::Device& _openclDevice;
    FFTPlanPtr _plan;
};

} // namespace KRP::FFT::OpenCL
