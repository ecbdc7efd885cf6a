// The import of a year of past work: reading the power events of a year of
// journal, rebuilding the running intervals, and the preview against a dense
// data folder (5 PCs, 3 years), as a scan does them. See README.md for the
// figures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "core/localtime.h"
#include "import/eventimport.h"
#include "import/import.h"
#include "import/journal.h"
#include "support/journal_fixture.h"

#include "bench_main.h"

namespace {

namespace fs = std::filesystem;
using tallox::bench::DenseFixture;

// A year of journal of `chatter` ordinary records a working day, ending at
// the fixture's end; "" when it cannot be made.
std::string yearJournal(const DenseFixture& fx, int chatter) {
  const fs::path dir = fs::path(fx.dataDir).parent_path() / ("journal-" + std::to_string(chatter));
  const std::string err =
      tallox::test::writeJournal(dir, tallox::test::yearOfWork(fx.end, chatter).exportText());
  if (!err.empty()) {
    std::cerr << err << "\n";
    return "";
  }
  return dir.string();
}

void registerAll(const DenseFixture& fx, tallox::Store& st) {
  const int64_t since = tallox::addMonths(fx.end, -12);
  for (int chatter : {40, 400}) {
    const std::string dir = yearJournal(fx, chatter);
    if (dir.empty()) continue;
    const std::string tag = "/year/" + std::to_string(chatter) + "-records-a-day";
    benchmark::RegisterBenchmark(("readPowerEvents" + tag).c_str(), [dir, since](auto& s) {
      tallox::JournalSource src(dir);
      for (auto _ : s) {
        auto ev = src.readPowerEvents(tallox::EvtTime{since, 0});
        benchmark::DoNotOptimize(ev);
      }
    });
    if (chatter != 40) continue;
    auto src = std::make_shared<tallox::JournalSource>(dir);
    const auto events = src->readPowerEvents(tallox::EvtTime{since, 0}).events;
    benchmark::AddCustomContext("events of the year", std::to_string(events.size()));
    benchmark::RegisterBenchmark("buildFromEventsDetailed/year", [src, events, &fx](auto& s) {
      for (auto _ : s) {
        auto iv = tallox::buildFromEventsDetailed(
            events, [&src](int64_t a, int64_t b) { return src->lastEventBetween(a, b); }, fx.end);
        benchmark::DoNotOptimize(iv);
      }
    });
    const auto intervals = tallox::buildFromEventsDetailed(
        events, [&src](int64_t a, int64_t b) { return src->lastEventBetween(a, b); }, fx.end);
    benchmark::AddCustomContext("intervals of the year", std::to_string(intervals.size()));
    benchmark::RegisterBenchmark("previewImport/year", [&st, intervals, since](auto& s) {
      for (auto _ : s) {
        auto p = tallox::previewImport(st, intervals, since);
        benchmark::DoNotOptimize(p);
      }
    });
    // the whole scan: read, rebuild, protocol file, preview
    benchmark::RegisterBenchmark("scan/year", [&st, src, since](auto& s) {
      tallox::Importer imp(st, src);
      for (auto _ : s) {
        auto p = imp.scan(since);
        benchmark::DoNotOptimize(p);
      }
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  return tallox::bench::benchMain(argc, argv, registerAll);
}
