#pragma once
// Socket addresses, "host:port" texts and name lookups' address lists: the part
// of the socket interface that Winsock and the POSIX systems share, used by the
// socket units of both layers.
#ifdef _WIN32
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/net.h"

namespace tallox::platform {

// Sixteen address bytes; an IPv4-mapped IPv6 address becomes the IPv4 one.
inline IPAddr ipFromV6Bytes(const uint8_t* b) {
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  IPAddr ip;
  if (std::memcmp(b, mapped, 12) == 0) {
    ip.v4 = true;
    std::memcpy(ip.bytes.data(), b + 12, 4);
    return ip;
  }
  ip.v4 = false;
  std::memcpy(ip.bytes.data(), b, 16);
  return ip;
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
  if (ss.ss_family == AF_INET) {
    IPAddr ip;
    ip.v4 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, 4);
    return ip;
  }
  return ipFromV6Bytes(
      reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr));
}

inline int portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

// The first IPv4 address of a lookup's answer, else its first IPv6 one.
inline std::optional<IPAddr> preferredAddress(const addrinfo* list) {
  std::optional<IPAddr> v4, v6;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof ss));
    IPAddr ip = fromSockaddr(ss);
    if (ip.v4 && !v4) v4 = ip;
    if (!ip.v4 && !v6) v6 = ip;
  }
  return v4 ? v4 : v6;
}

}  // namespace tallox::platform
