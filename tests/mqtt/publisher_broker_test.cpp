// The publisher against a real Mosquitto broker on a loopback port: the
// retained discovery records and figures, "offline" on the orderly paths,
// reconnection after the broker restarts, a broker with a password file, a
// changed prefix, and the tunnel's life cycle through a stand-in tunnel
// that reaches the broker over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/i18n.h"
#include "ha/ha.h"
#include "store/store.h"
#include "support/broker.h"
#include "support/desk_store.h"
#include "tracker/tracker.h"

namespace tallox {
namespace {

using namespace std::chrono_literals;
using test::at;
using test::Broker;
using test::retainedMessages;

// A WireGuard configuration with one peer; the tunnel starter below checks that the publisher
// passes on its Endpoint, and the log in TunnelLifeCycle shows its Address.
const std::string kWG =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.8.0.5/32\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "Endpoint = 203.0.113.1:51820\n";

// What the stand-in tunnels of a test did.
struct TunnelLog {
  // Counters the publisher's tunnel starts and closes leave behind, read by the tests to follow
  // the tunnel's life cycle; atomics because the loop of LoopKicksAndStop runs on its own thread.
  std::atomic<int> started{0};
  std::atomic<int> closed{0};
  // A handshake of 0 means the peer never answered, and the publisher then closes the tunnel; a
  // recent time lets it keep the tunnel.
  std::atomic<int64_t> handshake{0};  // what LastHandshake answers
  // While set, every Dial fails with a message containing "connection refused", which the
  // publisher quotes in parentheses in its error.
  std::atomic<bool> refuse{false};    // dials fail
};

// A tunnel that dials over loopback: it stands in for the WireGuard device,
// so that the publisher's rules of when to start, keep and close a tunnel
// meet a real broker.
class LoopbackTunnel final : public wgTunnel {
 public:
  LoopbackTunnel(std::string key, TunnelLog& log) : key_(std::move(key)), log_(log) {}
  const std::string& key() const override { return key_; }
  const std::string& endpoint() const override { return ep_; }
  Result<std::unique_ptr<platform::Conn>> Dial(platform::Clock::time_point deadline,
                                               const std::string& address) override {
    if (log_.refuse) return fail("connect: connection refused");
    // The deadline is turned into the time left in milliseconds, so the loopback dial gives up
    // when the publisher's own dial limit runs out.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::Clock::now());
    return platform::dialTCP(address, left);
  }
  int64_t LastHandshake() override { return log_.handshake; }
  // Close only counts; the counts of starts and closes are what the tests compare.
  void Close() override { ++log_.closed; }

