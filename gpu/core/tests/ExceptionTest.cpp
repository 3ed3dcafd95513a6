/*
 * Checks how exceptions collect key and value decorations, fill message templates from them, print
 * reports and keep a list of earlier exceptions. A decoration is a map of typed values; templates
 * and reports read that map, and stacking copies it together with the earlier list into another
 * exception. Copying, assigning and stacking follow different rules, and several tests exist to
 * tell them apart. The last tests throw for real and look at the recorded location, the class name
 * and which handler is reached.
 */
#include "TestText.h"

#include "core/zkDemangle.h"
#include "core/zkDeviceException.h"
#include "core/zkException.h"
#include "core/zkInterruptedException.h"
#include "core/zkThrow.h"

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using Zelkor::Base::Exception;
using Zelkor::Base::ExceptionDecoration;
using Zelkor::Base::ExceptionInfo;
using CoreTest::fill;

namespace {

// The report opens and closes with this line of 80 plus signs.
std::string const kFrame(80, '+');
// Printed when the throw location is absent. Its indent is one space at each nesting depth, so the
// nested reports below use the same constant.
std::string const kNoSource = " unknown source file at unknown line in unknown function\n";

// The assertion must stay on the line directly below this constant. Anything inserted between the
// two shifts it and breaks the test that compares the recorded line.
int const kAssertLine = __LINE__ + 1;
void failAnAssertion() { ZK_ASSERT(1 + 1 == 3); }

} // namespace

