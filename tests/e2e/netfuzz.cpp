// Network fuzz driver: the real program, started headless on a small data
// folder, receives hostile requests over loopback from several clients at
// once — endpoint bodies with wrong types, extreme numbers, invalid UTF-8,
// traversal ids, deep nesting and oversized texts; malformed and oversized
// request lines, headers and chunked bodies; pipelined, half-closed and
// reset connections; bodies where none belong; requests without the token or
// with a foreign Host; slow and silent clients; bursts of hundreds of
// connections — and then an attack that holds 500 connections open while the
// page polls its state. Afterwards it checks that the program still runs and
// answers, that its memory and threads are back near their start, that every
// data file parses, that nothing was written outside the data and local
// folders, and that no valid request went unanswered.
//
//   tallox_netfuzz [--requests N] [--clients N] [--seed N] [--attack-seconds N]
//                  [--latency-limit-ms N] [--rss-limit-mib N]
//
// Exit status 0 when every check holds. The figures it prints are recorded in
// bench/README.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "store/segments.h"
#include "store/store.h"
#include "support/raw_http.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;
using namespace tallox;
using test::RawAnswer;
using test::RawConn;
using Clock = std::chrono::steady_clock;

namespace {

// These are the run's settings. main fills them from pairs of a flag and a number on the command
// line.
struct Options {
  long requests = 3000;
  int clients = 8;
  uint64_t seed = 1;
  int attackSeconds = 10;
  int latencyLimitMs = 1000;
  long rssLimitMiB = 0;  // 0: start + 96 MiB
  // How far above its start the resident memory may stay after the attack;
  // 0 skips that check (a build with a memory checker keeps freed memory in
  // its own allocator, so only the peak bound says something there).
  long rssReturnMiB = 32;
};

// Every API path of the page, the unknown ones included.
const char* const kPaths[] = {
    "/api/state",         "/api/settings",     "/api/holidays",       "/api/segment/delete",
    "/api/day",           "/api/pc",           "/api/projects/save",  "/api/projects/delete",
    "/api/project/start", "/api/project/stop", "/api/project/resume", "/api/project/segment/delete",
    "/api/export",        "/api/open-link",    "/api/open-data",      "/api/autostart",
    "/api/import/scan",   "/api/import/apply", "/api/import/remove",  "/api/ha",
    "/api/ha/test",       "/api/ha/home",      "/api/ha/status",      "/api/nothing",
};

// These are the field names that object() draws from. Random bodies therefore reach real fields of
// the endpoints, but with values of any type.
const char* const kKeys[] = {
    "id",
    "name",
    "color",
    "rate",
    "currency",
    "archived",
    "created",
    "kind",
    "from",
    "to",
    "scope",
    "withTable",
    "open",
    "project",
    "url",
    "on",
    "accept",
    "lang",
    "mode",
    "date",
    "note",
    "segs",
    "s",
    "e",
    "pc",
    "country",
    "region",
    "hoursPerDay",
    "lunchMinutes",
    "lunchFrom",
    "lunchTo",
    "idleMinutes",
    "theme",
    "ganttRange",
    "reportName",
    "holidayCountry",
    "holidayRegion",
    "enabled",
    "broker",
    "port",
    "user",
    "password",
};

// Each entry goes into a JSON string without escaping. The backslash entries thus reach the parser
// as JSON escapes, such as a NUL or a lone surrogate, and not as literal text.
const char* const kTexts[] = {
    "",
    "this",
    "all",
    "..",
    "../../../../tmp/x",
    "..%2f..%2fx",
    "/etc/passwd",
    "a/b",
    "C:\\\\x",
    "2025-04-10",
    "2025-04",
    "9999-12-31",
    "0000-00-00",
    "2025-13",
    "2025-02-30",
    "month",
    "year",
    "projects",
    "office",
    "cs",
    "en",
    "https://example.org/",
    "mailto:x@example.org",
    "file:///etc/passwd",
    "-x",
    "\\u0000",
    "\\ud800",
    "\\udfff\\ud800",
    "<script>",
    "office",
    "e2e-box",
    "laptop",
    "p0000000001",
};

// Each client thread builds its own Gen, so the generators share no state and need no lock.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  // below(0) gives 0 rather than dividing by zero. For other n the result is the raw 64-bit draw
  // modulo n.
  uint64_t below(uint64_t n) { return n ? rng_() % n : 0; }
  // below(100) gives 0 to 99, so chance(60) holds for the 60 values 0 to 59.
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }

  // In 60 % of the cases this picks one of the edge values of int64, uint64, double and int32, or
  // the minute count of a day. Otherwise it shifts a random int64 right by 0 to 63 bits, which
  // spreads the magnitudes from the full range down to 0 or -1.
  std::string number() {
    static const char* const special[] = {"0",
                                          "-1",
                                          "1",
                                          "-9223372036854775808",
                                          "9223372036854775807",
                                          "18446744073709551615",
                                          "1e308",
                                          "-1e308",
                                          "5e-324",
                                          "1440",
                                          "1441",
                                          "-0",
                                          "0.5",
                                          "99999999999999999999999",
                                          "1.7976931348623157e309",
                                          "2147483648",
                                          "-2147483649"};
    if (chance(60)) return special[below(std::size(special))];
    return std::to_string(static_cast<int64_t>(rng_()) >> below(64));
  }

  std::string text() {
    switch (below(6)) {
      case 0:
        return std::string(below(2) ? 80 : 81, 'x');
      case 1: {
        // invalid UTF-8 and control bytes inside a JSON string
        std::string s;
        // Every byte lies in 0x80 to 0xFF, so a random run of them is almost never well-formed
        // UTF-8.
        for (int i = 0, n = static_cast<int>(below(40)); i < n; ++i) {
          char c = static_cast<char>(0x80 + below(0x80));
          s += c;
        }
        return s;
      }
      case 2:
        // now and then a long one
        return std::string(chance(5) ? below(200000) : below(2000),
                           'a' + static_cast<char>(below(26)));
      default:
        return kTexts[below(std::size(kTexts))];
    }
  }

  // Nothing is escaped. The generated texts hold no double quote, so the string still ends where
  // it should.
  std::string quoted(const std::string& s) { return "\"" + s + "\""; }

  std::string value(int depth) {
    // Once depth passes 3, only cases 0 to 4 can be drawn, and those are all scalars. Arrays and
    // objects therefore stop nesting a few levels down, and deep nesting comes only from body().
    switch (below(depth > 3 ? 5 : 7)) {
      case 0:
        return number();
      case 1:
        return quoted(text());
      case 2:
        return below(2) ? "true" : "false";
      case 3:
        return "null";
      case 4:
        return quoted(kTexts[below(std::size(kTexts))]);
      case 5: {
        std::string s = "[";
        for (int i = 0, n = static_cast<int>(below(6)); i < n; ++i) {
          if (i) s += ",";
          s += value(depth + 1);
        }
        return s + "]";
      }
      default:
        return object(depth + 1);
    }
  }

  std::string object(int depth) {
    std::string s = "{";
    // This writes 0 to 6 members, and the same key can come twice, which tests how a parser
    // handles a repeated field.
    for (int i = 0, n = static_cast<int>(below(7)); i < n; ++i) {
      if (i) s += ",";
      s += quoted(kKeys[below(std::size(kKeys))]) + ":" + value(depth);
    }
    return s + "}";
  }

  // Segments of a day: many rows, extreme minutes.
  std::string segs() {
    std::string s = "[";
    // One day in four gets up to 4999 rows, the rest up to 4. Most minutes are drawn from 0 to
    // 1499, which passes the 1440 minutes of a day, and the others are extreme numbers.
    for (int i = 0, n = static_cast<int>(below(4) == 0 ? below(5000) : below(5)); i < n; ++i) {
      if (i) s += ",";
      s += "{\"from\":" + (chance(70) ? std::to_string(below(1500)) : number()) +
           ",\"to\":" + (chance(70) ? std::to_string(below(1500)) : number()) + "}";
    }
    return s + "]";
  }

  std::string body(const std::string& path) {
    // Cases 8 to 13 all fall to the default, so 6 of 14 bodies are a random object. An export body
    // instead gets a random "kind".
    switch (below(14)) {
      case 0:
        return "";
      case 1:
        return " \n\t ";
      case 2: {
        // nesting just inside, and far beyond, the parser's bound
        int depth =
            chance(50) ? 60 + static_cast<int>(below(10)) : 1000 + static_cast<int>(below(200000));
        return std::string(depth, '[') + std::string(depth, ']');
      }
      case 3:
        // The name holds between 1 MiB and just under 2 MiB of characters.
        return "{\"name\":\"" + std::string((1 << 20) + below(1 << 20), 'x') + "\"}";
      case 4: {
        std::string s = object(0);
        // Cutting at below(size + 1) can keep nothing, the whole object, or stop anywhere between.
        return s.substr(0, below(s.size() + 1));  // cut short
      }
      case 5: {
        std::string s;
        for (int i = 0, n = static_cast<int>(below(300)); i < n; ++i) {
          s += static_cast<char>(below(256));
        }
        return s;
      }
      case 6:
        return "{\"date\":" + quoted(kTexts[below(std::size(kTexts))]) + ",\"segs\":" + segs() +
               ",\"note\":" + quoted(text()) + "}";
      case 7:
        return "{\"kind\":\"month\",\"from\":\"2025-0" + std::to_string(1 + below(9)) +
               "\",\"scope\":" + quoted(kTexts[below(std::size(kTexts))]) + "}";
      default:
        if (path == "/api/export") return "{\"kind\":" + quoted(text()) + "}";
        return object(0);
    }
  }

 private:
  std::mt19937_64 rng_;
};

