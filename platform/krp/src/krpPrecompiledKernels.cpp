/*
 * Holds a process-wide table of kernels keyed by program hash, device kind, API, flags and image
 * formats. Registration builds or checks a key, validates the definition and inserts it under an
 * exclusive lock. Lookup takes a shared lock, tries the exact key and then, unless strict matching
 * is on, scores the other variants of the same program. Writing and parsing keys must stay exact
 * inverses, since registration refuses a key that does not survive the round trip.
 */
#include "KRP/JIT/PrecompiledKernels.h"

#include "krpEnvironment.h"
#include "krpKernelRegistry.h"

#include "KRP/Exceptions.h"

#include "core/zkDeviceType.h"
#include "core/zkThrow.h"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace KRP::Detail {

namespace {

struct Entry {
    VariantKeyParts parts;
    JIT::KernelDefinition definition;
};

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, Entry> entries; // by key; the keys of one program are adjacent (hash first)
};

// A function-local static is constructed on first call, so kernels registered from static
// initialisers in other translation units find the table ready.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// The environment supplies the starting value on first use; SetStrictVariantMatching overrides it
// for later lookups.
std::atomic<bool>& StrictFlag()
{
    static std::atomic<bool> strict{EnvironmentSwitch("KRP_STRICT_KERNEL_VARIANTS")};
    return strict;
}

// Nine digits are at most 999999999, which fits 32 bits, so stoul cannot overflow or throw here.
// Signs and spaces are refused, and value is untouched on failure.
bool ParseUnsigned(std::string const& text, std::uint32_t& value)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = static_cast<std::uint32_t>(std::stoul(text));
    return true;
}

// Splits the text at the first non-digit: "4f" gives 4 float channels and "1ui" gives 1 unsigned
// channel. "65f", "f" and "4" all fail. The suffixes and the range of 1 to 64 must match those in
// FormatCode.
bool ParseFormat(std::string const& text, Pixel::Info& format)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    std::uint32_t channels = 0;
    if (!ParseUnsigned(text.substr(0, digits), channels) || channels < 1 || channels > 64)
        return false;
    std::string const suffix = text.substr(digits);
    if (suffix == "f")
        format = {int(channels), Pixel::kDataFloat};
    else if (suffix == "ui")
        format = {int(channels), Pixel::kDataUInt32};
    else
        return false;
    return true;
}

} // namespace

// Expects hash, device kind, API, flags and at least one format, hence five fields or more. An
// empty field in the middle fails its number or format test, but getline yields no field after a
// trailing underscore, so that form is caught only by the comparison in AddPrecompiledKernel.
std::optional<VariantKeyParts> ParseVariantKey(std::string const& key)
{
    std::vector<std::string> fields;
    std::stringstream stream(key);
    for (std::string field; std::getline(stream, field, '_');)
        fields.push_back(field);
    if (fields.size() < 5)
        return std::nullopt;
    VariantKeyParts parts;
    try {
        // The ProgramSource constructor does the hash check, and its exception becomes an empty
        // result like the other parse failures.
        Compute::ProgramSource const source(fields[0]);
        parts.hash = source.hash();
    } catch (std::invalid_argument const&) {
        return std::nullopt;
    }
    if (!ParseUnsigned(fields[1], parts.deviceKind) || !ParseUnsigned(fields[2], parts.api) ||
        !ParseUnsigned(fields[3], parts.flags))
        return std::nullopt;
    for (std::size_t i = 4; i < fields.size(); ++i) {
        Pixel::Info format;
        if (!ParseFormat(fields[i], format))
            return std::nullopt;
        parts.formats.push_back(format);
    }
    return parts;
}

ChosenVariant FindVariant(VariantKeyParts const& request, std::string const& requestedKey)
{
    Registry& registry = TheRegistry();
    std::shared_lock lock(registry.mutex);
    auto exact = registry.entries.find(requestedKey);
    if (exact != registry.entries.end())
        return {exact->first, exact->second.definition, exact->second.parts.formats};
    // Strict mode refuses any substitute, so only the exact key above can succeed.
    if (JIT::StrictVariantMatching()) {
        JIT::KernelNotFoundException error(requestedKey, "strict variant matching");
        ZK_THROW(error);
    }
    // Lenient: the best variant of the same program whose images have the same sample types.
    Entry const* best = nullptr;
    std::string bestKey;
    std::tuple<int, int, int> bestScore{};
    bool programKnown = false;
    // A key starts with its hash, so lower_bound lands on the program's first variant and the walk
    // ends at the first key with another prefix. This needs the map to stay ordered by key text.
    for (auto it = registry.entries.lower_bound(request.hash);
         it != registry.entries.end() && it->first.compare(0, request.hash.size(), request.hash) == 0; ++it) {
        programKnown = true;
        VariantKeyParts const& parts = it->second.parts;
        // Equal image counts are required before the loop below indexes both format lists
        // together.
        if (parts.formats.size() != request.formats.size())
            continue;
        bool typesMatch = true;
        int channelMismatches = 0;
        for (std::size_t i = 0; i < parts.formats.size(); ++i) {
            typesMatch = typesMatch && parts.formats[i].type == request.formats[i].type;
            channelMismatches += parts.formats[i].channels != request.formats[i].channels;
        }
        if (!typesMatch)
            continue;
        // Tuples compare left to right, so a matching device and API outweighs matching flags,
        // which outweighs any number of channel mismatches: (0, 1, 3) beats (1, 0, 0). Lower is
        // better, and the strict comparison below keeps the earliest key on a tie.
        std::tuple<int, int, int> const score{
            parts.deviceKind == request.deviceKind && parts.api == request.api ? 0 : 1,
            parts.flags == request.flags ? 0 : 1, channelMismatches};
        if (!best || score < bestScore) {
            best = &it->second;
            bestKey = it->first;
            bestScore = score;
        }
    }
    if (!best) {
        // The two messages separate a program with no entries from one whose entries differ in
        // image count or sample types.
        JIT::KernelNotFoundException error(requestedKey, programKnown
                                                             ? "no variant binds images of these sample types"
                                                             : "no kernel is registered for this program");
        ZK_THROW(error);
    }
    return {bestKey, best->definition, best->parts.formats};
}

} // namespace KRP::Detail

