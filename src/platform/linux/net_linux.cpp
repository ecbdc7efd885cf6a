// TCP connections with deadlines, addresses, the neighbour table and the
// local server's loopback sockets on Linux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/format.h"
#include "platform/common/sockaddr.h"
#include "platform/net.h"

namespace tallox::platform {

namespace {

// Text for an errno value; every caller passes errno straight after the failing call, before
// anything can change it.
std::string sysText(int err) {
  return std::strerror(err);
}

// Milliseconds until the deadline for poll: -1 without one, 0 when passed.
int pollWait(const Deadline& d) {
  // Without a deadline, poll waits indefinitely (-1).
  if (!d) return -1;
  // Rounds up, so a deadline 0.3 ms away gives 1 ms rather than 0, which waitFor would treat as
  // already passed.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap of 1,000,000 ms keeps the int cast from overflowing; waitFor polls again after a
  // capped wait until the real deadline.
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// A Conn over a connected TCP socket that uses non-blocking send and recv plus poll, so deadlines
// for each direction and a Close from another thread can end a blocked Read or Write. Every wait
// polls the eventfd wake_ alongside the socket, and Close signals it.
class TcpConn final : public Conn {
 public:
  // eventfd can fail (wake_ < 0); waits then poll only the socket, and Close reaches them only
  // through the socket's shutdown.
  TcpConn(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TcpConn() override {
    // Close acts only on its first call, so running it again here after an explicit Close does
    // nothing more.
    Close();
    ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  // Returns as soon as any bytes arrive (at most n) and does not fill the buffer. When no data is
  // ready it waits for readability; the read deadline is reread before each wait, so a new
  // SetReadDeadline applies from the next wait on.
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      if (closed_) return fail(kClosedText);
      ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
      if (got > 0) return static_cast<size_t>(got);
      // recv returns 0 at end of stream; this is reported as closed instead when our own Close
      // caused it through shutdown.
      if (got == 0) return fail(closed_ ? kClosedText : kEOFText);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // After Close, errors from the shut-down socket are reported with the closed text rather
        // than the system's text.
        return fail(closed_ ? std::string(kClosedText) : "read: " + sysText(errno));
      }
      // On timeout or close, waitFor's error is returned; otherwise the loop tries recv again.
      if (Error e = waitFor(POLLIN, deadline(readDl_))) return fail(e);
    }
  }

  // Sends all of bytes or returns an error, in which case some prefix may already have been sent;
  // an empty view returns success at once. MSG_NOSIGNAL makes a vanished peer an EPIPE error
  // instead of a SIGPIPE.
  Error Write(std::string_view bytes) override {
    size_t off = 0;
    while (off < bytes.size()) {
      if (closed_) return Error(kClosedText);
      ssize_t put =
          ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put > 0) {
        off += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Error(closed_ ? std::string(kClosedText) : "write: " + sysText(errno));
      }
      // The write deadline is reread before each wait, so SetWriteDeadline from another thread
      // applies from the next full send buffer.
      if (Error e = waitFor(POLLOUT, deadline(writeDl_))) return e;
    }
    return {};
  }

  // Deadlines are stored in atomics so they can be changed from a thread other than the one
  // reading or writing.
  void SetReadDeadline(Deadline d) override { store(readDl_, d); }
  void SetWriteDeadline(Deadline d) override { store(writeDl_, d); }

  void Close() override {
    // exchange lets only the first call act; later calls return at once.
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    if (wake_ >= 0) {
      uint64_t one = 1;
      // the counter is never drained: every later wait wakes at once
      (void)!::write(wake_, &one, sizeof one);
    }
  }

 private:
  // Deadlines as steady-clock ticks; 0 = none.
  static void store(std::atomic<int64_t>& slot, Deadline d) {
    // A deadline at or before tick 0 is stored as 1, so it is not taken for "none" and still
    // counts as a deadline.
    slot = d ? std::max<int64_t>(1, d->time_since_epoch().count()) : 0;
  }
  static Deadline deadline(const std::atomic<int64_t>& slot) {
    int64_t v = slot;
    if (v == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(v));
  }

