// The built-in tunnel side by side with a pair of wireguard-go peers on this
// machine. A home peer (tests/wg/peer: wireguard-go on gVisor's stack, with
// a Mosquitto broker behind it) is measured against, once from our tunnel
// and once from a second wireguard-go peer (the same program in its client
// mode), each with a fresh home peer on loopback:
//   handshake  a fresh device brought up until the first TCP connection
//              through it is established (the handshake, then TCP's own)
//   publish    round trip of a small MQTT publish with QoS 1 until its PUBACK
//   bulk       bytes per second of one TCP stream into the home peer's sink
// Prints the figures of both and the ratios ours / wireguard-go (for times,
// above 1 is slower; for throughput, below 1 is slower). See README.md.
//   wg_compare [--rounds N] [--publishes N] [--bulk-mib N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "ha/mqtt.h"
#include "support/broker.h"
#include "support/wgpeer.h"
#include "wg/tunnel.h"

using namespace tallox;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const test::TestKeys kOurs = test::TestKeys::fromSeed(21);
const test::TestKeys kHome = test::TestKeys::fromSeed(22);

struct Figures {
  std::vector<double> handshakeMs, publishUs;
  double bulkMiBs = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// A failure ends the run through main, so that the broker and the peers
// that the run started are stopped on the way.
struct Failure {
  std::string what;
};
[[noreturn]] void die(const std::string& what) {
  throw Failure{what};
}

std::unique_ptr<test::WgPeer> homePeer(const test::Broker& broker) {
  test::WgPeer::Options o;
  o.privHex = kHome.privHex;
  o.peerPubHex = kOurs.pubHex;
  o.forwards = {"1883=127.0.0.1:" + std::to_string(broker.port())};
  auto p = std::make_unique<test::WgPeer>(o);
  if (!p->ok()) die("home peer: " + p->problem());
  return p;
}

Figures ours(const test::Broker& broker, int rounds, int publishes, size_t bulk) {
  auto home = homePeer(broker);
  auto conf = parseWGConf("[Interface]\nPrivateKey = " + kOurs.privB64 +
                          "\nAddress = 10.66.0.2/32\n[Peer]\nPublicKey = " + kHome.pubB64 +
                          "\nEndpoint = 127.0.0.1:" + std::to_string(home->port()) +
                          "\nAllowedIPs = 10.66.0.0/24\n");
  if (!conf) die(conf.error().message());
  Figures f;
  auto dial = [](wg::Tunnel& t, const char* addr) {
    auto c = t.Dial(platform::Clock::now() + 10s, addr);
    if (!c) die(c.error().message());
    return std::shared_ptr<platform::Conn>(std::move(*c));
  };
  for (int i = 0; i < rounds; ++i) {
    // the home peer takes one initiation per 20 ms
    std::this_thread::sleep_for(60ms);
    const auto t0 = Clock::now();
    auto t = wg::startTunnel(*conf, "bench");
    if (!t) die(t.error().message());
    auto c = dial(**t, "10.66.0.1:7");
    f.handshakeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    c->Close();
    (*t)->Close();
  }
  std::this_thread::sleep_for(60ms);
  auto t = wg::startTunnel(*conf, "bench");
  if (!t) die(t.error().message());
  {
    auto c = dial(**t, "10.66.0.1:1883");
    auto cli = mqttConnect(c, "tallox-bench", "", "", std::nullopt, 60s);
    if (!cli) die(cli.error().message());
    for (int i = 0; i < publishes + 10; ++i) {
      const auto t0 = Clock::now();
      if (Error e = (*cli)->Publish("bench/rtt", "x", false, true)) die(e.message());
      // the first ones warm up
      if (i >= 10) {
        f.publishUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    }
    (*cli)->Close();
  }
  {
    auto c = dial(**t, "10.66.0.1:9");
    c->SetReadDeadline(platform::Clock::now() + 120s);
    c->SetWriteDeadline(platform::Clock::now() + 120s);
    const auto t0 = Clock::now();
    std::string hdr(8, '\0');
    for (int i = 0; i < 8; ++i)
      hdr[static_cast<size_t>(i)] = static_cast<char>(bulk >> (56 - 8 * i));
    if (Error e = c->Write(hdr)) die(e.message());
    const std::string chunk(64 << 10, 'b');
    for (size_t left = bulk; left > 0;) {
      const size_t n = std::min(left, chunk.size());
      if (Error e = c->Write(std::string_view(chunk).substr(0, n))) die(e.message());
      left -= n;
    }
    std::string got;
    char buf[8];
    while (got.size() < 8) {
      auto n = c->Read(buf, 8 - got.size());
      if (!n) die(n.error().message());
      got.append(buf, *n);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    f.bulkMiBs = static_cast<double>(bulk) / (1 << 20) / secs;
    c->Close();
  }
  (*t)->Close();
  return f;
}

Figures theirs(const test::Broker& broker, int rounds, int publishes, size_t bulk) {
  auto home = homePeer(broker);
  std::string why;
  const std::string bin = test::wgPeerBinary(&why);
  const std::string cmd = bin + " -bench -private " + kOurs.privHex + " -peer " + kHome.pubHex +
                          " -endpoint 127.0.0.1:" + std::to_string(home->port()) +
                          " -addr 10.66.0.2 -allowed 10.66.0.0/24 -rounds " +
                          std::to_string(rounds) + " -publishes " + std::to_string(publishes) +
                          " -bulk " + std::to_string(bulk);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) die("cannot run the client peer");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) die("the client peer failed: " + out);
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded()) die("the client peer answered: " + out);
  Figures f;
  f.handshakeMs = j["handshake_ms"].get<std::vector<double>>();
  f.publishUs = j["publish_us"].get<std::vector<double>>();
  f.bulkMiBs = j["bulk_bytes"].get<double>() / (1 << 20) / j["bulk_seconds"].get<double>();
  return f;
}

}  // namespace

int run(int argc, char** argv) {
  int rounds = 20, publishes = 500;
  size_t bulkMiB = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (k == "--publishes") publishes = std::atoi(argv[i + 1]);
    if (k == "--bulk-mib") bulkMiB = static_cast<size_t>(std::atoi(argv[i + 1]));
  }
  test::Broker broker;
  if (!broker.ok()) die("no broker: " + broker.log());
  std::string why;
  if (test::wgPeerBinary(&why).empty()) die(why);
  const size_t bulk = bulkMiB << 20;

  const Figures go = theirs(broker, rounds, publishes, bulk);
  const Figures we = ours(broker, rounds, publishes, bulk);

  std::printf("%-42s %12s %14s %8s\n", "", "built-in", "wireguard-go", "ratio");
  auto row = [](const char* name, double a, double b) {
    std::printf("%-42s %12.2f %14.2f %8.2f\n", name, a, b, b > 0 ? a / b : 0);
  };
  row("handshake + TCP connect, median ms", median(we.handshakeMs), median(go.handshakeMs));
  row("handshake + TCP connect, p90 ms", quantile(we.handshakeMs, 0.9),
      quantile(go.handshakeMs, 0.9));
  row("MQTT publish QoS 1 round trip, median us", median(we.publishUs), median(go.publishUs));
  row("MQTT publish QoS 1 round trip, p90 us", quantile(we.publishUs, 0.9),
      quantile(go.publishUs, 0.9));
  row("bulk TCP into the home peer, MiB/s", we.bulkMiBs, go.bulkMiBs);
  std::printf("(%d fresh devices, %d publishes, %zu MiB; ratio = built-in / wireguard-go)\n",
              rounds, publishes, bulkMiB);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "wg_compare: %s\n", f.what.c_str());
    return 1;
  }
}
