// The local server under hostile input, in process over real loopback: the
// protocol cases that a browser never produces, bounds on what a connection
// may hold, the header deadline, the reserve for the page, the Host check.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/server.h"
#include "platform/net.h"
#include "support/raw_http.h"

namespace tallox {
namespace {

using test::RawAnswer;
using test::RawConn;
using test::request;

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kTok = "X-Token: " + kToken + "\r\n";

class Server : public ::testing::Test {
 protected:
  void TearDown() override {
    release();
    if (server) server->Stop();
  }

  void start(ServerLimits lim = smallLimits()) {
    server = std::make_unique<ApiServer>(kToken, lim);
    server->route("/api/echo", [](const ApiRequest& r) -> Result<Reply> {
      Json j = Json::object();
      j["method"] = r.method;
      j["hasBody"] = r.hasBody;
      j["body"] = r.body;
      j["x"] = r.param("x");
      return Reply(std::move(j));
    });
    server->route("/api/count", [this](const ApiRequest&) -> Result<Reply> {
      Json j = Json::object();
      j["n"] = ++count;
      return Reply(std::move(j));
    });
    server->route("/api/slow", [this](const ApiRequest&) -> Result<Reply> {
      std::unique_lock<std::mutex> lk(mu);
      ++running;
      maxRunning = std::max(maxRunning, running);
      cv.notify_all();
      cv.wait(lk, [this] { return released; });
      --running;
      return Reply(Json::object());
    });
    auto p = server->Listen("");
    ASSERT_TRUE(p) << p.error().message();
    port = *p;
    server->Serve();
  }

  static ServerLimits smallLimits() {
    ServerLimits lim;
    lim.headerSeconds = 2;
    lim.maxConnections = 8;
    lim.maxHeaderBlock = 4096;
    lim.workers = 2;
    return lim;
  }

  void release() {
    std::lock_guard<std::mutex> lk(mu);
    released = true;
    cv.notify_all();
  }

  // Waits until `n` slow requests run at once (false after 10 s).
  bool runningReaches(int n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return running >= n; });
  }

  std::unique_ptr<ApiServer> server;
  int port = 0;
  std::atomic<int> count{0};
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  int maxRunning = 0;
  bool released = false;
};

// A request that carries the token and ends here.
std::string pageRequest(const std::string& method, const std::string& target, int port,
                        const std::optional<std::string>& body = std::nullopt) {
  return request(method, target, port, kTok, body);
}

TEST_F(Server, PipelinedRequestsAreAllAnswered) {
  start();
  RawConn c(port);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send(request("GET", "/icon.svg", port) +
                     pageRequest("POST", "/api/echo?x=1", port, std::string(R"({"a":1})")) +
                     pageRequest("GET", "/api/count", port) + request("GET", "/nothing", port)));
  auto a = c.answers(4, 5000);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].status, 200);
  EXPECT_EQ(a[0].headers["content-type"], "image/svg+xml");
  EXPECT_EQ(a[0].headers["cache-control"], "no-store");
  EXPECT_EQ(a[1].status, 200);
  EXPECT_EQ(a[1].body, R"({"method":"POST","hasBody":true,"body":"{\"a\":1}","x":"1"})"
                       "\n");
  EXPECT_EQ(a[2].body, "{\"n\":1}\n");
  EXPECT_EQ(a[3].status, 404);
  EXPECT_EQ(a[3].body, "404 page not found\n");
  // and the connection stays open for more
  ASSERT_TRUE(c.send(pageRequest("GET", "/api/count", port)));
  a = c.answers(1, 5000);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].body, "{\"n\":2}\n");
}

TEST_F(Server, PostWithoutLengthIsAnsweredAtOnce) {
  start();
  RawConn c(port);
  // no Content-Length and no body: the request ends with its header; a server
  // that waited for a body would reach its idle limit (2 s) without answering
  ASSERT_TRUE(c.send("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                     kTok + "\r\n"));
  auto a = c.answers(1, 1500);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].body, R"({"method":"POST","hasBody":false,"body":"","x":""})"
                       "\n");
}

TEST_F(Server, BodiesAreNeverReadAsRequests) {
  start();
  const std::string inner = pageRequest("POST", "/api/count", port, std::string("{}"));
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"GET of a page file with a body", request("GET", "/icon.svg", port, "", inner), 200},
      {"POST without the token", request("POST", "/api/count", port, "", inner), 403},
      {"POST with the token but a foreign Host",
       "POST /api/count HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n" + kTok +
           "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner,
       403},
      {"chunked body on an unknown path",
       "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx", inner.size());
             return std::string(size) + "\r\n" + inner + "\r\n0\r\n\r\n";
           }(),
       404},
  };
  for (const Case& cs : cases) {
    RawConn c(port);
    ASSERT_TRUE(c.send(cs.bytes)) << cs.name;
    auto a = c.answers(2, 1000);
    ASSERT_EQ(a.size(), 1u) << cs.name;
    EXPECT_EQ(a[0].status, cs.status) << cs.name;
    EXPECT_EQ(a[0].headers["connection"], "close") << cs.name;
    EXPECT_TRUE(c.closedWithin(3000)) << cs.name;
  }
  EXPECT_EQ(count, 0) << "a request inside a body was carried out";

  // with the token, a body that looks like a request is the endpoint's body
  RawConn c(port);
  ASSERT_TRUE(c.send(pageRequest("GET", "/api/echo", port, inner)));
  auto a = c.answers(2, 1000);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ((*parseJSON(a[0].body))["body"], inner);
  EXPECT_EQ(count, 0);
}

