/*
 * Holds the feature matches of one preview state, named by a hash of the inputs and knobs it
 * depends on, and keeps copies as files in the image cache. calculateMatches takes the list from
 * the cache, or else has the node's effect compute it and writes the result out;
 * updateMatchesFromCache only looks it up. A successful read or computation sets _matches and
 * _hash together, and an equal hash later spares the work. A file is a header of two 32-bit words,
 * ID and count, followed by fixed-size records.
 */
#include "zkFeatureMatchPreview.h"

#include "zkSolver.h"
#include "zkSolverEffectStore.h"

#include <binoq/zkBinoqPluginBase.h>

#include <Qv/Image/ImageCache.h>
#include <Qv/Image/Knob.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace Zelkor::Binoq {

namespace {

static_assert(std::endian::native == std::endian::little, "preview cache files are little-endian");

constexpr std::size_t kHeaderBytes = 8;
// Four floats take bytes 0 to 15, the user flag byte 16, and bytes 17 to 19 stay zero.
constexpr std::size_t kRecordBytes = 20;

void encode(const FeatureMatch& match, unsigned char* record)
{
    const float values[4] = {match.leftPosition.x, match.leftPosition.y, match.rightPosition.x,
                             match.rightPosition.y};
    // Clearing the whole record first gives the three unused bytes a fixed value, so equal matches
    // encode to equal bytes.
    std::memset(record, 0, kRecordBytes);
    std::memcpy(record, values, sizeof values);
    record[16] = match.userMatch ? 1 : 0;
}

// False for a record no preview writes: a flag other than 0 or 1, or a position that is not finite.
bool decode(const unsigned char* record, FeatureMatch& match)
{
    float values[4];
    std::memcpy(values, record, sizeof values);
    for (const float v : values)
        if (!std::isfinite(v))
            return false;
    if (record[16] > 1)
        return false;
    match = FeatureMatch({values[0], values[1]}, {values[2], values[3]}, record[16] == 1);
    return true;
}

} // namespace

// Combines six input hashes (three inputs, each for the left and right view) with three knob
// values. The order of the appends is part of the result, so changing it orphans existing cache
// files. Without a view pair the node's own hash stands in, and a null node gives Hash(0).
Qv::Image::Hash FeatureMatchPreview::calculatePreviewHash(B_Solver* node)
{
    if (!node)
        return Qv::Image::Hash(0);
    int left = 0;
    int right = 0;
    if (!GetViewPairFromKnob(node, left, right))
        return node->hash();
    const double t = node->getFrame();
    Qv::Image::Hash hash;
    for (const int input : {0, 1, 2})
        for (const int view : {left, right})
            hash.append(node->getInputHash(input, t, view));
    // The last two are obsolete names: they hold no number in this host and count as 0.
    for (const char* name : {kIgnoreMaskKnob, "numberFeatures", "featureSeparation"}) {
        const Qv::Image::Knob* knob = node->knob(name);
        hash.append(knob && knob->kind() != Qv::Image::ObsoleteKnobKind ? knob->value() : 0.0);
    }
    return hash;
}

Qv::Image::Hash FeatureMatchPreview::cacheKey(const Qv::Image::Hash& previewHash)
{
    Qv::Image::Hash key = previewHash;
    key.append(kMagicCacheID);
    key.append(1u);
    return key;
}

// True only while the alignment preview is displayed, the store has at least one analysis key, and
// the current state differs from the one _hash names.
bool FeatureMatchPreview::needToRecalculate(B_Solver* node) const
{
    if (!node || int(node->knob(kDisplayTypeKnob)->value()) != kDisplayPreviewAlignment)
        return false;
    const B_SolverEffectStore* store = node->getStore();
    if (!store || store->keyframes.empty())
        return false;
    return !(calculatePreviewHash(node) == _hash);
}

void FeatureMatchPreview::calculateMatches(B_Solver* node)
{
    if (!node)
        return;
    const Qv::Image::Hash h = calculatePreviewHash(node);
    if (h == _hash)
        return;
    // While this is set, updateMatchesFromCache returns false at once and leaves the list to this
    // method.
    _processing = true;
    _matches.clear();
    if (readCache(h, _matches)) {
        _hash = h;
        _processing = false;
        return;
    }
    // Computing into a separate vector keeps partial output of a failed computation out of
    // _matches.
    std::vector<FeatureMatch> computed;
    if (node->getEffect().calculateFeatureMatchPreview(computed, B_Solver::frameOf(node->getFrame()))) {
        _matches = std::move(computed);
        _hash = h;
        writeCache(h, _matches);
    }
    _processing = false;
}

