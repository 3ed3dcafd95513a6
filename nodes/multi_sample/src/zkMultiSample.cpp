// B_MultiSample: knobs, validation, requests, fetches and the render.

#include "zkMultiSample.h"

#include "matching/krpPullPush.h"
#include "matching/krpPullPushFromRows.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManager.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "KRP/Compute/Context.h"
#include "KRP/Image/Tile.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/KnobClosure.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/PlanarIop.h"
#include "Qv/Image/Request.h"
#include "Qv/Image/Row.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zelkor::Binoq {

// The knob stores the index into this list, and the code tests those numbers: 0 is "None", 1
// "Source Alpha", 2 "Source Inverted Alpha". Reordering the entries would change what those tests
// select. The closing nullptr ends the list.
char const* const _sampleOptions[] = {"None",        "Source Alpha", "Source Inverted Alpha", "Sample Luminance",
                                      "Sample Inverted Luminance", "Sample Alpha", "Sample Inverted Alpha",
                                      nullptr};

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;
using Qv::Image::ChannelSet;

// Host knob flag bit 31, set on the two mode knobs.
constexpr std::uint64_t kModeKnobFlag = 1ull << 31;

char const* const kDescription =
    "B_MultiSample provides a fast filter to expand sampled channels to cover the image.<p>Use B_MultiSample to "
    "in-fill problem areas. For example, where there is a glitch in disparity vectors or for marker removal. "
    "Paint over the area with a paint node and set 'Sample' to an inverted mode to expand into the marked "
    "region.<p>Alternatively use B_MultiSample to sample channels in one region and expand to cover another. For "
    "example, to expand foreground disparity vectors into edge regions when correlating paint fixes. Mark the "
    "foreground region with a mask-drawing node and set 'Sample' to use the marked region.<p>Use the 'Mask' "
    "input to key-mix between the original and sampled result.";

char const* const kSampleTooltip =
    "Set the channel that defines where samples are taken from the Source input. The Source is sampled at the "
    "marked pixels and expanded to fill unmarked pixels. Connect a paint node or a mask-drawing node to the "
    "Sample input and create a mask to define where to sample the Source input.";

// The luminance weights of the luminance modes.
Zelkor::Vector4f const kLuminance(0.299f, 0.587f, 0.114f, 0.0f);

KRP::Image::LayoutSpec const kStandardLayout{KRP::Image::kPlanar, 1, 0};

// The samples are not set here: callers fill the image with Zero, Set, Copy or the fill itself
// before anything reads it.
Image MakeLike(Zelkor::Math::Rect<int> const& bounds, int channels, Image const& onDeviceOf)
{
    return Image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, onDeviceOf.device(), kStandardLayout, 0,
                 Zelkor::Device::kBufferMemoryDomain);
}

// Channel c of image as a one-channel image over the same pixels. The view borrows them: it must not outlive
// image.
Image ChannelOf(Image const& image, int c)
{
    // Just the first tile is looked at, so the image has to hold its pixels in a single tile.
    KRP::Image::Tile const& tile = image.firstTile();
    KRP::Image::Layout layout = tile.layout();
    layout.components = 1;
    Zelkor::Device::Memory memory = tile.memory();
    // In a planar image, component.bytes is the distance from one channel to the next. For tightly
    // packed 1920x1080 floats that is 8,294,400 bytes, so channel 3 starts 24,883,200 bytes in.
    // Size and capacity shrink by the same offset, so that the view still ends where the image's
    // memory ends.
    std::uint64_t const offset = static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(layout.component.bytes);
    memory.ptr = static_cast<std::byte*>(memory.ptr) + offset;
    memory.size -= offset;
    memory.capacity -= offset;
    // The shifted start need not keep the alignment of the whole image, so the view claims no more
    // than that of one float.
    memory.alignment = sizeof(float);
    return Image(KRP::Image::Tile(layout, memory));
}

// Writes zero into every sample of the plane.
void ClearPlane(Qv::Image::ImagePlane& plane)
{
    for (int c = 0; c < plane.nComps(); ++c) {
        plane.fillComponent(c, 0.0f);
    }
}

