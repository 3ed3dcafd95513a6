// The host backend of the Fourier transform on FFTW 3 (single precision).

#include "fft/krpHostFFT_FFTW.h"

#include "krpFFTLaunch.h"
#include "krpFFTSizes.h"

#include "imageops/krpSetAndMask.h"

#include "KRP/Parallel/Parallel.h"

#include "core/zkThrow.h"

#include <algorithm>
#include <cstring>

namespace KRP::FFT::Host {

// Planning buffers and output images use these specs, and PlanView holds the callers' images to
// the same interleaved order and 64-byte rows.
KRP::Image::LayoutSpec const RealLayoutSpec{KRP::Image::kInterleaved, 64, 0};
KRP::Image::LayoutSpec const ComplexLayoutSpec{KRP::Image::kInterleaved, 64, 0};

// FFTW's planner keeps global state, and creating or destroying plans is not thread-safe. One
// mutex therefore serves all FFTPlan objects; executing a finished plan needs no lock.
std::mutex plannerMutex;

// The 424 sizes fill all but the last entry, which stays 0 and ends the table.
constexpr std::array<int, 425> bestFFTWResolutions = Detail::SmoothSizes<425>(2, 19845, {2, 3, 5, 7}, 448);
// Ties the table length to its factors, limit and skipped size: changing one of them without
// adjusting 425 stops the build here.
static_assert(bestFFTWResolutions[423] == 19845 && bestFFTWResolutions[424] == 0);

// Takes the first, and so smallest, table entry that is large enough: 11 gives 12, and 448, which
// the table leaves out, gives 450. Heights above 19845 come back unchanged.
int getBestFFTWHeight(int h)
{
    for (int size : bestFFTWResolutions) {
        if (size >= h && size != 0) {
            return size;
        }
    }
    return h;
}

// Works like the height but passes over odd entries, so 15 gives 16 although 15 is in the table. A
// width above the last even entry comes back unchanged.
int getBestFFTWWidth(int w)
{
    for (int size : bestFFTWResolutions) {
        if (size >= w && size % 2 == 0 && size != 0) {
            return size;
        }
    }
    return w;
}

// Only the size of bounds counts, and the result starts at 0, 0. Bounds of 101 x 11 give 108 x 12,
// since 105 is odd and 102, 104 and 106 have larger prime factors.
Zelkor::Math::Rect<int> FourierTransformHelper::getFourierBounds(Zelkor::Math::Rect<int> const& bounds) const
{
    return {0, 0, getBestFFTWWidth(bounds.width()), getBestFFTWHeight(bounds.height())};
}

namespace {

using KRP::Kernel::ImageView;

[[noreturn]] void Fail(std::string const& error)
{
    FourierException failure(error);
    ZK_THROW(failure);
}

KRP::Image::Image MakeImage(Zelkor::Math::Rect<int> const& bounds, KRP::Pixel::Info const& pixel,
                            KRP::Image::LayoutSpec const& spec, Zelkor::Device::DeviceBase* device)
{
    return KRP::Image::Image(KRP::Image::Info(bounds, pixel), device, spec, 0, Zelkor::Device::kBufferMemoryDomain);
}

// The host view of an image the plans may run on in place: channels interleaved, every row aligned as the
// planning buffers were.
ImageView PlanView(KRP::Image::Image const& image, int channels, char const* what)
{
    if (image.isEmpty() || image.channels() != channels || image.type() != KRP::Pixel::kDataFloat) {
        Fail(std::string(what) + " does not have the pixel format of the host transform");
    }
    if (!image.hasPixels()) {
        Fail(std::string(what) + " is empty");
    }
    ImageView const view = image.hostView();
    std::ptrdiff_t const rowBytes = view.rowStride * static_cast<std::ptrdiff_t>(sizeof(float));
    // A plan may run on other arrays only if they are aligned like those it was made with. An
    // aligned origin plus a row step that is a multiple of 64 bytes carries that alignment to
    // every row. Strides count floats, hence the conversion to bytes; the channel stride means
    // nothing with one channel.
    if (view.columnStride != channels || (channels > 1 && view.channelStride != 1) || rowBytes % 64 != 0 ||
        fftwf_alignment_of(static_cast<float*>(view.origin)) != 0) {
        Fail(std::string(what) + " is not in the host transform's layout (interleaved, rows aligned to 64 bytes)");
    }
    return view;
}

// Valid because the two channels of a pixel lie next to each other, which is exactly the real and
// imaginary pair of an fftwf_complex.
fftwf_complex* ComplexAt(ImageView const& view, int x, int y)
{
    return reinterpret_cast<fftwf_complex*>(view.at<float>(x, y, 0));
}

// Runs body(i) for every i in [begin, end) as tasks on the threader, each task over its share in ascending
// order; startTask and endTask (may be empty) bracket each task.
template <class Body>
void RunPass(KRP::Parallel::Threader const& threader, int begin, int end, Body const& body)
{
    // Happens in normal use: a zero band that touches the first or last input row leaves nothing
    // to do on that side.
    if (end <= begin) {
        return;
    }
    // No more tasks than items, so 3 rows on 8 threads make 3 tasks. The shares do not overlap,
    // which lets the bodies write their rows or columns without locks.
    int const tasks = KRP::Parallel::ThreadingEnabled()
                          ? static_cast<int>(std::min<std::int64_t>(threader.threadCount(), end - begin))
                          : 1;
    threader.run(static_cast<std::size_t>(std::max(tasks, 1)), [&](std::size_t index) {
        auto const [from, to] = KRP::Parallel::DivideRange(begin, end, static_cast<int>(index), tasks);
        body(static_cast<int>(from), static_cast<int>(to));
    });
}

// The column pass: every column x in [x0, x1) of a spectrum through plan, in place, by a scratch column.
void ColumnPass(KRP::Parallel::Threader const& threader, fftwf_plan plan, ImageView const& spectrum, int x0, int x1)
{
    int const y0 = spectrum.bounds.y;
    int const h = spectrum.bounds.height();
    // rowStride counts floats and a complex sample is two, so 32 floats are 16 steps of
    // fftwf_complex.
    std::ptrdiff_t const rowStep = spectrum.rowStride / 2;
    RunPass(threader, x0, x1, [&](int from, int to) {
        // Each task has its own scratch column, allocated as the planning column was, so its
        // alignment suits the plan. Samples of a column lie a full row apart in the image, while
        // the plan expects them adjacent, hence the copy in and out.
        auto* const column = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * std::size_t(h)));
        if (column == nullptr) {
            throw std::bad_alloc();
        }
        for (int x = from; x < to; ++x) {
            fftwf_complex* const top = ComplexAt(spectrum, x, y0);
            for (int y = 0; y < h; ++y) {
                std::memcpy(column[y], top[y * rowStep], sizeof(fftwf_complex));
            }
            fftwf_execute_dft(plan, column, column);
            for (int y = 0; y < h; ++y) {
                std::memcpy(top[y * rowStep], column[y], sizeof(fftwf_complex));
            }
        }
        fftwf_free(column);
    });
}

} // namespace

