#pragma once

// The OpenCL runtime bound at run time: one pointer per entry point, named and typed like the OpenCL
// function, filled when the plug-in loads from the first of "libOpenCL.so.1" and "libOpenCL.so" that opens.
// Pointers stay null when the runtime or the function is missing. Call through KRP_OPENCL(name), which throws
// KRP::LinkFree::MissingEntryPointException instead of calling an empty pointer.

#include "fft/krpSymbolFetcher.h"

// The build defines CL_USE_DEPRECATED_OPENCL_1_0_APIS and CL_USE_DEPRECATED_OPENCL_1_1_APIS for every unit
// that sees this header (the table holds functions of those versions), whichever includes <CL/cl.h> first.
#include <CL/cl.h>
#include <CL/cl_gl.h>

#include <utility>
#include <vector>

// The OpenCL table, in binding order (CGLGetShareGroup, the one name that is not an OpenCL function, apart).
#define KRP_OPENCL_ENTRY_POINTS(X)                                                                            \
    X(clBuildProgram) X(clCreateBuffer) X(clCreateCommandQueue) X(clCreateContext) X(clCreateContextFromType)   \
    X(clCreateImage2D) X(clCreateKernel) X(clCreateProgramWithBinary) X(clCreateProgramWithSource)             \
    X(clEnqueueBarrier) X(clEnqueueCopyBuffer) X(clEnqueueCopyBufferToImage) X(clEnqueueCopyImageToBuffer)     \
    X(clEnqueueMapBuffer) X(clEnqueueUnmapMemObject) X(clEnqueueMarker) X(clEnqueueNDRangeKernel)              \
    X(clEnqueueReadBuffer) X(clEnqueueReadImage) X(clEnqueueWriteBuffer) X(clEnqueueWriteImage) X(clFinish)     \
    X(clFlush) X(clGetCommandQueueInfo) X(clGetContextInfo) X(clGetDeviceIDs) X(clGetDeviceInfo)               \
    X(clGetEventInfo) X(clGetEventProfilingInfo) X(clGetGLObjectInfo) X(clGetImageInfo)                        \
    X(clGetKernelWorkGroupInfo) X(clGetMemObjectInfo) X(clGetPlatformIDs) X(clGetPlatformInfo)                 \
    X(clGetProgramBuildInfo) X(clGetSupportedImageFormats) X(clReleaseCommandQueue) X(clReleaseContext)        \
    X(clReleaseEvent) X(clReleaseKernel) X(clReleaseMemObject) X(clReleaseProgram) X(clRetainMemObject)        \
    X(clSetCommandQueueProperty) X(clSetKernelArg) X(clUnloadCompiler) X(clWaitForEvents)                      \
    X(clCreateFromGLBuffer) X(clCreateFromGLTexture2D) X(clEnqueueAcquireGLObjects)                           \
    X(clEnqueueReleaseGLObjects) X(clGetProgramInfo)

namespace KRP::LinkFree {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define KRP_LINKFREE_DECLARE(name) extern decltype(&::name) name;
KRP_OPENCL_ENTRY_POINTS(KRP_LINKFREE_DECLARE)
#undef KRP_LINKFREE_DECLARE
#pragma GCC diagnostic pop
// A macOS sharing function, never exported by the runtimes of this platform.
using CGLGetShareGroupFunction = void* (*)();
extern CGLGetShareGroupFunction CGLGetShareGroup;

// "libOpenCL.so.1", "libOpenCL.so", end marker.
extern char const* openCLLibFileNames[3];

// Fills every pointer of the table with lookup(name) (null when it finds nothing). Done once at load with the
// process's fetcher; tests rebind with fetchers of their own.
void BindOpenCLEntryPoints(SymbolFetcher& fetcher, char const* const* libraryNames);
// Every name of the table with whether its pointer is bound, in binding order.
std::vector<std::pair<char const*, bool>> OpenCLEntryPointStates();
// The fetcher that bound the table.
SymbolFetcher const& OpenCLTableFetcher();

} // namespace KRP::LinkFree

// The OpenCL fetcher of the plug-in: its library and state, shared by every lookup of the OpenCL table.
class OpenCLSymbolFetcher {
public:
    static void* GetSymbol(char const* name, char const** libraryNames);
    static KRP::LinkFree::SymbolFetcher& instance();
};

// The bound function `name`, or KRP::LinkFree::MissingEntryPointException when its pointer is empty.
#define KRP_OPENCL(name)                                                                                      \
    (::KRP::LinkFree::name ? ::KRP::LinkFree::name                                                            \
                           : (::KRP::LinkFree::ThrowMissingEntryPoint("OpenCL", #name,                        \
                                                                      ::KRP::LinkFree::OpenCLTableFetcher()), \
                              ::KRP::LinkFree::name))