// The position of channel z among channels, in the host's channel order.
int ChannelIndex(ChannelSet const& channels, Qv::Image::Channel z)
{
    // Counts the channels that come before z: alpha among rgba gives 3, alpha among alpha alone
    // gives 0. z need not be in the set, so callers check that before they use the index.
    int index = 0;
    channels.forEach([&](Qv::Image::Channel other) { index += other < z ? 1 : 0; });
    return index;
}

} // namespace

B_MultiSample::B_MultiSample(Qv::Image::Node* node) : BinoqKRPBase(node) {}

B_MultiSample::~B_MultiSample() = default;

Qv::Image::Op* MultiSamplePluginCreate(Qv::Image::Node* node)
{
    return new B_MultiSample(node);
}

char const* B_MultiSample::Class() const
{
    return kClassName;
}

char const* B_MultiSample::node_help() const
{
    // The text is built on the first call, once even if several threads ask together. It is static
    // because the pointer returned has to stay valid after the call.
    static std::once_flag once;
    static std::string help;
    std::call_once(once, [] { help = BuildHelpString("B_MultiSample", kDescription); });
    return help.c_str();
}

char const* B_MultiSample::input_label(int n, char*) const
{
    switch (n) {
    case kSourceInput: return "Source";
    case kSampleInput: return "Sample";
    case kMaskInput: return "Mask";
    default: return "Invalid";
    }
}

void B_MultiSample::knobs(Qv::Image::Knob_Closure& f)
{
    addKRPKnobs(f, true, 0);
    AddBinoqVersionKnobs(f, _knobVals);
    // The quoted names are the keys by which a knob is found and set from outside, as with
    // knob("channels"), so they have to stay as they are even if a label changes.
    Qv::Image::ChannelSetKnob(f, &_channels, "channels", "Channels");
    Qv::Image::Tooltip(f, "Set the channels that are sampled on the Source input.");
    Qv::Image::EnumerationKnob(f, &_sample, _sampleOptions, "sample", "Sample");
    Qv::Image::SetFlags(f, kModeKnobFlag);
    Qv::Image::Tooltip(f, kSampleTooltip);
    Qv::Image::EnumerationKnob(f, &_mask, _maskOptions, "mask", "Mask");
    Qv::Image::SetFlags(f, kModeKnobFlag);
    Qv::Image::Tooltip(f, "Which channel to use for the output mask. Use this to keymix between the original image "
                          "and the sampled output.");
}

int B_MultiSample::doPreValidate(Qv::Image::ViewerContext* viewer, Qv::Image::PreValidateContext* context)
{
    return Qv::Image::Op::doPreValidate(viewer, context);
}

void B_MultiSample::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    copy_info();
    // Each connected input is validated too, the matte inputs included, because the fetches later
    // read the box and the channels from their info.
    for (int n = 0; n < inputs(); ++n) {
        if (Qv::Image::Op* in = input(n)) {
            in->validate(forReal);
        }
    }
    set_out_channels(_channels);
}

void B_MultiSample::getRequests(Qv::Image::Box const& box, ChannelSet const& channels, int count,
                                Qv::Image::RequestOutput& requests) const
{
    // Without a selected channel among those wanted there is nothing to fill, so no input is asked
    // for anything.
    if ((channels & _channels).empty()) {
        return;
    }
    auto const ask = [&](int n, ChannelSet const& wanted) {
        Qv::Image::Op* const in = input(n, 0);
        if (in != nullptr && in->iop() != nullptr) {
            requests.request(inputNumber(n, 0), box, wanted, count);
        }
    };
    // All the selected channels are requested even if fewer are wanted, since the fill runs over
    // the whole selection at once.
    ask(kSourceInput, _channels);
    // Mode 0 needs no matte. For the others getMaskInput names the input to read, which can be the
    // Source itself instead of the Sample or Mask input.
    if (_sample > 0) {
        ask(getMaskInput(_sample, kSampleInput), getMaskChannels(_sample));
    }
    if (_mask > 0) {
        ask(getMaskInput(_mask, kMaskInput), getMaskChannels(_mask));
    }
}

