/*
 * Holds the registry that maps each error number to its message wordings and fills it from a fixed
 * table. Initialise runs the registration once; registerAll then checks that every number from 0
 * to kLastError is present and has a wording without values. Exceptions look up their template
 * here while being constructed, including those thrown by registration itself. The map has no
 * lock, so registration should be finished before other threads use it.
 */
#include "base/zkExceptionTemplate.h"

#include "base/zkException.h"
#include "base/zkExceptionStack.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>

namespace Zelkor::Errors {

namespace {

constexpr const char* kThrowFile = "Base/src/zkException";

// A function-local static exists from its first use, whatever the order in which other units are
// initialised.
std::map<int, Template>& templates()
{
    static std::map<int, Template> registry;
    return registry;
}

// One table row. The key of a wording comes from its placeholders and not from its position in the
// list, so a wording with the wrong number of them would collide or leave a gap.
struct TemplateEntry {
    ErrorEnum number;
    std::initializer_list<const char*> formats; // from no values up
};

// Registration order: the templates that registration itself can raise (10, 11, 13) first.
const TemplateEntry kTemplates[] = {
    {kTooMany, {"Too many items", "@1 exceeds maximum allowable 'items'", "@1 exceeds maximum allowable '@2'"}},
    {kDuplicate, {"Duplicate not allowed", "Duplicate @1 not allowed", "@1 is a duplicate @2 and is not allowed"}},
    {kNeedsDefault, {"A default is needed.", "@1 requires a default."}},
    {kOK, {"OK"}},
    {kOutOfRange,
     {"Out of range", "@1 out of range", "Range is @1 to @2", "@1 not in range @2 to @3",
      "@1 == @2 not in range @3 to @4"}},
    {kUnknownError, {"Unknown error"}},
    {kWrongType, {"Wrong type supplied/requested", "@1 required", "@1 should be @2", "@1 should be @2 or @3"}},
    {kFailed, {"Failed", "@1 failed", "Failed to @1 @2", "Failed to @1 @2 - @3"}},
    {kOutOfMemory, {"Failed to allocate memory", "Failed to allocate @1 bytes", "@2 failed to allocate @1 bytes"}},
    {kOverflow, {"Arithmetic Overflow", "@1 overflowed.", "@1 overflowed with result @2."}},
    {kUnderflow, {"Arithmetic Underflow", "@1 arithmetic Underflow"}},
    {kUndefined, {"Item was Undefined", "@1 is undefined", "@1 is undefined for @2"}},
    {kNullPointer, {"Null pointer", "@1 is null"}},
    {kNotRegistered, {"Not registered", "@1 is not registered", "@1 @2 is not registered"}},
    {kNotSupported, {"Not supported", "@1 are/is not supported", "@1 does/do not support @2"}},
    {kMissing, {"Missing item.", "@1 is missing.", "@1 is missing @2"}},
    {kUnknownItem, {"Missing item.", "@1 is an unknown.", "@1 is an unknown @2."}},
    {kInterrupted, {"Interrupted."}},
    {kBadValue, {"Bad value.", "@1 is a bad value.", "@1 has a bad value @2."}},
    {kTooBig, {"Too big.", "@1 is too big.", "@1 is greater than @2."}},
    {kTooSmall, {"Too small.", "@1 is too small.", "@1 is less than @2."}},
    {kBusy, {"Busy doing something else.", "@1 is busy doing something else.", "@1 is busy doing @2."}},
    {kLocked, {"Locked object.", "@1 is locked.", "@1 is locked, cannot @2."}},
    {kAssertionFailed, {"Assertion failed.", "Assertion failed: @1"}},
    {kRuntimeError, {"Unspecified runtime error", "Runtime error [@1]", "[@1] '@2'"}},
};

// Each row becomes a Template that is filled completely before it enters the registry. For
// kBadValue the three wordings land under the keys 2, 1 and 0.
void registerAll()
{
    try {
        for (const TemplateEntry& entry : kTemplates) {
            Template added(entry.number);
            // From the most values to none, as the table lists them right to left.
            for (auto format = std::rbegin(entry.formats); format != std::rend(entry.formats); ++format)
                added.addFormatString(*format);
            addTemplate(added);
        }
    } catch (Exceptions::ExceptionI& failure) {
        // Leaves a record on the error stack, then passes the exception on to the caller of
        // Initialise.
        Exceptions::Stack::stackPush(&failure, 0, "unknown()", kThrowFile, __LINE__);
        throw;
    }
    // A number added to the enumeration without a table row is caught here. These checks stand
    // outside the try block, so their exceptions reach the caller without a stack record.
    for (int number = 0; number <= kLastError; ++number) {
        const auto found = templates().find(number);
        if (found == templates().end())
            throw Exceptions::ExException::UnregisteredErrorEnum("unknown()", kThrowFile, __LINE__, number);
        // The wording without values is the fallback when a record's number of values matches no
        // other, so each number must have one.
        if (!found->second.formats().count(0))
            throw Exceptions::ExException::ErrorEnumNeedsDefault("unknown()", kThrowFile, __LINE__, number);
    }
}

} // namespace

bool hasTemplate(ErrorEnum number) { return templates().count(number) != 0; }

// Returns a copy, and for an unregistered number a new Template that holds just that number. An
// exception can thus be built before registration; hasTemplate tells the two cases apart.
Template getTemplate(ErrorEnum number)
{
    const auto found = templates().find(number);
    return found != templates().end() ? found->second : Template(number);
}

void addTemplate(Template entry)
{
    // emplace leaves an existing entry as it is, so a second registration throws and the first
    // wording stays.
    const auto [where, added] = templates().emplace(entry.number(), entry);
    if (!added)
        throw Exceptions::ExException::DuplicateTemplate("unknown()", "Base/src/zkExceptionTemplate", __LINE__);
}

// True as soon as one template is in, even if registration stopped partway.
bool alreadyInitialised() { return !templates().empty(); }

void Initialise()
{
    // Registration runs once per plug-in; a registration that failed is not tried again (the registry
    // stays as it was left), so a failed first call leaves later calls to return at once.
    static std::once_flag once;
    // call_once runs its function again after an exception. This flag is set before registration
    // starts, so the second run returns at once instead of meeting the entries already added as
    // duplicates.
    static std::atomic<bool> attempted{false};
    std::call_once(once, [] {
        if (attempted.exchange(true))
            return;
        registerAll();
    });
}

} // namespace Zelkor::Errors
