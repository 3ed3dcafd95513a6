/*
 * Checks how failure messages are built, from the formats registered per error number to the
 * printed record. A Template keeps one format for each count of placeholders. A record holds a set
 * of formats and its values by position, and getMessage picks the format whose count equals the
 * number of values and fills them in. Tests of registered numbers need Initialise first, while the
 * tests of the format rules build Templates of their own and leave the registry alone.
 */
#include "base/zkException.h"
#include "base/zkExceptionTemplate.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zelkor;
using Errors::ErrorEnum;

namespace {

class Messages : public ::testing::Test {
protected:
    void SetUp() override { Errors::Initialise(); }
};

// The message of a record with the registered formats of number and the given values.
std::string message(ErrorEnum number, std::vector<Value> values)
{
    Errors::ErrorString record;
    record.number = number;
    record.formats = Errors::getTemplate(number).formats();
    // Positions run from 0 without gaps, and their number selects the format: an empty list gives
    // the text without placeholders.
    for (std::size_t i = 0; i < values.size(); ++i)
        record.values.emplace(int(i), values[i]);
    return record.getMessage();
}

// The index into texts is the number of values given, so the length of the list is also the number
// of formats expected. A text value brings its own quotes; where two pairs show, as in ''b'' for
// number 10, the outer pair belongs to the format. Values need not appear in order: number 5 names
// 'b' before 'a'.
struct TemplateCase {
    int number;
    std::vector<std::string> texts; // by count of values a, b, c, d (as many as registered)
};

// Every registered format, filled with the texts 'a', 'b', 'c', 'd'.
const TemplateCase kTemplates[] = {
    {0, {"OK"}},
    {1, {"Unknown error"}},
    {2, {"Out of range", "'a' out of range", "Range is 'a' to 'b'", "'a' not in range 'b' to 'c'",
         "'a' == 'b' not in range 'c' to 'd'"}},
    {3, {"Wrong type supplied/requested", "'a' required", "'a' should be 'b'", "'a' should be 'b' or 'c'"}},
    {4, {"Failed", "'a' failed", "Failed to 'a' 'b'", "Failed to 'a' 'b' - 'c'"}},
    {5, {"Failed to allocate memory", "Failed to allocate 'a' bytes", "'b' failed to allocate 'a' bytes"}},
    {6, {"Arithmetic Overflow", "'a' overflowed.", "'a' overflowed with result 'b'."}},
    {7, {"Arithmetic Underflow", "'a' arithmetic Underflow"}},
    {8, {"Item was Undefined", "'a' is undefined", "'a' is undefined for 'b'"}},
    {9, {"Null pointer", "'a' is null"}},
    {10, {"Too many items", "'a' exceeds maximum allowable 'items'", "'a' exceeds maximum allowable ''b''"}},
    {11, {"Duplicate not allowed", "Duplicate 'a' not allowed", "'a' is a duplicate 'b' and is not allowed"}},
    {12, {"Not registered", "'a' is not registered", "'a' 'b' is not registered"}},
    {13, {"A default is needed.", "'a' requires a default."}},
    {14, {"Not supported", "'a' are/is not supported", "'a' does/do not support 'b'"}},
    {15, {"Missing item.", "'a' is missing.", "'a' is missing 'b'"}},
    {16, {"Missing item.", "'a' is an unknown.", "'a' is an unknown 'b'."}},
    {17, {"Bad value.", "'a' is a bad value.", "'a' has a bad value 'b'."}},
    {18, {"Too big.", "'a' is too big.", "'a' is greater than 'b'."}},
    {19, {"Too small.", "'a' is too small.", "'a' is less than 'b'."}},
    {20, {"Busy doing something else.", "'a' is busy doing something else.", "'a' is busy doing 'b'."}},
    {21, {"Locked object.", "'a' is locked.", "'a' is locked, cannot 'b'."}},
    {22, {"Assertion failed.", "Assertion failed: 'a'"}},
    {23, {"Unspecified runtime error", "Runtime error ['a']", "['a'] ''b''"}},
    {24, {"Interrupted."}},
};

} // namespace

