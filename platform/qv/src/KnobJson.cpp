/*
 * Converts knob values to and from JSON and plain text. Saving goes from the knob set through a
 * knob, its views and its elements down to single numbers, and loading takes the same path back,
 * checking as it goes and throwing KnobError at the first bad part. A value is built whole before
 * it is set on its knob, so a bad one leaves that knob as it was. Custom knobs bypass this
 * structure and exchange script text.
 */
#include "Qv/Image/KnobJson.h"

#include "KnobNoValue.h"

#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobError.h"
#include "Qv/Image/KnobListing.h"
#include "Qv/Image/KnobSet.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <sstream>
#include <utility>

namespace Qv::Image {

using nlohmann::json;

namespace {

// A knob outside a set has no script to name its views, so it gets the two standard names. The
// result is a reference and stays valid as long as the owner's list or the static one.
const std::vector<std::string>& viewNamesOf(const Knob& knob) {
  static const std::vector<std::string> standard{"left", "right"};
  return knob.owner() ? knob.owner()->viewNames() : standard;
}

// Views count from 1, so view 2 of left, right is "right". View 3 has no name there and becomes
// "3", which viewFromName reads back.
std::string viewName(const Knob& knob, int view) {
  const auto& names = viewNamesOf(knob);
  if (view >= 1 && static_cast<std::size_t>(view) <= names.size()) return names[static_cast<std::size_t>(view) - 1];
  return std::to_string(view);
}

// The view of a name: a script view name, or a decimal view number for a view the script does not name.
int viewFromName(const Knob& knob, const std::string& name) {
  const auto& names = viewNamesOf(knob);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i) + 1;
  }
  // The length limit keeps std::stoi within range: at most 99999. Names are tried first, so a view
  // that the script calls "2" wins over the number 2.
  if (!name.empty() && name.size() < 6 && name.find_first_not_of("0123456789") == std::string::npos) {
    const int v = std::stoi(name);
    if (v >= 1) return v;
  }
  std::string known;
  for (const auto& n : names) {
    if (!known.empty()) known += ", ";
    known += n;
  }
  throw KnobError(knob.name(), "unknown view \"" + name + "\" (views: " + known + ")");
}

// Quotes a value in an error message. Invalid UTF-8 is replaced, since a strict dump would throw
// here and hide the real error. Long text is cut to 77 bytes plus the dots, 80 in total.
std::string shown(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}

// Whole numbers below 2^53 are written as JSON integers, so that 1 stays "1" and not "1.0".
json numberJson(double v) {
  // The finite and size tests come before the cast, which is undefined for a double outside the
  // integer's range.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    return json(static_cast<std::int64_t>(v));
  }
  return json(v);
}

// The inverse of channelsFrom: "all" and "none" are words that it reads back.
std::string channelsText(const ChannelSet& channels) {
  if (channels.isAll()) return "all";
  if (channels.empty()) return "none";
  std::string text;
  channels.forEach([&](Channel c) {
    if (!text.empty()) text += ' ';
    text += getName(c);
  });
  return text;
}

// ---- Saving ----

json elementJson(const Knob& knob, const KnobElement& e) {
  if (!e.animated) {
    if (knob.kind() == BoolKnobKind) return json(e.constant != 0.0);
    if (knob.kind() == EnumerationKnobKind) {
      const auto index = static_cast<std::size_t>(e.constant);
      // An index outside the options is saved as a plain number instead of a name; elementFrom
      // accepts both.
      if (e.constant >= 0 && index < knob.options().size()) return json(knob.options()[index]);
    }
    return numberJson(e.constant);
  }
  json keys = json::array();
  for (const KnobKey& k : e.curve.keys()) keys.push_back(json::array({numberJson(k.time), numberJson(k.value)}));
  json object = json::object();
  object["keys"] = std::move(keys);
  object["interpolation"] = KnobInterpolationName(e.curve.interpolation());
  // The constant is written just for a curve without keys, as evaluation falls back on another
  // value in that case alone.
  if (e.curve.empty()) object["value"] = numberJson(e.constant);
  return object;
}

// A knob's text as a JSON string; KnobError when it is not valid UTF-8.
json textJson(const Knob& knob, const std::string& value) {
  json text(value);
  // The dump is a trial: it throws on invalid UTF-8, and doing it here lets the error name the
  // knob instead of failing later when the whole document is written.
  try {
    (void)text.dump();
  } catch (const json::exception&) {
    throw KnobError(knob.name(), "holds a text that is not valid UTF-8, which a script cannot hold");
  }
  return text;
}

