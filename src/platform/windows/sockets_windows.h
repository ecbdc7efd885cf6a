#pragma once
// Winsock helpers shared by the socket units of the Windows layer: start-up
// and error texts (socket addresses: platform/common/sockaddr.h).
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <string>

#include "platform/common/sockaddr.h"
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

}  // namespace tallox::platform