TEST_F(Messages, EveryNumberHasItsTextsForEachCountOfValues)
{
    // Number 2 has the longest list, five texts for zero to four values, so four values are
    // enough.
    const std::vector<Value> all{"a", "b", "c", "d"};
    for (const TemplateCase& entry : kTemplates) {
        const auto number = ErrorEnum(entry.number);
        // The sizes are compared because the loop below walks the expected texts only and would
        // miss an extra registered format.
        EXPECT_EQ(Errors::getTemplate(number).formats().size(), entry.texts.size()) << "number " << entry.number;
        // Each round passes the first count values: number 2 with a count of 3 gets a, b and c and
        // gives "'a' not in range 'b' to 'c'".
        for (std::size_t count = 0; count < entry.texts.size(); ++count)
            EXPECT_EQ(message(number, {all.begin(), all.begin() + long(count)}), entry.texts[count])
                << "number " << entry.number << " with " << count << " values";
    }
}

TEST_F(Messages, InitialiseTwiceKeepsTheRegistry)
{
    const auto before = Errors::getTemplate(Errors::kOutOfRange).formats();
    // The second call must return without adding anything, since adding a template for a
    // registered number throws, as the last check shows.
    Errors::Initialise();
    EXPECT_EQ(Errors::getTemplate(Errors::kOutOfRange).formats(), before);
    EXPECT_TRUE(Errors::alreadyInitialised());
    EXPECT_TRUE(Errors::hasTemplate(Errors::kInterrupted));
    // 25 is the first number after kInterrupted, the last one registered.
    EXPECT_FALSE(Errors::hasTemplate(ErrorEnum(25)));
    EXPECT_THROW(Errors::addTemplate(Errors::Template(Errors::kOK)), Exceptions::ExException::DuplicateTemplate);
}

TEST_F(Messages, ExceptionsFormatWithTheirValues)
{
    const char* f = "unknown()";
    const char* file = "Image/src/texture";
    using Made = std::unique_ptr<Exceptions::ExceptionI>;
    // The arguments after the line number become the values, and their count picks the text:
    // OutOfRange gives "Out of range" with none and "'...' out of range" with one. OutOfMemory
    // takes the size first and the name second, although its message shows the name first; the
    // double 1024.0 is written as 1024.
    const std::pair<Made, const char*> cases[] = {
        {std::make_unique<Exceptions::OutOfRange>(f, file, 1, "Texture has zero resolution."),
         "'Texture has zero resolution.' out of range"},
        {std::make_unique<Exceptions::OutOfRange>(f, file, 1), "Out of range"},
        {std::make_unique<Exceptions::WrongType>(f, file, 1, "a different pixel type", "Image to Texture casting"),
         "'a different pixel type' should be 'Image to Texture casting'"},
        {std::make_unique<Exceptions::OutOfMemory>(f, file, 1, 1024.0, "Image allocation"),
         "'Image allocation' failed to allocate 1024 bytes"},
        {std::make_unique<Exceptions::AssertionFailed>(f, file, 1, "H.rows() == 3"), "Assertion failed: 'H.rows() == 3'"},
        {std::make_unique<Exceptions::Thread::ThreadFailed>(f, file, 1, "thread failed"), "'thread failed' failed"},
        {std::make_unique<Exceptions::BadValue>(f, file, 1, "Empty image set to process over!"),
         "'Empty image set to process over!' is a bad value."},
        {std::make_unique<Exceptions::Interrupted>(f, file, 1), "Interrupted."},
        {std::make_unique<Exceptions::File::FileOpen>(f, file, 1, "open", "/x/y.log", "Permission denied"),
         "Failed to 'open' '/x/y.log' - 'Permission denied'"},
    };
    for (const auto& [failure, text] : cases)
        EXPECT_EQ(failure->getErrorString().getMessage(), text) << failure->getName();
}

