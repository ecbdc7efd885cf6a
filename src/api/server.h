#pragma once
// The local HTTP API: a server on the loopback interface that hands out the
// embedded page and answers the JSON endpoints behind the access token.
//
// Conventions shared by every endpoint:
// - API paths match exactly and need the header X-Token with the token
//   (compared in constant time); a wrong or missing token gets 403 "forbidden".
// - An endpoint returns a JSON value (200) or an error (400 {"error": text});
//   answers carry Content-Type application/json and Cache-Control no-store,
//   and end with one line feed.
// - A request body is read through a 1 MiB limit ("http: request body too
//   large"), for a declared length and a chunked body alike.
// - Every other path is a static file of the embedded page (no token), or 404.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/result.h"

namespace httplib {
class Server;
}

namespace tallox {

// Largest request body an endpoint accepts.
inline constexpr size_t kMaxBody = 1 << 20;
// How much of an oversized body is still read (and dropped) so that the
// client receives the refusal.
inline constexpr size_t kMaxDrain = 32u << 20;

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
  explicit ApiServer(std::string token);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  const std::string& token() const { return token_; }

  // Adds an API path (exact match) before Listen.
  void route(const std::string& path, Endpoint ep);

  // Binds 127.0.0.1:port (0: the system chooses). Returns the port.
  // Errors: the system's ("address already in use"), or an invalid port text.
  Result<int> Listen(const std::string& port);

  // Serves on a task of its own; each connection gets a thread of its own.
  void Serve();

  // Stops serving and waits for the connections' tasks (tests; the program
  // never stops its server in an orderly way).
  void Stop();

  // "http://127.0.0.1:<port>/#t=<token>".
  std::string PageURL() const;

 private:
  void setup();

  std::string token_;
  std::unique_ptr<httplib::Server> svr_;
  std::map<std::string, Endpoint> routes_;
  std::thread thread_;
  int port_ = 0;
};

// Whether two texts are equal, in a time that does not depend on where they
// differ.
bool constantTimeEqual(const std::string& a, const std::string& b);

}  // namespace tallox
