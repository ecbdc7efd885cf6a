/*
 * Speaks HTTP/1.1 to a loopback server over a plain socket and parses the answers it gets back,
 * and also reads thread counts and resident memory from /proc. parseAnswers splits a byte stream
 * into answers by calling parseOne again and again; parseOne needs the whole header block and a
 * body whose length is given by Content-Length. RawConn owns the socket and keeps in buf_ any
 * bytes it has received but not yet used. answers() leaves a partial answer there, and the next
 * read() or answers() starts from it, so the two calls can be mixed without losing bytes.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tallox::test {

namespace {

// Only ASCII A to Z are folded, so header names match without regard to case and without depending
// on the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// One answer at the start of `bytes`: its length, or 0 when incomplete.
size_t parseOne(std::string_view bytes, RawAnswer& out) {
  // The blank line that ends the head must be present; without it nothing is parsed, and 0 means
  // more bytes are needed.
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  std::string_view head = bytes.substr(0, end);
  size_t lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  // The status line must start with HTTP/ and have at least 12 characters, so that characters 9 to
  // 11 exist; in "HTTP/1.1 200 OK" they are "200". A malformed start also returns 0, which callers
  // treat as an incomplete answer.
  if (status.substr(0, 5) != "HTTP/" || status.size() < 12) return 0;
  out = RawAnswer{};
  out.status = std::atoi(std::string(status.substr(9, 3)).c_str());
  // When the head holds only a status line, pos starts at its end and the header loop is skipped.
  size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      // A later header with the same lower-cased name replaces an earlier one; lines without a
      // colon are ignored.
      out.headers[lower(std::string(line.substr(0, colon)))] = std::string(v);
    }
    pos = e + 2;
  }
  // Without Content-Length the body is empty, so the bytes after the head start the next answer.
  size_t length = 0;
  if (auto it = out.headers.find("content-length"); it != out.headers.end()) {
    length = std::strtoull(it->second.c_str(), nullptr, 10);
  }
  // Example: with the head ending at 40 and Content-Length 5, 49 bytes are needed; with fewer, 0
  // is returned and the partly filled out is thrown away by the caller.
  if (bytes.size() < end + 4 + length) return 0;
  out.body = std::string(bytes.substr(end + 4, length));
  return end + 4 + length;
}

}  // namespace

std::vector<RawAnswer> parseAnswers(std::string_view bytes, std::string* rest) {
  std::vector<RawAnswer> all;
  for (;;) {
    RawAnswer a;
    size_t n = parseOne(bytes, a);
    if (n == 0) break;
    all.push_back(std::move(a));
    bytes.remove_prefix(n);
  }
  // rest holds the unparsed tail, which may be a partial answer; answers() keeps it in buf_.
  if (rest) *rest = std::string(bytes);
  return all;
}

RawConn::RawConn(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // If socket or connect fails, fd_ stays -1, and ok() reports that.
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConn::RawConn(RawConn&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) {
  // The moved-from object gets -1, so only one destructor closes the socket.
  o.fd_ = -1;
}

RawConn& RawConn::operator=(RawConn&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    buf_ = std::move(o.buf_);
    o.fd_ = -1;
  }
  return *this;
}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, so
    // the test process survives; a partial send loops on the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConn::shutdownWrite() {
  ::shutdown(fd_, SHUT_WR);
}

std::string RawConn::read(int idleMs, size_t maxBytes) {
  // Starts from the bytes answers() left over, so nothing received earlier is lost.
  std::string out = std::move(buf_);
  buf_.clear();
  char chunk[65536];
  while (out.size() < maxBytes) {
    pollfd p{fd_, POLLIN, 0};
    // idleMs bounds each single wait, not the whole read: a peer that sends one byte per interval
    // keeps the loop going until maxBytes.
    int r = ::poll(&p, 1, idleMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 means the peer closed; a negative result other than EINTR also ends the
    // read.
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

std::vector<RawAnswer> RawConn::answers(size_t count, int idleMs) {
  std::string got = std::move(buf_);
  buf_.clear();
  char chunk[65536];
  for (;;) {
    std::string rest;
    // Each pass parses the whole gathered text again from the start, so earlier answers are
    // counted again, and the loop ends as soon as the total reaches count.
    auto all = parseAnswers(got, &rest);
    if (all.size() >= count) {
      // Only the unparsed tail is kept; any answers parsed beyond count are returned as well, not
      // kept for later.
      buf_ = rest;
      return all;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, idleMs);
    if (r < 0 && errno == EINTR) continue;
    // On a timeout or a close, the answers complete so far are returned, perhaps fewer than count,
    // and the other received bytes are not kept in buf_.
    if (r <= 0) return all;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    got.append(chunk, static_cast<size_t>(n));
  }
}

bool RawConn::closedWithin(int ms) {
  // A single deadline covers the whole wait, unlike read(), so arriving data does not extend it.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    pollfd p{fd_, POLLIN, 0};
    // Once the deadline has passed, poll gets 0, which still notices an end of stream that is
    // already queued.
    int r = ::poll(&p, 1, static_cast<int>(std::max<long>(left, 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    // Data that arrives before the close is read into chunk and dropped, then the loop waits
    // again.
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Both 0 (end of stream) and an error such as a reset count as closed.
    if (n <= 0) return true;
  }
}

std::string request(const std::string& method, const std::string& target, int port,
                    const std::string& headers, const std::optional<std::string>& body) {
  // Host always comes first. Caller headers must end in CRLF themselves, since only the blank line
  // is added after them.
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\n" + headers;
  // Content-Length is added whenever a body is given, even an empty one, which gives 0.
  if (body) r += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  r += "\r\n";
  if (body) r += *body;
  return r;
}

int threadCount() {
  return threadCount(static_cast<int>(::getpid()));
}

int threadCount(int pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Each entry under /proc/<pid>/task is one thread.
    ++n;
  }
  // Gives -1 only when the listing fails before any entry is read; an error partway through gives
  // the count so far.
  return ec && n == 0 ? -1 : n;
}

long residentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the spaces after "VmRSS:" and stops at the unit, leaving only the number.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace tallox::test
