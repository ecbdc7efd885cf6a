// The MQTT client: the bytes it writes, and its behaviour against a scripted
// server on a loopback socket (refusals, silence, garbage, lost
// acknowledgements, oversized packets, the packet-id wrap, pings, close).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/i18n.h"
#include "ha/mqtt.h"
#include "platform/net.h"

namespace tallox {
namespace {

using namespace std::chrono_literals;

// The server side of one scripted connection.
class Peer {
 public:
  // Peer only shuts the socket down in close(); the Scripted thread that accepted the fd is the
  // one that closes it.
  explicit Peer(int fd) : fd_(fd) {}
  // One packet (first byte and body), waiting at most ms; false on EOF or
  // silence.
  bool read(uint8_t& first, std::string& body, int ms = 5000) {
    std::string b;
    if (!readN(1, b, ms)) return false;
    first = static_cast<uint8_t>(b[0]);
    size_t len = 0;
    // The remaining length is up to four 7-bit groups, least significant first, and a byte with a
    // clear high bit ends it. For example, 0xCA 0x01 gives 0x4A + 1·128 = 202. After four bytes
    // with the high bit set, the loop stops and keeps what it has read.
    for (int shift = 0; shift < 28; shift += 7) {
      std::string l;
      if (!readN(1, l, ms)) return false;
      len |= static_cast<size_t>(l[0] & 0x7f) << shift;
      if (!(l[0] & 0x80)) break;
    }
    body.clear();
    // A zero-length packet such as PINGREQ has no body to read, so read returns true right away.
    return len == 0 || readN(len, body, ms);
  }
  void send(std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      // MSG_NOSIGNAL keeps a send to a client that has already gone from raising SIGPIPE. On any
      // failure the rest of the bytes is dropped.
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Reads the CONNECT and answers with a CONNACK of the code.
  bool accept(uint8_t code = 0) {
    uint8_t first;
    std::string body;
    if (!read(first, body) || first != 0x10) return false;
    // The CONNACK is type 0x20 with remaining length 2, a flags byte of 0 and then the return
    // code.
    send(std::string{0x20, 0x02, 0x00, static_cast<char>(code)});
    return true;
  }
  // Waits until the client closes; true when it did within ms.
  bool waitEOF(int ms = 5000) {
    std::string b;
    while (readN(1, b, ms)) b.clear();
    // readN sets eof_ only when recv returns 0 or fails, so a poll timeout makes waitEOF return
    // false.
    return eof_;
  }
  // shutdown leaves the fd valid for the thread that closes it, while the client sees EOF.
  void close() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  bool readN(size_t n, std::string& out, int ms) {
    // Each recv asks for no more than is still missing, so bytes of the next packet stay in the
    // socket for the next read.
    char buf[65536];
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout applies to each wait, not to the whole read, so a slow trickle of bytes can
      // take longer than ms in total.
      if (::poll(&p, 1, ms) <= 0) return false;
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) {
        eof_ = true;
        return false;
      }
      out.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  int fd_;
  bool eof_ = false;
};

// A loopback server that accepts one connection and runs a script on it.
class Scripted {
 public:
  explicit Scripted(std::function<void(Peer&)> script) {
    // Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads that
    // port back for dial().
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 1);
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread accepts exactly one connection, runs the script and closes the fd. Tests read
    // values that the script captured only after the destructor has joined this thread.
    task_ = std::thread([this, script = std::move(script)] {
      int fd = ::accept(lfd_, nullptr, nullptr);
      if (fd < 0) return;
      Peer p(fd);
      script(p);
      ::close(fd);
    });
  }
  // Shutting down the listening socket before the join ends an accept that is still waiting when
  // nobody dialled; accept then fails and the thread returns at fd < 0.
  ~Scripted() {
    ::shutdown(lfd_, SHUT_RDWR);
    if (task_.joinable()) task_.join();
    ::close(lfd_);
  }
  // A failed dial is recorded as a test failure and returns null, which connectTo turns into an
  // error.
  std::shared_ptr<platform::Conn> dial() {
    auto c = platform::dialTCP("127.0.0.1:" + std::to_string(port_), 5s);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::shared_ptr<platform::Conn>(std::move(*c)) : nullptr;
  }

