// PDF reports over a dense data folder (5 PCs, 3 years, 20 projects), read
// from real files and written into memory as the export endpoint does it.
// See README.md for the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "core/localtime.h"
#include "report/pdf.h"

#include "bench_main.h"

namespace {

using tallox::bench::DenseFixture;

// Number of page objects in a PDF written by cairo.
int pageCount(const std::string& pdf) {
  int n = 0;
  for (size_t at = pdf.find("/Type /Page"); at != std::string::npos;
       at = pdf.find("/Type /Page", at + 1)) {
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++n;
  }
  return n;
}

// Runs one export per iteration and reports the size and pages of the
// document.
void exportLoop(benchmark::State& s, tallox::Store& st, const tallox::ExportReq& req, int64_t now) {
  size_t bytes = 0;
  int pages = 0;
  for (auto _ : s) {
    std::string out;
    auto name = tallox::writePDF(st, out, req, now);
    if (!name) {
      s.SkipWithError(name.error().message().c_str());
      return;
    }
    bytes = out.size();
    pages = pageCount(out);
    benchmark::DoNotOptimize(out);
  }
  s.counters["kB"] = static_cast<double>(bytes) / 1024;
  s.counters["pages"] = pages;
}

tallox::ExportReq request(const std::string& kind, const std::string& from, const std::string& to,
                          const std::string& scope, bool withTable, const std::string& project) {
  tallox::ExportReq r;
  r.Kind = kind;
  r.From = from;
  r.To = to;
  r.Scope = scope;
  r.WithTable = withTable;
  r.Project = project;
  return r;
}

void registerAll(const DenseFixture& fx, tallox::Store& st) {
  const int64_t now = fx.end;
  const std::string last = tallox::monthKeyOf(now);
  const std::string first = tallox::monthKeyOf(tallox::addMonths(now, -11));

  // Twelve months: the summary page and, per month, the overview and the
  // day table.
  for (const char* scope : {"this", "all"}) {
    auto req = request("range", first, last, scope, true, "");
    benchmark::RegisterBenchmark((std::string("worktime/12-months/table/") + scope).c_str(),
                                 [&st, req, now](auto& s) { exportLoop(s, st, req, now); })
        ->Unit(benchmark::kMillisecond);
  }
  auto month = request("month", last, "", "all", true, "");
  benchmark::RegisterBenchmark("worktime/1-month/table/all", [&st, month, now](auto& s) {
    exportLoop(s, st, month, now);
  })->Unit(benchmark::kMillisecond);

  // All projects over their whole time (three years): summary with the
  // project and month tables, then every month's chart, with and without the
  // day tables.
  for (bool table : {false, true}) {
    auto req = request("all", "", "", "", table, "*");
    benchmark::RegisterBenchmark(
        (std::string("projects/all/3-years/") + (table ? "table" : "no-table")).c_str(),
        [&st, req, now](auto& s) { exportLoop(s, st, req, now); })
        ->Unit(benchmark::kMillisecond);
  }
  // A month without time (before the fixture's history), empty and with one
  // day note of 32 000 characters or of 1 MiB: the note is cut to the chart
  // and to the day table, measured once each.
  for (size_t chars : {size_t{0}, size_t{32000}, size_t{1} << 20}) {
    auto req = request("month", "2021-03", "", "this", true, "");
    std::string note;
    while (note.size() < chars) note += "Porada s klientem - ";
    note.resize(std::min(note.size(), chars));
    const std::string name = chars == 0 ? "worktime/1-month/note/none"
                                        : "worktime/1-month/note/" + std::to_string(chars);
    benchmark::RegisterBenchmark(name.c_str(), [&st, req, now, note](auto& s) {
      if (tallox::Error e = st.SetDayInfo(st.pc(), "2021-03-10", note, false)) {
        s.SkipWithError(e.message().c_str());
        return;
      }
      exportLoop(s, st, req, now);
      (void)st.SetDayInfo(st.pc(), "2021-03-10", "", false);
    })->Unit(benchmark::kMillisecond);
  }

  auto one = request("year", last, "", "", true, fx.projects.at(1));
  benchmark::RegisterBenchmark("projects/one/year/table", [&st, one, now](auto& s) {
    exportLoop(s, st, one, now);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  return tallox::bench::benchMain(argc, argv, registerAll);
}
