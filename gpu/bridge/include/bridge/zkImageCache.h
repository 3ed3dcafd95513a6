#pragma once

// Copies of framework images kept on one compute device, so a node can reuse an intermediate result. An image
// is stored under a context (frame, view), a name and a 64-bit hash of everything it depends on; a request with
// the same three keys and an image of the same shape (bounds, channel count, sample type) gets the stored
// pixels back. When a store would reach the memory limit, whole contexts are evicted in least-recently-used or
// most-recently-used order. Copies are allocated through the image manager (a memory context must be
// registered for the device). One mutex guards everything; the owner's lock is taken before it, never after.

#include "bridge/zkHash.h"
#include "bridge/zkImageManager.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace Zelkor::QLX::ImageManagement {

enum CachePolicyEnum : std::int32_t {
    eCachePolicyNone = 0, // no eviction, no access tracking
    eCachePolicyLRU = 1,  // evict the least recently accessed context first
    eCachePolicyMRU = 2,  // evict the most recently accessed context first
};

// (frame, view), ordered by frame then view.
using ContextKey = std::pair<int, int>;
inline constexpr ContextKey kDefaultContext{-1, -1};

class ImageCache {
public:
    ImageCache() = default;
    ~ImageCache();
    ImageCache(ImageCache const&) = delete;
    ImageCache& operator=(ImageCache const&) = delete;

    // Where copies are allocated; without a device the cache stores and finds nothing. Setting it moves nothing.
    void setDevice(KRP::Compute::Device* device);
    KRP::Compute::Device* getDevice() const { return _device; }
    void setPolicy(CachePolicyEnum const& policy);
    CachePolicyEnum getPolicy() const { return _policy; }
    // Stores the limit (bytes) and evicts down to it at once (with a policy).
    void setMemoryLimit(unsigned long bytes);
    unsigned long getMemoryLimit() const { return _memoryLimit; }
    // The bytes of every stored image's layout.
    unsigned long getMemorySize() const;
    unsigned long computeMemorySize() const;

    // Stores a copy of image. Ignored without a device, or for an image with r = x and t = y, no channels or
    // sample type 0. The same name, hash and shape stored already: nothing is done.
    void save(ContextKey const& context, std::string const& name, Zelkor::Base::Hash const& hash,
              KRP::Image::Image const& image);
    void save(std::string const& name, Zelkor::Base::Hash const& hash, KRP::Image::Image const& image);
    // Copies the stored pixels into image when context, name, hash and image's shape match; whether it did.
    bool load(ContextKey const& context, std::string const& name, Zelkor::Base::Hash const& hash,
              KRP::Image::Image& image);
    bool load(std::string const& name, Zelkor::Base::Hash const& hash, KRP::Image::Image& image);

    // Drops everything.
    void clear();
    // Evicts contexts until the size is below its present value minus bytes, or nothing evictable is left.
    void clear(unsigned long bytes);
    void deleteContext(ContextKey const& context);
    // Drop every context whose view (frame) lies outside first..last, or whose key is not in the set.
    void keepOnlyViews(int const& first, int const& last);
    void keepOnlyFrames(int const& first, int const& last);
    void keepOnlyContexts(std::set<ContextKey> const& contexts);

    // The eviction step and the access mark; the caller holds the lock.
    void free(unsigned long extra, unsigned long limit);
    void monitorAccess(ContextKey const& context);

    // The contents and the memory report, on standard output.
    void info() const;
    void memoryInfo() const;

    // The access order, least recent first (for reports and tests).
    std::deque<ContextKey> accessOrder() const;
    bool hasContext(ContextKey const& context) const;

private:
    struct Entry {
        Zelkor::Base::Hash hash;
        ImagePtr image;
    };
    using NameMap = std::map<std::string, Entry>;

    mutable std::mutex _lock;
    std::map<ContextKey, NameMap> _contexts;
    KRP::Compute::Device* _device = nullptr;
    CachePolicyEnum _policy = eCachePolicyNone;
    std::deque<ContextKey> _accessOrder;
    unsigned long _memoryLimit = ~0UL;
};

} // namespace Zelkor::QLX::ImageManagement
