/*
 * Builds MQTT 3.1.1 packets as byte strings, reads packets back from a connection, and runs a
 * publishing client over them. mqttConnect writes CONNECT, reads the CONNACK through an mqttReader
 * under one handshake deadline, then hands that same reader to the client's reader thread and
 * starts a pinger thread. Publish, the pinger and Close all write through write(), which
 * serialises them on wmu_. Any failure goes to fail(), which runs once, records the reason, wakes
 * every waiter on cv_ and closes the connection. QoS 1 publishers wait on cv_ until the reader
 * marks their entry in acks_.
 */
#include "ha/mqtt.h"

#include <algorithm>

#include "core/format.h"
#include "core/i18n.h"

namespace tallox {

namespace {

using platform::Clock;

constexpr std::string_view kPingReq("\xC0\x00", 2);
constexpr std::string_view kDisconnect("\xE0\x00", 2);

// Big-endian, the order MQTT uses for its 16-bit fields: 0x1234 becomes the bytes 0x12, 0x34.
std::string u16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

// The text of a CONNACK return code other than 0.
std::string refusal(int code) {
  switch (code) {
    case 1:
      return T("server nepodporuje MQTT 3.1.1");
    case 2:
      return T("server odmítl ID klienta");
    case 3:
      return T("MQTT server není dostupný");
    case 4:
      return T("špatné jméno nebo heslo");
    case 5:
      return T("nemáš oprávnění (zkontroluj uživatele v Mosquittu)");
    default:
      return format(T("kód %d"), code);
  }
}

}  // namespace

// Remaining Length goes out seven bits per byte, lowest group first, with the high bit set on
// every byte but the last: a 321-byte body gives 321 % 128 = 65 with 2 left, so 0xC1, then 0x02.
// The do-while still writes a single 0x00 for an empty body.
std::string mqttPacket(uint8_t first, std::string_view body) {
  std::string out(1, static_cast<char>(first));
  size_t n = body.size();
  do {
    uint8_t b = n % 128;
    n /= 128;
    if (n > 0) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (n > 0);
  out.append(body);
  return out;
}

std::string mqttStr(std::string_view s) {
  return u16(static_cast<uint16_t>(s.size())) + std::string(s);
}

std::string mqttConnectPacket(const std::string& clientID, const std::string& user,
                              const std::string& pass, const std::optional<mqttWill>& will,
                              uint16_t keepAliveSecs) {
  // 0x02 is the clean-session bit; with a will, 0x0E adds the will flag and will QoS 1, and 0x2E
  // also sets will-retain.
  uint8_t flags = 0x02;
  if (will) flags = will->retain ? 0x2E : 0x0E;
  if (!user.empty()) {
    flags |= 0x80;
    // 0xC0 contains 0x80, so a password is only flagged together with a user name, matching what
    // the payload below sends.
    if (!pass.empty()) flags |= 0xC0;
  }
  // The variable header is protocol name, level 4, flags and keep-alive. The payload must keep
  // this order: client ID, will topic and message, user, password.
  std::string body = mqttStr("MQTT");
  body.push_back(4);
  body.push_back(static_cast<char>(flags));
  body += u16(keepAliveSecs);
  body += mqttStr(clientID);
  if (will) {
    body += mqttStr(will->topic);
    body += mqttStr(will->payload);
  }
  if (!user.empty()) {
    body += mqttStr(user);
    if (!pass.empty()) body += mqttStr(pass);
  }
  return mqttPacket(0x10, body);
}

std::string mqttPublishPacket(const std::string& topic, std::string_view payload, bool retain,
                              bool qos1, uint16_t pid) {
  uint8_t first = 0x30;
  if (retain) first |= 0x01;
  if (qos1) first |= 0x02;
  std::string body = mqttStr(topic);
  // Only QoS 1 packets carry an identifier, between topic and payload; for QoS 0 pid is ignored.
  if (qos1) body += u16(pid);
  body.append(payload);
  return mqttPacket(first, body);
}

// --- reader ----------------------------------------------------------------------

Error mqttReader::fill() {
  // Overwrites the whole buffer; it is only called once every buffered byte has been consumed.
  auto got = c_->Read(buf_, sizeof buf_);
  if (!got) return got.error();
  pos_ = 0;
  len_ = *got;
  return {};
}

Result<uint8_t> mqttReader::byte() {
  if (pos_ == len_) {
    if (Error e = fill()) return fail(e);
  }
  return static_cast<uint8_t>(buf_[pos_++]);
}

Error mqttReader::readPacket(uint8_t& first, std::string& body) {
  auto b = byte();
  if (!b) return b.error();
  first = *b;
  size_t len = 0;
  int shift = 0;
  // At most four length bytes with shifts 0, 7, 14 and 21; a fourth byte with its continuation bit
  // set is still taken as the last.
  for (int i = 0; i < 4; ++i) {
    auto l = byte();
    if (!l) return l.error();
    len |= static_cast<size_t>(*l & 0x7f) << shift;
    shift += 7;
    if (!(*l & 0x80)) break;
  }
  // Checked before reserve, so no more than kMaxIncoming bytes are ever allocated for one body;
  // the oversized body stays unread.
  if (len > kMaxIncoming) return Error(T("MQTT: příliš velký paket"));
  body.clear();
  body.reserve(len);
  // Copies from the buffer in chunks rather than byte by byte, refilling only when it is
  // exhausted.
  while (body.size() < len) {
    if (pos_ == len_) {
      if (Error e = fill()) return e;
    }
    size_t take = std::min(len - body.size(), len_ - pos_);
    body.append(buf_ + pos_, take);
    pos_ += take;
  }
  return {};
}

// --- client ----------------------------------------------------------------------

mqttClient::mqttClient(std::shared_ptr<platform::Conn> c, mqttLimits limits)
    : c_(std::move(c)), limits_(limits) {}

mqttClient::~mqttClient() {
  // Ending the connection first wakes the pinger through cv_ and closes c_ before the threads are
  // joined.
  fail(Error(T("spojení ukončeno")));
  if (readerTask_.joinable()) readerTask_.join();
  if (pingerTask_.joinable()) pingerTask_.join();
}

Error mqttClient::write(std::string_view bytes) {
  Error e;
  {
    // wmu_ keeps a ping and a publish from interleaving their bytes. mu_ is not held here, so a
    // slow write does not stop the reader from delivering acknowledgements.
    std::lock_guard<std::mutex> lk(wmu_);
    c_->SetWriteDeadline(Clock::now() + limits_.write);
    e = c_->Write(bytes);
  }
  // A write error ends the whole connection; later calls see it through Err.
  if (e) fail(e);
  return e;
}

void mqttClient::fail(Error e) {
  // Only the first call records a reason; once Close has begun, any reason is replaced by the
  // plain "odpojeno". mu_ is released before notify_all, and closing c_ comes last.
  std::call_once(once_, [&] {
    {
      std::lock_guard<std::mutex> lk(mu_);
      err_ = closing_ ? Error("odpojeno") : std::move(e);
      closed_ = true;
    }
    cv_.notify_all();
    c_->Close();
  });
}

Error mqttClient::Err() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!closed_) return {};
  if (err_) return err_;
  return Error(T("spojení ukončeno"));
}

