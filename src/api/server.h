#pragma once
// The local HTTP API: a server on the loopback interface that hands out the
// embedded page and answers the JSON endpoints behind the access token.
//
// Conventions shared by every endpoint:
// - Only requests whose Host is the listener's own address (127.0.0.1 or
//   localhost with the listening port) are answered; any other Host gets 403
//   "forbidden", so that a foreign site reached through a rebound DNS name
//   cannot read even the page.
// - API paths match exactly and need the header X-Token with the token
//   (compared in constant time); a wrong or missing token gets 403 "forbidden".
// - An endpoint returns a JSON value (200) or an error (400 {"error": text});
//   answers carry Content-Type application/json and Cache-Control no-store,
//   and end with one line feed.
// - A request body is read through a 1 MiB limit ("http: request body too
//   large"), for a declared length and a chunked body alike.
// - Every other path is a static file of the embedded page (no token), or 404.
//
// Under hostile input (anyone on this PC, and any web page the user opens,
// can reach the port): the request line and header block are bounded and must
// arrive whole within a deadline; the number of connections is bounded, and
// when it is reached the connection idle for longest is closed, so that the
// page's own requests are always served; endpoints run on a fixed pool of
// threads; bodies that the server does not use are read and dropped or the
// connection is closed, never parsed as a request.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"

namespace tallox {

// Largest request body an endpoint accepts.
inline constexpr size_t kMaxBody = limits::kBody;
// How much of an oversized body is still read (and dropped) so that the
// client receives the refusal.
inline constexpr size_t kMaxDrain = limits::kBodyDrain;

// The server's bounds. The defaults are the program's; tests shrink them.
struct ServerLimits {
  // A request header (request line and header lines) must be complete this
  // many seconds after the connection opened or its previous answer was
  // sent; a connection that makes no progress at all for as long is closed
  // in every other state too.
  int headerSeconds = limits::kHeaderSeconds;
  // Open connections. When a new one would exceed this, the connection
  // that has been waiting longest without a request in progress is closed.
  size_t maxConnections = limits::kConnections;
  // Bytes of the request line plus header lines (414 or 431 beyond).
  size_t maxHeaderBlock = limits::kHeaderBlock;
  // Threads that serve connections and run endpoints; each thread serves its
  // own share of the connections.
  int workers = 16;
};

// What an endpoint sees of a request.
struct ApiRequest {
  std::string method;  // "POST" changes; every other method reads
  std::string path;
  std::multimap<std::string, std::string> query;
  bool hasBody = false;  // a body was sent (possibly empty)
  std::string body;      // at most kMaxBody bytes

  // The first value of a query parameter, or "".
  std::string param(const std::string& key) const;
};

// What an endpoint answers: a JSON value, or (for a file such as a PDF
// report) raw bytes with their content type and suggested file name.
struct Reply {
  Reply(Json j) : json(std::move(j)) {}  // NOLINT: a JSON value is the usual answer
  static Reply file(std::string bytes, std::string type, std::string fileName) {
    Reply r{Json()};
    r.raw = std::move(bytes);
    r.rawType = std::move(type);
    r.fileName = std::move(fileName);
    return r;
  }

  Json json;
  std::string raw;
  std::string rawType;  // set for a raw answer
  std::string fileName;
};

// An endpoint: one operation that returns a value or an error.
using Endpoint = std::function<Result<Reply>(const ApiRequest&)>;

// Parses a request body: nullopt when there is no body or it is only white
// space (every field then keeps its zero value); the parser's error for
// damaged JSON.
Result<std::optional<Json>> decode(const ApiRequest& req);

// Makes the access token: 16 random bytes as 32 lower-case hex digits.
Result<std::string> newToken();

class ApiServer {
 public:
  explicit ApiServer(std::string token, ServerLimits limits = {});
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  const std::string& token() const { return token_; }

  // Adds an API path (exact match) before Listen.
  void route(const std::string& path, Endpoint ep);

  // Binds 127.0.0.1:port (empty: the system chooses) and starts answering
  // on a fixed pool of threads. Returns the port. Errors: the system's
  // ("address already in use"), or an invalid port text.
  Result<int> Listen(const std::string& port);

  // Starts the task that closes connections whose request header is
  // overdue.
  void Serve();

  // Stops serving: lets running endpoints finish and closes every
  // connection (tests; the program never stops its server in an orderly
  // way).
  void Stop();

  // "http://127.0.0.1:<port>/#t=<token>".
  std::string PageURL() const;

  // Whether a Host header value names this listener: 127.0.0.1 or localhost
  // (any case) with the listening port; without a port only when it is 80.
  static bool HostAllowed(const std::string& host, int port);

 private:
  struct Impl;

  std::string token_;
  std::map<std::string, Endpoint> routes_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Whether two texts are equal, in a time that does not depend on where they
// differ.
bool constantTimeEqual(const std::string& a, const std::string& b);

}  // namespace tallox
