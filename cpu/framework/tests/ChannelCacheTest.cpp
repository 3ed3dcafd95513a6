// Result channels kept in the host's disk cache while the host runs with its interface.
#include "FrameworkTestSupport.h"

#include <Qv/Image/Application.h>
#include <Qv/Image/ImageCache.h>
#include <Qv/Image/Knob.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

using namespace Qv::Image;
namespace fs = std::filesystem;

namespace FrameworkTest {
namespace {

// Gives each test an empty cache folder of its own and the interface switched on, without which
// nothing is cached.
class ChannelCache : public Script {
protected:
    void SetUp() override
    {
        Script::SetUp();
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        folder = fs::temp_directory_path() / ("framework_cache_" + std::to_string(::getpid()));
        // Emptied before the cache is pointed at it, since the tests count the files and a
        // leftover one could be loaded.
        fs::remove_all(folder);
        ASSERT_TRUE(Image_Cache::mainCache().setDirectory(folder.string()));
        Application::setGUIActive(true);
        add("FwHook");
    }
    void TearDown() override
    {
        // The interface flag and the cache belong to the whole process, so they are reset for
        // later tests, and before the folder is deleted.
        Application::setGUIActive(false);
        Image_Cache::mainCache().setDirectory("");
        fs::remove_all(folder);
        Script::TearDown();
    }

    // The cache's files (whole ones: named by 16 hex digits).
    std::vector<fs::path> files() const
    {
        Image_Cache::mainCache().has_file(Hash()); // files written are moved into place on the next look
        std::vector<fs::path> found;
        // The order of a directory listing is unspecified, so tests may rely on the number of
        // files, or on a single one, but not on their order.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().size() == 16)
                found.push_back(entry.path());
        return found;
    }
    // A file that cannot be opened reads as empty.
    static std::vector<char> bytes(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const fs::path& file, const std::vector<char>& data)
    {
        // Truncating leaves no tail of the old content behind shorter data. The temporary stream
        // closes at the end of the statement, so the next render sees the whole file.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(data.data(), std::streamsize(data.size()));
    }

