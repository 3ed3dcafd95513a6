/*
 * Keeps copies of images on one device, grouped by a context key of frame and view and then by
 * name, so that a result can be reused while its hash and shape still match. save() makes room
 * through free() before it copies an image in, and load() copies one out; unless the policy is
 * none, either copy moves its context to the back of the access order. Eviction drops whole
 * contexts. The entry points take the non-recursive _lock, while free(), monitorAccess() and
 * computeMemorySize() expect it to be held.
 */
#include "bridge/zkImageCache.h"

#include "core/zkSizeToHumanReadableString.h"

#include <algorithm>
#include <iostream>

namespace Zelkor::QLX::ImageManagement {

namespace {

// An entry that differs in bounds, type or channel count is a miss for load() even when the hash
// agrees.
bool SameShape(KRP::Image::Image const& a, KRP::Image::Image const& b)
{
    return a.bounds() == b.bounds() && a.type() == b.type() && a.channels() == b.channels();
}

bool IsEmptyImage(KRP::Image::Image const& image)
{
    KRP::Image::Info const& info = image.info();
    // Bounds count as empty only when both width and height are zero: x = r = 5 with y = t = 5 is
    // empty, x = r = 5 with y = 0 and t = 10 is not.
    return (info.bounds.r == info.bounds.x && info.bounds.t == info.bounds.y) || info.channels == 0 ||
           info.type == KRP::Pixel::kDataNone;
}

unsigned long LayoutBytes(KRP::Image::Image const& image)
{
    if (!image.hasPixels()) return 0;
    return static_cast<unsigned long>(image.firstTile().layout().dataSize());
}

} // namespace

ImageCache::~ImageCache() = default;

void ImageCache::setDevice(KRP::Compute::Device* device)
{
    std::lock_guard<std::mutex> guard(_lock);
    _device = device;
}

void ImageCache::setPolicy(CachePolicyEnum const& policy)
{
    std::lock_guard<std::mutex> guard(_lock);
    _policy = policy;
}

void ImageCache::setMemoryLimit(unsigned long bytes)
{
    std::lock_guard<std::mutex> guard(_lock);
    _memoryLimit = bytes;
    // A lower limit takes effect at once by evicting contexts, but only under LRU or MRU, since
    // free() returns early for other policies.
    free(0, _memoryLimit);
}

unsigned long ImageCache::getMemorySize() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return computeMemorySize();
}

// Adds up the entries on each call instead of keeping a running total, so erasing contexts needs
// no bookkeeping.
unsigned long ImageCache::computeMemorySize() const
{
    unsigned long size = 0;
    for (auto const& [key, names] : _contexts)
        for (auto const& [name, entry] : names)
            if (entry.image) size += LayoutBytes(*entry.image);
    return size;
}

void ImageCache::save(ContextKey const& context, std::string const& name, Zelkor::Base::Hash const& hash,
                      KRP::Image::Image const& image)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_device == nullptr || IsEmptyImage(image)) return;
    NameMap& names = _contexts[context];
    if (auto const it = names.find(name); it != names.end()) {
        Entry const& entry = it->second;
        // An unchanged entry is kept without a copy, and its context keeps its place in the access
        // order.
        if (entry.image && entry.hash == hash && SameShape(*entry.image, image)) return;
    }
    if (_policy != eCachePolicyNone) {
        // Room is made before the new copy is allocated. An entry about to be replaced still
        // counts towards the stored size here.
        free(LayoutBytes(image), _memoryLimit);
        monitorAccess(context);
    }
    ImagePtr copy = GetImagePtr(_device, image.info());
    // When no image could be made, the shared empty image comes back; it must not be written to,
    // as others hold it too.
    if (copy != GetEmptyImagePtr()) copy->copyFrom(image);
    // The context is looked up again because free() may have erased it, which would leave the
    // names reference dangling.
    _contexts[context][name] = Entry{hash, std::move(copy)};
}

void ImageCache::save(std::string const& name, Zelkor::Base::Hash const& hash, KRP::Image::Image const& image)
{
    // Takes no lock here, because the overload it calls locks _lock itself.
    save(kDefaultContext, name, hash, image);
}

bool ImageCache::load(ContextKey const& context, std::string const& name, Zelkor::Base::Hash const& hash,
                      KRP::Image::Image& image)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_device == nullptr) return false;
    auto const c = _contexts.find(context);
    if (c == _contexts.end()) return false;
    auto const e = c->second.find(name);
    if (e == c->second.end()) return false;
    Entry const& entry = e->second;
    if (!(entry.hash == hash) || !entry.image || !SameShape(*entry.image, image)) return false;
    image.copyFrom(*entry.image);
    if (_policy != eCachePolicyNone) monitorAccess(context);
    return true;
}

