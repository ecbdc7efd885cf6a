// Month views and summaries over a dense data folder (5 PCs, 3 years, 20
// projects), read from real files as every state request, report page and
// publish cycle does it. See README.md for the figures.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "core/localtime.h"
#include "stats/month.h"
#include "stats/summary.h"

#include "bench_main.h"

namespace {

using tallox::bench::DenseFixture;

void registerAll(const DenseFixture& fx, tallox::Store& st) {
  const int64_t now = fx.end;
  const tallox::LocalDate today = tallox::localDate(now);

  for (const char* scope : {"this", "all"}) {
    benchmark::RegisterBenchmark(
        (std::string("buildMonth/current/") + scope).c_str(), [&st, scope, now, today](auto& s) {
          for (auto _ : s) {
            auto m = tallox::buildMonth(st, scope, today.year, today.month, now, 8);
            benchmark::DoNotOptimize(m);
          }
        });
  }
  // A past month with the autumn clock change.
  benchmark::RegisterBenchmark("buildMonth/2024-10/all", [&st, now](auto& s) {
    for (auto _ : s) {
      auto m = tallox::buildMonth(st, "all", 2024, 10, now, 8);
      benchmark::DoNotOptimize(m);
    }
  });
  benchmark::RegisterBenchmark(
      "buildProjectMonth/current/all-projects", [&st, now, today](auto& s) {
        for (auto _ : s) {
          auto m = tallox::buildProjectMonth(st, "", today.year, today.month, now);
          benchmark::DoNotOptimize(m);
        }
      });
  // The builder alone, on segments read once: the computing part of a view.
  benchmark::RegisterBenchmark("buildMonthWith/current/all", [&st, now, today](auto& s) {
    const int64_t a = tallox::localInstant(today.year, today.month, 1);
    const int64_t b = tallox::addMonths(a, 1);
    const tallox::Segs segs = st.SegmentsScope("all", a, b);
    const auto notes = st.DayInfosScope("all", tallox::monthKeyOf(a));
    const tallox::Settings settings = st.GetSettings();
    for (auto _ : s) {
      auto m = tallox::buildMonthWith(segs, notes, std::nullopt, today.year, today.month, true, 8,
                                      settings, now);
      benchmark::DoNotOptimize(m);
    }
    s.counters["segs"] = static_cast<double>(segs.size());
  });
  for (const char* scope : {"this", "all"}) {
    benchmark::RegisterBenchmark((std::string("summarize/") + scope).c_str(),
                                 [&st, scope, now](auto& s) {
                                   for (auto _ : s) {
                                     auto sum = tallox::summarize(st, scope, now);
                                     benchmark::DoNotOptimize(sum);
                                   }
                                 });
  }
}

}  // namespace

int main(int argc, char** argv) {
  return tallox::bench::benchMain(argc, argv, registerAll);
}
