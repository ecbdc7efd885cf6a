// The speed figures of the program against floors measured in the same run,
// printed as ratios with min / median / max. See README.md ("Speed against
// floors") for the command and the recorded figures.
//
//   speed [--program PATH] [--only state,keepalive,poll,memory,page,pdf] [--requests N]
//         [--histories 1x5,3x5,10x5,3x1,3x20]
//   speed --fixture DIR [--histories YxP]   (only writes a fixture, for profiling)
//
// state:     GET /api/state in its four variants (this PC / all PCs × office /
//            projects view) against the month floor, for 1, 3 and 10 years of
//            history (5 PCs) and for 1, 5 and 20 PCs (3 years)
// keepalive: a trivial answer (GET /api/pc) and the page's files on a
//            keep-alive connection, against a loopback server of a few lines
//            that writes the same bytes
// poll:      the page's poll while 8 clients hammer the state, against the
//            same poll with no other client; resident memory meanwhile
// memory:    resident memory during and after 1,000 state requests, against
//            the program's memory before its first request
// page:      the page's chart drawn in headless Chromium against a static page
//            (bench/page_draw.js; needs tests/ui/setup.sh once)
// pdf:       a 12-month work-time report with day tables against the cairo floor
//            of the same pages (report_floor.h)
//
// The month floor reads and parses exactly the files the shown month needs
// (the shown, current and previous month files of the scope, its day notes
// and heartbeats, the PC list, the settings and catalogue, and in the projects
// view the project time files) and sums the month: what any implementation
// must at least do for one answer.
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/localtime.h"
#include "fixture.h"
#include "platform/fileio.h"
#include "report/pdf.h"
#include "report_floor.h"
#include "support/program.h"
#include "support/sandbox.h"

using namespace tallox;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// --- figures ---------------------------------------------------------------------

struct Figures {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double at(double p) const {
    if (v.empty()) return 0;
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    size_t i = std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())));
    return s[i];
  }
  double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
  double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
  double median() const { return at(0.5); }
  std::string text() const { return format("%s / %s / %s", num(min()), num(median()), num(max())); }
  static std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, x < 10 ? "%.2f" : "%.1f", x);
    return buf;
  }
};

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// utime + stime of a process in milliseconds
double processCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "key: value kB" line of /proc/PID/status (or of another file of /proc/PID)
long rssKiB(pid_t pid, const char* key = "VmRSS:", const char* file = "status") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  }
  return -1;
}

// --- the program on a fixture ------------------------------------------------------

struct Running {
  std::unique_ptr<test::Program> app;
  int port = 0;
  std::string token;
};

