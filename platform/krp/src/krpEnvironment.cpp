/*
 * Reads environment variables as text or as on/off switches; EnvironmentSwitch fetches the text,
 * lets ParseSwitch judge it and reports words it does not know.
 */
#include "krpEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

namespace KRP::Detail {

std::string EnvironmentText(char const* name)
{
    char const* value = std::getenv(name);
    return value ? value : "";
}

bool ParseSwitch(std::string const& text, bool* recognised)
{
    std::string word;
    // Spaces are dropped everywhere, so " Yes " becomes "yes". The casts matter: a negative char
    // would be undefined behaviour in isspace and tolower.
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool const on = word == "1" || word == "true" || word == "yes" || word == "on";
    bool const off = word.empty() || word == "0" || word == "false" || word == "no" || word == "off";
    // A null recognised is allowed and skips the report.
    if (recognised)
        *recognised = on || off;
    return on;
}

bool EnvironmentSwitch(char const* name)
{
    std::string const text = EnvironmentText(name);
    bool recognised = true;
    bool const on = ParseSwitch(text, &recognised);
    if (!recognised)
        std::cerr << name << ": ignoring \"" << text << "\" (use 1 or 0)" << std::endl;
    return on;
}

} // namespace KRP::Detail
