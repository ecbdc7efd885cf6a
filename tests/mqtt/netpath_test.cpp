// The network path in network namespaces made by the test (the binary runs in
// one of its own through tests/support/netns-run): this PC at 192.168.77.10
// on a veth link to a peer namespace that holds the broker at 192.168.77.1
// with a known MAC, and behind it the network 10.9.9.0/24. Home, work (the
// same /24 with another device), away, no route, and a network change while
// connected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "api/api.h"
#include "core/i18n.h"
#include "ha/ha.h"
#include "platform/net.h"
#include "store/store.h"
#include "support/broker.h"
#include "support/desk_store.h"
#include "support/program.h"
#include "tracker/tracker.h"

namespace tallox {
namespace {

using namespace std::chrono_literals;
using test::at;

const char* kMAC = "02:00:00:ab:77:01";

// Runs a shell command; its standard error on failure.
std::string sh(const std::string& cmd, const test::TempDir& tmp) {
  // Standard error goes to one file in the suite's folder, overwritten by each call and read only
  // when the command failed.
  auto err = tmp / "sh.err";
  auto rc = test::runToEnd({"/bin/sh", "-c", cmd}, {}, err, 20000);
  // An empty result means success, so callers test it with empty() or compare it to "".
  if (rc && *rc == 0) return "";
  return cmd + ": " + test::readFile(err);
}

// The namespaces, the link and the broker, made once for the suite.
struct Net {
  test::TempDir tmp;
  // The sleeping unshare process is what the veth end and every nsenter call refer to by its pid;
  // the peer namespace lasts only while it runs.
  std::unique_ptr<test::Program> holder;  // keeps the peer namespace alive
  std::unique_ptr<test::Broker> broker;
  std::string pid;
  // Holds the first failure of the set-up, so that every test reports it through SetUp instead of
  // working on a half-built network.
  std::string problem;

  std::string inPeer(const std::string& cmd) { return "nsenter -t " + pid + " -n " + cmd; }

  // The steps run in order: the holder, a wait until it is in its own namespace, the link
  // commands, then the broker.
  Net() {
    holder = std::make_unique<test::Program>(
        std::vector<std::string>{"/usr/bin/unshare", "-n", "/bin/sleep", "3600"},
        std::map<std::string, std::string>{}, tmp / "holder.err");
    pid = std::to_string(holder->pid());
    // the holder is in its namespace once its net link differs from ours
    for (int i = 0; i < 200; ++i) {
      // Polls at most 200 times, 10 ms apart; if the links never differ, the loop ends silently
      // and the ip commands below fail into problem.
      if (sh("test \"$(readlink /proc/" + pid + "/ns/net)\" != \"$(readlink /proc/self/ns/net)\"",
             tmp)
              .empty()) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    for (const std::string& cmd : {
             std::string("ip link set lo up"),
             "ip link add va type veth peer name vb netns " + pid,
             std::string("ip addr add 192.168.77.10/24 dev va"),
             std::string("ip link set va up"),
             inPeer("ip link set lo up"),
             inPeer(std::string("ip link set vb address ") + kMAC),
             inPeer("ip addr add 192.168.77.1/24 dev vb"),
             inPeer("ip addr add 10.9.9.1/24 dev lo"),
             inPeer("ip link set vb up"),
             std::string("ip route add 10.9.9.0/24 via 192.168.77.1"),
         }) {
      problem = sh(cmd, tmp);
      // Stops at the first failure and leaves broker unset; tests stop at the assertion on problem
      // before they touch it.
      if (!problem.empty()) return;
    }
    test::Broker::Options o;
    o.host = "0.0.0.0";
    o.prefix = {"/usr/bin/nsenter", "-t", pid, "-n"};
    broker = std::make_unique<test::Broker>(o);
    if (!broker->ok()) problem = "broker: " + broker->log();
    if (problem.empty() && !test::waitAccepting("192.168.77.1", broker->port(), 10s)) {
      problem = "the broker does not answer on 192.168.77.1";
    }
  }
  ~Net() {
    // The broker is stopped before the holder, the process that keeps its namespace.
    broker.reset();
    holder.reset();
  }
};

// Shared by every test of the suite; it stays null when the binary is not in a namespace of its
// own.
Net* net = nullptr;

class NetPath : public test::DeskStoreTest {
 protected:
  // Only in a namespace of its own: the set-up changes the network it runs in.
  static bool ownNamespace() {
    const char* v = std::getenv("TALLOX_NETNS");
    return v && std::string(v) == "own";
  }
  static void SetUpTestSuite() {
    // Outside its own namespace no Net is made, and SetUp skips before it asserts on net.
    if (ownNamespace()) net = new Net;
  }
  static void TearDownTestSuite() {
    delete net;
    net = nullptr;
  }
  void SetUp() override {
    // Both skips come before the assertions, so a run without namespaces skips the suite instead
    // of failing it.
    if (const char* why = std::getenv("TALLOX_NETNS_UNAVAILABLE")) {
      GTEST_SKIP() << "no network namespace of its own for this test (" << why << ")";
    }
    if (!ownNamespace()) {
      GTEST_SKIP() << "not in a network namespace of its own: run it through "
                      "tests/support/netns-run (ctest does)";
    }
    ASSERT_TRUE(net);
    ASSERT_EQ(net->problem, "");
    DeskStoreTest::SetUp();
    // The tracker and the publisher both read the fixture's now, so a test moves their clock by
    // changing that field.
    tr = std::make_unique<Tracker>(*st, [this] { return now; });
    PublisherLimits l;
    l.directDial = 3s;
    pub = std::make_unique<Publisher>(
        *st, *tr, [this] { return now; }, l);
  }
  void TearDown() override {
    pub.reset();
    tr.reset();
    // A skipped SetUp never reached DeskStoreTest::SetUp, so st may be null here.
    if (st) DeskStoreTest::TearDown();
    // One test switches to English; resetting here keeps the next test in the default language
    // even if that test failed midway.
    resetLangForTest();
  }
  // Starts from the stored configuration so other fields are kept; the port is always the suite
  // broker's.
  HAConfig cfg(const std::string& host, const std::string& mode, const std::string& mac = "") {
    HAConfig c = st->GetHAConfig();
    c.Enabled = true;
    c.Host = host;
    c.Port = net->broker->port();
    c.Mode = mode;
    c.HomeMAC = mac;
    return c;
  }
  // SaveHAConfig returns a failure value, so false means the save went through.
  void save(const HAConfig& c) { ASSERT_FALSE(st->SaveHAConfig(c, false, false)); }
  std::vector<std::string> log() {
    std::vector<std::string> out;
    // Drops a fixed ten-character prefix of each log line so the tests compare the remaining text.
    for (const auto& l : pub->Status().Log) out.push_back(l.substr(10));
    return out;
  }