 private:
  std::string key_;
  std::string ep_ = "203.0.113.1:51820";
  TunnelLog& log_;
};

class BrokerTest : public test::DeskStoreTest {
 protected:
  void SetUp() override {
    DeskStoreTest::SetUp();
    ASSERT_TRUE(broker.ok()) << broker.log();
    // The tracker and the publisher both read the atomic `now`, so a test moves time for both by
    // adding seconds to it.
    tr = std::make_unique<Tracker>(*st, [this] { return now.load(); });
    makePublisher();
  }
  void TearDown() override {
    // The publisher goes before the tracker it holds a reference to, and both go before the store
    // of DeskStoreTest.
    pub.reset();
    tr.reset();
    DeskStoreTest::TearDown();
  }
  void makePublisher() {
    PublisherLimits l;
    // Three-second limits keep failing dials and acknowledgements short in the tests.
    l.directDial = 3s;
    l.tunnelDial = 3s;
    l.mqtt.ack = 3s;
    pub = std::make_unique<Publisher>(
        *st, *tr, [this] { return now.load(); }, l);
    // Every tunnel the publisher asks for is a LoopbackTunnel sharing the fixture's TunnelLog, and
    // each start is counted.
    pub->setTunnelStarter(
        [this](const wgConf& c, const std::string& key) -> Result<std::unique_ptr<wgTunnel>> {
          EXPECT_EQ(c.Endpoint, "203.0.113.1:51820");
          ++tunnels.started;
          return std::unique_ptr<wgTunnel>(new LoopbackTunnel(key, tunnels));
        });
  }
  // Starts from the stored settings, turns on direct publishing to the test broker, then lets the
  // test change what it needs before saving.
  void configure(const std::function<void(HAConfig&)>& change) {
    HAConfig c = st->GetHAConfig();
    c.Enabled = true;
    c.Host = "127.0.0.1";
    c.Port = broker.port();
    c.Mode = "direct";
    change(c);
    // SaveHAConfig returns an Error that is false on success.
    Error e = st->SaveHAConfig(c, false, false);
    ASSERT_FALSE(e) << e.message();
  }
  std::map<std::string, std::string> retained(const std::string& filter = "#") {
    return retainedMessages("127.0.0.1", broker.port(), filter);
  }
  // The log lines without their time stamps.
  std::vector<std::string> log() {
    std::vector<std::string> out;
    // The first ten characters of each line are its time stamp.
    for (const auto& l : pub->Status().Log) out.push_back(l.substr(10));
    return out;
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    // rfind(prefix, 0) is a starts-with test; the bool adds 0 or 1 to the count.
    for (const auto& l : log()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  Broker broker;
  // The starting instant is at 15:00, which is why the messages read "Odesláno 15:00" and, one
  // cycle later, "15:01".
  std::atomic<int64_t> now{at(2025, 3, 12, 15, 0, 0)};
  std::unique_ptr<Tracker> tr;
  std::unique_ptr<Publisher> pub;
  TunnelLog tunnels;
};

TEST_F(BrokerTest, RetainedDiscoveryAndFigures) {
  add({{at(2025, 3, 11, 8), at(2025, 3, 11, 16), "live", ""}});
  configure([](HAConfig&) {});
  tr->Start(false);
  pub->cycle(false);
  HAStatus s = pub->Status();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  EXPECT_EQ(s.Msg, "Odesláno 15:00");
  EXPECT_EQ(s.Via, "přímo");
  EXPECT_EQ(s.LastOK, now.load());
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "Připojuji přímo na 127.0.0.1:" + std::to_string(broker.port()) + " …",
                "MQTT: přihlášeno na 127.0.0.1:" + std::to_string(broker.port()) + " (přímo)",
                "Home Assistant: odeslán popis 19 senzorů (zařízení „Tallox desk“)"}));

  const HAConfig cfg = st->GetHAConfig();
  auto got = retained();
  std::map<std::string, std::string> want;
  // Expected: every discovery record, plus the three records status, state and days; nothing else
  // may be retained.
  for (const HAMessage& m : discoveryMessages(cfg, "desk")) want[m.topic] = m.payload;
  want["tallox/desk/status"] = "online";
  want["tallox/desk/state"] = pub->statePayload(cfg);
  want["tallox/desk/days"] = pub->daysPayload(cfg);
  EXPECT_EQ(got, want);
  auto state = parseJSON(got["tallox/desk/state"]);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["yesterday"], 7.5);  // 8 h less the default lunch
  EXPECT_EQ((*state)["running"], true);

  // the next cycle reuses the connection and sends no discovery
  now += 60;
  // A minute later: the log must still show only one login and one discovery.
  pub->cycle(false);
  EXPECT_EQ(count("MQTT: přihlášeno"), 1u);
  EXPECT_EQ(count("Home Assistant: odeslán popis"), 1u);
  EXPECT_EQ(pub->Status().Msg, "Odesláno 15:01");

  // sleep: "offline", and the next cycle logs in again and announces again
  pub->Suspend();
  EXPECT_EQ(retained("tallox/desk/status")["tallox/desk/status"], "offline");
  // cycle(true) goes ahead at once; after the suspend it must log in and announce again, so each
  // count rises to two.
  pub->cycle(true);
  EXPECT_EQ(count("MQTT: přihlášeno"), 2u);
  EXPECT_EQ(count("Home Assistant: odeslán popis"), 2u);
  EXPECT_EQ(retained("tallox/desk/status")["tallox/desk/status"], "online");

  // exit: "offline" again; a second Stop does nothing
  tr->Stop();
  pub->Stop();
  EXPECT_EQ(retained("tallox/desk/status")["tallox/desk/status"], "offline");
  // A second Stop with nothing connected must pass without trouble.
  pub->Stop();
}

TEST_F(BrokerTest, SwitchingOffSendsOfflineAndShowsOff) {
  configure([](HAConfig&) {});
  tr->Start(false);
  pub->cycle(false);
  ASSERT_EQ(pub->Status().State, "ok");
  test::Subscriber watch("127.0.0.1", broker.port(), {"tallox/desk/status"});
  ASSERT_TRUE(watch.ok()) << watch.problem();
  configure([](HAConfig& c) { c.Enabled = false; });
  pub->cycle(false);
  EXPECT_EQ(pub->Status().State, "off");
  EXPECT_EQ(pub->Status().Msg, "Vypnuto");
  EXPECT_TRUE(watch.waitFor("tallox/desk/status", "offline", 5s));
  tr->Stop();
}