bool start(Running& r, const std::string& program, const bench::DenseFixture& fx,
           const fs::path& tmp) {
  fs::create_directories(tmp / "run");
  r.app = std::make_unique<test::Program>(
      std::vector<std::string>{program},
      std::map<std::string, std::string>{{"TALLOX_DATA", fx.dataDir},
                                         {"TALLOX_LOCAL", fx.localRoot + "/" + fx.pcs[0]},
                                         {"TALLOX_PC", fx.pcs[0]},
                                         {"TALLOX_HEADLESS", "1"},
                                         {"TALLOX_TEST_NOW", ""},
                                         {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                         {"DISPLAY", ""},
                                         {"WAYLAND_DISPLAY", ""},
                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
      tmp / "app.err");
  if (!r.app->waitForErr("/#t=", 30000)) {
    std::fprintf(stderr, "the program did not start: %s\n", r.app->errText().c_str());
    return false;
  }
  std::string line = r.app->errText();
  size_t at = line.find("http://127.0.0.1:"), t = line.find("/#t=");
  r.port = std::stoi(line.substr(at + 17, t - at - 17));
  r.token = line.substr(t + 4, 32);
  // Files younger than two seconds are read again at every request (their
  // times cannot yet tell a rewrite); the figures are those of the settled
  // folder, as a data folder is between the writes of its trackers.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  return true;
}

std::unique_ptr<httplib::Client> client(const Running& r) {
  auto cl = std::make_unique<httplib::Client>("127.0.0.1", r.port);
  cl->set_keep_alive(true);
  cl->set_read_timeout(60, 0);
  cl->set_default_headers({{"X-Token", r.token}});
  return cl;
}

bool get(httplib::Client& cl, const std::string& path) {
  auto res = cl.Get(path);
  return res && res->status == 200;
}

// --- the floor of an answer on a keep-alive connection --------------------------------

// A loopback server of a few lines: it reads a request header and writes the
// answer stored for its path (status line, headers and body) in one send, on
// a socket with TCP_NODELAY. No token, no routing, no JSON: what any answer
// on this connection costs at least. One connection at a time.
class FloorServer {
 public:
  // answers: path → (content type, body)
  explicit FloorServer(const std::map<std::string, std::pair<std::string, std::string>>& answers) {
    for (const auto& [path, a] : answers) {
      answers_[path] = "HTTP/1.1 200 OK\r\nContent-Type: " + a.first +
                       "\r\nContent-Length: " + std::to_string(a.second.size()) + "\r\n\r\n" +
                       a.second;
    }
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (lfd_ < 0 || ::bind(lfd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(lfd_, 16) != 0 ||
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "floor server: %s\n", std::strerror(errno));
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FloorServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (lfd_ >= 0) ::close(lfd_);
  }
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;
  int port() const { return port_; }

 private:
  // Waits up to 100 ms for fd to be readable (so that stop_ is seen).
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }
  void run() {
    while (!stop_) {
      if (!readable(lfd_)) continue;
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(fd);
      ::close(fd);
    }
  }
  void serve(int fd) {
    static const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    std::string in;
    char buf[4096];
    while (!stop_) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) != std::string::npos) {
        size_t sp = in.find(' '), sp2 = in.find(' ', sp + 1);
        std::string path = sp2 == std::string::npos ? "" : in.substr(sp + 1, sp2 - sp - 1);
        in.erase(0, end + 4);
        auto it = answers_.find(path);
        const std::string& out = it == answers_.end() ? notFound : it->second;
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
          return;
        }
      }
      if (!readable(fd)) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
  }

  std::map<std::string, std::string> answers_;
  int lfd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// --- the month floor ----------------------------------------------------------------

int64_t sumJsonSegs(const std::string& path, int64_t a, int64_t b) {
  auto bytes = platform::readFileBytes(path);
  if (!bytes) return 0;
  auto doc = parseJSON(*bytes);
  if (!doc || !doc->is_object()) return 0;
  int64_t sum = 0;
  if (!doc->contains("segs")) return 0;
  const Json& segs = doc->at("segs");
  if (!segs.is_array()) return 0;
  auto num = [](const Json& o, const char* key) {
    auto f = o.find(key);
    return f != o.end() && f->is_number_integer() ? f->get<int64_t>() : int64_t{0};
  };
  for (const Json& s : segs) {
    if (!s.is_object()) continue;
    sum += std::max<int64_t>(0, std::min(num(s, "e"), b) - std::max(num(s, "s"), a));
  }
  return sum;
}

int64_t parseFile(const std::string& path) {
  auto bytes = platform::readFileBytes(path);
  if (!bytes) return 0;
  auto doc = parseJSON(*bytes);
  return doc ? static_cast<int64_t>(doc->size()) : 0;
}

// What one answer of the state needs at least: see the head of this file.
int64_t monthFloor(const bench::DenseFixture& fx, bool all, bool projects, int64_t now) {
  const std::string pcs = fx.dataDir + "/pcs";
  const int64_t a = startOfMonth(now), b = addMonths(now, 1), prev = addMonths(now, -1);
  const std::string cur = monthKeyOf(a), last = monthKeyOf(prev);
  int64_t sum = parseFile(fx.dataDir + "/settings.json") + parseFile(fx.dataDir + "/projects.json");
  std::vector<std::string> ids;
  for (const auto& e : fs::directory_iterator(pcs)) {
    ids.push_back(e.path().filename().string());
    sum += parseFile(e.path().string() + "/info.json");
  }
  for (const std::string& id : ids) {
    const bool inScope = all || id == fx.pcs[0];
    const std::string dir = pcs + "/" + id;
    if (inScope) {
      sum += sumJsonSegs(dir + "/segs-" + cur + ".json", a, b);
      sum += sumJsonSegs(dir + "/segs-" + last + ".json", prev, a);
      sum += parseFile(dir + "/days-" + cur + ".json");
      sum += parseFile(dir + "/current.json");
    }
    if (projects) {
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(dir + "/projects", ec)) {
        sum += sumJsonSegs(f.path().string(), a, b);
      }
    }
  }
  return sum;
}

