#pragma once

#include "framework/zkZYKPluginBase.h"

#include <Qv/Image/Box.h>
#include <Qv/Image/Filter.h>
#include <Qv/Image/Lock.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace Qv::Image {
class InterestRatchet;
class Pixel;
class Row;
struct Vector2;
} // namespace Qv::Image

namespace Zelkor::Support::ZYK {

// The base of every CPU image node: the host asks rows, the node computes whole channels.
//
// A node declares the channels it produces (setProcessChannels) and blocks (setBlockChannels) and
// implements process, which fills one single-channel float texture per produced channel over the
// processing box and hands each over (setDstChannel or the store* operations). The framework serves
// every row from those textures, passes all other channels through from input 0 and writes zeros into
// blocked channels. A computation runs once per process hash and box under the node's lock however
// many host threads ask rows at once; rows are copied without the lock.
//
// The processing box is the node's info box with setFullFrameProcessing(true), else the box the host
// last requested of the node.
//
// Failures: whatever process throws (a Zelkor exception, a std::exception, a text or anything else)
// becomes the node's error, unless the render was interrupted; the failure is remembered for the hash
// and box until the node is invalidated, so later rows neither run process again nor report it again.
// Channels left without a texture read as zeros. An interrupted computation frees every texture and
// reports nothing; the next row computes again.
//
// Results may also be kept in the host's disk cache (enableDstChannelCaching, only while the host runs
// with its interface): one file per channel, a little-endian 32-bit magic 0x4368616E, a 32-bit version 2,
// the channel's raw floats row by row and the 64-bit host hash (Qv::Image::Hash) of those float bytes. A
// file that is short, long, foreign, of another version or whose floats do not give its hash is a miss: the
// channel is computed and the file written again.
class IopPlugin : public PluginBase<Qv::Image::Iop> {
public:
    using Texture = ZkTextureF;
    using TexturePtr = std::shared_ptr<Texture>;

    static constexpr std::uint32_t kMagicChannelTexID = 0x4368616E;
    static constexpr std::uint32_t kChannelTexCacheFormatVersion = 2;

    explicit IopPlugin(Qv::Image::Node* node);
    ~IopPlugin() override;

    // ---- Configuration (normally in the node's constructor) ----
    void setFullFrameProcessing(bool on) { fullFrameProcessing = on; }
    // Sample mode: each output pixel is input 0 sampled where getSamplePoint maps it.
    void setUseSampleCalls(bool on) { useSampleCalls = on; }
    void enableDstChannelCaching() { dstChannelCaching = true; }
    bool isDstChannelCachingEnabled() const;
    // Produced channels: plane flags, a colour selection or a host channel set (ChannelSet::all(): every
    // requested channel).
    virtual void setProcessChannels(Component::PlaneEnum planes);
    virtual void setProcessChannels(Component::ChromaticComponentEnum component);
    virtual void setProcessChannels(Qv::Image::ChannelSet channels);
    void setBlockChannels(Component::PlaneEnum planes);
    const Qv::Image::ChannelSet& getProcessChannels() const { return processChannels; }
    unsigned long getPlanesProduced() const;
    static Qv::Image::ChannelSet getChannels(unsigned long planes) { return channelsOfPlanes(planes); }
    static unsigned long getPlanes(const Qv::Image::ChannelSet& channels) { return planesOfChannels(channels); }