Qv::Image::ChannelSet B_MultiSample::getPlaneFromChannel(Qv::Image::Channel z) const
{
    using namespace Qv::Image;
    // Both components of a vector share one plane, so asking for either brings the pair. A plane
    // can therefore hold a component that is not selected, which deliver has to allow for.
    switch (z) {
    case Chan_Forward_U:
    case Chan_Forward_V: return {Chan_Forward_U, Chan_Forward_V};
    case Chan_Backward_U:
    case Chan_Backward_V: return {Chan_Backward_U, Chan_Backward_V};
    case Chan_DisparityL_X:
    case Chan_DisparityL_Y: return {Chan_DisparityL_X, Chan_DisparityL_Y};
    case Chan_DisparityR_X:
    case Chan_DisparityR_Y: return {Chan_DisparityR_X, Chan_DisparityR_Y};
    default: return PlanarIop::getPlaneFromChannel(z);
    }
}

bool B_MultiSample::fetchInput(Image& input)
{
    // With rgba selected, a Source that has just rgb is accepted. Any other selection has to be
    // present in full.
    ChannelSet const test = _channels == ChannelSet::rgba() ? ChannelSet::rgb() : _channels;
    Qv::Image::Op* const op = this->input(kSourceInput, 0);
    Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
    std::string const missing = GetChannelMissingErrorMessage("Source", "selected channels");
    if (source == nullptr || !source->channels().contains(test)) {
        error(missing);
        return false;
    }
    // The fetch covers the Source's whole box, not just the plane's, because a hole may be filled
    // from samples far away. A false result sets no error here, and render relies on that to tell
    // a Source too small to fill from a missing one.
    if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, input, inputNumber(kSourceInput, 0), source->info().box(),
                                           _channels)) {
        return false;
    }
    if (!dataIsOnCPU(input)) {
        error(missing);
        return false;
    }
    return true;
}

bool B_MultiSample::fetchMatte(int mode, int matteInput, char const* name, Image& matte, Image const& input)
{
    // The mode decides both the input and the channels. The matte that results has one channel and
    // the bounds of input, whatever the size of the image it came from.
    int const n = getMaskInput(mode, matteInput);
    ChannelSet const channels = getMaskChannels(mode);
    Qv::Image::Op* const op = this->input(n, 0);
    Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
    std::string const missing = GetMaskMissingErrorMessage(name);
    if (source == nullptr || channels.empty() || !source->channels().contains(channels)) {
        error(missing);
        return false;
    }
    Image fetched;
    if (n == kSourceInput && channels == ChannelSet(Qv::Image::Chan_Alpha) && _channels.contains(channels)) {
        // The Source's alpha was fetched with the input, over the same box: it is read there, not fetched again.
        matte = getReformattedMask(ChannelOf(input, ChannelIndex(_channels, Qv::Image::Chan_Alpha)), input.bounds());
    } else if (Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, fetched, inputNumber(n, 0), source->info().box(),
                                                 channels)) {
        if (!dataIsOnCPU(fetched)) {
            error(missing);
            return false;
        }
        // The weights add up to 1, so white stays 1; a pixel of (1, 0.5, 0) gives 0.299 + 0.2935 =
        // 0.5925.
        if (useMaskLuminance(mode)) {
            fetched = KRP::Common::Mono(fetched, kLuminance, true);
        }
        matte = getReformattedMask(fetched, input.bounds());
    } else {
        // Nothing to fetch (the input's box is too small): no data anywhere, as outside a smaller box.
        checkInterrupted();
        matte = MakeLike(input.bounds(), 1, input);
        KRP::Common::Zero(matte);
    }
    // The inversion comes last, so it also applies to the places without data: a matte that could
    // not be fetched is 0 everywhere and becomes 1 everywhere in an inverted mode.
    if (invertMask(mode)) {
        matte = KRP::Common::Invert(matte);
    }
    return true;
}

bool B_MultiSample::fetchSample(Image& weights, Image const& input)
{
    // Without a sample mode every pixel counts as a sample at full weight.
    if (_sample == 0) {
        weights = MakeLike(input.bounds(), 1, input);
        KRP::Common::Set(weights, 1.0f);
        return true;
    }
    return fetchMatte(_sample, kSampleInput, "Sample", weights, input);
}

bool B_MultiSample::fetchMask(Image& mask, Image const& input)
{
    if (!fetchMatte(_mask, kMaskInput, "Mask", mask, input)) {
        return false;
    }
    // A mask value that is not a number would mix a non-number into the result: it keeps the Source instead.
    // The matte may still share the host's plane, so the replacement works on a copy.
    Image finite = MakeLike(mask.bounds(), 1, mask);
    KRP::Common::Copy(mask, finite);
    KRP::Common::ReplaceInvalidValues(finite, 0.0f);
    mask = finite;
    return true;
}