json viewValueJson(const Knob& knob, const KnobViewValue& v) {
  switch (knob.valueType()) {
    case KnobValueType::Number: {
      // A knob of one element is written bare and not as a list of one; viewValueFrom relies on
      // the same rule.
      if (knob.elementCount() == 1) return elementJson(knob, v.elements[0]);
      json list = json::array();
      for (const KnobElement& e : v.elements) list.push_back(elementJson(knob, e));
      return list;
    }
    case KnobValueType::Text: return textJson(knob, v.text);
    case KnobValueType::Channels: return json(channelsText(v.channels));
    default: return json();
  }
}

// The saved form is the shared value alone, or an object with "views" once some view has its own
// value, such as {"views": {"left": 1, "right": 2}}. A null result means that the knob has nothing
// to save.
json valueJson(const Knob& knob, const KnobValue& value) {
  if (knob.valueType() == KnobValueType::Custom) {
    // A custom knob writes its current state itself, so the value argument plays no part here.
    std::ostringstream out;
    knob.to_script(out, nullptr, false);
    return textJson(knob, out.str());
  }
  if (knob.valueType() != KnobValueType::Number && knob.valueType() != KnobValueType::Text &&
      knob.valueType() != KnobValueType::Channels) {
    return json();
  }
  if (value.views.empty()) return viewValueJson(knob, value.shared);
  json object = json::object();
  json views = json::object();
  for (const auto& [view, v] : value.views) views[viewName(knob, view)] = viewValueJson(knob, v);
  object["views"] = std::move(views);
  // A shared value equal to the default is left out, because valueFrom starts from the default
  // when "shared" is absent.
  if (!(value.shared == knob.defaultValue().shared)) object["shared"] = viewValueJson(knob, value.shared);
  return object;
}

// ---- Loading ----

