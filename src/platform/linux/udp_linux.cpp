// UDP sockets and the lookup of UDP addresses on Linux.
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/format.h"
#include "platform/common/sockaddr.h"
#include "platform/udp.h"

namespace tallox::platform {

namespace {

// Wraps a nonblocking datagram socket plus an eventfd; Receive polls both, so Close can end a wait
// from another thread.
class LinuxUDP final : public UDPSocket {
 public:
  LinuxUDP(int fd, int wake, uint16_t port) : fd_(fd), wake_(wake), port_(port) {}
  ~LinuxUDP() override {
    Close();
    ::close(fd_);
    ::close(wake_);
  }

  Error Send(const UDPAddr& to, std::string_view datagram) override {
    if (closed_) return Error(kClosedText);
    sockaddr_storage ss;
    socklen_t len = toSockaddr(to.ip, to.port, ss);
    for (;;) {
      ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&ss), len);
      if (n >= 0) return {};
      if (errno == EINTR) continue;
      return Error(format("write udp %s: %s", to.String(), std::strerror(errno)));
    }
  }

  // Tries a nonblocking read first and polls only when nothing is queued, so a datagram already
  // waiting is returned without a system wait.
  Result<size_t> Receive(char* buf, size_t n, UDPAddr& from, Deadline d) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (closed_) return fail(kClosedText);
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      // With MSG_TRUNC the result is the datagram's full length even when it is longer than n, so
      // the min below reports only the bytes that fit in buf.
      ssize_t got =
          ::recvfrom(fd_, buf, n, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
      if (got >= 0) {
        from.ip = fromSockaddr(ss);
        from.port = static_cast<uint16_t>(portOf(ss));
        return std::min(static_cast<size_t>(got), n);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return fail(format("read udp: %s", std::strerror(errno)));
      }
      // -1: without a deadline, poll waits until data arrives or Close signals.
      int ms = -1;
      if (d) {
        // Rounded up so poll never wakes before the deadline: 1.2 ms left waits 2 ms. Longer waits
        // are capped at 1,000,000 ms and resumed by the loop.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now()).count();
        if (left <= 0) return fail(kTimeoutText);
        ms = left > 1000000 ? 1000000 : static_cast<int>(left);
      }
      // A timeout (r == 0) or an event loops back; the closed check, the read and the deadline
      // check then decide the outcome.
      int r = ::poll(fds, 2, ms);
      if (r < 0 && errno != EINTR) return fail(format("poll: %s", std::strerror(errno)));
    }
  }

  uint16_t LocalPort() const override { return port_; }

  void Close() override {
    // The exchange makes repeated calls a no-op.
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    // never drained: every later wait wakes at once
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  int fd_;
  int wake_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::string UDPAddr::String() const {
  return ip.v4 ? format("%s:%d", ip.String(), port) : format("[%s]:%d", ip.String(), port);
}

// A literal IP needs no lookup; otherwise getaddrinfo resolves the host alone, since the port was
// parsed already, and preferredAddress picks one result before the list is freed.
Result<UDPAddr> resolveUDP(const std::string& address) {
  std::string host, port;
  if (!splitHostPort(address, host, port)) return fail("missing port in address");
  std::optional<uint16_t> p = parsePort(port);
  if (!p) return fail(format("invalid port %q", port));
  if (auto ip = parseIP(host)) return UDPAddr{*ip, *p};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  int gai = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (gai != 0) {
    // EAI_SYSTEM means the cause is in errno rather than in the getaddrinfo code.
    std::string why = gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai);
    return fail(format("lookup %s: %s", host, why));
  }
  std::optional<IPAddr> ip = preferredAddress(list);
  ::freeaddrinfo(list);
  if (!ip) return fail(format("lookup %s: no address", host));
  return UDPAddr{*ip, *p};
}

Result<std::unique_ptr<UDPSocket>> openUDP(const IPAddr& peer) {
  // The socket's family follows the peer's, so sendto toward it matches.
  const int family = peer.v4 ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(format("listen udp: %s", std::strerror(errno)));
  sockaddr_storage ss{};
  ss.ss_family = static_cast<sa_family_t>(family);
  socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // The zeroed address is the wildcard address with port 0, so the kernel assigns a free port;
  // getsockname below reads that port back for LocalPort.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(format("listen udp: %s", std::strerror(err)));
  }
  // room for a burst of the tunnel's traffic
  int size = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_storage local{};
  socklen_t llen = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen);
  // The wake counter starts at 0 and is nonblocking; only Close writes to it.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return fail(format("eventfd: %s", std::strerror(err)));
  }
  return std::unique_ptr<UDPSocket>(new LinuxUDP(fd, wake, static_cast<uint16_t>(portOf(local))));
}

}  // namespace tallox::platform
