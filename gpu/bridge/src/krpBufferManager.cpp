/*
 * Keeps named scratch images and tuples on a target device and carries on with the CPU when that
 * device fails. Steps that allocate or transfer run through guarded, which on an exception warns,
 * moves the stored images to the CPU and repeats the step there; _currentDevice tells each step
 * where to allocate. The move copies a shared memory block once and remembers the old one while a
 * caller still holds it, so that resolve can turn such an image into its CPU counterpart.
 * resetToCPU drops the entries instead, and device images kept from before it are refused.
 */
#include "bridge/krpBufferManager.h"

#include "zkSubImageTile.h"

#include "core/zkDeviceException.h"
#include "core/zkException.h"
#include "core/zkThrow.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

namespace KRP::Utils::BufferManagement {

namespace {

char const* const kOutOfMemoryWarning = "Warning: not enough memory on GPU, switching to CPU.";
char const* const kResetWarning = "Warning: switching to CPU.";

// The least alignment of a CPU block that replaces a device block; a stricter alignment of the old
// block is kept.
constexpr Zelkor::Device::Alignment kBlockAlignment = 64;

KRP::Image::LayoutSpec const kStandardSpec{KRP::Image::kPlanar, 1, 0};

Zelkor::Device::MemoryDomain Buffer() { return Zelkor::Device::kBufferMemoryDomain; }

bool IsOn(KRP::Image::Image const& image, KRP::Compute::Device* device)
{
    return image.device() == static_cast<Zelkor::Device::DeviceBase*>(device);
}

// Counts four bytes a sample whatever the type, in floating point so that large products do not
// overflow an int. It serves the printed statistics only: 1920 x 1080 with 4 channels gives
// 33,177,600 bytes.
float BytesOf(KRP::Image::Image const& image)
{
    Rect const& b = image.bounds();
    return static_cast<float>(b.width()) * static_cast<float>(b.height()) * static_cast<float>(image.channels()) *
           4.0f;
}

void PrintImageParts(std::ostream& out, KRP::Image::Image const& image)
{
    Rect const& b = image.bounds();
    out << "[ " << b.x << ", " << b.y << ", " << b.r << ", " << b.t << "]"
        << ", " << KRP::Pixel::DataEnumToString(image.type()) << ", " << image.channels() << " components";
}

std::string FailureWarning(Zelkor::Base::Exception const& failure)
{
    std::string const text = failure.formatMessageFromInfo("UserMessage");
    return "Warning: GPU failed, switching to CPU: " + (text.empty() ? std::string("unknown error.") : text);
}

// The memory block an image's pixels lie in, or null (no pixels, or memory no handle owns).
Zelkor::Device::MemoryHandle const* BlockOf(KRP::Image::Image const& image)
{
    // The tile is asked for only when there are pixels. The result owns nothing, so while it
    // serves as a map key something else must hold the handle, or a later block could take the
    // same address.
    return image.hasPixels() ? image.firstTile().memoryHandle().get() : nullptr;
}

// Whether every sample that layout addresses is one that carrier addresses at the same byte offset from the
// block's start (both address the block from its start).
bool Covers(KRP::Image::Layout const& carrier, KRP::Image::Layout const& layout)
{
    // Equal byte steps put sample (x, y, component) at the same offset in both layouts, so
    // comparing the extents is enough. With steps of 4, 400 and 20000 bytes, a carrier of 100 x 50
    // with 3 components covers a 60 x 20 layout with 1 component: its last sample lies at 59 x 4 +
    // 19 x 400 = 7836, which the carrier addresses too.
    return carrier.type == layout.type && carrier.column.bytes == layout.column.bytes &&
           carrier.row.bytes == layout.row.bytes && carrier.component.bytes == layout.component.bytes &&
           layout.components <= carrier.components && layout.bounds.width() <= carrier.bounds.width() &&
           layout.bounds.height() <= carrier.bounds.height();
}

std::int64_t SamplesOf(KRP::Image::Layout const& layout)
{
    // Widened before the first multiplication: 50000 x 50000 is 2,500,000,000, more than a 32-bit
    // int holds.
    return std::int64_t(layout.bounds.width()) * layout.bounds.height() * layout.components;
}

[[noreturn]] void RefuseStale(char const* why)
{
    Zelkor::Base::Exception failure;
    failure.decorate("UserMessage", std::string("A scratch image was used after the render switched to the CPU: ") + why);
    ZK_THROW(failure);
}

} // namespace

// Work starts on the target device. When target and cpu are the same device, a later move finds
// nothing to copy.
BufferManager::BufferManager(KRP::Compute::Device& target, KRP::Compute::Device& cpu)
    : _targetDevice(&target), _cpuDevice(&cpu), _currentDevice(&target)
{
}

BufferManager::~BufferManager() = default;

// Runs step, and after an exception falls back to the CPU and runs it once more. The second run is
// outside the try block, so its failure reaches the caller, as does a failure of the fallback
// itself. A step must therefore be repeatable: it has to read _currentDevice when it runs, not a
// device captured earlier, and must leave the stored entries usable when it throws halfway.
// decltype(auto) passes on the reference that the step returns.
template <class Step>
decltype(auto) BufferManager::guarded(Step&& step)
{
    try {
        return step();
    } catch (Zelkor::Device::OutOfMemoryException const&) {
        fallBack(kOutOfMemoryWarning);
    } catch (Zelkor::Base::Exception const& failure) {
        fallBack(FailureWarning(failure));
    } catch (...) {
        // Nothing is known about a foreign exception, so an undecorated one is passed to build the
        // warning in the same way.
        fallBack(FailureWarning(Zelkor::Base::Exception()));
    }
    return step();
}

void BufferManager::fallBack(std::string const& warning)
{
    std::cout << warning << std::endl;
    moveEverythingToCPU();
}

// Answers null for an unknown name, which lets a caller tell a missing entry from a stored empty
// image; getImage answers an empty image in both cases.
KRP::Image::Image* BufferManager::findImage(std::string const& name)
{
    auto const it = _images.find(name);
    return it == _images.end() ? nullptr : &it->second;
}

ImageTuple* BufferManager::findImageTuple(std::string const& name)
{
    auto const it = _tuples.find(name);
    return it == _tuples.end() ? nullptr : &it->second;
}

bool BufferManager::hasImageNamed(std::string const& name) const { return _images.count(name) != 0; }

bool BufferManager::hasImageTupleNamed(std::string const& name) const { return _tuples.count(name) != 0; }

KRP::Image::Image const& BufferManager::getImage(std::string const& name) const
{
    auto const it = _images.find(name);
    return it == _images.end() ? _emptyImage : it->second;
}

ImageTuple const& BufferManager::getImageTuple(std::string const& name) const
{
    auto const it = _tuples.find(name);
    return it == _tuples.end() ? _emptyTuple : it->second;
}

KRP::Image::Image BufferManager::getImage(std::string const& name, Rect const& rect) const
{
    auto const it = _images.find(name);
    return it == _images.end() ? _emptyImage : getSubImage(it->second, rect);
}

ImageTuple BufferManager::getImageTuple(std::string const& name, Rect const& rect) const
{
    auto const it = _tuples.find(name);
    return it == _tuples.end() ? _emptyTuple : getSubImageTuple(it->second, rect);
}

ImageTuple BufferManager::getImageTuple(std::string const& name, std::vector<Rect> const& rects) const
{
    auto const it = _tuples.find(name);
    return it == _tuples.end() ? _emptyTuple : getSubImageTuple(it->second, rects);
}

KRP::Image::Image BufferManager::getSubImage(KRP::Image::Image const& image, Rect const& rect)
{
    Rect const& bounds = image.bounds();
    // A rectangle larger than the image in either direction gives an empty image rather than a
    // clipped one: 200 x 50 over bounds of 100 x 100 fails on the width. Otherwise the result is a
    // view on the same pixels, not a copy.
    if (rect.width() > bounds.width() || rect.height() > bounds.height()) return {};
    if (rect.isEmpty() || !image.hasPixels()) return {};
    return KRP::Image::Image(Zelkor::KRPSupport::SubImageTile(image, rect));
}

ImageTuple BufferManager::getSubImageTuple(ImageTuple const& tuple, Rect const& rect)
{
    ImageTuple views;
    views.reserve(static_cast<int>(tuple.size()));
    // An image that yields no view still adds an empty one, so indices in the result match those
    // of the tuple.
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) views.add(getSubImage(tuple[i], rect));
    return views;
}