FFTPlan::FFTPlan(KRP::Compute::Host::Device const& device, Zelkor::Math::Rect<int> const& rect)
    : _device(device), _rect(rect)
{
    int const w = rect.width(), h = rect.height();
    if (w < 1 || h < 1) {
        Fail("cannot transform an empty image (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    }
    static Zelkor::Profile::NameType const event("FFTPlan (FFTW)");
    Detail::ProfileScope const profile(device, __PRETTY_FUNCTION__, event);
    // Held to the end of the constructor, so it also covers destroyPlans on the failure path.
    std::lock_guard lock(plannerMutex);
    auto& planningDevice = const_cast<KRP::Compute::Host::Device&>(device);
    // One-row images with the layout of the real data serve as planning buffers, so the plans see
    // the alignment they will meet later.
    KRP::Image::Image const realRow = MakeImage({rect.x, 0, rect.r, 1}, RealPixInfo, RealLayoutSpec, &planningDevice);
    KRP::Image::Image const complexRow =
        MakeImage({0, 0, w / 2 + 1, 1}, ComplexPixInfo, ComplexLayoutSpec, &planningDevice);
    auto* const real = static_cast<float*>(realRow.firstTile().data());
    auto* const complex = static_cast<fftwf_complex*>(complexRow.firstTile().data());
    auto* const column = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * std::size_t(h)));
    if (column != nullptr) {
        // FFTW_ESTIMATE plans without timing trials and leaves the buffers untouched. The row
        // plans link w floats with w / 2 + 1 complex samples, 8 with 5; the column plans work in
        // place on h samples. The buffers may go afterwards, since execution always names its own
        // arrays.
        _rowPlan = fftwf_plan_dft_r2c_1d(w, real, complex, FFTW_ESTIMATE);
        _columnPlan = fftwf_plan_dft_1d(h, column, column, FFTW_FORWARD, FFTW_ESTIMATE);
        _reverseColumnPlan = fftwf_plan_dft_1d(h, column, column, FFTW_BACKWARD, FFTW_ESTIMATE);
        _reverseRowPlan = fftwf_plan_dft_c2r_1d(w, complex, real, FFTW_ESTIMATE);
        fftwf_free(column);
    }
    // One missing plan discards the others. This must be done by hand, as the destructor does not
    // run for an object whose constructor throws.
    if (!_rowPlan || !_columnPlan || !_reverseColumnPlan || !_reverseRowPlan) {
        destroyPlans();
        Fail("FFTW could not plan a transform of " + std::to_string(w) + " x " + std::to_string(h));
    }
}

FFTPlan::~FFTPlan()
{
    std::lock_guard lock(plannerMutex);
    destroyPlans();
}

// The caller must hold plannerMutex. Locking it here would deadlock, because both callers already
// own it and it is not recursive.
void FFTPlan::destroyPlans() noexcept
{
    for (fftwf_plan* plan : {&_rowPlan, &_columnPlan, &_reverseRowPlan, &_reverseColumnPlan}) {
        if (*plan != nullptr) {
            fftwf_destroy_plan(*plan);
            *plan = nullptr;
        }
    }
}

