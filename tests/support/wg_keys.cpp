/*
 * Derives fixed test key pairs from a one-byte seed and converts bytes to base64 and hex text to
 * bytes for the tunnel tests. fromSeed fills a private key from the seed, clamps it, gets the
 * public half from wg::publicKey and writes both halves through wg::toHex and base64 below.
 */
#include "support/wg_keys.h"

#include <span>

#include "wg/crypto.h"

namespace tallox::test {

TestKeys TestKeys::fromSeed(unsigned char seed) {
  wg::Key priv{};
  // Byte i is seed*31 + i*7 + 1, kept to 8 bits: for seed 11, byte 0 is 342 → 86 and byte 1 is 349
  // → 93.
  for (size_t i = 0; i < priv.size(); ++i) priv[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  // The usual X25519 clamp: the low three bits are cleared here (86 → 80), and the top bit is
  // cleared and bit 6 set in the last byte.
  priv[0] &= 248;
  priv[31] = static_cast<uint8_t>((priv[31] & 127) | 64);
  const wg::Key pub = wg::publicKey(priv);
  TestKeys k;
  k.privHex = wg::toHex(priv);
  k.pubHex = wg::toHex(pub);
  k.privB64 = base64(std::string(priv.begin(), priv.end()));
  k.pubB64 = base64(std::string(pub.begin(), pub.end()));
  return k;
}

std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four characters of six bits each, highest bits first.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
  }
  // One byte left gives two characters and "==", two bytes give three characters and "=".
  if (size_t rest = bytes.size() - i) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string hexToBytes(const std::string& hex) {
  // Half the hex length, so an odd last digit has no room.
  std::string out(hex.size() / 2, '\0');
  wg::fromHex(hex, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

}  // namespace tallox::test
