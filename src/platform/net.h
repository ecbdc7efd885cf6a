#pragma once
// Loopback TCP sockets of the local server.
#include "core/result.h"

namespace tallox::platform {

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
