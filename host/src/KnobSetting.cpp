/*
 * Splits a NODE.KNOB=VALUE assignment into its parts and then writes the value to that knob of a
 * graph. Parsing looks at the text alone; whether the node and knob exist is settled when the
 * setting is applied. A refusal is a HostError that quotes the assignment.
 */
#include "Tembra/KnobSetting.h"

#include "Tembra/HostError.h"
#include "Tembra/MessageText.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobError.h>
#include <Qv/Image/KnobSet.h>
#include <Qv/Image/Op.h>

namespace Tembra {

using namespace Qv::Image;

KnobSetting ParseKnobSetting(std::string_view assignment) {
  KnobSetting setting;
  setting.assignment = assignment;
  const size_t dot = assignment.find('.');
  // The '=' is searched for after the first dot, so "Grade1.mix=a=b.c" gives node "Grade1", knob
  // "mix" and text "a=b.c". An empty value is accepted.
  const size_t equals = dot == std::string_view::npos ? dot : assignment.find('=', dot);
  if (dot == std::string_view::npos || equals == std::string_view::npos || dot == 0 || equals == dot + 1) {
    throw HostError("--set '" + Printable(assignment) + "' must have the form NODE.KNOB=VALUE");
  }
  setting.node = assignment.substr(0, dot);
  setting.knob = assignment.substr(dot + 1, equals - dot - 1);
  setting.text = assignment.substr(equals + 1);
  return setting;
}

void ApplyKnobSetting(Graph& graph, const KnobSetting& setting, const std::string& sourceName) {
  const std::string where = "--set '" + Printable(setting.assignment) + "': ";
  Op* op = graph.node(setting.node);
  if (!op) throw HostError(where + "script '" + Printable(sourceName) + "' has no node '" + Printable(setting.node) + "'");
  Knob* knob = op->knobSet().find(setting.knob);
  if (!knob) {
    throw HostError(where + "node '" + setting.node + "' has no knob \"" + Printable(setting.knob) +
                    "\" (`tembra knobs " + op->Class() + "` lists them)");
  }
  if (!IsValidUtf8(setting.text)) throw HostError(where + "the value is not valid UTF-8 text");
  try {
    // The guard lives to the end of the try block, so it spans the whole fromText call, also when
    // that throws.
    KnobSet::SilentChanges silent(op->knobSet());
    knob->fromText(setting.text);
  } catch (const KnobError& failure) {
    throw HostError(where + "node '" + setting.node + "': " + Printable(failure.what()));
  }
}

}  // namespace Tembra
