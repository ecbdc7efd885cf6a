// The built-in tunnel against a real WireGuard peer (Debian's wireguard-go
// on gVisor's stack, tests/wg/peer) on a loopback UDP port, with a Mosquitto
// broker behind it: the publisher's discovery and figures through the
// tunnel, 10 MB echoed intact, a restarted peer, a wrong key, a name through
// the tunnel's DNS, and the rekey and reject timers on a clock moved ahead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/i18n.h"
#include "ha/ha.h"
#include "support/broker.h"
#include "support/desk_store.h"
#include "support/wgpeer.h"
#include "tracker/tracker.h"
#include "wg/tunnel.h"

namespace tallox {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using test::TestKeys;
using test::WgPeer;

const TestKeys kOurs = TestKeys::fromSeed(1);
const TestKeys kHome = TestKeys::fromSeed(2);
const TestKeys kStranger = TestKeys::fromSeed(3);

// A clock that runs with the real one and jumps ahead when told.
struct MovableClock {
  std::shared_ptr<std::atomic<int64_t>> ahead = std::make_shared<std::atomic<int64_t>>(0);
  wg::DeviceClock clock() const {
    auto a = ahead;
    auto sys = wg::DeviceClock::system();
    return {[a, sys] { return sys.mono() + a->load(); },
            [a, sys] { return sys.wall() + a->load(); }};
  }
  void jump(std::chrono::seconds s) { *ahead += s.count() * 1'000'000'000LL; }
};

std::string confText(const TestKeys& peerKeys, int port, const std::string& more = "") {
  return "[Interface]\nPrivateKey = " + kOurs.privB64 +
         "\nAddress = 10.66.0.2/32\nDNS = 10.66.0.1\n" + more +
         "[Peer]\nPublicKey = " + peerKeys.pubB64 +
         "\nEndpoint = 127.0.0.1:" + std::to_string(port) + "\nAllowedIPs = 10.66.0.0/24\n";
}

// Writes `data` on one thread while reading the echo on this one; true when
// every byte came back in order.
::testing::AssertionResult echoes(platform::Conn& c, const std::string& data) {
  c.SetReadDeadline(Clock::now() + 60s);
  c.SetWriteDeadline(Clock::now() + 60s);
  Error writeErr;
  std::thread writer([&] {
    for (size_t at = 0; at < data.size() && !writeErr; at += 65536) {
      writeErr = c.Write(std::string_view(data).substr(at, 65536));
    }
  });
  std::string back;
  back.reserve(data.size());
  std::vector<char> buf(65536);
  std::string readErr;
  while (back.size() < data.size()) {
    auto n = c.Read(buf.data(), buf.size());
    if (!n) {
      readErr = n.error().message();
      break;
    }
    back.append(buf.data(), *n);
  }
  writer.join();
  if (writeErr) return ::testing::AssertionFailure() << "write: " << writeErr.message();
  if (!readErr.empty()) {
    return ::testing::AssertionFailure() << "read after " << back.size() << " bytes: " << readErr;
  }
  if (back != data) return ::testing::AssertionFailure() << "the echo differs";
  return ::testing::AssertionSuccess();
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class WGInterop : public test::DeskStoreTest {
 protected:
  void SetUp() override {
    DeskStoreTest::SetUp();
    std::string why;
    if (test::wgPeerBinary(&why).empty()) GTEST_FAIL() << why;
    ASSERT_TRUE(broker.ok()) << broker.log();
    WgPeer::Options o;
    o.privHex = kHome.privHex;
    o.peerPubHex = kOurs.pubHex;
    o.forwards = {"1883=127.0.0.1:" + std::to_string(broker.port())};
    o.dns = "broker.home=10.66.0.1";
    peer = std::make_unique<WgPeer>(o);
    ASSERT_TRUE(peer->ok()) << peer->problem();
  }

  std::unique_ptr<wg::Tunnel> tunnel(const TestKeys& peerKeys = kHome) {
    auto conf = parseWGConf(confText(peerKeys, peer->port()));
    EXPECT_TRUE(conf) << conf.error().message();
    wg::TunnelOptions opt;
    opt.clock = clock.clock();
    auto t = wg::startTunnel(*conf, "key", opt);
    EXPECT_TRUE(t) << t.error().message();
    return t ? std::move(*t) : nullptr;
  }

  test::Broker broker;
  std::unique_ptr<WgPeer> peer;
  MovableClock clock;
};

TEST_F(WGInterop, TenMegabytesEchoedIntact) {
  auto t = tunnel();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->endpoint(), "127.0.0.1:" + std::to_string(peer->port()));
  auto c = t->Dial(Clock::now() + 15s, "10.66.0.1:7");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_GT(t->LastHandshake(), 0);
  EXPECT_NEAR(static_cast<double>(t->LastHandshake()), static_cast<double>(nowUnix()), 5);
  EXPECT_TRUE(echoes(**c, randomBytes(10 << 20, 7)));
  (*c)->Close();
  // both sides counted the traffic
  const wg::DeviceStats s = t->Stats();
  EXPECT_GT(s.txBytes, 10u << 20);
  EXPECT_GT(s.rxBytes, 10u << 20);
  EXPECT_NE(peer->state().find("last_handshake_time_sec="), std::string::npos);
  EXPECT_GT(peer->lastHandshakeNanos(), 0);
}

TEST_F(WGInterop, PublisherSendsDiscoveryAndFiguresThroughTheTunnel) {
  Tracker tr(*st, [] { return nowUnix(); });
  PublisherLimits l;
  l.tunnelDial = 15s;
  Publisher pub(*st, tr, nowUnix, l);  // the built-in tunnel
  HAConfig c = st->GetHAConfig();
  c.Enabled = true;
  c.Host = "10.66.0.1";
  c.Port = 1883;
  c.Mode = "wg";
  c.WGConf = confText(kHome, peer->port());
  ASSERT_FALSE(st->SaveHAConfig(c, false, false));
  pub.cycle(false);
  HAStatus s = pub.Status();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  EXPECT_EQ(s.Via, "WireGuard");
  ASSERT_GE(s.Log.size(), 3u);
  EXPECT_EQ(s.Log[0].substr(10), "WireGuard: startuji tunel na 127.0.0.1:" +
                                     std::to_string(peer->port()) + " (adresa 10.66.0.2) …");
  EXPECT_EQ(s.Log[1].substr(10), "WireGuard: připojuji 10.66.0.1:1883 přes tunel …");
  EXPECT_EQ(s.Log[2].substr(10, 26), "WireGuard: tunel OK (hands");
  auto retained = test::retainedMessages("127.0.0.1", broker.port(), "#");
  size_t configs = 0;
  for (const auto& [topic, payload] : retained) configs += topic.rfind("homeassistant/", 0) == 0;
  EXPECT_EQ(configs, 19u);
  EXPECT_EQ(retained["tallox/desk/status"], "offline");
  EXPECT_NE(retained["tallox/desk/state"].find("\"scope\""), std::string::npos);

  // the broker named, resolved through the tunnel's DNS server: a new key,
  // so a new connection and a new tunnel
  c.Host = "broker.home";
  ASSERT_FALSE(st->SaveHAConfig(c, false, false));
  pub.cycle(true);
  s = pub.Status();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  size_t loggedIn = 0;
  for (const std::string& line : s.Log) {
    loggedIn += line.substr(10) == "MQTT: přihlášeno na broker.home:1883 (WireGuard)";
  }
  EXPECT_EQ(loggedIn, 1u);

  // exit: "offline" through the tunnel, then the tunnel closes
  tr.Start(false);
  pub.cycle(true);
  EXPECT_EQ(test::retainedMessages("127.0.0.1", broker.port(),
                                   "tallox/desk/status")["tallox/desk/status"],
            "online");
  pub.Stop();
  EXPECT_EQ(test::retainedMessages("127.0.0.1", broker.port(),
                                   "tallox/desk/status")["tallox/desk/status"],
            "offline");
  tr.Stop();
}

TEST_F(WGInterop, AWrongPeerKeyGivesNoHandshakeAndTheDialFailsAtItsDeadline) {
  auto t = tunnel(kStranger);
  ASSERT_TRUE(t);
  const auto start = Clock::now();
  auto c = t->Dial(start + 2s, "10.66.0.1:7");
  ASSERT_FALSE(c);
  EXPECT_GE(Clock::now() - start, 2s);
  EXPECT_EQ(c.error().message(), "dial tcp 10.66.0.1:7: i/o timeout");
  EXPECT_EQ(t->LastHandshake(), 0);
  EXPECT_EQ(peer->lastHandshakeNanos(), 0);
  t->Close();

  // through the publisher: the tunnel is closed and the Part's message shown
  Tracker tr(*st, [] { return nowUnix(); });
  PublisherLimits l;
  l.tunnelDial = 2s;
  Publisher pub(*st, tr, nowUnix, l);
  HAConfig cfg = st->GetHAConfig();
  cfg.Enabled = true;
  cfg.Host = "10.66.0.1";
  cfg.Port = 1883;
  cfg.Mode = "wg";
  cfg.WGConf = confText(kStranger, peer->port());
  ASSERT_FALSE(st->SaveHAConfig(cfg, false, false));
  // the page and the tracker do not wait on the tunnel: while the cycle
  // dials, the status answers "connecting" and a wake-up is queued
  std::atomic<bool> done{false};
  std::thread cycle([&] {
    pub.cycle(false);
    done = true;
  });
  bool sawConnecting = false;
  while (!done) {
    sawConnecting |= pub.Status().State == "connecting";
    pub.Kick();
    std::this_thread::sleep_for(10ms);
  }
  cycle.join();
  EXPECT_TRUE(sawConnecting);
  HAStatus s = pub.Status();
  EXPECT_EQ(s.State, "error");
  EXPECT_EQ(s.Msg, "WireGuard: domácí server neodpovídá (žádný handshake s 127.0.0.1:" +
                       std::to_string(peer->port()) +
                       "). Zkontroluj, že je peer ve WGDashboardu zapnutý, klíče a Endpoint.");
}

TEST_F(WGInterop, ARestartedPeerIsHandshakenAgain) {
  auto t = tunnel();
  ASSERT_TRUE(t);
  {
    auto c = t->Dial(Clock::now() + 15s, "10.66.0.1:7");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_TRUE(echoes(**c, "before the restart"));
  }
  const int64_t first = t->LastHandshake();
  const uint64_t initiations = t->Stats().initiationsSent;
  // the peer forgets its session; ours still holds the old one
  peer->stop();
  ASSERT_TRUE(peer->start()) << peer->problem();
  Result<std::unique_ptr<platform::Conn>> c = fail("not dialled");
  std::thread dial([&] { c = t->Dial(Clock::now() + 30s, "10.66.0.1:7"); });
  // data sent without an answer for 15 s asks for a new handshake
  std::this_thread::sleep_for(500ms);
  clock.jump(16s);
  dial.join();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(echoes(**c, "after the restart"));
  EXPECT_GT(t->Stats().initiationsSent, initiations);
  EXPECT_GT(t->LastHandshake(), first);
}

TEST_F(WGInterop, RekeyAfterTwoMinutesAndNoOldKeysAfterThree) {
  auto t = tunnel();
  ASSERT_TRUE(t);
  auto c = t->Dial(Clock::now() + 15s, "10.66.0.1:7");
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(echoes(**c, "first session"));
  const int64_t ours = t->LastHandshake();
  const int64_t theirs = peer->lastHandshakeNanos();
  EXPECT_EQ(t->Stats().initiationsSent, 1u);

  // 121 s later the next data still goes, and a new handshake follows it;
  // the peer takes one initiation per 20 ms of its own (unmoved) clock
  std::this_thread::sleep_for(100ms);
  clock.jump(121s);
  ASSERT_TRUE(echoes(**c, "at 121 s"));
  for (int i = 0; i < 100 && t->LastHandshake() == ours; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(echoes(**c, "second session"));
  EXPECT_EQ(t->Stats().initiationsSent, 2u);
  EXPECT_GE(t->LastHandshake(), ours + 121);
  EXPECT_GT(peer->lastHandshakeNanos(), theirs) << "the peer took the new handshake";

  // 181 s after that handshake its keys are dead: the data waits for a third
  std::this_thread::sleep_for(100ms);
  clock.jump(181s);
  ASSERT_TRUE(echoes(**c, "third session"));
  EXPECT_EQ(t->Stats().initiationsSent, 3u) << "one initiation, answered at once";
  EXPECT_GE(t->LastHandshake(), ours + 121 + 181);
}

TEST_F(WGInterop, AnEndpointNameIsResolvedOnceAtTheStart) {
  std::string text = confText(kHome, peer->port());
  text.replace(text.find("Endpoint = 127.0.0.1:"), 21, "Endpoint = localhost:");
  auto conf = parseWGConf(text);
  ASSERT_TRUE(conf) << conf.error().message();
  EXPECT_EQ(conf->Endpoint, "localhost:" + std::to_string(peer->port()));
  auto t = wg::startTunnel(*conf, "key");
  ASSERT_TRUE(t) << t.error().message();
  const std::string resolved = "127.0.0.1:" + std::to_string(peer->port());
  EXPECT_EQ((*t)->endpoint(), resolved);
  EXPECT_NE((*t)->State().find("\nendpoint=" + resolved + "\n"), std::string::npos);
  auto c = (*t)->Dial(Clock::now() + 15s, "10.66.0.1:7");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(echoes(**c, "through a named endpoint"));
}

TEST_F(WGInterop, NamesThroughTheTunnelsDNS) {
  auto t = tunnel();
  ASSERT_TRUE(t);
  auto ip = t->Resolve("broker.home", Clock::now() + 10s);
  ASSERT_TRUE(ip) << ip.error().message();
  EXPECT_EQ(ip->String(), "10.66.0.1");
  auto c = t->Dial(Clock::now() + 15s, "BROKER.home.:1883");
  ASSERT_TRUE(c) << c.error().message();
  (*c)->Close();
  for (const char* lang : {"cs", "en"}) {
    setLang(lang);
    auto bad = t->Dial(Clock::now() + 10s, "nothing.home:1883");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              std::string(lang) == "cs"
                  ? "WireGuard: nelze přeložit nothing.home přes DNS tunelu – použij IP adresu"
                  : "WireGuard: can't resolve nothing.home via the tunnel's DNS – use an IP "
                    "address");
  }
  resetLangForTest();
}

}  // namespace
}  // namespace tallox