TEST_F(BrokerTest, ReconnectsAfterTheBrokerRestarts) {
  configure([](HAConfig&) {});
  pub->cycle(false);
  ASSERT_EQ(pub->Status().State, "ok");
  // Stopping the broker breaks the connection the publisher holds, so the next cycle ends in an
  // error.
  broker.stop();
  now += 60;
  pub->cycle(false);
  HAStatus s = pub->Status();
  EXPECT_EQ(s.State, "error");
  EXPECT_FALSE(s.Msg.empty());
  ASSERT_TRUE(broker.start()) << broker.log();
  EXPECT_TRUE(retained().empty()) << "a fresh broker keeps nothing";
  now += 60;
  pub->cycle(false);
  // cycle(false) still holds off one minute after the error, while cycle(true) below connects at
  // once.
  EXPECT_EQ(pub->Status().State, "error") << "regular cycles wait two minutes after an error";
  pub->cycle(true);
  ASSERT_EQ(pub->Status().State, "ok") << pub->Status().Msg;
  auto got = retained();
  // 19 discovery records plus the three records status, state and days make 22.
  EXPECT_EQ(got.size(), 22u) << "discovery again on the new connection, and the three figures";
  EXPECT_EQ(count("Home Assistant: odeslán popis"), 2u);
}

TEST_F(BrokerTest, ChangedPrefix) {
  configure([](HAConfig& c) { c.Prefix = "/home/tallox/"; });
  pub->cycle(false);
  ASSERT_EQ(pub->Status().State, "ok") << pub->Status().Msg;
  auto got = retained();
  EXPECT_TRUE(got.count("home/tallox/desk/state"));
  EXPECT_TRUE(got.count("home/tallox/desk/days"));
  EXPECT_EQ(got["home/tallox/desk/status"], "offline");  // the tracker does not run
  auto rec = parseJSON(got["homeassistant/sensor/tallox_desk/today/config"]);
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["state_topic"], "home/tallox/desk/state");
  EXPECT_FALSE(got.count("tallox/desk/state"));
}

TEST_F(BrokerTest, AHostName) {
  const std::string port = std::to_string(broker.port());
  configure([](HAConfig& c) { c.Host = "localhost"; });
  HAStatus s = pub->Test();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  EXPECT_EQ(log().front(), "Připojuji přímo na localhost:" + port + " …");
  // With a host name in direct mode no home address is learnt; in auto mode the same host name
  // makes the publisher take the built-in WireGuard.
  EXPECT_EQ(st->GetHAConfig().HomeMAC, "") << "home is learnt only from an IP address";
  configure([](HAConfig& c) {
    c.Host = "localhost";
    c.Mode = "auto";
  });
  s = pub->Test();
  EXPECT_EQ(s.State, "error");
  EXPECT_EQ(log().front(), "Automaticky: adresa serveru není IP – použije se vestavěný WireGuard");
}

TEST_F(BrokerTest, TestSendsAlsoWhenSwitchedOff) {
  configure([](HAConfig& c) { c.Enabled = false; });
  tr->Start(false);
  HAStatus s = pub->Test();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  // The second-to-last line reports the send, and the last warns that regular sending is switched
  // off.
  EXPECT_EQ(lines[lines.size() - 2], "Hotovo – hodnoty odeslány do tallox/desk/state");
  EXPECT_EQ(lines.back(),
            "Pozor: odesílání je vypnuté – zapni ho, aby se hodnoty posílaly každou minutu.");
  // Even while switched off, a test sends everything: 19 discovery records and three figures.
  EXPECT_EQ(retained().size(), 22u);
  // disconnected politely without "offline": the status stays what the test sent
  EXPECT_EQ(retained("tallox/desk/status")["tallox/desk/status"], "online");
  // a second test starts over: its log holds only its own lines
  s = pub->Test();
  // A second test starts its log over, so it holds only one login line again.
  EXPECT_EQ(count("MQTT: přihlášeno"), 1u);
  tr->Stop();
}