    // ---- What a node overrides ----
    // The hash that decides whether results are still valid. Base: the host's hash of the node.
    virtual Qv::Image::Hash getProcessHash();
    // Planes or channels wanted of an input split (view 0-based). Base: none.
    virtual unsigned long getInputPlanes(unsigned long planes, int input, double frame, int view);
    virtual Qv::Image::ChannelSet getInputChannelSet(Qv::Image::ChannelSet requested, int input, double frame, int view);
    virtual Qv::Image::ChannelSet getGeneratedChannels() { return {}; }
    // The output box (x, y, r, t, r and t exclusive) changed in place; false leaves it.
    virtual bool getRegionOfDefinition(ZkRectI& box) { return false; }
    bool getRegionOfInterest(int input, ZkRectI& box) override { return false; }
    // Computes every channel of `channels` over [x, r) x [y, t) and hands each over.
    virtual void process(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels);
    virtual void initSampleCalls() {}
    virtual void getSamplePoint(const float& x, const float& y, float& outX, float& outY,
                                Qv::Image::InterestRatchet* ratchet);
    virtual void doProcessChannels(Qv::Image::ChannelSet channels);
    virtual void fillRow(int y, int x, int r, Qv::Image::ChannelSet channels, Qv::Image::Row& row);
    virtual void sampleEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row);
    virtual void rowEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row);
    // Bytes held: the object, its lists and 4 bytes per texel of each result texture.
    virtual std::size_t memUsage() const;

    // ---- Results ----
    // A new texture over the processing box, owned by the caller until handed over. Throws the text
    // "Output image is too-large W x H" for a box over 2^28 pixels (reported as the node's error).
    std::unique_ptr<Texture> newChannelTex();
    // Hands a result over for channel z (null: z ends without one); replaces z's earlier texture, which
    // stays alive for rows still copying from it.
    void setDstChannel(Qv::Image::Channel z, std::unique_ptr<Texture> texture);
    void clearDstChannels();
    // The channels whose texture covers the box.
    Qv::Image::ChannelSet loadedChannels(int x, int y, int r, int t) const;
    // Whether a channel of the set lacks a texture covering the processing box.
    bool missingChannels(const Qv::Image::ChannelSet& channels) const;
    // The texture of a channel, or null.
    TexturePtr dstChannel(Qv::Image::Channel z) const;
    // Splits a multi-channel texture into results: red, green, blue (and alpha); or cx and cy. window
    // (inclusive) limits the copy; null copies the whole processing box.
    void storeRGBChannels(ZkTextureRGBAF& rgb, const ZkRectI* window = nullptr);
    void storeRGBAChannels(ZkTextureRGBAF& rgba, const ZkRectI* window = nullptr);
    void storeVec2Channels(ZkTextureVec2& vectors, Qv::Image::Channel cx, Qv::Image::Channel cy,
                           const ZkRectI* window = nullptr);

    // ---- Utilities ----
    // The processing box as an inclusive rectangle (unchanged when empty); throws the too-large text for
    // a box over 2^28 pixels.
    ZkRectI outputRegion();
    // Clamps a point into the last requested box (edges included).
    void clipToRoI(float& x, float& y) const;
    // Reads one channel of an input split into texture over rect (inclusive) or the region of interest.
    bool fetchChannel(Texture& texture, Qv::Image::Channel channel, int input, double frame, int view,
                      const ZkRectI* rect = nullptr);
    bool requestInput0(const Qv::Image::ChannelSet& channels);
    bool requestInput1(const Qv::Image::ChannelSet& channels);

    // ---- Channel cache ----
    // The cache key base of a box: the process hash with x, y, r and t appended.
    Qv::Image::Hash baseChannelHash(const Qv::Image::Box& box);
    // Writes each held channel not yet in the cache (and each of `rewrite`); answers those written.
    Qv::Image::ChannelSet saveDstChannelsToCache(const Qv::Image::Hash& base,
                                                 const Qv::Image::ChannelSet& rewrite = {});
    // Loads each channel of the set whose file is whole; answers those loaded. Channels whose file was
    // there but unusable are added to *unusable.
    Qv::Image::ChannelSet loadDstChannelsFromCache(const Qv::Image::Hash& base, Qv::Image::ChannelSet channels,
                                                   Qv::Image::ChannelSet* unusable = nullptr);

    // ---- Host operations ----
    void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;
    void append(Qv::Image::Hash& hash) override;
    void sample(float cx, float cy, float w, float h, Qv::Image::Filter* filter, Qv::Image::Pixel& out) override;
    void sample(const Qv::Image::Vector2& centre, const Qv::Image::Vector2& du, const Qv::Image::Vector2& dv,
                Qv::Image::Filter* filter, Qv::Image::Pixel& out) override;

protected:
    void _validate(bool forReal) override;
    void _request(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels, int count) override;
    void _invalidate() override;
    void _close() override;

    Qv::Image::ChannelSet blockChannels;
    Qv::Image::ChannelSet processChannels;
    ZkRectI sampleRegion;
    bool useSampleCalls = false;
    bool fullFrameProcessing = false;
    Qv::Image::Filter sampleFilter{Qv::Image::Filter::Triangle};
    bool dstChannelCaching = false;

private:
    Qv::Image::Box processingBox() const;
    void samplePoints(const Qv::Image::Vector2& centre, const Qv::Image::Vector2& p1, const Qv::Image::Vector2& p2,
                      Qv::Image::Filter* filter, Qv::Image::Pixel& out);
    // The check and computation under the node's lock; false when the render was interrupted.
    bool computeUnderLock(const Qv::Image::ChannelSet& produced);
    void reportFailure(const std::string& text);

    // The per-node lock around computations.
    Qv::Image::Lock _lock;
    // Process hash of the textures held; kNoHash when none.
    static constexpr std::uint64_t kNoHash = 1;
    std::uint64_t _lastProcessHash = kNoHash;
    std::atomic<bool> _invalid{true};
    std::atomic<bool> _busy{false};
    // The last computation that ran to its end (failed or not): it is not run again for the same hash,
    // box and channels until the node is invalidated.
    struct Attempt {
        bool valid = false;
        std::uint64_t hash = kNoHash;
        Qv::Image::Box box;
        Qv::Image::ChannelSet channels;
    };
    Attempt _done;

    // The result textures by channel. The map is guarded by _texturesLock (held only to change it or
    // to take references); the textures are shared so that a row copying from one keeps it alive.
    mutable std::mutex _texturesLock;
    std::map<Qv::Image::Channel, TexturePtr> _dstChannels;
};

} // namespace Zelkor::Support::ZYK