// What a request may be answered with.
enum class Expect {
  Page,     // a well-formed request with the token: 200, 400 or 404, a JSON body
  Refused,  // no or a wrong token, or a foreign Host: 403 "forbidden"
  Any,      // malformed: any answer or none, but never a crash
};

// "answers" is how many answers a valid job must get; only pipelined jobs ask for more than one.
// "mode" chooses how the connection ends.
struct Job {
  std::string bytes;
  Expect expect = Expect::Any;
  enum class Mode { Normal, HalfClose, Reset, Trickle } mode = Mode::Normal;
  size_t answers = 1;
  std::string kind;
};

// All client threads share a single Stats, and each change happens under mu. Only the first ten
// problems are kept as samples, while the counters keep counting.
struct Stats {
  std::mutex mu;
  std::map<std::string, long> kinds;
  std::map<int, long> statuses;
  long unanswered = 0;
  long wrong = 0;
  std::vector<std::string> wrongSamples;

  void note(const std::string& kind) {
    std::lock_guard<std::mutex> lk(mu);
    ++kinds[kind];
  }
  void status(int s) {
    std::lock_guard<std::mutex> lk(mu);
    ++statuses[s];
  }
  void bad(const std::string& what) {
    std::lock_guard<std::mutex> lk(mu);
    ++wrong;
    if (wrongSamples.size() < 10) wrongSamples.push_back(what);
  }
};