TEST(BrokerPasswords, WrongAndRightPassword) {
  Broker::Options o;
  o.users = {{"tallox", "správné"}};
  Broker broker(o);
  ASSERT_TRUE(broker.ok()) << broker.log();
  test::TempDir tmp;
  // TALLOX_PC names the PC "desk" for the store, and it is removed at the end so later tests do
  // not inherit it.
  setenv("TALLOX_PC", "desk", 1);
  auto st = newStore((tmp / "data").string(), (tmp / "local").string());
  ASSERT_TRUE(st);
  Tracker tr(**st, [] { return at(2025, 3, 12, 15); });
  Publisher pub(**st, tr, [] { return at(2025, 3, 12, 15); });
  struct Case {
    const char* user;
    const char* pass;
    const char* state;
    const char* msg;
  };
  // A wrong password and no credentials at all both give the same message; only the right pair
  // gets through.
  for (const Case& c :
       {Case{"tallox", "špatné", "error",
             "MQTT: nemáš oprávnění (zkontroluj uživatele v Mosquittu)"},
        Case{"", "", "error", "MQTT: nemáš oprávnění (zkontroluj uživatele v Mosquittu)"},
        Case{"tallox", "správné", "ok", "Odesláno 15:00"}}) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.pass);
    HAConfig cfg = (*st)->GetHAConfig();
    cfg.Enabled = true;
    cfg.Host = "127.0.0.1";
    cfg.Port = broker.port();
    cfg.Mode = "direct";
    cfg.User = c.user;
    cfg.Password = c.pass;
    ASSERT_FALSE((*st)->SaveHAConfig(cfg, false, false));
    HAStatus s = pub.Test();
    EXPECT_EQ(s.State, c.state);
    EXPECT_EQ(s.Msg, c.msg);
  }
  // Switches to English only to check the translated message, then resets the language so later
  // tests see the default one.
  setLang("en");
  HAConfig cfg = (*st)->GetHAConfig();
  cfg.Password = "wrong";
  ASSERT_FALSE((*st)->SaveHAConfig(cfg, false, false));
  EXPECT_EQ(pub.Test().Msg, "MQTT: not authorised (check the user in Mosquitto)");
  resetLangForTest();
  unsetenv("TALLOX_PC");
}

