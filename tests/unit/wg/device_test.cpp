// Two devices of ours on a simulated network and a clock that the tests move:
// the handshake in both roles, transport data, the refusal of hostile
// datagrams, cookies under load, and the timer rules (retry, rekey, reject,
// keep-alives) without waiting for them.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wg/device.h"
#include "wg/noise.h"

namespace tallox::wg {
namespace {

constexpr int64_t kSec = 1'000'000'000;

const char* kPrivA = "c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669";
const char* kPrivB = "a8f8f5e37c4a3eddbd8c3a61fc0c5e2cbbbf0e6ea6b1f5f26ac2c7a2b61c4b71";

std::string pubOf(const char* privHex) {
  Key k{};
  EXPECT_TRUE(fromHex(privHex, k));
  return toHex(publicKey(k));
}

// A minimal IPv4 packet from src to dst.
std::string ipv4(const char* src, const char* dst, const std::string& payload) {
  std::string p(20, '\0');
  p[0] = 0x45;
  const size_t total = 20 + payload.size();
  p[2] = static_cast<char>(total >> 8);
  p[3] = static_cast<char>(total & 0xff);
  p[8] = 64;
  p[9] = 17;
  auto s = platform::parseIP(src), d = platform::parseIP(dst);
  std::memcpy(&p[12], s->bytes.data(), 4);
  std::memcpy(&p[16], d->bytes.data(), 4);
  return p + payload;
}

struct Datagram {
  UDPAddr to, from;
  std::string bytes;
  int64_t at;  // the clock when it was sent
  uint32_t type() const {
    return bytes.size() >= 4 ? readLE32(reinterpret_cast<const uint8_t*>(bytes.data())) : 0;
  }
};

class DevicePair : public ::testing::Test {
 protected:
  struct Side {
    UDPAddr addr;
    std::vector<std::string> got;
    std::unique_ptr<Device> dev;
  };

  int64_t mono = 1000 * kSec;
  int64_t wall = 1'750'000'000 * kSec;
  std::deque<Datagram> queue;
  std::vector<Datagram> sent;  // everything either side sent, in order
  // true: the datagram is lost on the way
  std::function<bool(const Datagram&)> lose = [](const Datagram&) { return false; };
  Side a, b;

  void SetUp() override {
    a.addr = {*platform::parseIP("127.0.0.1"), 1000};
    b.addr = {*platform::parseIP("127.0.0.1"), 2000};
    a.dev = makeDevice(a);
    b.dev = makeDevice(b);
  }

  std::unique_ptr<Device> makeDevice(Side& side) {
    DeviceHooks h;
    h.send = [this, &side](const UDPAddr& to, std::string_view bytes) {
      Datagram d{to, side.addr, std::string(bytes), mono};
      sent.push_back(d);
      queue.push_back(d);
    };
    h.deliver = [&side](std::string_view p) { side.got.emplace_back(p); };
    h.clock = {[this] { return mono; }, [this] { return wall; }};
    return std::make_unique<Device>(std::move(h));
  }

  // a: the initiator towards b's endpoint, everything allowed; b: the
  // responder without an endpoint, allowing a's tunnel address.
  void configure(int keepaliveA = 0) {
    ASSERT_FALSE(a.dev->IpcSet("private_key=" + std::string(kPrivA) +
                               "\npublic_key=" + pubOf(kPrivB) + "\nendpoint=127.0.0.1:2000\n" +
                               "persistent_keepalive_interval=" + std::to_string(keepaliveA) +
                               "\nallowed_ip=0.0.0.0/0\n"));
    ASSERT_FALSE(b.dev->IpcSet("private_key=" + std::string(kPrivB) +
                               "\npublic_key=" + pubOf(kPrivA) + "\nallowed_ip=10.0.0.2/32\n"));
    b.dev->Up();
    a.dev->Up();
  }

  void deliverOne(const Datagram& d) {
    if (d.to == a.addr) a.dev->Receive(d.bytes, d.from);
    if (d.to == b.addr) b.dev->Receive(d.bytes, d.from);
  }

  void pump() {
    for (int guard = 0; !queue.empty() && guard < 10000; ++guard) {
      Datagram d = queue.front();
      queue.pop_front();
      if (!lose(d)) deliverOne(d);
    }
  }