  // Waits until fd_ reports any of events (or an error or hangup, which poll always reports),
  // until the deadline passes, or until Close. Success means only that the caller should retry its
  // I/O.
  Error waitFor(short events, const Deadline& d) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (closed_) return Error(kClosedText);
      int ms = pollWait(d);
      // A passed deadline fails before polling; without a deadline, ms is -1 and never 0.
      if (ms == 0 && d) return Error(kTimeoutText);
      int r = ::poll(fds, wake_ >= 0 ? 2 : 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Error("poll: " + sysText(errno));
      // Checked again after poll, so a Close during the wait takes precedence over any socket
      // readiness that the shutdown caused.
      if (closed_) return Error(kClosedText);
      // The poll timed out; because pollWait may have capped the wait, only a deadline that has
      // really passed ends it.
      if (r == 0) {
        if (d && Clock::now() >= *d) return Error(kTimeoutText);
        continue;
      }
      if (fds[0].revents) return {};
    }
  }

  // The connected socket, owned by this object and closed in the destructor.
  int fd_;
  int wake_;
  // Set once by Close and checked before and after every wait.
  std::atomic<bool> closed_{false};
  // Steady-clock tick counts, where 0 means no deadline (see store).
  std::atomic<int64_t> readDl_{0};
  std::atomic<int64_t> writeDl_{0};
};

// Owns a descriptor for the length of a scope and closes it on exit unless release hands it on; -1
// means none.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// One entry of the neighbour table.
struct Neighbour {
  // True when the kernel state marks the entry as usable and a hardware address is present.
  bool complete = false;
  // The hardware address as raw bytes, not as text.
  std::string lladdr;
};

