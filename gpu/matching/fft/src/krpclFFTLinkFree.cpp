// The clFFT table, filled by this unit's static initialiser when the plug-in loads.

#include "fft/krpclFFTLinkFree.h"

namespace KRP::LinkFree {

// Each pointer starts null and takes its type from the clFFT header, so wrong arguments are caught
// at compile time although nothing is linked.
#define KRP_LINKFREE_DEFINE(name) decltype(&::name) name = nullptr;
KRP_CLFFT_ENTRY_POINTS(KRP_LINKFREE_DEFINE)
#undef KRP_LINKFREE_DEFINE

char const* clFFTLibFileNames[2] = {"libclFFT.so", nullptr};

namespace {

SymbolFetcher const* tableFetcher = &clFFTSymbolFetcher::instance();

} // namespace

void BindClFFTEntryPoints(SymbolFetcher& fetcher, char const* const* libraryNames)
{
    tableFetcher = &fetcher;
// A name that the library does not export gives null, and binding goes on with the next one.
#define KRP_LINKFREE_BIND(name) name = reinterpret_cast<decltype(name)>(fetcher.GetSymbol(#name, libraryNames));
    KRP_CLFFT_ENTRY_POINTS(KRP_LINKFREE_BIND)
#undef KRP_LINKFREE_BIND
}

std::vector<std::pair<char const*, bool>> ClFFTEntryPointStates()
{
    std::vector<std::pair<char const*, bool>> states;
#define KRP_LINKFREE_STATE(name) states.emplace_back(#name, name != nullptr);
    KRP_CLFFT_ENTRY_POINTS(KRP_LINKFREE_STATE)
#undef KRP_LINKFREE_STATE
    return states;
}

SymbolFetcher const& ClFFTTableFetcher()
{
    return *tableFetcher;
}

namespace {

// Exists for its side effect: the comma expression fills the table while the plug-in loads, then
// yields true.
bool const boundAtLoad = (BindClFFTEntryPoints(clFFTSymbolFetcher::instance(), clFFTLibFileNames), true);

} // namespace

} // namespace KRP::LinkFree

void* clFFTSymbolFetcher::GetSymbol(char const* name, char const** libraryNames)
{
    return instance().GetSymbol(name, libraryNames);
}

KRP::LinkFree::SymbolFetcher& clFFTSymbolFetcher::instance()
{
    // Separate from the OpenCL fetcher, because each fetcher holds the handle of a single library.
    static KRP::LinkFree::SymbolFetcher fetcher;
    return fetcher;
}