// main fills "registered" before any client starts, and from then on the clients only read it.
class Fuzzer {
 public:
  Fuzzer(test::RunningApp& app, const Options& opt) : app_(app), opt_(opt) {}

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(app_.port()) + "\r\n"; }
  std::string token() const { return "X-Token: " + app_.token() + "\r\n"; }

  // Cases 0 to 7 are eight of twenty draws, so 40 % of jobs are well-formed endpoint requests
  // whose answers are checked.
  Job makeJob(Gen& g) {
    Job j;
    const std::string path = kPaths[g.below(std::size(kPaths))];
    // POST is chosen 75 % of the time, GET and PUT 12.5 % each.
    const std::string method = g.chance(75) ? "POST" : (g.chance(50) ? "GET" : "PUT");
    std::string target = path;
    // The query values are raw generated text of up to 20 bytes, with no percent-encoding, so
    // invalid bytes reach the query parser.
    if (g.chance(20)) {
      target += "?month=" + std::string(g.text().substr(0, 20)) +
                "&scope=" + g.text().substr(0, 20) +
                "&view=projects&list=1&country=" + (g.chance(50) ? "DE" : "XX");
    }
    auto withBody = [&](const std::string& head, const std::string& body) {
      return method + " " + target + " HTTP/1.1\r\n" + head +
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    switch (g.below(20)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7: {
        j.kind = "endpoint body";
        j.expect = Expect::Page;
        j.bytes = withBody(host() + token(), g.body(path));
        break;
      }
      case 8:
        j.kind = "no or wrong token";
        // The token is either left out or one character short. Only a path the probe found served
        // must then answer 403; for the others any answer is accepted.
        j.expect = registered.count(path) ? Expect::Refused : Expect::Any;
        j.bytes =
            withBody(host() + (g.chance(50) ? "X-Token: " + app_.token().substr(1) + "\r\n" : ""),
                     g.body(path));
        break;
      case 9:
        j.kind = "foreign Host";
        j.expect = Expect::Refused;
        j.bytes =
            withBody("Host: rebound.example:" + std::to_string(app_.port()) + "\r\n" + token(),
                     g.body(path));
        break;
      case 10: {
        j.kind = "pipelined";
        // Two to nine GETs, each with host and token, go out in one write. Each must be answered,
        // so "answers" is set to their count.
        j.answers = 2 + g.below(8);
        j.expect = Expect::Page;
        for (size_t i = 0; i < j.answers; ++i) {
          std::string p = g.chance(50) ? "/api/settings" : "/api/state?month=2025-04";
          j.bytes += "GET " + p + " HTTP/1.1\r\n" + host() + token() + "\r\n";
        }
        break;
      }
      case 11:
        j.kind = "half-closed";
        j.mode = Job::Mode::HalfClose;
        j.expect = Expect::Page;
        j.bytes = withBody(host() + token(), g.body(path));
        break;
      case 12:
        j.kind = "reset mid-body";
        j.mode = Job::Mode::Reset;
        // The header promises 100000 bytes, but fewer than 50000 are sent before the reset.
        j.bytes = method + " " + path + " HTTP/1.1\r\n" + host() + token() +
                  "Content-Length: 100000\r\n\r\n" + std::string(g.below(50000), '{');
        break;
      case 13: {
        j.kind = "body where none belongs";
        // The body is itself a complete request to stop a project. A server that ignored the
        // length on a GET would read it as a second request.
        std::string inner = "POST /api/project/stop HTTP/1.1\r\n" + host() + token() + "\r\n";
        std::string p = g.chance(50) ? "/app.js" : "/api/state";
        j.bytes = "GET " + p + " HTTP/1.1\r\n" + host() + (g.chance(50) ? token() : "") +
                  "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner;
        break;
      }
      case 14: {
        j.kind = "chunked";
        std::string b = "POST " + path + " HTTP/1.1\r\n" + host() + token() +
                        "Transfer-Encoding: chunked\r\n\r\n";
        switch (g.below(4)) {
          case 0: {  // over the body limit
            std::string chunk(64 * 1024, 'x');
            // "10000" in hex is 65536, the size of each chunk. Twenty of them send 1.25 MiB.
            for (int i = 0; i < 20; ++i) b += "10000\r\n" + chunk + "\r\n";
            b += "0\r\n\r\n";
            break;
          }
          case 1:
            // Eighteen hex digits make 72 bits, more than any 64-bit integer holds.
            b += "ffffffffffffffffff\r\nabc\r\n0\r\n\r\n";  // size beyond any integer
            break;
          case 2:
            b += "5\r\nab\r\n0\r\n\r\n";  // shorter than declared
            break;
          default:
            b += "2\r\n{}\r\n0\r\n\r\n";
        }
        j.bytes = b;
        break;
      }
      case 15: {
        j.kind = "malformed header";
        static const char* const heads[] = {
            "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
            "POST /api/pc HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n{}",
            "POST /api/pc HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
            "POST /api/pc HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
            "GET /\r\n\r\n",
            "GET / HTTP/9.9\r\n\r\n",
            "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
            "GET / HTTP/1.1\nHost: 127.0.0.1\n\n",
            "GET /%00%ff%c0%af HTTP/1.1\r\n\r\n",
            "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
            " / HTTP/1.1\r\n\r\n",
            "\r\n\r\n\r\n",
            "GET http://127.0.0.1/api/state HTTP/1.1\r\n\r\n",
            "GET / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
        };
        j.bytes = heads[g.below(std::size(heads))];
        if (g.chance(50)) {
          // put our own Host and token in, so that the oddity reaches further
          auto eol = j.bytes.find('\n');
          // The Host and token lines go in right after the first line, so the oddity gets past the
          // token and Host checks. A head with no newline stays as it is.
          if (eol != std::string::npos) j.bytes.insert(eol + 1, host() + token());
        }
        break;
      }
      case 16: {
        j.kind = "oversized header";
        // With up to 1999 padding lines of 19 bytes each, the head can grow to about 38 KB besides
        // a path of up to 40000 characters.
        std::string b =
            "GET /" + std::string(g.chance(50) ? 40000 : 1000, 'a') + " HTTP/1.1\r\n" + host();
        for (int i = 0, n = static_cast<int>(g.below(2000)); i < n; ++i)
          b += "X-Pad: 0123456789\r\n";
        j.bytes = b + "\r\n";
        break;
      }
      case 17: {
        j.kind = "random bytes";
        for (int i = 0, n = static_cast<int>(g.below(2000)); i < n; ++i) {
          j.bytes += static_cast<char>(g.below(256));
        }
        break;
      }
      case 18:
        j.kind = "POST without length";
        // With no Content-Length, a POST has an empty body and must still get a valid page answer.
        j.expect = Expect::Page;
        j.bytes = "POST " + path + " HTTP/1.1\r\n" + host() + token() + "\r\n";
        break;
      default:
        // This request carries no token, and its traversal path is left as it is. Either answer is
        // accepted.
        j.kind = "page file";
        j.bytes = "GET " + std::string(g.chance(80) ? "/" : "/../../etc/passwd") + " HTTP/1.1\r\n" +
                  host() + "\r\n";
        break;
    }
    return j;
  }

  // Statuses are counted for every job. A valid job with too few answers counts as unanswered
  // rather than wrong, and any other mismatch goes to bad().
  void check(const Job& j, const std::vector<RawAnswer>& answers) {
    for (const RawAnswer& a : answers) stats.status(a.status);
    if (j.expect == Expect::Any) return;
    if (answers.size() < j.answers) {
      std::lock_guard<std::mutex> lk(stats.mu);
      ++stats.unanswered;
      if (stats.wrongSamples.size() < 10) {
        stats.wrongSamples.push_back("unanswered " + j.kind + ": " + j.bytes.substr(0, 120));
      }
      return;
    }
    for (const RawAnswer& a : answers) {
      if (j.expect == Expect::Refused) {
        if (a.status != 403 || a.body != "forbidden\n") {
          stats.bad(j.kind + " answered " + std::to_string(a.status));
        }
        continue;
      }
      // the page's own kind of request: an endpoint's value or error, or an
      // unknown path; an endpoint's error (400) and success (200) are JSON
      if (a.status == 404) continue;
      if (a.status != 200 && a.status != 400) {
        stats.bad(j.kind + " answered " + std::to_string(a.status) + ": " + j.bytes.substr(0, 120));
        continue;
      }
      auto type = a.headers.count("content-type") ? a.headers.at("content-type") : "";
      // Only an answer that says it is JSON has to parse. A 200 or 400 of another type passes.
      if (type.rfind("application/json", 0) == 0 && !parseJSON(a.body)) {
        stats.bad(j.kind + " answered damaged JSON");
      }
    }
  }

  void runJob(const Job& j) {
    stats.note(j.kind);
    RawConn c(app_.port());
    if (!c.ok()) {
      stats.bad("could not connect");
      return;
    }
    // A zero linger time turns the socket's close into a reset instead of an orderly shutdown. The
    // server then sees the connection torn down in the middle of the body.
    if (j.mode == Job::Mode::Reset) {
      c.send(j.bytes);
      linger l{1, 0};  // close with a reset
      ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      return;
    }
    bool sent = c.send(j.bytes);
    if (j.mode == Job::Mode::HalfClose) c.shutdownWrite();
    // A failed send of a valid request is not counted against the server, since it may close the
    // socket once it has rejected the head. Any answers that arrive are still tallied.
    if (!sent && j.expect != Expect::Any) {
      // the server may refuse a request before its body has all come
      auto a = c.answers(j.answers, 2000);
      for (const RawAnswer& x : a) stats.status(x.status);
      return;
    }
    // a valid request gets half a minute; for the rest an answer, if any,
    // comes at once or the server waits for more that never comes
    check(j, c.answers(j.answers, j.expect == Expect::Any ? 1000 : 30000));
  }

  // A burst of connections opened at once; each sends a small request or
  // nothing. Returns how many took longer than a second to connect.
  int burst(int n, Gen& g) {
    std::vector<int> fds;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // When no more sockets can be made, the burst stops early. Sockets never opened do not count
      // as late.
      if (fd < 0) break;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(app_.port()));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fds.push_back(fd);
    }
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back(pollfd{fd, POLLOUT, 0});
    int late = 0;
    size_t done = 0;
    std::vector<bool> ok(fds.size(), false);
    while (done < fds.size() && Clock::now() - t0 < std::chrono::seconds(5)) {
      ::poll(p.data(), p.size(), 50);
      for (size_t i = 0; i < p.size(); ++i) {
        // An error or hangup also ends the wait for that socket. A refused connection therefore
        // counts as done and is late only if it came after one second.
        if (!ok[i] && (p[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
          ok[i] = true;
          ++done;
          if (Clock::now() - t0 > std::chrono::seconds(1)) ++late;
          // Clearing events stops poll from reporting a socket that is already handled.
          p[i].events = 0;
          if (g.chance(50)) {
            std::string r = "GET / HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n";
            (void)!::send(fds[i], r.data(), r.size(), MSG_NOSIGNAL);
          }
        }
      }
    }
    // Sockets still pending after five seconds count as late as well.
    late += static_cast<int>(fds.size() - done);
    for (int fd : fds) ::close(fd);
    return late;
  }

  test::RunningApp& app_;
  Options opt_;
  Stats stats;
  std::set<std::string> registered;  // the API paths this program serves
};

