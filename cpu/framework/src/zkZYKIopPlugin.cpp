/*
 * Computes a node's output channels for a host that pulls the image one row at a time. Validation
 * and requests settle the output area and ask the inputs for channels; the first row that finds
 * its channels stale or missing then runs process over the whole processing box, which is expected
 * to leave one float texture per channel in _dstChannels, and later rows are copied from there.
 * With useSampleCalls set, rows are instead sampled from input 0 at remapped positions and no
 * texture is involved. _lock serialises the computation, while _texturesLock covers the channel
 * map.
 */
#include "framework/zkZYKIopPlugin.h"

#include "zkZYKBandReader.h"

#include <base/zkException.h>
#include <imaging/zkFunctors.h>

#include <Qv/Image/Application.h>
#include <Qv/Image/InterestRatchet.h>
#include <Qv/Image/Pixel.h>
#include <Qv/Image/Row.h>
#include <Qv/Image/Tile.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

namespace {

// The format must take exactly two ints, and text beyond 127 characters is cut. Callers throw the
// returned std::string, a type that doProcessChannels catches and reports.
std::string tooLarge(const char* format, int width, int height)
{
    char text[128];
    std::snprintf(text, sizeof text, format, width, height);
    return text;
}

Box boxOf(const ZkRectI& r) { return Box(r.x, r.y, r.r, r.t); }

} // namespace

IopPlugin::IopPlugin(Node* node) : PluginBase<Iop>(node) {}

IopPlugin::~IopPlugin() { clearDstChannels(); }

// ---- Configuration ----

bool IopPlugin::isDstChannelCachingEnabled() const { return dstChannelCaching && Application::IsGUIActive(); }

void IopPlugin::setProcessChannels(Component::PlaneEnum planes) { processChannels = channelsOfPlanes(planes); }

void IopPlugin::setProcessChannels(Component::ChromaticComponentEnum component)
{
    processChannels = channelsOfComponent(component);
}

void IopPlugin::setProcessChannels(ChannelSet channels) { processChannels = channels; }

void IopPlugin::setBlockChannels(Component::PlaneEnum planes) { blockChannels = channelsOfPlanes(planes); }

unsigned long IopPlugin::getPlanesProduced() const { return planesOfChannels(processChannels); }

// ---- Defaults of what a node overrides ----

Hash IopPlugin::getProcessHash() { return hash(); }

// With this default and the empty getInputChannelSet below, _request asks only the first slot of
// input 0 for anything, namely the channels requested of this node.
unsigned long IopPlugin::getInputPlanes(unsigned long, int, double, int) { return 0; }

ChannelSet IopPlugin::getInputChannelSet(ChannelSet, int, double, int) { return {}; }

void IopPlugin::process(int, int, int, int, const ChannelSet&)
{
    std::cerr << "IopPlugin::process called. Did you mean to override this?" << std::endl;
}

// The default mapping is the identity, so a node in sampling mode that doesn't override it samples
// input 0 in place.
void IopPlugin::getSamplePoint(const float& x, const float& y, float& outX, float& outY, InterestRatchet*)
{
    outX = x;
    outY = y;
}

// ---- Validation and requests ----

void IopPlugin::_validate(bool forReal)
{
    copy_info();
    for (int i = 0; i < inputs(); ++i)
        if (Op* op = input(i))
            op->validate(forReal);
    // getRegionOfDefinition gets the box copied from the input as its starting value, and the box
    // it leaves is used only if it returns true. Otherwise the copied box stands.
    ZkRectI box{info_.x(), info_.y(), info_.r(), info_.t()};
    if (!aborted() && getRegionOfDefinition(box))
        info_.set(boxOf(box));
    // When everything is processed, info_ keeps the channels it was copied with instead of
    // announcing every possible channel.
    if (!processChannels.isAll())
        info_.turn_on(processChannels);
    set_out_channels(ChannelSet::all());
    // Turned off after the processed channels are turned on, so a channel in both sets counts as
    // blocked. rowEngine keeps the same precedence by erasing blocked channels last.
    info_.turn_off(blockChannels);
    if (useSampleCalls && forReal) {
        sampleFilter.initialize();
        initSampleCalls();
    }
}

