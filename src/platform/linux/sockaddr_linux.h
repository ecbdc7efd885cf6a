/*
 * Converts between IPAddr and the kernel's socket address structures, and splits address text into
 * host and port. toSockaddr fills a sockaddr_storage for calls such as bind and sendto, while
 * fromSockaddr and portOf read back what recvfrom or getsockname wrote. Going out, the family
 * follows IPAddr::v4; coming in, it follows ss_family, and any family other than AF_INET is read
 * as IPv6.
 */
#pragma once
// Socket addresses and "host:port" texts, shared by the socket units.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/net.h"

namespace tallox::platform {

// Splits "host:port" / "[host]:port"; false without a port or with a bare
// IPv6 host.
inline bool splitHostPort(const std::string& address, std::string& host, std::string& port) {
  // Bracketed form: "[::1]:53" gives host "::1" and port "53"; "[::1]" alone has no "]:" and
  // fails.
  if (!address.empty() && address[0] == '[') {
    size_t end = address.find("]:");
    if (end == std::string::npos) return false;
    host = address.substr(1, end - 1);
    port = address.substr(end + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    // The last colon splits, so an unbracketed IPv6 text such as "::1:53" leaves colons in the
    // host and fails.
    if (host.find(':') != std::string::npos) return false;
  }
  // An empty host passes, e.g. ":53"; an empty port, e.g. "a:", fails.
  return !port.empty();
}

inline socklen_t toSockaddr(const IPAddr& ip, int port, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (ip.v4) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sa->sin_addr, ip.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
  sa->sin6_family = AF_INET6;
  sa->sin6_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&sa->sin6_addr, ip.bytes.data(), 16);
  return sizeof(sockaddr_in6);
}

inline IPAddr fromSockaddr(const sockaddr_storage& ss) {
  IPAddr ip;
  if (ss.ss_family == AF_INET) {
    ip.v4 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, 4);
    return ip;
  }
  const auto& a6 = reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr;
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) comes back as plain IPv4, taken from its last
  // four bytes.
  if (std::memcmp(a6.s6_addr, mapped, 12) == 0) {
    ip.v4 = true;
    std::memcpy(ip.bytes.data(), a6.s6_addr + 12, 4);
    return ip;
  }
  ip.v4 = false;
  std::memcpy(ip.bytes.data(), a6.s6_addr, 16);
  return ip;
}

inline int portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace tallox::platform
