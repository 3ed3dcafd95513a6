#pragma once

#include "KRP/CodeGen/MarshalledParam.h"
#include "KRP/Kernel/IterationController.h"
#include "KRP/KRPApi.h"
#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// A record of kernel launches, for tests: what ran, on what, over which region, with which values.
// Off by default (then launches cost nothing extra); every iterate call is recorded while it is on, from any
// thread, including launches whose clipped region is empty and launches that fail.
namespace KRP::Diagnostics {

struct LaunchedImage {
    Zelkor::Math::Rect<int> bounds;
    int channels = 0;
    Pixel::DataEnum type = Pixel::kDataNone;
    std::string deviceName;
    void const* data = nullptr; // address of the image's first sample (tells shared pixels apart)
};

struct LaunchedParam {
    CodeGen::MarshalledParam param;
    std::vector<std::uint8_t> bytes; // the value the launch ran with (outputs: before the launch)
};

struct LaunchRecord {
    std::string kernelName;
    std::string requestedKey;
    std::string variantKey;
    std::string deviceName;
    std::vector<LaunchedImage> images;
    KRP::Kernel::IterationController controller; // as passed
    Zelkor::Math::Rect<int> region;         // after clipping; empty when nothing ran
    int channels = 0;                       // resolved channel count
    bool paramsChanged = false;             // the changed state when iterate was called
    bool failed = false;                    // the launch threw
    std::vector<LaunchedParam> params;

    // The value of the parameter with identifier id as T (kind and size must match), or nothing.
    template <class T>
    std::optional<T> value(std::uint64_t id) const
    {
        for (LaunchedParam const& p : params)
            if (p.param.id == id && p.param.kind == CodeGen::ParamTraits<T>::kind &&
                p.param.count == CodeGen::ParamTraits<T>::count && p.bytes.size() == sizeof(T)) {
                T v;
                std::memcpy(&v, p.bytes.data(), sizeof(T));
                return v;
            }
        return std::nullopt;
    }
};

class KRP_API LaunchLog {
public:
    static void setEnabled(bool enabled) noexcept;
    static bool enabled() noexcept;
    // A copy of the records so far, in launch order.
    static std::vector<LaunchRecord> records();
    // The records of the launches added since sequence() returned first (those still held), in launch order.
    static std::vector<LaunchRecord> recordsSince(std::uint64_t first);
    // The number of records ever added: the sequence number the next record gets. clear() does not reset it.
    static std::uint64_t sequence();
    static void clear();
    // Used by iterate.
    static void add(LaunchRecord record);
};

// Switches the log on for a scope and gives the records of the launches made during it. Scopes nest: the log
// stays on until the outermost scope ends, which switches it off and clears it; an inner scope sees only its
// own launches and leaves the outer scope's records alone.
class KRP_API ScopedLaunchLog {
public:
    ScopedLaunchLog();
    ~ScopedLaunchLog();
    ScopedLaunchLog(ScopedLaunchLog const&) = delete;
    ScopedLaunchLog& operator=(ScopedLaunchLog const&) = delete;

    std::vector<LaunchRecord> records() const { return LaunchLog::recordsSince(_first); }

private:
    std::uint64_t _first;
};

} // namespace KRP::Diagnostics
