// SPDX-License-Identifier: GPL-2.0-or-later
// The console reporter of the Google benchmarks that print ratios at the
// end: it prints as usual and remembers each run's CPU time and, when a
// counter is named, that counter's value, by the run's full name. One
// thread (the benchmark runner's).
#ifndef QVL_BENCH_FIGURE_REPORTER_H_
#define QVL_BENCH_FIGURE_REPORTER_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // counter: the name of the rate counter to remember (null: none).
  explicit FigureReporter(const char* counter = nullptr) : counter_(counter) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
      if (counter_ == nullptr) continue;
      auto it = run.counters.find(counter_);
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The rate of the real-time benchmark name, 0 when it did not run.
  double rate(const std::string& name) const {
    auto it = rates.find(name + "/real_time");
    return it == rates.end() ? 0 : it->second;
  }

  std::map<std::string, double> cpu;    // nanoseconds per iteration (the default unit)
  std::map<std::string, double> rates;  // the named counter

 private:
  const char* counter_;
};

#endif  // QVL_BENCH_FIGURE_REPORTER_H_