// --- sections -------------------------------------------------------------------------

struct Options {
  std::string program = TALLOX_BINARY;
  std::set<std::string> only;
  int requests = 200;
  // histories of the state section: years × PCs
  std::vector<std::pair<int, int>> configs = {{1, 5}, {3, 5}, {10, 5}, {3, 1}, {3, 20}};
  std::string fixtureDir;  // --fixture: write a fixture there and stop
  bool want(const std::string& s) const { return only.empty() || only.count(s); }
};

struct Variant {
  const char* name;
  const char* query;
  bool all;
  bool projects;
};
const Variant kVariants[] = {
    {"this/office", "/api/state?scope=this&view=office", false, false},
    {"all/office", "/api/state?scope=all&view=office", true, false},
    {"this/projects", "/api/state?scope=this&view=projects", false, true},
    {"all/projects", "/api/state?scope=all&view=projects", true, true},
};

Result<bench::DenseFixture> fixture(const fs::path& root, int years, int pcs) {
  bench::DenseOptions opt;
  opt.end = nowUnix();
  opt.years = years;
  opt.pcs = pcs;
  auto t0 = Clock::now();
  auto fx = bench::makeDenseFixture(root.string(), opt);
  if (fx) {
    // on the error stream, so that the tables stay whole
    std::fprintf(stderr,
                 "# fixture %d years × %d PCs: %lld office and %lld project segments (%.1f s)\n",
                 years, pcs, static_cast<long long>(fx->segments),
                 static_cast<long long>(fx->projectSegments), msSince(t0) / 1000);
  }
  return fx;
}

// One variant's figures on one history, for the growth tables.
struct StatePoint {
  int years = 0;
  int pcs = 0;
  int variant = 0;
  double cpu = 0;    // server CPU per request (ms)
  double floor = 0;  // the month floor's median (ms)
};

// How the state's server CPU grows along one axis (years of history with the
// PCs fixed, or PCs with the years fixed), beside the growth of the month
// floor: the answer should grow only with what it shows.
void printGrowth(const std::vector<StatePoint>& points, bool alongYears) {
  std::map<int, std::vector<StatePoint>> lines;  // by the fixed value
  for (const StatePoint& p : points) lines[alongYears ? p.pcs : p.years].push_back(p);
  for (auto& [fixed, line] : lines) {
    std::vector<int> steps;
    for (const StatePoint& p : line) {
      int step = alongYears ? p.years : p.pcs;
      if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
    }
    if (steps.size() < 2) continue;
    std::sort(steps.begin(), steps.end());
    std::printf("\n### state: server CPU per request against %s (%d %s)\n\n",
                alongYears ? "years of history" : "PCs", fixed, alongYears ? "PCs" : "years");
    std::printf("| variant |");
    for (int st : steps) std::printf(" %d %s |", st, alongYears ? "y" : "PCs");
    std::printf(" CPU %d / %d | floor %d / %d |\n|---|", steps.back(), steps.front(), steps.back(),
                steps.front());
    for (size_t i = 0; i < steps.size() + 2; ++i) std::printf("---|");
    std::printf("\n");
    for (int v = 0; v < 4; ++v) {
      auto at = [&](int step) -> const StatePoint* {
        for (const StatePoint& p : line) {
          if (p.variant == v && (alongYears ? p.years : p.pcs) == step) return &p;
        }
        return nullptr;
      };
      std::printf("| %s |", kVariants[v].name);
      for (int st : steps) {
        const StatePoint* p = at(st);
        std::printf(" %s |", p ? Figures::num(p->cpu).c_str() : "—");
      }
      const StatePoint *first = at(steps.front()), *last = at(steps.back());
      if (first && last) {
        std::printf(" %.2f | %.2f |\n", last->cpu / std::max(first->cpu, 1e-6),
                    last->floor / std::max(first->floor, 1e-6));
      } else {
        std::printf(" — | — |\n");
      }
    }
  }
}

