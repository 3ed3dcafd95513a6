// The OpenCL backend of the Fourier transform on clFFT, called through the run-time bound tables.

#include "fft/krpOpenCLFFT_AMD.h"

#include "fft/krpclFFTLinkFree.h"

#include "krpFFTLaunch.h"
#include "krpFFTSizes.h"

#include "core/zkThrow.h"

namespace KRP::FFT::OpenCL {

KRP::Image::LayoutSpec const RealLayoutSpec{KRP::Image::kInterleaved, 1, 0};
KRP::Image::LayoutSpec const ComplexLayoutSpec{KRP::Image::kInterleaved, 1, 0};
KRP::Pixel::Info const RealPixInfo{1, KRP::Pixel::kDataFloat};
KRP::Pixel::Info const ComplexPixInfo{2, KRP::Pixel::kDataFloat};

// Sizes whose only prime factors are 2, 3 and 5, lengths that clFFT can transform. BestSize takes
// the first entry that is large enough, so the table has to ascend.
constexpr std::array<int, 300> bestFFTWResolutions = Detail::SmoothSizes<300>(1, 82944, {2, 3, 5});
static_assert(bestFFTWResolutions[299] == 82944);

namespace {

// Rounds up to the next table entry: 33 gives 36, as 34 and 35 have the factors 17 and 7. A size
// above 82944 comes back unchanged, so the result is never smaller than the request but may have
// other prime factors.
int BestSize(int size)
{
    for (int entry : bestFFTWResolutions) {
        if (entry >= size) {
            return entry;
        }
    }
    return size;
}

} // namespace

int getBestFFTWidth(int w)
{
    return BestSize(w);
}

int getBestFFTHeight(int h)
{
    return BestSize(h);
}

// Gives null for a code without a name here, which FFTException::toString takes as the sign to use
// the text of its base class. The names are string literals, so the caller frees nothing.
char const* StatusName(int status)
{
    switch (status) {
    case CLFFT_SUCCESS: return "CLFFT_SUCCESS";
    case CLFFT_DEVICE_NOT_FOUND: return "CLFFT_DEVICE_NOT_FOUND";
    case CLFFT_DEVICE_NOT_AVAILABLE: return "CLFFT_DEVICE_NOT_AVAILABLE";
    case CLFFT_COMPILER_NOT_AVAILABLE: return "CLFFT_COMPILER_NOT_AVAILABLE";
    case CLFFT_MEM_OBJECT_ALLOCATION_FAILURE: return "CLFFT_MEM_OBJECT_ALLOCATION_FAILURE";
    case CLFFT_OUT_OF_RESOURCES: return "CLFFT_OUT_OF_RESOURCES";
    case CLFFT_OUT_OF_HOST_MEMORY: return "CLFFT_OUT_OF_HOST_MEMORY";
    case CLFFT_PROFILING_INFO_NOT_AVAILABLE: return "CLFFT_PROFILING_INFO_NOT_AVAILABLE";
    case CLFFT_MEM_COPY_OVERLAP: return "CLFFT_MEM_COPY_OVERLAP";
    case CLFFT_IMAGE_FORMAT_MISMATCH: return "CLFFT_IMAGE_FORMAT_MISMATCH";
    case CLFFT_IMAGE_FORMAT_NOT_SUPPORTED: return "CLFFT_IMAGE_FORMAT_NOT_SUPPORTED";
    case CLFFT_BUILD_PROGRAM_FAILURE: return "CLFFT_BUILD_PROGRAM_FAILURE";
    case CLFFT_MAP_FAILURE: return "CLFFT_MAP_FAILURE";
    case CLFFT_INVALID_VALUE: return "CLFFT_INVALID_VALUE";
    case CLFFT_INVALID_DEVICE_TYPE: return "CLFFT_INVALID_DEVICE_TYPE";
    case CLFFT_INVALID_PLATFORM: return "CLFFT_INVALID_PLATFORM";
    case CLFFT_INVALID_DEVICE: return "CLFFT_INVALID_DEVICE";
    case CLFFT_INVALID_CONTEXT: return "CLFFT_INVALID_CONTEXT";
    case CLFFT_INVALID_QUEUE_PROPERTIES: return "CLFFT_INVALID_QUEUE_PROPERTIES";
    case CLFFT_INVALID_COMMAND_QUEUE: return "CLFFT_INVALID_COMMAND_QUEUE";
    case CLFFT_INVALID_HOST_PTR: return "CLFFT_INVALID_HOST_PTR";
    case CLFFT_INVALID_MEM_OBJECT: return "CLFFT_INVALID_MEM_OBJECT";
    case CLFFT_INVALID_IMAGE_FORMAT_DESCRIPTOR: return "CLFFT_INVALID_IMAGE_FORMAT_DESCRIPTOR";
    case CLFFT_INVALID_IMAGE_SIZE: return "CLFFT_INVALID_IMAGE_SIZE";
    case CLFFT_INVALID_SAMPLER: return "CLFFT_INVALID_SAMPLER";
    case CLFFT_INVALID_BINARY: return "CLFFT_INVALID_BINARY";
    case CLFFT_INVALID_BUILD_OPTIONS: return "CLFFT_INVALID_BUILD_OPTIONS";
    case CLFFT_INVALID_PROGRAM: return "CLFFT_INVALID_PROGRAM";
    case CLFFT_INVALID_PROGRAM_EXECUTABLE: return "CLFFT_INVALID_PROGRAM_EXECUTABLE";
    case CLFFT_INVALID_KERNEL_NAME: return "CLFFT_INVALID_KERNEL_NAME";
    case CLFFT_INVALID_KERNEL_DEFINITION: return "CLFFT_INVALID_KERNEL_DEFINITION";
    case CLFFT_INVALID_KERNEL: return "CLFFT_INVALID_KERNEL";
    case CLFFT_INVALID_ARG_INDEX: return "CLFFT_INVALID_ARG_INDEX";
    case CLFFT_INVALID_ARG_VALUE: return "CLFFT_INVALID_ARG_VALUE";
    case CLFFT_INVALID_ARG_SIZE: return "CLFFT_INVALID_ARG_SIZE";
    case CLFFT_INVALID_KERNEL_ARGS: return "CLFFT_INVALID_KERNEL_ARGS";
    case CLFFT_INVALID_WORK_DIMENSION: return "CLFFT_INVALID_WORK_DIMENSION";
    case CLFFT_INVALID_WORK_GROUP_SIZE: return "CLFFT_INVALID_WORK_GROUP_SIZE";
    case CLFFT_INVALID_WORK_ITEM_SIZE: return "CLFFT_INVALID_WORK_ITEM_SIZE";
    case CLFFT_INVALID_GLOBAL_OFFSET: return "CLFFT_INVALID_GLOBAL_OFFSET";
    case CLFFT_INVALID_EVENT_WAIT_LIST: return "CLFFT_INVALID_EVENT_WAIT_LIST";
    case CLFFT_INVALID_EVENT: return "CLFFT_INVALID_EVENT";
    case CLFFT_INVALID_OPERATION: return "CLFFT_INVALID_OPERATION";
    case CLFFT_INVALID_GL_OBJECT: return "CLFFT_INVALID_GL_OBJECT";
    case CLFFT_INVALID_BUFFER_SIZE: return "CLFFT_INVALID_BUFFER_SIZE";
    case CLFFT_INVALID_MIP_LEVEL: return "CLFFT_INVALID_MIP_LEVEL";
    case CLFFT_INVALID_GLOBAL_WORK_SIZE: return "CLFFT_INVALID_GLOBAL_WORK_SIZE";
    case CLFFT_NOTIMPLEMENTED: return "CLFFT_NOTIMPLEMENTED";
    case CLFFT_FILE_NOT_FOUND: return "CLFFT_FILE_NOT_FOUND";
    case CLFFT_FILE_CREATE_FAILURE: return "CLFFT_FILE_CREATE_FAILURE";
    case CLFFT_VERSION_MISMATCH: return "CLFFT_VERSION_MISMATCH";
    case CLFFT_INVALID_PLAN: return "CLFFT_INVALID_PLAN";
    default: return nullptr;
    }
}

FFTException::FFTException(int status) : KRP::Compute::OpenCL::Exception(status)
{
    decorate("UserMessage", "OpenCL FFT error: %%(Error)%%.");
    decorate("Error", toString());
}

FFTException::~FFTException() = default;

std::string FFTException::toString() const
{
    char const* const name = StatusName(code());
    return name != nullptr ? std::string(name) : KRP::Compute::OpenCL::Exception::toString();
}

Zelkor::Math::Rect<int> FourierTransformHelper::getFourierBounds(Zelkor::Math::Rect<int> const& bounds) const
{
    return {0, 0, getBestFFTWidth(bounds.width()), getBestFFTHeight(bounds.height())};
}

namespace {

using Rect = Zelkor::Math::Rect<int>;

// Set when clFFT needs setting up (at load, and again after a teardown); guarded by mutexLock.
bool firstPass = true;

// Tears clFFT down when the plug-in is unloaded; made when clFFT is first set up, so it goes before the
// framework and the OpenCL runtime it relies on.
struct TeardownAtUnload {
    ~TeardownAtUnload() { TeardownClFFT(); }
};

void Check(clfftStatus status)
{
    if (status != CLFFT_SUCCESS) {
        FFTException failure(status);
        ZK_THROW(failure);
    }
}

KRP::Compute::OpenCL::Device& OpenCLSideOf(KRP::Compute::Device const& device)
{
    auto* const opencl = dynamic_cast<KRP::Compute::OpenCL::Device*>(const_cast<KRP::Compute::Device*>(&device));
    // The cast gives null for a device of another class, so this check has to come before the
    // dereference below.
    Detail::Require(device.api() == Zelkor::Device::eOpenCL && opencl != nullptr,
                    "the OpenCL Fourier transform runs on a device with an OpenCL context");
    return *opencl;
}

KRP::Image::Image MakeImage(Rect const& bounds, KRP::Pixel::Info const& pixel, KRP::Image::LayoutSpec const& spec,
                            Zelkor::Device::DeviceBase* device)
{
    return KRP::Image::Image(KRP::Image::Info(bounds, pixel), device, spec, 0, Zelkor::Device::kBufferMemoryDomain);
}

// The row pitch, in samples, the framework gives an image of these bounds, format and layout.
std::size_t RowPitch(Rect const& bounds, KRP::Pixel::Info const& pixel, KRP::Image::LayoutSpec const& spec)
{
    // Works the pitch out from the layout alone, without making an image. FFTPlan uses it for its
    // strides and forward() to check its input, so the two have to call it with the same
    // arguments.
    return static_cast<std::size_t>(KRP::Image::Layout::Make(KRP::Image::Info(bounds, pixel), spec).row.samples);
}

} // namespace

// The caller must hold mutexLock() while it uses the map, as setUpFFTPlan and TeardownClFFT do; no
// lock is taken here.
PlanRepository& getPlanRepository()
{
    // Kept to the end of the process: plans are never destroyed after clFFT has been torn down.
    static auto* const repository = new PlanRepository;
    return *repository;
}

// Guards firstPass and the plan repository. The mutex is not recursive, so code that holds it must
// not call TeardownClFFT, which locks it again.
std::mutex& mutexLock()
{
    static std::mutex mutex;
    return mutex;
}

void TeardownClFFT()
{
    std::lock_guard lock(mutexLock());
    if (firstPass) {
        return;
    }
    // The cached plans go first, because the destructor of a plan calls clfftDestroyPlan, which
    // has to run while clFFT is still set up.
    getPlanRepository().clear();
    if (KRP::LinkFree::clfftTeardown != nullptr) {
        KRP::LinkFree::clfftTeardown();
    }
    firstPass = true;
}

// Bakes a forward and a reverse plan for one image size, both on the device's queue. The caller
// must hold mutexLock(), because firstPass is read and written here without a lock of its own.
FFTPlan::FFTPlan(KRP::Compute::Device& device, Rect const& rect)
    : _device(OpenCLSideOf(device)), _rect(rect), _setupData(std::make_unique<clfftSetupData>())
{
    int const w = rect.width(), h = rect.height();
    if (w < 1 || h < 1) {
        FourierException failure("cannot transform an empty image (" + std::to_string(w) + " x " +
                                 std::to_string(h) + ")");
        ZK_THROW(failure);
    }
    static Zelkor::Profile::NameType const event("FFTPlan (clFFT AMD)");
    Detail::ProfileScope const profile(device, __PRETTY_FUNCTION__, event);
    if (firstPass) {
        _setupData->major = 2;
        _setupData->minor = 1;
        _setupData->patch = 0;
        _setupData->debugFlags = 0;
        KRP_CLFFT(clfftSetup)(_setupData.get());
        firstPass = false;
        // A function-local static is made once, however often clFFT is set up again. The caller
        // has already locked the mutex, so the mutex is older than this object and is destroyed
        // after it, and TeardownClFFT can still lock it at unload.
        static TeardownAtUnload teardown;
    }
    std::size_t const realPitch = RowPitch({rect.x, 0, rect.r, 1}, RealPixInfo, RealLayoutSpec);
    // clFFT counts strides in elements of the layout, here complex values, while the pitch is in
    // floats, hence the halving. A width of 6 has 6 / 2 + 1 = 4 complex values a row; a pitch of 8
    // floats then gives a stride of 4.
    std::size_t const complexPitch = RowPitch({0, 0, w / 2 + 1, 1}, ComplexPixInfo, ComplexLayoutSpec) / 2;
    cl_command_queue queue = _device.cmdQueue();
    std::size_t lengths[2] = {std::size_t(w), std::size_t(h)};
    auto const make = [&](clfftPlanHandle& plan, bool& made, bool forwardPlan) {
        Check(KRP_CLFFT(clfftCreateDefaultPlan)(&plan, _device.clContext(), CLFFT_2D, lengths));
        // Set at once, so that destroyPlans releases the handle if a later step throws.
        made = true;
        // Neighbours in a row are one element apart and rows one pitch apart. The two pitches
        // change places between the directions, because the reverse transform reads the spectrum
        // and writes the real image.
        std::size_t inStrides[2] = {1, forwardPlan ? realPitch : complexPitch};
        std::size_t outStrides[2] = {1, forwardPlan ? complexPitch : realPitch};
        Check(KRP_CLFFT(clfftSetResultLocation)(plan, CLFFT_OUTOFPLACE));
        Check(KRP_CLFFT(clfftSetPlanPrecision)(plan, CLFFT_SINGLE));
        Check(forwardPlan ? KRP_CLFFT(clfftSetLayout)(plan, CLFFT_REAL, CLFFT_HERMITIAN_INTERLEAVED)
                          : KRP_CLFFT(clfftSetLayout)(plan, CLFFT_HERMITIAN_INTERLEAVED, CLFFT_REAL));
        Check(KRP_CLFFT(clfftSetPlanInStride)(plan, CLFFT_2D, inStrides));
        Check(KRP_CLFFT(clfftSetPlanOutStride)(plan, CLFFT_2D, outStrides));
        Check(KRP_CLFFT(clfftSetPlanDistance)(plan, inStrides[1] * std::size_t(h), outStrides[1] * std::size_t(h)));
        // clFFT scales the backward direction by 1 / (w * h) unless told otherwise. With 1.0 both
        // ways, a round trip multiplies the samples by w * h, for instance by 8 for 4 x 2, and the
        // user of the result has to divide.
        Check(KRP_CLFFT(clfftSetPlanScale)(plan, forwardPlan ? CLFFT_FORWARD : CLFFT_BACKWARD, 1.0f));
        // Baking generates and builds the kernels from the settings above, so it comes last. It is
        // the slow step that the plan repository saves on repeated sizes.
        Check(KRP_CLFFT(clfftBakePlan)(plan, 1, &queue, nullptr, nullptr));
    };
    try {
        make(_forwardPlan, _hasForward, true);
        make(_reversePlan, _hasReverse, false);
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so a plan made before the
        // failure has to be released here.
        destroyPlans();
        throw;
    }
}

FFTPlan::~FFTPlan()
{
    destroyPlans();
}

// Uses the table pointers directly and ignores the returned status, as a destructor must not
// throw. Clearing each flag makes a second call harmless.
void FFTPlan::destroyPlans() noexcept
{
    if (KRP::LinkFree::clfftDestroyPlan == nullptr) {
        return;
    }
    if (_hasForward) {
        KRP::LinkFree::clfftDestroyPlan(&_forwardPlan);
        _hasForward = false;
    }
    if (_hasReverse) {
        KRP::LinkFree::clfftDestroyPlan(&_reversePlan);
        _hasReverse = false;
    }
}

FourierTransform::FourierTransform(KRP::Compute::Device const& device)
    : KRP::FFT::FourierTransform(device), _computeDevice(const_cast<KRP::Compute::Device&>(device)),
      _openclDevice(OpenCLSideOf(device))
{
}

FourierTransform::~FourierTransform() = default;

// The spectrum of real samples is Hermitian, so columns past w / 2 only repeat conjugates of
// stored ones and are left out: 6 x 4 gives 4 x 4, and so does 7 x 4.
Rect FourierTransform::getFFTBounds(Rect const& bounds) const
{
    return {0, 0, bounds.width() / 2 + 1, bounds.height()};
}

// Leaves _plan set for the size of rect, or throws. An unchanged rectangle reuses the plan at hand
// without locking; otherwise the plan comes from the repository or is built and added to it.
void FourierTransform::setUpFFTPlan(Rect const& rect)
{
    if (_plan && _plan->rect() != rect) {
        _plan.reset();
    }
    if (_plan) {
        return;
    }
    PlanKey const key{_openclDevice.clDeviceID(), _openclDevice.clContext()};
    std::pair<int, int> const size{rect.width(), rect.height()};
    // The lock covers search and construction together: the FFTPlan constructor relies on it for
    // firstPass, and two threads that need the same size build one plan.
    std::lock_guard lock(mutexLock());
    PlanMap& plans = getPlanRepository()[key];
    auto const cached = plans.find(size);
    if (cached != plans.end()) {
        _plan = cached->second;
        return;
    }
    FFTPlanPtr plan(new FFTPlan(_computeDevice, rect));
    _plan = plan;
    // Makes room first, so the map holds at most kMaxCachedPlans plans. The entry that goes is the
    // first in map order, not the oldest; a transform that uses it keeps its own reference.
    if (plans.size() > kMaxCachedPlans - 1) {
        plans.erase(plans.begin());
    }
    plans.emplace(size, plan);
}

// Transforms from input to output with the plan already in _plan and returns once the device has
// finished. Both callers make sure that _plan is set.
KRP::Image::Image FourierTransform::run(bool forwardDirection, KRP::Image::Image const& input,
                                        KRP::Image::Image const& output)
{
    cl_mem in = _openclDevice.memObject(input.hasPixels() ? input.firstTile().data() : nullptr);
    cl_mem out = _openclDevice.memObject(output.firstTile().data());
    if (in == nullptr || out == nullptr) {
        FourierException failure("the images of an OpenCL transform must be whole images of its OpenCL device");
        ZK_THROW(failure);
    }
    cl_command_queue queue = _openclDevice.cmdQueue();
    Check(KRP_CLFFT(clfftEnqueueTransform)(forwardDirection ? _plan->getForwardPlan() : _plan->getReversePlan(),
                                           forwardDirection ? CLFFT_FORWARD : CLFFT_BACKWARD, 1, &queue, 0, nullptr,
                                           nullptr, &in, &out, nullptr));
    // Enqueuing only starts the work; waiting here makes the output complete on return and lets a
    // failure of the queue surface as an exception in this call.
    cl_int const status = KRP_OPENCL(clFinish)(queue);
    if (status != CL_SUCCESS) {
        KRP::Compute::OpenCL::DeviceException failure(status);
        ZK_THROW(failure);
    }
    return output;
}

KRP::Image::Image FourierTransform::forward(KRP::Image::Image const& input, bool, Zelkor::Vector2i)
{
    return forward(input);
}

KRP::Image::Image FourierTransform::forward(KRP::Image::Image const& input)
{
    static Zelkor::Profile::NameType const event("FourierTransform::forward (clFFT AMD)");
    Detail::ProfileScope const profile(_computeDevice, __PRETTY_FUNCTION__, event);
    Detail::Require(!input.isEmpty() && input.channels() == 1 && input.type() == KRP::Pixel::kDataFloat,
                    "the input of a forward transform is one float channel");
    Rect const& rect = input.bounds();
    setUpFFTPlan(rect);
    KRP::Image::Image const output = MakeImage(getFFTBounds(rect), ComplexPixInfo, ComplexLayoutSpec, input.device());
    // The plan's stride comes from the same RowPitch call. An input with another pitch would be
    // read with its rows shifted against each other, so it is refused.
    if (!input.hasPixels() || input.firstTile().layout().row.samples !=
                                  std::int64_t(RowPitch({rect.x, 0, rect.r, 1}, RealPixInfo, RealLayoutSpec))) {
        FourierException failure("the input of an OpenCL transform is not in the helper's real layout");
        ZK_THROW(failure);
    }
    return run(true, input, output);
}

// Needs the plan of an earlier forward() and throws without one. The result is not normalised:
// each sample carries the factor w * h.
KRP::Image::Image FourierTransform::reverse(KRP::Image::Image const& spectrum)
{
    static Zelkor::Profile::NameType const event("FourierTransform::reverse (clFFT AMD)");
    Detail::ProfileScope const profile(_computeDevice, __PRETTY_FUNCTION__, event);
    if (!_plan) {
        throwReverseWithoutForward();
    }
    Rect const rect = _plan->rect();
    requireSpectrumOf(spectrum, rect);
    KRP::Image::Image const output = MakeImage(rect, RealPixInfo, RealLayoutSpec, spectrum.device());
    return run(false, spectrum, output);
}

} // namespace KRP::FFT::OpenCL
