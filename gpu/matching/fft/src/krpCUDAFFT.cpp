// The CUDA backend of the Fourier transform on cuFFT.

#include "fft/krpCUDAFFT.h"

#include "krpFFTLaunch.h"

#include "core/zkThrow.h"

namespace KRP::FFT::CUDA {

KRP::Image::LayoutSpec const RealLayoutSpec{KRP::Image::kInterleaved, 1, 0};
KRP::Image::LayoutSpec const ComplexLayoutSpec{KRP::Image::kInterleaved, 1, 0};

namespace {

using Rect = Zelkor::Math::Rect<int>;

// Raises every status but CUFFT_SUCCESS as an FFTException, the type the plan constructor catches
// to clean up after a half-made pair.
void Check(cufftResult status)
{
    if (status != CUFFT_SUCCESS) {
        FFTException failure(status);
        ZK_THROW(failure);
    }
}

KRP::Image::Image MakeImage(Rect const& bounds, KRP::Pixel::Info const& pixel, Zelkor::Device::DeviceBase* device)
{
    // RealLayoutSpec serves the complex outputs too, which holds only while both specs have the
    // same values.
    return KRP::Image::Image(KRP::Image::Info(bounds, pixel), device, RealLayoutSpec, 0,
                             Zelkor::Device::kBufferMemoryDomain);
}

// The device pointer of an image whose rows are packed, as cuFFT needs.
void* PackedData(KRP::Image::Image const& image)
{
    KRP::Image::Layout const& layout = image.firstTile().layout();
    // cufftPlan2d is given sizes and no row stride, so padding between rows would be taken for
    // samples. The stride counts floats, not pixels: a two-channel row 513 pixels wide must have
    // 1026. Widening before the product keeps it from overflowing int.
    if (layout.row.samples != std::int64_t(image.bounds().width()) * image.channels()) {
        FourierException failure("the images of a CUDA transform must have packed rows");
        ZK_THROW(failure);
    }
    return image.firstTile().data();
}

} // namespace

Rect FourierTransformHelper::getFourierBounds(Rect const& bounds) const
{
    // The corner of the bounds is dropped and each side is snapped by itself: 1100 by 600 gives
    // {0, 0, 1536, 1024}.
    return {0, 0, int(snapTransformSize(unsigned(bounds.width()))), int(snapTransformSize(unsigned(bounds.height())))};
}

FFTPlan::FFTPlan(KRP::Compute::Device const& device, Rect const& rect) : _device(device), _rect(rect)
{
    static Zelkor::Profile::NameType const event("FFTPlan (CUFFT)");
    Detail::ProfileScope const profile(device, __PRETTY_FUNCTION__, event);
    try {
        // cuFFT takes the slowest-varying dimension first, hence height before width. Swapping
        // them would transform a non-square image with the wrong row length.
        Check(cufftPlan2d(&_forwardPlan, rect.height(), rect.width(), CUFFT_R2C));
        _hasForward = true;
        Check(cufftPlan2d(&_reversePlan, rect.height(), rect.width(), CUFFT_C2R));
        _hasReverse = true;
    } catch (FFTException const& caught) {
        // The destructor does not run for a constructor that throws, so the forward plan is
        // released here. The reverse plan needs no such step, as nothing that can throw follows
        // its creation.
        if (_hasForward) {
            cufftDestroy(_forwardPlan);
        }
        if (caught.code() == kAllocFailedStatus) {
            FFTMemoryException failure(device);
            throw boost::enable_current_exception(failure);
        }
        throw;
    }
}

FFTPlan::~FFTPlan()
{
    // A plan that cannot be destroyed leaves nothing to do: the handle is gone either way.
    if (_hasForward) {
        cufftDestroy(_forwardPlan);
    }
    if (_hasReverse) {
        cufftDestroy(_reversePlan);
    }
}

FourierTransform::~FourierTransform() = default;

void FourierTransform::setUpFFTPlan(Rect const& rect)
{
    // The whole rectangle is compared, corner included, because reverse gives its output these
    // bounds. An equal size at another corner therefore makes a new plan.
    if (_plan && _plan->rect() == rect) {
        return;
    }
    // The old plan goes first, so its device memory is free before the new one allocates. If
    // making the new one throws, no plan remains and reverse refuses to run.
    _plan.reset();
    _plan = std::make_unique<FFTPlan>(device(), rect);
}

KRP::Image::Image FourierTransform::forward(KRP::Image::Image const& input, bool, Zelkor::Vector2i)
{
    return forward(input);
}

KRP::Image::Image FourierTransform::forward(KRP::Image::Image const& input)
{
    static Zelkor::Profile::NameType const event("FourierTransform::forward (CUFFT)");
    Detail::ProfileScope const profile(device(), __PRETTY_FUNCTION__, event);
    Detail::Require(!input.isEmpty() && input.channels() == 1 && input.type() == KRP::Pixel::kDataFloat,
                    "the input of a forward transform is one float channel");
    // Besides choosing the plan, this records the rectangle that a later reverse checks its
    // spectrum against and returns its image in.
    setUpFFTPlan(input.bounds());
    KRP::Image::Image output = MakeImage(getFFTBounds(input.bounds()), ComplexPixInfo, input.device());
    Check(cufftExecR2C(_plan->getForwardPlan(), static_cast<cufftReal*>(PackedData(input)),
                       static_cast<cufftComplex*>(PackedData(output))));
    return output;
}

KRP::Image::Image FourierTransform::reverse(KRP::Image::Image const& spectrum)
{
    static Zelkor::Profile::NameType const event("FourierTransform::reverse (CUFFT)");
    Detail::ProfileScope const profile(device(), __PRETTY_FUNCTION__, event);
    if (!_plan) {
        throwReverseWithoutForward();
    }
    requireSpectrumOf(spectrum, _plan->rect());
    KRP::Image::Image output = MakeImage(_plan->rect(), RealPixInfo, spectrum.device());
    // cuFFT may overwrite the input of a two-dimensional complex-to-real transform, so the
    // spectrum should not be reused. The result is unscaled: a round trip multiplies samples by
    // width times height, 524288 for 1024 by 512.
    Check(cufftExecC2R(_plan->getReversePlan(), static_cast<cufftComplex*>(PackedData(spectrum)),
                       static_cast<cufftReal*>(PackedData(output))));
    return output;
}

} // namespace KRP::FFT::CUDA
