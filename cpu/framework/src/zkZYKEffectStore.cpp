/*
 * Keeps an effect's state as text in the host's script. When the script is written, the knob asks
 * the node's store to save itself and, if wanted, quotes the result; when it is read, the text is
 * unquoted, tried on a spare store and then loaded into the node's own. The last text that saved
 * or loaded well is held in _lastGoodText and is written again when a save fails. Failures, thrown
 * ones included, end as an error on the knob and do not reach the host as exceptions.
 */
#include "framework/zkZYKEffectStore.h"

#include "framework/zkZYKPluginBase.h"

#include <cstdio>
#include <memory>
#include <ostream>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

// The base store has no state: it saves an empty text and accepts whatever it is given to load.
bool EffectStore::save(std::string& text) const
{
    text.clear();
    return true;
}

bool EffectStore::load(std::string&) { return true; }

// The node is held by plain pointer and not owned, so it must outlive the knob.
SerializeKnob<Iop>::SerializeKnob(Knob_Closure* closure, const char* name, PluginBase<Iop>* node)
    : Knob(closure, name, nullptr), _node(node)
{
}

void SerializeKnob<Iop>::to_script(std::ostream& out, const OutputContext*, bool quote) const
{
    std::string text;
    if (const EffectStore* store = _node->getEffectStore()) {
        // A failed save keeps the last good text: a partial state never reaches the script.
        try {
            // The store writes into a separate string, so a save that fails halfway cannot spoil
            // _lastGoodText.
            std::string fresh;
            if (store->save(fresh))
                _lastGoodText = std::move(fresh);
            else
                const_cast<SerializeKnob*>(this)->error("Failed to save to script");
        } catch (const char* reason) {
            // The method is const for the host, yet a failure has to be shown on the knob, hence
            // the cast.
            const_cast<SerializeKnob*>(this)->error(std::string("Failed to save to script: ") + reason);
        } catch (const std::string& reason) {
            const_cast<SerializeKnob*>(this)->error("Failed to save to script: " + reason);
        } catch (...) {
            const_cast<SerializeKnob*>(this)->error("Failed to save to script");
        }
        text = _lastGoodText;
    }
    // With no store the text is empty, which comes out as a pair of quotes when quoting is asked
    // for.
    out << (quote ? quoted(text) : text);
}

bool SerializeKnob<Iop>::from_script(const char* script)
{
    EffectStore* store = _node->getEffectStore();
    // An empty script counts as success and leaves the store and the last good text as they were.
    if (!store || !script || !*script)
        return true;
    std::string text = script;
    // Text without a leading quote is taken as it stands; with one, it must unquote completely.
    if (text.front() == '"' && !unquote(script, text)) {
        error("Failed to load from script: the quoted text is not well formed");
        return false;
    }
    try {
        // Read into a fresh store first, so that a text that does not load leaves the node's as it was.
        if (std::unique_ptr<EffectStore> trial{effectStoreFactory()}) {
            // load takes its text by non-const reference and may alter it, so the trial gets a
            // copy and the real load the original.
            std::string copy = text;
            if (!trial->load(copy)) {
                error("Failed to load from script");
                return false;
            }
        }
        if (!store->load(text)) {
            error("Failed to load from script");
            return false;
        }
    } catch (const char* reason) {
        error(std::string("Failed to load from script: ") + reason);
        return false;
    } catch (const std::string& reason) {
        error("Failed to load from script: " + reason);
        return false;
    } catch (const std::exception& failure) {
        error(std::string("Failed to load from script: ") + failure.what());
        return false;
    } catch (...) {
        error("Failed to load from script");
        return false;
    }
    // Reached only after both loads succeeded, so a later failed save falls back on this text.
    _lastGoodText = text;
    // Replaces the message of an earlier failure with an empty one.
    error(std::string());
    return true;
}

std::string SerializeKnob<Iop>::quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not negative and do not pass
        // for control characters below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                // Room for the backslash, the x, two digits and the terminator: byte 1 becomes
                // \x01.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Undoes quoted, and takes capital hex digits as well. plain is assigned only at the end, so a
// malformed text leaves it unchanged.
bool SerializeKnob<Iop>::unquote(const std::string& text, std::string& plain)
{
    // The length test rejects a lone quote, which would otherwise serve as both the opening and
    // the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const std::string body = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // A quote inside the body must have been escaped.
        if (c == '"')
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the end of the body means the closing quote was itself escaped, so the
        // text is not closed.
        if (++i == body.size())
            return false;
        switch (body[i]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
            if (i + 2 >= body.size() || hex(body[i + 1]) < 0 || hex(body[i + 2]) < 0)
                return false;
            // \x4a gives 4 * 16 + 10 = 74, the letter J; the two digits are then skipped.
            out += char(hex(body[i + 1]) * 16 + hex(body[i + 2]));
            i += 2;
            break;
        default: return false;
        }
    }
    plain = std::move(out);
    return true;
}

} // namespace Zelkor::Support::ZYK
