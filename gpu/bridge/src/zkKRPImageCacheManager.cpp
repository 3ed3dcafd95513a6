/*
 * Gives an operator an image cache that is set up through hidden knobs, and lets callers save,
 * load and free through it. The static helpers look for the manager on the first operator, so
 * operators with the same first operator share one cache. setImageCache() carries the device,
 * policy and limit into the cache. memoryFree() gives memory back on request, and an
 * AutoMemoryFreeDisabler switches that off for its lifetime. The hit, miss and write counters are
 * static, so they cover all managers together, and they count only for operators whose display
 * knob is on.
 */
#include "bridge/zkKRPImageCacheManager.h"

#include "bridge/zkZYKUtils.h"

#include "core/zkSizeToHumanReadableString.h"

#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"

#include <iostream>
#include <limits>

namespace Zelkor::KRPSupport {

using Zelkor::QLX::ImageManagement::CachePolicyEnum;
using Zelkor::QLX::ImageManagement::eCachePolicyNone;
using Zelkor::QLX::ImageManagement::ImageCache;

char const* const KRPImageCacheManager::kImageCachePolicyKnob = "imageCachePolicy";
char const* const KRPImageCacheManager::kImageCacheMemoryLimitKnob = "imageCacheMemoryLimit";
char const* const KRPImageCacheManager::kEnableImageCacheDisplayKnob = "enableImageCacheDisplay";
// The index in this null-terminated list lands in _policy and is cast to CachePolicyEnum, so the
// order has to agree with the enum values.
char const* const KRPImageCacheManager::kImageCachePolicyOptions[] = {"None", "LRU", "MRU", nullptr};

std::atomic<std::uint64_t> KRPImageCacheMonitor::_numCacheHits{0};
std::atomic<std::uint64_t> KRPImageCacheMonitor::_numCacheMisses{0};
std::atomic<std::uint64_t> KRPImageCacheMonitor::_numCacheWrites{0};

namespace {

constexpr std::uint64_t kFlagHidden = 0x400;

// The value of the display knob as the knob utilities read it: false for an operator without the knob.
bool DisplayKnobOn(Qv::Image::Op* op)
{
    return Zelkor::ZYKSupport::GetManagedKnobValue<bool>(op, KRPImageCacheManager::kEnableImageCacheDisplayKnob,
                                                         false, false);
}

} // namespace

KRPImageCacheManager::~KRPImageCacheManager() = default;

void KRPImageCacheManager::addKRPImageCacheKnobs(Qv::Image::Knob_Closure& f)
{
    using namespace Qv::Image;
    f.makeKnob(EnumerationKnobKind, IntStore, &_policy, kImageCachePolicyKnob, nullptr, kImageCachePolicyOptions);
    SetFlags(f, kFlagHidden);
    f.makeKnob(IntKnobKind, IntStore, &_memoryLimit, kImageCacheMemoryLimitKnob, nullptr, nullptr);
    SetFlags(f, kFlagHidden);
    f.makeKnob(BoolKnobKind, BoolStore, &_display, kEnableImageCacheDisplayKnob, nullptr, nullptr);
    SetFlags(f, kFlagHidden);
}

void KRPImageCacheManager::setImageCache(KRP::Compute::Device& device)
{
    _cache.setDevice(&device);
    // Set before the limit, because setMemoryLimit() evicts at once and goes by the policy.
    _cache.setPolicy(static_cast<CachePolicyEnum>(_policy));
    // A knob value of 1 or more is the limit in bytes; 0 or less falls back to the limit
    // KRPSettings gives for the device.
    unsigned long const limit = _memoryLimit >= 1 ? static_cast<unsigned long>(_memoryLimit)
                                                  : static_cast<unsigned long>(KRPSettings::GetMemoryLimit(device));
    _cache.setMemoryLimit(limit);
    if (_display) {
        _cache.memoryInfo();
        KRPImageCacheMonitor::Display();
    } else {
        // Clearing the counters while the display is off makes them start from zero once it is
        // switched on.
        KRPImageCacheMonitor::Reset();
    }
}

void KRPImageCacheManager::setEnableMemoryFree(bool enable)
{
    Qv::Image::Guard<Qv::Image::Lock> guard(_lock);
    _memoryFreeEnabled = enable;
}

bool KRPImageCacheManager::memoryFreeEnabled() const
{
    Qv::Image::Guard<Qv::Image::Lock> guard(_lock);
    return _memoryFreeEnabled;
}

void KRPImageCacheManager::beginMemoryFreeDisabled()
{
    Qv::Image::Guard<Qv::Image::Lock> guard(_lock);
    ++_memoryFreeDisablers;
    _memoryFreeEnabled = false;
}

void KRPImageCacheManager::endMemoryFreeDisabled()
{
    Qv::Image::Guard<Qv::Image::Lock> guard(_lock);
    // Disablers may overlap: with two active, the first to end leaves a count of 1 and freeing
    // stays off, and the second reaches 0 and turns it on again.
    if (--_memoryFreeDisablers == 0) _memoryFreeEnabled = true;
}

// The result tells whether a clear was issued, not how much it freed; memoryFree() measures that
// itself.
bool KRPImageCacheManager::freeLocked(unsigned long bytes)
{
    unsigned long const size = _cache.getMemorySize();
    if (size == 0) return false;
    // A request for the full size or more works under every policy, while a partial one needs an
    // eviction order and is refused under None. With 100 bytes stored, asking for 100 clears all,
    // and asking for 30 under LRU evicts towards less than 70.
    if (bytes >= size) {
        _cache.clear();
        return true;
    }
    if (_cache.getPolicy() == eCachePolicyNone) return false;
    _cache.clear(bytes);
    return true;
}

std::size_t KRPImageCacheManager::memoryFree(std::size_t bytes)
{
    if (bytes == 0) return 0;
    // Does not wait for a busy lock but reports that nothing was freed.
    if (!_lock.trylock()) return 0;
    if (!_memoryFreeEnabled) {
        _lock.unlock();
        return 0;
    }
    unsigned long const before = _cache.getMemorySize();
    bool const cleared = freeLocked(bytes);
    unsigned long const after = _cache.getMemorySize();
    _lock.unlock();
    if (cleared && _display) _cache.memoryInfo();
    // The cache has its own lock, so another thread can save between the two measurements. The
    // comparison keeps the unsigned difference from wrapping when the size has grown.
    return before > after ? before - after : 0;
}

std::size_t KRPImageCacheManager::memoryUsage() const { return _cache.getMemorySize(); }

bool KRPImageCacheManager::_memoryFree(unsigned long bytes) { return freeLocked(bytes); }

void KRPImageCacheManager::memoryInfo(std::vector<ImageCacheMemoryInfo>& list, void const*) const
{
    ImageCacheMemoryInfo record;
    // Casts across to the operator this object is also part of; null if it is not one.
    record.owner = dynamic_cast<Qv::Image::Op const*>(this);
    unsigned long const limit = _cache.getMemoryLimit();
    unsigned long const size = _cache.getMemorySize();
    int percentage = 0;
    if (limit != 0) {
        // Adding 0.5 before the cut rounds to the nearest percent: 2 of 3 bytes gives 67.17 and so
        // 67. The cap is needed because converting a double beyond the int range is undefined,
        // which a limit of 1 byte with a gigabyte stored would cause.
        double const p = static_cast<double>(size) * 100.0 / static_cast<double>(limit) + 0.5;
        percentage = p >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                : static_cast<int>(p);
    }
    record.values = {{"Max Size", Zelkor::Base::SizeToHumanReadableString(limit)},
                     {"Percentage Used", std::to_string(percentage)}};
    record.bytes = size;
    record.flag = 1;
    list.push_back(std::move(record));
}

KRPImageCacheManager* KRPImageCacheManager::Find(Qv::Image::Op* op)
{
    if (op == nullptr) return nullptr;
    Qv::Image::Op* const first = op->firstOp();
    return first ? dynamic_cast<KRPImageCacheManager*>(first) : nullptr;
}

void KRPImageCacheManager::SetImageCache(Qv::Image::Op* op, ContextPtr context)
{
    KRPImageCacheManager* const manager = Find(op);
    if (manager && context) manager->setImageCache(context->device(0));
}

ImageCache* KRPImageCacheManager::GetImageCache(Qv::Image::Op* op)
{
    KRPImageCacheManager* const manager = Find(op);
    return manager ? &manager->_cache : nullptr;
}

void KRPImageCacheManager::SaveToImageCache(Qv::Image::Op* op, int frame, int view, std::string const& name,
                                            Qv::Image::Hash const& hash, KRP::Image::Image const& image)
{
    KRPImageCacheManager* const manager = Find(op);
    if (manager == nullptr) return;
    bool const count = DisplayKnobOn(op);
    // Frame comes before view in the key, the order that keepOnlyFrames() and keepOnlyViews()
    // depend on.
    manager->_cache.save({frame, view}, name, Zelkor::Base::Hash{hash.value()}, image);
    // Counts calls, including those where the cache kept an unchanged entry.
    if (count) KRPImageCacheMonitor::CacheWrite();
}

bool KRPImageCacheManager::LoadFromImageCache(Qv::Image::Op* op, int frame, int view, std::string const& name,
                                              Qv::Image::Hash const& hash, KRP::Image::Image& image)
{
    KRPImageCacheManager* const manager = Find(op);
    if (manager == nullptr) return false;
    bool const count = DisplayKnobOn(op);
    bool const loaded = manager->_cache.load({frame, view}, name, Zelkor::Base::Hash{hash.value()}, image);
    if (count) loaded ? KRPImageCacheMonitor::CacheHit() : KRPImageCacheMonitor::CacheMiss();
    return loaded;
}

void KRPImageCacheMonitor::Reset()
{
    _numCacheHits = 0;
    _numCacheMisses = 0;
    _numCacheWrites = 0;
}

void KRPImageCacheMonitor::Increment(std::atomic<std::uint64_t>& counter)
{
    // All three counters restart together, so that one wrapping alone does not distort their
    // ratio; the full counter goes to 0 and then to 1.
    if (counter.load() == std::numeric_limits<std::uint64_t>::max()) Reset();
    counter.fetch_add(1);
}

void KRPImageCacheMonitor::CacheHit() { Increment(_numCacheHits); }
void KRPImageCacheMonitor::CacheMiss() { Increment(_numCacheMisses); }
void KRPImageCacheMonitor::CacheWrite() { Increment(_numCacheWrites); }

void KRPImageCacheMonitor::Display()
{
    std::cout << "Hits/misses/writes: " << _numCacheHits.load() << "/" << _numCacheMisses.load() << "/"
              << _numCacheWrites.load() << std::endl;
}

// The manager is looked up once and kept, so the destructor lowers the count on the same manager
// that the constructor raised it on.
AutoMemoryFreeDisabler::AutoMemoryFreeDisabler(Qv::Image::Op* op) : _manager(KRPImageCacheManager::Find(op))
{
    if (_manager) _manager->beginMemoryFreeDisabled();
}

AutoMemoryFreeDisabler::~AutoMemoryFreeDisabler()
{
    if (_manager) _manager->endMemoryFreeDisabled();
}

} // namespace Zelkor::KRPSupport
