/*
 * Holds two Python programs as text; each defines one function and calls it on its last line, so
 * running the text sets "executeType" and then executes the node.
 */
#include "zkSolverScripts.h"

namespace Zelkor::Binoq {

// The question appears only when "analysisKeyframe" is already animated, and a refusal returns
// before "executeType" is changed.
const char* const kAnalyseSequenceScript = R"(import tembra

def analyseSequence():
    node = tembra.thisNode()
    if node.knob("analysisKeyframe").isAnimated():
        if not tembra.ask("Proceeding will clear existing keys. Are you sure?"):
            return
    node.knob("executeType").setValue(1)
    tembra.execute(node, node.firstFrame(), node.lastFrame())

analyseSequence()
)";

// The hidden dialog controls are shown again before the answer is tested, so a cancelled dialog
// gets them back too. A range such as "1,5-10" is split at the commas into "1" and "5-10".
const char* const kAnalyseFramesFromDialogScript = R"(import tembra
import tembrascripts

def analyseNominated():
    node = tembra.thisNode()
    dialog = tembrascripts.renderdialog.RenderDialog(tembrascripts.renderdialog._gRenderDialogState, tembra.root(), node, True)
    hidden = [dialog._useProxy, dialog._bgRender, dialog._continueOnError, dialog._viewSelection]
    for control in hidden:
        control.setVisible(False)
    accepted = dialog.showModalDialog()
    for control in hidden:
        control.setVisible(True)
    if not accepted:
        return
    frames = tembra.FrameRanges(dialog._frameRange.value().split(","))
    node.knob("executeType").setValue(0)
    tembra.execute(node, frames)

analyseNominated()
)";

} // namespace Zelkor::Binoq