    // The right and upper edges are exclusive: x runs from 4 to 23 and y from 6 to 15.
    const Box box{4, 6, 24, 16}; // 20 x 10
    fs::path folder;
};

TEST_F(ChannelCache, AComputedChannelIsWrittenAsMagicVersionRawFloatsAndTheirHash)
{
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    const std::vector<fs::path> written = files();
    ASSERT_EQ(written.size(), 1u); // red only
    const std::vector<char> data = bytes(written[0]);
    constexpr std::size_t kPixelBytes = 20 * 10 * 4;
    // 8 bytes of header, 800 of floats and 8 of hash: 816 in all.
    ASSERT_EQ(data.size(), 8u + kPixelBytes + 8u);
    std::uint32_t header[2];
    std::memcpy(header, data.data(), 8);
    EXPECT_EQ(header[0], 0x4368616Eu);
    EXPECT_EQ(header[1], 2u);
    EXPECT_EQ(std::memcmp(data.data(), "nahC", 4), 0); // little-endian on disk
    float first, last;
    std::memcpy(&first, data.data() + 8, 4);
    std::memcpy(&last, data.data() + 8 + kPixelBytes - 4, 4);
    // The first and last floats belong to the box's opposite corners, (4, 6) and (23, 15), so rows
    // are stored from the lowest y upwards.
    EXPECT_FLOAT_EQ(first, 2.0f * luminance(4, 6, 0.5f));
    EXPECT_FLOAT_EQ(last, 2.0f * luminance(23, 15, 0.5f));
    Hash rows;
    // The hash covers the floats alone, appended row by row in 80-byte pieces, and not the header.
    for (int row = 0; row < 10; ++row)
        rows.append(data.data() + 8 + row * 20 * 4, std::size_t(20 * 4));
    std::uint64_t checksum;
    std::memcpy(&checksum, data.data() + 8 + kPixelBytes, 8);
    EXPECT_EQ(checksum, rows.value());
}

TEST_F(ChannelCache, ALaterRenderLoadsTheChannelInsteadOfComputingIt)
{
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    ASSERT_EQ(FwHook::processCalls.load(), 1);
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    // Still 1: the second render did not call the effect, so the pixel checked next came from the
    // cache.
    EXPECT_EQ(FwHook::processCalls.load(), 1);
    EXPECT_FLOAT_EQ(plane.at(10, 8, 0), 2.0f * luminance(10, 8, 0.5f));
    // Another hash is another file.
    graph.node("Node")->knob("gain")->setValue(3.0);
    // The changed gain changes the node's hash, which misses the first file; that file stays
    // beside the new one.
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    EXPECT_EQ(FwHook::processCalls.load(), 2);
    EXPECT_EQ(files().size(), 2u);
}

// One way to spoil a file: damage edits the bytes in place, and name becomes part of the test's
// name.
struct DamageCase {
    const char* name;
    std::function<void(std::vector<char>&)> damage;
};

class ChannelCacheDamage : public ChannelCache, public testing::WithParamInterface<DamageCase> {};

// A file that is not exactly this channel's is a miss: the channel is computed and the file written again.
TEST_P(ChannelCacheDamage, IsComputedAgainAndRewritten)
{
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    const fs::path file = files().at(0);
    // Kept to show below that the rewritten file matches the first one byte for byte.
    const std::vector<char> good = bytes(file);
    std::vector<char> damaged = good;
    GetParam().damage(damaged);
    write(file, damaged);

    ASSERT_TRUE(render({Chan_Red}, box).ok);
    // One call for the first render and one for the render that met the damaged file.
    EXPECT_EQ(FwHook::processCalls.load(), 2);
    EXPECT_FLOAT_EQ(plane.at(20, 12, 0), 2.0f * luminance(20, 12, 0.5f));
    // The path is unchanged because the node's hash is; the damaged file is replaced, not joined
    // by a second one.
    EXPECT_EQ(files(), std::vector<fs::path>{file});
    EXPECT_EQ(bytes(file), good);
}

// Covers the header, the length and the content. The flipped bit is at byte 8 + 4 * 37 + 2 = 158,
// in the top mantissa bit of float 37, so the value stays finite and the length stays right: the
// hash is what gives it away.
INSTANTIATE_TEST_SUITE_P(
    Files, ChannelCacheDamage,
    testing::Values(DamageCase{"Version3", [](std::vector<char>& d) { d[4] = 3; }},
                    DamageCase{"ForeignMagic", [](std::vector<char>& d) { d[0] = 'X'; }},
                    DamageCase{"Truncated", [](std::vector<char>& d) { d.resize(d.size() - 5); }},
                    DamageCase{"ShorterThanItsHeader", [](std::vector<char>& d) { d.resize(6); }},
                    DamageCase{"Longer", [](std::vector<char>& d) { d.insert(d.end(), 4, 0); }},
                    DamageCase{"Empty", [](std::vector<char>& d) { d.clear(); }},
                    DamageCase{"OneBitOfAFloat", [](std::vector<char>& d) { d[8 + 4 * 37 + 2] ^= 0x40; }},
                    DamageCase{"FloatsNotANumber",
                               [](std::vector<char>& d) {
                                   const float nan = std::numeric_limits<float>::quiet_NaN();
                                   // Stops before the 8 bytes of hash: in a file of 816 bytes the
                                   // last float written is at 804.
                                   for (std::size_t at = 8; at + 8 + 4 <= d.size(); at += 4)
                                       std::memcpy(d.data() + at, &nan, 4);
                               }},
                    DamageCase{"Version1OfTheSameFloats",
                               [](std::vector<char>& d) {
                                   d[4] = 1;
                                   // Cuts off the hash, leaving the header and the same floats.
                                   d.resize(d.size() - 8);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelCache, NothingIsReadOrWrittenWithoutTheInterface)
{
    Application::setGUIActive(false);
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    EXPECT_TRUE(files().empty());
    Application::setGUIActive(true);
    // This render is computed again and leaves a file, so the last render, with the interface off,
    // has a match that it could have loaded.
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    ASSERT_EQ(files().size(), 1u);
    Application::setGUIActive(false);
    ASSERT_TRUE(render({Chan_Red}, box).ok);
    EXPECT_EQ(FwHook::processCalls.load(), 3); // the file is there but not read
}

} // namespace
} // namespace FrameworkTest
