#pragma once
// A raw TCP connection to a loopback HTTP server, for requests that no
// well-behaved client would send: pipelined, half-closed, trickled, endless.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallox::test {

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Every complete answer at the start of a byte stream (bodies by
// Content-Length); `rest` receives what follows them.
std::vector<RawAnswer> parseAnswers(std::string_view bytes, std::string* rest = nullptr);

class RawConn {
 public:
  // Connects to 127.0.0.1:port; ok() tells whether it worked.
  explicit RawConn(int port);
  ~RawConn();
  RawConn(RawConn&& o) noexcept;
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  RawConn& operator=(RawConn&& o) noexcept;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends all bytes; false when the peer closed or reset the connection.
  bool send(std::string_view bytes);
  // Ends the sending direction; answers can still be read.
  void shutdownWrite();
  // Reads until the peer closes, or `idleMs` pass without data, or `maxBytes`
  // have come.
  std::string read(int idleMs, size_t maxBytes = 64u << 20);
  // Reads until `count` complete answers have come, the peer closes, or
  // `idleMs` pass without data.
  std::vector<RawAnswer> answers(size_t count, int idleMs);
  // Whether the peer has closed (end of stream or reset) within `ms` (0:
  // already); data that comes first is dropped.
  bool closedWithin(int ms);

 private:
  int fd_ = -1;
  std::string buf_;
};

// A request text: method, target, the Host "127.0.0.1:<port>", extra header
// lines (each ending in CRLF), and a body with its Content-Length when given.
std::string request(const std::string& method, const std::string& target, int port,
                    const std::string& headers = "",
                    const std::optional<std::string>& body = std::nullopt);

// Threads of this process now.
int threadCount();
// Threads of another process, or -1.
int threadCount(int pid);
// Resident memory of a process in KiB, or -1.
long residentKiB(int pid);

}  // namespace tallox::test