void B_MultiSample::renderStripe(Qv::Image::ImagePlane& plane)
{
    renderGuarded([&] { render(plane); });
}

void B_MultiSample::passSourceThrough(Qv::Image::ImagePlane& plane)
{
    // The Source is not null here: fetchInput fails without an error only after it has found one.
    Qv::Image::Iop* const source = input(kSourceInput, 0)->iop();
    Qv::Image::ImagePlane sourcePlane(plane.bounds(), false, plane.channels() & _channels);
    source->fetchPlane(sourcePlane);
    checkInterrupted();
    ClearPlane(plane);
    Qv::Image::Box const& box = plane.bounds();
    // Channels of the plane that are not selected keep the zero from the clearing above. The two
    // planes can number a channel differently, as when the plane holds a vector pair and one
    // component is selected, so each index is looked up in its own plane.
    sourcePlane.channels().forEach([&](Qv::Image::Channel z) {
        for (int y = box.y(); y < box.t(); ++y) {
            for (int x = box.x(); x < box.r(); ++x) {
                plane.writableAt(x, y, plane.chanNo(z)) = sourcePlane.at(x, y, sourcePlane.chanNo(z));
            }
        }
    });
}

void B_MultiSample::render(Qv::Image::ImagePlane& plane)
{
    // The host hands the plane out uncleared (writesEveryPixel): every road below that returns normally
    // writes each of its samples, and the host clears it after a render that fails or is aborted.
    if (fillsAsSourceRowsCome() && renderFromSourceRows(plane)) {
        // True also covers a failed matte fetch, which leaves the plane cleared. False means the
        // plane has not been touched, and the road below fetches the Source whole.
        return;
    }
    int const maskMode = _mask;
    Image input, weights, mask;
    if (!fetchInput(input)) {
        // An interruption is ruled out first, as it can also make the fetch fail and would
        // otherwise be taken for a Source of one pixel.
        checkInterrupted();
        if (!hasError() && !plane.bounds().empty()) {
            // A Source of one pixel: nothing to fill it from, so it stays as it is.
            passSourceThrough(plane);
        }
        return;
    }
    if (!fetchSample(weights, input) || (maskMode > 0 && !fetchMask(mask, input))) {
        checkInterrupted();
        ClearPlane(plane);
        return;
    }

    // The fetches above use the CPU context in either case; the choice of device concerns the fill
    // and the merge.
    Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
    KRP::Compute::AutoContextThreadBinder const binder(context);
    BufferManager manager(context->device(0), cpuContext->device(0));
    checkInterrupted();
    // Left empty, so that fillPass runs the fill on the fetched images.
    std::optional<KRP::PictureBuilder::PullPushFromRows> noRows;
    fillPlane(plane, manager, input, weights, maskMode > 0 ? &mask : nullptr, noRows);
}

void B_MultiSample::fillPlane(Qv::Image::ImagePlane& plane, BufferManager& manager, Image const& input,
                              Image const& weights, Image const* mask,
                              std::optional<KRP::PictureBuilder::PullPushFromRows>& fromRows)
{
    // If the plane matches the fill exactly, the result is written straight into its memory and
    // needs no copy at the end.
    bool const intoPlane = takesTheFill(plane, input);
    Image result = resultFor(plane, input, intoPlane);
    checkInterrupted();
    try {
        fillPass(manager, input, weights, mask, result, fromRows ? &*fromRows : nullptr);
    } catch (...) {
        // An aborted render leaves here and is not run a second time.
        checkInterrupted();
        // The fill from rows holds scratch images of the manager: it goes before the manager drops them.
        fromRows.reset();
        manager.resetToCPU(true);
        // The second run goes without the rows: by now input holds the whole Source, so the
        // ordinary fill can start from it. A failure of this run is not caught here and goes to
        // the caller.
        fillPass(manager, input, weights, mask, result);
    }
    checkInterrupted();
    if (!intoPlane) {
        deliver(plane, result);
    }
}