  // Moves the clock in steps of 50 ms, running both devices' timers.
  void pass(double seconds) {
    const auto steps = static_cast<int64_t>(seconds * 20 + 0.5);
    for (int64_t i = 0; i < steps; ++i) {
      mono += kSec / 20;
      wall += kSec / 20;
      a.dev->RunTimers();
      b.dev->RunTimers();
      pump();
    }
  }

  std::vector<Datagram> sentBy(const Side& s, uint32_t type, size_t from = 0) {
    std::vector<Datagram> out;
    for (size_t i = from; i < sent.size(); ++i) {
      if (sent[i].from == s.addr && sent[i].type() == type) out.push_back(sent[i]);
    }
    return out;
  }

  void handshake() {
    a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "first"));
    pump();
    ASSERT_EQ(b.got.size(), 1u);
  }
};

TEST_F(DevicePair, HandshakeThenDataBothWays) {
  configure();
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "hello"));
  EXPECT_EQ(sentBy(a, kInitiation).size(), 1u) << "no session: the packet waits for a handshake";
  EXPECT_TRUE(sentBy(a, kTransport).empty());
  pump();
  ASSERT_EQ(b.got, std::vector<std::string>{ipv4("10.0.0.2", "10.0.0.1", "hello")});
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.2", "world"));
  pump();
  ASSERT_EQ(a.got, std::vector<std::string>{ipv4("10.0.0.1", "10.0.0.2", "world")});

  EXPECT_EQ(a.dev->stats().initiationsSent, 1u);
  EXPECT_EQ(b.dev->stats().responsesSent, 1u);
  // padded to a multiple of 16: 25 bytes of packet travel as 32
  auto data = sentBy(a, kTransport);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].bytes.size(), 16u + 32u + 16u);
  // both sides show the handshake in their state text
  const std::string when = "last_handshake_time_sec=" + std::to_string(wall / kSec) + "\n";
  EXPECT_NE(a.dev->IpcGet().find(when), std::string::npos) << a.dev->IpcGet();
  EXPECT_NE(b.dev->IpcGet().find(when), std::string::npos) << b.dev->IpcGet();
  // the responder learnt where the initiator is
  EXPECT_NE(b.dev->IpcGet().find("endpoint=127.0.0.1:1000\n"), std::string::npos);
}

TEST_F(DevicePair, OnlyTheAllowedAddressesPass) {
  configure();
  handshake();
  const size_t before = sent.size();
  // b routes only a's tunnel address to a
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.9", "elsewhere"));
  EXPECT_EQ(sent.size(), before);
  // a packet from a with a source that b does not allow for a is dropped
  const uint64_t dropped = b.dev->stats().dropped;
  a.dev->SendPacket(ipv4("10.0.0.3", "10.0.0.1", "spoofed"));
  pump();
  EXPECT_EQ(b.got.size(), 1u);
  EXPECT_EQ(b.dev->stats().dropped, dropped + 1);
  // not IP at all: nothing goes out
  const size_t sentBefore = sent.size();
  a.dev->SendPacket("\x10not ip");
  a.dev->SendPacket("");
  EXPECT_EQ(sent.size(), sentBefore);
}

TEST_F(DevicePair, HostileDatagramsChangeNothing) {
  configure();
  handshake();
  // material for replays and forgeries: one datagram of each kind
  Datagram init = sentBy(a, kInitiation).at(0);
  Datagram data = sentBy(a, kTransport).at(0);
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x20);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"three bytes", "\x04\x00\x00"},
      {"unknown type", std::string("\x05\x00\x00\x00", 4) + std::string(60, 'x')},
      {"reserved bytes set", flip(data.bytes, 1)},
      {"initiation one byte short", init.bytes.substr(0, init.bytes.size() - 1)},
      {"initiation one byte long", init.bytes + "x"},
      {"initiation replayed", init.bytes},
      {"initiation with a bad mac1", flip(init.bytes, 120)},
      {"response out of the blue", std::string("\x02\x00\x00\x00", 4) + std::string(88, '\x01')},
      {"cookie reply out of the blue",
       std::string("\x03\x00\x00\x00", 4) + std::string(60, '\x01')},
      {"transport too short", data.bytes.substr(0, 31)},
      {"transport replayed", data.bytes},
      {"transport with a changed byte", flip(data.bytes, data.bytes.size() - 3)},
      {"transport for an unknown index", flip(data.bytes, 5)},
      {"transport with a changed counter", flip(data.bytes, 8)},
      {"oversized transport", data.bytes.substr(0, 16) + std::string(70000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string state = b.dev->IpcGet();
    const uint64_t dropped = b.dev->stats().dropped;
    const size_t out = sent.size();
    b.dev->Receive(c.bytes, a.addr);
    EXPECT_EQ(b.dev->stats().dropped, dropped + 1);
    EXPECT_EQ(b.dev->IpcGet(), state);
    EXPECT_EQ(sent.size(), out) << "no answer to a refused datagram";
    EXPECT_EQ(b.got.size(), 1u);
  }
  // from a stranger's address as well: the endpoint does not move
  b.dev->Receive(data.bytes, {*platform::parseIP("192.0.2.7"), 9});
  EXPECT_NE(b.dev->IpcGet().find("endpoint=127.0.0.1:1000\n"), std::string::npos);
  // the session still works
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "after"));
  pump();
  ASSERT_EQ(b.got.size(), 2u);
  EXPECT_EQ(b.got[1], ipv4("10.0.0.2", "10.0.0.1", "after"));
}

