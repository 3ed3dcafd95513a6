#pragma once

namespace BinoqBenchmarks {

// The warm-up every benchmark runs before it is measured unless the command line or the benchmark sets its
// own: long enough for at least one whole iteration, so that what is reported is not the first one, which
// maps fresh pages and builds what later iterations find in caches and pools.
constexpr char const* kDefaultWarmUpFlag = "--benchmark_min_warmup_time=0.2";

// Runs the registered benchmarks as Google Benchmark's own main does, with the default warm-up; the command
// line's flags come after it, so --benchmark_min_warmup_time=0 turns it off. Returns the exit status.
int Run(int argc, char** argv);

} // namespace BinoqBenchmarks