bool B_MultiSample::takesTheFill(Qv::Image::ImagePlane const& plane, Image const& input) const
{
    // Both have to match. A plane with one component more than the selection, or with a box one
    // row larger, gets a separate result and is written by deliver.
    return plane.channels() == _channels && BoxToRect(plane.bounds()) == input.bounds();
}

Image B_MultiSample::resultFor(Qv::Image::ImagePlane& plane, Image const& input, bool intoPlane) const
{
    if (intoPlane) {
        // The image returned has to share the plane's pixels, since nothing is copied back
        // afterwards; the plane is therefore made writable before it is wrapped.
        plane.makeWritable();
        return Zelkor::KRPSupport::PlaneToKRPImage(plane);
    }
    return MakeLike(input.bounds(), input.channels(), input);
}

void B_MultiSample::deliver(Qv::Image::ImagePlane& plane, Image const& result)
{
    // The plane may hold channels that are not selected (the other component of a vector field) or reach
    // beyond the result: those samples are zero.
    ClearPlane(plane);
    transferToOutput(plane, result, _channels);
}

void B_MultiSample::fillPass(BufferManager& manager, Image const& input, Image const& weights, Image const* mask,
                             Image& result, KRP::PictureBuilder::PullPushFromRows* fromRows) const
{
    // Every image the pass uses is registered anew on each run: a reset to the CPU drops what the manager
    // held, so a rerun starts again from the fetched images.
    BufferManagedImage const source(manager, input);
    BufferManagedImage const sampleWeights(manager, weights);
    BufferManagedImage const filled(manager, result);
    // This fill has already taken the Source's values row by row, so it needs just the weights and
    // a place for the result.
    if (fromRows != nullptr) {
        fromRows->process(sampleWeights.get(), filled.get());
    } else {
        KRP::PictureBuilder::PullPush(manager, getCodeGenFlags()).process(source.get(), sampleWeights.get(),
                                                                          filled.get());
    }
    checkInterrupted();
    if (mask != nullptr) {
        BufferManagedImage const matte(manager, *mask);
        // Merges in place over the finished fill: 1 in the matte keeps the fill and 0 the Source.
        // With a matte of 0.25, a fill of 8 and a Source of 4 the pixel becomes 2 + 3 = 5.
        KRP::Common::MattedMergeUnsafe(filled.get(), source.get(), matte.get(), filled.get());
    }
    // If the manager worked on memory of its own, for example on the GPU, the pixels are brought
    // back. If it worked on result directly, they are already there.
    if (!filled.get().sharesPixelsWith(result)) {
        result.copyFrom(filled.get());
    }
}

bool B_MultiSample::fillsAsSourceRowsCome() const
{
    // The fill from rows runs on the CPU context, so a GPU render takes the other road.
    if (useGPU && gpuContext) {
        return false;
    }
    Qv::Image::Op* const op = input(kSourceInput, 0);
    Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
    if (source == nullptr || dynamic_cast<Qv::Image::PlanarIop*>(source) != nullptr) {
        return false;
    }
    // The same test as in fetchInput: a Source that fails it goes down the other road, where the
    // error is reported.
    ChannelSet const test = _channels == ChannelSet::rgba() ? ChannelSet::rgb() : _channels;
    Qv::Image::Box const& box = source->info().box();
    // Inverted Source alpha would be read from the input image when alpha is selected, but the
    // weights are prepared before the first row has arrived, while that image is still unfilled.
    // Plain Source alpha can be read from each row as it comes and needs no such exception.
    bool const sourceAlphaSelected = _channels.contains(Qv::Image::Chan_Alpha);
    // A box of 1x1 is turned away and one of 1x5 is taken; an empty box is turned away as well.
    return source->channels().contains(test) && (box.w() > 1 || box.h() > 1) && box.w() > 0 && box.h() > 0 &&
           !(_sample == 2 && sourceAlphaSelected);
}