Error mqttClient::Publish(const std::string& topic, std::string_view payload, bool retain,
                          bool qos1) {
  if (Error e = Err()) return e;
  uint16_t pid = 0;
  std::shared_ptr<bool> acked;
  if (qos1) {
    std::lock_guard<std::mutex> lk(mu_);
    // Identifiers cycle 1…65535 and skip 0, which MQTT does not allow. The entry is registered
    // before the write, so a PUBACK that arrives at once still finds it.
    pid_ = pid_ == 65535 ? 1 : pid_ + 1;
    pid = pid_;
    acked = std::make_shared<bool>(false);
    acks_[pid] = acked;
  }
  if (Error e = write(mqttPublishPacket(topic, payload, retain, qos1, pid))) return e;
  if (!qos1) return {};
  {
    std::unique_lock<std::mutex> lk(mu_);
    // acked is shared with acks_, so the reader can raise it even after this wait gives up.
    cv_.wait_for(lk, limits_.ack, [&] { return *acked || closed_; });
    if (*acked) return {};
    // the entry stays behind: the connection is dead anyway
    if (closed_) {
      lk.unlock();
      return Err();
    }
  }
  // Timed out while the connection was still up: the missing acknowledgement ends the connection.
  fail(Error(T("MQTT: server nepotvrdil zprávu")));
  return Err();
}

