// TCP connections with deadlines, addresses, ARP and the local server's
// loopback sockets on Windows (Winsock 2).
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "platform/net.h"
#include "platform/windows/sockets_windows.h"
#include "platform/windows/win_util.h"

namespace tallox::platform {

namespace {

// This undoes the int packing done in listenLoopback: the 32-bit value is widened through unsigned
// int back to a SOCKET.
SOCKET sockOf(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned int>(fd));
}

// Waits until the socket can be read (or written), the deadline passes or
// `closed` is set; a select in slices, so that a Close from another thread
// is seen within one slice even where the shutdown does not wake the wait.
Error waitFor(SOCKET s, bool forWrite, const Deadline& d, const std::atomic<bool>& closed) {
  // Slices of at most 100 ms bound how late a Close is noticed. With a deadline 250 ms away the
  // waits are 100, 100 and 50 ms, and the next pass then returns kTimeoutText.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  for (;;) {
    if (closed) return Error(kClosedText);
    auto slice = kSlice;
    if (d) {
      // Rounding up turns 0.4 ms left into 1 ms instead of 0, which would report a timeout before
      // the deadline had passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
      if (left.count() <= 0) return Error(kTimeoutText);
      slice = std::min(slice, left);
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // The exception set is watched as well because Windows reports a failed non-blocking connect
    // there rather than as writable. The wait then ends, and the caller finds the error itself.
    fd_set err;
    FD_ZERO(&err);
    FD_SET(s, &err);
    timeval tv{0, static_cast<long>(slice.count() * 1000)};
    // Winsock ignores the first argument. r is 0 when the slice runs out, and the loop then checks
    // closed and the deadline again.
    int r = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &err, &tv);
    if (r == SOCKET_ERROR) return Error("select: " + sockText(WSAGetLastError()));
    if (closed) return Error(kClosedText);
    if (r > 0) return {};
  }
}

// A connected non-blocking socket. Read and Write try the call first and wait only when Winsock
// says it would block. Close may come from another thread, so the closed flag and both deadlines
// are atomics.
class TcpConn final : public Conn {
 public:
  explicit TcpConn(SOCKET s) : s_(s) {}
  // Close does nothing the second time, so destroying an already closed connection only releases
  // the handle.
  ~TcpConn() override {
    Close();
    closesocket(s_);
  }

  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      if (closed_) return fail(kClosedText);
      // recv takes an int length, so a request is capped at 2^30 bytes; a shorter return still
      // counts as success.
      int got = recv(s_, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
      if (got > 0) return static_cast<size_t>(got);
      // A zero return is the peer's orderly close; it is reported as closed instead when our own
      // Close caused it.
      if (got == 0) return fail(closed_ ? kClosedText : kEOFText);
      int e = WSAGetLastError();
      if (e != WSAEWOULDBLOCK) {
        if (closed_) return fail(kClosedText);
        // A reset or abort by the peer is treated as the end of the stream, the same as EOF.
        if (e == WSAECONNRESET || e == WSAECONNABORTED) return fail(kEOFText);
        return fail("read: " + sockText(e));
      }
      if (Error err = waitFor(s_, false, deadline(readDl_), closed_)) return fail(err);
    }
  }

  Error Write(std::string_view bytes) override {
    size_t off = 0;
    while (off < bytes.size()) {
      if (closed_) return Error(kClosedText);
      // send may take fewer bytes than offered; off advances and the rest is sent again until
      // everything is out or an error ends the loop.
      int put = send(s_, bytes.data() + off,
                     static_cast<int>(std::min<size_t>(bytes.size() - off, 1 << 30)), 0);
      if (put > 0) {
        off += static_cast<size_t>(put);
        continue;
      }
      int e = WSAGetLastError();
      if (e != WSAEWOULDBLOCK) {
        return Error(closed_ ? std::string(kClosedText) : "write: " + sockText(e));
      }
      if (Error err = waitFor(s_, true, deadline(writeDl_), closed_)) return err;
    }
    return {};
  }

  void SetReadDeadline(Deadline d) override { store(readDl_, d); }
  void SetWriteDeadline(Deadline d) override { store(writeDl_, d); }

  void Close() override {
    if (closed_.exchange(true)) return;
    shutdown(s_, SD_BOTH);
  }

 private:
  static void store(std::atomic<int64_t>& slot, Deadline d) {
    // Zero in a slot means no deadline, so a real deadline whose tick count is 0 is stored as 1 to
    // keep it from vanishing.
    slot = d ? std::max<int64_t>(1, d->time_since_epoch().count()) : 0;
  }
  static Deadline deadline(const std::atomic<int64_t>& slot) {
    int64_t v = slot;
    if (v == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(v));
  }

  SOCKET s_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> readDl_{0};
  std::atomic<int64_t> writeDl_{0};
};

// Owns a socket until release hands it on; on any early return of dialTCP or localAddrTowards, the
// destructor closes it.
struct Sock {
  SOCKET s = INVALID_SOCKET;
  explicit Sock(SOCKET v) : s(v) {}
  ~Sock() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  SOCKET release() {
    SOCKET v = s;
    s = INVALID_SOCKET;
    return v;
  }
};

// Makes connect, recv and send return WSAEWOULDBLOCK instead of blocking, which TcpConn and
// dialTCP rely on to wait with deadlines.
void setNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

using SendArpFn = DWORD(WINAPI*)(ULONG, ULONG, PVOID, PULONG);

}  // namespace