void IopPlugin::_request(int x, int y, int r, int t, const ChannelSet& channels, int count)
{
    const unsigned long planes = getPlanes(channels);
    // clipToRoI reads this later, so sampling is limited to what the latest request settled on for
    // input 0. If aborted, it stays the plain requested box.
    sampleRegion = ZkRectI{x, y, r, t};
    if (!aborted())
        getRegionOfInterest(0, sampleRegion);
    Op* first = input(0);
    const Iop* input0 = first ? first->iop() : nullptr;
    for (int i = 0; i < node_inputs(); ++i) {
        const int splits = split_input(i);
        if (splits < 1)
            continue;
        ZkRectI box{x, y, r, t};
        if (!aborted())
            getRegionOfInterest(i, box);
        // Input 0 also supplies the channels that pass through unprocessed, so its box must cover
        // the whole request even if the node wants less. For a request of 0 to 100 in x, a region
        // of 20 to 60 widens to 0 to 100, while -10 to 110 stays as it is.
        if (i == 0)
            box = ZkRectI{std::min(box.x, x), std::min(box.y, y), std::max(box.r, r), std::max(box.t, t)};
        for (int j = 0; j < splits; ++j) {
            OutputContext context;
            inputContext(i, j, context);
            ChannelSet set;
            if (!aborted()) {
                // Host views count from 1 and the node's views from 0, hence the subtraction. An
                // aborted node skips both queries, leaving the set empty, so nothing but the
                // pass-through slot can still be requested.
                set = getChannels(getInputPlanes(planes, i, context.frame(), context.view() - 1));
                set += getInputChannelSet(channels, i, context.frame(), context.view() - 1);
            }
            const bool passThrough = i == 0 && j == 0;
            if (passThrough)
                set += channels;
            Op* op = input(inputNumber(i, j));
            Iop* image = op ? op->iop() : nullptr;
            if (image && !set.empty() && (passThrough || image != input0))
                image->request(boxOf(box), set, count);
        }
    }
    // This makes the next row go through computeUnderLock, but doesn't force a new computation: if
    // the hash is unchanged and no channel is missing, the flag is simply cleared there.
    _invalid = true;
}

void IopPlugin::_invalidate()
{
    // The textures stay allocated here. Resetting _lastProcessHash is what makes computeUnderLock
    // drop them before the next computation, whereas _close frees them at once.
    Iop::_invalidate();
    std::lock_guard<Lock> guard(_lock);
    _lastProcessHash = kNoHash;
    _done = Attempt{};
    _invalid = true;
}

void IopPlugin::_close()
{
    std::lock_guard<Lock> guard(_lock);
    clearDstChannels();
    _lastProcessHash = kNoHash;
    _done = Attempt{};
    _invalid = true;
}

void IopPlugin::append(Hash&) {}

// ---- Rows ----

void IopPlugin::engine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    if (useSampleCalls)
        sampleEngine(y, x, r, channels, row);
    else
        rowEngine(y, x, r, channels, row);
}

void IopPlugin::rowEngine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    // Splits the request into three parts. If RGBA is asked for, RGB is processed and nothing is
    // blocked, then produced is RGB and pass is alpha, which comes straight from input 0.
    const ChannelSet produced = processChannels.isAll() ? channels : processChannels & channels;
    const ChannelSet blocked = blockChannels & channels;
    const ChannelSet pass = channels - produced - blocked;
    if (!pass.empty()) {
        Op* first = input(0);
        if (Iop* input0 = first ? first->iop() : nullptr)
            input0->get(y, x, r, pass, row);
    }
    if (isInterrupted())
        return;
    if (!produced.empty()) {
        // The common case, where all textures are present and current, avoids taking _lock. _busy
        // sends rows to the lock while another thread computes, because some channels may already
        // be stored before that run has finished. A false result means an interruption, and the
        // row is left unfilled.
        if ((_invalid || _busy || missingChannels(produced)) && !computeUnderLock(produced))
            return;
        fillRow(y, x, r, produced, row);
    }
    for (Channel z : blocked.channels())
        if (row.writable(z))
            row.erase(z, x, r);
}

