// Load and latency of "/api/state" on the dense fixture: starts the real
// program on a fixture data folder (5 PCs, 3 years, 20 projects), runs
// concurrent keep-alive clients for a while and prints the latency
// distribution, the request rate, errors and the server's memory over time.
//
//   api_load [seconds=30] [clients=8] [query=/api/state?scope=all]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "fixture.h"
#include "support/program.h"
#include "support/sandbox.h"

using namespace tallox;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the VmRSS value of /proc/<pid>/status; stol skips the spaces after the label and stops
// at " kB". It gives -1 when the file cannot be read or has no such line, for example after the
// process has exited.
long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The index is p·n clamped to n-1: with n = 200, p = 0.99 gives 198, and p = 1.0 gives 200,
// clamped to 199, the maximum. nth_element reorders v in place, but later calls need no sorted
// input. An empty list gives 0.
double pct(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number. Zero clients start no threads; zero seconds take
  // no memory samples.
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  std::string query = argc > 3 ? argv[3] : "/api/state?scope=all";

  test::TempDir tmp;
  bench::DenseOptions opt;
  // The fixture's history ends at the current time, not at its fixed default instant.
  opt.end = nowUnix();
  auto fx = bench::makeDenseFixture(tmp.str(), opt);
  if (!fx) {
    std::fprintf(stderr, "fixture: %s\n", fx.error().message().c_str());
    return 1;
  }
  std::printf("fixture: %zu PCs, %zu projects, %lld office and %lld project segments\n",
              fx->pcs.size(), fx->projects.size(), static_cast<long long>(fx->segments),
              static_cast<long long>(fx->projectSegments));

  std::filesystem::create_directories(tmp.path() / "run");
  // The program runs headless, with no display and D-Bus addresses that lead nowhere, so it cannot
  // reach a desktop session; its stderr goes to app.err, which is parsed for the address below.
  test::Program app({TALLOX_BINARY},
                    {{"TALLOX_DATA", fx->dataDir},
                     {"TALLOX_LOCAL", fx->localRoot + "/" + fx->pcs[0]},
                     {"TALLOX_PC", fx->pcs[0]},
                     {"TALLOX_HEADLESS", "1"},
                     {"XDG_RUNTIME_DIR", (tmp.path() / "run").string()},
                     {"DISPLAY", ""},
                     {"WAYLAND_DISPLAY", ""},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                     {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
                    tmp.path() / "app.err");
  if (!app.waitForErr("/#t=", 30000)) {
    std::fprintf(stderr, "the program did not start: %s\n", app.errText().c_str());
    return 1;
  }
  std::string line = app.errText();
  size_t at = line.find("http://127.0.0.1:"), t = line.find("/#t=");
  int port = std::stoi(line.substr(at + 17, t - at - 17));
  std::string token = line.substr(t + 4, 32);

  std::atomic<bool> stop{false};
  std::atomic<long> errors{0};
  std::mutex mu;
  std::vector<double> lat;  // milliseconds
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    // Each thread keeps its own keep-alive client, so it uses one reused connection and sends the
    // token with every request. Latencies stay in a local list and are merged under the mutex only
    // once, after the loop, so the lock never falls inside a timed request.
    threads.emplace_back([&] {
      httplib::Client cl("127.0.0.1", port);
      cl.set_keep_alive(true);
      cl.set_read_timeout(30, 0);
      cl.set_default_headers({{"X-Token", token}});
      std::vector<double> mine;
      while (!stop) {
        auto t0 = Clock::now();
        auto r = cl.Get(query);
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // No response (connection failure or the 30 s read timeout), a status other than 200, or a
        // body under 1000 bytes counts as an error. Only successes enter the latency list, so the
        // printed rate counts successes only.
        if (!r || r->status != 200 || r->body.size() < 1000)
          ++errors;
        else
          mine.push_back(ms);
      }
      std::lock_guard<std::mutex> lk(mu);
      lat.insert(lat.end(), mine.begin(), mine.end());
    });
  }
  std::vector<long> rss;
  // One server memory sample per second while the clients run.
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss.push_back(rssKiB(app.pid()));
  }
  stop = true;
  for (auto& th : threads) th.join();
  // Measured after join, so it includes the requests still in flight when stop was set.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  size_t n = lat.size();
  std::printf("%s, %d clients, %.1f s: %zu requests, %ld errors, %.1f requests/s\n", query.c_str(),
              clients, elapsed, n, errors.load(), static_cast<double>(n) / elapsed);
  std::printf("latency ms: median %.2f, p90 %.2f, p99 %.2f, max %.2f\n", pct(lat, 0.5),
              pct(lat, 0.9), pct(lat, 0.99), pct(lat, 1.0));
  // For 30 samples, "middle" is index 15.
  if (!rss.empty()) {
    long mx = *std::max_element(rss.begin(), rss.end());
    std::printf("server RSS KiB: after 1 s %ld, middle %ld, end %ld, max %ld\n", rss.front(),
                rss[rss.size() / 2], rss.back(), mx);
  }
  // Exit code 2 reports that at least one request failed.
  return errors.load() == 0 ? 0 : 2;
}
