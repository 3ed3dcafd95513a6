/*
 * Keeps the images and parameter bytes of one kernel between launches, and runs that kernel over a
 * region. The setters check their input against the kernel's formats and parameter table and copy
 * it into the context, so a launch reads only what is held here. A launch settles region and
 * channels from the iteration image, checks that the device can reach each image, cuts the region
 * into bands and runs them serially or through TBB. An optional finish step then combines the
 * partial results. Images must be bound before iterating, while parameters never set are zero.
 */
#include "KRP/JIT/KernelExecutionContext.h"

#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Exceptions.h"
#include "KRP/JIT/PrecompiledKernels.h"
#include "KRP/Kernel/Launch.h"
#include "KRP/Parallel/Parallel.h"

#include "core/zkThrow.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace KRP::JIT {

namespace {

// A band holds about this many samples, so that a 1920x1080x4 image is cut into some 250 bands: enough to
// balance the cores, few enough that each band amortises its call. The cut depends only on the region and
// the channel count, never on the machine, so a reduction combines the same partial sums everywhere.
constexpr std::int64_t kSamplesPerBand = 32 * 1024;
// A region one line wide (one column cut into rows, or one row cut into columns) is the launch of a kernel
// whose every position covers a whole line of its images (a sliding sum along the row or column it starts).
// Its size says nothing about the work, so it is cut along its length into this many bands (fewer when it is
// shorter): a fixed number, so that the cut still never depends on the machine.
constexpr std::int64_t kLineBands = 64;
// Each partial block starts on a multiple of this many bytes and is padded to one, so two bands
// running at once never write into the same 64-byte block.
constexpr std::size_t kPartialAlignment = 64;

// Text for error messages. A name without text is shown by its id, so an id of 255 reads
// #00000000000000ff.
std::string Describe(ParamName const& name)
{
    if (!name.text.empty())
        return name.text;
    // The text needs 18 bytes: the sign, 16 hexadecimal digits and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(name.id));
    return text;
}

// Whether pixels in memory of imageDevice may be used by a launch on launchDevice.
bool Reachable(Zelkor::Device::DeviceBase const* imageDevice, Compute::Device const& launchDevice)
{
    // A null image device is never reachable, because the launch device is a reference and so has
    // a non-null address.
    return imageDevice == &launchDevice || (imageDevice && launchDevice.sharesAddressSpace(*imageDevice));
}

// Every band covers span lines except the last, which takes what is left.
struct BandPlan {
    std::int64_t count = 0;
    std::int64_t span = 0; // rows (or columns) per band
};

// The region must not be empty, since the clamp below needs an upper bound of at least 1. For
// 1920x1080 with 4 channels split by rows, a line has 7680 samples, so the span is 5 rows and the
// count 216.
BandPlan PlanBands(Zelkor::Math::Rect<int> const& region, int channels, bool splitRows)
{
    std::int64_t const along = splitRows ? region.height() : region.width();
    std::int64_t const across = splitRows ? region.width() : region.height();
    std::int64_t const lineSamples = std::max<std::int64_t>(1, across * channels);
    BandPlan plan;
    // Both divisions round up. A line of 1000 positions gets a span of 16 and therefore 63 bands,
    // not 64, because the rounded span covers the length sooner.
    plan.span = across == 1 ? (along + kLineBands - 1) / kLineBands
                            : (kSamplesPerBand + lineSamples - 1) / lineSamples;
    // Small regions end up as one band: 100x10 with 4 channels asks for 82 rows, is held to 10,
    // and so runs without any threading.
    plan.span = std::clamp<std::int64_t>(plan.span, 1, along);
    plan.count = (along + plan.span - 1) / plan.span;
    return plan;
}

Zelkor::Math::Rect<int> BandRect(Zelkor::Math::Rect<int> const& region, BandPlan const& plan, std::int64_t band,
                                 bool splitRows)
{
    Zelkor::Math::Rect<int> rect = region;
    if (splitRows) {
        // The end is exclusive and cut to the region. With 1000 rows from 0 and a span of 16, band
        // 62 starts at 992 and ends at 1000 instead of 1008.
        rect.y = static_cast<int>(region.y + band * plan.span);
        rect.t = static_cast<int>(std::min<std::int64_t>(region.t, rect.y + plan.span));
    } else {
        rect.x = static_cast<int>(region.x + band * plan.span);
        rect.r = static_cast<int>(std::min<std::int64_t>(region.r, rect.x + plan.span));
    }
    return rect;
}

} // namespace

