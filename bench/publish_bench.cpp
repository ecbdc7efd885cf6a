// The Home Assistant publisher on the dense data folder (5 PCs, 3 years, 20
// projects): the payloads, a whole publish cycle to a real Mosquitto broker on
// loopback, and the memory over many simulated cycles. See README.md for the
// figures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench_main.h"
#include "core/localtime.h"
#include "ha/ha.h"
#include "projects/projects.h"
#include "support/broker.h"
#include "tracker/tracker.h"

namespace {

using tallox::bench::DenseFixture;

// Resident memory of this process in KiB.
double rssKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * 4.0;
}

struct World {
  std::unique_ptr<tallox::test::Broker> broker;
  std::unique_ptr<tallox::Tracker> tracker;
  std::unique_ptr<tallox::Publisher> pub;
  std::atomic<int64_t> now{0};
};

World* world = nullptr;

void registerAll(const DenseFixture& fx, tallox::Store& st) {
  world = new World;
  World& w = *world;
  w.now = fx.end;
  w.broker = std::make_unique<tallox::test::Broker>();
  if (!w.broker->ok()) {
    std::fprintf(stderr, "no broker: %s\n", w.broker->log().c_str());
    return;
  }
  w.tracker = std::make_unique<tallox::Tracker>(st, [&w] { return w.now.load(); });
  w.pub = std::make_unique<tallox::Publisher>(st, *w.tracker, [&w] { return w.now.load(); });
  for (const char* scope : {"this", "all"}) {
    benchmark::RegisterBenchmark((std::string("payload/state/") + scope).c_str(),
                                 [&st, scope](auto& s) {
                                   tallox::HAConfig cfg = st.GetHAConfig();
                                   cfg.Scope = scope;
                                   for (auto _ : s) {
                                     auto p = world->pub->statePayload(cfg);
                                     benchmark::DoNotOptimize(p);
                                   }
                                 });
    benchmark::RegisterBenchmark((std::string("payload/days/") + scope).c_str(),
                                 [&st, scope](auto& s) {
                                   tallox::HAConfig cfg = st.GetHAConfig();
                                   cfg.Scope = scope;
                                   for (auto _ : s) {
                                     auto p = world->pub->daysPayload(cfg);
                                     benchmark::DoNotOptimize(p);
                                   }
                                 });
  }
  // The project figures' part of the state record: ProjectStats reads every
  // project's whole history (the built-in one's from every month file).
  benchmark::RegisterBenchmark("ProjectStats", [&st](auto& s) {
    for (auto _ : s) {
      auto p = tallox::ProjectStats(st, world->now.load(), "");
      benchmark::DoNotOptimize(p);
    }
  });
  benchmark::RegisterBenchmark("AllProjectSegments/today", [&st](auto& s) {
    const int64_t a = tallox::dayStart(world->now.load());
    for (auto _ : s) {
      auto p = tallox::AllProjectSegments(st, a, tallox::addDays(a, 1), true, world->now.load());
      benchmark::DoNotOptimize(p);
    }
  });
  // A whole cycle on a connection made before: the settings read (secrets
  // unsealed), the path kept, the three messages published with QoS 1 and
  // acknowledged. Process CPU time: the client's reader task counts too.
  for (const char* scope : {"this", "all"}) {
    benchmark::RegisterBenchmark((std::string("cycle/") + scope).c_str(),
                                 [&st, scope](auto& s) {
                                   tallox::HAConfig cfg = st.GetHAConfig();
                                   cfg.Enabled = true;
                                   cfg.Host = "127.0.0.1";
                                   cfg.Port = world->broker->port();
                                   cfg.Mode = "direct";
                                   cfg.Scope = scope;
                                   if (st.SaveHAConfig(cfg, false, false))
                                     s.SkipWithError("cannot save the settings");
                                   world->pub->cycle(true);  // connects and sends discovery
                                   for (auto _ : s) world->pub->cycle(true);
                                   if (world->pub->Status().State != "ok")
                                     s.SkipWithError(world->pub->Status().Msg.c_str());
                                 })
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  // Memory over simulated cycles: one a minute for ten hours of the clock,
  // resident memory after the first hour and at the end.
  benchmark::RegisterBenchmark("memory/600-cycles",
                               [&st](auto& s) {
                                 for (auto _ : s) {
                                   tallox::HAConfig cfg = st.GetHAConfig();
                                   cfg.Scope = "all";
                                   if (st.SaveHAConfig(cfg, false, false))
                                     s.SkipWithError("cannot save the settings");
                                   world->pub->cycle(true);
                                   double afterHour = 0;
                                   for (int i = 1; i <= 600; ++i) {
                                     world->now += 60;
                                     world->pub->cycle(false);
                                     if (i == 60) afterHour = rssKiB();
                                   }
                                   s.counters["rss_after_1h_KiB"] = afterHour;
                                   s.counters["rss_after_10h_KiB"] = rssKiB();
                                   s.counters["growth_KiB"] = rssKiB() - afterHour;
                                   s.counters["log_lines"] =
                                       static_cast<double>(world->pub->Status().Log.size());
                                 }
                               })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  int rc = tallox::bench::benchMain(argc, argv, registerAll);
  if (world) {
    world->pub.reset();
    world->tracker.reset();
    world->broker.reset();
    delete world;
  }
  return rc;
}