void stateSection(const Options& o) {
  std::vector<StatePoint> points;
  std::printf("\n## state: GET /api/state against the month floor (ms; min / median / max)\n\n");
  std::printf(
      "| history | PCs | variant | state wall | state server CPU | floor wall | median ratio |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (auto [years, pcs] : o.configs) {
    test::TempDir tmp;
    auto fx = fixture(tmp.path(), years, pcs);
    if (!fx) {
      std::printf("fixture: %s\n", fx.error().message().c_str());
      return;
    }
    Running r;
    if (!start(r, o.program, *fx, tmp.path())) return;
    auto cl = client(r);
    for (int vi = 0; vi < 4; ++vi) {
      const Variant& v = kVariants[vi];
      // the first answers warm what the program keeps between requests
      for (int i = 0; i < 5; ++i) get(*cl, v.query);
      Figures wall, floor;
      double cpu0 = processCpuMs(r.app->pid());
      for (int i = 0; i < o.requests; ++i) {
        auto t0 = Clock::now();
        if (!get(*cl, v.query)) std::printf("# request failed\n");
        wall.add(msSince(t0));
      }
      double cpu = (processCpuMs(r.app->pid()) - cpu0) / o.requests;
      int64_t sink = 0;
      for (int i = 0; i < o.requests; ++i) {
        auto t0 = Clock::now();
        sink += monthFloor(*fx, v.all, v.projects, nowUnix());
        floor.add(msSince(t0));
      }
      if (sink == 42) std::printf("#\n");
      std::printf("| %d y | %d | %s | %s | %s | %s | %.1f |\n", years, pcs, v.name,
                  wall.text().c_str(), Figures::num(cpu).c_str(), floor.text().c_str(),
                  wall.median() / std::max(floor.median(), 1e-6));
      std::fflush(stdout);
      points.push_back({years, pcs, vi, cpu, floor.median()});
    }
  }
  printGrowth(points, true);
  printGrowth(points, false);
}