ImageTuple BufferManager::getSubImageTuple(ImageTuple const& tuple, std::vector<Rect> const& rects)
{
    // Rectangle i belongs to image i. Surplus rectangles are ignored, but too few would be read
    // past the end below.
    ZK_ASSERT(rects.size() >= tuple.size());
    ImageTuple views;
    views.reserve(static_cast<int>(tuple.size()));
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i)
        views.add(getSubImage(tuple[i], rects[static_cast<std::size_t>(i)]));
    return views;
}

int BufferManager::numberOfImagesOnDevice(KRP::Compute::Device* device) const
{
    int count = 0;
    for (auto const& [name, image] : _images)
        if (IsOn(image, device)) ++count;
    for (auto const& [name, tuple] : _tuples)
        for (int i = 0; i < static_cast<int>(tuple.size()); ++i)
            if (IsOn(tuple[i], device)) ++count;
    return count;
}

int BufferManager::memoryUsageInMB(KRP::Compute::Device* device) const
{
    float bytes = 0.0f;
    for (auto const& [name, image] : _images)
        if (IsOn(image, device)) bytes += BytesOf(image);
    for (auto const& [name, tuple] : _tuples)
        for (int i = 0; i < static_cast<int>(tuple.size()); ++i)
            if (IsOn(tuple[i], device)) bytes += BytesOf(tuple[i]);
    // Truncated, not rounded: 33,177,600 bytes are 31.64 MB and print as 31. Entries that share a
    // block are each counted in full, so the sum can exceed the memory really held.
    return static_cast<int>(bytes * (1.0f / 1048576.0f));
}