bool ImageCache::load(std::string const& name, Zelkor::Base::Hash const& hash, KRP::Image::Image& image)
{
    return load(kDefaultContext, name, hash, image);
}

void ImageCache::clear()
{
    std::lock_guard<std::mutex> guard(_lock);
    _contexts.clear();
    _accessOrder.clear();
}

void ImageCache::clear(unsigned long bytes)
{
    std::lock_guard<std::mutex> guard(_lock);
    unsigned long const size = computeMemorySize();
    // Turns an amount to free into a limit: with 100 bytes stored and 30 to free, the limit is 70
    // and eviction goes on until less than 70 remain or the access order is empty. When bytes
    // reaches size, the limit is 0 and no context in the access order survives.
    free(0, bytes < size ? size - bytes : 0);
}

void ImageCache::deleteContext(ContextKey const& context)
{
    std::lock_guard<std::mutex> guard(_lock);
    // The key may stay behind in _accessOrder, where free() later passes over it.
    _contexts.erase(context);
}

void ImageCache::keepOnlyViews(int const& first, int const& last)
{
    std::lock_guard<std::mutex> guard(_lock);
    std::erase_if(_contexts, [&](auto const& c) { return c.first.second < first || c.first.second > last; });
}

void ImageCache::keepOnlyFrames(int const& first, int const& last)
{
    std::lock_guard<std::mutex> guard(_lock);
    std::erase_if(_contexts, [&](auto const& c) { return c.first.first < first || c.first.first > last; });
}

void ImageCache::keepOnlyContexts(std::set<ContextKey> const& contexts)
{
    std::lock_guard<std::mutex> guard(_lock);
    std::erase_if(_contexts, [&](auto const& c) { return contexts.count(c.first) == 0; });
}

void ImageCache::free(unsigned long extra, unsigned long limit)
{
    if (_policy != eCachePolicyLRU && _policy != eCachePolicyMRU) return;
    unsigned long size = computeMemorySize();
    // Reaching the limit already counts as full: with 60 bytes stored, 30 extra and a limit of 90,
    // one more context goes.
    while (!_accessOrder.empty() && size + extra >= limit) {
        ContextKey key;
        // monitorAccess() appends, so the front is the oldest access and the back the newest.
        if (_policy == eCachePolicyLRU) {
            key = _accessOrder.front();
            _accessOrder.pop_front();
        } else {
            key = _accessOrder.back();
            _accessOrder.pop_back();
        }
        // A key whose context is already gone frees nothing, so the size is computed again only
        // after a real erase.
        if (_contexts.erase(key) != 0) size = computeMemorySize();
    }
}

void ImageCache::monitorAccess(ContextKey const& context)
{
    // Dropping the old position first keeps a context from appearing twice in the order.
    auto const it = std::find(_accessOrder.begin(), _accessOrder.end(), context);
    if (it != _accessOrder.end()) _accessOrder.erase(it);
    _accessOrder.push_back(context);
}

void ImageCache::info() const
{
    std::lock_guard<std::mutex> guard(_lock);
    std::cout << "============== IMAGE CACHE ==============" << std::endl;
    std::cout << "Maps: " << _contexts.size() << std::endl;
    for (auto const& [key, names] : _contexts) {
        std::cout << "Context: [" << key.first << ", " << key.second << "]" << std::endl;
        std::cout << "Images: " << names.size() << std::endl;
        for (auto const& [name, entry] : names) {
            std::cout << "Key " << name << ": " << entry.hash.value << ", ";
            if (entry.image) {
                Zelkor::Math::Rect<int> const& b = entry.image->bounds();
                std::cout << "[ " << b.x << ", " << b.y << ", " << b.r << ", " << b.t << "], "
                          << KRP::Pixel::DataEnumToString(entry.image->type()) << ", " << entry.image->channels()
                          << " components";
            }
            std::cout << std::endl;
        }
    }
}

void ImageCache::memoryInfo() const
{
    std::lock_guard<std::mutex> guard(_lock);
    std::size_t images = 0;
    for (auto const& [key, names] : _contexts) images += names.size();
    std::cout << "============== IMAGE CACHE - MEMORY INFO ==============" << std::endl;
    std::cout << "Number of images: " << images << std::endl;
    std::cout << "Total memory used: " << Zelkor::Base::SizeToHumanReadableString(computeMemorySize()) << std::endl;
    std::cout << "Memory limit: " << Zelkor::Base::SizeToHumanReadableString(_memoryLimit) << std::endl;
}

std::deque<ContextKey> ImageCache::accessOrder() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _accessOrder;
}

bool ImageCache::hasContext(ContextKey const& context) const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _contexts.count(context) != 0;
}

} // namespace Zelkor::QLX::ImageManagement
