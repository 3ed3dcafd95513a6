/*
 * Builds a device whose memory is ordinary host memory and, at the same time, a set of OpenCL
 * buffers. The factory picks an OpenCL device, creates a context and queue, and passes them to a
 * memory implementation and to the device object. Each allocation is wrapped in a buffer and
 * entered in a map by address, which is how the device later finds the buffer for a pointer. Any
 * failure in the factory gives null and a reason.
 */
#include "krpOpenCLRuntimeDevice.h"

#include "krpHostDevices.h"

#include "KRP/Compute/OpenCLDevice.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace KRP::Compute::OpenCL {

Device::~Device() = default;

} // namespace KRP::Compute::OpenCL

namespace KRP::Detail {

namespace {

std::string StatusText(char const* call, cl_int status)
{
    return std::string(call) + " failed with status " + std::to_string(status);
}

// Host memory blocks that are OpenCL buffers as well, made with CL_MEM_USE_HOST_PTR at the OpenCL device's
// base alignment, so that the runtime works on the bytes themselves.
class OpenCLRuntimeMemoryImpl : public HostMemoryDeviceImpl {
public:
    OpenCLRuntimeMemoryImpl(boost::intrusive_ptr<Zelkor::Device::Info> info, std::int64_t allocFailAfter,
                            cl_context context, Zelkor::Device::Alignment alignment)
        : HostMemoryDeviceImpl(std::move(info), allocFailAfter), _context(context), _alignment(alignment)
    {
    }

    Zelkor::Device::Memory onAllocateUnPooled(std::uint64_t size, Zelkor::Device::Alignment alignment) override
    {
        // The stricter of the caller's alignment and the OpenCL device's is used.
        Zelkor::Device::Memory memory = HostMemoryDeviceImpl::onAllocateUnPooled(size, std::max(alignment, _alignment));
        if (memory.empty())
            return memory;
        cl_int status = CL_SUCCESS;
        cl_mem const buffer = clCreateBuffer(_context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, size, memory.ptr, &status);
        // Without a buffer the host block is given back and an empty memory returned, so callers
        // see a plain failed allocation. It has no map entry yet, hence the direct call to the
        // base.
        if (buffer == nullptr || status != CL_SUCCESS) {
            HostMemoryDeviceImpl::onFreeUnpooled(memory);
            return {};
        }
        // The lock covers the map alone; the allocation and the buffer creation run outside it.
        std::lock_guard lock(_mutex);
        _buffers[memory.ptr] = buffer;
        return memory;
    }

    void onFreeUnpooled(Zelkor::Device::Memory const& memory) override
    {
        {
            // The buffer goes before the host block, because it uses that block as its storage.
            // The entry goes first too: once the block is freed, another thread may be given the
            // same address and enter its own buffer.
            std::lock_guard lock(_mutex);
            auto const found = _buffers.find(memory.ptr);
            if (found != _buffers.end()) {
                clReleaseMemObject(found->second);
                _buffers.erase(found);
            }
        }
        HostMemoryDeviceImpl::onFreeUnpooled(memory);
    }

    // Finds a buffer only by the start address of its block; a pointer into the middle gives null.
    // The handle isn't retained, so it is good only until the block is freed.
    cl_mem buffer(void const* address) const
    {
        std::lock_guard lock(_mutex);
        auto const found = _buffers.find(address);
        return found == _buffers.end() ? nullptr : found->second;
    }

private:
    cl_context _context;
    Zelkor::Device::Alignment _alignment;
    mutable std::mutex _mutex;
    std::map<void const*, cl_mem> _buffers;
};

// The context, device and queue are kept for the life of the process, like every framework context.
class OpenCLRuntimeDevice : public SimulatedGPUDevice, public Compute::OpenCL::Device {
public:
    OpenCLRuntimeDevice(OpenCLRuntimeMemoryImpl* memory, SimulatedGPUSpec const& spec,
                        SimulatedFaultSpec const& faults, cl_context context, cl_device_id device,
                        cl_command_queue queue)
        : SimulatedGPUDevice(memory, spec, faults), _memory(memory), _context(context), _device(device),
          _queue(queue)
    {
    }

