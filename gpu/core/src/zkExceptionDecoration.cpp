/*
 * Keeps keyed values on an exception, fills message templates from them and prints them in a
 * report. decorate() stores its own clone and replaces an earlier value, while copying and
 * assignment go through copyMap(), which adds only absent keys. formatMessageFromInfo() looks up a
 * template by key and formatMessage() replaces its fields; report() prints the throw site first
 * and the other values after it.
 */
#include "core/zkExceptionDecoration.h"

#include <memory>
#include <ostream>
#include <sstream>

namespace Zelkor::Base {

namespace {

constexpr char const kFieldOpen[] = "%%(";
constexpr char const kFieldClose[] = ")%%";
// Serves both delimiters, so they must keep the same length.
constexpr std::size_t kDelimiterLength = 3;

// The text value under key, null when absent or not text.
std::string const* findText(ExceptionDecoration const& decoration, std::string const& key)
{
    auto const* text = dynamic_cast<ExceptionInfo<std::string> const*>(decoration.find(key));
    return text ? &text->value() : nullptr;
}

// report() writes these four in its opening lines and skips them in the list.
bool isThrowSiteKey(std::string const& key)
{
    return key == "ExceptionClass" || key == "ThrowFile" || key == "ThrowLine" || key == "ThrowFunction";
}

} // namespace

ExceptionDecoration::ExceptionDecoration(ExceptionDecoration const& other) { copyMap(other); }

// With A=1 here and A=2, B=3 in other, the result is A=1, B=3.
ExceptionDecoration& ExceptionDecoration::operator=(ExceptionDecoration const& other)
{
    if (this != &other)
        copyMap(other);
    return *this;
}

ExceptionDecoration::~ExceptionDecoration() = default;

void ExceptionDecoration::copyMap(ExceptionDecoration const& other)
{
    if (this == &other)
        return;
    for (auto const& [key, info] : other._map)
        if (!_map.contains(key))
            _map.insertIfAbsent(key, std::unique_ptr<ExceptionInfoBase>(info->clone()));
}

ExceptionDecoration& ExceptionDecoration::decorate(ExceptionInfoBase const& info)
{
    std::unique_ptr<ExceptionInfoBase> copy(info.clone());
    // An empty clone is ignored, and a null key is filed under the empty string.
    if (copy) {
        std::string key = copy->key() ? copy->key() : "";
        _map.replace(key, std::move(copy));
    }
    return *this;
}

ExceptionDecoration& ExceptionDecoration::decorate(char const* key, char const* text)
{
    return decorate(ExceptionInfo<std::string>(key, text ? std::string(text) : std::string()));
}

ExceptionInfoBase const* ExceptionDecoration::find(std::string const& key) const { return _map.find(key); }

// With Size set to 64, "allocate %%(Size)%% bytes" becomes "allocate 64 bytes"; without it,
// "allocate (Size unknown) bytes". Inserted values are not scanned for further fields.
std::ostream& ExceptionDecoration::formatMessage(std::ostream& os, std::string const& templateText) const
{
    std::size_t cursor = 0;
    for (;;) {
        std::size_t const open = templateText.find(kFieldOpen, cursor);
        if (open == std::string::npos)
            break;
        std::size_t const close = templateText.find(kFieldClose, open);
        // An opening mark with no closing one ends the search, and the rest is written out as it
        // stands.
        if (close == std::string::npos)
            break;
        os << templateText.substr(cursor, open - cursor);
        std::size_t const keyStart = open + kDelimiterLength;
        std::string const key = templateText.substr(keyStart, close - keyStart);
        if (auto const* info = find(key))
            info->write(os);
        else
            os << "(" << key << " unknown)";
        cursor = close + kDelimiterLength;
    }
    return os << templateText.substr(std::min(cursor, templateText.size()));
}

std::string ExceptionDecoration::formatMessageFromInfo(std::string const& key) const
{
    std::string const* templateText = findText(*this, key);
    if (!templateText)
        return {};
    std::ostringstream os;
    formatMessage(os, *templateText);
    return os.str();
}

void ExceptionDecoration::report(std::ostream& os, int indent) const
{
    std::string const pad(static_cast<std::size_t>(std::max(indent, 0)), ' ');

    std::string const* exceptionClass = findText(*this, "ExceptionClass");
    os << pad << "Threw exception of type " << (exceptionClass ? *exceptionClass : std::string("unknown type"))
       << std::endl;

    if (std::string const* file = findText(*this, "ThrowFile"))
        os << pad << "From " << *file;
    else
        os << " unknown source file";
    // The line is recognised only when stored as an int; another type prints as unknown.
    if (auto const* line = dynamic_cast<ExceptionInfo<int> const*>(find("ThrowLine")))
        os << ":" << line->value();
    else
        os << " at unknown line";
    if (std::string const* function = findText(*this, "ThrowFunction"))
        os << " in '" << *function << "'";
    else
        os << " in unknown function";
    os << std::endl;

    // The heading waits for the first ordinary value, so it is absent when there are only
    // throw-site keys.
    bool first = true;
    for (auto const& [key, info] : _map) {
        if (isThrowSiteKey(key))
            continue;
        if (first) {
            os << pad << "Decoration is..." << std::endl;
            first = false;
        }
        os << pad << "  [" << key << "] = ";
        info->write(os);
        os << std::endl;
    }
}

std::ostream& operator<<(std::ostream& os, ExceptionDecoration const& decoration)
{
    decoration.report(os, 0);
    return os;
}

} // namespace Zelkor::Base