// A string such as "nan", "-inf" or "Infinity": a number that a script cannot hold.
bool namesNonFinite(const json& j) {
  if (!j.is_string()) return false;
  std::string word;
  for (char c : j.get<std::string>()) {
    // Signs and blanks are dropped and case is ignored, so " -Inf" becomes "inf". This serves to
    // word the error; the value is refused either way.
    if (c != ' ' && c != '+' && c != '-') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word == "nan" || word == "inf" || word == "infinity";
}

double numberFrom(const Knob& knob, const json& j) {
  // True and false count as numbers for a bool knob alone; other kinds refuse them just below.
  if (j.is_boolean() && knob.kind() == BoolKnobKind) return j.get<bool>() ? 1.0 : 0.0;
  if (!j.is_number()) {
    throw KnobError(knob.name(), shown(j) + (namesNonFinite(j) ? " is not a finite number" : " is not a number"));
  }
  const double v = j.get<double>();
  if (!std::isfinite(v)) throw KnobError(knob.name(), shown(j) + " is not a finite number");
  // The test is on the value and not on its JSON type: 2.0 passes for a whole-number knob, 2.5
  // does not.
  if (knob.holdsWholeNumbers() && v != std::floor(v)) throw KnobError(knob.name(), shown(j) + " is not a whole number");
  if (knob.kind() == BoolKnobKind && v != 0.0 && v != 1.0) throw KnobError(knob.name(), shown(j) + " is not true, false, 0 or 1");
  return v;
}

// Reads one element from an option name, a view name, a number or an object with keys. An object
// makes the element animated even if its key list is empty.
KnobElement elementFrom(const Knob& knob, const json& j) {
  KnobElement e;
  if (j.is_string() && knob.kind() == EnumerationKnobKind) {
    const std::string text = j.get<std::string>();
    // Options match exactly, case included, and the index is what is kept. Text that matches none
    // is refused with the list of options, while a number falls through to numberFrom.
    for (std::size_t i = 0; i < knob.options().size(); ++i) {
      if (knob.options()[i] == text) {
        e.constant = static_cast<double>(i);
        return e;
      }
    }
    std::string options;
    for (const auto& o : knob.options()) {
      if (!options.empty()) options += ", ";
      options += '"';
      options += o;
      options += '"';
    }
    throw KnobError(knob.name(), shown(j) + " is not one of its options (" + options + ")");
  }
  // A view pair holds view numbers, so with the standard names "right" becomes 2.
  if (j.is_string() && knob.kind() == ViewPairKnobKind) {
    e.constant = viewFromName(knob, j.get<std::string>());
    return e;
  }
  if (!j.is_object()) {
    e.constant = numberFrom(knob, j);
    return e;
  }
  e.animated = true;
  for (const auto& [member, value] : j.items()) {
    if (member == "keys") {
      if (!value.is_array()) throw KnobError(knob.name(), "\"keys\" " + shown(value) + " is not a list of [frame, value] pairs");
      for (const json& key : value) {
        if (!key.is_array() || key.size() != 2 || !key[0].is_number()) {
          throw KnobError(knob.name(), "key " + shown(key) + " is not a [frame, value] pair");
        }
        const double time = key[0].get<double>();
        if (!std::isfinite(time)) throw KnobError(knob.name(), "key " + shown(key) + " has no finite frame");
        // The test has to come before setKey, which would silently replace the earlier key's
        // value.
        if (e.curve.hasKey(time)) throw KnobError(knob.name(), "two keys at frame " + shown(key[0]));
        // The key's value passes the same checks as a constant, so a whole-number knob refuses
        // fractions in its keys too.
        e.curve.setKey(time, numberFrom(knob, key[1]));
      }
    } else if (member == "interpolation") {
      KnobInterpolation interpolation;
      if (!value.is_string() || !KnobInterpolationFromName(value.get<std::string>().c_str(), interpolation)) {
        throw KnobError(knob.name(), "unknown interpolation " + shown(value) + " (constant, linear, smooth)");
      }
      e.curve.setInterpolation(interpolation);
    } else if (member == "value") {
      e.constant = numberFrom(knob, value);
    } else {
      throw KnobError(knob.name(), "unknown member \"" + member + "\" in " + shown(j));
    }
  }
  // Checked after the loop, since members may come in any order. It also refuses an empty object.
  if (!j.contains("keys")) throw KnobError(knob.name(), shown(j) + " has no \"keys\"");
  return e;
}

// Accepts one string of names split at white space, or a list of names taken as they are.
ChannelSet channelsFrom(const Knob& knob, const json& j) {
  std::vector<std::string> names;
  if (j.is_string()) {
    std::istringstream words(j.get<std::string>());
    for (std::string w; words >> w;) names.push_back(w);
  } else if (j.is_array()) {
    for (const json& n : j) {
      if (!n.is_string()) throw KnobError(knob.name(), shown(n) + " is not a channel name");
      names.push_back(n.get<std::string>());
    }
  } else {
    throw KnobError(knob.name(), shown(j) + " is not a list of channel names");
  }
  ChannelSet set;
  for (const std::string& name : names) {
    // "none" adds nothing, so alone it gives the empty set and beside other names it has no
    // effect.
    if (name == "none") continue;
    // Returns at once, so names after "all" are not checked.
    if (name == "all") return ChannelSet::all();
    if (name == "rgb" || name == "rgba") {
      set += name == "rgb" ? ChannelSet::rgb() : ChannelSet::rgba();
      continue;
    }
    const Channel c = getChannel(name.c_str(), true);
    // Chan_Black is the answer for a name that is no channel, so it is treated as an error and not
    // added.
    if (c == Chan_Black) throw KnobError(knob.name(), "\"" + name + "\" is not a channel name (layer.channel)");
    set.add(c);
  }
  return set;
}

KnobViewValue viewValueFrom(const Knob& knob, const json& j) {
  KnobViewValue v;
  switch (knob.valueType()) {
    case KnobValueType::Number: {
      const int n = knob.elementCount();
      if (n == 1) {
        v.elements.push_back(elementFrom(knob, j));
        break;
      }
      // The list has to match the element count exactly; a short list is not padded with defaults.
      if (!j.is_array()) throw KnobError(knob.name(), shown(j) + " is not a list of " + std::to_string(n) + " numbers");
      if (j.size() != static_cast<std::size_t>(n)) {
        throw KnobError(knob.name(), shown(j) + " has " + std::to_string(j.size()) + " elements, the knob has " + std::to_string(n));
      }
      for (const json& e : j) v.elements.push_back(elementFrom(knob, e));
      break;
    }
    case KnobValueType::Text:
      if (!j.is_string()) throw KnobError(knob.name(), shown(j) + " is not a text");
      v.text = j.get<std::string>();
      break;
    case KnobValueType::Channels:
      v.channels = channelsFrom(knob, j);
      break;
    default:
      break;
  }
  return v;
}

KnobValue valueFrom(const Knob& knob, const json& j) {
  KnobValue value;
  // An animated element is an object too, so the "views" member is what marks a value split by
  // view. {"keys": [[1, 0]]} is therefore read as a shared value.
  if (!j.is_object() || !j.contains("views")) {
    value.shared = viewValueFrom(knob, j);
    return value;
  }
  value.shared = knob.defaultValue().shared;
  for (const auto& [member, content] : j.items()) {
    if (member == "shared") {
      value.shared = viewValueFrom(knob, content);
    } else if (member == "views") {
      if (!content.is_object()) throw KnobError(knob.name(), "\"views\" " + shown(content) + " is not an object of view names");
      for (const auto& [name, v] : content.items()) {
        const int view = viewFromName(knob, name);
        // Two spellings can mean one view: with the standard names, "left" and "1" both give view
        // 1.
        if (value.views.count(view)) throw KnobError(knob.name(), "view \"" + name + "\" is given twice");
        value.views.emplace(view, viewValueFrom(knob, v));
      }
    } else {
      throw KnobError(knob.name(), "unknown member \"" + member + "\" in " + shown(j));
    }
  }
  return value;
}

bool holdsValue(const Knob& knob) {
  return knob.valueType() == KnobValueType::Number || knob.valueType() == KnobValueType::Text ||
         knob.valueType() == KnobValueType::Channels;
}

} // namespace