TEST(MessageFormats, PlaceholdersAreCountedAndFilled)
{
    Errors::Template entry(ErrorEnum(50));
    entry.addFormatString("50@ off");
    entry.addFormatString("100@@1");
    entry.addFormatString("@12 and @2");
    EXPECT_EQ(entry.formats().count(0), 1u); // a lone "@" is no placeholder
    EXPECT_EQ(entry.formats().count(1), 1u); // "@@1" has one
    EXPECT_EQ(entry.formats().count(2), 1u); // "@12" is "@1" followed by 2

    Errors::ErrorString record;
    record.number = entry.number();
    record.formats = entry.formats();
    // No values pick the format without placeholders, and the lone "@" is dropped from the text.
    EXPECT_EQ(record.getMessage(), "50 off");
    record.values.emplace(0, 5);
    // Position 0 fills "@1". In "100@@1" the first "@" is dropped and "@1" becomes 5, which gives
    // "1005".
    EXPECT_EQ(record.getMessage(), "1005");
    record.values.emplace(1, 'x');
    // Two values now pick "@12 and @2": "@1" becomes 5 and the 2 after it stays, giving "52". The
    // character is written without quotes, unlike text.
    EXPECT_EQ(record.getMessage(), "52 and x");
}

TEST(MessageFormats, RefusesSevenPlaceholdersAndASecondFormatForOneCount)
{
    Errors::Template entry(Errors::kOK);
    // Caught by hand rather than with EXPECT_THROW, because the refused count is read from the
    // exception's values.
    try {
        entry.addFormatString("@1@2@3@4@5@6@7");
        FAIL() << "seven placeholders accepted";
    } catch (Exceptions::ExException::TooManyTemplateVars& failure) {
        EXPECT_EQ(failure.err(), Errors::kTooMany);
        ASSERT_EQ(failure.errorString().values.size(), 1u);
        std::ostringstream count;
        count << failure.errorString().values.at(0);
        EXPECT_EQ(count.str(), "7");
    }
    entry.addFormatString("@1");
    // The number of placeholders is the key, so a different text with one placeholder is still a
    // duplicate.
    EXPECT_THROW(entry.addFormatString("again @1"), Exceptions::ExException::DuplicateTemplateFormat);
}

TEST(MessageFormats, MissingFormatsAndValues)
{
    Errors::Initialise();
    Errors::ErrorString record;
    record.number = ErrorEnum(30);
    record.formats = Errors::getTemplate(ErrorEnum(30)).formats();
    // Asking for an unregistered number does not throw; it gives an entry without formats, and
    // getMessage then names the number.
    EXPECT_TRUE(record.formats.empty());
    EXPECT_EQ(record.getMessage(), "Unregistered Error (30)");

    // No format for five values: the default.
    record.number = Errors::kBusy;
    record.formats = Errors::getTemplate(Errors::kBusy).formats();
    for (int i = 0; i < 5; ++i)
        record.values.emplace(i, i);
    // kBusy has formats for none, one and two values. With five, the text without placeholders is
    // used and the values are left out.
    EXPECT_EQ(record.getMessage(), "Busy doing something else.");

    // A placeholder whose position holds no value.
    Errors::Template holes(ErrorEnum(40));
    // Two placeholders and two values match, so this format is picked. But "@1" stands for
    // position 0, so "@3" needs position 2 and "@0" one before the first, and the record holds
    // only 0 and 1.
    holes.addFormatString("@0 @3");
    record.formats = holes.formats();
    record.values = {{0, Value(1)}, {1, Value(2)}};
    EXPECT_THROW(record.getMessage(), Exceptions::AssertionFailed);
}

