/*
 * Checks the error report: what stackDump writes, which log path GetLogFile picks, and how
 * stackDumpLog appends to that file or records its own failure. The error stack, ZELKOR_ERROR_DIR
 * and the colour flag outlast a single test, so the fixture clears the stack, restores the
 * variable and resets the flag. The tests that write logs first point the variable into the
 * temporary folder.
 */
#include "base/zkErrorReport.h"
#include "base/zkException.h"
#include "base/zkExceptionStack.h"
#include "base/zkExceptionTemplate.h"
#include "base/zkFileUtils.h"
#include "base/zkSystem.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Zelkor;
using namespace Zelkor::Exceptions;
namespace fs = std::filesystem;

namespace {

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    // Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

class ErrorReport : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        Errors::Initialise();
        Stack::stackClear();
        _folder = root;
        const char* previous = std::getenv("ZELKOR_ERROR_DIR");
        _hadDir = previous != nullptr;
        // Copied at once, since the text getenv points to may change with the setenv calls in the
        // tests.
        if (previous)
            _previousDir = previous;
    }
    void TearDown() override
    {
        // Unset and empty are different cases to GetLogFile, so a variable that was missing is
        // removed, not set to an empty text.
        if (_hadDir)
            setenv("ZELKOR_ERROR_DIR", _previousDir.c_str(), 1);
        else
            unsetenv("ZELKOR_ERROR_DIR");
        Stack::stackClear();
        // A coloured dump leaves the flag on, which would carry over into the next test.
        Errors::gZkDumpColourStack = false;
        TempFolder::TearDown();
    }

    fs::path _folder;
    bool _hadDir = false;
    std::string _previousDir;
};

} // namespace

TEST_F(ErrorReport, ListsEntriesDeepestFirst)
{
    BadValue failure("unknown()", "thrower", 42, "radius");
    // The failure and this one push give two entries: the place of the throw as 1, the recorder as
    // 2.
    Stack::stackPush(&failure, 0, "unknown()", "recorder", 72);
    std::ostringstream out;
    // An unusual fill character shows that the dump pads line numbers with zeros by itself, as in
    // 0072, and puts the stream's fill back afterwards.
    out << std::setfill('#');
    Stack::stackDump(out, false, "Solver render");
    const std::string report = out.str();
    // rfind from position 0 can match just at the start, so this is a starts-with test.
    EXPECT_EQ(report.rfind(std::string(28, '-') + "\nZELKOR INTERNAL ERROR REPORT \nSolver render\n", 0), 0u) << report;
    const auto second = report.find("2. ");
    const auto first = report.find("1. ");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(second, first);
    EXPECT_NE(report.find("recorder(0072)", second), std::string::npos);
    EXPECT_NE(report.find("thrower(0042)", first), std::string::npos);
    // A single key gets no thread heading; the next test has two keys, and both get one.
    EXPECT_EQ(report.find("Thread "), std::string::npos);
    EXPECT_NE(report.find("Email to " + Stack::GetSupportEmail() + "\n"), std::string::npos);
    EXPECT_EQ(out.fill(), '#');
}

TEST_F(ErrorReport, EmptyStackAndSeveralKeys)
{
    std::ostringstream empty;
    Stack::stackDump(empty, false, "");
    const std::string text = empty.str();
    // Two header lines, the date line, an empty line, an empty line before the support line.
    EXPECT_EQ(count(text, "\n"), 6u) << text;
    EXPECT_NE(text.find("\n\n\nEmail to "), std::string::npos) << text;

    BadValue a("unknown()", "a", 1, "x");
    Stack::stackPush(&a, 0, "unknown()", "b", 2);
    // A second key, 3, makes the dump divide its entries by thread.
    Stack::stackPush(&a, 3, "unknown()", "b", 2);
    std::ostringstream several;
    Stack::stackDump(several, true, "");
    EXPECT_NE(several.str().find("Thread 0\n" + std::string(40, '-') + "\n"), std::string::npos);
    EXPECT_NE(several.str().find("Thread 3\n"), std::string::npos);
    EXPECT_TRUE(Errors::gZkDumpColourStack.load()); // the report's colour stays for later records
}