 private:
  int lfd_;
  int port_ = 0;
  std::thread task_;
};

// The 400 ms client limits are far below the Peer's 5 s default waits, so in the silence and
// lost-acknowledgement tests the client gives up first.
mqttLimits quick() {
  mqttLimits l;
  l.handshake = 400ms;
  l.write = 400ms;
  l.ack = 400ms;
  return l;
}

Result<std::shared_ptr<mqttClient>> connectTo(Scripted& s, mqttLimits limits = quick(),
                                              std::chrono::seconds keepAlive = 60s) {
  auto c = s.dial();
  if (!c) return fail("no connection");
  // The client id is fixed, and the user name, password and will are all empty.
  return mqttConnect(c, "tallox-desk", "", "", std::nullopt, keepAlive, limits);
}

// The fields of a CONNECT packet as a broker reads them.
struct ConnectFields {
  uint8_t flags = 0;
  int keepAlive = 0;
  std::vector<std::string> payload;  // client id, will topic, will payload, user, password
};

// The parser skips the fixed header and its variable length, then checks the protocol name MQTT
// with level 4. It reads the flags and the big-endian keep-alive, and splits the rest into
// strings, each with a 2-byte length. The final check fails when a length runs past the end of the
// packet.
ConnectFields parseConnect(const std::string& pkt) {
  ConnectFields f;
  EXPECT_EQ(static_cast<uint8_t>(pkt[0]), 0x10);
  size_t at = 1;
  while (static_cast<uint8_t>(pkt[at]) & 0x80) ++at;
  ++at;
  EXPECT_EQ(pkt.substr(at, 7), std::string("\0\4MQTT\4", 7));
  f.flags = static_cast<uint8_t>(pkt[at + 7]);
  f.keepAlive = (static_cast<uint8_t>(pkt[at + 8]) << 8) | static_cast<uint8_t>(pkt[at + 9]);
  at += 10;
  while (at + 2 <= pkt.size()) {
    size_t n = (static_cast<uint8_t>(pkt[at]) << 8) | static_cast<uint8_t>(pkt[at + 1]);
    f.payload.push_back(pkt.substr(at + 2, n));
    at += 2 + n;
  }
  EXPECT_EQ(at, pkt.size());
  return f;
}

TEST(MqttWire, ConnectFlagsAndPayloadOrder) {
  struct Case {
    std::string user, pass;
    std::optional<mqttWill> will;
    uint8_t flags;
    std::vector<std::string> payload;
  };
  const mqttWill plain{"t/status", "offline", false};
  const mqttWill kept{"t/status", "offline", true};
  // The flag bits are 0x02 clean session, 0x04 will, 0x20 will retain, 0x80 user and 0x40
  // password. For user "u", password "p" and a retained will this gives 0x80|0x40|0x20|0x04|0x02 =
  // 0xEE, and the will QoS bits stay 0.
  const Case cases[] = {
      {"", "", std::nullopt, 0x02, {"id"}},
      {"u", "", std::nullopt, 0x82, {"id", "u"}},
      {"u", "p", std::nullopt, 0xC2, {"id", "u", "p"}},
      {"", "p", std::nullopt, 0x02, {"id"}},  // a password without a user name is not sent
      {"", "", plain, 0x0E, {"id", "t/status", "offline"}},
      {"", "", kept, 0x2E, {"id", "t/status", "offline"}},
      {"u", "p", kept, 0xEE, {"id", "t/status", "offline", "u", "p"}},
      {"u", "", plain, 0x8E, {"id", "t/status", "offline", "u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.pass + (c.will ? " will" : ""));
    ConnectFields f = parseConnect(mqttConnectPacket("id", c.user, c.pass, c.will, 60));
    EXPECT_EQ(f.flags, c.flags);
    EXPECT_EQ(f.keepAlive, 60);
    EXPECT_EQ(f.payload, c.payload);
  }
}

TEST(MqttWire, PublishHeaderAndRemainingLength) {
  struct Case {
    bool retain, qos1;
    uint8_t first;
  };
  // PUBLISH is type 0x30, with bit 0 for retain and 0x02 for QoS 1, so retain together with QoS 1
  // gives 0x33.
  for (const Case& c : {Case{false, false, 0x30}, Case{true, false, 0x31}, Case{false, true, 0x32},
                        Case{true, true, 0x33}}) {
    std::string p = mqttPublishPacket("a/b", "xy", c.retain, c.qos1, 0x1234);
    EXPECT_EQ(static_cast<uint8_t>(p[0]), c.first);
    // The body is the 2-byte topic length, the topic, the packet id (only with QoS 1) and then the
    // payload. These bodies are short, so p[1] alone holds the length.
    std::string expected = std::string("\0\3a/b", 5) + (c.qos1 ? "\x12\x34" : "") + "xy";
    EXPECT_EQ(p.substr(2), expected);
    EXPECT_EQ(static_cast<size_t>(p[1]), expected.size());
  }
  // a topic plus payload of 200 bytes: the length 202 takes two bytes
  std::string p = mqttPublishPacket(std::string(100, 't'), std::string(100, 'p'), true, false, 0);
  // The length is 2 for the topic length plus 100 + 100 = 202, and the packet is 1 header byte, 2
  // length bytes and that body.
  EXPECT_EQ(p.size(), 1u + 2u + 202u);
  EXPECT_EQ(static_cast<uint8_t>(p[1]), 0xCA);  // 202 = 74 + 1·128
  EXPECT_EQ(static_cast<uint8_t>(p[2]), 0x01);
  // the variable-length form at its boundaries
  struct Len {
    size_t n;
    std::string bytes;
  };
  // 16383 = 127 + 127·128 is the largest length that fits in two bytes, and 2097152 = 128³ is the
  // first that needs four.
  for (const Len& l : {Len{0, std::string(1, '\0')}, Len{127, "\x7f"}, Len{128, "\x80\x01"},
                       Len{16383, "\xff\x7f"}, Len{16384, std::string("\x80\x80\x01", 3)},
                       Len{2097152, std::string("\x80\x80\x80\x01", 4)}}) {
    std::string pkt = mqttPacket(0x30, std::string(l.n, 'x'));
    EXPECT_EQ(pkt.substr(1, l.bytes.size()), l.bytes) << l.n;
    EXPECT_EQ(pkt.size(), 1 + l.bytes.size() + l.n);
  }
}

TEST(MqttHandshake, AnswersOfTheServer) {
  struct Case {
    const char* what;
    std::string answer;  // "" = silence
    bool closeAfter;
    const char* error;  // nullptr = connected
  };
  const std::string http =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\n400 Bad Request";
  // Return codes 1 to 5 have their own texts and any other code is shown as its number. Web pages,
  // short CONNACKs and lengths that never end give the "not an MQTT server" text. Silence waits
  // out the 400 ms handshake limit, and EOF before a whole CONNACK is reported as EOF. The bytes
  // 0x81 0x80 0x40 declare 1 + 0·128 + 64·16384 = 1048577 bytes, which the client refuses as too
  // large.
  const Case cases[] = {
      {"accepted", std::string("\x20\x02\x00\x00", 4), false, nullptr},
      {"session present is not looked at", std::string("\x20\x02\x01\x00", 4), false, nullptr},
      {"code 1", std::string("\x20\x02\x00\x01", 4), false, "MQTT: server nepodporuje MQTT 3.1.1"},
      {"code 2", std::string("\x20\x02\x00\x02", 4), false, "MQTT: server odmítl ID klienta"},
      {"code 3", std::string("\x20\x02\x00\x03", 4), false, "MQTT: MQTT server není dostupný"},
      {"code 4", std::string("\x20\x02\x00\x04", 4), false, "MQTT: špatné jméno nebo heslo"},
      {"code 5", std::string("\x20\x02\x00\x05", 4), false,
       "MQTT: nemáš oprávnění (zkontroluj uživatele v Mosquittu)"},
      {"unlisted code", std::string("\x20\x02\x00\x09", 4), false, "MQTT: kód 9"},
      {"a web server", http, true, "MQTT: neočekávaná odpověď – je to opravdu MQTT server?"},
      {"a CONNACK too short", std::string("\x20\x01\x00", 3), false,
       "MQTT: neočekávaná odpověď – je to opravdu MQTT server?"},
      {"four length bytes with the high bit end the length", std::string("\x20\x80\x80\x80\x80", 5),
       false, "MQTT: neočekávaná odpověď – je to opravdu MQTT server?"},
      {"silence", "", false, "MQTT: server neodpověděl (i/o timeout)"},
      {"closed without a word", "", true, "MQTT: server neodpověděl (EOF)"},
      {"closed mid-packet", std::string("\x20\x02\x00", 3), true, "MQTT: server neodpověděl (EOF)"},
      {"an oversized packet", std::string("\x20\x81\x80\x40", 4), false,
       "MQTT: server neodpověděl (MQTT: příliš velký paket)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // After the answer the script either closes at once or holds the connection until the client
    // hangs up, so in the silence case the client sees no EOF.
    Scripted s([&](Peer& p) {
      uint8_t first;
      std::string body;
      if (!p.read(first, body)) return;
      if (!c.answer.empty()) p.send(c.answer);
      if (c.closeAfter) {
        p.close();
        return;
      }
      p.waitEOF();
    });
    auto cli = connectTo(s);
    if (c.error) {
      ASSERT_FALSE(cli);
      EXPECT_EQ(cli.error().message(), c.error);
    } else {
      ASSERT_TRUE(cli) << cli.error().message();
      EXPECT_FALSE((*cli)->Err());
      (*cli)->Close();
    }
  }
}

TEST(MqttHandshake, RefusalInEnglish) {
  // The language is set before connecting so the refusal comes out in English. It is reset before
  // any assertion, so a failing ASSERT cannot leave English for later tests.
  setLang("en");
  Scripted s([](Peer& p) {
    p.accept(4);
    p.waitEOF();
  });
  auto cli = connectTo(s);
  resetLangForTest();
  ASSERT_FALSE(cli);
  EXPECT_EQ(cli.error().message(), "MQTT: wrong user name or password");
}

TEST(MqttClient, AcknowledgementThatNeverComes) {
  std::atomic<int> publishes{0};
  // Holding the server in a unique_ptr lets s.reset() join its thread before publishes is read.
  // The script counts PUBLISH packets (type 3 in the high nibble) and never acknowledges any.
  auto s = std::make_unique<Scripted>([&](Peer& p) {
    if (!p.accept()) return;
    uint8_t first;
    std::string body;
    while (p.read(first, body)) {
      if ((first >> 4) == 3) ++publishes;
    }
  });
  auto cli = connectTo(*s);
  ASSERT_TRUE(cli) << cli.error().message();
  // With QoS 1, Publish waits up to limits.ack (400 ms) for a PUBACK, and the timeout also becomes
  // the client's stored error.
  Error e = (*cli)->Publish("t/state", "{}", true, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "MQTT: server nepotvrdil zprávu");
  EXPECT_EQ((*cli)->Err().message(), "MQTT: server nepotvrdil zprávu");
  // later publishes get the stored error and write nothing
  EXPECT_EQ((*cli)->Publish("t/state", "{}", true, true).message(),
            "MQTT: server nepotvrdil zprávu");
  EXPECT_EQ((*cli)->Publish("t/state", "{}", true, false).message(),
            "MQTT: server nepotvrdil zprávu");
  (*cli)->Close();  // keeps the first error
  EXPECT_EQ((*cli)->Err().message(), "MQTT: server nepotvrdil zprávu");
  s.reset();
  // Only the first Publish reached the wire; the two after it returned the stored error.
  EXPECT_EQ(publishes, 1);
}

// The PUBACK arrives at about 800 ms, after the 400 ms limit has already failed the client, and
// the late acknowledgement does not clear that error.
TEST(MqttClient, AcknowledgementAfterTheLimitFindsTheConnectionFailed) {
  Scripted s([&](Peer& p) {
    if (!p.accept()) return;
    uint8_t first;
    std::string body;
    if (!p.read(first, body)) return;
    std::this_thread::sleep_for(800ms);
    // The id is copied from the PUBLISH body by skipping the 2-byte topic length and the 7 bytes
    // of "t/state".
    p.send(std::string{0x40, 0x02} + body.substr(2 + 7, 2));
    p.waitEOF();
  });
  auto cli = connectTo(s);
  ASSERT_TRUE(cli);
  EXPECT_EQ((*cli)->Publish("t/state", "{}", true, true).message(),
            "MQTT: server nepotvrdil zprávu");
  // This sleep outlasts the server's 800 ms delay, so Err is read after the late PUBACK has
  // reached the client.
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ((*cli)->Err().message(), "MQTT: server nepotvrdil zprávu");
}

TEST(MqttClient, BrokenStreamsEndTheConnection) {
  struct Case {
    const char* what;
    std::string after;  // sent after the handshake
    bool close;
    const char* error;
  };
  // 0xff 0xff 0xff 0x7f is the largest four-byte length, 268435455, and the length alone ends the
  // connection. "Closed mid-packet" is a PUBACK cut off after one id byte. Each read error is
  // reported behind the connection-lost prefix.
  const Case cases[] = {
      {"an oversized packet", std::string("\x30\xff\xff\xff\x7f", 5), false,
       "MQTT spojení přerušeno: MQTT: příliš velký paket"},
      {"closed mid-packet", std::string("\x40\x02\x00", 3), true, "MQTT spojení přerušeno: EOF"},
      {"closed between packets", "", true, "MQTT spojení přerušeno: EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s([&](Peer& p) {
      if (!p.accept()) return;
      uint8_t first;
      std::string body;
      if (!p.read(first, body)) return;  // the publish, never acknowledged
      p.send(c.after);
      if (c.close) {
        p.close();
        return;
      }
      p.waitEOF();
    });
    mqttLimits limits = quick();
    limits.ack = 30s;  // the failure, not the limit, wakes the publisher
    auto cli = connectTo(s, limits);
    ASSERT_TRUE(cli);
    Error e = (*cli)->Publish("t/state", "{}", true, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ((*cli)->Err().message(), c.error);
  }
}

// Only a PUBACK carrying the id being waited for completes the Publish. The ping answer, the
// PUBACK for 0x7f7f, the incoming message and the SUBACK must neither end the wait nor set an
// error.
TEST(MqttClient, IgnoresEverythingButItsAcknowledgements) {
  Scripted s([&](Peer& p) {
    if (!p.accept()) return;
    uint8_t first;
    std::string body;
    if (!p.read(first, body)) return;
    // The id sits after the 2 length bytes and the 7 bytes of "t/state".
    std::string id = body.substr(2 + 7, 2);
    p.send(std::string("\xD0\x00", 2));                          // PINGRESP
    p.send(std::string("\x40\x02\x7f\x7f", 4));                  // PUBACK of an unknown id
    p.send(mqttPublishPacket("x/y", "hello", false, false, 0));  // a message
    p.send(std::string("\x90\x03\x00\x01\x00", 5));              // a SUBACK
    p.send(std::string{0x40, 0x02} + id);                        // the acknowledgement
    p.waitEOF();
  });
  auto cli = connectTo(s);
  ASSERT_TRUE(cli);
  EXPECT_FALSE((*cli)->Publish("t/state", "{}", true, true));
  EXPECT_FALSE((*cli)->Err());
  (*cli)->Close();
}

TEST(MqttClient, PacketIdsWrapToOne) {
  std::vector<uint16_t> ids;
  // ids is filled only on the server thread, which acknowledges each PUBLISH at once. The test
  // reads ids after s.reset() has joined that thread.
  auto s = std::make_unique<Scripted>([&](Peer& p) {
    if (!p.accept()) return;
    uint8_t first;
    std::string body;
    while (p.read(first, body)) {
      if ((first >> 4) != 3) continue;
      // The topic length is in the first two bytes of the body, and the 2-byte packet id follows
      // the topic.
      size_t tlen = (static_cast<uint8_t>(body[0]) << 8) | static_cast<uint8_t>(body[1]);
      std::string id = body.substr(2 + tlen, 2);
      ids.push_back(
          static_cast<uint16_t>((static_cast<uint8_t>(id[0]) << 8) | static_cast<uint8_t>(id[1])));
      p.send(std::string{0x40, 0x02} + id);
    }
  });
  auto cli = connectTo(*s);
  ASSERT_TRUE(cli);
  // 65 536 publishes from several tasks (each id is taken under the lock in
  // publish order), then one more alone
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  // 8 tasks × 8192 publishes = 65536 publishes, and the single one after them makes 65537.
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 8192; ++i) {
        if ((*cli)->Publish("t", "", false, true)) ++failures;
      }
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_EQ(failures, 0);
  EXPECT_FALSE((*cli)->Publish("t", "", false, true));
  (*cli)->Close();
  s.reset();  // the script has ended: its record is complete
  ASSERT_EQ(ids.size(), 65537u);
  std::vector<int> uses(65536, 0);
  // All ids but the last are counted. After 65535 the next id is 1, never 0, so id 1 is used twice
  // and the 65537th id is 2.
  for (size_t i = 0; i + 1 < ids.size(); ++i) ++uses[ids[i]];
  EXPECT_EQ(uses[0], 0);  // never sent
  EXPECT_EQ(uses[1], 2);  // the first id, and the 65 536th after 65 535
  for (int id = 2; id <= 65535; ++id) ASSERT_EQ(uses[id], 1) << id;
  EXPECT_EQ(ids.back(), 2);
}

TEST(MqttClient, ConcurrentPublishesNeverInterleave) {
  std::atomic<int> seen{0};
  std::atomic<bool> intact{true};
  // Four tasks each send 50 retained QoS 1 publishes of 3000 copies of their letter on
  // "t/<letter>". Bytes from two writes mixed together would break the first byte 0x33, the topic
  // or the payload, and 4 × 50 = 200 packets are expected.
  auto s = std::make_unique<Scripted>([&](Peer& p) {
    if (!p.accept()) return;
    uint8_t first;
    std::string body;
    while (p.read(first, body)) {
      if ((first >> 4) != 3) continue;  // a ping, the disconnect
      size_t tlen = (static_cast<uint8_t>(body[0]) << 8) | static_cast<uint8_t>(body[1]);
      std::string topic = body.substr(2, tlen);
      std::string payload = body.substr(2 + tlen + 2);
      if (first != 0x33 || payload != std::string(3000, topic.back())) intact = false;
      ++seen;
      p.send(std::string{0x40, 0x02} + body.substr(2 + tlen, 2));
    }
  });
  auto cli = connectTo(*s);
  ASSERT_TRUE(cli);
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (char c : std::string("abcd")) {
    ts.emplace_back([&, c] {
      for (int i = 0; i < 50; ++i) {
        if ((*cli)->Publish(std::string("t/") + c, std::string(3000, c), true, true)) ++failures;
      }
    });
  }
  for (auto& t : ts) t.join();
  (*cli)->Close();
  s.reset();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(seen, 200);
  EXPECT_TRUE(intact);
}

TEST(MqttClient, PingsAndDisconnect) {
  std::vector<uint8_t> packets;
  auto s = std::make_unique<Scripted>([&](Peer& p) {
    if (!p.accept()) return;
    uint8_t first;
    std::string body;
    while (p.read(first, body)) {
      packets.push_back(first);
      if (first == 0xE0) break;
    }
  });
  mqttLimits limits = quick();
  // With a keep-alive of 0 s the client pings every minPing (50 ms), so several PINGREQs go out
  // within 300 ms. The first packet the server sees is expected to be one of them, and DISCONNECT
  // ends the script's loop.
  limits.minPing = 50ms;  // the keep-alive of 0 s gives the shortest interval
  auto cli = connectTo(*s, limits, 0s);
  ASSERT_TRUE(cli);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE((*cli)->Publish("t", "x", false, false));  // QoS 0 waits for nothing
  (*cli)->Close();
  // Close with no earlier error stores "odpojeno" as Err.
  EXPECT_EQ((*cli)->Err().message(), "odpojeno");
  s.reset();
  ASSERT_GE(packets.size(), 3u);
  EXPECT_EQ(packets.front(), 0xC0);  // PINGREQ
  EXPECT_EQ(packets.back(), 0xE0);   // DISCONNECT
  EXPECT_NE(std::find(packets.begin(), packets.end(), 0x30), packets.end());
}

TEST(MqttClient, AWriteThatCannotFinishEndsTheConnection) {
  std::atomic<bool> release{false};
  // After the CONNACK the script reads nothing more, so a 64 MiB payload fills the socket buffers.
  // The write cannot finish within limits.write (400 ms), and "i/o timeout" becomes the stored
  // error that later publishes return.
  Scripted s([&](Peer& p) {
    if (!p.accept()) return;
    while (!release) std::this_thread::sleep_for(10ms);  // reads nothing more
  });
  auto cli = connectTo(s);
  ASSERT_TRUE(cli);
  // far more than the socket buffers hold while the peer does not read
  Error e = (*cli)->Publish("t", std::string(64 << 20, 'x'), false, false);
  // The script is released before any assertion; otherwise a failed ASSERT would return into
  // ~Scripted, whose join would wait forever on the script's loop.
  release = true;
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "i/o timeout");
  EXPECT_EQ((*cli)->Err().message(), "i/o timeout");
  EXPECT_EQ((*cli)->Publish("t", "x", false, false).message(), "i/o timeout");
}

}  // namespace
}  // namespace tallox