std::string IPAddr::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IPAddr> parseIP(std::string_view text) {
  // Winsock must be started before inet_pton works.
  startWinsock();
  std::string s(text);
  IPAddr ip;
  // inet_pton of Windows takes the same forms as elsewhere, but no zone
  if (s.find('%') != std::string::npos) return std::nullopt;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  uint8_t b6[16];
  if (inet_pton(AF_INET6, s.c_str(), b6) != 1) return std::nullopt;
  return ipFromV6Bytes(b6);
}

Result<std::unique_ptr<Conn>> dialTCP(const std::string& address,
                                      std::chrono::milliseconds timeout) {
  startWinsock();
  // All address attempts share this one deadline rather than each getting the full timeout.
  const auto until = Clock::now() + timeout;
  std::string host, port;
  if (!splitHostPort(address, host, port)) {
    return fail(format("dial tcp %s: missing port in address", address));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be numeric; service names are not looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return fail(format("dial tcp %s: lookup %s: %s", address, host, sockText(rc)));
  }
  std::string last = "no address";
  // Nothing can close a socket still being dialed, so waitFor gets a flag that stays false.
  std::atomic<bool> never{false};
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    Sock s(socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP));
    if (s.s == INVALID_SOCKET) {
      last = "socket: " + sockText(WSAGetLastError());
      continue;
    }
    setNonBlocking(s.s);
    BOOL one = TRUE;
    setsockopt(s.s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // A non-blocking connect normally fails at once with WSAEWOULDBLOCK; a zero return means it
    // connected immediately and falls through to the return.
    if (connect(s.s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      int e = WSAGetLastError();
      if (e != WSAEWOULDBLOCK) {
        last = "connect: " + sockText(e);
        continue;
      }
      if (Error w = waitFor(s.s, true, until, never)) {
        last = w.message();
        break;  // the time is spent for every address
      }
      int err = 0;
      int len = sizeof err;
      // Becoming writable only means the attempt ended; SO_ERROR tells whether it succeeded, and a
      // refusal moves on to the next address.
      getsockopt(s.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      if (err != 0) {
        last = "connect: " + sockText(err);
        continue;
      }
    }
    freeaddrinfo(list);
    return std::unique_ptr<Conn>(new TcpConn(s.release()));
  }
  freeaddrinfo(list);
  return fail(format("dial tcp %s: %s", address, last));
}

Result<IPAddr> localAddrTowards(const IPAddr& host) {
  startWinsock();
  sockaddr_storage ss;
  // Connecting a UDP socket sends nothing; it only makes the system choose a route and local
  // address, which getsockname then reports, so any port serves.
  int len = toSockaddr(host, 9, ss);
  std::string target = host.v4 ? host.String() + ":9" : "[" + host.String() + "]:9";
  Sock s(socket(ss.ss_family, SOCK_DGRAM, IPPROTO_UDP));
  if (s.s == INVALID_SOCKET) {
    return fail(format("dial udp %s: socket: %s", target, sockText(WSAGetLastError())));
  }
  if (connect(s.s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return fail(format("dial udp %s: connect: %s", target, sockText(WSAGetLastError())));
  }
  sockaddr_storage local{};
  int llen = sizeof local;
  if (getsockname(s.s, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
    return fail(format("dial udp %s: getsockname: %s", target, sockText(WSAGetLastError())));
  }
  return fromSockaddr(local);
}

Result<std::string> neighbourMAC(const IPAddr& ip, std::chrono::milliseconds) {
  if (!ip.v4) return fail("IPv4 only");
  // SendARP of iphlpapi.dll, loaded by name; it waits for the answer itself
  static const SendArpFn sendArp = [] {
    HMODULE m = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m ? win::procOf<SendArpFn>(m, "SendARP") : nullptr;
  }();
  if (!sendArp) return fail(win::errorText(ERROR_PROC_NOT_FOUND));
  ULONG dest = 0;
  // The address bytes are already in network order, which is what SendARP expects for the
  // destination.
  std::memcpy(&dest, ip.bytes.data(), 4);
  // Two ULONGs give 8 bytes of room; len comes back as the bytes written, 6 for Ethernet, and the
  // result is cut to that length.
  ULONG mac[2] = {0, 0};
  ULONG len = 8;
  DWORD rc = sendArp(dest, 0, mac, &len);
  if (rc != NO_ERROR) return fail(win::errorText(rc));
  return std::string(reinterpret_cast<const char*>(mac), std::min<ULONG>(len, 8));
}

// --- the local server's loopback sockets

Result<Listener> listenLoopback(int port) {
  startWinsock();
  // The handle is not inheritable, so child processes started by the program never hold the
  // listening port.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(sockText(WSAGetLastError()));
  // On Windows SO_REUSEADDR would let another socket take a port in use:
  // the port is this program's alone instead.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system pick a free port; getsockname below reads back the port actually bound,
  // and that is the one returned.
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = WSAGetLastError();
    closesocket(s);
    return fail(sockText(err));
  }
  setNonBlocking(s);
  // Socket handles carry only 32 significant bits (as every kernel handle).
  return Listener{static_cast<int>(s), ntohs(addr.sin_port)};
}

void shutdownSocket(int fd) {
  shutdown(sockOf(fd), SD_BOTH);
}

void setNoDelay(int fd) {
  BOOL one = TRUE;
  setsockopt(sockOf(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

int pendingBytes(int fd) {
  u_long n = 0;
  // A failed query reads as 0, the same as no bytes waiting.
  return ioctlsocket(sockOf(fd), FIONREAD, &n) == 0 ? static_cast<int>(n) : 0;
}

void closeSocket(int fd) {
  closesocket(sockOf(fd));
}

}  // namespace tallox::platform
