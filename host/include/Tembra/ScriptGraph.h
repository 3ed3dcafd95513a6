#pragma once

#include "Tembra/Script.h"

#include <string>

namespace Qv::Image {
class Graph;
}

namespace Tembra {

// Builds a script into an empty graph: views, format, frame range, every node with its knob values,
// then the connections. Knob values are loaded without knob callbacks (KnobsFromJson), all or
// nothing per node. Node classes must be registered (plug-ins loaded, RegisterHostNodes called).
// Throws HostError "script 'SOURCE': node 'NAME': ..." naming an unknown class, an unknown knob, a
// value of the wrong type or an input number the node does not have. A custom knob (a node's store)
// whose text it cannot read does not stop the script: the failure is shown as a warning of the node
// (Qv::Image::showMessage) and the knob keeps the text, so that saving the script loses nothing.
void BuildGraph(const Script& script, Qv::Image::Graph& graph, const std::string& sourceName);

// The script of a graph: its views, format and frame range, and every node in the order it was added
// with its class, its inputs (trailing unconnected ones left out) and, in the order the node declares
// them, the knob values that differ from their defaults (KnobsToJson). Building the result gives the
// same graph; saving it keeps every knob value, texts byte for byte, and a script saved from a graph
// saves to the same text again.
Script GraphToScript(const Qv::Image::Graph& graph);

}  // namespace Tembra
