// Starting the built-in tunnel and what it refuses, without a peer: its
// endpoint is a loopback port where nobody answers.
#include <gtest/gtest.h>

#include <chrono>

#include "core/i18n.h"
#include "wg/tunnel.h"
#include "wg/wg.h"

namespace tallox {
namespace {

using namespace std::chrono_literals;
using platform::Clock;

// Interface lines shared by every configuration in this file; conf() places the caller's iface
// text after them, so a case can add interface lines but never replaces the key or the address.
const std::string kKeys =
    "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.66.0.2/32\n";
const std::string kPeer = "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n";

// Builds a parsed one-peer configuration. A parse error is recorded as a test failure and a
// default wgConf is returned, so the caller still runs and fails on its own checks.
wgConf conf(const std::string& iface, const std::string& peer) {
  auto c = parseWGConf("[Interface]\n" + kKeys + iface + "[Peer]\n" + kPeer + peer);
  EXPECT_TRUE(c) << c.error().message();
  return c ? *c : wgConf{};
}

TEST(WGConfText, TheDeviceIsGivenWhatTheConfigurationSays) {
  wgConf full = conf("",
                     "PresharedKey = FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=\n"
                     "Endpoint = home.example.net:51820\nPersistentKeepalive = 15\n"
                     "AllowedIPs = 10.66.0.0/24, fd00::/64\n");
  // The second argument is the endpoint that is written out, here an address rather than the
  // configuration's name. Keys come out in hex, followed by endpoint, keep-alive and one
  // allowed_ip line per range, in that order.
  EXPECT_EQ(deviceConfigText(full, "203.0.113.7:51820"),
            "private_key=c800d278b41952f33aadeef502d66a84597f67d4eb09902aaf9132a44ab1b667\n"
            "public_key=c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038\n"
            "preshared_key=1690b2870b3d731c16a15e3110bb5f26f8c937ecd05513c84a59515a07a8a551\n"
            "endpoint=203.0.113.7:51820\n"
            "persistent_keepalive_interval=15\n"
            "allowed_ip=10.66.0.0/24\n"
            "allowed_ip=fd00::/64\n");
  // no preshared key line without one; no AllowedIPs gives everything; a
  // keep-alive of 0 gives 25
  wgConf small = conf("", "Endpoint = [2001:db8::1]:51820\nPersistentKeepalive = 0\n");
  EXPECT_EQ(deviceConfigText(small, "[2001:db8::1]:51820"),
            "private_key=c800d278b41952f33aadeef502d66a84597f67d4eb09902aaf9132a44ab1b667\n"
            "public_key=c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038\n"
            "endpoint=[2001:db8::1]:51820\n"
            "persistent_keepalive_interval=25\n"
            "allowed_ip=0.0.0.0/0\n");
}

// lastHandshakeOf counts only lines that begin exactly with the key. A value that is not a plain
// non-negative number gives 0, and with two such lines the later one wins, so 5 then 7 gives 7.
TEST(WGConfText, LastHandshakeOfAStateText) {
  struct Case {
    const char* state;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"public_key=ab\nlast_handshake_time_sec=1767225600\nlast_handshake_time_nsec=5\n",
       1767225600},
      {"last_handshake_time_sec=0\n", 0},
      {"last_handshake_time_sec=12x\n", 0},
      {"last_handshake_time_sec=-3\n", 0},
      // the last line counts
      {"last_handshake_time_sec=5\nlast_handshake_time_sec=7", 7},
      {"xlast_handshake_time_sec=9\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lastHandshakeOf(c.state), c.want) << c.state;
}

TEST(WGTunnel, StartRefusals) {
  struct Case {
    std::string iface, peer, message;
  } cases[] = {
      {"", "Endpoint = home.example.net\n",
       "WireGuard: nelze přeložit Endpoint home.example.net: missing port in address"},
      {"", "Endpoint = 127.0.0.1:99999\n",
       "WireGuard: nelze přeložit Endpoint 127.0.0.1:99999: invalid port \"99999\""},
      {"", "Endpoint = 127.0.0.1:9\nAllowedIPs = 10.66.0.0/33\n",
       "WireGuard: chybná konfigurace: invalid allowed_ip \"10.66.0.0/33\""},
  };
  for (const Case& c : cases) {
    auto t = startWG(conf(c.iface, c.peer), "k");
    ASSERT_FALSE(t) << c.peer;
    EXPECT_EQ(t.error().message(), c.message);
  }
  // The same kind of refusal under English shows the message is built in the current language at
  // start time. resetLangForTest brings the default back for the cases below.
  setLang("en");
  auto t = startWG(conf("", "Endpoint = 127.0.0.1:9\nAllowedIPs = x\n"), "k");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "WireGuard: invalid configuration: invalid allowed_ip \"x\"");
  resetLangForTest();
  // a refused start leaves nothing behind: the next one gets the interface
  auto ok = startWG(conf("", "Endpoint = 127.0.0.1:9\n"), "k");
  ASSERT_TRUE(ok) << ok.error().message();
  (*ok)->Close();
}

TEST(WGTunnel, WithoutAnswerNothingConnects) {
  // Nobody answers on loopback port 9, so no handshake can complete and a dial to a tunnel address
  // can only end at its deadline.
  auto started = wg::startTunnel(conf("", "Endpoint = 127.0.0.1:9\n"), "the key");
  ASSERT_TRUE(started) << started.error().message();
  wg::Tunnel& t = **started;
  EXPECT_EQ(t.key(), "the key");
  EXPECT_EQ(t.endpoint(), "127.0.0.1:9");
  EXPECT_NE(t.State().find("\nendpoint=127.0.0.1:9\n"), std::string::npos);
  // the keep-alive at the start asked for a handshake; nobody answered
  EXPECT_EQ(t.Stats().initiationsSent, 1u);
  const auto start = Clock::now();
  // Without a handshake the dial waits out its whole 300 ms and then reports a timeout, which the
  // elapsed-time check below confirms.
  auto c = t.Dial(start + 300ms, "10.66.0.1:7");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "dial tcp 10.66.0.1:7: i/o timeout");
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(t.LastHandshake(), 0);
  struct Case {
    const char* address;
    const char* message;
  } cases[] = {
      {"10.66.0.1", "address 10.66.0.1: missing port in address"},
      {"fd00::1:80", "address fd00::1:80: missing port in address"},
      {"10.66.0.1:http", "address 10.66.0.1:http: invalid port"},
      // no DNS server in the configuration
      {"broker.home:1883",
       "WireGuard: nelze přeložit broker.home přes DNS tunelu – použij IP adresu"},
  };
  // These fail on the address alone, well before the 5 s deadline. A missing or non-numeric port
  // is refused by the address parser, and a host name needs a DNS server from the configuration,
  // which this one lacks.
  for (const Case& k : cases) {
    auto bad = t.Dial(Clock::now() + 5s, k.address);
    ASSERT_FALSE(bad) << k.address;
    EXPECT_EQ(bad.error().message(), k.message);
  }
  // Closing twice must be harmless. A dial after Close fails at once with the closed-connection
  // message instead of waiting for its deadline.
  t.Close();
  t.Close();
  auto closed = t.Dial(Clock::now() + 5s, "10.66.0.1:7");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "dial tcp 10.66.0.1:7: use of closed network connection");
}

}  // namespace
}  // namespace tallox