// Returns false only when interrupted. A failed computation still returns true, and the row is
// then filled from whatever textures exist, with zeros for the rest.
bool IopPlugin::computeUnderLock(const ChannelSet& produced)
{
    std::lock_guard<Lock> guard(_lock);
    if (isInterrupted())
        return false;
    _busy = true;
    // Tested again under the lock, since another thread may have finished the same work while this
    // one waited.
    const bool missing = missingChannels(produced);
    if (_invalid || missing) {
        const std::uint64_t hash = getProcessHash().value();
        const Box box = processingBox();
        // A new hash makes every stored channel stale, including those this row didn't ask for, so
        // all are dropped together with the record of the last attempt.
        if (hash != _lastProcessHash) {
            clearDstChannels();
            _done = Attempt{};
        }
        // A computation that already ran for this hash, box and channels (and failed, or handed
        // some channel over to no texture) is not run again: its rows read what it left.
        const bool tried = _done.valid && _done.hash == hash && _done.box == box && _done.channels.contains(produced);
        // With an unchanged hash, work is repeated only for channels that are missing and not
        // covered by the last attempt. If a run for red and green stored only red, a later row
        // asking for green finds tried true and gets zeros instead of starting the run again.
        if (hash != _lastProcessHash || (missing && !tried)) {
            doProcessChannels(produced);
            // Leaves before _done, _lastProcessHash and _invalid are updated, so a run that was
            // cut short isn't recorded as complete.
            if (isInterrupted()) {
                _busy = false;
                return false;
            }
            _done = Attempt{true, hash, box, produced};
        }
        _lastProcessHash = hash;
    }
    _busy = false;
    _invalid = false;
    return true;
}

// Exceptions end here as reported messages. One that escaped would skip the reset of _busy in
// computeUnderLock and send every later row through the lock.
void IopPlugin::doProcessChannels(ChannelSet channels)
{
    const Box box = processingBox();
    try {
        const bool caching = isDstChannelCachingEnabled();
        Hash key;
        ChannelSet unusable;
        if (caching) {
            key = baseChannelHash(box);
            const ChannelSet loaded = loadDstChannelsFromCache(key, channels, &unusable);
            // Only channels the cache couldn't supply go on to process and are saved afterwards.
            // If all were loaded, process isn't called. An exception from process also skips the
            // save.
            channels -= loaded;
            std::cerr << node_name() << " - loaded channels " << loaded << ", didn't load " << channels << std::endl;
        }
        if (!channels.empty())
            process(box.x(), box.y(), box.r(), box.t(), channels);
        if (caching && !isInterrupted()) {
            const ChannelSet unsaved = channels - saveDstChannelsToCache(key, unusable);
            if (!unsaved.empty())
                std::cerr << node_name() << " warning - unable to save some channels to the cache: " << unsaved
                          << std::endl;
        }
    } catch (Exceptions::ExceptionI& failure) {
        reportFailure(failure.getErrorString().getMessage());
    } catch (const std::string& text) {
        reportFailure(text);
    } catch (const char* text) {
        reportFailure(text ? text : "");
    } catch (const std::exception& failure) {
        reportFailure(failure.what());
    } catch (...) {
        reportFailure(std::string(node_name()) + ": unknown failure while computing");
    }
    // An interrupted run may have stored incomplete results, so all channels are dropped rather
    // than served to rows.
    if (isInterrupted())
        clearDstChannels();
}

// Failures that arise during an interruption are dropped, as they may merely be a consequence of
// the stop.
void IopPlugin::reportFailure(const std::string& text)
{
    if (!isInterrupted())
        sendErrorMessage(text);
}

