// Registration helpers of the image operations' kernels.

#include "krpKernelRegistry.h"

#include "KRP/JIT/PrecompiledKernels.h"

#include <string>

namespace KRP::Common::Detail {

namespace {

// Turns short descriptions of the allowed channel counts into explicit lists of pixel formats and
// registers a kernel's precompiled variants for them. RegisterKernel expands its sets through
// FormatCombinations, which walks each set with the recursive AddCombinations. Parameter
// declarations get their ids from ParamId, the same hash KernelLaunch uses for lookups, so both
// sides must spell kernel and parameter names identically.
JIT::ParamDecl Param(std::string_view kernel, std::string_view name, CodeGen::ParamKind kind, int count,
                     CodeGen::ParamStore store)
{
    JIT::ParamDecl decl;
    decl.id = ParamId(kernel, name);
    decl.name = std::string(name);
    decl.kind = kind;
    decl.count = count;
    decl.store = store;
    return decl;
}

// Depth-first: current holds the formats chosen for the images before index, and each push is
// undone by a pop, so the caller gets it back unchanged.
void AddCombinations(FormatSet const& set, std::size_t index, std::vector<Pixel::Info>& current,
                     std::vector<std::vector<Pixel::Info>>& out)
{
    if (index == set.size()) {
        out.push_back(current);
        return;
    }
    BoundFormat const& f = set[index];
    Pixel::DataEnum const type = f.unsignedInt ? Pixel::kDataUInt32 : Pixel::kDataFloat;
    // sameAs must be below index, since current holds only index entries here. Just the channel
    // count is repeated; the sample type stays this image's own.
    if (f.sameAs >= 0) {
        current.push_back({current[static_cast<std::size_t>(f.sameAs)].channels, type});
        AddCombinations(set, index + 1, current, out);
        current.pop_back();
        return;
    }
    for (int n = f.minChannels; n <= f.maxChannels; ++n) {
        current.push_back({n, type});
        AddCombinations(set, index + 1, current, out);
        current.pop_back();
    }
}

} // namespace

JIT::ParamDecl InputParam(std::string_view kernel, std::string_view name, CodeGen::ParamKind kind, int count)
{
    return Param(kernel, name, kind, count, CodeGen::kInputStore);
}

JIT::ParamDecl OutputParam(std::string_view kernel, std::string_view name, CodeGen::ParamKind kind, int count)
{
    return Param(kernel, name, kind, count, CodeGen::kOutputStore);
}

std::vector<std::vector<Pixel::Info>> FormatCombinations(std::vector<FormatSet> const& sets)
{
    std::vector<std::vector<Pixel::Info>> out;
    // Results are appended set by set without removing duplicates, so overlapping sets repeat a
    // combination.
    for (FormatSet const& set : sets) {
        std::vector<Pixel::Info> current;
        AddCombinations(set, 0, current, out);
    }
    return out;
}

JIT::KernelDefinition MakeDefinition(std::string_view name, Kernel::BandFunction band,
                                     std::vector<JIT::ParamDecl> params, int iterationImage)
{
    JIT::KernelDefinition definition;
    definition.name = std::string(name);
    definition.params = std::move(params);
    definition.iterationImage = iterationImage;
    definition.band = band;
    return definition;
}

// For three images this yields four combinations, 1-1-1 to 4-4-4, rather than 64.
std::vector<FormatSet> SameChannels(int images)
{
    FormatSet set{AnyChannels()};
    for (int i = 1; i < images; ++i) {
        set.push_back(SameChannelsAs(0));
    }
    return {set};
}

void RegisterKernel(Compute::ProgramSource const& program, JIT::KernelDefinition const& definition,
                    std::vector<FormatSet> const& sets)
{
    JIT::AddPrecompiledKernelVariants(program, definition, FormatCombinations(sets));
}

} // namespace KRP::Common::Detail
