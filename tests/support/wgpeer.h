#pragma once
// The WireGuard test peer (tests/wg/peer: wireguard-go's device on gVisor's
// stack) as a child process on a loopback UDP port, with its home services
// (echo on 7, sink on 9, DNS on 53, TCP forwards) on its tunnel address.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/wg_keys.h"

namespace tallox::test {

// The program's path, built once (tests/wg/peer/build.sh) into the cache;
// empty when it cannot be built, with the reason in `why`.
std::string wgPeerBinary(std::string* why = nullptr);

class WgPeer {
 public:
  struct Options {
    std::string privHex, peerPubHex, pskHex;
    std::string allowed = "10.66.0.2/32";
    std::string addr = "10.66.0.1";
    std::vector<std::string> forwards;  // "1883=127.0.0.1:PORT"
    std::string dns;                    // "name=ip,…"
    std::string record;                 // a file for every datagram
    std::vector<std::string> extra;     // more arguments
    int port = 0;                       // 0: a free one
  };
  explicit WgPeer(Options opt);
  ~WgPeer();
  WgPeer(const WgPeer&) = delete;
  WgPeer& operator=(const WgPeer&) = delete;

  // Started and listening; otherwise why not.
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  int port() const { return opt_.port; }

  // The device's state text (the configuration protocol's "get").
  std::string state();
  // last_handshake_time_sec and _nsec as nanoseconds; 0 = never.
  int64_t lastHandshakeNanos();

  // Ends the process (its sessions are lost) and starts it again on the same
  // port.
  void stop();
  bool start();

 private:
  bool readLine(std::string& line, int timeoutMs);
  Options opt_;
  TempDir dir_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
  std::string problem_;
};

}  // namespace tallox::test