TEST_F(Server, HalfClosedClientGetsItsAnswer) {
  start();
  // the end of the sending side may reach the server before or after the
  // request has been read: repeat to meet both
  const int rounds = 20;
  for (int i = 0; i < rounds; ++i) {
    for (const std::string& req :
         {request("GET", "/icon.svg", port), pageRequest("POST", "/api/count", port, "{}")}) {
      RawConn c(port);
      ASSERT_TRUE(c.send(req));
      c.shutdownWrite();
      auto a = c.answers(1, 5000);
      ASSERT_EQ(a.size(), 1u) << "round " << i << ": " << req;
      EXPECT_EQ(a[0].status, 200) << req;
    }
  }
  EXPECT_EQ(count, rounds);
}

TEST_F(Server, RequestHeaderIsBounded) {
  start();
  struct Case {
    std::string name;
    std::string start;
    std::string filler;  // repeated without end
  };
  const Case cases[] = {
      {"request line without end", "GET /", std::string(4096, 'a')},
      {"header line without end", "GET / HTTP/1.1\r\nX-Pad: ", std::string(4096, 'b')},
      {"endless header lines", "GET / HTTP/1.1\r\n", "X-Pad: " + std::string(120, 'c') + "\r\n"},
  };
  for (const Case& cs : cases) {
    RawConn c(port);
    ASSERT_TRUE(c.send(cs.start)) << cs.name;
    // A server that buffers without a bound takes all 64 MiB; a bounded one
    // refuses and closes, and the sending fails once the socket buffers are
    // full.
    size_t sent = 0;
    while (sent < (64u << 20) && c.send(cs.filler)) sent += cs.filler.size();
    EXPECT_LT(sent, 64u << 20) << cs.name;
    std::string got = c.read(1000);
    for (const RawAnswer& a : test::parseAnswers(got)) {
      EXPECT_TRUE(a.status == 400 || a.status == 414 || a.status == 431)
          << cs.name << ": " << a.status;
    }
  }
  // the server still answers
  RawConn c(port);
  ASSERT_TRUE(c.send(request("GET", "/", port)));
  auto a = c.answers(1, 5000);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 200);
}

TEST_F(Server, HeaderMustArriveWholeWithinTheDeadline) {
  ServerLimits lim = smallLimits();
  lim.headerSeconds = 1;
  start(lim);
  RawConn silent(port);
  RawConn afterAnswer(port);
  ASSERT_TRUE(afterAnswer.send(request("GET", "/icon.svg", port)));
  ASSERT_EQ(afterAnswer.answers(1, 5000).size(), 1u);
  // one byte every 100 ms keeps a connection active, but its header never
  // completes: it ends at the deadline, not after a quiet time
  RawConn trickle(port);
  const std::string endless = "GET /" + std::string(200, 'a');
  bool ended = false;
  for (size_t i = 0; i < endless.size() && !ended; ++i) {
    ended = !trickle.send(endless.substr(i, 1)) || trickle.closedWithin(100);
  }
  EXPECT_TRUE(ended) << "a trickling header was kept for 20 s";
  EXPECT_TRUE(silent.closedWithin(5000));
  EXPECT_TRUE(afterAnswer.closedWithin(5000)) << "an idle kept-alive connection stayed open";
}

TEST_F(Server, ConnectionsAreBoundedAndThePageIsServed) {
  ServerLimits lim = smallLimits();
  lim.headerSeconds = 30;  // only the bound closes connections here
  lim.workers = 3;         // two run the page's slow requests
  start(lim);
  // two requests of the page are in progress and must survive the flood
  std::vector<std::thread> slow;
  std::vector<std::vector<RawAnswer>> slowAnswers(2);
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([this, i, &slowAnswers] {
      RawConn c(port);
      if (c.send(pageRequest("POST", "/api/slow", port, "{}")))
        slowAnswers[i] = c.answers(1, 20000);
    });
    // one after the other: a thread that runs an endpoint accepts nothing
    ASSERT_TRUE(runningReaches(i + 1));
  }
  const int threads = test::threadCount();

  std::vector<RawConn> hostile;
  for (int i = 0; i < 40; ++i) {
    hostile.emplace_back(port);
    ASSERT_TRUE(hostile.back().ok());
    if (i % 2) {
      ASSERT_TRUE(hostile.back().send("GET / HTTP/1.1\r\nX-Slow: "));
    }
  }
  RawConn page(port);
  ASSERT_TRUE(page.send(request("GET", "/", port)));
  auto a = page.answers(1, 5000);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 200);
  EXPECT_EQ(test::threadCount(), threads) << "connections started threads";

  int open = 0;
  for (RawConn& h : hostile) open += h.closedWithin(0) ? 0 : 1;
  EXPECT_LE(open, static_cast<int>(lim.maxConnections));

  release();
  for (auto& t : slow) t.join();
  for (const auto& sa : slowAnswers) {
    ASSERT_EQ(sa.size(), 1u);
    EXPECT_EQ(sa[0].status, 200);
  }
}

