#pragma once
// Every Google Benchmark here runs several times and reports the fastest and
// the median run: one run on a shared machine says little.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void Repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true);
}