void IopPlugin::fillRow(int y, int x, int r, ChannelSet channels, Row& row)
{
    for (Channel z : channels.channels()) {
        float* out = row.writable(z);
        if (!out)
            continue;
        // Holding the shared pointer keeps the texels alive for the copy even if another thread
        // replaces or clears the channel meanwhile.
        const TexturePtr texture = dstChannel(z);
        if (!texture || !texture->data()) {
            std::fill(out + x, out + r, 0.0f);
            continue;
        }
        const int ox = texture->xIndexer.offset, oy = texture->yIndexer.offset;
        const int width = texture->xIndexer.resolution, height = texture->yIndexer.resolution;
        if (y < oy || y >= oy + height) {
            std::fill(out + x, out + r, 0.0f);
            continue;
        }
        // Limits the copy to the overlap of the row span and the texture. For a span of 0 to 10
        // and a texture at offset 2 with width 5, from is 2 and to is 7, so columns 0 to 1 and 7
        // to 9 become zero.
        const int from = std::clamp(ox, x, r), to = std::clamp(ox + width, from, r);
        std::fill(out + x, out + from, 0.0f);
        const ZkPixF* texels = texture->texel(from - ox, y - oy);
        for (int c = from; c < to; ++c)
            out[c] = texels[c - from][0];
        std::fill(out + to, out + r, 0.0f);
    }
}

void IopPlugin::sampleEngine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    if (isInterrupted())
        return;
    std::vector<std::pair<Channel, float*>> outs;
    for (Channel z : channels.channels())
        if (float* out = row.writable(z))
            outs.emplace_back(z, out);
    InterestRatchet ratchet;
    Qv::Image::Pixel pixel(channels, &ratchet);
    for (int c = x; c < r; ++c) {
        // Samples at pixel centres with a footprint of one pixel: column 3 of row 7 is taken at
        // (3.5, 7.5). The position then goes through getSamplePoint inside samplePoints.
        sample(Vector2{float(c) + 0.5f, float(y) + 0.5f}, Vector2{1.0f, 0.0f}, Vector2{0.0f, 1.0f}, &sampleFilter, pixel);
        for (auto& [z, out] : outs)
            out[c] = pixel[z];
    }
}

void IopPlugin::sample(const Vector2& centre, const Vector2& du, const Vector2& dv, Filter* filter, Qv::Image::Pixel& out)
{
    if (!useSampleCalls) {
        Iop::sample(centre, du, dv, filter, out);
        return;
    }
    samplePoints(centre, Vector2{centre.x + du.x, centre.y + du.y}, Vector2{centre.x + dv.x, centre.y + dv.y},
                 filter, out);
}

void IopPlugin::sample(float cx, float cy, float w, float h, Filter* filter, Qv::Image::Pixel& out)
{
    if (!useSampleCalls) {
        Iop::sample(cx, cy, w, h, filter, out);
        return;
    }
    sample(Vector2{cx, cy}, Vector2{w, 0.0f}, Vector2{0.0f, h}, filter, out);
}

// Takes the centre and the ends of the two footprint vectors as points, maps and clips each, and
// rebuilds the vectors from the differences, so the filter follows the local scale of the mapping.
// If x is doubled, centre 3.5 and end 4.5 become 7 and 9, giving a footprint 2 wide. Clipping
// shrinks a footprint that crosses the border of sampleRegion.
void IopPlugin::samplePoints(const Vector2& p0, const Vector2& p1, const Vector2& p2, Filter* filter, Qv::Image::Pixel& out)
{
    Vector2 mapped[3];
    const Vector2 points[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i) {
        getSamplePoint(points[i].x, points[i].y, mapped[i].x, mapped[i].y, nullptr);
        clipToRoI(mapped[i].x, mapped[i].y);
    }
    Op* first = input(0);
    Iop* input0 = first ? first->iop() : nullptr;
    if (!input0) {
        out.erase();
        return;
    }
    input0->sample(mapped[0], Vector2{mapped[1].x - mapped[0].x, mapped[1].y - mapped[0].y},
                   Vector2{mapped[2].x - mapped[0].x, mapped[2].y - mapped[0].y}, filter, out);
}

void IopPlugin::clipToRoI(float& x, float& y) const
{
    // NaN stays NaN through min and max in this order; the host's sampler reads it as outside.
    x = std::min(std::max(x, float(sampleRegion.x)), float(sampleRegion.r));
    y = std::min(std::max(y, float(sampleRegion.y)), float(sampleRegion.t));
}

// ---- Results ----

// Rows pulled without a request (nothing asked of the node) are served from the whole output.
Box IopPlugin::processingBox() const
{
    // The condition is the whole expression before the question mark: either full-frame processing
    // or an empty request selects the output box.
    return fullFrameProcessing || requestedBox().empty() ? info_.box() : requestedBox();
}