void BufferManager::info() const
{
    // Once work has moved to the CPU, or when the target is the CPU itself, a separate GPU figure
    // would say nothing.
    if (_currentDevice != _cpuDevice)
        std::cout << "[BufferManager] -> GPU [" << memoryUsageInMB(_targetDevice) << " MB] , CPU ["
                  << memoryUsageInMB(_cpuDevice) << " MB]" << std::endl;
    else
        std::cout << "[BufferManager] -> CPU [" << memoryUsageInMB(_cpuDevice) << "]" << std::endl;
}

void BufferManager::printDeviceSection(char const* title, KRP::Compute::Device* device) const
{
    std::cout << title << std::endl;
    std::cout << "Images: " << numberOfImagesOnDevice(device) << " (approx " << memoryUsageInMB(device) << " MB)"
              << std::endl;
    for (auto const& [name, image] : _images) {
        if (!IsOn(image, device)) continue;
        std::cout << "\t\"" << name << "\" -> ";
        PrintImageParts(std::cout, image);
        std::cout << std::endl;
    }
    std::cout << "----------------------- in tuples:" << std::endl;
    for (auto const& [name, tuple] : _tuples)
        for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
            // A tuple may have images on both devices, so each image is tested by itself and
            // printed with its index.
            if (!IsOn(tuple[i], device)) continue;
            std::cout << "\t\"" << name << "\" [" << i << "]-> ";
            PrintImageParts(std::cout, tuple[i]);
            std::cout << std::endl;
        }
}

void BufferManager::detailedInfo() const
{
    std::cout << "===== BufferManager =====" << std::endl;
    if (_currentDevice != _cpuDevice) printDeviceSection("-- GPU", _targetDevice);
    printDeviceSection("-- CPU", _cpuDevice);
    std::cout << "=========================" << std::endl;
}

// An existing entry of that name is replaced by an empty image.
KRP::Image::Image& BufferManager::addImage(std::string const& name) { return _images[name] = KRP::Image::Image(); }

