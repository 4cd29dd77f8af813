// The main of a benchmark that measures work as the service runs it: the
// service keeps freed memory for its next requests
// (platform::keep_freed_memory), so the benchmark does too before it runs.
#pragma once

#include <benchmark/benchmark.h>

#include "base/platform/platform.hpp"

#define FERROLINK_SERVICE_BENCHMARK_MAIN()                            \
  int main(int argc, char** argv) {                                   \
    platform::keep_freed_memory();                                    \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                              \
    benchmark::Shutdown();                                            \
    return 0;                                                         \
  }
