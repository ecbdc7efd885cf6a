#pragma once
// The primitives of the WireGuard protocol, each taken from a library:
// BLAKE2s (plain, keyed with a 16-byte output, and as the hash of HMAC) from
// OpenSSL; X25519, ChaCha20-Poly1305 and XChaCha20-Poly1305 from libsodium.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tallox::wg {

using Key = std::array<uint8_t, 32>;
using Hash = std::array<uint8_t, 32>;
using Mac = std::array<uint8_t, 16>;
using Bytes = std::span<const uint8_t>;

inline constexpr size_t kAeadTag = 16;

inline Bytes bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// BLAKE2s-256 of the concatenated parts.
Hash blake2s(std::initializer_list<Bytes> parts);

// Keyed BLAKE2s with a 16-byte output (the protocol's MAC); the key has 1 to
// 32 bytes.
Mac mac16(Bytes key, Bytes data);

// HMAC over BLAKE2s-256.
Hash hmac(Bytes key, std::initializer_list<Bytes> parts);

// The protocol's key derivation: up to three outputs from a chaining key and
// an input (HKDF over HMAC-BLAKE2s). Outputs that are null are not derived.
void kdf(Bytes chain, Bytes input, Key* t1, Key* t2 = nullptr, Key* t3 = nullptr);

// A new private key: 32 random bytes in the clamped form of X25519.
Key newPrivateKey();
Key publicKey(const Key& priv);
// The shared secret of X25519; false when it is all zero (a point of small
// order from the other side).
bool x25519(Key& out, const Key& priv, const Key& pub);

// ChaCha20-Poly1305 with the nonce made of four zero bytes and the counter in
// little-endian order. Seal writes plain.size() + 16 bytes to out; Open reads
// sealed (with its tag) and writes sealed.size() - 16 bytes, false when the
// tag does not match. out may be the input's own storage.
void aeadSeal(uint8_t* out, const Key& key, uint64_t counter, Bytes plain, Bytes ad);
bool aeadOpen(uint8_t* out, const Key& key, uint64_t counter, Bytes sealed, Bytes ad);

// XChaCha20-Poly1305 with a 24-byte nonce (cookie replies).
void xaeadSeal(uint8_t* out, const Key& key, const std::array<uint8_t, 24>& nonce, Bytes plain,
               Bytes ad);
bool xaeadOpen(uint8_t* out, const Key& key, const std::array<uint8_t, 24>& nonce, Bytes sealed,
               Bytes ad);

// Random bytes from the cryptographic source.
void randomFill(void* buf, size_t n);

// Equal in time independent of the content.
bool equalConst(Bytes a, Bytes b);
bool isZero(Bytes a);

std::string toHex(Bytes b);
// 2·N hexadecimal digits (either case) into N bytes; false on anything else.
bool fromHex(std::string_view hex, std::span<uint8_t> out);

}  // namespace tallox::wg
