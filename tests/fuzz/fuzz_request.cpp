// libFuzzer target: whole requests through the real server and endpoints, in
// this process over loopback, on a data folder of its own. The first byte of
// an input chooses how the rest is used:
//   even: raw bytes of one connection, in which "@T" stands for the token and
//         "@H" for the server's own host and port, so that the fuzzer can reach
//         past the Host and token checks;
//   odd:  a well-formed request to one of the endpoints (second byte) with the
//         method of the third byte and the rest as its body: every endpoint's
//         body decoding. Such a request must be answered 200 or 400, and its
//         JSON answer must parse.
// The desktop opener is a stand-in that does nothing, the holiday service an
// address where nothing listens, and the start-at-login entry goes into the
// temporary folder.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/server.h"
#include "core/json.h"
#include "stats/holidays.h"
#include "store/store.h"
#include "support/raw_http.h"
#include "tracker/tracker.h"

namespace fs = std::filesystem;
using namespace tallox;

namespace {

struct World {
  fs::path root;
  std::unique_ptr<Store> store;
  std::unique_ptr<Tracker> tracker;
  std::unique_ptr<API> api;
  std::unique_ptr<ApiServer> server;
  std::vector<std::string> paths;
  int port = 0;

  World() {
    root = fs::temp_directory_path() / ("tallox-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    std::string opener = (root / "bin" / "xdg-open").string();
    FILE* f = std::fopen(opener.c_str(), "w");
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
    ::chmod(opener.c_str(), 0755);
    const char* path = std::getenv("PATH");
    setenv("PATH", ((root / "bin").string() + ":" + (path ? path : "")).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("TALLOX_NAGER", "http://127.0.0.1:9", 1);
    setenv("TALLOX_PC", "fuzz box", 1);
    setenv("TZ", "Europe/Prague", 1);
    tzset();
    StoreHooks hooks;
    hooks.holidayDir = [](const std::string& dir) { holidayProvider().setDir(dir); };
    auto st = newStore((root / "data").string(), (root / "local").string(), hooks);
    if (!st) std::abort();
    store = std::move(*st);
    tracker = std::make_unique<Tracker>(*store, [] { return int64_t{1744884000}; });
    tracker->Start(false);
    api = std::make_unique<API>(*store, *tracker, ApiLinks{});
    server = std::make_unique<ApiServer>("0123456789abcdef0123456789abcdef");
    api->Register(*server);
    auto p = server->Listen("");
    if (!p) std::abort();
    port = *p;
    server->Serve();
    for (const char* ep :
         {"/api/state", "/api/settings", "/api/holidays", "/api/segment/delete", "/api/day",
          "/api/pc", "/api/projects/save", "/api/projects/delete", "/api/project/start",
          "/api/project/stop", "/api/project/resume", "/api/project/segment/delete", "/api/export",
          "/api/open-link", "/api/open-data", "/api/autostart", "/api/import/scan",
          "/api/import/apply", "/api/import/remove"}) {
      paths.push_back(ep);
    }
  }
  ~World() {
    server->Stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  if (size < 3) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  test::RawConn c(w.port);
  if (!c.ok()) std::abort();
  if (data[0] % 2 == 0) {
    std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    replace(raw, "@T", "0123456789abcdef0123456789abcdef");
    replace(raw, "@H", "127.0.0.1:" + std::to_string(w.port));
    c.send(raw);
    c.shutdownWrite();
    (void)c.read(300, 1 << 20);
    return 0;
  }
  const std::string& path = w.paths[data[1] % w.paths.size()];
  static const char* const methods[] = {"POST", "GET", "PUT", "DELETE"};
  std::string method = methods[data[2] % 4];
  c.send(
      test::request(method, path, w.port, "X-Token: 0123456789abcdef0123456789abcdef\r\n", rest));
  auto a = c.answers(1, 30000);
  if (a.size() != 1) std::abort();  // a valid request went unanswered
  if (a[0].status != 200 && a[0].status != 400) std::abort();
  const std::string type = a[0].headers.count("content-type") ? a[0].headers["content-type"] : "";
  if (type.rfind("application/json", 0) == 0 && !parseJSON(a[0].body)) std::abort();
  return 0;
}