void keepAliveSection(const Options& o, const bench::DenseFixture& fx, const fs::path& tmp) {
  Running r;
  if (!start(r, o.program, fx, tmp)) return;
  auto cl = client(r);
  // the page's own files, as a page load asks for them
  const char* files[] = {"/",           "/app.css", "/i18n.js", "/lang_en.js",
                         "/palette.js", "/app.js",  "/icon.svg"};
  // the floor serves the program's own answers, byte for byte
  std::map<std::string, std::pair<std::string, std::string>> answers;
  size_t bytes = 0;
  for (const char* path : {"/api/pc", "/", "/app.css", "/i18n.js", "/lang_en.js", "/palette.js",
                           "/app.js", "/icon.svg"}) {
    auto res = cl->Get(path);
    if (!res || res->status != 200) {
      std::printf("# %s: no answer\n", path);
      return;
    }
    answers[path] = {res->get_header_value("Content-Type"), res->body};
    if (std::string_view(path) != "/api/pc") bytes += res->body.size();
  }
  FloorServer floorServer(answers);
  httplib::Client fcl("127.0.0.1", floorServer.port());
  fcl.set_keep_alive(true);
  fcl.set_read_timeout(60, 0);

  // GET /api/pc: the program and the floor in turns of 50, so that both meet
  // the same load of the machine
  Figures api, apiFloor;
  for (int i = 0; i < 20; ++i) {
    get(*cl, "/api/pc");
    get(fcl, "/api/pc");
  }
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 50; ++i) {
      auto t0 = Clock::now();
      get(*cl, "/api/pc");
      api.add(msSince(t0));
    }
    for (int i = 0; i < 50; ++i) {
      auto t0 = Clock::now();
      get(fcl, "/api/pc");
      apiFloor.add(msSince(t0));
    }
  }
  auto pageLoad = [&](httplib::Client& c) {
    auto t0 = Clock::now();
    for (const char* path : files) (void)c.Get(path);
    return msSince(t0);
  };
  Figures load, loadFloor;
  double cpu = 0;
  for (int round = 0; round < 10; ++round) {
    double cpu0 = processCpuMs(r.app->pid());
    for (int i = 0; i < 20; ++i) load.add(pageLoad(*cl));
    cpu += processCpuMs(r.app->pid()) - cpu0;
    for (int i = 0; i < 20; ++i) loadFloor.add(pageLoad(fcl));
  }
  cpu /= 200;
  std::printf("\n## keep-alive: answers on one connection against a floor server\n\n");
  std::printf(
      "The floor: a loopback server of a few lines writing the program's own answer bytes in one\n"
      "send with TCP_NODELAY.\n\n");
  std::printf(
      "| figure | program min / median / max (ms) | floor min / median / max (ms) | "
      "median ratio |\n|---|---|---|---|\n");
  std::printf("| GET /api/pc (500) | %s | %s | %.1f |\n", api.text().c_str(),
              apiFloor.text().c_str(), api.median() / std::max(apiFloor.median(), 1e-6));
  std::printf(
      "| the page's 7 files, %zu bytes (200 loads; server CPU %s ms per load) | %s | %s | "
      "%.1f |\n",
      bytes, Figures::num(cpu).c_str(), load.text().c_str(), loadFloor.text().c_str(),
      load.median() / std::max(loadFloor.median(), 1e-6));
}

// 8 clients request the state as fast as they can; the page polls it every
// 100 ms on its own connection. The floor: the same poll with no other client.
// Also samples the program's memory against its memory before the load.
void pollSection(const Options& o, const bench::DenseFixture& fx, const fs::path& tmp) {
  Running r;
  if (!start(r, o.program, fx, tmp)) return;
  auto page = client(r);
  // polls for `seconds`, every 100 ms; RSS samples into rss
  auto pollFor = [&](int seconds, Figures& poll, Figures* rss) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      auto t0 = Clock::now();
      get(*page, "/api/state");
      poll.add(msSince(t0));
      if (rss) rss->add(static_cast<double>(rssKiB(r.app->pid())) / 1024);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  Figures alone, rssAlone;
  pollFor(8, alone, &rssAlone);

  std::atomic<bool> stop{false};
  std::atomic<long> hammered{0};
  std::vector<std::thread> hammer;
  for (int c = 0; c < 8; ++c) {
    hammer.emplace_back([&, c] {
      auto cl = client(r);
      while (!stop) {
        if (get(*cl, kVariants[c % 4].query)) ++hammered;
      }
    });
  }
  Figures poll, rss;
  pollFor(15, poll, &rss);
  stop = true;
  for (auto& t : hammer) t.join();
  std::printf("\n## poll: the page's GET /api/state every 100 ms while 8 clients hammer it\n\n");
  std::printf(
      "The floor: the same poll of the same program with no other client (8 s before).\n\n");
  std::printf("| figure | under 8 clients | floor: alone | ratio |\n|---|---|---|---|\n");
  std::printf("| page poll (ms) min / median / max | %s | %s | %.1f (medians) |\n",
              poll.text().c_str(), alone.text().c_str(),
              poll.median() / std::max(alone.median(), 1e-6));
  std::printf("| page poll p90 (ms) | %s | %s | %.1f |\n", Figures::num(poll.at(0.9)).c_str(),
              Figures::num(alone.at(0.9)).c_str(), poll.at(0.9) / std::max(alone.at(0.9), 1e-6));
  std::printf("| RSS (MiB) min / median / max | %s | %s | %.2f (medians) |\n", rss.text().c_str(),
              rssAlone.text().c_str(), rss.median() / std::max(rssAlone.median(), 1e-6));
  std::printf("| hammering answers | %ld in 15 s | | |\n", hammered.load());
  std::printf("| VmHWM at the end (MiB) | %.1f | | |\n",
              static_cast<double>(rssKiB(r.app->pid(), "VmHWM:")) / 1024);
}

