#pragma once
// Network facilities: byte-stream connections with deadlines, TCP dialling,
// IP addresses, the local address towards a host and the hardware address of
// a host on the local network; the loopback sockets of the local server.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tallox::platform {

using Clock = std::chrono::steady_clock;
// A point in time after which a blocked read or write gives up; none = wait
// without limit.
using Deadline = std::optional<Clock::time_point>;

// Error texts of the connections, matched by callers that tell the cases
// apart: a deadline passed, the peer closed the stream, the connection was
// closed on this side.
inline constexpr const char* kTimeoutText = "i/o timeout";
inline constexpr const char* kEOFText = "EOF";
inline constexpr const char* kClosedText = "use of closed network connection";

// A byte stream (a TCP connection, or one through a tunnel). Read and Write
// may run on two threads at once; Close may be called from any thread and
// wakes both.
class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at least one and at most n bytes. Errors: kEOFText when the peer
  // ended the stream, kTimeoutText after the read deadline, kClosedText after
  // Close, the system's otherwise.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Writes all bytes. Errors: kTimeoutText after the write deadline (some bytes
  // may be out then), kClosedText after Close, the system's otherwise.
  virtual Error Write(std::string_view bytes) = 0;
  // Deadlines for the reads and writes from now on, also for one in progress
  // at its next wait.
  virtual void SetReadDeadline(Deadline d) = 0;
  virtual void SetWriteDeadline(Deadline d) = 0;
  // Ends the connection; idempotent.
  virtual void Close() = 0;
};

// An IPv4 or IPv6 address. An IPv4 address is held as itself even when it was
// written in the IPv6 form ::ffff:a.b.c.d.
struct IPAddr {
  bool v4 = true;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four

  bool operator==(const IPAddr&) const = default;
  // "192.168.1.10", "fd00::5".
  std::string String() const;
};

// Parses an IP address written in its usual text form (no zone, no port);
// nullopt for anything else, such as a host name.
std::optional<IPAddr> parseIP(std::string_view text);

// Splits "host:port" or "[host]:port" (an IPv6 literal in brackets); false
// without a port, or for a bare IPv6 address, whose colons leave the port
// unclear.
bool splitHostPort(const std::string& address, std::string& host, std::string& port);

// A port number in decimal, 0–65535; nullopt for anything else.
std::optional<uint16_t> parsePort(const std::string& port);

// Opens a TCP connection to "host:port" ("[v6]:port" for an IPv6 literal; a
// host name is resolved first), waiting at most `timeout` in all. Errors in
// the form "dial tcp <address>: <reason>" ("connection refused", "i/o timeout",
// the resolver's text for an unknown name).
Result<std::unique_ptr<Conn>> dialTCP(const std::string& address,
                                      std::chrono::milliseconds timeout);

// The local address from which this PC would reach `host` (a UDP socket
// connected towards its port 9; no packet is sent). Errors: the system's,
// such as "network is unreachable" when no route leads there.
Result<IPAddr> localAddrTowards(const IPAddr& host);

// The hardware address of an IPv4 host on a local network, as the system
// learns it: a probe packet towards the host makes the system ask for it,
// then its neighbour table is read until the entry is complete or `wait`
// has passed. Returns the raw address bytes (6 for Ethernet; another length
// for other kinds of link). Errors: the system's; "no reply from <ip>" when
// the table has no complete entry in time.
Result<std::string> neighbourMAC(const IPAddr& ip, std::chrono::milliseconds wait);

// --- the local server's loopback sockets

struct Listener {
  int fd = -1;
  int port = 0;
};

// A listening TCP socket on 127.0.0.1:port (0: the system chooses a free
// port) with the system's usual backlog, non-blocking and closed on exec.
// Errors: the system's text ("Address already in use").
Result<Listener> listenLoopback(int port);

// Ends both directions of a connected socket at once, so that the code
// waiting on it sees the end; the socket's owner still closes it.
void shutdownSocket(int fd);

// Turns off the coalescing of small writes on a connected socket.
void setNoDelay(int fd);

// Bytes that have arrived on a connected socket and wait to be read.
int pendingBytes(int fd);

void closeSocket(int fd);

}  // namespace tallox::platform