bool FeatureMatchPreview::updateMatchesFromCache(B_Solver* node)
{
    if (!node || _processing)
        return false;
    // Outside a render a node reads its sources as they are at their own frame; the hash that names the
    // matches is that of the inputs which the render at the node's frame reads.
    Qv::Image::Hash s;
    node->withRenderInputs([&] {
        node->validate(false);
        s = calculatePreviewHash(node);
    });
    if (s == _hash)
        return true;
    if (!readCache(s, _matches))
        return false;
    _hash = s;
    return true;
}

void FeatureMatchPreview::savePreviewMatchesToCache()
{
    writeCache(_hash, _matches);
}

bool FeatureMatchPreview::loadPreviewMatchesFromCache(const Qv::Image::Hash& hash)
{
    if (!readCache(hash, _matches))
        return false;
    _hash = hash;
    return true;
}

// A missing file is an ordinary miss and gives no message; a malformed one is reported and also
// counts as a miss. The output list is assigned only after every record has decoded, so a failure
// leaves it unchanged.
bool FeatureMatchPreview::readCache(const Qv::Image::Hash& hash, std::vector<FeatureMatch>& matches)
{
    Qv::Image::ReadWriteLock::ReadGuard guard(_lock);
    Qv::Image::Image_Cache& cache = Qv::Image::Image_Cache::mainCache();
    const Qv::Image::Hash key = cacheKey(hash);
    const std::unique_ptr<Qv::Image::Image_Cache::Reader> reader = cache.open(key, false);
    if (!reader)
        return false;
    const auto reject = [&](const char* why) {
        std::cerr << "B_Solver warning - ignoring the match preview cache file "
                  << Qv::Image::Image_Cache::keyName(key) << " in " << cache.directory() << " (" << why
                  << "); the preview is computed again" << std::endl;
        return false;
    };
    std::uint32_t header[2] = {0, 0};
    if (reader->read(header, sizeof header) != kHeaderBytes)
        return reject("too short");
    if (header[0] != kMagicCacheID)
        return reject("not a match preview file");
    const std::uint32_t n = header[1];
    // The count comes from the file, so it is bounded before it sizes an allocation.
    if (n > kMaximumCachedMatches)
        return reject("implausible match count");
    // The spare byte exposes trailing data: for 2 matches the buffer has 41 bytes and the read
    // must return exactly 40. It also keeps the buffer non-empty when the count is 0.
    std::vector<unsigned char> records(std::size_t(n) * kRecordBytes + 1);
    if (reader->read(records.data(), records.size()) != records.size() - 1)
        return reject("its size does not match its count");
    std::vector<FeatureMatch> read(n);
    for (std::uint32_t i = 0; i < n; ++i)
        if (!decode(&records[std::size_t(i) * kRecordBytes], read[i]))
            return reject("bad record");
    matches = std::move(read);
    return true;
}

void FeatureMatchPreview::writeCache(const Qv::Image::Hash& hash, const std::vector<FeatureMatch>& matches)
{
    Qv::Image::ReadWriteLock::WriteGuard guard(_lock);
    Qv::Image::Image_Cache& cache = Qv::Image::Image_Cache::mainCache();
    const Qv::Image::Hash key = cacheKey(hash);
    // Three matches, for example, need 8 + 3 * 20 = 68 bytes; an empty list still writes its
    // header, so "no matches" is a cacheable result.
    std::vector<unsigned char> bytes(kHeaderBytes + kRecordBytes * matches.size());
    const std::uint32_t header[2] = {kMagicCacheID, std::uint32_t(matches.size())};
    std::memcpy(bytes.data(), header, sizeof header);
    for (std::size_t i = 0; i < matches.size(); ++i)
        encode(matches[i], &bytes[kHeaderBytes + i * kRecordBytes]);
    // The cache gives a temporary name and moves the file to its key's name once it holds every byte; a
    // failure to write is silent (the computed matches are still used).
    cache.add_file(key, bytes.size());
    const std::string path = cache.filename(key);
    if (path.empty())
        return;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

} // namespace Zelkor::Binoq
