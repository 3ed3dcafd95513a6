#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace Tembra {

// User input quoted in a message, made safe to print: bytes that are not valid UTF-8 and control
// characters (newline, tab, escape, ...) become "\xNN"; everything else is kept as it is.
std::string Printable(std::string_view text);

// True when text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// A JSON value quoted in a message: its compact text, cut to at most about 80 characters ("...").
std::string Shown(const nlohmann::json& value);

}  // namespace Tembra
