/*
 * Runs the registered benchmarks on a copy of the command line with one flag added.
 */
#include "BenchmarkRun.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace BinoqBenchmarks {

int Run(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    // Slot 1 keeps the program name first and the caller's flags later, so theirs win: {prog, --x}
    // becomes {prog, warm-up, --x}.
    arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), const_cast<char*>(kDefaultWarmUpFlag));
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BinoqBenchmarks