json KnobValueToJson(const Knob& knob) { return valueJson(knob, knob.wholeValue()); }

void KnobValueFromJson(Knob& knob, const json& value) {
  // Values of obsolete knobs are dropped without an error, so that old scripts keep loading.
  if (knob.kind() == ObsoleteKnobKind) return;
  if (knob.valueType() == KnobValueType::Custom) {
    if (!value.is_string()) throw KnobError(knob.name(), shown(value) + " is not a text");
    // The knob parses its own text. When it refuses without giving a reason, the message quotes
    // the text instead.
    if (!knob.from_script(value.get<std::string>().c_str())) {
      throw KnobError(knob.name(), knob.errorText().empty() ? "cannot read " + shown(value) : knob.errorText());
    }
    // After a good read, text kept from an earlier failure must go, or KnobsToJson would save it
    // in place of the new value.
    knob.forgetUnreadScript();
    return;
  }
  if (!holdsValue(knob)) throw KnobError(knob.name(), knobHoldsNoValue(knob));
  // The value is complete before it is set, so a throw while reading leaves the knob unchanged.
  knob.setWholeValue(valueFrom(knob, value));
}

// Holds just what differs from the defaults, so a knob missing from the object is at its default
// or has no name.
json KnobsToJson(const KnobSet& knobs) {
  json object = json::object();
  for (const Knob* k : knobs.knobs()) {
    if (k->name().empty()) continue;
    // Text that a custom knob could not read is saved back as it came, so loading and saving a
    // script does not lose it.
    if (const std::string* unread = k->unreadScript()) {
      object[k->name()] = *unread;
      continue;
    }
    if (!k->not_default()) continue;
    object[k->name()] = KnobValueToJson(*k);
  }
  return object;
}

// Sets the knobs named in object and leaves the others alone. With customFailures given, a custom
// knob that cannot read its text is recorded there and the load goes on; without it, that failure
// ends the load.
void KnobsFromJson(KnobSet& knobs, const json& object, std::vector<std::string>* customFailures) {
  if (!object.is_object()) throw KnobError("", "knob values " + shown(object) + " are not an object of knob names");
  // Names are looked up before a value is set, so an unknown knob fails the load with nothing
  // changed. The pointers refer into object, which outlives them.
  std::vector<std::pair<Knob*, const json*>> plain, custom;
  for (const auto& [name, value] : object.items()) {
    Knob* k = knobs.find(name);
    if (!k) throw KnobError("", "unknown knob \"" + name + "\"");
    (k->valueType() == KnobValueType::Custom ? custom : plain).emplace_back(k, &value);
  }
  // Keeps the change handler quiet during the load and during the restoring below.
  KnobSet::SilentChanges silent(knobs);
  std::vector<std::pair<Knob*, KnobValue>> before;
  try {
    for (auto& [k, value] : plain) {
      // The old value is remembered before the new one is set, so the knob that fails is in the
      // list as well.
      if (holdsValue(*k)) before.emplace_back(k, k->wholeValue());
      KnobValueFromJson(*k, *value);
    }
    // Custom knobs come last, when the plain values are in place.
    for (auto& [k, value] : custom) {
      // A value that is not a string has no script text to keep, so its error is not collected but
      // ends the load.
      if (!customFailures || !value->is_string()) {
        KnobValueFromJson(*k, *value);
        continue;
      }
      try {
        KnobValueFromJson(*k, *value);
      } catch (const KnobError& failure) {
        k->keepUnreadScript(value->get<std::string>());
        customFailures->push_back(failure.what());
      }
    }
  } catch (...) {
    // Writes back the values remembered for the plain knobs, then passes the error on.
    for (auto& [k, value] : before) k->setWholeValue(value);
    throw;
  }
}

