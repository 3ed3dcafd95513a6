#pragma once

// clFFT bound at run time: one pointer per entry point, named and typed like the clFFT function, filled when
// the plug-in loads from "libclFFT.so". Pointers stay null when the library or the function is missing. Call
// through KRP_CLFFT(name), which throws KRP::LinkFree::MissingEntryPointException instead of calling an empty
// pointer.

#include "fft/krpOpenCLLinkFree.h"

#include <clFFT.h>

// The clFFT table, in binding order.
#define KRP_CLFFT_ENTRY_POINTS(X)                                                                             \
    X(clfftSetup) X(clfftTeardown) X(clfftGetVersion) X(clfftCreateDefaultPlan) X(clfftCopyPlan)              \
    X(clfftBakePlan) X(clfftDestroyPlan) X(clfftGetPlanContext) X(clfftGetPlanPrecision)                      \
    X(clfftSetPlanPrecision) X(clfftGetPlanScale) X(clfftSetPlanScale) X(clfftGetPlanBatchSize)               \
    X(clfftSetPlanBatchSize) X(clfftGetPlanDim) X(clfftSetPlanDim) X(clfftGetPlanLength) X(clfftSetPlanLength) \
    X(clfftGetPlanInStride) X(clfftSetPlanInStride) X(clfftGetPlanOutStride) X(clfftSetPlanOutStride)         \
    X(clfftGetPlanDistance) X(clfftSetPlanDistance) X(clfftGetLayout) X(clfftSetLayout)                       \
    X(clfftGetResultLocation) X(clfftSetResultLocation) X(clfftGetPlanTransposeResult)                        \
    X(clfftSetPlanTransposeResult) X(clfftGetTmpBufSize) X(clfftEnqueueTransform)

namespace KRP::LinkFree {

#define KRP_LINKFREE_DECLARE(name) extern decltype(&::name) name;
KRP_CLFFT_ENTRY_POINTS(KRP_LINKFREE_DECLARE)
#undef KRP_LINKFREE_DECLARE

// "libclFFT.so", end marker.
extern char const* clFFTLibFileNames[2];

void BindClFFTEntryPoints(SymbolFetcher& fetcher, char const* const* libraryNames);
std::vector<std::pair<char const*, bool>> ClFFTEntryPointStates();
SymbolFetcher const& ClFFTTableFetcher();

} // namespace KRP::LinkFree

class clFFTSymbolFetcher {
public:
    static void* GetSymbol(char const* name, char const** libraryNames);
    static KRP::LinkFree::SymbolFetcher& instance();
};

#define KRP_CLFFT(name)                                                                                       \
    (::KRP::LinkFree::name ? ::KRP::LinkFree::name                                                            \
                           : (::KRP::LinkFree::ThrowMissingEntryPoint("clFFT", #name,                         \
                                                                      ::KRP::LinkFree::ClFFTTableFetcher()),  \
                              ::KRP::LinkFree::name))