// The page's first drawing in headless Chromium against a static page: the
// program on the dense fixture, bench/page_draw.js driving the browser.
void pageSection(const Options& o, const bench::DenseFixture& fx, const fs::path& tmp) {
  Running r;
  if (!start(r, o.program, fx, tmp)) return;
  std::printf("\n## page: the chart drawn in headless Chromium against a static page\n\n");
  std::fflush(stdout);
  std::string cmd = std::string("node '") + TALLOX_SOURCE_DIR + "/bench/page_draw.js' " +
                    "'http://127.0.0.1:" + std::to_string(r.port) + "/#t=" + r.token + "' 15";
  if (std::system(cmd.c_str()) != 0) std::printf("(the browser run failed: %s)\n", cmd.c_str());
}

// A 12-month work-time report of all PCs with day tables, as the export
// endpoint writes it, against the cairo floor of the same pages.
void pdfSection(const bench::DenseFixture& fx) {
  auto st = bench::openAs(fx, fx.pcs[0]);
  if (!st) {
    std::printf("store: %s\n", st.error().message().c_str());
    return;
  }
  const int64_t now = nowUnix();
  ExportReq req;
  req.Kind = "range";
  req.To = monthKeyOf(now);
  req.From = monthKeyOf(addMonths(now, -11));
  req.Scope = "all";
  req.WithTable = true;
  std::vector<pdfOp> ops;
  std::string out;
  recordPdfOps(&ops);
  (void)writePDF(**st, out, req, now);
  recordPdfOps(nullptr);
  const size_t reportBytes = out.size();
  const long pages =
      std::count_if(ops.begin(), ops.end(), [](const pdfOp& o) { return o.kind == 'P'; });
  Figures report, floor, reportWall, floorWall;
  size_t floorBytes = 0;
  for (int i = 0; i < 12; ++i) {
    auto t0 = Clock::now();
    double c0 = threadCpuMs();
    (void)writePDF(**st, out, req, now);
    report.add(threadCpuMs() - c0);
    reportWall.add(msSince(t0));
    t0 = Clock::now();
    c0 = threadCpuMs();
    floorBytes = bench::drawFloor(ops).size();
    floor.add(threadCpuMs() - c0);
    floorWall.add(msSince(t0));
  }
  std::printf("\n## pdf: 12 months of all PCs with day tables (%ld pages, %zu operations)\n\n",
              pages, ops.size());
  std::printf(
      "| figure | CPU min / median / max (ms) | wall median (ms) | bytes |\n|---|---|---|---|\n");
  std::printf("| writePDF | %s | %s | %zu |\n", report.text().c_str(),
              Figures::num(reportWall.median()).c_str(), reportBytes);
  std::printf("| cairo floor: the same operations onto a PDF surface | %s | %s | %zu |\n",
              floor.text().c_str(), Figures::num(floorWall.median()).c_str(), floorBytes);
  std::printf("| ratio of CPU medians | %.2f | | |\n", report.median() / floor.median());
}