KRP::Image::Image& BufferManager::addImage(std::string const& name, Rect const& bounds, int components,
                                           KRP::Pixel::DataEnum type)
{
    return addImage(name, KRP::Image::Info(bounds, components, type), kStandardSpec, 0, Buffer());
}

KRP::Image::Image& BufferManager::addImage(std::string const& name, KRP::Image::Info const& info,
                                           KRP::Image::LayoutSpec const& spec, unsigned flags,
                                           Zelkor::Device::MemoryDomain domain)
{
    // The explicit return type matters: without it the lambda would return a copy, and the caller
    // would not get the stored entry.
    return guarded([&]() -> KRP::Image::Image& {
        // The image is made completely before the entry is touched, so a failed allocation leaves
        // an earlier image of that name in place for the fallback to move.
        KRP::Image::Image image(info, _currentDevice, spec, flags, domain);
        return _images[name] = image;
    });
}

KRP::Image::Image& BufferManager::setImage(std::string const& name, KRP::Image::Image const& image)
{
    // Resolved outside guarded, so that a stale image throws straight to the caller instead of
    // being taken for a device failure that moves everything to the CPU.
    KRP::Image::Image const current = resolve(image);
    return guarded([&]() -> KRP::Image::Image& {
        // Resolved again because a fallback may have moved the block of current between the two
        // runs. If the image shares its block with a stored entry and the first transfer fails,
        // that block is copied to the CPU, and the second run finds the copy here instead of the
        // retired device block. The copy held in current keeps the old block known to the manager
        // until then.
        KRP::Image::Image moved = resolve(current).distributeTo(_currentDevice, Buffer());
        return _images[name] = moved;
    });
}

ImageTuple& BufferManager::storeTuple(std::string const& name, ImageTuple&& tuple)
{
    return _tuples[name] = std::move(tuple);
}

ImageTuple& BufferManager::addImageTuple(std::string const& name, int n) { return storeTuple(name, ImageTuple(n)); }

ImageTuple& BufferManager::addImageTuple(std::string const& name, Rect const& bounds, int components, int n,
                                         KRP::Pixel::DataEnum type)
{
    return addImageTuple(name, n, KRP::Image::Info(bounds, components, type), kStandardSpec, 0, Buffer());
}

ImageTuple& BufferManager::addImageTuple(std::string const& name, int n, KRP::Image::Info const& info,
                                         KRP::Image::LayoutSpec const& spec, unsigned flags,
                                         Zelkor::Device::MemoryDomain domain)
{
    return guarded([&]() -> ImageTuple& {
        return storeTuple(name, ImageTuple(info, *_currentDevice, n, spec, flags, domain));
    });
}

ImageTuple& BufferManager::addImageTuple(std::string const& name, std::vector<Rect> const& bounds, int components,
                                         KRP::Pixel::DataEnum type, KRP::Image::LayoutSpec const& spec,
                                         unsigned flags, Zelkor::Device::MemoryDomain domain)
{
    return guarded([&]() -> ImageTuple& {
        // Built in a local tuple: when the third of five allocations fails, the first two are
        // released and the second run starts again from none.
        ImageTuple tuple;
        tuple.reserve(static_cast<int>(bounds.size()));
        for (Rect const& rect : bounds)
            tuple.add(KRP::Image::Image(KRP::Image::Info(rect, components, type), _currentDevice, spec, flags, domain));
        return storeTuple(name, std::move(tuple));
    });
}

ImageTuple& BufferManager::setImageTuple(std::string const& name, ImageTuple const& tuple)
{
    ImageTuple const current = resolve(tuple);
    return guarded([&]() -> ImageTuple& {
        // The entry is replaced before its images are transferred in place. If a transfer fails
        // halfway, the fallback finds the partly moved tuple among the entries, and the second run
        // overwrites it with freshly resolved images.
        ImageTuple& stored = (_tuples[name] = resolve(current));
        stored.distributeTo(*_currentDevice, Buffer());
        return stored;
    });
}

