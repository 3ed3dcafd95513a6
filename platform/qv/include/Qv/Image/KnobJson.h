#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace Qv::Image {

class Knob;
class KnobSet;
struct KnobDescription;

// The script (JSON) form of knob values; KNOBS.md describes it for script writers.
//
// A plain value is shared by all views and not animated: a number (int, float knobs), true/false (bool),
// a string (string knobs; an enumeration's option text; a channel set's names separated by blanks),
// or a list (xy, xyz, array, view pair). An enumeration also takes its option index.
// An animated value is an object {"keys": [[frame, value], ...], "interpolation": "linear"}; a
// multi-element knob with some animated elements is a list of per-element numbers or such objects.
// A knob with views split off is {"views": {"left": V, "right": V}, "shared": V}, each V one of the
// forms above; "shared" is left out when it is the default.
//
// Loading replaces the knob's whole value and throws KnobError (naming the knob and value) for a wrong
// type, unknown option text, view or interpolation, a wrong element count or a number that is not
// finite; the knob is unchanged then. Saving then loading gives the same value, and saving again the
// same JSON. View names are the knob set's (Knob::owner()), or "left", "right" for a knob without one.

// The script form of the knob's value (a custom knob: its to_script text as a string). Null for knobs
// without a value.
nlohmann::json KnobValueToJson(const Knob& knob);
// Loads a value. Obsolete knobs take any value and drop it; other knobs without a value throw.
void KnobValueFromJson(Knob& knob, const nlohmann::json& value);

// The "knobs" object of a node in a script: every knob whose value is not the default.
nlohmann::json KnobsToJson(const KnobSet& knobs);
// Loads a "knobs" object, all or nothing: when any value fails (or a name is not a knob of the set:
// KnobError "unknown knob \"name\"") no knob changes. Loading calls no knob_changed.
// With customFailures, a custom knob whose text its from_script refuses does not stop the load: the
// knob keeps the text for saving (Knob::unreadScript), and the message (as a KnobError would say it)
// is added to customFailures; the other knobs load.
void KnobsFromJson(KnobSet& knobs, const nlohmann::json& object, std::vector<std::string>* customFailures = nullptr);

// The default value in its script form as compact JSON text; the shown text (as a JSON string) of a
// text line; empty for knobs without a value.
std::string KnobDefaultText(const Knob& knob);

// The listing of knobs as data (see KnobListing.h): a list of objects with the keys name, kind,
// kindCode, label, default, range ([min, max] or null), tooltip, flags (number), flagNames, options,
// elements.
nlohmann::json KnobDescriptionsToJson(const std::vector<KnobDescription>& descriptions);

} // namespace Qv::Image
