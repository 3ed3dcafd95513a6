// Registration of B_Solver with the host when the plug-in is loaded, and the plug-in's analysis store.

#include "zkSolver.h"
#include "zkSolverEffectStore.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

const std::string nameString = std::string("B_Solver") + "4" + "_" + "0";

Qv::Image::Op* c(Qv::Image::Node* node)
{
    return new B_Solver(node);
}

const Qv::Image::Op::Description d(nameString.c_str(), c);

} // namespace

const char* const kSolverClassName = nameString.c_str();

} // namespace Zelkor::Binoq

Zelkor::Support::ZYK::EffectStore* Zelkor::Support::ZYK::effectStoreFactory()
{
    try {
        return new Zelkor::Binoq::B_SolverEffectStore;
    } catch (...) {
        return nullptr;
    }
}