FourierTransform::FourierTransform(KRP::Compute::Device const& device)
    : KRP::FFT::FourierTransform(device),
      _hostDevice([&device]() -> KRP::Compute::Host::Device const& {
          auto const* host = dynamic_cast<KRP::Compute::Host::Device const*>(&device);
          Detail::Require(host != nullptr, "the host Fourier transform runs on the host device");
          return *host;
      }())
{
}

FourierTransform::~FourierTransform() = default;

// Keeps the plan while the rectangle stays the same, origin included, because reverse places its
// output at the plan's rectangle. The old plan goes first, so if planning throws, no plan is left
// and a later reverse reports the missing forward.
void FourierTransform::setUpFFTPlan(Zelkor::Math::Rect<int> const& rect)
{
    if (_plan && _plan->rect() == rect) {
        return;
    }
    _plan.reset();
    _plan = std::make_unique<FFTPlan>(_hostDevice, rect);
}

// Transforms rows from input to output, then columns in place in the output. It may replace the
// plan that reverse uses, so one object must not run these calls concurrently.
KRP::Image::Image FourierTransform::forward(KRP::Image::Image const& input, bool zeroRows, Zelkor::Vector2i band)
{
    static Zelkor::Profile::NameType const event("FourierTransform::forward (FFTW)");
    Detail::ProfileScope const profile(_hostDevice, __PRETTY_FUNCTION__, event);
    ImageView const in = PlanView(input, 1, "the input of a forward transform");
    Zelkor::Math::Rect<int> const& rect = input.bounds();
    if (zeroRows) {
        // Both ends of the band are inclusive and in input coordinates. A band whose end is one
        // below its start is allowed and empty.
        Detail::Require(rect.y <= band.x() && band.x() <= band.y() + 1 && band.y() + 1 <= rect.t,
                        "the zero band of a forward transform lies inside the input's rows");
    }
    setUpFFTPlan(rect);
    KRP::Image::Image output =
        MakeImage(getFFTBounds(rect), ComplexPixInfo, ComplexLayoutSpec, input.device());
    ImageView const out = output.hostView();
    KRP::Parallel::Threader const& threader = _hostDevice.threader();
    fftwf_plan const rowPlan = _plan->getRowPlan();
    auto const rows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            fftwf_execute_dft_r2c(rowPlan, in.row<float>(rect.y + y), ComplexAt(out, 0, y));
        }
    };
    int const h = rect.height();
    if (zeroRows) {
        // Rows are counted from the top of the spectrum from here on. With 8 input rows starting
        // at 0 and a band of 3 to 5, rows 0 to 2 and 6 to 7 are transformed and 3 to 5 are
        // cleared.
        int const zeroFrom = band.x() - rect.y, zeroTo = band.y() + 1 - rect.y;
        RunPass(threader, 0, zeroFrom, rows);
        RunPass(threader, zeroTo, h, rows);
        // A zero row has a zero spectrum, so clearing replaces its transform. It must precede the
        // column pass, which reads every row of the new image.
        KRP::Common::Zero(output, Zelkor::Math::Rect<int>{0, zeroFrom, output.bounds().r, zeroTo});
    } else {
        RunPass(threader, 0, h, rows);
    }
    ColumnPass(threader, _plan->getColumnPlan(), out, out.bounds.x, out.bounds.r);
    return output;
}

// Undoes forward in the opposite order, columns then rows, without scaling. The column pass writes
// into the caller's spectrum, so its contents are lost despite the const reference.
KRP::Image::Image FourierTransform::reverse(KRP::Image::Image const& spectrum)
{
    static Zelkor::Profile::NameType const event("FourierTransform::reverse (FFTW)");
    Detail::ProfileScope const profile(_hostDevice, __PRETTY_FUNCTION__, event);
    if (!_plan) {
        throwReverseWithoutForward();
    }
    Zelkor::Math::Rect<int> const rect = _plan->rect();
    requireSpectrumOf(spectrum, rect);
    ImageView const in = PlanView(spectrum, 2, "the spectrum of a reverse transform");
    KRP::Parallel::Threader const& threader = _hostDevice.threader();
    ColumnPass(threader, _plan->getReverseColumnPlan(), in, in.bounds.x, in.bounds.r);
    // Takes the plan's rectangle, so the result lies where the last forward input lay.
    KRP::Image::Image output = MakeImage(rect, RealPixInfo, RealLayoutSpec, spectrum.device());
    ImageView const out = output.hostView();
    fftwf_plan const reverseRowPlan = _plan->getReverseRowPlan();
    RunPass(threader, 0, rect.height(), [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            fftwf_execute_dft_c2r(reverseRowPlan, ComplexAt(in, 0, y), out.row<float>(rect.y + y));
        }
    });
    return output;
}

} // namespace KRP::FFT::Host
