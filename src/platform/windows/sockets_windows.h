#pragma once
// Winsock helpers shared by the socket units of the Windows layer: start-up,
// error texts, socket addresses and "host:port" texts.
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "platform/net.h"
#include "platform/windows/win_util.h"

namespace tallox::platform {

// Winsock is started once for the process and never stopped.
inline void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// The text of a Winsock error, in the words the other systems use where the
// callers compare them.
inline std::string sockText(int err) {
  if (err == WSAECONNREFUSED) return "connection refused";
  if (err == WSAETIMEDOUT) return kTimeoutText;
  if (err == WSAENETUNREACH) return "network is unreachable";
  if (err == WSAEHOSTUNREACH) return "no route to host";
  return win::errorText(static_cast<DWORD>(err));
}

// Splits "host:port" / "[host]:port"; false without a port or with a bare
// IPv6 host.
inline bool splitHostPort(const std::string& address, std::string& host, std::string& port) {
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
    if (host.find(':') != std::string::npos) return false;
  }
  return !port.empty();
}

inline int toSockaddr(const IPAddr& ip, int port, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (ip.v4) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<u_short>(port));
    std::memcpy(&sa->sin_addr, ip.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
  sa->sin6_family = AF_INET6;
  sa->sin6_port = htons(static_cast<u_short>(port));
  std::memcpy(&sa->sin6_addr, ip.bytes.data(), 16);
  return sizeof(sockaddr_in6);
}

inline IPAddr fromSockaddr(const sockaddr_storage& ss) {
  IPAddr ip;
  if (ss.ss_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, 4);
    return ip;
  }
  const auto* a6 =
      reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr);
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a6, mapped, 12) == 0) {
    std::memcpy(ip.bytes.data(), a6 + 12, 4);
    return ip;
  }
  ip.v4 = false;
  std::memcpy(ip.bytes.data(), a6, 16);
  return ip;
}

inline int portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace tallox::platform