ImageTuple& BufferManager::setImageInImageTuple(std::string const& name, KRP::Image::Image const& image, int index)
{
    // Checked before guarded, so a bad index does not set off a move to the CPU. The upper bound
    // keeps index + 1 below from overflowing. An existing tuple is never enlarged; the index must
    // already lie in it.
    ZK_ASSERT(index >= 0 && index < std::numeric_limits<int>::max());
    auto const it = _tuples.find(name);
    if (it != _tuples.end()) ZK_ASSERT(it->second.isInRange(index));
    KRP::Image::Image const current = resolve(image);
    return guarded([&]() -> ImageTuple& {
        KRP::Image::Image moved = resolve(current).distributeTo(_currentDevice, Buffer());
        auto found = _tuples.find(name);
        // A missing tuple is made just long enough: index 3 creates four images, of which 0 to 2
        // stay empty.
        if (found == _tuples.end()) found = _tuples.emplace(name, ImageTuple(index + 1)).first;
        found->second[index] = moved;
        return found->second;
    });
}

// Transfers to the current device, which after a fallback is the CPU despite the name. No second
// attempt is needed, because the fallback has itself moved this entry; the iterator stays valid,
// since that move assigns to entries and neither adds nor erases one. For an unknown name the
// answer is the shared empty image, which must not be written, as getImage hands out the same one.
KRP::Image::Image& BufferManager::loadImageToTargetDevice(std::string const& name)
{
    auto const it = _images.find(name);
    if (it == _images.end()) return _emptyImage;
    try {
        it->second = it->second.distributeTo(_currentDevice, Buffer());
    } catch (Zelkor::Device::OutOfMemoryException const&) {
        fallBack(kOutOfMemoryWarning);
    } catch (Zelkor::Base::Exception const& failure) {
        fallBack(FailureWarning(failure));
    } catch (...) {
        fallBack(FailureWarning(Zelkor::Base::Exception()));
    }
    return it->second;
}

ImageTuple& BufferManager::loadImageTupleToTargetDevice(std::string const& name)
{
    auto const it = _tuples.find(name);
    if (it == _tuples.end()) return _emptyTuple;
    try {
        it->second.distributeTo(*_currentDevice, Buffer());
    } catch (Zelkor::Device::OutOfMemoryException const&) {
        fallBack(kOutOfMemoryWarning);
    } catch (Zelkor::Base::Exception const& failure) {
        fallBack(FailureWarning(failure));
    } catch (...) {
        fallBack(FailureWarning(Zelkor::Base::Exception()));
    }
    return it->second;
}

// There is no fallback from the CPU, so an exception passes to the caller. The current device does
// not change: new images still go to the target, and loading brings this one back.
KRP::Image::Image& BufferManager::unloadImageFromTargetDevice(std::string const& name)
{
    auto const it = _images.find(name);
    if (it == _images.end()) return _emptyImage;
    it->second = it->second.distributeTo(_cpuDevice, Buffer());
    return it->second;
}

ImageTuple& BufferManager::unloadImageTupleFromTargetDevice(std::string const& name)
{
    auto const it = _tuples.find(name);
    if (it == _tuples.end()) return _emptyTuple;
    it->second.distributeTo(*_cpuDevice, Buffer());
    return it->second;
}

void BufferManager::distributeToCPU(bool warn)
{
    if (warn) std::cout << kOutOfMemoryWarning << std::endl;
    moveEverythingToCPU();
}

// The pointers lead into the entries themselves, so they hold only until an entry or a tuple's
// image is added or removed.
std::vector<KRP::Image::Image*> BufferManager::storedImages()
{
    std::vector<KRP::Image::Image*> stored;
    for (auto& [name, image] : _images) stored.push_back(&image);
    for (auto& [name, tuple] : _tuples)
        for (int i = 0; i < static_cast<int>(tuple.size()); ++i) stored.push_back(&tuple[i]);
    return stored;
}

