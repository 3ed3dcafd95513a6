// Result channels kept as files in the host's disk cache: a little-endian 32-bit magic, a 32-bit
// version, the channel's raw floats, row by row from the processing box's first row, and the hash of those
// bytes, so that a file damaged in place is found out.
#include "framework/zkZYKIopPlugin.h"

#include <Qv/Image/ImageCache.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

namespace {

// Pixel data goes out in pieces of at most this many bytes.
constexpr std::size_t kWriteChunk = std::size_t(32) << 20;

Hash channelKey(const Hash& base, Channel z)
{
    Hash key = base;
    key.append(int(z));
    return key;
}

std::uint64_t pixelBytes(const ZkTextureF& texture)
{
    return std::uint64_t(texture.xIndexer.resolution) * std::uint64_t(texture.yIndexer.resolution) * sizeof(float);
}

bool packed(const ZkTextureF& texture)
{
    return texture.rowStride() == std::ptrdiff_t(std::size_t(texture.xIndexer.resolution) * sizeof(float));
}

bool writeAll(std::FILE* file, const void* data, std::size_t bytes)
{
    const auto* at = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        const std::size_t piece = std::min(bytes, kWriteChunk);
        if (std::fwrite(at, 1, piece, file) != piece)
            return false;
        at += piece;
        bytes -= piece;
    }
    return true;
}

// The hash of a texture's pixel bytes, row by row.
std::uint64_t pixelChecksum(const ZkTextureF& texture)
{
    Hash checksum;
    if (!texture.data())
        return checksum.value();
    const std::size_t rowBytes = std::size_t(texture.xIndexer.resolution) * sizeof(float);
    for (int j = 0; j < texture.yIndexer.resolution; ++j)
        checksum.append(texture.row(j), rowBytes);
    return checksum.value();
}

bool writeChannelFile(const std::string& path, const ZkTextureF& texture)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const std::uint32_t header[2] = {IopPlugin::kMagicChannelTexID, IopPlugin::kChannelTexCacheFormatVersion};
    bool ok = std::fwrite(header, sizeof header, 1, file) == 1;
    if (ok && texture.data()) {
        if (packed(texture)) {
            ok = writeAll(file, texture.data(), std::size_t(pixelBytes(texture)));
        } else {
            const std::size_t rowBytes = std::size_t(texture.xIndexer.resolution) * sizeof(float);
            for (int j = 0; ok && j < texture.yIndexer.resolution; ++j)
                ok = writeAll(file, texture.row(j), rowBytes);
        }
    }
    const std::uint64_t checksum = pixelChecksum(texture);
    ok = ok && std::fwrite(&checksum, sizeof checksum, 1, file) == 1;
    return std::fclose(file) == 0 && ok;
}

// Reads exactly bytes bytes; false when the file holds fewer.
bool readExactly(Image_Cache::Reader& reader, void* data, std::size_t bytes)
{
    return bytes == 0 || reader.read(data, bytes) == bytes;
}

} // namespace

Hash IopPlugin::baseChannelHash(const Box& box)
{
    Hash base = getProcessHash();
    base.append(box.x());
    base.append(box.y());
    base.append(box.r());
    base.append(box.t());
    return base;
}

ChannelSet IopPlugin::saveDstChannelsToCache(const Hash& base, const ChannelSet& rewrite)
{
    Image_Cache& cache = Image_Cache::mainCache();
    std::map<Channel, TexturePtr> held;
    {
        std::lock_guard<std::mutex> guard(_texturesLock);
        held = _dstChannels;
    }
    ChannelSet written;
    for (const auto& [z, texture] : held) {
        const Hash key = channelKey(base, z);
        if (cache.has_file(key) && !rewrite.contains(z))
            continue;
        cache.add_file(key, pixelBytes(*texture) + 2 * sizeof(std::uint32_t) + sizeof(std::uint64_t));
        const std::string path = cache.filename(key);
        if (!path.empty() && writeChannelFile(path, *texture))
            written += z;
    }
    return written;
}

ChannelSet IopPlugin::loadDstChannelsFromCache(const Hash& base, ChannelSet channels, ChannelSet* unusable)
{
    Image_Cache& cache = Image_Cache::mainCache();
    ChannelSet loaded;
    for (Channel z : channels.channels()) {
        setDstChannel(z, nullptr);
        const std::unique_ptr<Image_Cache::Reader> reader = cache.open(channelKey(base, z));
        if (!reader)
            continue;
        // A file counts only when its magic, version and size are exactly those of this channel and its
        // floats give the hash it ends with.
        std::uint32_t header[2] = {0, 0};
        std::unique_ptr<Texture> texture;
        bool whole = readExactly(*reader, header, sizeof header) && header[0] == kMagicChannelTexID &&
                     header[1] == kChannelTexCacheFormatVersion;
        if (whole) {
            texture = newChannelTex();
            if (packed(*texture)) {
                whole = readExactly(*reader, texture->data(), std::size_t(pixelBytes(*texture)));
            } else {
                const std::size_t rowBytes = std::size_t(texture->xIndexer.resolution) * sizeof(float);
                for (int j = 0; whole && j < texture->yIndexer.resolution; ++j)
                    whole = readExactly(*reader, texture->row(j), rowBytes);
            }
            std::uint64_t checksum = 0;
            whole = whole && readExactly(*reader, &checksum, sizeof checksum) && checksum == pixelChecksum(*texture);
            char beyond;
            whole = whole && reader->read(&beyond, 1) == 0;
        }
        reader->close();
        if (whole) {
            setDstChannel(z, std::move(texture));
            loaded += z;
        } else if (unusable) {
            *unusable += z;
        }
    }
    return loaded;
}

} // namespace Zelkor::Support::ZYK
