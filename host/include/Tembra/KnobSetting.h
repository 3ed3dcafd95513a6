#pragma once

#include <string>
#include <string_view>

namespace Qv::Image {
class Graph;
}

namespace Tembra {

// A knob value given on the command line: NODE.KNOB=VALUE (`tembra render --set`).
struct KnobSetting {
  std::string assignment;  // the whole text, for messages
  std::string node;
  std::string knob;
  std::string text;        // everything after the first '=' that follows the knob name
};

// Splits "NODE.KNOB=VALUE": the node name ends at the first '.', the knob name at the next '='.
// Throws HostError quoting the text when either name is empty or a part is missing.
KnobSetting ParseKnobSetting(std::string_view assignment);

// Sets the knob of a built graph from the text, as its kind reads text (Knob::fromText): a string
// or text knob (and a custom knob) takes the text exactly as it is, an enumeration its option text
// or index, a channel set channel names ("rgba.red rgba.alpha", "all"), every other kind the JSON
// form of scripts ("2.5", "[1, 2]", "true", {"keys": ...}). The knob's whole value is replaced (views
// split off and animation included) without knob callbacks, as a script loads its values.
// Throws HostError "--set 'ASSIGNMENT': ..." naming the script (sourceName), the node and the knob
// when the node or knob is unknown, the text is not valid UTF-8 or does not fit the knob.
void ApplyKnobSetting(Qv::Image::Graph& graph, const KnobSetting& setting, const std::string& sourceName);

}  // namespace Tembra