bool B_MultiSample::renderFromSourceRows(Qv::Image::ImagePlane& plane)
{
    // Relies on fillsAsSourceRowsCome having found a Source that is not null.
    Qv::Image::Iop* const source = input(kSourceInput, 0)->iop();
    Qv::Image::Box const box = source->info().box();
    Qv::Image::ImagePlane sourcePlane(box, false, _channels, _channels.size());
    // The samples are undefined until the bands have taken their rows. The image below shares this
    // memory, so sourcePlane has to live as long as input is in use.
    sourcePlane.makeWritableForOverwrite();
    Image const input = Zelkor::KRPSupport::PlaneToKRPImage(sourcePlane);
    if (!dataIsOnCPU(input)) {
        return false;
    }
    // Sample mode "Source Alpha" with alpha selected reads the weights from the Source's rows as they come.
    int const alpha = ChannelIndex(_channels, Qv::Image::Chan_Alpha);
    // If the Source has no alpha this is false, and fetchSample then reports the missing channel.
    bool const weightsAreSourceAlpha = _sample == 1 && _channels.contains(Qv::Image::Chan_Alpha) &&
                                       source->channels().contains(Qv::Image::Chan_Alpha);
    Image weights;
    if (weightsAreSourceAlpha) {
        weights = ChannelOf(input, alpha);
    } else if (!fetchSample(weights, input)) {
        checkInterrupted();
        ClearPlane(plane);
        return true;
    } else if (!weights.deviceView().rowsContiguous()) {
        // The bands get a plain pointer to each row of weights, which works only if the samples of
        // a row lie next to each other.
        Image contiguous = MakeLike(weights.bounds(), 1, weights);
        KRP::Common::Copy(weights, contiguous);
        weights = contiguous;
    }
    checkInterrupted();

    KRP::Compute::AutoContextThreadBinder const binder(cpuContext);
    BufferManager manager(cpuContext->device(0), cpuContext->device(0));
    // Declared after the manager so that it is destroyed before it, as it holds scratch images of
    // the manager.
    std::optional<KRP::PictureBuilder::PullPushFromRows> fill;
    fill.emplace(manager, input, 1, getCodeGenFlags());
    std::vector<Qv::Image::Channel> const channels = _channels.channels();
    KRP::Kernel::ImageView const weightRows = weights.deviceView();
    // The bands go out in order to one worker per thread, each taking the next band when done with one: the
    // bands shrink towards the bottom, so the workers finish close together.
    std::atomic<int> nextBand{0};
    // With 6 bands on 16 threads there are 6 workers, with 40 bands there are 16.
    int const workers = std::min(fill->bandCount(), tbb::this_task_arena::max_concurrency());
    // Isolation keeps a thread that waits inside this loop, for instance in a Source that runs a
    // loop of its own, from picking up unrelated outer tasks in the meantime.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(0, workers, [&](int) {
            // Each worker has its own row and pointer list, reused for all its rows, so the
            // workers share just the band counter.
            Qv::Image::Row row(box.x(), box.r());
            std::vector<float const*> values(channels.size());
            // The atomic increment gives each band to exactly one worker. A worker stops when the
            // number it draws is past the last band.
            for (int b = nextBand++; b < fill->bandCount(); b = nextBand++) {
                KRP::PictureBuilder::PullPushFromRows::Band band = fill->band(b);
                auto const [first, end] = fill->bandRows(b);
                for (int j = first; j < end; ++j) {
                    if (aborted()) {
                        // Ends this worker alone; the others stop at their own next test. The
                        // bands are then incomplete, so the interruption check after the loop has
                        // to come before the fill is used.
                        return;
                    }
                    int const y = box.y() + j;
                    source->get(y, box.x(), box.r(), _channels, row);
                    for (std::size_t c = 0; c < channels.size(); ++c) {
                        // A row is indexed by absolute x. With a box that starts at x = 100,
                        // adding 100 gives the pointer to its first pixel.
                        values[c] = row[channels[c]] + box.x();
                    }
                    float const* const weightRow =
                        weightsAreSourceAlpha ? values[static_cast<std::size_t>(alpha)] : weightRows.row<float>(y);
                    // No row number is passed, so the rows of a band have to be handed over from
                    // first to end without a gap.
                    band.take(values.data(), &weightRow);
                }
            }
        });
    });
    checkInterrupted();
    Image mask;
    // The mask is fetched only now because it may be the Source's alpha read from input, which is
    // complete once all the bands are done.
    if (_mask > 0 && !fetchMask(mask, input)) {
        checkInterrupted();
        ClearPlane(plane);
        return true;
    }
    fillPlane(plane, manager, input, weights, _mask > 0 ? &mask : nullptr, fill);
    return true;
}

} // namespace Zelkor::Binoq