// An empty box gives a texture that is placed but has no image allocated. The size check comes
// before the allocation, and its exception is reported by doProcessChannels when process is the
// caller.
std::unique_ptr<IopPlugin::Texture> IopPlugin::newChannelTex()
{
    const Box box = processingBox();
    auto texture = std::make_unique<Texture>();
    if (box.w() <= 0 || box.h() <= 0) {
        texture->PlaceAt(box.x(), box.y());
        return texture;
    }
    if (TembraOutsizeImageCheck(box.w(), box.h()))
        throw tooLarge("Output image is too-large %d x %d", box.w(), box.h());
    texture->NewImage(box.x(), box.y(), box.r(), box.t());
    return texture;
}

// Takes ownership of the texture, and a null one removes the channel.
void IopPlugin::setDstChannel(Channel z, std::unique_ptr<Texture> texture)
{
    // Declared before the guard so that it is destroyed after the unlock. Freeing a large texture
    // then doesn't hold up rows waiting for the map.
    TexturePtr released;
    std::lock_guard<std::mutex> guard(_texturesLock);
    auto found = _dstChannels.find(z);
    if (!texture) {
        if (found != _dstChannels.end()) {
            released = std::move(found->second);
            _dstChannels.erase(found);
        }
        return;
    }
    if (found != _dstChannels.end())
        released = std::exchange(found->second, TexturePtr(std::move(texture)));
    else
        _dstChannels.emplace(z, TexturePtr(std::move(texture)));
}

void IopPlugin::clearDstChannels()
{
    std::map<Channel, TexturePtr> released;
    std::lock_guard<std::mutex> guard(_texturesLock);
    released.swap(_dstChannels);
}

IopPlugin::TexturePtr IopPlugin::dstChannel(Channel z) const
{
    std::lock_guard<std::mutex> guard(_texturesLock);
    const auto found = _dstChannels.find(z);
    return found == _dstChannels.end() ? nullptr : found->second;
}

// A channel counts only if its texture has data and encloses the whole box. A texture covering 10
// to 100 in x doesn't serve a box of 0 to 100. Textures without data stay missing, and the attempt
// record in computeUnderLock keeps them from being computed for each row.
ChannelSet IopPlugin::loadedChannels(int x, int y, int r, int t) const
{
    std::lock_guard<std::mutex> guard(_texturesLock);
    ChannelSet loaded;
    for (const auto& [z, texture] : _dstChannels) {
        if (!texture->data())
            continue;
        const int ox = texture->xIndexer.offset, oy = texture->yIndexer.offset;
        if (ox <= x && ox + texture->xIndexer.resolution >= r && oy <= y && oy + texture->yIndexer.resolution >= t)
            loaded += z;
    }
    return loaded;
}

bool IopPlugin::missingChannels(const ChannelSet& channels) const
{
    const Box box = processingBox();
    return !(channels - loadedChannels(box.x(), box.y(), box.r(), box.t())).empty();
}

namespace {
// Copies one component of a multi-channel image into a new texture sized to the processing box,
// which the caller hands to setDstChannel.
template <class Pix, class Functor>
std::unique_ptr<ZkTextureF> extracted(IopPlugin& node, ZkTexture<Pix>& source, int component, const ZkRectI* window)
{
    auto texture = node.newChannelTex();
    Functor functor{component};
    Processor::ProcessWithFunctor(source, *texture, functor, window);
    return texture;
}
} // namespace

void IopPlugin::storeRGBChannels(ZkTextureRGBAF& rgb, const ZkRectI* window)
{
    // Relies on the red, green and blue channels having consecutive numbers; storeRGBAChannels
    // extends this to alpha.
    for (int k = 0; k < 3; ++k)
        setDstChannel(Channel(Chan_Red + k), extracted<ZkPixRGBAF, PixelFunctor::RawChannelExtractor>(*this, rgb, k, window));
}

void IopPlugin::storeRGBAChannels(ZkTextureRGBAF& rgba, const ZkRectI* window)
{
    for (int k = 0; k < 4; ++k)
        setDstChannel(Channel(Chan_Red + k), extracted<ZkPixRGBAF, PixelFunctor::RawChannelExtractor>(*this, rgba, k, window));
}

