// Records the handshakes of our device with a real WireGuard peer (the test
// peer of tests/wg/peer) into tests/data/wg/exchange.txt, which the unit test
// recorded_test.cpp replays without the peer:
//   initiator  we start: our initiation, the peer's response, our ICMP echo
//              request, the peer's echo reply
//   responder  the peer starts: its initiation, our response, its first
//              transport message (a keep-alive)
// Our side runs on a fixed clock with fixed randomness (support/wg_exchange.h),
// so that the replay makes the same messages. Usage:
//   build/tests/tallox_wg_record tests/data/wg/exchange.txt
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/udp.h"
#include "support/wg_exchange.h"
#include "support/wgpeer.h"
#include "wg/device.h"
#include "wg/noise.h"

using namespace tallox;
using namespace tallox::test;

namespace {

struct Log {
  std::vector<Recorded> lines;
  void add(const std::string& scenario, const std::string& dir, std::string_view bytes) {
    lines.push_back({scenario, dir, std::string(bytes)});
  }
};

// Feeds what arrives on the socket into the device until `done` or 10 s.
bool pumpUntil(platform::UDPSocket& sock, wg::Device& dev, const std::string& scenario, Log& log,
               const std::function<bool()>& done) {
  const auto until = platform::Clock::now() + std::chrono::seconds(10);
  std::string buf(65536, '\0');
  while (!done()) {
    if (platform::Clock::now() >= until) return false;
    platform::UDPAddr from;
    auto n = sock.Receive(buf.data(), buf.size(), from,
                          platform::Clock::now() + std::chrono::milliseconds(200));
    if (!n) continue;
    log.add(scenario, "in", std::string_view(buf.data(), *n));
    dev.Receive(std::string_view(buf.data(), *n), from);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  Log log;
  const std::string echoPayload = "tallox recorded exchange";

  {  // initiator: our device starts
    WgPeer::Options o;
    o.privHex = exchangeHome().privHex;
    o.peerPubHex = exchangeOurs().pubHex;
    WgPeer peer(o);
    if (!peer.ok()) {
      std::fprintf(stderr, "%s\n", peer.problem().c_str());
      return 1;
    }
    auto sock = platform::openUDP(*platform::parseIP("127.0.0.1"));
    if (!sock) return 1;
    std::vector<std::string> delivered;
    wg::Device dev(exchangeHooks(
        [&](const wg::UDPAddr& to, std::string_view b) {
          log.add("initiator", "out", b);
          (void)(*sock)->Send(to, b);
        },
        [&](std::string_view p) { delivered.emplace_back(p); }));
    if (dev.IpcSet(exchangeConfig("127.0.0.1:" + std::to_string(peer.port())))) return 1;
    dev.Up();
    dev.SendPacket(icmpEcho(0x7a11, 1, echoPayload, false, "10.66.0.2", "10.66.0.1"));
    if (!pumpUntil(**sock, dev, "initiator", log, [&] { return !delivered.empty(); })) {
      std::fprintf(stderr, "no echo reply\n");
      return 1;
    }
  }

  {  // responder: the peer starts, towards our socket
    auto sock = platform::openUDP(*platform::parseIP("127.0.0.1"));
    if (!sock) return 1;
    WgPeer::Options o;
    o.privHex = exchangeHome().privHex;
    o.peerPubHex = exchangeOurs().pubHex;
    o.extra = {"-endpoint", "127.0.0.1:" + std::to_string((*sock)->LocalPort()), "-keepalive", "1"};
    WgPeer peer(o);
    if (!peer.ok()) {
      std::fprintf(stderr, "%s\n", peer.problem().c_str());
      return 1;
    }
    wg::Device dev(exchangeHooks(
        [&](const wg::UDPAddr& to, std::string_view b) {
          log.add("responder", "out", b);
          (void)(*sock)->Send(to, b);
        },
        [](std::string_view) {}));
    if (dev.IpcSet(exchangeConfig(""))) return 1;
    dev.Up();
    if (!pumpUntil(**sock, dev, "responder", log,
                   [&] { return dev.stats().lastHandshakeWall != 0; })) {
      std::fprintf(stderr, "no handshake with the peer as initiator\n");
      return 1;
    }
  }

  std::ofstream out(argv[1], std::ios::trunc);
  out << "# Handshakes of our device with wireguard-go 0.0.20220316 (Debian), recorded by\n"
         "# tests/wg/record_exchange.cpp; replayed by tests/unit/wg/recorded_test.cpp.\n"
         "# scenario, direction seen from our side, datagram in hexadecimal\n";
  for (const Recorded& r : log.lines) {
    out << r.scenario << ' ' << r.dir << ' '
        << wg::toHex(wg::Bytes(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()))
        << '\n';
  }
  std::printf("%zu datagrams recorded\n", log.lines.size());
  return 0;
}
