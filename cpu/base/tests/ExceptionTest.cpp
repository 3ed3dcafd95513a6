/*
 * Checks the exception classes and the helper that restores the working directory. The exception
 * tests build an exception from a function, file and line, then read it through errorString, which
 * gives the record as it stands, or getErrorString, which also fills in the class and base names.
 * The directory test moves the working directory of the whole process, so it returns to its
 * starting point before deleting its folders.
 */
#include "base/zkDirRestorer.h"
#include "base/zkException.h"
#include "base/zkExceptionTemplate.h"
#include "base/zkFileUtils.h"
#include "base/zkSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

using namespace Zelkor;
using namespace Zelkor::Exceptions;

namespace {

class Exceptions_ : public ::testing::Test {
protected:
    void SetUp() override { Errors::Initialise(); }
};

// An Errno that can be made (Errno itself has no clone).
class TestErrno : public Errno {
public:
    TestErrno() : Errno("unknown()", "test", 1) {}
    ExceptionI* clone() const override { return new TestErrno(*this); }
};

// Writes a value as a message shows it: the text open comes out as 'open' with its quotes, the
// number 0 as a bare 0.
std::string text(const Value& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

TEST_F(Exceptions_, EachClassAnswersItsNumberNameAndBase)
{
    const char* f = "unknown()";
    const char* file = "f";
    struct Case {
        // Held through the base pointer because each row has a different class. This makes a Case
        // move-only, so the loop below takes it by reference.
        std::unique_ptr<ExceptionI> failure;
        int number;
        const char* name;
        const char* base;
    };
    // A number does not identify a class: 4 is shared by IllegalFunction, the two file classes and
    // ThreadFailed, and 11 by both duplicate classes. TestErrno overrides only clone, so it still
    // answers "Errno".
    Case cases[] = {
        {std::make_unique<OutOfMemory>(f, file, 1), 5, "OutOfMemory", "Exception"},
        {std::make_unique<AssertionFailed>(f, file, 1, "c"), 22, "AssertionFailed", "Exception"},
        {std::make_unique<Interrupted>(f, file, 1), 24, "Interrupted", "Exception"},
        {std::make_unique<BadValue>(f, file, 1, "v"), 17, "BadValue", "Exception"},
        {std::make_unique<NullPointer>(f, file, 1, "p"), 9, "NullPointer", "Exception"},
        {std::make_unique<OutOfRange>(f, file, 1, "i"), 2, "OutOfRange", "Exception"},
        {std::make_unique<WrongType>(f, file, 1, "a", "b"), 3, "WrongType", "Exception"},
        {std::make_unique<IllegalFunction>(f, file, 1), 4, "IllegalFunction", "Exception"},
        {std::make_unique<TestErrno>(), 23, "Errno", "Exception"},
        {std::make_unique<ExException::TooManyTemplateVars>(f, file, 1, 7), 10, "TooManyTemplateVars", "ExException"},
        {std::make_unique<ExException::DuplicateTemplateFormat>(f, file, 1), 11, "DuplicateTemplateFormat", "ExException"},
        {std::make_unique<ExException::UnregisteredErrorEnum>(f, file, 1, 3), 12, "UnregisteredErrorEnum", "ExException"},
        {std::make_unique<ExException::ErrorEnumNeedsDefault>(f, file, 1, 3), 13, "ErrorEnumNeedsDefault", "ExException"},
        {std::make_unique<ExException::DuplicateTemplate>(f, file, 1), 11, "DuplicateTemplate", "ExException"},
        {std::make_unique<File::FileOpen>(f, file, 1, "open", "p", "t"), 4, "FileOpen", "FileException"},
        {std::make_unique<File::DirectoryMake>(f, file, 1, "open", "p", "t"), 4, "DirectoryMake", "FileException"},
        {std::make_unique<Thread::ThreadFailed>(f, file, 1, "thread failed"), 4, "ThreadFailed", "ThreadException"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.failure->err(), c.number) << c.name;
        EXPECT_STREQ(c.failure->getName(), c.name);
        EXPECT_STREQ(c.failure->getBase(), c.base) << c.name;
        // This check has to come before the getErrorString call, which writes the class name into
        // the exception's own record.
        EXPECT_EQ(c.failure->errorString().className, nullptr) << c.name;
        Errors::ErrorString& record = c.failure->getErrorString();
        EXPECT_STREQ(record.className, c.name);
        EXPECT_STREQ(record.baseName, c.base);
        EXPECT_EQ(c.failure->refCount(), 1) << c.name;
    }
}

TEST_F(Exceptions_, ThrowSiteFileIsKeptFromItsLastBackslash)
{
    // The kept part includes the backslash itself, and forward slashes do not cut the path.
    EXPECT_STREQ(OutOfRange("unknown()", "C:\\src\\texture", 3).errorString().file, "\\texture");
    EXPECT_STREQ(OutOfRange("unknown()", "Image/src/texture", 3).errorString().file, "Image/src/texture");
    const OutOfRange failure("fn", "f", 3);
    const auto& record = failure.errorString();
    EXPECT_STREQ(record.function, "fn");
    EXPECT_EQ(record.line, 3);
}

TEST_F(Exceptions_, ACloneFormatsAsItsOriginal)
{
    AssertionFailed original("unknown()", "f", 9, std::string("H.rows() == 3"));
    std::unique_ptr<ExceptionI> copy(original.clone());
    EXPECT_STREQ(copy->getName(), "AssertionFailed");
    EXPECT_EQ(copy->err(), Errors::kAssertionFailed);
    EXPECT_EQ(copy->getErrorString().getMessage(), original.getErrorString().getMessage());
    EXPECT_EQ(copy->errorString().line, 9);
    // The cast shows that clone keeps the concrete class, not just the base part.
    EXPECT_NE(dynamic_cast<AssertionFailed*>(copy.get()), nullptr);
}

TEST_F(Exceptions_, ValuesTakePositionsInArgumentOrder)
{
    const File::FileOpen failure("unknown()", "f", 1, "open", std::string("/a/b"), "gone");
    // Function, file and line are stored apart from the values, so position 0 is the first
    // argument after them.
    const auto& values = failure.errorString().values;
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(text(values.at(0)), "'open'");
    EXPECT_EQ(text(values.at(1)), "'/a/b'");
    EXPECT_EQ(text(values.at(2)), "'gone'");
    EXPECT_TRUE(OutOfMemory("unknown()", "f", 1).errorString().values.empty());
}

TEST_F(Exceptions_, ErrnoHoldsTheNumberAndTheSystemText)
{
    // Errno is handed no number and takes it from errno, so nothing that may change errno can
    // stand between this assignment and the construction.
    errno = 2;
    TestErrno missing;
    // The doubled quotes are intended: the text value brings one pair and the format the other,
    // while the number brings none.
    EXPECT_EQ(missing.getErrorString().getMessage(), "[2] ''" + System::StrError(2) + "''");
    errno = 0;
    TestErrno none;
    EXPECT_EQ(text(none.errorString().values.at(0)), "0");
    EXPECT_EQ(text(none.errorString().values.at(1)), "'" + System::StrError(0) + "'");
}

TEST_F(Exceptions_, UnregisteredNumberFormatsAsUnregistered)
{
    struct Numbered : Exception {
        // No format is registered for 30, so the message falls back to a text that carries the
        // number.
        Numbered() : Exception("unknown()", "f", 1, Errors::ErrorEnum(30)) {}
        Errors::ErrorEnum err() const override { return Errors::ErrorEnum(30); }
        ExceptionI* clone() const override { return new Numbered(*this); }
        const char* getName() const override { return "Numbered"; }
        const char* getBase() const override { return "Exception"; }
    } failure;
    EXPECT_EQ(failure.getErrorString().getMessage(), "Unregistered Error (30)");
}

TEST(DirRestorer, RestoresTheWorkingDirectoryAndIgnoresAVanishedOne)
{
    namespace fs = std::filesystem;
    const std::string start = System::GetCwd();
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path base = fs::temp_directory_path() / ("zk_dirrestorer_" + std::to_string(System::GetPID()));
    fs::create_directories(base / "inner");
    {
        DirRestorer restorer(start);
        ASSERT_TRUE(System::ChDir((base / "inner").string()));
    }
    EXPECT_EQ(System::GetCwd(), start);

    ASSERT_TRUE(System::ChDir(base.string()));
    {
        // Here the target is removed before the restorer is destroyed, so the way back no longer
        // exists and the working directory stays at base.
        DirRestorer restorer((base / "inner").string());
        fs::remove(base / "inner");
    }
    // The temporary folder may be reached through a symbolic link, while GetCwd gives the resolved
    // path, hence canonical.
    EXPECT_EQ(fs::path(System::GetCwd()), fs::canonical(base));
    // Leave base before it is deleted, or the process would be left in a removed working
    // directory.
    ASSERT_TRUE(System::ChDir(start));
    fs::remove_all(base);
}
