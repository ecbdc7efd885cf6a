#pragma once
// UDP sockets for the tunnel's transport, and the lookup of a "host:port"
// as a UDP address.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/net.h"

namespace tallox::platform {

// An IP address with a port.
struct UDPAddr {
  IPAddr ip;
  uint16_t port = 0;
  bool operator==(const UDPAddr&) const = default;
  // "a.b.c.d:port", "[v6]:port".
  std::string String() const;
};

// Resolves "host:port" ("[v6]:port" for an IPv6 literal) with the system's
// resolver, preferring IPv4. Errors: "missing port in address", the
// resolver's text ("Name or service not known").
Result<UDPAddr> resolveUDP(const std::string& address);

// A datagram socket bound to a port of its own. Send and Receive may run on
// two threads at once; Close wakes a waiting Receive.
class UDPSocket {
 public:
  virtual ~UDPSocket() = default;
  // Sends one datagram. Errors: the system's.
  virtual Error Send(const UDPAddr& to, std::string_view datagram) = 0;
  // Waits for one datagram (at most n bytes; a longer one is cut) until the
  // deadline. Errors: kTimeoutText, kClosedText after Close, the system's.
  virtual Result<size_t> Receive(char* buf, size_t n, UDPAddr& from, Deadline d) = 0;
  virtual uint16_t LocalPort() const = 0;
  virtual void Close() = 0;
};

// A socket of the family of `peer` on any local address and a port the system
// chooses. Errors: the system's.
Result<std::unique_ptr<UDPSocket>> openUDP(const IPAddr& peer);

}  // namespace tallox::platform