TEST_F(BrokerTest, TunnelLifeCycle) {
  const std::string addr = "127.0.0.1:" + std::to_string(broker.port());
  // The handshake is five seconds before 15:00:00, which the log shows as 14:59:55.
  tunnels.handshake = now - 5;
  configure([&](HAConfig& c) {
    c.Mode = "wg";
    c.WGConf = kWG;
  });
  pub->cycle(false);
  HAStatus s = pub->Status();
  ASSERT_EQ(s.State, "ok") << s.Msg;
  EXPECT_EQ(s.Via, "WireGuard");
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "WireGuard: startuji tunel na 203.0.113.1:51820 (adresa 10.8.0.5) …",
                "WireGuard: připojuji " + addr + " přes tunel …",
                "WireGuard: tunel OK (handshake 14:59:55)",
                "MQTT: přihlášeno na 127.0.0.1:" + std::to_string(broker.port()) + " (WireGuard)",
                "Home Assistant: odeslán popis 19 senzorů (zařízení „Tallox desk“)"}));
  EXPECT_EQ(tunnels.started, 1);

  // a new name keeps the connection and sends no discovery
  configure([&](HAConfig& c) {
    c.Mode = "wg";
    c.WGConf = kWG;
    c.Name = "Jiné jméno";
  });
  // Only the name changes: the connection and the tunnel are kept, so there is still one login and
  // one discovery.
  pub->cycle(true);
  EXPECT_EQ(count("MQTT: přihlášeno"), 1u);
  EXPECT_EQ(count("Home Assistant: odeslán popis"), 1u);

  // a new password: a new connection and a new tunnel
  configure([&](HAConfig& c) {
    c.Mode = "wg";
    c.WGConf = kWG;
    c.User = "u";
    c.Password = "nové";
  });
  // Changed credentials close the old tunnel (closed 1) and start a new one (started 2), and
  // discovery is sent again.
  pub->cycle(true);
  ASSERT_EQ(pub->Status().State, "ok") << pub->Status().Msg;
  EXPECT_EQ(tunnels.started, 2);
  EXPECT_EQ(tunnels.closed, 1);
  EXPECT_EQ(count("Home Assistant: odeslán popis"), 2u);

  // a dial that fails although the peer answered keeps the tunnel
  tunnels.refuse = true;
  // The open connection is reused, so the refused dial is never tried.
  pub->cycle(true);  // the connection is reused: nothing dials
  EXPECT_EQ(pub->Status().State, "ok");
  // A test always builds a fresh connection: the old tunnel is closed (closed 2) and a new one
  // started (started 3), and its refused dial fails although the handshake is recent.
  pub->Test();  // a test builds a new connection and a new tunnel
  EXPECT_EQ(tunnels.started, 3);
  EXPECT_EQ(tunnels.closed, 2);
  s = pub->Status();
  EXPECT_EQ(s.State, "error");
  EXPECT_EQ(s.Msg, "WireGuard tunel funguje, ale " + addr +
                       " přes něj není dostupný (connection refused). Zkontroluj IP adresu "
                       "brokeru a že peer smí do domácí sítě.");
  // The next cycle's dial is also refused, but the tunnel with the same key is kept instead of
  // being started again.
  pub->cycle(true);
  EXPECT_EQ(tunnels.started, 3) << "the tunnel of the same key is reused";

  // without a handshake the tunnel is closed, and the next attempt starts anew
  tunnels.handshake = 0;
  // With no handshake the tunnel is closed (closed 3); the next cycle, with the dial allowed and a
  // fresh handshake, starts tunnel 4.
  pub->cycle(true);
  s = pub->Status();
  EXPECT_EQ(
      s.Msg,
      "WireGuard: domácí server neodpovídá (žádný handshake s 203.0.113.1:51820). Zkontroluj, "
      "že je peer ve WGDashboardu zapnutý, klíče a Endpoint.");
  EXPECT_EQ(tunnels.closed, 3);
  tunnels.refuse = false;
  tunnels.handshake = now - 1;
  pub->cycle(true);
  ASSERT_EQ(pub->Status().State, "ok") << pub->Status().Msg;
  EXPECT_EQ(tunnels.started, 4);

  // the direct path closes the tunnel
  configure([&](HAConfig& c) {
    c.Mode = "direct";
    c.WGConf = kWG;
    c.User = "u";
    c.Password = "nové";
  });
  // Direct mode needs no tunnel, so the open one is closed (closed 4).
  pub->cycle(true);
  ASSERT_EQ(pub->Status().State, "ok") << pub->Status().Msg;
  EXPECT_EQ(pub->Status().Via, "přímo");
  EXPECT_EQ(tunnels.closed, 4);

  // sleep, switching off and exit close it too
  configure([&](HAConfig& c) {
    c.Mode = "wg";
    c.WGConf = kWG;
  });
  pub->cycle(true);
  EXPECT_EQ(tunnels.started, 5);
  // Suspend closes the tunnel (closed 5), and the next cycle starts tunnel 6.
  pub->Suspend();
  EXPECT_EQ(tunnels.closed, 5);
  pub->cycle(true);
  EXPECT_EQ(tunnels.started, 6);
  configure([&](HAConfig& c) { c.Enabled = false; });
  // Switching off closes tunnel 6 and leaves the state "off"; after switching back on, Stop closes
  // tunnel 7.
  pub->cycle(true);
  EXPECT_EQ(tunnels.closed, 6);
  EXPECT_EQ(pub->Status().State, "off");
  configure([&](HAConfig& c) {
    c.Mode = "wg";
    c.WGConf = kWG;
  });
  pub->cycle(true);
  EXPECT_EQ(tunnels.started, 7);
  pub->Stop();
  EXPECT_EQ(tunnels.closed, 7);
}

TEST_F(BrokerTest, LoopKicksAndStop) {
  configure([](HAConfig&) {});
  // Start runs the cycles on the publisher's own loop, which Kick wakes.
  pub->Start();
  test::Subscriber watch("127.0.0.1", broker.port(), {"tallox/desk/state"});
  ASSERT_TRUE(watch.ok());
  // the first cycle runs at once
  EXPECT_TRUE(watch.waitFor("tallox/desk/state", "", 10s));
  // a burst of kicks causes at most a few cycles, each a new state message
  for (int i = 0; i < 50; ++i) pub->Kick();
  EXPECT_TRUE(watch.waitFor("tallox/desk/state", "", 10s));
  auto more = watch.drain(1000ms);
  // At most two further state messages within a second of the first answer to the kicks.
  EXPECT_LE(more.size(), 2u) << "one pending wake-up at most";
  pub->Stop();
  // Stop ends the loop and leaves "offline" retained.
  EXPECT_EQ(retained("tallox/desk/status")["tallox/desk/status"], "offline");
}

}  // namespace
}  // namespace tallox
