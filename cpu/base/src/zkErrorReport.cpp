/*
 * Formats the recorded exception stack as a text report and appends it to a log file. stackDumpLog
 * resolves the path with GetLogFile, makes its directories, opens the file, lets stackDump write
 * into memory and then writes the text out. A failure on that path is itself pushed onto the error
 * stack under key 0 and answered as kFailed, so it shows up in the next report. stackDump can also
 * be called alone with another stream.
 */
#include "base/zkErrorReport.h"

#include "base/zkException.h"
#include "base/zkExceptionStack.h"
#include "base/zkFileUtils.h"
#include "base/zkSystem.h"

#include <boost/io/ios_state.hpp>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelkor::Exceptions::Stack {

namespace {

constexpr const char* kThrowFile = "Base/src/zkExceptionStack";
constexpr int kFailed = 4;

// Both parts of a log name must pass, since they are pasted into the path; a slash or ".." would
// move the file out of the log directory.
bool safeLogName(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// Gives the failure record a non-empty third value even when StrError has no text.
std::string systemText(int error)
{
    const std::string text = System::StrError(error);
    return text.empty() ? "No errno" : text;
}

// Records a failure of the log writer on the error stack; answers the failed result.
template <class Failure> int recordFailure(const std::string& path, int error, int line)
{
    Failure failure("unknown()", kThrowFile, line, "open", path, systemText(error));
    stackPush(&failure, 0, "unknown()", kThrowFile, line);
    return kFailed;
}

// Makes every missing directory above the file, from the top down; false with errno set on failure.
bool makeParentDirectories(const std::string& path)
{
    // The search starts at 1 to pass over the root slash. For "/a/b/c.log" the prefixes are "/a"
    // and "/a/b", and the file name is not touched.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // EEXIST is accepted because another process may create the directory between the test and
        // the call.
        if (!System::IsDir(prefix) && !System::MkDir(prefix, 0770) && errno != EEXIST)
            return false;
    }
    return true;
}

bool writeAll(int file, const std::string& text)
{
    // write may take only part of the text, so the loop goes on from the count already written; an
    // interrupted call is repeated.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t result = write(file, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += std::size_t(result);
    }
    return true;
}

} // namespace

void stackDump(std::ostream& stream, bool colour, const std::string& title)
{
    // Restores the caller's fill and alignment, which are changed below.
    const boost::io::ios_all_saver keeper(stream);
    // The record output operator reads this flag, so it must be set before the first entry is
    // streamed; it keeps its value after the dump.
    Errors::gZkDumpColourStack.store(colour);
    stream << std::setfill('0') << std::right;
    if (colour)
        stream << "#FC(R)";
    stream << std::string(28, '-') << std::endl << "ZELKOR INTERNAL ERROR REPORT " << std::endl;
    if (!title.empty())
        stream << title << std::endl;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Stays a bare newline if the local time cannot be had; otherwise asctime_r fills it, newline
    // included.
    char date[64] = "\n";
    if (localtime_r(&now, &local))
        asctime_r(&local, date);
    stream << date << std::endl;
    if (colour)
        stream << "#FC(4)";

    // Works on a copy, so the stack's lock is not held while the stream is written.
    const Snapshot stacks = snapshot();
    for (const auto& [key, entries] : stacks) {
        if (stacks.size() > 1)
            stream << "Thread " << key << '\n' << std::string(40, '-') << std::endl;
        // Newest entry first, numbered from 1: keys 0 to 2 print as 3, 2, 1.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
            stream << entry->first + 1 << ". " << entry->second;
        stream << std::endl;
    }
    stream << std::endl << "Email to " << GetSupportEmail() << std::endl;
}

int stackDumpLog(const char* name, const char* subname, const std::string& title)
{
    const std::string path = GetLogFile(name ? name : "", subname ? subname : "");
    if (path.empty())
        return recordFailure<File::FileOpen>(std::string(name ? name : "") + "/" + (subname ? subname : ""),
                                             EINVAL, __LINE__);
    if (!makeParentDirectories(path))
        return recordFailure<File::DirectoryMake>(path, errno, __LINE__);
    // Reports accumulate through O_APPEND, and O_NOFOLLOW makes the open fail when the last path
    // component is a symbolic link.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file < 0)
        return recordFailure<File::FileOpen>(path, errno, __LINE__);

    std::ostringstream report;
    stackDump(report, false, title);
    report << '\n';
    const bool written = writeAll(file, report.str());
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(file);
    return written ? 0 : recordFailure<File::FileOpen>(path, error, __LINE__);
}

// An empty result means that no path can be formed. With the directory "/x", name "a" and subname
// "b" give "/x/a/b.log".
std::string GetLogFile(const std::string& name, const std::string& subname)
{
    if (!safeLogName(name) || !safeLogName(subname))
        return {};
    std::string directory;
    if (!System::GetEnv("ZELKOR_ERROR_DIR", directory))
        directory = getDefaultLogDir();
    if (directory.empty())
        return {};
    // A relative directory is taken from the current one, so the result is absolute.
    if (directory.front() != '/') {
        const std::string cwd = System::GetCwd();
        if (cwd.empty())
            return {};
        directory = System::JoinPath(cwd, directory);
    }
    return directory + "/" + name + "/" + subname + ".log";
}

std::string GetSupportEmail() { return "support@binoq.example"; }

} // namespace Zelkor::Exceptions::Stack

std::string getDefaultLogDir() { return "/usr/local/zelkor/log/"; }
