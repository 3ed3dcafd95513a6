/*
 * Hands the command line to the benchmark runner and exits with its status.
 */
#include "BenchmarkRun.h"

int main(int argc, char** argv)
{
    return BinoqBenchmarks::Run(argc, argv);
}