void BufferManager::moveEverythingToCPU()
{
    // Switched before any copy, so that even if the move fails partway, later steps allocate on
    // the CPU.
    _currentDevice = _cpuDevice;
    // Every block of device memory is copied once, with all the entries over it, so that entries which share
    // pixels on the device (views, tuples built from stored images) share them on the CPU too.
    std::map<Zelkor::Device::MemoryHandle const*, std::vector<KRP::Image::Image*>> blocks;
    for (KRP::Image::Image* image : storedImages()) {
        if (image->isEmpty() || IsOn(*image, _cpuDevice)) continue;
        // Images with an owned block are grouped by it; one whose memory no handle owns cannot
        // share that way and is transferred alone.
        if (Zelkor::Device::MemoryHandle const* block = BlockOf(*image))
            blocks[block].push_back(image);
        else
            *image = image->distributeTo(_cpuDevice, Buffer());
    }
    for (auto const& [block, views] : blocks) moveBlockToCPU(views);
}

// Copies one device block to the CPU and turns all entries over it to the new block. The new block
// has the old one's size, so each layout can be used unchanged at the same offsets. The old block
// is retired after the copying, because copies refuse a retired block.
void BufferManager::moveBlockToCPU(std::vector<KRP::Image::Image*> const& views)
{
    // Its own reference keeps the old block alive while the entries that held it are overwritten.
    Zelkor::Device::MemoryHandlePtr const from = views.front()->firstTile().memoryHandle();
    Zelkor::Device::Memory const& memory = from->memory();
    MovedBlock moved{from,
                     _cpuDevice->allocateHandle(memory.size, std::max(memory.alignment, kBlockAlignment)),
                     {}};
    // The largest views first: a view whose samples a copied one already holds needs no copy of its own.
    std::vector<KRP::Image::Image*> bySize = views;
    // Without this order pixels could be copied twice. An image of 100 x 100 x 4 has 40,000
    // samples and a 50 x 50 x 4 view with the same steps has 10,000: the image is copied first,
    // and the view then needs no copy. The other way round, the view's pixels would be copied once
    // for it and again with the image.
    std::stable_sort(bySize.begin(), bySize.end(), [](KRP::Image::Image const* a, KRP::Image::Image const* b) {
        return SamplesOf(a->firstTile().layout()) > SamplesOf(b->firstTile().layout());
    });
    std::vector<KRP::Image::Image> onCPU;
    onCPU.reserve(bySize.size());
    for (KRP::Image::Image const* view : bySize) {
        KRP::Image::Layout const& layout = view->firstTile().layout();
        // Made even for a view that needs no copy, since each entry has to point to the new block;
        // the positions here match those in bySize.
        onCPU.emplace_back(KRP::Image::Tile(layout, moved.to));
        bool const carried = std::any_of(moved.carried.begin(), moved.carried.end(),
                                         [&](KRP::Image::Layout const& c) { return Covers(c, layout); });
        if (carried) continue;
        onCPU.back().copyFrom(*view);
        // Recorded after the copy: resolve later relies on these layouts to know which pixels of
        // the new block were filled.
        moved.carried.push_back(layout);
    }
    // Only once every copy has succeeded do the entries change: a failed copy leaves them as they were.
    for (std::size_t i = 0; i < bySize.size(); ++i) *bySize[i] = onCPU[i];
    // An image over the old block that the caller kept is stale from here on: launches and copies refuse it.
    from->retire();
    // The old block is remembered only while an image outside the manager still holds it (this function's
    // two references aside); otherwise nothing can be resolved through it, and the device gets it back now.
    if (from->refCount() > 2) _movedBlocks.emplace(from.get(), std::move(moved));
}

