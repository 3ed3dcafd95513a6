/*
 * Turns the ZK_PROFILING setting into report bits and ties a profiling run to a scope. The
 * constructors start a stopped profiler when the bits are not 0; the destructor stops it and
 * prints the report. A stored verbosity of 0 makes the destructor do nothing.
 */
#include "core/zkProfiler.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>

namespace Zelkor::Profile {

VerbosityEnum GetAutoProfilingVerbosity()
{
    char const* value = std::getenv("ZK_PROFILING");
    if (!value)
        return eVerbosityNone;
    std::string text(value);
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "full" || text == "all")
        return static_cast<VerbosityEnum>(3);
    // 7 is tracks 1 + stacks 2 + summary 4.
    if (text == "minimal" || text == "accum" || text == "summary")
        return static_cast<VerbosityEnum>(7);
    if (text == "track")
        return eVerbosityTracks;
    if (text == "tracksummary")
        return static_cast<VerbosityEnum>(5);
    if (text == "stack")
        return eVerbosityStacks;
    if (text == "stacksummary")
        return static_cast<VerbosityEnum>(6);
    return eVerbosityNone;
}

bool IsAutoProfiling() { return GetAutoProfilingVerbosity() != eVerbosityNone; }

AutoProfiler::AutoProfiler()
{
    Profiler& profiler = Profiler::get();
    // Leaves _verbosity at 0, so a scope nested in a running profile neither stops nor prints it.
    if (profiler.isRunning())
        return;
    _verbosity = GetAutoProfilingVerbosity();
    if (_verbosity != eVerbosityNone)
        profiler.start();
}

AutoProfiler::AutoProfiler(VerbosityEnum verbosity) : _verbosity(verbosity)
{
    Profiler& profiler = Profiler::get();
    if (!profiler.isRunning() && _verbosity != eVerbosityNone)
        profiler.start();
}

AutoProfiler::~AutoProfiler()
{
    if (_verbosity == eVerbosityNone)
        return;
    Profiler& profiler = Profiler::get();
    // Must precede report(), because stop() is what fills the report.
    profiler.stop();
    profiler.report().write(std::cout, _verbosity);
}

} // namespace Zelkor::Profile