TEST(MessageValues, EachKindIsWrittenAsAMessageShowsIt)
{
    struct Case {
        Value value;
        Value::Kind kind;
        const char* text;
    };
    // A literal is held as a pointer and a std::string as text, yet both are written in quotes,
    // while a single character is not. Array elements follow each other with nothing between them,
    // so {1.5, 2.5} gives "[1.52.5]".
    const Case cases[] = {
        {true, Value::kBool, "1"},
        {2.5, Value::kDouble, "2.5"},
        {0.25f, Value::kFloat, "0.25"},
        {-7, Value::kInt, "-7"},
        {'q', Value::kChar, "q"},
        {"literal", Value::kTextPointer, "'literal'"},
        {std::string("built"), Value::kText, "'built'"},
        {std::array<double, 2>{1.5, 2.5}, Value::kDouble2, "[1.52.5]"},
        {std::array<double, 3>{1, 2, 3}, Value::kDouble3, "[123]"},
        {std::array<double, 4>{1, 2, 3, 4.5}, Value::kDouble4, "[1234.5]"},
    };
    for (const Case& c : cases) {
        std::ostringstream written;
        written << c.value;
        EXPECT_EQ(written.str(), c.text);
        EXPECT_EQ(c.value.kind(), c.kind) << c.text;
    }
    std::ostringstream nullText;
    // Sending a null character pointer straight to a stream is undefined behaviour, so Value has
    // to catch it and write empty text.
    nullText << Value(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullText.str(), "''");
}

TEST_F(Messages, RecordOutputPrintsTheTrueLineAndKeepsTheStreamFormat)
{
    Exceptions::OutOfMemory failure("unknown()", "Base/src/x", 21);
    std::ostringstream out;
    // This fill and alignment would spoil the padded numbers, so the output has to use its own
    // settings, printing 21 as 0021, and then restore the caller's.
    out << std::setfill('*') << std::left;
    out << failure.getErrorString();
    // The function "unknown()" is not printed; a real name would stand before the file.
    EXPECT_EQ(out.str(), " [ Err 0005]\n   Base/src/x(0021)\n   Failed to allocate memory (OutOfMemory)\n");
    EXPECT_EQ(out.fill(), '*');
    EXPECT_TRUE(out.flags() & std::ios::left);

    struct LineCase {
        int line;
        const char* text;
    };
    // Four digits are a minimum, not a limit: 42 is padded to 0042, while 12345 is written in
    // full.
    for (const LineCase& c : {LineCase{42, "(0042)"}, LineCase{416, "(0416)"}, LineCase{12345, "(12345)"}}) {
        Exceptions::OutOfMemory at("unknown()", "f", c.line);
        std::ostringstream line;
        line << at.getErrorString();
        EXPECT_NE(line.str().find(c.text), std::string::npos) << line.str();
    }
}

TEST_F(Messages, RecordOutputOfFunctionsColoursAndMissingNames)
{
    const std::string longName(90, 'f');
    Exceptions::AssertionFailed failure(longName.c_str(), "\\src\\here", 7, "x > 0");
    std::ostringstream out;
    out << failure.errorString(); // no class name yet: nothing is written for it
    // Of the 90 characters, 77 are printed after the "...", which makes 80 in all. The file is cut
    // to start at its last backslash.
    EXPECT_EQ(out.str(), " [ Err 0022]\n   ..." + std::string(77, 'f') + "() \\here(0007)\n   Assertion failed: 'x > 0'\n");

    Errors::gZkDumpColourStack = true;
    std::ostringstream coloured;
    coloured << failure.getErrorString();
    // The flag is global, so it is switched off before the check; otherwise later tests would
    // print colour codes as well.
    Errors::gZkDumpColourStack = false;
    // The class name appears this time because getErrorString has filled it in.
    EXPECT_EQ(coloured.str(), "#FC(4) [ Err 0022]\n   ..." + std::string(77, 'f') +
                                  "() #FC(4)\\here#FC(4)(0007)\n   #FC(R)Assertion failed: 'x > 0'#FC(4) (AssertionFailed)\n");
}

TEST_F(Messages, DumpWritesTheDefaultText)
{
    std::ostringstream out;
    // Dump is given a number and no record, so it prints the text for no values, without a file,
    // line or class name.
    Errors::Dump(out, Errors::kOutOfMemory);
    EXPECT_EQ(out.str(), " [ Err 0005]\n   Failed to allocate memory\n\n");
    std::ostringstream unknown;
    Errors::Dump(unknown, ErrorEnum(31));
    // The fallback for an unregistered number is written in double quotes here, unlike a
    // registered text.
    EXPECT_EQ(unknown.str(), " [ Err 0031]\n   \"Unregistered Error (31)\"\n\n");
}