TEST_F(Server, EndpointsRunOnAFixedPool) {
  start();  // two threads
  const int serving = test::threadCount();
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 5; ++i) {
    clients.emplace_back([this, &answered] {
      RawConn c(port);
      if (!c.send(pageRequest("POST", "/api/slow", port, "{}"))) return;
      auto a = c.answers(1, 20000);
      if (a.size() == 1 && a[0].status == 200) ++answered;
    });
    // one after the other: a thread that runs an endpoint accepts nothing
    if (i < 2) {
      ASSERT_TRUE(runningReaches(i + 1));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for a third to start, wrongly
  const int threads = test::threadCount();
  release();
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, 5);
  EXPECT_EQ(maxRunning, 2);
  EXPECT_EQ(threads, serving + 5) << "the server started threads of its own for the requests";
}

TEST_F(Server, AnEndpointMayTakeLongerThanTheDeadline) {
  ServerLimits lim = smallLimits();
  lim.headerSeconds = 1;
  start(lim);
  std::vector<RawAnswer> a;
  std::thread client([this, &a] {
    RawConn c(port);
    if (c.send(pageRequest("POST", "/api/slow", port, "{}"))) a = c.answers(1, 20000);
  });
  ASSERT_TRUE(runningReaches(1));
  // the deadline is for the header; a long endpoint keeps its connection
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  release();
  client.join();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 200);
}

TEST_F(Server, ABurstOfConnectionsWaitsInTheBacklog) {
  // the server's listening socket, with nobody accepting: every connection
  // has to wait in the backlog
  auto listener = platform::listenLoopback(0);
  ASSERT_TRUE(listener) << listener.error().message();
  const int listenPort = listener->port;
  const int n = 300;
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(listenPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  // a full backlog drops the handshakes; with room they all complete at once
  std::vector<pollfd> pfds;
  for (int fd : fds) pfds.push_back(pollfd{fd, POLLOUT, 0});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int connected = 0;
  while (std::chrono::steady_clock::now() < until) {
    ::poll(pfds.data(), pfds.size(), 100);
    connected = 0;
    for (const pollfd& q : pfds) {
      int err = 0;
      socklen_t len = sizeof err;
      if ((q.revents & POLLOUT) && ::getsockopt(q.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
          err == 0) {
        ++connected;
      }
    }
    if (connected == n) break;
  }
  EXPECT_EQ(connected, n);
  for (int fd : fds) ::close(fd);
  platform::closeSocket(listener->fd);
}

TEST_F(Server, OnlyTheListenersOwnHostIsAnswered) {
  start();
  const std::string own = std::to_string(port);
  const std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  struct Case {
    std::string host;  // the whole Host line(s); empty: none
    int status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + own + "\r\n", 200},
      {"Host: localhost:" + own + "\r\n", 200},
      {"Host: LocalHost:" + own + "\r\n", 200},
      {"Host: 127.0.0.1:" + other + "\r\n", 403},
      {"Host: evil.example:" + own + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: localhost.:" + own + "\r\n", 403},
      {"Host: 127.0.0.2:" + own + "\r\n", 403},
      {"Host: [::1]:" + own + "\r\n", 403},
      {"Host: 127.0.0.1:" + own + "x\r\n", 403},
      {"Host: \r\n", 403},
      {"", 403},
      {"Host: 127.0.0.1:" + own + "\r\nHost: evil.example\r\n", 403},
  };
  for (const Case& cs : cases) {
    for (const std::string& target : {std::string("/"), std::string("/api/count")}) {
      RawConn c(port);
      ASSERT_TRUE(c.send("POST " + target + " HTTP/1.1\r\n" + cs.host + kTok +
                         "Content-Length: 2\r\n\r\n{}"));
      auto a = c.answers(1, 5000);
      ASSERT_EQ(a.size(), 1u) << cs.host;
      // the page files answer GET only, so a POST there is 404 when allowed
      int want = cs.status == 200 && target == "/" ? 404 : cs.status;
      EXPECT_EQ(a[0].status, want) << cs.host << target;
      if (want == 403) {
        EXPECT_EQ(a[0].body, "forbidden\n");
      }
    }
  }
  EXPECT_EQ(count, 3) << "only the three allowed hosts reached the endpoint";

  EXPECT_TRUE(ApiServer::HostAllowed("127.0.0.1", 80));
  EXPECT_TRUE(ApiServer::HostAllowed("localhost:80", 80));
  EXPECT_FALSE(ApiServer::HostAllowed("localhost:080000", 80));
  EXPECT_FALSE(ApiServer::HostAllowed("localhost:", 80));
}

}  // namespace
}  // namespace tallox