void IopPlugin::storeVec2Channels(ZkTextureVec2& vectors, Channel cx, Channel cy, const ZkRectI* window)
{
    setDstChannel(cx, extracted<GvVec2, PixelFunctor::RawChannelExtractor>(*this, vectors, 0, window));
    setDstChannel(cy, extracted<GvVec2, PixelFunctor::RawChannelExtractor>(*this, vectors, 1, window));
}

std::size_t IopPlugin::memUsage() const
{
    // Counts capacities rather than sizes, because reserved space is allocated too. Each texel of
    // a channel texture is one four-byte float.
    std::size_t bytes = sizeof(*this) + framesNeeded.capacity() * sizeof(int) + viewsNeeded.capacity() * sizeof(int) +
                        inputLabels.capacity() * sizeof(std::string);
    for (const std::string& label : inputLabels)
        bytes += label.capacity();
    std::lock_guard<std::mutex> guard(_texturesLock);
    for (const auto& [z, texture] : _dstChannels)
        bytes += std::size_t(4) * std::size_t(texture->xIndexer.resolution) * std::size_t(texture->yIndexer.resolution);
    return bytes + 48;
}

// ---- Utilities ----

ZkRectI IopPlugin::outputRegion()
{
    const Box box = processingBox();
    if (box.w() <= 0 || box.h() <= 0)
        return ZkRectI{box.x(), box.y(), box.r(), box.t()};
    if (TembraOutsizeImageCheck(box.w(), box.h()))
        throw tooLarge("Output image is too-large %d x %d", box.w(), box.h());
    // Here r and t name the last pixel inside, unlike the exclusive edges used in _validate and
    // _request: a box of 0, 0, 1920, 1080 gives 0, 0, 1919, 1079. An empty box is returned above
    // without this adjustment.
    return ZkRectI{box.x(), box.y(), box.r() - 1, box.t() - 1};
}

bool IopPlugin::fetchChannel(Texture& texture, Channel channel, int input, double frame, int view, const ZkRectI* rect)
{
    if (isInterrupted())
        return false;
    Iop* node = mappedImageInput(input, frame, view);
    Box region;
    // The input must have been asked for this channel before it is read. region is used only once
    // inputRegion has succeeded, and until then the caller's texture isn't touched.
    if (!node || !sourceWasAsked(*node, channel) ||
        !inputRegion(*node, input, rect, ZkRectI{node->info().x(), node->info().y(), node->info().r(), node->info().t()},
                     region))
        return false;
    texture.NewImage(region.x(), region.y(), region.r(), region.t());
    // Blanked before reading, so texels whose tile has no line for the channel keep a defined
    // value.
    PixelFunctor::Blank blank;
    Processor::ProcessWithFunctor(texture, blank);
    // Rows and columns arrive in image coordinates, while texels count from the region's corner:
    // with a region starting at x 100, column 130 goes to texel 30.
    return readInBands(*this, *node, region, channel, [&](const RawGeneralTile& tile, int row, int x0, int x1) {
        if (const float* line = tile.lookupLine(channel, row))
            for (int c = x0; c < x1; ++c)
                (*texture.texel(c - region.x(), row - region.y()))[0] = line[c];
    });
}

namespace {
bool requestWholeInput(IopPlugin& node, int input, const ChannelSet& channels)
{
    if (!node.testIsInputConnected(node.inputNumber(input, 0)))
        return false;
    for (int j = 0; j < node.split_input(input); ++j) {
        Op* op = node.input(input, j);
        if (!op)
            continue;
        // Validation has to come first, because the request below takes its box from the info that
        // it settles.
        op->validate(true);
        if (Iop* image = op->iop())
            image->request(image->info().box(), channels, 1);
    }
    // True means the input's first slot is connected. Empty slots among the others are skipped
    // without changing the result.
    return true;
}
} // namespace

bool IopPlugin::requestInput0(const ChannelSet& channels) { return requestWholeInput(*this, 0, channels); }

bool IopPlugin::requestInput1(const ChannelSet& channels) { return requestWholeInput(*this, 1, channels); }

} // namespace Zelkor::Support::ZYK
