// The OpenCL table, filled by this unit's static initialiser when the plug-in loads.

#include "fft/krpOpenCLLinkFree.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace KRP::LinkFree {

// decltype(&::name) takes the type from the global declaration in the OpenCL header, so table and
// header cannot drift apart. With pointers only, the plug-in loads without an OpenCL library.
#define KRP_LINKFREE_DEFINE(name) decltype(&::name) name = nullptr;
KRP_OPENCL_ENTRY_POINTS(KRP_LINKFREE_DEFINE)
#undef KRP_LINKFREE_DEFINE
CGLGetShareGroupFunction CGLGetShareGroup = nullptr;

char const* openCLLibFileNames[3] = {"libOpenCL.so.1", "libOpenCL.so", nullptr};

namespace {

SymbolFetcher const* tableFetcher = &OpenCLSymbolFetcher::instance();

} // namespace

void BindOpenCLEntryPoints(SymbolFetcher& fetcher, char const* const* libraryNames)
{
    // Remembered so that OpenCLTableFetcher() can name the fetcher behind the current entries,
    // also after a later rebinding.
    tableFetcher = &fetcher;
#define KRP_LINKFREE_BIND(name) name = reinterpret_cast<decltype(name)>(fetcher.GetSymbol(#name, libraryNames));
    KRP_OPENCL_ENTRY_POINTS(KRP_LINKFREE_BIND)
    KRP_LINKFREE_BIND(CGLGetShareGroup)
#undef KRP_LINKFREE_BIND
}

std::vector<std::pair<char const*, bool>> OpenCLEntryPointStates()
{
    std::vector<std::pair<char const*, bool>> states;
#define KRP_LINKFREE_STATE(name) states.emplace_back(#name, name != nullptr);
    KRP_OPENCL_ENTRY_POINTS(KRP_LINKFREE_STATE)
    KRP_LINKFREE_STATE(CGLGetShareGroup)
#undef KRP_LINKFREE_STATE
    return states;
}

SymbolFetcher const& OpenCLTableFetcher()
{
    return *tableFetcher;
}

namespace {

// The comma expression runs the binding during static initialisation and yields true. If no
// library can be loaded, the entries are null.
bool const boundAtLoad = (BindOpenCLEntryPoints(OpenCLSymbolFetcher::instance(), openCLLibFileNames), true);

} // namespace

} // namespace KRP::LinkFree

void* OpenCLSymbolFetcher::GetSymbol(char const* name, char const** libraryNames)
{
    return instance().GetSymbol(name, libraryNames);
}

KRP::LinkFree::SymbolFetcher& OpenCLSymbolFetcher::instance()
{
    // Made on first use, so it is ready for the initialiser of tableFetcher whatever the order of
    // static initialisation.
    static KRP::LinkFree::SymbolFetcher fetcher;
    return fetcher;
}