// Clients that keep a number of slow or silent connections open and note
// how long the server lets each live.
class SlowClients {
 public:
  SlowClients(int port, int count) : port_(port), count_(count) {}
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double longestSeconds() const { return longest_; }
  long opened() const { return opened_; }

 private:
  struct Slow {
    RawConn conn;
    Clock::time_point since;
    size_t sent = 0;
    bool silent = false;
  };
  void run() {
    std::vector<Slow> all;
    const std::string endless = "GET /" + std::string(100000, 'a');
    while (!stop_) {
      while (static_cast<int>(all.size()) < count_) {
        // Since opened_ counts every connection ever made, connections 0, 3, 6 and so on are the
        // silent ones.
        Slow s{RawConn(port_), Clock::now(), 0, opened_ % 3 == 0};
        ++opened_;
        all.push_back(std::move(s));
      }
      for (size_t i = 0; i < all.size();) {
        Slow& s = all[i];
        bool alive = s.conn.ok();
        if (alive && !s.silent && s.sent < endless.size()) {
          // At one byte per 700 ms round, the 100000-byte line never completes, so only the
          // server's deadline ends these connections.
          alive = s.conn.send(endless.substr(s.sent++, 1));
        }
        if (alive) alive = !s.conn.closedWithin(0);
        if (!alive) {
          // Only this thread writes longest_, so reading and then storing the maximum cannot lose
          // an update.
          longest_ = std::max(longest_.load(),
                              std::chrono::duration<double>(Clock::now() - s.since).count());
          all.erase(all.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
  }

  int port_;
  int count_;
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::atomic<long> opened_{0};
  std::thread thread_;
};

struct Latency {
  std::vector<double> ms;
  long failed = 0;
  // This sorts ms in place and returns the upper middle element. With four values, for example, it
  // returns index 2, the third smallest.
  double median() {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// The page's state request on a new connection: its time in ms, or -1.
double pageState(const test::RunningApp& app) {
  // The time includes the connect. The function gives -1 when the connect or the send fails, or
  // when the answer is missing, not a 200, or not JSON within ten seconds.
  auto t0 = Clock::now();
  RawConn c(app.port());
  if (!c.ok() ||
      !c.send(test::request("GET", "/api/state", app.port(), "X-Token: " + app.token() + "\r\n"))) {
    return -1;
  }
  auto a = c.answers(1, 10000);
  if (a.size() != 1 || a[0].status != 200 || !parseJSON(a[0].body)) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// 500 hostile connections held open (reopened when the server closes them)
// while the page polls its state twice a second.
struct AttackResult {
  Latency page;
  long peakRssKiB = 0;
  int peakThreads = 0;
  long connections = 0;
};

// A holder thread keeps 500 connections open in a rotation of four kinds and replaces the closed
// ones every 50 ms. Meanwhile this thread times the page's state request and samples the program's
// memory and threads twice a second.
AttackResult attack(test::RunningApp& app, int seconds) {
  AttackResult r;
  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  const int port = app.port();
  const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::thread holder([&] {
    std::vector<RawConn> conns;
    long n = 0;
    while (!stop) {
      for (size_t i = 0; i < conns.size();) {
        if (conns[i].closedWithin(0)) {
          conns.erase(conns.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
      while (conns.size() < 500 && !stop) {
        RawConn c(port);
        // If a connect fails, this round stops opening connections, and the next round 50 ms later
        // tries again.
        if (!c.ok()) break;
        switch (n++ % 4) {
          case 0:  // silent
            break;
          case 1:  // a header that never ends
            c.send("GET / HTTP/1.1\r\n" + hostLine + "X-Slow: ");
            break;
          case 2:  // a request line that never ends
            c.send("GET /" + std::string(1000, 'a'));
            break;
          default:  // a page file, then idle on the kept-alive connection
            c.send("GET /icon.svg HTTP/1.1\r\n" + hostLine + "\r\n");
        }
        conns.push_back(std::move(c));
        ++opened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // The deadline is set before the one-second head start. With 10 attack seconds, about nine
  // seconds are left for polling.
  auto until = Clock::now() + std::chrono::seconds(seconds);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the 500 open first
  while (Clock::now() < until) {
    double ms = pageState(app);
    if (ms < 0) {
      ++r.page.failed;
    } else {
      r.page.ms.push_back(ms);
    }
    r.peakRssKiB = std::max(r.peakRssKiB, test::residentKiB(app.program().pid()));
    r.peakThreads = std::max(r.peakThreads, test::threadCount(app.program().pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  stop = true;
  holder.join();
  r.connections = opened;
  return r;
}

// A small data folder: a month of this PC and one of another, a project.
void writeFixture(const fs::path& root) {
  // The fixture holds an eight-hour segment on each of 1 to 28 April 2025 for this PC, and one
  // two-hour segment on 7 April for another PC.
  Segs april;
  for (int d = 1; d <= 28; ++d)
    april.push_back({test::at(2025, 4, d, 8), test::at(2025, 4, d, 16), "live", ""});
  test::writeFile(root / "data" / "pcs" / "e2e-box" / "segs-2025-04.json",
                  dumpJSON(segFileToJson("e2e-box", april), 1));
  test::writeFile(root / "data" / "pcs" / "laptop" / "segs-2025-04.json",
                  dumpJSON(segFileToJson("laptop", {{test::at(2025, 4, 7, 9),
                                                     test::at(2025, 4, 7, 11), "live", ""}}),
                           1));
}

// Every file under root outside the data and local folders (and the
// program's own runtime and error files), for the before/after comparison.
std::map<std::string, std::string> outside(const fs::path& root) {
  // Files are compared by content, so a changed file is caught just as a new one is. The listed
  // paths are written by the program's own run, not by a request.
  auto all = test::snapshotTree(root);
  std::map<std::string, std::string> out;
  for (auto& [k, v] : all) {
    if (k.rfind("data/", 0) == 0 || k.rfind("local/", 0) == 0 || k.rfind("run/", 0) == 0 ||
        k == "app.err" || k == "opened") {
      continue;
    }
    // the start-at-login entry is the autostart endpoint's one file outside
    if (k == "config/autostart/" || k == "config/autostart/tallox.desktop") continue;
    out[k] = v;
  }
  return out;
}

// Every JSON file of the data and local folders parses, and no temporary or
// damaged file was left.
std::vector<std::string> damagedFiles(const fs::path& root) {
  std::vector<std::string> bad;
  for (const char* sub : {"data", "local"}) {
    std::error_code ec;
    // The error_code overloads end the walk of a missing or unreadable folder quietly instead of
    // throwing.
    for (auto it = fs::recursive_directory_iterator(root / sub, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string name = it->path().filename().string();
      // Any name that holds ".tmp" or ".damaged" anywhere counts as left over, whatever its
      // extension.
      if (name.find(".tmp") != std::string::npos || name.find(".damaged") != std::string::npos) {
        bad.push_back(it->path().string() + " (left over)");
      } else if (it->path().extension() == ".json" && !parseJSON(test::readFile(it->path()))) {
        bad.push_back(it->path().string() + " (does not parse)");
      }
    }
  }
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  // Options come in pairs. A last flag without a value is skipped, and a value that is not a
  // number reads as 0 through atol.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    long v = std::atol(argv[i + 1]);
    if (k == "--requests") {
      opt.requests = v;
    } else if (k == "--clients") {
      opt.clients = static_cast<int>(v);
    } else if (k == "--seed") {
      opt.seed = static_cast<uint64_t>(v);
    } else if (k == "--attack-seconds") {
      opt.attackSeconds = static_cast<int>(v);
    } else if (k == "--latency-limit-ms") {
      opt.latencyLimitMs = static_cast<int>(v);
    } else if (k == "--rss-limit-mib") {
      opt.rssLimitMiB = v;
    } else if (k == "--rss-return-mib") {
      opt.rssReturnMiB = v;
    } else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  setenv("TZ", "Europe/Prague", 1);
  tzset();
  // Writing to a connection the server has closed then fails with EPIPE rather than ending the
  // driver.
  std::signal(SIGPIPE, SIG_IGN);
  // hundreds of connections at once, in the driver and in the program
  rlimit lim{};
  // Only a soft limit below 4096 is raised, to 4096 or to the hard limit if that is lower. A soft
  // limit of 1024 under a hard limit of 524288, for example, becomes 4096.
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4096) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }

  test::TempDir tmp;
  const fs::path root = tmp.path();
  writeFixture(root);
  for (const char* d : {"home", "tmp", "bin", "config"}) fs::create_directories(root / d);
  // the desktop's opener is a stand-in that only records its arguments
  test::writeFile(root / "bin" / "xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (root / "opened").string() + "'\n");
  ::chmod((root / "bin" / "xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // HOME, the XDG folders and TMPDIR all point inside root. Anything the program writes there is
  // seen by outside() and compared before and after.
  test::RunningApp app(root, {{"PATH", (root / "bin").string() + ":" + (path ? path : "")},
                              {"HOME", (root / "home").string()},
                              {"XDG_DATA_HOME", (root / "home" / "share").string()},
                              {"XDG_CACHE_HOME", (root / "home" / "cache").string()},
                              {"TMPDIR", (root / "tmp").string()},
                              {"TALLOX_NAGER", "http://127.0.0.1:9"},
                              // a small quarantine, so that freed memory is given back as in a
                              // build without the address checker
                              {"ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=4"}});
  if (!app.ok()) {
    std::fprintf(stderr, "the program did not start: %s\n", app.program().errText().c_str());
    return 1;
  }
  const pid_t pid = app.program().pid();
  // The warm-up makes the program's first allocations happen before the memory and threads
  // baseline is taken.
  for (int i = 0; i < 20; ++i) pageState(app);  // warm up
  const auto outsideBefore = outside(root);
  const long rssStart = test::residentKiB(pid);
  const int threadsStart = test::threadCount(pid);
  std::printf("start: RSS %.1f MiB, %d threads\n", mib(rssStart), threadsStart);

  // --- fuzzing ---------------------------------------------------------------------
  Fuzzer fz(app, opt);
  // Every path is probed with a plain GET and the token. A path whose answer is not a 404 counts
  // as served. A path that gives no answer stays unregistered, so its token-less jobs accept any
  // answer.
  for (const char* p : kPaths) {
    RawConn c(app.port());
    c.send(test::request("GET", p, app.port(), "X-Token: " + app.token() + "\r\n"));
    auto a = c.answers(1, 30000);
    if (a.size() == 1 && a[0].status != 404) fz.registered.insert(p);
  }
  std::printf("%zu of %zu API paths served\n", fz.registered.size(), std::size(kPaths));
  SlowClients slow(app.port(), 40);
  slow.start();
  // The clients share this counter, so each request index from 0 to requests - 1 is handed to
  // exactly one client.
  std::atomic<long> next{0};
  std::atomic<int> lateConnects{0};
  std::atomic<long> burstConnections{0};
  Latency control;
  std::mutex controlMu;
  std::atomic<bool> fuzzing{true};
  long peakRss = rssStart;
  int peakThreads = threadsStart;
  // The controller times the page's state request every half second during the fuzzing, and also
  // records the peak memory and threads.
  std::thread controller([&] {
    while (fuzzing) {
      double ms = pageState(app);
      {
        std::lock_guard<std::mutex> lk(controlMu);
        if (ms < 0) {
          ++control.failed;
        } else {
          control.ms.push_back(ms);
        }
      }
      peakRss = std::max(peakRss, test::residentKiB(pid));
      peakThreads = std::max(peakThreads, test::threadCount(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  auto t0 = Clock::now();
  // a burst of 300 connections now and then: four in a short run
  const long burstEvery = std::clamp(opt.requests / 4, 200L, 2000L);
  std::vector<std::thread> clients;
  for (int c = 0; c < opt.clients; ++c) {
    clients.emplace_back([&, c] {
      // Multiplying the seed by 1000003 and adding the client index gives each client its own
      // stream, and a different --seed changes all of them.
      Gen g(opt.seed * 1000003 + static_cast<uint64_t>(c));
      for (;;) {
        long n = next.fetch_add(1);
        if (n >= opt.requests) break;
        // A burst takes the place of that index's job, so it does not appear among the job kinds
        // in the report.
        if (n % burstEvery == burstEvery - 1) {
          lateConnects += fz.burst(300, g);
          burstConnections += 300;
          continue;
        }
        fz.runJob(fz.makeJob(g));
        // Progress is printed every 5000 indices, index 0 included.
        if (n % 5000 == 0) {
          std::printf("  %ld requests, %.0f s\n", n,
                      std::chrono::duration<double>(Clock::now() - t0).count());
          std::fflush(stdout);
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  const double fuzzSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The controller and the slow clients run only while the clients send. They are stopped before
  // the attack, so their connections do not add to it.
  fuzzing = false;
  controller.join();
  slow.stop();

  // --- 500 hostile connections held open ---------------------------------------------
  AttackResult att = attack(app, opt.attackSeconds);

  // --- after: everything settles ---------------------------------------------------
  // the longest a hostile connection may live is the header deadline (10 s)
  std::this_thread::sleep_for(std::chrono::seconds(12));
  // wait(0) gives no value while the process is still alive.
  const bool running = !app.program().wait(0).has_value();
  const double after = pageState(app);
  const long rssEnd = test::residentKiB(pid);
  const int threadsEnd = test::threadCount(pid);
  const auto damaged = damagedFiles(root);
  const auto outsideAfter = outside(root);
  std::string crash;
  if (fs::exists(root / "local" / "crash.log"))
    crash = test::readFile(root / "local" / "crash.log");

  // --- report ------------------------------------------------------------------------
  long sent = 0;
  std::printf("\n%ld requests in %.0f s (%.0f/s) from %d clients, seed %" PRIu64 "\n", opt.requests,
              fuzzSeconds, static_cast<double>(opt.requests) / fuzzSeconds, opt.clients, opt.seed);
  for (const auto& [k, v] : fz.stats.kinds) {
    std::printf("  %-26s %ld\n", k.c_str(), v);
    sent += v;
  }
  std::printf("  %-26s %ld connections (%d over 1 s to connect)\n", "bursts",
              burstConnections.load(), lateConnects.load());
  std::printf("  slow and silent clients: %ld opened, longest kept %.1f s\n", slow.opened(),
              slow.longestSeconds());
  std::printf("answers by status:");
  for (const auto& [k, v] : fz.stats.statuses) std::printf(" %d:%ld", k, v);
  std::printf("\nvalid requests unanswered: %ld, wrong answers: %ld\n", fz.stats.unanswered,
              fz.stats.wrong);
  for (const auto& s : fz.stats.wrongSamples) std::printf("  %s\n", s.c_str());
  std::printf("page state during fuzzing: median %.0f ms, max %.0f ms, failed %ld\n",
              control.median(), control.max(), control.failed);
  std::printf("peak during fuzzing: RSS %.1f MiB, %d threads\n", mib(peakRss), peakThreads);
  std::printf(
      "attack: 500 connections held for %d s (%ld opened): page state median %.0f ms, max %.0f ms, "
      "failed %ld; peak RSS %.1f MiB, %d threads\n",
      opt.attackSeconds, att.connections, att.page.median(), att.page.max(), att.page.failed,
      mib(att.peakRssKiB), att.peakThreads);
  std::printf("end: running %s, state %s, RSS %.1f MiB, %d threads\n", running ? "yes" : "NO",
              after >= 0 ? "answered" : "NOT answered", mib(rssEnd), threadsEnd);

  // --- checks ------------------------------------------------------------------------
  int failures = 0;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) {
      ++failures;
      std::printf("FAILED: %s\n", what.c_str());
    }
  };
  // The limit is in KiB. Without --rss-limit-mib it is the starting RSS plus 96 MiB.
  const long rssLimit = opt.rssLimitMiB ? opt.rssLimitMiB * 1024 : rssStart + 96 * 1024;
  expect(running && after >= 0, "the program still runs and answers");
  expect(crash.empty(), "crash.log is empty: " + crash);
  expect(fz.stats.unanswered == 0, "every valid request was answered");
  expect(fz.stats.wrong == 0, "no wrong answer");
  expect(control.failed == 0 && att.page.failed == 0,
         "every state request of the page was answered");
  expect(att.page.max() <= opt.latencyLimitMs, "under attack the state request took at most " +
                                                   std::to_string(opt.latencyLimitMs) + " ms");
  expect(att.peakRssKiB <= rssLimit && peakRss <= rssLimit,
         "resident memory stayed under " + std::to_string(rssLimit / 1024) + " MiB");
  if (opt.rssReturnMiB > 0) {
    expect(rssEnd <= rssStart + opt.rssReturnMiB * 1024,
           "resident memory back within " + std::to_string(opt.rssReturnMiB) + " MiB of its start");
  }
  // One thread above the start is allowed, so a single thread still alive after the load does not
  // fail the run.
  expect(threadsEnd <= threadsStart + 1, "threads back at their start");
  // A lifetime is noted only at the 700 ms rounds of SlowClients, so a close at the 10 s deadline
  // can be recorded a little late.
  expect(slow.longestSeconds() <= 13, "no slow client kept beyond the header deadline");
  expect(lateConnects == 0, "every connection of a burst connected within a second");
  expect(damaged.empty(), "every data file parses: " + (damaged.empty() ? "" : damaged[0]));
  std::string extra;
  // A key that is new, or whose content differs from the snapshot taken before fuzzing, counts as
  // written outside.
  for (const auto& [k, v] : outsideAfter) {
    if (!outsideBefore.count(k) || outsideBefore.at(k) != v) extra += k + " ";
  }
  expect(extra.empty(), "nothing written outside the data and local folders: " + extra);
  std::printf(failures ? "%d checks FAILED\n" : "all checks passed\n", failures);
  // The exit status is 1 when any check failed, and 2 is used only for an unknown option.
  return failures ? 1 : 0;
}