// Translates an image from before a move into one that can be used now. Images without an owned
// block and those over a block the manager never moved or dropped come back as they are. An image
// over a dropped block throws, and one over a moved block gets the same layout on the CPU block.
KRP::Image::Image BufferManager::resolve(KRP::Image::Image const& image) const
{
    Zelkor::Device::MemoryHandle const* const block = BlockOf(image);
    if (block == nullptr) return image;
    if (_droppedBlocks.count(block) != 0)
        RefuseStale("its pixels were dropped with every other scratch image; make it again after the reset.");
    auto const it = _movedBlocks.find(block);
    if (it == _movedBlocks.end()) return image;
    KRP::Image::Layout const& layout = image.firstTile().layout();
    MovedBlock const& moved = it->second;
    // One copied layout must cover the image by itself. An image that spans two copied views is
    // refused even if together they hold its pixels.
    if (std::none_of(moved.carried.begin(), moved.carried.end(),
                     [&](KRP::Image::Layout const& c) { return Covers(c, layout); }))
        RefuseStale("it addresses pixels of the GPU that no scratch image held, so the move to the CPU left them.");
    return KRP::Image::Image(KRP::Image::Tile(layout, moved.to));
}

void BufferManager::refuseDropped(char const* kind, std::string const& name)
{
    Zelkor::Base::Exception failure;
    failure.decorate("UserMessage", std::string("The scratch ") + kind + " \"" + name +
                                        "\" was dropped when the render switched to the CPU; make it again.");
    ZK_THROW(failure);
}

// A single image that is refused makes the whole tuple fail.
ImageTuple BufferManager::resolve(ImageTuple const& tuple) const
{
    ImageTuple current;
    current.reserve(static_cast<int>(tuple.size()));
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) current.add(resolve(tuple[i]));
    return current;
}

// Drops the entries and continues on the CPU. The device blocks must be collected before clear, as
// the entries are what leads to them.
void BufferManager::resetToCPU(bool warn)
{
    if (warn) std::cout << kResetWarning << std::endl;
    // The dropped device blocks that an image outside the manager still holds are kept until the manager
    // ends, so that such an image is recognised (and refused) rather than mistaken for a later block at the
    // same address; the others go back to their device now.
    std::map<Zelkor::Device::MemoryHandle const*, Zelkor::Device::MemoryHandlePtr> dropped;
    // Blocks on the CPU are left out, so images a caller kept over those still pass resolve
    // unchanged.
    for (KRP::Image::Image* image : storedImages())
        if (Zelkor::Device::MemoryHandle const* block = BlockOf(*image); block && !IsOn(*image, _cpuDevice))
            dropped.emplace(block, image->firstTile().memoryHandle());
    // Blocks from earlier moves are now dropped too: their CPU copies go with the entries, so an
    // old image must be refused instead of resolved.
    for (auto const& [block, moved] : _movedBlocks) dropped.emplace(block, moved.from);
    _movedBlocks.clear();
    // Lets the managed image and tuple objects made before this point tell a dropped entry from
    // one that was merely removed.
    ++_resets;
    clear();
    for (auto& [block, handle] : dropped) {
        handle->retire();
        // One reference is the one held in the local map; a higher count means that an image
        // outside still uses the block. Holding the handle in _droppedBlocks also keeps its
        // address from being reused.
        if (handle->refCount() > 1) _droppedBlocks.emplace(block, std::move(handle));
    }
    // No entry is left to move, so this only switches the current device.
    moveEverythingToCPU();
}

void BufferManager::removeImage(std::string const& name) { _images.erase(name); }

void BufferManager::removeImageTuple(std::string const& name) { _tuples.erase(name); }

// Leaves the reset counter, the current device and the records of moved blocks alone, so a managed
// object whose entry goes this way answers an empty image instead of throwing.
void BufferManager::clear()
{
    _images.clear();
    _tuples.clear();
}

// Decimal digits from std::rand, which can repeat; the callers below test for a name in use.
std::string BufferManager::getRandomName() const
{
    std::ostringstream text;
    text << std::rand();
    return text.str();
}

// The name is not reserved: it stays unused only until the next image is added, so the caller
// should register it at once. Images and tuples are looked up separately, and the same digits may
// name one of each.
std::string BufferManager::getNewImageName() const
{
    std::string name = getRandomName();
    while (_images.count(name) != 0) name = getRandomName();
    return name;
}

std::string BufferManager::getNewImageTupleName() const
{
    std::string name = getRandomName();
    while (_tuples.count(name) != 0) name = getRandomName();
    return name;
}

} // namespace KRP::Utils::BufferManagement
