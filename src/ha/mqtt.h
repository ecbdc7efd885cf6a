#pragma once
// A small MQTT 3.1.1 client for publishing: connect (clean session, optional
// credentials and last will), publish with QoS 0 or 1 and the retain flag,
// wait for the acknowledgement of QoS 1 messages, keep the connection alive
// with pings, and disconnect. It never subscribes and ignores every incoming
// packet but CONNACK and PUBACK. It runs over any byte stream with deadlines
// (platform::Conn): a TCP connection, or one through the tunnel.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "platform/net.h"

namespace tallox {

// The last-will message, always sent with QoS 1.
struct mqttWill {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// The waiting limits of a client. The defaults are the protocol's; tests
// shorten them.
struct mqttLimits {
  std::chrono::milliseconds handshake{10000};  // CONNECT written and CONNACK read
  std::chrono::milliseconds write{10000};      // one packet written
  std::chrono::milliseconds ack{10000};        // the PUBACK of a QoS 1 message
  std::chrono::milliseconds minPing{5000};     // the shortest ping interval
};

// Largest Remaining Length of an incoming packet.
inline constexpr size_t kMaxIncoming = 1048576;

// --- wire format ---------------------------------------------------------------
// A fixed header with the Remaining Length in its variable-length form, then
// the body.
std::string mqttPacket(uint8_t first, std::string_view body);
// A 16-bit length, then the bytes.
std::string mqttStr(std::string_view s);
// The CONNECT packet (see mqttConnect for the flags).
std::string mqttConnectPacket(const std::string& clientID, const std::string& user,
                              const std::string& pass, const std::optional<mqttWill>& will,
                              uint16_t keepAliveSecs);
// The PUBLISH packet; pid is written for QoS 1 only.
std::string mqttPublishPacket(const std::string& topic, std::string_view payload, bool retain,
                              bool qos1, uint16_t pid);

// A reader of packets over a connection through one 4096-byte buffer.
class mqttReader {
 public:
  explicit mqttReader(std::shared_ptr<platform::Conn> c) : c_(std::move(c)) {}
  // One packet: its first byte and body. Up to four length bytes are read (a
  // fourth with the high bit set simply ends the length). Errors: the
  // connection's; "MQTT: příliš velký paket" (through T) for a Remaining
  // Length above kMaxIncoming, whose body is not read.
  Error readPacket(uint8_t& first, std::string& body);

 private:
  Error fill();
  Result<uint8_t> byte();

  std::shared_ptr<platform::Conn> c_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// One live connection to a broker, open from a successful mqttConnect until
// its first failure or Close; never reopened. A reader task takes the
// acknowledgements, a pinger task writes PINGREQ every half keep-alive.
class mqttClient {
 public:
  ~mqttClient();
  mqttClient(const mqttClient&) = delete;
  mqttClient& operator=(const mqttClient&) = delete;

  // Publishes a message. With QoS 1 it returns once the broker acknowledged
  // it, the connection failed, or the acknowledgement limit passed; the last
  // ends the connection with "MQTT: server nepotvrdil zprávu". Errors: Err
  // when the connection has already failed (nothing is written); a write
  // error, which ends the connection.
  Error Publish(const std::string& topic, std::string_view payload, bool retain, bool qos1);
  // None while the connection is usable; else why it ended, or "spojení
  // ukončeno" when no reason was stored.
  Error Err();
  // A polite disconnect: DISCONNECT (errors ignored), then the connection
  // ends with the plain text "odpojeno", also when the broker closes it first
  // on reading the DISCONNECT. Keeps an earlier error.
  void Close();

 private:
  friend Result<std::shared_ptr<mqttClient>> mqttConnect(std::shared_ptr<platform::Conn>,
                                                         const std::string&, const std::string&,
                                                         const std::string&,
                                                         const std::optional<mqttWill>&,
                                                         std::chrono::seconds, mqttLimits);
  mqttClient(std::shared_ptr<platform::Conn> c, mqttLimits limits);
  Error write(std::string_view bytes);
  void fail(Error e);
  void reader(std::unique_ptr<mqttReader> r);
  void pinger(std::chrono::milliseconds interval);

  std::shared_ptr<platform::Conn> c_;
  mqttLimits limits_;
  std::mutex wmu_;  // serialises writes to c_
  std::mutex mu_;   // guards pid_, acks_, closed_, err_
  std::condition_variable cv_;
  uint16_t pid_ = 0;
  // QoS 1 messages waiting for their PUBACK: id → raised when it came
  std::map<uint16_t, std::shared_ptr<bool>> acks_;
  bool closed_ = false;
  Error err_;
  // Close has begun: the broker may end the connection as soon as it reads
  // the DISCONNECT, and that end is the polite one
  std::atomic<bool> closing_{false};
  std::once_flag once_;
  std::thread readerTask_;
  std::thread pingerTask_;
};

// Performs the handshake on the connection: CONNECT (clean session; with a
// will 0x0E, or 0x2E when retained; | 0x80 with a user name and | 0xC0 with a
// password too; a password without a user name is not sent) and CONNACK,
// within the handshake limit, then starts the reader and pinger tasks. On an
// error the connection is left open: the caller closes it. Errors: the
// write's as it is; "MQTT: server neodpověděl (%v)" when no packet comes;
// "MQTT: " with the return-code text for a refusal; "MQTT: neočekávaná
// odpověď – je to opravdu MQTT server?" for anything but a CONNACK.
Result<std::shared_ptr<mqttClient>> mqttConnect(std::shared_ptr<platform::Conn> c,
                                                const std::string& clientID,
                                                const std::string& user, const std::string& pass,
                                                const std::optional<mqttWill>& will,
                                                std::chrono::seconds keepAlive,
                                                mqttLimits limits = {});

}  // namespace tallox