KernelExecutionContext::KernelExecutionContext(KernelPtr kernel) : _kernel(std::move(kernel))
{
    // The initialiser has already moved the argument away, so the test has to look at the member.
    if (!_kernel)
        throw std::invalid_argument("KernelExecutionContext: null kernel");
    for (int store = 0; store < 2; ++store) {
        // A store is at least one byte, so its pointer is never null even for a kernel without
        // parameters. The trailing parentheses zero the bytes, which gives unset parameters a
        // defined value.
        std::size_t const size = std::max<std::size_t>(1, _kernel->storeSize(CodeGen::ParamStore(store)));
        _stores[store].reset(new std::byte[size]());
    }
}

KernelExecutionContext::~KernelExecutionContext() = default;

// Binds all images or none. The new list is built aside and swapped in at the end, so a rejected
// image leaves the earlier binding in force.
void KernelExecutionContext::setImageParamBindings(std::vector<Image::Image const*> const& images)
{
    std::vector<Pixel::Info> const& formats = _kernel->formats();
    auto fail = [this](std::string const& text) {
        LaunchException error(_kernel->name(), text);
        ZK_THROW(error);
    };
    if (images.size() != formats.size())
        fail(std::to_string(images.size()) + " images bound, the kernel takes " + std::to_string(formats.size()));
    std::vector<Image::Image> bound;
    bound.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!images[i] || images[i]->isEmpty())
            fail("image " + std::to_string(i) + " is empty");
        Image::Image const& image = *images[i];
        if (image.isRetired())
            fail("image " + std::to_string(i) + " lies in retired memory: its render moved to another device "
                 "after the image was taken");
        // The sample type has to match in every matching mode; the channel count below is compared
        // only under strict matching.
        if (image.type() != formats[i].type)
            fail("image " + std::to_string(i) + " holds " + Pixel::DataEnumToString(image.type()) +
                 " samples, the kernel takes " + Pixel::DataEnumToString(formats[i].type));
        if (StrictVariantMatching() && image.channels() != formats[i].channels)
            fail("image " + std::to_string(i) + " has " + std::to_string(image.channels()) +
                 " channels, the variant takes " + std::to_string(formats[i].channels));
        bound.push_back(image);
    }
    _images.swap(bound);
}

// The lookup used by all the parameter accessors, which rely on it never returning for an unknown
// name.
CodeGen::MarshalledParam const& KernelExecutionContext::getMarshalledParamThrow(ParamName const& name) const
{
    CodeGen::MarshalledParam const* param = _kernel->findParam(name);
    if (!param) {
        ParamNotFoundException error(_kernel->name(), Describe(name));
        ZK_THROW(error);
    }
    return *param;
}

void KernelExecutionContext::badType(ParamName const& name, CodeGen::MarshalledParam const& param) const
{
    // A count of 1 is left out of the text, while a larger one is appended to the kind's name.
    std::string const expected = param.count == 1 ? std::string(CodeGen::ParamKindName(param.kind))
                                                  : std::string(CodeGen::ParamKindName(param.kind)) +
                                                        std::to_string(param.count);
    BadTypeException error(_kernel->name(), Describe(name), expected);
    ZK_THROW(error);
}

// The parameter table gives a store index and a byte offset into that store.
std::byte* KernelExecutionContext::paramData(CodeGen::MarshalledParam const& param) noexcept
{
    return _stores[param.store].get() + param.offset;
}

std::byte const* KernelExecutionContext::paramData(CodeGen::MarshalledParam const& param) const noexcept
{
    return _stores[param.store].get() + param.offset;
}

void KernelExecutionContext::writeIfChanged(CodeGen::MarshalledParam const& p, void const* data, std::size_t bytes)
{
    std::byte* stored = paramData(p);
    if (std::memcmp(stored, data, bytes) != 0) {
        std::memcpy(stored, data, bytes);
        _changed = true;
    }
}