// Reads the IPv4 neighbour table through rtnetlink. nullopt when the table
// cannot be read that way.
std::optional<std::vector<std::pair<IPAddr, Neighbour>>> netlinkNeighbours() {
  Fd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (s.fd < 0) return std::nullopt;
  // With a 500 ms receive timeout, a kernel that does not answer makes recv fail, and the caller
  // then falls back to /proc.
  timeval tv{0, 500000};
  ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr nh;
    ndmsg nd;
  } req{};
  // A dump request for all IPv4 neighbours; the answer is a series of RTM_NEWNEIGH messages over
  // one or more recv calls, ended by NLMSG_DONE.
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
  req.nh.nlmsg_type = RTM_GETNEIGH;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = 1;
  req.nd.ndm_family = AF_INET;
  // A zero nl_pid addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::nullopt;
  }
  std::vector<std::pair<IPAddr, Neighbour>> out;
  // Reads 32 KiB per recv; a larger dump arrives in further datagrams, which the outer loop reads.
  std::vector<char> buf(32768);
  for (;;) {
    ssize_t n = ::recv(s.fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // An error or an empty read makes the whole table unreadable, and the entries gathered so far
    // are dropped.
    if (n <= 0) return std::nullopt;
    size_t len = static_cast<size_t>(n);
    // NLMSG_OK and NLMSG_NEXT walk the messages packed into this datagram, shrinking len as they
    // go.
    for (auto* nh = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(nh, len);
         nh = NLMSG_NEXT(nh, len)) {
      if (nh->nlmsg_type == NLMSG_DONE) return out;
      if (nh->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (nh->nlmsg_type != RTM_NEWNEIGH) continue;
      auto* nd = static_cast<ndmsg*>(NLMSG_DATA(nh));
      if (nd->ndm_family != AF_INET) continue;
      // The attributes follow the ndmsg header, so their length is the message length minus that
      // header.
      int attrLen = static_cast<int>(nh->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
      std::optional<IPAddr> dst;
      Neighbour nb;
      for (auto* rta =
               reinterpret_cast<rtattr*>(reinterpret_cast<char*>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
           RTA_OK(rta, attrLen); rta = RTA_NEXT(rta, attrLen)) {
        size_t plen = RTA_PAYLOAD(rta);
        // Only a 4-byte destination is taken as an IPv4 address.
        if (rta->rta_type == NDA_DST && plen == 4) {
          IPAddr ip;
          std::memcpy(ip.bytes.data(), RTA_DATA(rta), 4);
          dst = ip;
        } else if (rta->rta_type == NDA_LLADDR) {
          nb.lladdr.assign(static_cast<const char*>(RTA_DATA(rta)), plen);
        }
      }
      // States in which the kernel holds a usable hardware address; entries in other states, such
      // as incomplete or failed, do not count as complete.
      constexpr uint16_t kUsable =
          NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
      nb.complete = (nd->ndm_state & kUsable) != 0 && !nb.lladdr.empty();
      // Entries without a destination are dropped; entries that are not complete are kept with
      // complete set to false.
      if (dst) out.emplace_back(*dst, nb);
    }
  }
}

// The same from /proc/net/arp: "IP address  HW type  Flags  HW address  Mask  Device".
std::vector<std::pair<IPAddr, Neighbour>> procNeighbours() {
  std::vector<std::pair<IPAddr, Neighbour>> out;
  // A file that cannot be read gives an empty table, because the first getline already fails.
  std::ifstream in("/proc/net/arp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string ipText, hwType, flags, hw;
    // Rows with fewer than four fields are skipped; Mask and Device are never read.
    if (!(fields >> ipText >> hwType >> flags >> hw)) continue;
    auto ip = parseIP(ipText);
    if (!ip || !ip->v4) continue;
    Neighbour nb;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    // hw is colon-separated hex pairs: for "aa:bb:cc:dd:ee:ff", i runs 0, 3, …, 15 and each pair
    // becomes one byte, giving 6 bytes.
    for (size_t i = 0; i + 1 < hw.size(); i += 3) {
      nb.lladdr.push_back(static_cast<char>(std::strtoul(hw.substr(i, 2).c_str(), nullptr, 16)));
    }
    nb.complete = (f & 0x2) != 0 && !nb.lladdr.empty();  // ATF_COM
    out.emplace_back(*ip, nb);
  }
  return out;
}

}  // namespace

std::string IPAddr::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IPAddr> parseIP(std::string_view text) {
  // inet_pton needs a NUL-terminated string, hence the copy; IPv4 text is tried first, and
  // anything else must parse as IPv6.
  std::string s(text);
  IPAddr ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  uint8_t b6[16];
  if (::inet_pton(AF_INET6, s.c_str(), b6) != 1) return std::nullopt;
  return ipFromV6Bytes(b6);
}

// Resolves "host:port" (the port must be numeric because of AI_NUMERICSERV) and tries each
// resolved address in turn with a non-blocking connect under one shared deadline. The first
// address that connects becomes a TcpConn; otherwise the text of the last failure is returned.
Result<std::unique_ptr<Conn>> dialTCP(const std::string& address,
                                      std::chrono::milliseconds timeout) {
  // One deadline covers the whole dial; each address waits only for the time that is left.
  const auto until = Clock::now() + timeout;
  std::string host, port;
  if (!splitHostPort(address, host, port)) {
    return fail(format("dial tcp %s: missing port in address", address));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    // With EAI_SYSTEM, the reason is in errno.
    std::string why = gai == EAI_SYSTEM ? sysText(errno) : ::gai_strerror(gai);
    return fail(format("dial tcp: lookup %s: %s", host, why));
  }
  std::string last = "no address";
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    Fd s(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) {
      last = "socket: " + sysText(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int r = ::connect(s.fd, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS is the usual answer to a non-blocking connect; any other error fails only this
    // address.
    if (r != 0 && errno != EINPROGRESS) {
      last = "connect: " + sysText(errno);
      continue;
    }
    if (r != 0) {
      pollfd pfd{s.fd, POLLOUT, 0};
      int got;
      do {
        // Writability marks the end of the connect attempt, whether it succeeded or failed;
        // pollWait gives the time left, which is 0 once the deadline has passed.
        got = ::poll(&pfd, 1, pollWait(until));
      } while (got < 0 && errno == EINTR);
      if (got == 0) {
        last = kTimeoutText;
        // Once the time is used up, no further addresses are tried.
        break;  // the time is spent for every address
      }
      // The outcome of the asynchronous connect is read from SO_ERROR.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (got < 0 || err != 0) {
        last = "connect: " + sysText(got < 0 ? errno : err);
        continue;
      }
    }
    ::freeaddrinfo(list);
    // release hands the descriptor to the TcpConn, so the Fd guard does not close it.
    return std::unique_ptr<Conn>(new TcpConn(s.release()));
  }
  ::freeaddrinfo(list);
  return fail(format("dial tcp %s: %s", address, last));
}

// Finds the local address the routing table would use to reach host: connecting a UDP socket sends
// nothing but picks the route and the source address, which getsockname then reports. Port 9 is
// only there to complete the address.
Result<IPAddr> localAddrTowards(const IPAddr& host) {
  sockaddr_storage ss;
  socklen_t len = toSockaddr(host, 9, ss);
  // IPv6 text is put in brackets so the port stays separate in error messages.
  std::string target = host.v4 ? host.String() + ":9" : format("[%s]:9", host.String());
  Fd s(::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return fail(format("dial udp %s: socket: %s", target, sysText(errno)));
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return fail(format("dial udp %s: connect: %s", target, sysText(errno)));
  }
  sockaddr_storage local{};
  socklen_t llen = sizeof local;
  if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
    return fail(format("dial udp %s: getsockname: %s", target, sysText(errno)));
  }
  return fromSockaddr(local);
}

// Returns the raw hardware address bytes of an IPv4 host on the local network. After a probe, it
// rereads the neighbour table every 25 ms until a complete entry appears or wait runs out; the
// table is read at least once, even when wait is zero.
Result<std::string> neighbourMAC(const IPAddr& ip, std::chrono::milliseconds wait) {
  if (!ip.v4) return fail("IPv4 only");
  // the loopback network has no hardware addresses
  if (ip.bytes[0] == 127) return fail(format("no reply from %s", ip.String()));
  const auto until = Clock::now() + wait;
  // The probe: a datagram to the discard port makes the system resolve the
  // host's hardware address (the datagram itself is of no interest).
  {
    sockaddr_storage ss;
    socklen_t len = toSockaddr(ip, 9, ss);
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // If the socket fails, the probe is skipped, but the table may still hold the host from
    // earlier traffic.
    if (s.fd >= 0) {
      char zero = 0;
      (void)::sendto(s.fd, &zero, 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
    }
  }
  for (;;) {
    auto table = netlinkNeighbours();
    // /proc/net/arp is the fallback whenever rtnetlink fails.
    if (!table) table = procNeighbours();
    for (const auto& [dst, nb] : *table) {
      // Only a complete entry counts; one still being resolved is checked again on the next round.
      if (dst == ip && nb.complete) return nb.lladdr;
    }
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return fail(format("no reply from %s", ip.String()));
}

// --- the local server's loopback sockets

Result<Listener> listenLoopback(int port) {
  // Listens only on 127.0.0.1. Port 0 lets the system choose a port, and getsockname reads back
  // the port actually bound, which Listener carries.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  int one = 1;
  // a fixed port can be taken again while old connections linger
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // SOMAXCONN is the system's usual backlog (the kernel caps it at
  // net.core.somaxconn): a burst of connections waits instead of being lost
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close can change it.
    int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  return Listener{fd, ntohs(addr.sin_port)};
}

void shutdownSocket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int pendingBytes(int fd) {
  int n = 0;
  // Returns the number of bytes waiting to be read, or 0 when the query fails.
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void closeSocket(int fd) {
  ::close(fd);
}

}  // namespace tallox::platform
