// The protocol's primitives over OpenSSL and libsodium.
#include "wg/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tallox::wg {

namespace {

// libsodium picks its fastest implementations and seeds its random source
// in sodium_init; it runs before any of these functions can be called.
const bool kSodiumReady = [] {
  // Aborting keeps every later call off an uninitialised library; sodium_init returns 1 when it
  // has already run, which still passes.
  if (sodium_init() < 0) std::abort();
  return true;
}();

const EVP_MAC* blake2sMac() {
  // The static fetches the MAC once per process; an OpenSSL without the BLAKE2s MAC aborts here
  // instead of handing on a null.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
  if (!mac) std::abort();
  return mac;
}

std::array<uint8_t, 12> nonce96(uint64_t counter) {
  std::array<uint8_t, 12> n{};
  // Bytes 0 to 3 stay zero and the counter fills bytes 4 to 11 little-endian, so counter 258 gives
  // n[4] = 2 and n[5] = 1.
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  return n;
}

}  // namespace

Hash blake2s(std::initializer_list<Bytes> parts) {
  Hash out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_blake2s256(), nullptr) != 1) std::abort();
  // Feeding the parts in order hashes their concatenation without copying them into one buffer.
  for (Bytes p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

Mac mac16(Bytes key, Bytes data) {
  Mac out{};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(const_cast<EVP_MAC*>(blake2sMac()));
  size_t size = out.size();
  // Requesting out.size() bytes through the size parameter makes the keyed BLAKE2s emit a tag of
  // that length instead of its default.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_end()};
  if (!ctx || EVP_MAC_init(ctx, key.data(), key.size(), params) != 1) std::abort();
  EVP_MAC_update(ctx, data.data(), data.size());
  size_t len = 0;
  EVP_MAC_final(ctx, out.data(), &len, out.size());
  EVP_MAC_CTX_free(ctx);
  return out;
}

Hash hmac(Bytes key, std::initializer_list<Bytes> parts) {
  std::vector<uint8_t> data;
  // The one-shot HMAC call needs one contiguous message, so the parts are copied together first.
  for (Bytes p : parts) data.insert(data.end(), p.begin(), p.end());
  Hash out{};
  unsigned int len = 0;
  // OpenSSL takes a null key as "no new key": an empty one needs a pointer
  static const uint8_t kNone = 0;
  if (!HMAC(EVP_blake2s256(), key.empty() ? &kNone : key.data(), static_cast<int>(key.size()),
            data.empty() ? &kNone : data.data(), data.size(), out.data(), &len)) {
    std::abort();
  }
  return out;
}

void kdf(Bytes chain, Bytes input, Key* t1, Key* t2, Key* t3) {
  // The chaining key keys an HMAC over the input. Each output is the HMAC of the previous output
  // and a counter byte, so t3 still needs o2 when t2 is null.
  const Hash prk = hmac(chain, {input});
  const uint8_t one = 1, two = 2, three = 3;
  const Hash o1 = hmac(prk, {Bytes(&one, 1)});
  if (t1) *t1 = o1;
  // With only t1 wanted, the second and third HMACs are skipped.
  if (!t2 && !t3) return;
  const Hash o2 = hmac(prk, {o1, Bytes(&two, 1)});
  if (t2) *t2 = o2;
  if (t3) *t3 = hmac(prk, {o2, Bytes(&three, 1)});
}

Key newPrivateKey() {
  Key k;
  randomFill(k.data(), k.size());
  // Clamps the scalar: clears the low three bits and the top bit, and sets bit 6.
  k[0] &= 248;
  k[31] = static_cast<uint8_t>((k[31] & 127) | 64);
  return k;
}

Key publicKey(const Key& priv) {
  Key pub{};
  crypto_scalarmult_base(pub.data(), priv.data());
  return pub;
}

bool x25519(Key& out, const Key& priv, const Key& pub) {
  // libsodium refuses a result of all zeros
  return crypto_scalarmult(out.data(), priv.data(), pub.data()) == 0 && !isZero(out);
}

void aeadSeal(uint8_t* out, const Key& key, uint64_t counter, Bytes plain, Bytes ad) {
  auto n = nonce96(counter);
  unsigned long long len = 0;
  // libsodium writes the ciphertext followed by its tag, so out must hold plain.size() plus the
  // tag; the reported length is discarded.
  crypto_aead_chacha20poly1305_ietf_encrypt(out, &len, plain.data(), plain.size(), ad.data(),
                                            ad.size(), nullptr, n.data(), key.data());
}

bool aeadOpen(uint8_t* out, const Key& key, uint64_t counter, Bytes sealed, Bytes ad) {
  // Shorter input cannot hold a tag. On success out receives sealed.size() minus the tag bytes of
  // plaintext.
  if (sealed.size() < kAeadTag) return false;
  auto n = nonce96(counter);
  unsigned long long len = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out, &len, nullptr, sealed.data(), sealed.size(),
                                                   ad.data(), ad.size(), n.data(), key.data()) == 0;
}

// Same layout as aeadSeal, but with a 24-byte nonce chosen by the caller instead of one built from
// a counter.
void xaeadSeal(uint8_t* out, const Key& key, const std::array<uint8_t, 24>& nonce, Bytes plain,
               Bytes ad) {
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, &len, plain.data(), plain.size(), ad.data(),
                                             ad.size(), nullptr, nonce.data(), key.data());
}

bool xaeadOpen(uint8_t* out, const Key& key, const std::array<uint8_t, 24>& nonce, Bytes sealed,
               Bytes ad) {
  if (sealed.size() < kAeadTag) return false;
  unsigned long long len = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &len, nullptr, sealed.data(),
                                                    sealed.size(), ad.data(), ad.size(),
                                                    nonce.data(), key.data()) == 0;
}

void randomFill(void* buf, size_t n) {
  (void)kSodiumReady;
  randombytes_buf(buf, n);
}

bool equalConst(Bytes a, Bytes b) {
  // A size mismatch returns at once; only the byte comparison runs in constant time.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isZero(Bytes a) {
  return sodium_is_zero(a.data(), a.size()) == 1;
}

std::string toHex(Bytes b) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    // High nibble first: byte 0xAB becomes "ab".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

bool fromHex(std::string_view hex, std::span<uint8_t> out) {
  // Demands exactly two digits per output byte; upper- and lower-case digits are both accepted.
  if (hex.size() != out.size() * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    // Returns false at the first bad pair, with the bytes before it already written to out.
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace tallox::wg
