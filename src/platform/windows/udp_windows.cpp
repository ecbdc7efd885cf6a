// UDP sockets and the lookup of UDP addresses on Windows (Winsock 2).
#include <winsock2.h>
// after winsock2.h
#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "platform/udp.h"
#include "platform/windows/sockets_windows.h"

namespace tallox::platform {

namespace {

// A wait for a datagram is cut into slices: a Close from another thread is
// seen within one slice (closesocket does not wake a select everywhere).
constexpr auto kSlice = std::chrono::milliseconds(100);

// A non-blocking datagram socket: Close only sets a flag, and a Receive waiting in select notices
// it within one slice.
class WindowsUDP final : public UDPSocket {
 public:
  WindowsUDP(SOCKET s, uint16_t port) : s_(s), port_(port) {}
  // The socket handle is released only here; Close alone leaves it open.
  ~WindowsUDP() override {
    Close();
    closesocket(s_);
  }

  // Fails at once after Close; sendto errors go through sockText with the destination in the text.
  Error Send(const UDPAddr& to, std::string_view datagram) override {
    if (closed_) return Error(kClosedText);
    sockaddr_storage ss;
    int len = toSockaddr(to.ip, to.port, ss);
    int n = sendto(s_, datagram.data(), static_cast<int>(datagram.size()), 0,
                   reinterpret_cast<sockaddr*>(&ss), len);
    if (n != SOCKET_ERROR) return {};
    return Error(format("write udp %s: %s", to.String(), sockText(WSAGetLastError())));
  }

  // Tries recvfrom and, on WSAEWOULDBLOCK, waits in select for one slice or the time left, then
  // tries again; an empty d waits without end.
  Result<size_t> Receive(char* buf, size_t n, UDPAddr& from, Deadline d) override {
    for (;;) {
      if (closed_) return fail(kClosedText);
      sockaddr_storage ss{};
      int len = sizeof ss;
      // recvfrom takes an int length, so a larger buffer is used only up to 0x7fffffff bytes.
      int got = recvfrom(s_, buf, static_cast<int>(std::min<size_t>(n, 0x7fffffff)), 0,
                         reinterpret_cast<sockaddr*>(&ss), &len);
      if (got != SOCKET_ERROR) {
        from.ip = fromSockaddr(ss);
        from.port = static_cast<uint16_t>(portOf(ss));
        return static_cast<size_t>(got);
      }
      int err = WSAGetLastError();
      if (err == WSAEMSGSIZE) {
        // a longer datagram: its first n bytes are in buf
        from.ip = fromSockaddr(ss);
        from.port = static_cast<uint16_t>(portOf(ss));
        // The rest of such a datagram is lost; the caller gets n as if it fit.
        return n;
      }
      if (err != WSAEWOULDBLOCK) return fail(format("read udp: %s", sockText(err)));
      auto slice = kSlice;
      if (d) {
        // ceil counts a partial millisecond as a whole one, so only a passed deadline times out;
        // with 250 ms left the slices are 100, 100 and 50 ms.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
        if (left.count() <= 0) return fail(kTimeoutText);
        slice = std::min(slice, left);
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s_, &set);
      // The slice in microseconds, 100 ms giving 100000; it never exceeds one second, so tv_sec
      // stays 0.
      timeval tv{0, static_cast<long>(slice.count() * 1000)};
      // select ignores its first argument on Windows; a timeout returns 0 and loops back to
      // recvfrom.
      if (select(0, &set, nullptr, nullptr, &tv) == SOCKET_ERROR) {
        int e = WSAGetLastError();
        // A select failing after Close is reported as closed, not as a select error.
        if (closed_) return fail(kClosedText);
        return fail(format("select: %s", sockText(e)));
      }
    }
  }

  uint16_t LocalPort() const override { return port_; }

  // Only marks the socket closed; the handle stays valid until the destructor.
  void Close() override { closed_ = true; }

 private:
  SOCKET s_;
  uint16_t port_;
  // Atomic because Close may come from another thread than Send or Receive.
  std::atomic<bool> closed_{false};
};

}  // namespace

std::string UDPAddr::String() const {
  return ip.v4 ? format("%s:%d", ip.String(), port) : format("[%s]:%d", ip.String(), port);
}

Result<UDPAddr> resolveUDP(const std::string& address) {
  startWinsock();
  std::string host, port;
  if (!splitHostPort(address, host, port)) return fail("missing port in address");
  std::optional<uint16_t> p = parsePort(port);
  if (!p) return fail(format("invalid port %q", port));
  // A literal IP skips the name lookup.
  if (auto ip = parseIP(host)) return UDPAddr{*ip, *p};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  // getaddrinfo's return code is passed to sockText like a Winsock error.
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
    return fail(format("lookup %s: %s", host, sockText(rc)));
  }
  // The answer list is reduced to one address before it is freed; no choice fails the lookup.
  std::optional<IPAddr> ip = preferredAddress(list);
  freeaddrinfo(list);
  if (!ip) return fail(format("lookup %s: no address", host));
  return UDPAddr{*ip, *p};
}

Result<std::unique_ptr<UDPSocket>> openUDP(const IPAddr& peer) {
  startWinsock();
  // The socket takes the family of the peer's address so it can send to that peer.
  const int family = peer.v4 ? AF_INET : AF_INET6;
  SOCKET s = socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return fail(format("listen udp: %s", sockText(WSAGetLastError())));
  // The zeroed address is the wildcard with port 0, so the system picks a free port on every
  // interface.
  sockaddr_storage ss{};
  ss.ss_family = static_cast<ADDRESS_FAMILY>(family);
  int len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = WSAGetLastError();
    closesocket(s);
    return fail(format("listen udp: %s", sockText(err)));
  }
  u_long on = 1;
  // Non-blocking mode lets Receive see WSAEWOULDBLOCK and wait in bounded slices instead of
  // blocking in recvfrom.
  ioctlsocket(s, FIONBIO, &on);
  // An ICMP "port unreachable" for an earlier datagram would otherwise make
  // the next receive fail with a reset: a peer that is not up yet is normal.
  BOOL report = FALSE;
  DWORD ignored = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
  // room for a burst of the tunnel's traffic
  int size = 1 << 20;
  // 1 << 20 is 1 MiB in each direction; a refusal of these sizes is not treated as an error.
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  sockaddr_storage local{};
  int llen = sizeof local;
  // The port the system chose is read back and kept for LocalPort.
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &llen);
  return std::unique_ptr<UDPSocket>(new WindowsUDP(s, static_cast<uint16_t>(portOf(local))));
}

}  // namespace tallox::platform