TEST_F(DevicePair, PaddingIsTakenOffAndAPacketLongerThanItsDatagramIsRefused) {
  configure();
  handshake();
  // a packet whose length field claims more than arrives
  std::string lying = ipv4("10.0.0.2", "10.0.0.1", "abc");
  lying[3] = 60;
  const uint64_t dropped = b.dev->stats().dropped;
  a.dev->SendPacket(lying);
  pump();
  EXPECT_EQ(b.got.size(), 1u);
  EXPECT_EQ(b.dev->stats().dropped, dropped + 1);
  // a packet of 17 bytes of payload arrives as 37 bytes, not as the padded 48
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", std::string(17, 'p')));
  pump();
  ASSERT_EQ(b.got.size(), 2u);
  EXPECT_EQ(b.got[1].size(), 37u);
}

TEST_F(DevicePair, HandshakeRetriesEveryFiveSecondsForNinetySecondsThenGivesUp) {
  configure();
  lose = [](const Datagram&) { return true; };  // b never hears anything
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "lost"));
  pass(200);
  auto inits = sentBy(a, kInitiation);
  ASSERT_EQ(inits.size(), 19u) << "the first initiation and 18 retries";
  for (size_t i = 1; i < inits.size(); ++i) {
    const int64_t gap = inits[i].at - inits[i - 1].at;
    EXPECT_GE(gap, 5 * kSec) << i;
    EXPECT_LE(gap, 5 * kSec + kSec / 3 + kSec / 20) << i;  // jitter up to 1/3 s, one step
  }
  EXPECT_GE(inits.back().at - inits.front().at, 90 * kSec);
  // a new packet starts a new series at once
  const size_t before = sent.size();
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "again"));
  EXPECT_EQ(sentBy(a, kInitiation, before).size(), 1u);
  // and the network comes back: the packet waiting for the handshake arrives
  lose = [](const Datagram&) { return false; };
  pump();
  EXPECT_EQ(b.got, std::vector<std::string>{ipv4("10.0.0.2", "10.0.0.1", "again")});
}

TEST_F(DevicePair, RekeyAfterTwoMinutesOfSending) {
  configure();
  handshake();
  auto keyIndex = [](const Datagram& d) { return d.bytes.substr(4, 4); };
  const std::string firstKey = keyIndex(sentBy(a, kTransport).back());
  // 119 s: the session is still fresh
  pass(119);
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "at 119 s"));
  pump();
  EXPECT_EQ(a.dev->stats().initiationsSent, 1u);
  EXPECT_EQ(keyIndex(sentBy(a, kTransport).back()), firstKey);
  // beyond 120 s the packet still goes with the old key, and a new handshake follows
  pass(2);
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "at 121 s"));
  pump();
  EXPECT_EQ(a.dev->stats().initiationsSent, 2u);
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "new key"));
  pump();
  EXPECT_NE(keyIndex(sentBy(a, kTransport).back()), firstKey);
  EXPECT_EQ(b.got.back(), ipv4("10.0.0.2", "10.0.0.1", "new key"));
  EXPECT_EQ(b.got.size(), 4u);
}

TEST_F(DevicePair, TheInitiatorRekeysWhenItOnlyReceivesAfter165Seconds) {
  configure();
  handshake();
  pass(164);
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.2", "at 164 s"));
  pump();
  EXPECT_EQ(a.dev->stats().initiationsSent, 1u);
  pass(2);
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.2", "at 166 s"));
  pump();
  EXPECT_EQ(a.dev->stats().initiationsSent, 2u);
  EXPECT_EQ(b.dev->stats().initiationsSent, 0u) << "the responder waits for the initiator";
}

