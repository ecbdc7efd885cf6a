// The HTTPS client of httpGet (stats/httpget.h) on cpp-httplib with OpenSSL.
// Built into the module tallox-https (or, where the program is linked as one
// piece, into the program): it links none of the program's libraries, so its
// texts are put together here.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "stats/httpget.h"

namespace tallox {

namespace {

// Stops the client when the deadline passes before done() is called; joined
// on destruction, so it never outlives the client it stops.
class Watchdog {
 public:
  Watchdog(httplib::Client& cli, std::chrono::steady_clock::time_point deadline)
      : thread_([this, &cli, deadline] {
          std::unique_lock lk(mu_);
          if (cv_.wait_until(lk, deadline, [this] { return finished_; })) return;
          expired_ = true;
          lk.unlock();
          cli.stop();  // wakes a read blocked on the socket
        }) {}
  ~Watchdog() { done(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void done() {
    {
      std::lock_guard lk(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool expired() {
    std::lock_guard lk(mu_);
    return expired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool expired_ = false;
  std::thread thread_;  // last: starts after the fields it uses
};

}  // namespace

Result<HttpAnswer> httpsGet(const std::string& url, const HttpGetOptions& opt) {
  size_t scheme = url.find("://");
  size_t hostFrom = scheme == std::string::npos ? 0 : scheme + 3;
  size_t slash = url.find('/', hostFrom);
  std::string origin = slash == std::string::npos ? url : url.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  std::string host = origin.substr(hostFrom);

  try {
    httplib::Client cli(origin);
    if (!cli.is_valid()) return fail("GET " + url + ": unsupported address");
    // The library's time-outs apply per operation; the watchdog below turns
    // them into one deadline for the whole request.
    cli.set_connection_timeout(opt.total);
    cli.set_read_timeout(opt.total);
    cli.set_write_timeout(opt.total);

    httplib::Headers headers;
    for (const auto& [k, v] : opt.headers) headers.emplace(k, v);

    const auto deadline = std::chrono::steady_clock::now() + opt.total;
    Watchdog watchdog(cli, deadline);

    HttpAnswer ans;
    bool capped = false;
    auto res = cli.Get(
        path, headers,
        [&](const httplib::Response& r) {
          ans.status = r.status;
          return !watchdog.expired();
        },
        [&](const char* data, size_t n) {
          if (watchdog.expired()) return false;
          size_t room = opt.maxBody - ans.body.size();
          ans.body.append(data, n < room ? n : room);
          if (ans.body.size() >= opt.maxBody) {
            capped = true;
            return false;
          }
          return true;
        });
    watchdog.done();

    if (res) {
      ans.status = res->status;  // the handler is skipped for answers without a body (204)
      return ans;
    }
    if (capped) return ans;
    if (watchdog.expired() || std::chrono::steady_clock::now() >= deadline) {
      return fail(
          "GET " + url + ": timeout after " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(opt.total).count()) +
          " s awaiting the answer");
    }
    switch (res.error()) {
      case httplib::Error::Connection:
        return fail("GET " + url + ": dial tcp " + host + ": connection failed");
      case httplib::Error::ConnectionTimeout:
        return fail("GET " + url + ": dial tcp " + host + ": i/o timeout");
      default:
        return fail("GET " + url + ": " + httplib::to_string(res.error()));
    }
  } catch (const std::exception& e) {
    return fail("GET " + url + ": " + e.what());
  }
}

}  // namespace tallox

// The entry point that httpGet looks up (stats/httpget.cpp).
extern "C" __attribute__((visibility("default"))) void tallox_https_get(
    const std::string* url, const tallox::HttpGetOptions* opt,
    tallox::Result<tallox::HttpAnswer>* out) {
  *out = tallox::httpsGet(*url, *opt);
}
