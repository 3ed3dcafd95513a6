#pragma once

#include <string>

// The framework's environment variables, read where each setting is first needed.
namespace KRP::Detail {

// The variable's text, or "" when it is not set.
std::string EnvironmentText(char const* name);

// A switch such as KRP_SINGLE_THREADED: on for "1", "true", "yes" or "on", off when unset or for "", "0",
// "false", "no" or "off" (letter case and surrounding spaces ignored). Any other value leaves the switch off and
// is reported on standard error, so a misspelt value never silently means "on".
bool EnvironmentSwitch(char const* name);

// The rule above for a given text; false with *recognised false for an unknown text.
bool ParseSwitch(std::string const& text, bool* recognised);

} // namespace KRP::Detail