// The floor: the program's memory before its first request (code, libraries,
// the fixture's settings read at the start).
void memorySection(const Options& o, const bench::DenseFixture& fx, const fs::path& tmp) {
  Running r;
  if (!start(r, o.program, fx, tmp)) return;
  auto cl = client(r);
  const double first = static_cast<double>(rssKiB(r.app->pid())) / 1024;
  Figures during;
  for (int i = 0; i < 1000; ++i) {
    get(*cl, kVariants[i % 4].query);
    if (i % 20 == 19) during.add(static_cast<double>(rssKiB(r.app->pid())) / 1024);
  }
  const double after = static_cast<double>(rssKiB(r.app->pid())) / 1024;
  std::printf("\n## memory: one client, 1,000 state requests (the four variants in turn)\n\n");
  std::printf("The floor: the program's RSS before its first request.\n\n");
  std::printf("| figure | MiB | ratio to the floor |\n|---|---|---|\n");
  std::printf("| RSS after start (floor) | %.1f | 1.00 |\n", first);
  std::printf("| RSS every 20 requests, min / median / max | %s | %.2f (median) |\n",
              during.text().c_str(), during.median() / std::max(first, 1e-6));
  std::printf("| RSS after 1,000 requests | %.1f | %.2f |\n", after, after / std::max(first, 1e-6));
  std::printf("| VmHWM (peak) | %.1f | |\n",
              static_cast<double>(rssKiB(r.app->pid(), "VmHWM:")) / 1024);
  // what of it is the program's own heap and stacks, what mapped code and
  // data (shared with every other program using the same libraries), and
  // the proportional share that counts shared pages once over their users
  std::printf("| of it: anonymous / file-backed / shared memory | %.1f / %.1f / %.1f | |\n",
              static_cast<double>(rssKiB(r.app->pid(), "RssAnon:")) / 1024,
              static_cast<double>(rssKiB(r.app->pid(), "RssFile:")) / 1024,
              static_cast<double>(rssKiB(r.app->pid(), "RssShmem:")) / 1024);
  std::printf("| proportional set size (PSS) after 1,000 requests | %.1f | |\n",
              static_cast<double>(rssKiB(r.app->pid(), "Pss:", "smaps_rollup")) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "Europe/Prague", 1);
  tzset();
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--program" && i + 1 < argc) {
      o.program = argv[++i];
    } else if (a == "--requests" && i + 1 < argc) {
      o.requests = std::max(10, std::atoi(argv[++i]));
    } else if (a == "--histories" && i + 1 < argc) {
      o.configs.clear();
      std::stringstream ss(argv[++i]);
      std::string part;
      while (std::getline(ss, part, ',')) {
        size_t x = part.find('x');
        if (x == std::string::npos) continue;
        o.configs.emplace_back(std::atoi(part.substr(0, x).c_str()),
                               std::atoi(part.substr(x + 1).c_str()));
      }
    } else if (a == "--fixture" && i + 1 < argc) {
      o.fixtureDir = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      std::stringstream ss(argv[++i]);
      std::string part;
      while (std::getline(ss, part, ',')) o.only.insert(part);
    } else {
      std::fprintf(stderr,
                   "usage: speed [--program PATH] [--only state,keepalive,poll,memory,page,pdf] "
                   "[--requests N] [--histories YEARSxPCS,...]\n"
                   "       speed --fixture DIR [--histories YEARSxPCS]\n");
      return 2;
    }
  }
  if (!o.fixtureDir.empty()) {
    // a fixture to profile the program on by hand: the first history given
    auto [years, pcs] = o.configs.front();
    auto fx = fixture(o.fixtureDir, years, pcs);
    if (!fx) {
      std::fprintf(stderr, "fixture: %s\n", fx.error().message().c_str());
      return 1;
    }
    std::printf(
        "TZ=Europe/Prague TALLOX_DATA=%s TALLOX_LOCAL=%s/%s TALLOX_PC=%s TALLOX_HEADLESS=1 %s\n",
        fx->dataDir.c_str(), fx->localRoot.c_str(), fx->pcs[0].c_str(), fx->pcs[0].c_str(),
        o.program.c_str());
    return 0;
  }
  std::printf("# program %s\n", o.program.c_str());
  if (o.want("state")) stateSection(o);
  if (o.want("keepalive") || o.want("poll") || o.want("memory") || o.want("page") ||
      o.want("pdf")) {
    test::TempDir tmp;
    auto fx = fixture(tmp.path(), 3, 5);
    if (!fx) return 1;
    if (o.want("keepalive")) keepAliveSection(o, *fx, tmp.path());
    if (o.want("poll")) pollSection(o, *fx, tmp.path());
    if (o.want("memory")) memorySection(o, *fx, tmp.path());
    if (o.want("page")) pageSection(o, *fx, tmp.path());
    if (o.want("pdf")) pdfSection(*fx);
  }
  return 0;
}