void mqttClient::Close() {
  // Set before DISCONNECT is written, so a failure caused by the broker closing in response is
  // reported as "odpojeno".
  closing_ = true;
  (void)write(kDisconnect);
  fail(Error("odpojeno"));
}

void mqttClient::reader(std::unique_ptr<mqttReader> r) {
  uint8_t first = 0;
  std::string body;
  for (;;) {
    if (Error e = r->readPacket(first, body)) {
      fail(Error(format(T("MQTT spojení přerušeno: %v"), e)));
      return;
    }
    // Only PUBACK (type 4 in the high nibble) is acted on; PINGRESP and every other packet are
    // read and dropped. An id with no entry is ignored.
    if ((first >> 4) == 4 && body.size() >= 2) {
      uint16_t id = static_cast<uint16_t>((static_cast<uint8_t>(body[0]) << 8) |
                                          static_cast<uint8_t>(body[1]));
      std::lock_guard<std::mutex> lk(mu_);
      auto it = acks_.find(id);
      if (it != acks_.end()) {
        *it->second = true;
        acks_.erase(it);
        cv_.notify_all();
      }
    }
  }
}

void mqttClient::pinger(std::chrono::milliseconds interval) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      // Returns at once when the connection has ended; on timeout it falls through and sends one
      // PINGREQ.
      if (cv_.wait_for(lk, interval, [this] { return closed_; })) return;
    }
    if (write(kPingReq)) return;
  }
}

Result<std::shared_ptr<mqttClient>> mqttConnect(std::shared_ptr<platform::Conn> c,
                                                const std::string& clientID,
                                                const std::string& user, const std::string& pass,
                                                const std::optional<mqttWill>& will,
                                                std::chrono::seconds keepAlive, mqttLimits limits) {
  // Keep-alive travels as 16 bits, so larger values clamp to 65535 and negative ones to 0.
  auto secs = static_cast<uint16_t>(std::clamp<int64_t>(keepAlive.count(), 0, 65535));
  std::string pkt = mqttConnectPacket(clientID, user, pass, will, secs);
  auto deadline = Clock::now() + limits.handshake;
  // Both directions share one handshake deadline. It is cleared after a good CONNACK, so it does
  // not cut off the long-lived client.
  c->SetReadDeadline(deadline);
  c->SetWriteDeadline(deadline);
  if (Error e = c->Write(pkt)) return fail(e);
  auto rd = std::make_unique<mqttReader>(c);
  uint8_t first = 0;
  std::string body;
  if (Error e = rd->readPacket(first, body)) {
    return fail(format(T("MQTT: server neodpověděl (%v)"), e));
  }
  // 0x20 is a CONNACK with no flags; the second body byte holds the return code.
  if (first != 0x20 || body.size() < 2) {
    return fail(T("MQTT: neočekávaná odpověď – je to opravdu MQTT server?"));
  }
  int code = static_cast<uint8_t>(body[1]);
  if (code != 0) return fail("MQTT: " + refusal(code));
  c->SetReadDeadline(std::nullopt);
  c->SetWriteDeadline(std::nullopt);
  // The constructor is private and reachable here only as a friend, hence new instead of
  // make_shared.
  std::shared_ptr<mqttClient> cli(new mqttClient(c, limits));
  // Half the keep-alive, but never below minPing: 60 s gives 30000 ms, 6 s gives 3000 ms raised to
  // 5000, and 0 gives 5000.
  auto interval = std::max<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(keepAlive) / 2, limits.minPing);
  mqttClient* raw = cli.get();
  // The reader moves into the thread and keeps any bytes it already buffered after the CONNACK.
  // The threads hold a raw pointer; the destructor joins them, so they do not outlive the client.
  cli->readerTask_ = std::thread([raw, r = std::move(rd)]() mutable { raw->reader(std::move(r)); });
  cli->pingerTask_ = std::thread([raw, interval] { raw->pinger(interval); });
  return cli;
}

}  // namespace tallox