    cl_context clContext() const noexcept override { return _context; }
    cl_device_id clDeviceID() const noexcept override { return _device; }
    cl_command_queue cmdQueue() const noexcept override { return _queue; }
    // The map lives in the memory implementation, so lookups go through it.
    cl_mem memObject(void const* address) const override { return _memory->buffer(address); }

private:
    OpenCLRuntimeMemoryImpl* _memory; // owned by the device base
    cl_context _context;
    cl_device_id _device;
    cl_command_queue _queue;
};

// The first device of the first platform that has one.
bool FindDevice(cl_device_id& device, std::string& why)
{
    cl_uint platformCount = 0;
    cl_int status = clGetPlatformIDs(0, nullptr, &platformCount);
    if (status != CL_SUCCESS || platformCount == 0) {
        why = status == CL_SUCCESS ? "no OpenCL platform is installed" : StatusText("clGetPlatformIDs", status);
        return false;
    }
    std::vector<cl_platform_id> platforms(platformCount);
    clGetPlatformIDs(platformCount, platforms.data(), nullptr);
    for (cl_platform_id platform : platforms) {
        cl_uint deviceCount = 0;
        // At most one device is written, though the count may report more. A platform without
        // devices returns an error code, which just moves the search on.
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &deviceCount) == CL_SUCCESS && deviceCount > 0)
            return true;
    }
    why = "no OpenCL platform has a device";
    return false;
}

std::string DeviceName(cl_device_id device)
{
    // The first call asks for the length, which includes the terminator. The string is then cut at
    // the first zero, and a failed query leaves just the prefix.
    std::size_t size = 0;
    clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size);
    std::string name(size, '\0');
    clGetDeviceInfo(device, CL_DEVICE_NAME, size, name.data(), nullptr);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    return "OpenCL " + name;
}

} // namespace

Compute::DevicePtr MakeOpenCLRuntimeDevice(SimulatedGPUSpec const& spec, SimulatedFaultSpec const& faults,
                                           std::string& why)
{
    cl_device_id device = nullptr;
    if (!FindDevice(device, why))
        return nullptr;
    cl_int status = CL_SUCCESS;
    cl_context const context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (context == nullptr || status != CL_SUCCESS) {
        why = StatusText("clCreateContext", status);
        return nullptr;
    }
    cl_command_queue const queue = clCreateCommandQueue(context, device, 0, &status);
    if (queue == nullptr || status != CL_SUCCESS) {
        // Nothing else owns the context at this point, so it has to be released here.
        clReleaseContext(context);
        why = StatusText("clCreateCommandQueue", status);
        return nullptr;
    }
    cl_uint alignBits = 0;
    clGetDeviceInfo(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof alignBits, &alignBits, nullptr);
    // OpenCL reports this in bits: 1024 becomes 128 bytes. If the query fails, the zero gives way
    // to the minimum of 64.
    Zelkor::Device::Alignment const alignment = std::max<Zelkor::Device::Alignment>(64, alignBits / 8);
    auto* const memory = new OpenCLRuntimeMemoryImpl(
        MakeInfo({Zelkor::Device::eOpenCL, Zelkor::Device::eGPU, Zelkor::Device::eUnknownVendor}, DeviceName(device),
                 spec.memorySize),
        faults.allocFailAfter, context, alignment);
    // The caller's spec is copied so that only the API changes, to match the info given to the
    // memory.
    SimulatedGPUSpec openclSpec = spec;
    openclSpec.api = Zelkor::Device::eOpenCL;
    // The memory implementation keeps the context without retaining it, which works because the
    // context is not released once this point is reached.
    return new OpenCLRuntimeDevice(memory, openclSpec, faults, context, device, queue);
}

} // namespace KRP::Detail