TEST_F(DevicePair, KeysOlderThanThreeMinutesAreNeitherUsedNorAccepted) {
  configure();
  handshake();
  // a datagram of the old session, kept back
  lose = [](const Datagram&) { return true; };
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "kept back"));
  const Datagram old = sentBy(a, kTransport).back();
  pass(181);
  const size_t before = sent.size();
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "at 181 s"));
  EXPECT_TRUE(sentBy(a, kTransport, before).empty()) << "no data with a key past 180 s";
  EXPECT_EQ(sentBy(a, kInitiation, before).size(), 1u);
  const uint64_t dropped = b.dev->stats().dropped;
  b.dev->Receive(old.bytes, a.addr);
  EXPECT_EQ(b.dev->stats().dropped, dropped + 1);
  EXPECT_EQ(b.got.size(), 1u);
}

TEST_F(DevicePair, PassiveKeepaliveAfterTenSecondsOfSilence) {
  configure();
  handshake();
  const uint64_t before = b.dev->stats().keepalivesSent;
  pass(9.5);
  EXPECT_EQ(b.dev->stats().keepalivesSent, before);
  pass(1);
  EXPECT_EQ(b.dev->stats().keepalivesSent, before + 1);
  // when b answers with data in time, no keep-alive is needed
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "question"));
  pump();
  pass(5);
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.2", "answer"));
  pump();
  pass(9);
  EXPECT_EQ(b.dev->stats().keepalivesSent, before + 1);
  // a keep-alive is not delivered to the stack
  EXPECT_EQ(a.got.size(), 1u);
}

TEST_F(DevicePair, NewHandshakeWhenSentDataGetsNoAnswerForFifteenSeconds) {
  configure();
  handshake();
  // an answer settles what a sent so far
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.2", "ack"));
  pump();
  pass(1);
  lose = [this](const Datagram& d) { return d.to == a.addr; };  // b's answers are lost
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "anyone?"));
  const int64_t at = mono;
  pass(20);
  auto inits = sentBy(a, kInitiation);
  ASSERT_GE(inits.size(), 2u);
  EXPECT_GE(inits[1].at - at, 15 * kSec);
  EXPECT_LE(inits[1].at - at, 15 * kSec + kSec / 3 + kSec / 20);
}

TEST_F(DevicePair, PersistentKeepalive) {
  configure(25);
  // with a keep-alive interval, bringing the device up starts the handshake
  EXPECT_EQ(a.dev->stats().initiationsSent, 1u);
  pump();
  EXPECT_EQ(a.dev->stats().keepalivesSent, 1u) << "the keep-alive that waited for the session";
  pass(24.5);
  EXPECT_EQ(a.dev->stats().keepalivesSent, 1u);
  pass(1);
  EXPECT_EQ(a.dev->stats().keepalivesSent, 2u);
  pass(25);
  EXPECT_EQ(a.dev->stats().keepalivesSent, 3u);
}

TEST_F(DevicePair, UnderLoadTheResponderAsksForACookieFirst) {
  configure();
  b.dev->forceUnderLoad(true);
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "busy?"));
  pump();
  EXPECT_EQ(b.dev->stats().cookiesSent, 1u);
  EXPECT_EQ(b.dev->stats().responsesSent, 0u);
  EXPECT_TRUE(b.got.empty());
  // the retry carries mac2 with the cookie and is answered
  pass(5.5);
  EXPECT_EQ(a.dev->stats().initiationsSent, 2u);
  EXPECT_EQ(b.dev->stats().cookiesSent, 1u);
  EXPECT_EQ(b.dev->stats().responsesSent, 1u);
  EXPECT_EQ(b.got, std::vector<std::string>{ipv4("10.0.0.2", "10.0.0.1", "busy?")});
}

TEST_F(DevicePair, TheResponderInitiatesOnceItKnowsWhereThePeerIs) {
  configure();
  handshake();
  // every key has expired; now b has something to say
  pass(200);
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.2", "from b"));
  pump();
  EXPECT_EQ(b.dev->stats().initiationsSent, 1u);
  EXPECT_EQ(a.got.back(), ipv4("10.0.0.1", "10.0.0.2", "from b"));
}