TEST(ExceptionTemplateTest, FillsFieldsAsWritten)
{
    ExceptionDecoration decoration;
    decoration.decorate("Size", 1024ul).decorate("A", 1).decorate("B", std::string("two")).decorate("", "empty");
    struct Case {
        char const* name;
        std::string templateText;
        std::string expected;
    };
    // A field runs from an opener to the next closer, and its key is whatever lies between. In the
    // last case the key is therefore "x%%(A", which is unknown, although A itself exists. A field
    // without a closer is left as written, and a present empty key is looked up like another.
    Case const cases[] = {
        {"no fields", "Plain text.", "Plain text."},
        {"empty template", "", ""},
        {"missing key", "Failed to allocate %%(Size)%% bytes on device %%(DeviceName)%%.",
         "Failed to allocate 1024 bytes on device (DeviceName unknown)."},
        {"back to back", "%%(A)%%%%(B)%%", "1two"},
        {"empty key present", "[%%()%%]", "[empty]"},
        {"unterminated last field", "%%(A)%% and %%(B", "1 and %%(B"},
        {"lone percent", "100% %%(A)%%", "100% 1"},
        {"key holding an opener", "%%(x%%(A)%%", "(x%%(A unknown)"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(fill(decoration, c.templateText), c.expected) << c.name;

    // With no empty key in the map, the unknown text is built from an empty name, which leaves the
    // space after the bracket.
    ExceptionDecoration bare;
    EXPECT_EQ(fill(bare, "%%()%%"), "( unknown)");
}

TEST(ExceptionTemplateTest, FormatMessageFromInfoNeedsText)
{
    ExceptionDecoration decoration;
    // "Number" holds an int, which cannot act as a template, so it gives the same empty string as
    // an absent key. The field N may be an int, since it is just written into the text.
    decoration.decorate("UserMessage", "Value %%(N)%%").decorate("N", 7).decorate("Number", 3);
    EXPECT_EQ(decoration.formatMessageFromInfo("UserMessage"), "Value 7");
    EXPECT_EQ(decoration.formatMessageFromInfo("Number"), "");
    EXPECT_EQ(decoration.formatMessageFromInfo("Absent"), "");
}

TEST(ExceptionDecorationTest, SecondDecorationOfAKeyReplacesTheFirst)
{
    ExceptionDecoration decoration;
    // The replacement may change the value type too: text gives way to an int.
    decoration.decorate("Key", "first").decorate("Key", 2);
    ASSERT_EQ(decoration.map().size(), 1u);
    EXPECT_EQ(fill(decoration, "%%(Key)%%"), "2");
}

TEST(ExceptionDecorationTest, CopyIsDeepAndAssignmentMerges)
{
    ExceptionDecoration source;
    source.decorate("A", "source").decorate("B", 2);
    // The copy owns its values, so the later change to A in the source does not reach it.
    ExceptionDecoration copy(source);
    source.decorate("A", "changed");
    EXPECT_EQ(fill(copy, "%%(A)%% %%(B)%%"), "source 2");

    ExceptionDecoration target;
    target.decorate("A", "own");
    // Assignment merges instead of replacing: a key already present keeps its value, so A stays
    // "own", and the missing B is added.
    target = source;
    EXPECT_EQ(fill(target, "%%(A)%% %%(B)%%"), "own 2");
    // Assigning to itself must not lose or double entries.
    target = target;
    EXPECT_EQ(target.map().size(), 2u);
}

TEST(ExceptionInfoTest, WritesEachValueType)
{
    // The address is made up and must not be dereferenced. It is just printed, and the expected
    // text comes from a stream because the format of pointers depends on the library.
    auto* device = reinterpret_cast<Zelkor::Device::Impl::DeviceBaseImpl*>(0x1234);
    std::ostringstream expectedPointer;
    expectedPointer << static_cast<void const*>(device);
    ExceptionDecoration decoration;
    // The unsigned number is 2 to the 64th minus 1. A detour through a signed type would print -1.
    decoration.decorate("I", -5).decorate("S", std::string("say \"hi\"")).decorate("U", 18446744073709551615ul)
        .decorate("P", device);
    EXPECT_EQ(fill(decoration, "%%(I)%%|%%(S)%%|%%(U)%%|%%(P)%%"),
              "-5|say \"hi\"|18446744073709551615|" + expectedPointer.str());
    // A char pointer that is not const must be stored as text too, or it could not serve as a
    // template. A null text is accepted and written as nothing.
    char mutableText[] = "mutable";
    char* text = mutableText;
    decoration.decorate("T", text).decorate("Null", static_cast<char const*>(nullptr));
    EXPECT_EQ(decoration.formatMessageFromInfo("T"), "mutable");
    EXPECT_EQ(fill(decoration, "[%%(Null)%%]"), "[]");
    // find() gives the value without its type. The cast succeeds just for the type that was
    // stored, here unsigned long.
    auto const* info = dynamic_cast<ExceptionInfo<unsigned long> const*>(decoration.find("U"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->valueTypeInfo(), typeid(unsigned long));
}

TEST(ExceptionReportTest, FullReportLayout)
{
    // The keys are added out of order on purpose for the comparison: the list prints them sorted.
    // Throw location and class appear in the header and are left out of the list, while
    // UserMessage shows up filled in the header and raw in the list.
    Exception e;
    e.decorate("UserMessage", "Failed %%(Size)%%")
        .decorate("Size", 5ul)
        .decorate("ThrowFile", "gpu/x.cpp")
        .decorate("ThrowLine", 7)
        .decorate("ThrowFunction", "void f(int)")
        .decorate("ExceptionClass", "Zelkor::Base::Exception")
        .decorate("Zeta", "last")
        .decorate("Alpha", "first");
    EXPECT_EQ(e.report(), kFrame + "\n"
                          "EXCEPTION REPORT\n"
                          "  User message is 'Failed 5'\n"
                          "  Threw exception of type Zelkor::Base::Exception\n"
                          "  From gpu/x.cpp:7 in 'void f(int)'\n"
                          "  Decoration is...\n"
                          "    [Alpha] = first\n"
                          "    [Size] = 5\n"
                          "    [UserMessage] = Failed %%(Size)%%\n"
                          "    [Zeta] = last\n" +
                              kFrame + "\n");
}

TEST(ExceptionReportTest, MissingThrowKeysAndWrongTypes)
{
    ExceptionDecoration decoration;
    // Header keys of the wrong type count as missing: the line should be a number and the class a
    // text. They do not move to the list either, and with nothing left to list the "Decoration
    // is..." part is dropped.
    decoration.decorate("ThrowLine", "not a number").decorate("ExceptionClass", 3);
    std::ostringstream os;
    // Streaming a decoration gives the inner part alone, without frame, title or user message.
    os << decoration;
    EXPECT_EQ(os.str(), "Threw exception of type unknown type\n" + kNoSource);

    Exception empty;
    EXPECT_EQ(empty.report(), kFrame + "\nEXCEPTION REPORT\n  User message is ''\n"
                                       "  Threw exception of type unknown type\n" +
                                  kNoSource + kFrame + "\n");
}

TEST(ExceptionStackTest, EarlierDecorationsAreListedWithGrowingIndent)
{
    Exception q;
    q.decorate("UserMessage", "Q");
    Exception p;
    p.decorate("UserMessage", "P %%(N)%%").decorate("N", 1).decorate("UserTitle", "T");
    // The order matters: p takes in q first, so that stacking p on e hands over both, p in front
    // and q behind.
    p.stack(q);
    Exception e;
    e.decorate("UserMessage", "E");
    e.stack(p);

    ASSERT_EQ(e.previous().size(), 2u);
    // Stacking leaves the own decoration of e alone; its single key is still UserMessage.
    EXPECT_EQ(e.map().size(), 1u);
    // The stacked copies carry extra filled keys: "P %%(N)%%" is stored as "P 1" next to the raw
    // template. Each earlier entry is indented two more spaces than the one before it.
    EXPECT_EQ(e.report(), kFrame + "\n"
                                   "EXCEPTION REPORT\n"
                                   "  User message is 'E'\n"
                                   "  Threw exception of type unknown type\n" +
                              kNoSource +
                              "  Decoration is...\n"
                              "    [UserMessage] = E\n"
                              "\n"
                              "    -------\n"
                              "    PREVIOUSLY THREW\n"
                              "    Threw exception of type unknown type\n" +
                              kNoSource +
                              "    Decoration is...\n"
                              "      [FilledUserMessage] = P 1\n"
                              "      [FilledUserTitle] = T\n"
                              "      [N] = 1\n"
                              "      [UserMessage] = P %%(N)%%\n"
                              "      [UserTitle] = T\n"
                              "    -------\n"
                              "\n"
                              "      -------\n"
                              "      PREVIOUSLY THREW\n"
                              "      Threw exception of type unknown type\n" +
                              kNoSource +
                              "      Decoration is...\n"
                              "        [FilledUserMessage] = Q\n"
                              "        [UserMessage] = Q\n"
                              "      -------\n" +
                              kFrame + "\n");
}

TEST(ExceptionStackTest, StackingReplacesTheEarlierListWithAPlainCopy)
{
    // The stale entry uses the same key as the fresh one with another value, plus a key of its
    // own, so leftovers of either kind can be detected.
    Exception stale;
    stale.decorate("Value", "stale").decorate("OnlyStale", 1);
    Exception e;
    e.stack(stale);

    Exception fresh;
    fresh.decorate("Value", "fresh");
    Exception p;
    p.stack(fresh);
    // The list becomes p followed by its earlier entries, so fresh is last. Assigning entry over
    // entry would call the merging assignment, keep Value as "stale" and carry OnlyStale along.
    e.stack(p);

    ASSERT_EQ(e.previous().size(), 2u);
    ExceptionDecoration const& copied = e.previous().back();
    EXPECT_EQ(fill(copied, "%%(Value)%%"), "fresh");
    EXPECT_EQ(copied.find("OnlyStale"), nullptr);
}

TEST(ExceptionStackTest, AssignmentMergesTheDecorationAndCopiesTheEarlierListPlainly)
{
    Exception stale;
    stale.decorate("Value", "stale").decorate("OnlyStale", 1);
    Exception target;
    target.decorate("Own", "kept").decorate("Shared", "target");
    target.stack(stale);

    Exception fresh;
    fresh.decorate("Value", "fresh");
    Exception source;
    source.decorate("Shared", "source").decorate("New", "added");
    source.stack(fresh);

    // One assignment, two rules. The own decoration is merged, so Shared stays "target" and New is
    // added, whereas the earlier list is replaced outright and holds fresh without a trace of
    // stale.
    target = source;
    EXPECT_EQ(fill(target, "%%(Own)%% %%(Shared)%% %%(New)%%"), "kept target added");
    ASSERT_EQ(target.previous().size(), 1u);
    EXPECT_EQ(fill(target.previous().front(), "%%(Value)%%"), "fresh");
    EXPECT_EQ(target.previous().front().find("OnlyStale"), nullptr);
}

TEST(ExceptionStackTest, StackingOnItselfPutsItsOwnDecorationInFront)
{
    Exception e;
    e.decorate("UserMessage", "self");
    // Source and target are the same object, so the decoration has to be copied while its list is
    // being changed. The result is one entry, not a list that contains itself.
    e.stack(e);
    ASSERT_EQ(e.previous().size(), 1u);
    EXPECT_EQ(fill(e.previous().front(), "%%(FilledUserMessage)%%"), "self");
}

TEST(ExceptionClassTest, TemplatesOfTheClasses)
{
    EXPECT_EQ(Zelkor::Base::NotImplemented().formatMessageFromInfo("UserMessage"), "Unimplemented code path.");
    Zelkor::Base::Assert failure;
    // The template of the class refers to AssertCondition, so the message is complete once that
    // key is set.
    failure.decorate("AssertCondition", "x > 0");
    EXPECT_EQ(failure.formatMessageFromInfo("UserMessage"), "Assertion failed: x > 0");
}

TEST(ExceptionThrowTest, ThrowSiteDecorationsAndCatchOrder)
{
    // The handler for interruptions comes first and must be passed over: an assertion failure
    // belongs to the Exception family.
    try {
        failAnAssertion();
        FAIL() << "no exception";
    } catch (Zelkor::Base::InterruptedException const&) {
        FAIL() << "caught as an interruption";
    } catch (Exception const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Assertion failed: 1 + 1 == 3");
        EXPECT_EQ(fill(e, "%%(ThrowFile)%%:%%(ThrowLine)%%"),
                  "gpu/core/tests/ExceptionTest.cpp:" + std::to_string(kAssertLine));
        EXPECT_EQ(fill(e, "%%(ExceptionClass)%%"), "Zelkor::Base::Assert");
        // GCC writes an unnamed namespace as {anonymous}; Clang spells it differently, so this
        // text depends on the compiler.
        EXPECT_EQ(fill(e, "%%(ThrowFunction)%%"), "void {anonymous}::failAnAssertion()");
    }
}

TEST(ExceptionThrowTest, ThrowFileIsRelativeToTheSourceTree)
{
    // The build has to define the root macro as a string. The full path is kept in a named string
    // because the case table stores just a pointer into it.
    std::string const inTree = std::string(ZK_TEST_SOURCE_TREE_ROOT) + "/gpu/core/src/zkArena.cpp";
    struct Case {
        char const* name;
        char const* path;
        std::string expected;
    };
    // Three spellings of one source file must give one result. A path outside the tree comes back
    // unchanged, and null gives an empty text.
    Case const cases[] = {
        {"absolute, inside the tree", inTree.c_str(), "gpu/core/src/zkArena.cpp"},
        {"relative to a build folder in the tree", "../gpu/core/src/zkArena.cpp", "gpu/core/src/zkArena.cpp"},
        {"relative, already from the tree", "gpu/core/src/zkArena.cpp", "gpu/core/src/zkArena.cpp"},
        {"outside the tree", "/usr/include/boost/x.hpp", "/usr/include/boost/x.hpp"},
        {"null", nullptr, ""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(Zelkor::Base::SourceTreePath(c.path), c.expected) << c.name;
}

TEST(ExceptionThrowTest, ThrownObjectTravelsThroughExceptionPtr)
{
    // Declared outside the try block so that the captured object lives on after its handler has
    // ended.
    boost::exception_ptr captured;
    try {
        Zelkor::Device::OutOfMemoryException failure;
        failure.decorate("Size", 12ul);
        ZK_THROW(failure);
    } catch (...) {
        captured = boost::current_exception();
    }
    // Rethrowing needs a non-null pointer, so the test stops here if the capture failed.
    ASSERT_TRUE(captured);
    try {
        boost::rethrow_exception(captured);
    } catch (Zelkor::Device::Exception const& e) {
        // The handler names a base class, yet size and class name are those of the thrown object,
        // so nothing was cut off on the way.
        EXPECT_EQ(fill(e, "%%(Size)%% %%(ExceptionClass)%%"), "12 Zelkor::Device::OutOfMemoryException");
    }
}

TEST(ExceptionThrowTest, InterruptionIsNotAnException)
{
    // InterruptedException does not derive from Exception. Code that handles Exception therefore
    // lets an interruption pass through to whoever waits for it.
    auto interrupt = [] { throw Zelkor::Base::InterruptedException(); };
    bool interrupted = false;
    try {
        interrupt();
    } catch (Exception const&) {
        FAIL() << "interruption caught as an Exception";
    } catch (Zelkor::Base::InterruptedException const&) {
        interrupted = true;
    }
    EXPECT_TRUE(interrupted);
}

TEST(DemangleTest, ReadableNames)
{
    // Spaces after commas are removed, but the one between two closing angle brackets stays.
    EXPECT_EQ(Zelkor::Base::Demangle(typeid(std::map<int, long>).name()),
              "std::map<int,long,std::less<int>,std::allocator<std::pair<int const,long> > >");
    // Text that is not a mangled name comes back as it is, apart from the same comma cleanup. With
    // ", , " two matches lie side by side and both must be handled.
    EXPECT_EQ(Zelkor::Base::Demangle("not, a, type"), "not,a,type");
    EXPECT_EQ(Zelkor::Base::Demangle("a, , b"), "a,,b");
    Zelkor::Device::OutOfMemoryException failure;
    // The name follows the dynamic type, not the type of the reference.
    Exception const& base = failure;
    EXPECT_EQ(Zelkor::Base::DemangleObjectName(base), "Zelkor::Device::OutOfMemoryException");
}