void KernelExecutionContext::setParamData(ParamName const& name, void const* data, std::size_t bytes)
{
    CodeGen::MarshalledParam const& p = getMarshalledParamThrow(name);
    // The size must match exactly, and null is turned away before the comparison could read
    // through it.
    if (bytes != p.byteSize() || !data)
        badType(name, p);
    writeIfChanged(p, data, bytes);
}

void KernelExecutionContext::getParamData(ParamName const& name, std::vector<std::uint8_t>& buffer) const
{
    CodeGen::MarshalledParam const& p = getMarshalledParamThrow(name);
    // The buffer grows but never shrinks, so a larger one keeps its old bytes past the parameter.
    // Its size therefore doesn't tell the parameter's size.
    if (buffer.size() < p.byteSize())
        buffer.resize(p.byteSize());
    std::memcpy(buffer.data(), paramData(p), p.byteSize());
}

void KernelExecutionContext::getParamData(ParamName const& name, void* buffer, std::size_t bufferBytes,
                                          std::size_t bytes) const
{
    CodeGen::MarshalledParam const& p = getMarshalledParamThrow(name);
    // The requested size must equal the parameter's, while the buffer may be larger than that.
    if (bytes != p.byteSize() || bytes > bufferBytes || !buffer)
        badType(name, p);
    std::memcpy(buffer, paramData(p), bytes);
}

