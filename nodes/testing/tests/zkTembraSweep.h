#pragma once

// What the sweeps of every node plug-in through the real `tembra` share: the time limit of a command, script
// nodes, and what no command may do whatever its input.

#include "Tembra/CommandRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace TembraSweep {

// Far beyond what any node needs on the sweeps' small frames, even on a loaded machine: a command still
// running then hangs.
constexpr int kTimeLimitSeconds = 120;
constexpr int kTimedOut = 124; // the exit status of `timeout` when the limit is reached

inline nlohmann::json Node(std::string const& nodeClass, std::string const& name, nlohmann::json inputs,
                           nlohmann::json knobs = nlohmann::json::object())
{
    return {{"class", nodeClass}, {"name", name}, {"inputs", std::move(inputs)}, {"knobs", std::move(knobs)}};
}

// What no command may do, whatever its input: end by a signal, by its time limit or with a status above
// highestStatus, or show a user its code.
inline void ExpectNoFault(Tembra::Examples::CommandResult const& result, int highestStatus)
{
    EXPECT_NE(result.status, kTimedOut) << "hangs\n" << result.output;
    EXPECT_TRUE(result.status >= 0 && result.status <= highestStatus) << result.output;
    for (char const* word : {"std::", "basic_string", "Assertion", "runtime error", "Sanitizer", "terminate called",
                             "Unimplemented code path", "Exception while running kernel", "Unknown exception"}) {
        EXPECT_EQ(result.output.find(word), std::string::npos) << word << "\n" << result.output;
    }
}

} // namespace TembraSweep
