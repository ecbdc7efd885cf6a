#pragma once
// The recorded handshakes with a real WireGuard peer (tests/data/wg/
// exchange.txt): what our device needs to make exactly the messages it made
// then (keys, a fixed clock, randomness that depends only on what is asked
// for), and the file's reading. tests/wg/record_exchange.cpp records it.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/wg_keys.h"
#include "wg/crypto.h"
#include "wg/device.h"

namespace tallox::test {

// Our side and the home side of the recording.
inline const TestKeys& exchangeOurs() {
  static const TestKeys k = TestKeys::fromSeed(11);
  return k;
}
inline const TestKeys& exchangeHome() {
  static const TestKeys k = TestKeys::fromSeed(12);
  return k;
}

inline constexpr int64_t kExchangeWall = 1'767'225'600'000'000'000;  // 2026-01-01 00:00 UTC
inline constexpr int64_t kExchangeMono = 5'000'000'000'000;

// Randomness by request: every request of a size gets the next value of that
// size's own sequence, so that keys and indices do not depend on how many
// jitter values were drawn before them.
struct ExchangeRandom {
  std::map<size_t, uint32_t> next;
  void operator()(uint8_t* p, size_t n) {
    const uint32_t k = next[n]++;
    const std::string label = "exchange " + std::to_string(n) + " " + std::to_string(k);
    for (size_t done = 0; done < n; done += 32) {
      const std::string part = label + " " + std::to_string(done);
      const wg::Hash h = wg::blake2s({wg::bytes(part)});
      std::memcpy(p + done, h.data(), std::min<size_t>(32, n - done));
    }
  }
};

// A device of our side on the fixed clock and the fixed randomness.
inline wg::DeviceHooks exchangeHooks(std::function<void(const wg::UDPAddr&, std::string_view)> send,
                                     std::function<void(std::string_view)> deliver) {
  wg::DeviceHooks h;
  h.send = std::move(send);
  h.deliver = std::move(deliver);
  h.clock = {[] { return kExchangeMono; }, [] { return kExchangeWall; }};
  auto rnd = std::make_shared<ExchangeRandom>();
  h.random = [rnd](uint8_t* p, size_t n) { (*rnd)(p, n); };
  return h;
}

// Our device's configuration: as the initiator with the peer's endpoint, or
// as the responder without one.
inline std::string exchangeConfig(const std::string& endpoint) {
  std::string c =
      "private_key=" + exchangeOurs().privHex + "\npublic_key=" + exchangeHome().pubHex + "\n";
  if (!endpoint.empty()) c += "endpoint=" + endpoint + "\n";
  return c + "allowed_ip=10.66.0.0/24\n";
}

// An ICMP echo request from 10.66.0.2 to 10.66.0.1 with valid checksums.
inline std::string icmpEcho(uint16_t id, uint16_t seq, const std::string& payload, bool reply,
                            const char* src, const char* dst) {
  auto sum = [](const std::string& s, size_t from, size_t to) {
    uint32_t v = 0;
    for (size_t i = from; i < to; i += 2) {
      v += static_cast<uint32_t>(static_cast<uint8_t>(s[i]) << 8 |
                                 (i + 1 < to ? static_cast<uint8_t>(s[i + 1]) : 0));
    }
    while (v >> 16) v = (v & 0xffff) + (v >> 16);
    return static_cast<uint16_t>(~v);
  };
  std::string p(28, '\0');
  const size_t total = 28 + payload.size();
  p[0] = 0x45;
  p[2] = static_cast<char>(total >> 8);
  p[3] = static_cast<char>(total & 0xff);
  p[8] = 64;
  p[9] = 1;
  auto s = platform::parseIP(src), d = platform::parseIP(dst);
  std::memcpy(&p[12], s->bytes.data(), 4);
  std::memcpy(&p[16], d->bytes.data(), 4);
  const uint16_t ipSum = sum(p, 0, 20);
  p[10] = static_cast<char>(ipSum >> 8);
  p[11] = static_cast<char>(ipSum & 0xff);
  p[20] = reply ? 0 : 8;
  p[24] = static_cast<char>(id >> 8);
  p[25] = static_cast<char>(id & 0xff);
  p[26] = static_cast<char>(seq >> 8);
  p[27] = static_cast<char>(seq & 0xff);
  p += payload;
  const uint16_t icmpSum = sum(p, 20, p.size());
  p[22] = static_cast<char>(icmpSum >> 8);
  p[23] = static_cast<char>(icmpSum & 0xff);
  return p;
}

// One recorded datagram: the scenario ("initiator", "responder"), its
// direction as our side saw it ("out", "in") and its bytes.
struct Recorded {
  std::string scenario, dir, bytes;
};

// The datagrams of the file in order; lines starting with "#" are comments.
inline std::vector<Recorded> readExchange(const std::string& text) {
  std::vector<Recorded> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    out.push_back(
        {line.substr(0, a), line.substr(a + 1, b - a - 1), hexToBytes(line.substr(b + 1))});
  }
  return out;
}

}  // namespace tallox::test