TEST_F(ErrorReport, LogFileNames)
{
    unsetenv("ZELKOR_ERROR_DIR");
    EXPECT_EQ(Stack::GetLogFile("solver", "render"), "/usr/local/zelkor/log//solver/render.log");
    setenv("ZELKOR_ERROR_DIR", "/tmp/logs", 1);
    EXPECT_EQ(Stack::GetLogFile("solver", "render"), "/tmp/logs/solver/render.log");
    setenv("ZELKOR_ERROR_DIR", "relative", 1);
    EXPECT_EQ(Stack::GetLogFile("solver", "render"), System::GetCwd() + "/relative/solver/render.log");
    // Names with a slash or ".." could lead out of the log folder, so the answer is an empty path.
    for (const char* bad : {"../x", "a/b", ".."})
        EXPECT_EQ(Stack::GetLogFile(bad, "render"), "") << bad;
    EXPECT_EQ(Stack::GetLogFile("solver", "../../etc/passwd"), "");
    setenv("ZELKOR_ERROR_DIR", "", 1);
    EXPECT_EQ(Stack::GetLogFile("solver", "render"), ""); // never the root directory
}

TEST_F(ErrorReport, LogIsAppendedUnderMadeDirectoriesWithoutChangingDirectory)
{
    setenv("ZELKOR_ERROR_DIR", (_folder / "logs").c_str(), 1);
    BadValue failure("unknown()", "thrower", 42, "radius");
    Stack::stackPush(&failure, 0, "unknown()", "recorder", 72);
    const std::string cwd = System::GetCwd();
    EXPECT_EQ(Stack::stackDumpLog("solver", "render", "first"), 0);
    EXPECT_EQ(Stack::stackDumpLog("solver", "render", "second"), 0);
    EXPECT_EQ(System::GetCwd(), cwd);
    std::ifstream log(_folder / "logs" / "solver" / "render.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count(text, "ZELKOR INTERNAL ERROR REPORT"), 2u);
    EXPECT_LT(text.find("first"), text.find("second"));
    EXPECT_EQ(text.find("#FC("), std::string::npos);
    EXPECT_EQ(fs::status(_folder / "logs" / "solver").permissions() & fs::perms::others_all, fs::perms::none);
}

TEST_F(ErrorReport, FailuresAreRecordedAndAnswerFour)
{
    // A directory that cannot be made: a file stands where it should go.
    std::ofstream(_folder / "blocker").put('x');
    // Making a folder below a regular file fails with ENOTDIR, the error the message has to carry.
    setenv("ZELKOR_ERROR_DIR", (_folder / "blocker" / "logs").c_str(), 1);
    const std::string cwd = System::GetCwd();
    EXPECT_EQ(Stack::stackDumpLog("solver", "render", ""), 4);
    EXPECT_EQ(System::GetCwd(), cwd);
    auto entries = Stack::snapshot().at(0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries.at(1).className, "DirectoryMake");
    // The message names the whole log path, though the step that failed was making its folder.
    EXPECT_EQ(entries.at(1).getMessage(), "Failed to 'open' '" + (_folder / "blocker" / "logs").string() +
                                              "/solver/render.log' - '" + System::StrError(ENOTDIR) + "'");

    // A link where the log file should be is not followed.
    setenv("ZELKOR_ERROR_DIR", _folder.c_str(), 1);
    fs::create_directories(_folder / "solver");
    // One byte, so that a report written through the link would show in the file size.
    std::ofstream(_folder / "target").put('x');
    fs::create_symlink(_folder / "target", _folder / "solver" / "render.log");
    EXPECT_EQ(Stack::stackDumpLog("solver", "render", ""), 4);
    EXPECT_EQ(fs::file_size(_folder / "target"), 1u);
    // Entries of the first failure are still on the stack, so the newest one is read from the end.
    entries = Stack::snapshot().at(0);
    EXPECT_STREQ(entries.rbegin()->second.className, "FileOpen");

    // A refused name.
    EXPECT_EQ(Stack::stackDumpLog("..", "render", ""), 4);
}
