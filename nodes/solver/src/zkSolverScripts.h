#pragma once

// The Python texts of the node's two script buttons, run by the host's script interpreter (modules
// tembra and tembrascripts). They only start executions of the node; the key search is the node's own.

namespace Zelkor::Binoq {

// "Key Sequence": asks before clearing existing keys, then executes the node over its whole frame
// range in Auto-key mode.
extern const char* const kAnalyseSequenceScript;
// "Key Nominated": the host's render dialog chooses the frames, each executed in Manual-key mode.
extern const char* const kAnalyseFramesFromDialogScript;

} // namespace Zelkor::Binoq