// ---- Text form ----

std::string Knob::toText() const {
  switch (_valueType) {
    case KnobValueType::Text:
    case KnobValueType::Label: return _value.shared.text;
    case KnobValueType::None: return std::string();
    case KnobValueType::Custom: {
      std::ostringstream out;
      to_script(out, nullptr, false);
      return out.str();
    }
    default: break;
  }
  return KnobValueToJson(*this).dump();
}

void Knob::fromText(const std::string& text) {
  switch (_valueType) {
    case KnobValueType::Text: {
      // The text is taken as it is, so "12" stays a text and is not parsed. The fresh value has no
      // views, so values per view are dropped.
      KnobValue value;
      value.shared.text = text;
      setWholeValue(value);
      return;
    }
    case KnobValueType::Custom:
      if (!from_script(text.c_str())) throw KnobError(_name, _error.empty() ? "cannot read \"" + text + "\"" : _error);
      return;
    case KnobValueType::None:
    case KnobValueType::Label:  // shown by the node, never read back
      if (_kind == ObsoleteKnobKind) return;
      throw KnobError(_name, knobHoldsNoValue(*this));
    default: break;
  }
  // JSON is tried first, without exceptions: for an enumeration, 1 is an index, while a bare
  // option name fails to parse and is handled below.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    std::string word = text;
    const auto first = word.find_first_not_of(" \t\r\n");
    const auto last = word.find_last_not_of(" \t\r\n");
    word = first == std::string::npos ? std::string() : word.substr(first, last - first + 1);
    // These kinds take names, so the trimmed input is passed on as if it had been quoted: " rgb "
    // becomes "rgb". For the others, input that is not JSON is an error.
    if (_valueType == KnobValueType::Channels || _kind == EnumerationKnobKind || _kind == ViewPairKnobKind) {
      parsed = json(word);
    } else {
      const bool nonFinite = namesNonFinite(json(word));
      throw KnobError(_name, "\"" + text + "\" is not " + (nonFinite ? "a finite number" : std::string("a valid ") + kindName() + " value"));
    }
  }
  KnobValueFromJson(*this, parsed);
}

// ---- Listing ----

json KnobDescriptionsToJson(const std::vector<KnobDescription>& descriptions) {
  json list = json::array();
  for (const KnobDescription& d : descriptions) {
    json o = json::object();
    o["name"] = d.name;
    o["kind"] = d.kind;
    o["kindCode"] = d.kindCode;
    o["label"] = d.label;
    // An empty default becomes null. The rest is parsed so that it nests as real JSON, and text
    // that does not parse is kept as a string.
    o["default"] = d.defaultText.empty() ? json() : json::parse(d.defaultText, nullptr, false);
    if (o["default"].is_discarded()) o["default"] = d.defaultText;
    o["range"] = d.range ? json::array({d.range->first, d.range->second}) : json();
    o["tooltip"] = d.tooltip;
    o["flags"] = d.flags;
    o["flagNames"] = d.flagNames;
    o["options"] = d.options;
    o["elements"] = d.elements;
    list.push_back(std::move(o));
  }
  return list;
}

// Empty means that there is no default to show. Custom knobs return early because valueJson would
// write their current state and not their default.
std::string KnobDefaultText(const Knob& knob) {
  if (knob.valueType() == KnobValueType::Label) return json(knob.defaultValue().shared.text).dump();
  if (knob.valueType() == KnobValueType::Custom) return std::string();
  const json value = valueJson(knob, knob.defaultValue());
  return value.is_null() ? std::string() : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace Qv::Image