void KernelExecutionContext::iterate(Compute::Device& device, KRP::Kernel::IterationController const& controller)
{
    KernelDefinition const& definition = _kernel->definition();
    // Read once, so that switching the log on or off during the launch can't leave a half-filled
    // record.
    bool const logging = Diagnostics::LaunchLog::enabled();
    Diagnostics::LaunchRecord record;
    // The snapshot is taken before the checks, so a rejected launch is logged with its images too.
    // Parameter bytes, outputs included, are those held before the kernel runs.
    if (logging) {
        record.kernelName = definition.name;
        record.requestedKey = _kernel->requestedKey();
        record.variantKey = _kernel->variantKey();
        record.deviceName = device.name();
        record.controller = controller;
        record.paramsChanged = _changed;
        for (Image::Image const& image : _images)
            record.images.push_back({image.bounds(), image.channels(), image.type(),
                                     image.device() ? image.device()->info().name() : std::string(),
                                     image.hasPixels() ? image.firstTile().data() : nullptr});
        for (CodeGen::MarshalledParam const& param : _kernel->params()) {
            auto const* bytes = reinterpret_cast<std::uint8_t const*>(paramData(param));
            record.params.push_back({param, std::vector<std::uint8_t>(bytes, bytes + param.byteSize())});
        }
    }
    auto fail = [this](std::string const& text) {
        LaunchException error(_kernel->name(), text);
        ZK_THROW(error);
    };
    try {
        if (_images.size() != _kernel->formats().size())
            fail("its images are not bound");
        if (controller.xStep != 1 || controller.yStep != 1)
            fail("only steps of 1 are supported");
        int const imageCount = static_cast<int>(_images.size());
        // A negative index counts from the end: with 3 images, -1 selects image 2.
        int const iterationIndex =
            definition.iterationImage < 0 ? imageCount + definition.iterationImage : definition.iterationImage;
        Image::Image const& iterationImage = _images[static_cast<std::size_t>(iterationIndex)];
        if (controller.channels < 0 || controller.channels > iterationImage.channels())
            fail("channel count " + std::to_string(controller.channels) + " for an iteration image of " +
                 std::to_string(iterationImage.channels()) + " channels");
        // Zero asks for all channels of the iteration image.
        int const channels = controller.channels == 0 ? iterationImage.channels() : controller.channels;
        // A zero region means the whole iteration image. Any other is clipped to it, so a launch
        // reaching past the edge is trimmed rather than rejected.
        Zelkor::Math::Rect<int> const region = controller.region.isZero()
                                                   ? iterationImage.bounds()
                                                   : controller.region.intersect(iterationImage.bounds());
        record.region = region.isEmpty() ? Zelkor::Math::Rect<int>{} : region;
        record.channels = channels;
        // With nothing to cover, neither the device hook, the bands nor finish run. The output
        // parameters keep their values and the launch counts as successful.
        if (!region.isEmpty()) {
            std::vector<KRP::Kernel::ImageView> views;
            views.reserve(_images.size());
            for (std::size_t i = 0; i < _images.size(); ++i) {
                Image::Image const& image = _images[i];
                if (!image.hasPixels())
                    fail("image " + std::to_string(i) + " has no pixels");
                if (!Reachable(image.device(), device))
                    fail("image " + std::to_string(i) + " lies on " + image.device()->info().name() +
                         ", the launch is on " + device.name());
                views.push_back(image.deviceView());
            }
            // Called once per launch, after the checks and before any kernel code.
            device.beforeLaunch(definition.name);

            // The launch borrows the views, the parameter table and both stores, so these must
            // stay in place until finish returns.
            KRP::Kernel::Launch launch(views.data(), views.size(), _kernel->params().data(), _kernel->params().size(),
                                  _stores[CodeGen::kInputStore].get(), _stores[CodeGen::kOutputStore].get(), region,
                                  channels, controller, definition.name);
            BandPlan const plan = PlanBands(region, channels, controller.splitRows);
            // Rounded up to whole alignment units: 40 bytes take 64 and 100 take 128. Zero stays
            // zero, which marks a kernel without partials.
            std::size_t const partialStride =
                (definition.partialBytes + kPartialAlignment - 1) / kPartialAlignment * kPartialAlignment;
            std::vector<std::byte*> partials(static_cast<std::size_t>(plan.count), nullptr);
            std::vector<std::byte> partialMemory;
            if (partialStride > 0) {
                // The vector's own start may not be aligned, hence the spare bytes at the end.
                // Zero filling gives partials a defined start when the kernel has no initPartial.
                partialMemory.assign(partialStride * static_cast<std::size_t>(plan.count) + kPartialAlignment,
                                     std::byte{0});
                auto const address = reinterpret_cast<std::uintptr_t>(partialMemory.data());
                // An address 16 past a boundary skips 48 bytes. The outer remainder turns a skip
                // of 64 into 0 when the address is already aligned.
                std::byte* const first =
                    partialMemory.data() + (kPartialAlignment - address % kPartialAlignment) % kPartialAlignment;
                for (std::int64_t band = 0; band < plan.count; ++band)
                    partials[static_cast<std::size_t>(band)] = first + partialStride * band;
            }
            // A band initialises and fills its own block on the thread that runs it, so partials
            // need no lock.
            auto runBand = [&](std::int64_t band) {
                void* partial = partials[static_cast<std::size_t>(band)];
                if (partial && definition.initPartial)
                    definition.initPartial(launch, partial);
                definition.band(launch, BandRect(region, plan, band, controller.splitRows), partial);
            };
            // The serial path runs the same bands as the parallel one, so the partial sums don't
            // depend on whether threading is on.
            if (plan.count == 1 || !Parallel::ThreadingEnabled()) {
                for (std::int64_t band = 0; band < plan.count; ++band)
                    runBand(band);
            } else {
                // A grain of 1 with the simple partitioner splits the range down to single bands.
                // The call returns only when all have ended, so finish sees complete partials, and
                // an exception from a band is rethrown on this thread.
                tbb::parallel_for(
                    tbb::blocked_range<std::int64_t>(0, plan.count, 1),
                    [&](tbb::blocked_range<std::int64_t> const& bands) {
                        for (std::int64_t band = bands.begin(); band < bands.end(); ++band)
                            runBand(band);
                    },
                    tbb::simple_partitioner());
            }
            // Blocks are passed in band order, not in order of completion, which keeps
            // floating-point results repeatable. Without partials finish gets null and a count of
            // 0.
            if (definition.finish) {
                std::vector<void const*> const blocks(partials.begin(), partials.end());
                definition.finish(launch, partialStride > 0 ? blocks.data() : nullptr,
                                  partialStride > 0 ? blocks.size() : 0);
            }
        }
    } catch (...) {
        // The changed flag is left as it was, so the next launch still reports parameters that no
        // completed launch has used.
        if (logging) {
            record.failed = true;
            Diagnostics::LaunchLog::add(std::move(record));
        }
        throw;
    }
    if (logging)
        Diagnostics::LaunchLog::add(std::move(record));
    // Written only when set, so that runs of a context whose parameters have settled (run once since they were
    // last set) write nothing it holds, and threads may run it over different regions at once.
    if (_changed)
        _changed = false;
}

} // namespace KRP::JIT
