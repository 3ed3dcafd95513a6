#pragma once

// Registration of the image operations' kernels with the framework: every kernel is registered once per
// plug-in at load time, under the variant keys of its program source for the image formats it supports.

#include "krpKernelAdapter.h"

#include "KRP/CodeGen/MarshalledParam.h"
#include "KRP/Compute/ProgramSource.h"
#include "KRP/JIT/KernelDefinition.h"
#include "KRP/Pixel/Pixel.h"

#include <string_view>
#include <vector>

namespace KRP::Common::Detail {

// The channel counts one bound image may have in the registered variants.
struct BoundFormat {
    int minChannels = 1;
    int maxChannels = 4;
    int sameAs = -1;          // index of an earlier bound image whose channel count this one repeats
    bool unsignedInt = false; // 32-bit unsigned samples instead of float
};

using FormatSet = std::vector<BoundFormat>;

// Formats: n channels (1 to 4), exactly k channels, any count, or the count of an earlier image.
inline BoundFormat AnyChannels() { return {1, 4, -1, false}; }
inline BoundFormat Channels(int k) { return {k, k, -1, false}; }
inline BoundFormat ChannelRange(int lo, int hi) { return {lo, hi, -1, false}; }
inline BoundFormat SameChannelsAs(int index) { return {1, 4, index, false}; }

// A declared input or output parameter of kernel `kernel`, with its identifier ParamId(kernel, name).
JIT::ParamDecl InputParam(std::string_view kernel, std::string_view name, CodeGen::ParamKind kind, int count = 1);
JIT::ParamDecl OutputParam(std::string_view kernel, std::string_view name, CodeGen::ParamKind kind, int count = 1);

// Every format combination (the pixel format of each bound image, in binding order) that the sets allow.
std::vector<std::vector<Pixel::Info>> FormatCombinations(std::vector<FormatSet> const& sets);

// A kernel definition with the given band function and parameters; iterationImage as in
// JIT::KernelDefinition (-1: the last bound image).
JIT::KernelDefinition MakeDefinition(std::string_view name, Kernel::BandFunction band,
                                     std::vector<JIT::ParamDecl> params = {}, int iterationImage = -1);

// One format set of `images` float images of one channel count, 1 to 4.
std::vector<FormatSet> SameChannels(int images);

// Registers definition for every format combination of sets under the variant keys of the shipped targets:
// the host CPU with flags 1 and 19, OpenCL and CUDA with flags 1.
void RegisterKernel(Compute::ProgramSource const& program, JIT::KernelDefinition const& definition,
                    std::vector<FormatSet> const& sets);

} // namespace KRP::Common::Detail