  int64_t now = at(2025, 3, 12, 15);
  std::unique_ptr<Tracker> tr;
  std::unique_ptr<Publisher> pub;
};

TEST_F(NetPath, HomeIsLearntInDirectModeAndThenRecognised) {
  auto ip = platform::parseIP("192.168.77.1");
  auto mac = arpMAC(*ip);
  ASSERT_TRUE(mac) << mac.error().message();
  EXPECT_EQ(*mac, kMAC);

  // With no MAC remembered yet, the automatic mode does not go direct.
  EXPECT_EQ(autoDirect(cfg("192.168.77.1", "auto")),
            std::make_pair(false, std::string("síť 192.168.77.10, ale domácí síť ještě není "
                                              "zapamatovaná – vestavěný WireGuard")));
  // Direct mode connects at home and, as checked below, stores the broker's MAC and logs it.
  save(cfg("192.168.77.1", "direct"));
  HAStatus s = pub->Test();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  EXPECT_EQ(st->GetHAConfig().HomeMAC, kMAC);
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::string("Domácí síť zapamatována (MQTT server ") + kMAC + ")"),
            lines.end());

  // remembered: the automatic mode goes directly, the MAC compared in any case
  for (const std::string& remembered : {std::string(kMAC), std::string("02:00:00:AB:77:01")}) {
    // The upper-case form is accepted as well, while the message always shows the MAC as the
    // lookup returned it.
    EXPECT_EQ(autoDirect(cfg("192.168.77.1", "auto", remembered)),
              std::make_pair(true, std::string("PC je v domácí síti (192.168.77.10, server ") +
                                       kMAC + ") – přímo"));
  }
  save(cfg("192.168.77.1", "auto", "02:00:00:AB:77:01"));
  pub->cycle(true);
  s = pub->Status();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  EXPECT_EQ(s.Via, "přímo");
  lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::string("Automaticky: PC je v domácí síti (192.168.77.10, server ") +
                          kMAC + ") – přímo"),
            lines.end());
}

TEST_F(NetPath, HomeNetworkEndpoint) {
  // The publisher is the third link, which the home-network endpoint uses.
  API api(*st, *tr, ApiLinks{nullptr, nullptr, pub.get()});
  auto call = [&](const std::string& body) {
    ApiRequest r;
    r.method = "POST";
    r.path = "/api/ha/home";
    r.hasBody = true;
    r.body = body;
    return api.Call(r.path, r);
  };
  save(cfg("192.168.77.1", "auto"));
  auto learnt = call(R"({"action": "learn"})");
  ASSERT_TRUE(learnt) << learnt.error().message();
  EXPECT_EQ(learnt->json["homeMac"], kMAC);
  EXPECT_EQ(learnt->json["netDirect"], true);
  EXPECT_EQ(st->GetHAConfig().HomeMAC, kMAC);

  save(cfg("10.9.9.1", "auto"));
  auto away = call(R"({"action": "learn"})");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().message(),
            "Server 10.9.9.1 teď není v místní síti tohoto PC – zapamatovat jde jen doma");
  save(cfg("192.168.77.50", "auto"));
  auto silent = call(R"({"action": "learn"})");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(),
            "Server 192.168.77.50 v místní síti neodpovídá – je PC opravdu doma?");
}