namespace KRP::JIT {

// Validates everything before taking the lock, so a refused kernel leaves the table unchanged.
// Throws std::invalid_argument for a bad key, band function, parameter or iteration image.
void AddPrecompiledKernel(std::string const& variantKey, KernelDefinition const& definition)
{
    std::optional<Detail::VariantKeyParts> parts = Detail::ParseVariantKey(variantKey);
    // A key that parses but is not written as VariantKey writes it (leading zeros, a trailing underscore)
    // would be stored and never found by an exact request: refuse it.
    if (!parts || VariantKey(Compute::ProgramSource(parts->hash), parts->deviceKind, parts->api, parts->flags,
                             parts->formats) != variantKey)
        throw std::invalid_argument("AddPrecompiledKernel: malformed variant key \"" + variantKey + "\"");
    if (!definition.band)
        throw std::invalid_argument("AddPrecompiledKernel: kernel " + definition.name + " has no band function");
    for (ParamDecl const& param : definition.params)
        if (CodeGen::ParamKindSize(param.kind) == 0 || param.count < 1 ||
            (param.store != CodeGen::kInputStore && param.store != CodeGen::kOutputStore))
            throw std::invalid_argument("AddPrecompiledKernel: kernel " + definition.name + " declares parameter " +
                                        param.name + " with a bad kind, count or store");
    int const images = static_cast<int>(parts->formats.size());
    // A negative iteration image counts back from the last image. With 3 images, -1 becomes 2 and
    // -3 becomes 0, while -4 becomes -1 and is refused.
    int const iteration = definition.iterationImage < 0 ? images + definition.iterationImage : definition.iterationImage;
    if (iteration < 0 || iteration >= images)
        throw std::invalid_argument("AddPrecompiledKernel: kernel " + definition.name +
                                    " names an iteration image outside its " + std::to_string(images) + " images");
    Detail::Registry& registry = Detail::TheRegistry();
    std::unique_lock lock(registry.mutex);
    // try_emplace keeps the existing entry, so registering a key a second time silently has no
    // effect.
    registry.entries.try_emplace(variantKey, Detail::Entry{std::move(*parts), definition});
}

bool HasPrecompiledKernel(std::string const& variantKey)
{
    Detail::Registry& registry = Detail::TheRegistry();
    std::shared_lock lock(registry.mutex);
    return registry.entries.count(variantKey) != 0;
}

// Throws for formats that ParseFormat could not read back, so no unparsable key is produced.
std::string FormatCode(Pixel::Info const& format)
{
    if (format.channels < 1 || format.channels > 64)
        throw std::invalid_argument("FormatCode: channel count " + std::to_string(format.channels));
    switch (format.type) {
    case Pixel::kDataFloat:
        return std::to_string(format.channels) + "f";
    case Pixel::kDataUInt32:
        return std::to_string(format.channels) + "ui";
    default:
        throw std::invalid_argument("FormatCode: no key letter for sample type " + Pixel::DataEnumToString(format.type));
    }
}

// Joins the parts with underscores in the order ParseVariantKey reads them. With flags 1 and
// formats of 4 and 1 float channels, the key ends in "_1_4f_1f".
std::string VariantKey(Compute::ProgramSource const& source, std::uint32_t deviceKind, std::uint32_t api,
                       CodeGen::Flags flags, std::vector<Pixel::Info> const& formats)
{
    std::string key = source.hash() + "_" + std::to_string(deviceKind) + "_" + std::to_string(api) + "_" +
                      std::to_string(flags);
    for (Pixel::Info const& format : formats) {
        key += '_';
        key += FormatCode(format);
    }
    return key;
}

// Registers the definition once per format set and target, so 2 format sets give 8 keys. If one
// combination throws, those registered before it stay.
void AddPrecompiledKernelVariants(Compute::ProgramSource const& source, KernelDefinition const& definition,
                                  std::vector<std::vector<Pixel::Info>> const& formatSets)
{
    struct Target {
        std::uint32_t kind;
        std::uint32_t api;
        CodeGen::Flags flags;
    };
    static constexpr Target kTargets[] = {{Zelkor::Device::eCPU, Zelkor::Device::eHost, 1},
                                          {Zelkor::Device::eCPU, Zelkor::Device::eHost, 19},
                                          {Zelkor::Device::eGPU, Zelkor::Device::eOpenCL, 1},
                                          {Zelkor::Device::eGPU, Zelkor::Device::eCUDA, 1}};
    for (std::vector<Pixel::Info> const& formats : formatSets)
        for (Target const& target : kTargets)
            AddPrecompiledKernel(VariantKey(source, target.kind, target.api, target.flags, formats), definition);
}

void SetStrictVariantMatching(bool strict) noexcept
{
    Detail::StrictFlag().store(strict);
}

bool StrictVariantMatching() noexcept
{
    return Detail::StrictFlag().load();
}

} // namespace KRP::JIT
