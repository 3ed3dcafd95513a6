#pragma once

// The Python texts of the node's three export buttons, run by the host's script interpreter with
// tembra.thisNode() the aligner. They read the output knobs keyed by the analysis pass and build host
// nodes from them; nothing of the plug-in runs meanwhile.

namespace Zelkor::Binoq {

// "Create Corner Pin": a CornerPin2D mapping the inset corners of the source onto the corrected corners,
// per view and animated, labelled with the analysis summary.
extern const char* const kCreateCornerPinScriptString;
// "Create Camera": one Camera whose lens and place hold separate, animated values for the two views.
extern const char* const kCreateCameraScriptString;
// "Create Rig": a left and a right Camera joined into the views by a JoinViews node.
extern const char* const kCreateRigScriptString;

} // namespace Zelkor::Binoq