TEST_F(NetPath, TheSameNetworkWithAnotherDeviceIsNotHome) {
  const std::string other = "0a:11:22:33:44:55";
  EXPECT_EQ(autoDirect(cfg("192.168.77.1", "auto", other)),
            std::make_pair(false, std::string("síť 192.168.77.10 není domácí (na 192.168.77.1 je "
                                              "jiné zařízení ") +
                                      kMAC + ") – vestavěný WireGuard"));
  setLang("en");
  EXPECT_EQ(autoDirect(cfg("192.168.77.1", "auto", other)).second,
            std::string("network 192.168.77.10 is not home (a different device ") + kMAC +
                " is at 192.168.77.1) – built-in WireGuard");
  resetLangForTest();
  // nobody answers at that address
  EXPECT_EQ(autoDirect(cfg("192.168.77.50", "auto", other)),
            std::make_pair(false, std::string("síť 192.168.77.10, server 192.168.77.50 "
                                              "neodpověděl v místní síti – vestavěný WireGuard")));
  // the publisher takes the tunnel: the password never goes to that device
  save(cfg("192.168.77.1", "auto", other));
  // The configuration carries no WireGuard text, so choosing the tunnel ends in the
  // missing-configuration error.
  HAStatus s = pub->Test();
  EXPECT_EQ(s.State, "error");
  EXPECT_EQ(s.Msg, "Chybí konfigurace WireGuard – vlož ji v nastavení Home Assistant.");
}

TEST_F(NetPath, AwayNoRouteAndAWholePCTunnel) {
  // A routed broker counts as away even with the right MAC remembered.
  EXPECT_EQ(
      autoDirect(cfg("10.9.9.1", "auto", kMAC)),
      std::make_pair(false, std::string("PC je mimo domov (192.168.77.10) – vestavěný WireGuard")));
  // The namespace has no default route, so no path leads to 172.31.5.5.
  EXPECT_EQ(
      autoDirect(cfg("172.31.5.5", "auto")),
      std::make_pair(false, std::string("k serveru nevede žádná cesta – vestavěný WireGuard")));
  HAConfig vpn = cfg("10.9.9.1", "auto");
  vpn.WGConf =
      "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
      "Address = 10.8.0.5/32, 192.168.77.99/32\n[Peer]\n"
      "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = h:51820\n";
  EXPECT_EQ(autoDirect(vpn),
            std::make_pair(true, std::string("PC má zapnutý celý VPN tunel (192.168.77.10) – "
                                             "přímo, bez druhého tunelu")));
  // "always direct" reaches the routed broker and learns nothing there
  save(cfg("10.9.9.1", "direct"));
  // Direct mode reaches the routed broker, but only a broker on the link is learnt, so HomeMAC
  // stays empty.
  HAStatus s = pub->Test();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  EXPECT_EQ(st->GetHAConfig().HomeMAC, "");
}

TEST_F(NetPath, MovingAwayWhileConnectedSwitchesThePath) {
  save(cfg("192.168.77.1", "auto", kMAC));
  pub->cycle(true);
  ASSERT_EQ(pub->Status().State, "ok") << pub->Status().Msg;
  ASSERT_EQ(pub->Status().Via, "přímo");
  // another device now answers at the broker's address
  ASSERT_EQ(
      sh(net->inPeer("ip link set vb address 02:00:00:ab:77:02") + " && ip neigh flush dev va",
         net->tmp),
      "");
  // The clock moves on before the cycle that checks the network again.
  now += 60;
  pub->cycle(false);
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Změna sítě: síť 192.168.77.10 není domácí (na 192.168.77.1 je jiné "
                      "zařízení 02:00:00:ab:77:02) – vestavěný WireGuard"),
            lines.end());
  EXPECT_EQ(pub->Status().State, "error");
  EXPECT_EQ(pub->Status().Msg, "Chybí konfigurace WireGuard – vlož ji v nastavení Home Assistant.");
  // Restores the original MAC, because the network is shared by the whole suite and later tests
  // expect kMAC.
  ASSERT_EQ(
      sh(net->inPeer(std::string("ip link set vb address ") + kMAC) + " && ip neigh flush dev va",
         net->tmp),
      "");
}

}  // namespace
}  // namespace tallox
