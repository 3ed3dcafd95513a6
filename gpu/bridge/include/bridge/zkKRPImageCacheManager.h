#pragma once

// A node mixin that gives a GPU node one device image cache under the host's memory management: three knobs
// (policy, memory limit, statistics display), the host's memory-holder calls, and static access through which
// any operator of the node reaches the node's cache. No node of the toolset derives from it; for an operator
// that is not part of a node with a manager the access functions and the guard do nothing.
//
// Locks: the manager's lock is taken before its cache's mutex, never after it. The host's freeing request
// only try-locks, so it never blocks.

#include "bridge/zkImageCache.h"
#include "bridge/zkKRPSettings.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/KnobClosure.h"
#include "Qv/Image/Lock.h"
#include "Qv/Image/Memory.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Qv::Image {
class Op;
}

namespace Zelkor::KRPSupport {

// What the manager tells the host about its memory: the owning node, (label, value) pairs, the bytes in use.
struct ImageCacheMemoryInfo {
    Qv::Image::Op const* owner = nullptr;
    std::vector<std::pair<std::string, std::string>> values;
    std::size_t bytes = 0;
    int flag = 1;
};

class KRPImageCacheManager : public Qv::Image::MemoryHolder {
public:
    static char const* const kImageCachePolicyKnob;       // "imageCachePolicy"
    static char const* const kImageCacheMemoryLimitKnob;  // "imageCacheMemoryLimit"
    static char const* const kEnableImageCacheDisplayKnob; // "enableImageCacheDisplay"
    static char const* const kImageCachePolicyOptions[];  // "None", "LRU", "MRU", null
    static constexpr int kMemoryWeight = 2147483647;

    KRPImageCacheManager() = default;
    ~KRPImageCacheManager() override;
    KRPImageCacheManager(KRPImageCacheManager const&) = delete;
    KRPImageCacheManager& operator=(KRPImageCacheManager const&) = delete;

    // The three hidden knobs (flag 0x400), bound to the policy, the limit (bytes; below 1: automatic) and the
    // display flag.
    void addKRPImageCacheKnobs(Qv::Image::Knob_Closure& f);

    // Configures the cache for a render on device: device, policy, limit (the knob's when 1 or more, else
    // KRPSettings::GetMemoryLimit(device); evicts at once), then the report and counters when the display is
    // on, else the counters reset.
    void setImageCache(KRP::Compute::Device& device);
    Zelkor::QLX::ImageManagement::ImageCache& getImageCache() { return _cache; }
    Zelkor::QLX::ImageManagement::ImageCache const& getImageCache() const { return _cache; }

    // Whether the host may free the cache now. It may not before the first render, nor while an
    // AutoMemoryFreeDisabler of the node lives.
    void setEnableMemoryFree(bool enable);
    bool memoryFreeEnabled() const;

    // The host's request to free bytes: nothing (0) for 0 bytes, when the manager is busy, freeing is disabled,
    // the cache is empty, or a partial request meets the policy None. Otherwise everything when bytes is at
    // least the cache's size, else whole contexts; answers the bytes freed.
    std::size_t memoryFree(std::size_t bytes) override;
    // The cache's size in bytes.
    std::size_t memoryUsage() const override;
    // The freeing step without the lock and the enabled test; whether something was cleared.
    bool _memoryFree(unsigned long bytes);
    // Appends one record: ("Max Size", the limit as text) and ("Percentage Used", size x 100 / limit rounded;
    // 0 for a limit of 0), the bytes in use.
    void memoryInfo(std::vector<ImageCacheMemoryInfo>& list, void const* restriction) const;
    int memoryWeight() const { return kMemoryWeight; }

    // Access through any operator of a node that carries a manager (its first operator); no effect otherwise.
    static KRPImageCacheManager* Find(Qv::Image::Op* op);
    static void SetImageCache(Qv::Image::Op* op, ContextPtr context);
    static Zelkor::QLX::ImageManagement::ImageCache* GetImageCache(Qv::Image::Op* op);
    static void SaveToImageCache(Qv::Image::Op* op, int frame, int view, std::string const& name,
                                 Qv::Image::Hash const& hash, KRP::Image::Image const& image);
    static bool LoadFromImageCache(Qv::Image::Op* op, int frame, int view, std::string const& name,
                                   Qv::Image::Hash const& hash, KRP::Image::Image& image);

private:
    friend class AutoMemoryFreeDisabler;

    // Steps 4 and 5 of a freeing request; the caller holds the lock. Whether something was cleared.
    bool freeLocked(unsigned long bytes);
    // A guard begins: freeing is disabled. A guard ends: when it was the last one alive, freeing is enabled.
    void beginMemoryFreeDisabled();
    void endMemoryFreeDisabled();

    Zelkor::QLX::ImageManagement::ImageCache _cache;
    int _policy = Zelkor::QLX::ImageManagement::eCachePolicyLRU;
    int _memoryLimit = 0;
    bool _display = false;
    bool _memoryFreeEnabled = false;
    int _memoryFreeDisablers = 0; // guards alive
    mutable Qv::Image::Lock _lock;
};

// Process-wide hit, miss and write counters of the image caches, for the statistics display.
class KRPImageCacheMonitor {
public:
    KRPImageCacheMonitor() { Reset(); }
    static void Reset();
    static void CacheHit();
    static void CacheMiss();
    static void CacheWrite();
    // When counter holds 2^64 - 1 all three counters restart from 0 first; then counter grows by one.
    static void Increment(std::atomic<std::uint64_t>& counter);
    // "Hits/misses/writes: h/m/w" on standard output.
    static void Display();

    static std::atomic<std::uint64_t> _numCacheHits;
    static std::atomic<std::uint64_t> _numCacheMisses;
    static std::atomic<std::uint64_t> _numCacheWrites;
};

// Keeps the host from freeing the node's cache for its scope (a render): freeing is disabled while any guard
// of the node lives, and enabled when the last one ends, so an inner guard ending leaves the outer one in
// force. Does nothing for an operator of a node without a manager.
class AutoMemoryFreeDisabler {
public:
    explicit AutoMemoryFreeDisabler(Qv::Image::Op* op);
    ~AutoMemoryFreeDisabler();
    AutoMemoryFreeDisabler(AutoMemoryFreeDisabler const&) = delete;
    AutoMemoryFreeDisabler& operator=(AutoMemoryFreeDisabler const&) = delete;

private:
    KRPImageCacheManager* _manager;
};

} // namespace Zelkor::KRPSupport