TEST_F(DevicePair, AClosedDeviceIsSilent) {
  configure();
  handshake();
  a.dev->Close();
  const size_t before = sent.size();
  a.dev->SendPacket(ipv4("10.0.0.2", "10.0.0.1", "after close"));
  b.dev->SendPacket(ipv4("10.0.0.1", "10.0.0.2", "to a closed one"));
  pump();
  pass(30);
  EXPECT_TRUE(a.got.empty());
  EXPECT_TRUE(sentBy(a, kTransport, before).empty());
  EXPECT_TRUE(sentBy(a, kInitiation, before).empty());
  EXPECT_TRUE(a.dev->IpcSet("persistent_keepalive_interval=5\n"));
}

TEST(WGDevice, ConfigurationText) {
  Device d({});
  const std::string pub = pubOf(kPrivB);
  ASSERT_FALSE(d.IpcSet("private_key=" + std::string(kPrivA) + "\npublic_key=" + pub +
                        "\npreshared_key=" + std::string(64, '1') +
                        "\nendpoint=[fd00::1]:51820\npersistent_keepalive_interval=25\n"
                        "allowed_ip=0.0.0.0/0\nallowed_ip=fd00::/64\n"));
  d.setListenPort(40000);
  EXPECT_EQ(d.IpcGet(), "private_key=" + std::string(kPrivA) + "\nlisten_port=40000\npublic_key=" +
                            pub + "\npreshared_key=" + std::string(64, '1') +
                            "\nprotocol_version=1\nendpoint=[fd00::1]:51820\n"
                            "last_handshake_time_sec=0\nlast_handshake_time_nsec=0\n"
                            "tx_bytes=0\nrx_bytes=0\npersistent_keepalive_interval=25\n"
                            "allowed_ip=0.0.0.0/0\nallowed_ip=fd00::/64\n");
  const std::string good = d.IpcGet();
  // a refused text changes nothing, also when its first lines were good
  const char* refused[] = {
      "private_key=zz\n",
      "bogus=1\n",
      "no equals sign\n",
      "public_key="
      "0000000000000000000000000000000000000000000000000000000000000001\n",
      "public_key=PUB\nendpoint=home.example.net:51820\n",
      "public_key=PUB\nendpoint=10.0.0.1\n",
      "public_key=PUB\nendpoint=10.0.0.1:70000\n",
      "public_key=PUB\nallowed_ip=10.0.0.0/33\n",
      "public_key=PUB\nprotocol_version=2\n",
      "public_key=PUB\npersistent_keepalive_interval=65536\n",
      "public_key=PUB\npersistent_keepalive_interval=25\nwhat=ever\n",
  };
  for (std::string text : refused) {
    if (auto at = text.find("PUB"); at != std::string::npos) text.replace(at, 3, pub);
    EXPECT_TRUE(d.IpcSet(text)) << text;
    EXPECT_EQ(d.IpcGet(), good) << text;
  }
  // a second text adds to the first; replacing the allowed IPs starts them anew
  ASSERT_FALSE(
      d.IpcSet("public_key=" + pub + "\nreplace_allowed_ips=true\nallowed_ip=10.8.0.0/24\n"));
  EXPECT_NE(d.IpcGet().find("\nallowed_ip=10.8.0.0/24\n"), std::string::npos);
  EXPECT_EQ(d.IpcGet().find("allowed_ip=0.0.0.0/0"), std::string::npos);
}

TEST(WGDevice, Prefixes) {
  struct Case {
    const char* prefix;
    const char* addr;
    bool in;
  } cases[] = {
      {"0.0.0.0/0", "203.0.113.9", true},    {"10.8.0.0/24", "10.8.0.77", true},
      {"10.8.0.0/24", "10.8.1.1", false},    {"10.8.0.5", "10.8.0.5", true},
      {"10.8.0.5", "10.8.0.6", false},       {"10.8.0.0/23", "10.8.1.200", true},
      {"10.8.0.0/23", "10.8.2.0", false},    {"fd00::/64", "fd00::1", true},
      {"fd00::/64", "fd00:0:0:1::1", false}, {"::/0", "10.0.0.1", false},
      {"0.0.0.0/0", "fd00::1", false},
  };
  for (const Case& c : cases) {
    auto p = parsePrefix(c.prefix);
    ASSERT_TRUE(p) << c.prefix;
    EXPECT_EQ(p->contains(*platform::parseIP(c.addr)), c.in) << c.prefix << " " << c.addr;
  }
  for (const char* bad : {"", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/33", "fd00::/129", "x/8"}) {
    EXPECT_FALSE(parsePrefix(bad)) << bad;
  }
}

}  // namespace
}  // namespace tallox::wg
