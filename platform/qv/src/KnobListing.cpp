/*
 * Describes the knobs of a set as plain records and formats those records as readable text.
 * DescribeKnobs copies what it needs, so the list can be used without the set, and the text and
 * JSON listings share these records. Knobs without a name are left out, as they cannot be
 * addressed.
 */
#include "Qv/Image/KnobListing.h"

#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobJson.h"
#include "Qv/Image/KnobSet.h"

#include <cstdio>
#include <sstream>

namespace Qv::Image {

namespace {

std::vector<std::string> flagNames(std::uint64_t flags) {
  std::vector<std::string> names;
  for (int bit = 0; bit < 64; ++bit) {
    // The one has to be 64 bits wide, as shifting an int by 32 or more is undefined.
    const std::uint64_t b = 1ULL << bit;
    if (!(flags & b)) continue;
    if (b == KNOB_FORCE_RANGE) {
      names.emplace_back("force range");
    } else if (b == KNOB_HIDDEN) {
      names.emplace_back("hidden");
    } else if (b == KNOB_STARTLINE) {
      names.emplace_back("startline");
    } else if (b == KNOB_DISABLED) {
      names.emplace_back("disabled");
    } else {
      // A bit other than these four is shown in hexadecimal, so bit 40 would read 0x10000000000.
      // The longest text, for bit 63, takes 19 bytes with its end mark.
      char text[24];
      std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(b));
      names.emplace_back(text);
    }
  }
  return names;
}

// Stream formatting keeps six significant digits, so 1234567 shows as 1.23457e+06. The record
// itself keeps the full value.
std::string numberText(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

} // namespace

std::vector<KnobDescription> DescribeKnobs(const KnobSet& knobs) {
  std::vector<KnobDescription> list;
  for (const Knob* k : knobs.knobs()) {
    if (k->name().empty()) continue;
    KnobDescription d;
    d.name = k->name();
    d.kind = k->kindName();
    d.kindCode = k->kind();
    d.label = k->label();
    d.defaultText = KnobDefaultText(*k);
    // Without a range the field stays unset, which the text omits and the JSON shows as null.
    if (k->hasRange()) d.range = std::make_pair(k->rangeMin(), k->rangeMax());
    d.tooltip = k->tooltip();
    d.flags = k->flags();
    d.flagNames = flagNames(k->flags());
    d.options = k->options();
    d.elements = k->elementCount();
    list.push_back(std::move(d));
  }
  return list;
}

std::string FormatKnobListing(const std::vector<KnobDescription>& descriptions) {
  std::ostringstream out;
  for (const KnobDescription& d : descriptions) {
    out << d.name << "  (" << d.kind << ")";
    if (!d.label.empty()) out << "  \"" << d.label << "\"";
    out << '\n';
    if (!d.defaultText.empty()) out << "    default: " << d.defaultText << '\n';
    if (!d.options.empty()) {
      out << "    options:";
      // The index is printed before its name, as in 0 "first", 1 "second", because a script may
      // give either.
      for (std::size_t i = 0; i < d.options.size(); ++i) out << (i ? ", " : " ") << i << " \"" << d.options[i] << "\"";
      out << '\n';
    }
    if (d.range) out << "    range: " << numberText(d.range->first) << " to " << numberText(d.range->second) << '\n';
    if (!d.flagNames.empty()) {
      out << "    flags:";
      for (const auto& f : d.flagNames) out << ' ' << f;
      out << '\n';
    }
    if (!d.tooltip.empty()) {
      std::istringstream lines(d.tooltip);
      // Splitting at line breaks puts the margin mark before each line of a tooltip, so that
      // longer ones stay aligned.
      for (std::string line; std::getline(lines, line);) out << "    | " << line << '\n';
    }
  }
  return out.str();
}

} // namespace Qv::Image
