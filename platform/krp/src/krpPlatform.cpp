/*
 * Owns the process's CPU context and its replaceable set of simulated GPU contexts, and answers
 * lookups by API. The first use of the singleton reads the environment and builds the initial set.
 * Later configure calls build a new set, retire the old one and swap under the mutex. Lookups work
 * on a snapshot of the set, so they hold no lock while filtering.
 */
#include "krpPlatform.h"

#include "krpEnvironment.h"
#include "krpHostDevices.h"
#include "krpOpenCLRuntimeDevice.h"
#include "krpSimulationConfig.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <iostream>

namespace KRP::Detail {

Platform& Platform::Instance()
{
    static Platform platform;
    return platform;
}

Platform::Platform()
{
    _cpuContext = new Compute::Context("Host CPU", {Compute::DevicePtr(new Compute::Host::Device())});
    configureFromEnvironment();
}

// Returns a copy made under the lock, so a caller can iterate while another thread reconfigures.
std::vector<Compute::ContextPtr> Platform::gpuContexts() const
{
    std::lock_guard lock(_mutex);
    return _gpuContexts;
}

void Platform::configure(std::string const& gpus, std::string const& faults)
{
    SimulationConfig const config = ParseSimulationConfig(gpus, faults);
    for (std::string const& warning : config.warnings)
        std::cerr << warning << std::endl;
    std::vector<Compute::ContextPtr> contexts;
    // The index i pairs each GPU with its faults, and it also numbers the names. With
    // "opencl-runtime,cuda" the second device is "Simulated GPU 1", whether or not the runtime
    // device could be opened.
    for (std::size_t i = 0; i < config.gpus.size(); ++i) {
        if (config.gpus[i].openclRuntime) {
            std::string why;
            Compute::DevicePtr const device = MakeOpenCLRuntimeDevice(config.gpus[i], config.faults[i], why);
            if (device)
                contexts.push_back(new Compute::Context(device->name(), {device}));
            else
                std::cerr << "KRP_SIMULATED_GPUS: no device for \"opencl-runtime\": " << why << std::endl;
            continue;
        }
        std::string const name = "Simulated GPU " + std::to_string(i);
        contexts.push_back(new Compute::Context(
            name, {Compute::DevicePtr(new SimulatedGPUDevice(name, config.gpus[i], config.faults[i]))}));
    }
    // Building the contexts before locking keeps the critical section down to the exchange, so a
    // reader gets the whole old set or the whole new one. The old contexts must be recorded as
    // retired before the swap, because the local vector drops its references on return.
    std::lock_guard lock(_mutex);
    for (Compute::ContextPtr const& retired : _gpuContexts) {
        retired->device().setIsPooling(false);
        _retiredContexts.push_back(retired);
    }
    _gpuContexts.swap(contexts);
}

void Platform::configureFromEnvironment()
{
    configure(EnvironmentText("KRP_SIMULATED_GPUS"), EnvironmentText("KRP_SIMULATED_GPU_FAULTS"));
}

} // namespace KRP::Detail

namespace KRP::Simulation {

void Configure(std::string const& gpus, std::string const& faults)
{
    Detail::Platform::Instance().configure(gpus, faults);
}

void ConfigureFromEnvironment()
{
    Detail::Platform::Instance().configureFromEnvironment();
}

ScopedSimulatedGPUs::ScopedSimulatedGPUs(std::string const& gpus, std::string const& faults)
{
    Configure(gpus, faults);
}

// Goes back to the environment's settings, not to those in force before the scope, so ending an
// inner scope also replaces an outer scope's GPUs.
ScopedSimulatedGPUs::~ScopedSimulatedGPUs()
{
    ConfigureFromEnvironment();
}

} // namespace KRP::Simulation

namespace KRPLibrary {

KRP::Compute::ContextPtr GetCurrentCPUContext()
{
    return KRP::Detail::Platform::Instance().cpuContext();
}

std::vector<KRP::Compute::ContextPtr> GetGPUContexts(std::uint32_t api)
{
    std::vector<KRP::Compute::ContextPtr> matching;
    for (KRP::Compute::ContextPtr const& context : KRP::Detail::Platform::Instance().gpuContexts())
        if (context->api() == api)
            matching.push_back(context);
    return matching;
}

KRP::Compute::ContextPtr GetCurrentGPUContext(std::uint32_t api)
{
    // A context bound as current wins if it is a GPU of the requested API, even when it has since
    // been retired. Otherwise the first configured match is used, or null when there is none.
    KRP::Compute::Context* bound = KRP::Compute::Context::Current();
    if (bound && bound->kind() == Zelkor::Device::eGPU && bound->api() == api)
        return bound;
    std::vector<KRP::Compute::ContextPtr> const contexts = GetGPUContexts(api);
    return contexts.empty() ? nullptr : contexts.front();
}

} // namespace KRPLibrary

void FlarqLibrary_ABI_0_1_001()
{
    KRP::Detail::Platform::Instance();
}
