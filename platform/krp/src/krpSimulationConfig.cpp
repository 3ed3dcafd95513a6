/*
 * Turns the two configuration texts into a list of GPUs, a parallel list of faults and a list of
 * warnings. Bad items are skipped with a warning instead of stopping the parse, so the good items
 * around them still count. GPUs must be parsed first, because the fault list is sized from them
 * and fault targets are checked against them. Both parsers share the helpers for trimming,
 * splitting and reading counts.
 */
#include "krpSimulationConfig.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace KRP::Detail {

namespace {

constexpr std::size_t kMaxSimulatedGPUs = 16;

std::string Trim(std::string const& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, which lets ParseGPUs read fields[0] unchecked.
std::vector<std::string> Split(std::string const& text, std::string const& separators)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            parts.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(Trim(current));
    return parts;
}

// Twelve digits always fit 64 bits, so stoll cannot overflow. A minus sign is refused, which
// leaves negative values free for callers to use as markers.
bool ParseCount(std::string const& text, std::int64_t& value)
{
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c);
        }))
        return false;
    value = std::stoll(text);
    return true;
}

// Accepts either a bare number of default GPUs or a list of api[:count[:memory]] items.
// "opencl:2:1G,cuda" makes two OpenCL GPUs of 1 GiB and one CUDA GPU with the default memory size.
void ParseGPUs(std::string const& text, SimulationConfig& config)
{
    std::string const all = Trim(text);
    if (all.empty())
        return;
    std::int64_t plainCount = 0;
    // The whole text is tried as a number first, since an item in the list form must start with an
    // API name. "0" is valid and gives no GPUs.
    if (ParseCount(all, plainCount)) {
        if (plainCount > std::int64_t(kMaxSimulatedGPUs)) {
            config.warnings.push_back("KRP_SIMULATED_GPUS: more than " + std::to_string(kMaxSimulatedGPUs) +
                                      " GPUs asked for, making " + std::to_string(kMaxSimulatedGPUs));
            plainCount = kMaxSimulatedGPUs;
        }
        config.gpus.assign(static_cast<std::size_t>(plainCount), SimulatedGPUSpec{});
        return;
    }
    for (std::string const& item : Split(all, ",;")) {
        if (item.empty())
            continue;
        std::vector<std::string> const fields = Split(item, ":");
        SimulatedGPUSpec spec;
        std::string const api = Lower(fields[0]);
        // Once ok is false the later fields are not parsed, and the item yields a single warning
        // whatever was wrong with it.
        bool ok = fields.size() <= 3;
        if (api == "opencl")
            spec.api = Zelkor::Device::eOpenCL;
        else if (api == "cuda")
            spec.api = Zelkor::Device::eCUDA;
        else if (api == "opencl-runtime")
            spec.openclRuntime = true;
        else
            ok = false;
        std::int64_t count = 1;
        if (ok && fields.size() >= 2)
            ok = ParseCount(fields[1], count);
        if (ok && fields.size() == 3)
            ok = ParseByteSize(fields[2], spec.memorySize) && spec.memorySize > 0;
        if (!ok) {
            config.warnings.push_back("KRP_SIMULATED_GPUS: ignoring malformed item \"" + item + "\"");
            continue;
        }
        // The cap applies across items: "opencl:10,cuda:10" makes 10 OpenCL and 6 CUDA GPUs, then
        // warns once and drops the rest of the text. A count of 0 adds nothing.
        for (std::int64_t i = 0; i < count; ++i) {
            if (config.gpus.size() == kMaxSimulatedGPUs) {
                config.warnings.push_back("KRP_SIMULATED_GPUS: more than " + std::to_string(kMaxSimulatedGPUs) +
                                          " GPUs asked for, making " + std::to_string(kMaxSimulatedGPUs));
                return;
            }
            config.gpus.push_back(spec);
        }
    }
}

