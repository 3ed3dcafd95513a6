// Registration of every solver kernel, once per plug-in.

#include "krpSolverKernels.h"

#include <mutex>

namespace KRP::NLTDE::Detail {

void RegisterSolverKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterFieldKernels();
        RegisterPrimalDualKernels();
        RegisterTemporalKernels();
        RegisterBlockMatchingKernels();
    });
}

} // namespace KRP::NLTDE::Detail
