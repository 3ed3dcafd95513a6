#pragma once

#include "KRP/CodeGen/Flags.h"
#include "KRP/JIT/KernelDefinition.h"
#include "KRP/Pixel/Pixel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KRP::Detail {

// A variant key taken apart.
struct VariantKeyParts {
    std::string hash;
    std::uint32_t deviceKind = 0;
    std::uint32_t api = 0;
    CodeGen::Flags flags = 0;
    std::vector<Pixel::Info> formats;
};

// Parses a key of the form hash_kind_api_flags_format..., or nothing when it is malformed.
std::optional<VariantKeyParts> ParseVariantKey(std::string const& key);

// The registered variant chosen for a request.
struct ChosenVariant {
    std::string key;
    JIT::KernelDefinition definition;
    std::vector<Pixel::Info> formats;
};

// The variant to run for the requested key under the current matching mode; throws KernelNotFoundException.
ChosenVariant FindVariant(VariantKeyParts const& request, std::string const& requestedKey);

} // namespace KRP::Detail