void ParseFaults(std::string const& text, SimulationConfig& config)
{
    // One entry per GPU is needed even with no faults, because Platform::configure indexes both
    // lists with the same i.
    config.faults.assign(config.gpus.size(), SimulatedFaultSpec{});
    for (std::string const& item : Split(text, ",;")) {
        if (item.empty())
            continue;
        auto warn = [&config, &item](std::string const& why) {
            config.warnings.push_back("KRP_SIMULATED_GPU_FAULTS: ignoring \"" + item + "\": " + why);
        };
        std::string body = item;
        // -1 means the fault applies to every GPU. "gpu1.quota=64M" has its dot at index 4, so the
        // target is 1 and body becomes "quota=64M".
        std::int64_t target = -1;
        if (Lower(body.substr(0, 3)) == "gpu") {
            std::size_t const dot = body.find('.');
            if (dot == std::string::npos || !ParseCount(body.substr(3, dot - 3), target)) {
                warn("expected gpuN.key");
                continue;
            }
            body = body.substr(dot + 1);
        }
        // Without an equals sign, substr up to npos takes the whole body as the key and the value
        // is left empty.
        std::size_t const equals = body.find('=');
        std::string const key = Lower(Trim(body.substr(0, equals)));
        std::string const value = equals == std::string::npos ? std::string() : Trim(body.substr(equals + 1));
        // Only the fields flagged as set are copied onto a GPU, so items add up.
        // "quota=64M,gpu0.alloc-fail" leaves GPU 0 with both faults, and a later item overrides an
        // earlier one for the same field.
        SimulatedFaultSpec change;
        bool setQuota = false, setAlloc = false, setLaunch = false, setCopy = false;
        if (key == "quota") {
            setQuota = ParseByteSize(value, change.quota) && change.quota > 0;
            if (!setQuota) {
                warn("quota needs a byte size above 0 such as 64M (alloc-fail refuses every allocation)");
                continue;
            }
        } else if (key == "alloc-fail-after" || key == "launch-fail-after") {
            std::int64_t n = 0;
            if (!ParseCount(value, n)) {
                warn(key + " needs a count");
                continue;
            }
            (key == "alloc-fail-after" ? change.allocFailAfter : change.launchFailAfter) = n;
            (key == "alloc-fail-after" ? setAlloc : setLaunch) = true;
        } else if (key == "alloc-fail" || key == "launch-fail" || key == "copy-fail") {
            if (!value.empty()) {
                warn(key + " takes no value");
                continue;
            }
            // The plain forms equal a fail-after count of 0: not even the first allocation or
            // launch succeeds.
            if (key == "alloc-fail")
                change.allocFailAfter = 0, setAlloc = true;
            else if (key == "launch-fail")
                change.launchFailAfter = 0, setLaunch = true;
            else
                change.copyFail = true, setCopy = true;
        } else {
            warn("unknown fault");
            continue;
        }
        // GPU numbers start at 0, so with 2 GPUs a target of 2 is refused. An untargeted fault
        // passes and does nothing when there are no GPUs.
        if (target >= std::int64_t(config.gpus.size())) {
            warn("there is no simulated GPU " + std::to_string(target));
            continue;
        }
        for (std::size_t i = 0; i < config.faults.size(); ++i) {
            if (target >= 0 && std::size_t(target) != i)
                continue;
            SimulatedFaultSpec& f = config.faults[i];
            if (setQuota)
                f.quota = change.quota;
            if (setAlloc)
                f.allocFailAfter = change.allocFailAfter;
            if (setLaunch)
                f.launchFailAfter = change.launchFailAfter;
            if (setCopy)
                f.copyFail = true;
        }
    }
}

} // namespace

// "64K" gives 64 * 1024 = 65536, in either letter case. A space between number and suffix fails,
// since the digits are not trimmed again. The output is written only on success.
bool ParseByteSize(std::string const& text, std::uint64_t& bytes)
{
    std::string digits = Trim(text);
    std::uint64_t multiplier = 1;
    if (!digits.empty() && std::isalpha(static_cast<unsigned char>(digits.back()))) {
        switch (std::toupper(static_cast<unsigned char>(digits.back()))) {
        case 'K':
            multiplier = std::uint64_t(1) << 10;
            break;
        case 'M':
            multiplier = std::uint64_t(1) << 20;
            break;
        case 'G':
            multiplier = std::uint64_t(1) << 30;
            break;
        case 'T':
            multiplier = std::uint64_t(1) << 40;
            break;
        default:
            return false;
        }
        digits.pop_back();
    }
    std::int64_t value = 0;
    if (!ParseCount(digits, value))
        return false;
    // Dividing the limit avoids overflowing in the test itself. For T the largest accepted value
    // is 16777215, as 16777216T would be exactly 2^64.
    if (static_cast<std::uint64_t>(value) > std::numeric_limits<std::uint64_t>::max() / multiplier)
        return false;
    bytes = static_cast<std::uint64_t>(value) * multiplier;
    return true;
}

SimulationConfig ParseSimulationConfig(std::string const& gpus, std::string const& faults)
{
    SimulationConfig config;
    ParseGPUs(gpus, config);
    ParseFaults(faults, config);
    return config;
}

} // namespace KRP::Detail
