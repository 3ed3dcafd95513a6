// The motion tables over the shared defaults.

#include "krpMotionDefaultsSetter.h"

#include <cstddef>

namespace KRP::NLTDE {

// The loop runs over energies but indexes setUps and the five-entry tables with the same i, so
// both lists must come out of the shared setter equally long and with at most five entries.
void MotionDefaultsSetter::process(std::vector<NLTDE_Energy>& energies, std::vector<NLTDE_SolverSetUp>& setUps)
{
    // Has to come first: it fills the lists that the loop then partly overwrites.
    NLTDE_DefaultsSetter::process(energies, setUps);
    for (std::size_t i = 0; i < energies.size(); ++i) {
        NLTDE_Energy& e = energies[i];
        NLTDE_SolverSetUp& s = setUps[i];
        e.dataTermGain = _dataTermGain[i];
        e.NLNeighbourhoodSize = _NLNeighbourhoodSize[i];
        e.NCCHalfWindowSize = _NCCHalfWindowSize[i];
        s.numberOfWarps = _numberOfWarps[i];
        s.upsamplerRadius = _upsamplerRadius[i];
        s.numberOfPrimalDualIterations = _numberOfPrimalDualIterations;
        s.numberOfPrimalDualIterationsForFlattening = _numberOfPrimalDualIterationsForFlattening;
        s.reassignBeforeLaterWarps = _reassignBeforeLaterWarps;
    }
}

} // namespace KRP::NLTDE
