#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Qv::Image {

class KnobSet;

// What `tembra knobs CLASS` shows of one knob.
struct KnobDescription {
  std::string name;     // empty for unnamed panel rows
  std::string kind;     // Knob::kindName()
  int kindCode = 0;
  std::string label;
  std::string defaultText;  // the default in the script's JSON form; empty for knobs without a value
  std::optional<std::pair<double, double>> range;
  std::string tooltip;
  std::uint64_t flags = 0;
  std::vector<std::string> flagNames;  // "hidden", "startline", "disabled", and "0x..." for other bits
  std::vector<std::string> options;    // enumeration option texts
  int elements = 0;                    // numbers per view of a numeric knob
};

// The named knobs of a built set, in declaration order (unnamed panel rows are left out).
std::vector<KnobDescription> DescribeKnobs(const KnobSet& knobs);

// A plain-text table, one knob per line block: name, kind, label, default, range, flags, then the
// tooltip indented on its own line(s).
std::string FormatKnobListing(const std::vector<KnobDescription>& descriptions);

} // namespace Qv::Image
