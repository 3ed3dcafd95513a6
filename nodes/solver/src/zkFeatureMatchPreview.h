#pragma once

// The matches that the "Preview Alignment" display shows at the viewer's frame: a key's own matches, or
// those of an analysis of a frame that is no key. They are kept in the host's disk cache under a hash of
// everything they depend on (the preview hash), so that coming back to a frame costs one file read.
//
// Cache file (little-endian): the magic 2611533, the number n of records, then n records of 20 bytes:
// left x, left y, right x, right y (32-bit floats, pixels), the user flag (0 or 1) and 3 zero bytes.
// A file is used only when it is exactly 8 + 20 n bytes long, with a plausible n, flags of 0 or 1 and
// finite positions; any other file is reported on the standard error stream, ignored, and replaced
// by the next computation. Files are written through the cache's temporary name.
//
// Only calculateMatches computes (where the node opens for a render); the overlay reads through
// updateMatchesFromCache and getMatches. One lock serialises this preview's cache file access.

#include "zkSolverRecords.h"

#include <Qv/Image/Hash.h>
#include <Qv/Image/Lock.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace Zelkor::Binoq {

class B_Solver;

class FeatureMatchPreview {
public:
    static constexpr std::uint32_t kMagicCacheID = 2611533;
    // At most this many records are read from a cache file.
    static constexpr std::uint32_t kMaximumCachedMatches = 1u << 20;

    FeatureMatchPreview() = default;
    FeatureMatchPreview(const FeatureMatchPreview&) = delete;
    FeatureMatchPreview& operator=(const FeatureMatchPreview&) = delete;

    const std::vector<FeatureMatch>& getMatches() const { return _matches; }
    bool getIsProcessing() const { return _processing; }

    // The hash of what the matches at the node's current frame depend on: the three inputs in both views
    // and the mask setting (the node's own hash when its view pair cannot be read). 0 for a null node.
    static Qv::Image::Hash calculatePreviewHash(B_Solver* node);
    // The cache file key of a preview hash.
    static Qv::Image::Hash cacheKey(const Qv::Image::Hash& previewHash);

    // Whether the next open must compute: the display is "Preview Alignment", the node has keys and the
    // matches were made for another preview hash.
    bool needToRecalculate(B_Solver* node) const;
    // Brings the matches up to the node's current preview hash: from the cache, else computed by the
    // node's engine and written to the cache. A failed computation leaves the hash, so the next call
    // tries again.
    void calculateMatches(B_Solver* node);
    // Reads the matches of the node's current preview hash from the cache, never computing. True when the
    // matches are current (already, or read); false (matches kept) while computing or on a miss.
    bool updateMatchesFromCache(B_Solver* node);

    // The current matches written to the cache under the current hash.
    void savePreviewMatchesToCache();
    // The matches of a hash read from the cache; true (hash taken) on success.
    bool loadPreviewMatchesFromCache(const Qv::Image::Hash& hash);

private:
    // The cache file of the preview hash read into matches; false, matches untouched, when there is none
    // or it is not a preview file. Under the read lock.
    bool readCache(const Qv::Image::Hash& hash, std::vector<FeatureMatch>& matches);
    // Writes matches as the cache file of the preview hash. Under the write lock.
    void writeCache(const Qv::Image::Hash& hash, const std::vector<FeatureMatch>& matches);

    std::atomic<bool> _processing{false};
    std::vector<FeatureMatch> _matches;
    Qv::Image::Hash _hash;
    Qv::Image::ReadWriteLock _lock;
};

} // namespace Zelkor::Binoq
