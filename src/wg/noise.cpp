// The handshake messages, their MACs and cookies, and the replay window.
#include "wg/noise.h"

#include <cstring>

namespace tallox::wg {

namespace {

// The protocol name, hashed alone to give the initial chaining key.
constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
// Hashed with the chaining key into the initial hash. Both sides must use the same bytes, or no
// handshake opens.
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr std::string_view kLabelMac1 = "mac1----";
constexpr std::string_view kLabelCookie = "cookie--";
// Two minutes in nanoseconds: the age after which our stored cookie is no longer used for mac2,
// and after which the checker's secret is replaced.
constexpr int64_t kCookieRefreshNanos = 120'000'000'000;

// Copies the first 32 bytes; `b` must hold at least that many.
Key toKey(Bytes b) {
  Key k{};
  std::memcpy(k.data(), b.data(), k.size());
  return k;
}

// Chains `data` into the running handshake hash. Every sealed field is mixed in right after it is
// written, so both sides' hashes stay equal.
Hash mix(const Hash& h, Bytes data) {
  return blake2s({h, data});
}

}  // namespace

const Key& initialChainKey() {
  // A function-local static, computed once on first use, so later calls return the same key.
  static const Key k = blake2s({bytes(kConstruction)});
  return k;
}

const Hash& initialHash() {
  static const Hash h = blake2s({initialChainKey(), bytes(kIdentifier)});
  return h;
}

Tai64n tai64n(int64_t unixNanos) {
  Tai64n t{};
  // The seconds are Unix seconds plus the TAI64 base. For unixNanos = 1'500'000'000, the seconds
  // field is base + 1 and the nanoseconds field is 500'000'000, both big-endian.
  const uint64_t secs = 0x400000000000000aULL + static_cast<uint64_t>(unixNanos / 1'000'000'000);
  const auto nanos = static_cast<uint32_t>(unixNanos % 1'000'000'000);
  for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(secs >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) t[8 + i] = static_cast<uint8_t>(nanos >> (24 - 8 * i));
  return t;
}

uint32_t readLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t readLE64(const uint8_t* p) {
  return static_cast<uint64_t>(readLE32(p)) | static_cast<uint64_t>(readLE32(p + 4)) << 32;
}

void writeLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void writeLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Both MAC keys come from our public key under different labels, so a peer that knows only that
// public key can compute them.
Identity Identity::from(const Key& priv) {
  Identity id;
  id.priv = priv;
  id.pub = publicKey(priv);
  id.mac1Key = blake2s({bytes(kLabelMac1), id.pub});
  id.cookieKey = blake2s({bytes(kLabelCookie), id.pub});
  return id;
}

PeerKeys PeerKeys::from(const Identity& id, const Key& pub, const Key& psk) {
  PeerKeys p;
  p.pub = pub;
  p.psk = psk;
  // staticOK stays false when X25519 refuses the peer key. consumeInitiation then refuses every
  // initiation from that peer.
  p.staticOK = x25519(p.staticShared, id.priv, pub);
  p.mac1Key = blake2s({bytes(kLabelMac1), pub});
  p.cookieKey = blake2s({bytes(kLabelCookie), pub});
  return p;
}

Initiation createInitiation(Handshake& hs, const Identity& id, const PeerKeys& peer,
                            const Key& ephemeral, uint32_t localIndex, const Tai64n& now) {
  Initiation msg{};
  msg[0] = kInitiation;
  writeLE32(&msg[4], localIndex);
  // Message layout: type at 0, sender index at 4, ephemeral public at 8, sealed static at 40,
  // sealed timestamp at 88. The hash starts from the responder's public key, so only that
  // responder derives the same transcript.
  Key chain = initialChainKey();
  Hash hash = mix(initialHash(), peer.pub);
  const Key epub = publicKey(ephemeral);
  std::memcpy(&msg[8], epub.data(), 32);
  kdf(chain, epub, &chain);
  hash = mix(hash, epub);
  // A peer key of small order gives no secret; the message then carries
  // zeros that the peer cannot open, like any other wrong key.
  Key ss{}, key{};
  (void)x25519(ss, ephemeral, peer.pub);
  // The ephemeral-static secret yields the key that seals our static public key, 32 bytes plus a
  // 16-byte tag.
  kdf(chain, ss, &chain, &key);
  aeadSeal(&msg[40], key, 0, id.pub, hash);
  hash = mix(hash, Bytes(&msg[40], 48));
  // The static-static secret computed once in PeerKeys keys the timestamp seal, 12 bytes plus the
  // tag.
  kdf(chain, peer.staticShared, &chain, &key);
  aeadSeal(&msg[88], key, 0, now, hash);
  hash = mix(hash, Bytes(&msg[88], 28));
  // Any earlier handshake state is discarded. The local ephemeral private key and index are kept
  // for consumeResponse.
  hs = Handshake{};
  hs.stage = Handshake::kInitiationCreated;
  hs.hash = hash;
  hs.chain = chain;
  hs.localEphemeral = ephemeral;
  hs.localIndex = localIndex;
  return msg;
}

std::optional<ConsumedInitiation> consumeInitiation(Bytes msg, const Identity& id,
                                                    const PeerKeys& peer) {
  // The type is read as 32 bits, so the three reserved bytes must also be zero.
  if (msg.size() != kInitiationSize || readLE32(msg.data()) != kInitiation) return std::nullopt;
  Key chain = initialChainKey();
  // The responder starts the hash from its own public key, matching what the initiator mixed in.
  Hash hash = mix(initialHash(), id.pub);
  const Key e = toKey(msg.subspan(8, 32));
  kdf(chain, e, &chain);
  hash = mix(hash, e);
  Key ss{}, key{};
  // Our static private key with the remote ephemeral gives the same secret the initiator got from
  // its ephemeral and our public key. A result refused by X25519 ends the handshake.
  if (!x25519(ss, id.priv, e)) return std::nullopt;
  kdf(chain, ss, &chain, &key);
  Key sender{};
  if (!aeadOpen(sender.data(), key, 0, msg.subspan(40, 48), hash)) return std::nullopt;
  hash = mix(hash, msg.subspan(40, 48));
  // The decrypted static key must be the configured peer's. A valid initiation from any other key
  // is refused.
  if (!equalConst(sender, peer.pub) || !peer.staticOK) return std::nullopt;
  kdf(chain, peer.staticShared, &chain, &key);
  ConsumedInitiation out;
  // The timestamp is only decrypted and returned in out; it is not compared with earlier ones
  // here.
  if (!aeadOpen(out.timestamp.data(), key, 0, msg.subspan(88, 28), hash)) return std::nullopt;
  hash = mix(hash, msg.subspan(88, 28));
  out.hs.stage = Handshake::kInitiationConsumed;
  out.hs.hash = hash;
  out.hs.chain = chain;
  out.hs.remoteEphemeral = e;
  out.hs.remoteIndex = readLE32(&msg[4]);
  return out;
}

Response createResponse(Handshake& hs, const PeerKeys& peer, const Key& ephemeral,
                        uint32_t localIndex) {
  Response msg{};
  msg[0] = kResponse;
  writeLE32(&msg[4], localIndex);
  writeLE32(&msg[8], hs.remoteIndex);
  const Key epub = publicKey(ephemeral);
  std::memcpy(&msg[12], epub.data(), 32);
  Key chain = hs.chain;
  // The response layout is sender index at 4, receiver index at 8, ephemeral at 12, and the empty
  // sealed payload at 44.
  Hash hash = mix(hs.hash, epub);
  kdf(chain, epub, &chain);
  Key ss{};
  (void)x25519(ss, ephemeral, hs.remoteEphemeral);
  kdf(chain, ss, &chain);
  (void)x25519(ss, ephemeral, peer.pub);
  kdf(chain, ss, &chain);
  Key tau{}, key{};
  // The preshared key gives three outputs: the new chain, tau, which is mixed into the hash, and
  // the key that seals an empty payload, which produces just the 16-byte tag.
  kdf(chain, peer.psk, &chain, &tau, &key);
  hash = mix(hash, tau);
  aeadSeal(&msg[44], key, 0, {}, hash);
  hash = mix(hash, Bytes(&msg[44], 16));
  hs.stage = Handshake::kResponseCreated;
  hs.hash = hash;
  hs.chain = chain;
  hs.localEphemeral = ephemeral;
  hs.localIndex = localIndex;
  return msg;
}

bool consumeResponse(Handshake& hs, Bytes msg, const Identity& id, const PeerKeys& peer) {
  if (msg.size() != kResponseSize || readLE32(msg.data()) != kResponse) return false;
  // Only a handshake that we initiated, and a response addressed to our local index, are accepted.
  if (hs.stage != Handshake::kInitiationCreated || readLE32(&msg[8]) != hs.localIndex) {
    return false;
  }
  const Key e = toKey(msg.subspan(12, 32));
  // The work is done on copies of chain and hash, so every failure below leaves hs untouched.
  Key chain = hs.chain;
  Hash hash = mix(hs.hash, e);
  kdf(chain, e, &chain);
  Key ss{};
  if (!x25519(ss, hs.localEphemeral, e)) return false;
  kdf(chain, ss, &chain);
  // Our static key with the responder's ephemeral matches the responder's ephemeral with our
  // public key.
  if (!x25519(ss, id.priv, e)) return false;
  kdf(chain, ss, &chain);
  Key tau{}, key{};
  kdf(chain, peer.psk, &chain, &tau, &key);
  hash = mix(hash, tau);
  // A one-byte buffer for a plaintext of zero bytes; only the tag is checked.
  uint8_t none[1];
  if (!aeadOpen(none, key, 0, msg.subspan(44, 16), hash)) return false;
  hash = mix(hash, msg.subspan(44, 16));
  hs.hash = hash;
  hs.chain = chain;
  hs.remoteEphemeral = e;
  hs.remoteIndex = readLE32(&msg[4]);
  return true;
}

SessionKeys deriveSession(const Handshake& hs, bool initiator) {
  Key first{}, second{};
  // An empty input gives two keys. The initiator sends with the first, and the responder receives
  // with it.
  kdf(hs.chain, {}, &first, &second);
  SessionKeys k;
  k.send = initiator ? first : second;
  k.recv = initiator ? second : first;
  return k;
}

void CookieState::addMacs(std::span<uint8_t> msg, int64_t nowNanos) {
  const size_t n = msg.size();
  // mac1 covers everything before the last 32 bytes. For a 148-byte initiation that is 116 bytes.
  // lastMac1_ is kept for a cookie reply to this message.
  lastMac1_ = mac16(mac1Key_, Bytes(msg.data(), n - 32));
  haveMac1_ = true;
  std::memcpy(&msg[n - 32], lastMac1_.data(), 16);
  Mac mac2{};
  if (haveCookie_ && nowNanos - cookieAt_ < kCookieRefreshNanos) {
    // mac2 covers everything before the last 16 bytes, including the mac1 just written, so mac1
    // must come first. It is 132 bytes for an initiation; without a fresh cookie mac2 stays zero.
    mac2 = mac16(cookie_, Bytes(msg.data(), n - 16));
  }
  std::memcpy(&msg[n - 16], mac2.data(), 16);
}

bool CookieState::consumeReply(Bytes msg, int64_t nowNanos) {
  // A reply is only accepted after a message of ours has been MACed, since the reply is tied to
  // that mac1.
  if (msg.size() != kCookieReplySize || readLE32(msg.data()) != kCookieReply || !haveMac1_) {
    return false;
  }
  std::array<uint8_t, 24> nonce{};
  std::memcpy(nonce.data(), &msg[8], 24);
  Mac cookie{};
  // The sealed cookie is 16 bytes plus a tag at offset 32. Our last mac1 is its associated data,
  // so a reply to any other message of ours fails to open.
  if (!xaeadOpen(cookie.data(), cookieKey_, nonce, msg.subspan(32, 32), lastMac1_)) return false;
  cookie_ = cookie;
  cookieAt_ = nowNanos;
  haveCookie_ = true;
  return true;
}

bool CookieChecker::mac1OK(Bytes msg) const {
  const size_t n = msg.size();
  // msg must be at least 32 bytes; the mac1 field is the 16 bytes that start 32 from the end.
  const Mac want = mac16(mac1Key_, msg.first(n - 32));
  return equalConst(want, msg.subspan(n - 32, 16));
}

Mac CookieChecker::cookieFor(Bytes source, int64_t nowNanos) {
  // The secret is replaced lazily on first use after two minutes, so cookies issued earlier stop
  // matching.
  if (!haveSecret_ || nowNanos - secretAt_ >= kCookieRefreshNanos) {
    randomFill(secret_.data(), secret_.size());
    secretAt_ = nowNanos;
    haveSecret_ = true;
  }
  return mac16(secret_, source);
}

bool CookieChecker::mac2OK(Bytes msg, Bytes source, int64_t nowNanos) {
  const size_t n = msg.size();
  const Mac cookie = cookieFor(source, nowNanos);
  // mac2OK may replace the secret through cookieFor, before comparing the MAC of all but the last
  // 16 bytes.
  const Mac want = mac16(cookie, msg.first(n - 16));
  return equalConst(want, msg.subspan(n - 16, 16));
}

CookieReply CookieChecker::reply(Bytes msg, uint32_t receiver, Bytes source, int64_t nowNanos) {
  CookieReply out{};
  out[0] = kCookieReply;
  writeLE32(&out[4], receiver);
  std::array<uint8_t, 24> nonce{};
  randomFill(nonce.data(), nonce.size());
  std::memcpy(&out[8], nonce.data(), 24);
  const Mac cookie = cookieFor(source, nowNanos);
  // The cookie is sealed under our cookie key with a random 24-byte nonce. The message's mac1 is
  // the associated data, which the sender must reproduce to open it.
  xaeadSeal(&out[32], cookieKey_, nonce, cookie, msg.subspan(msg.size() - 32, 16));
  return out;
}

bool ReplayWindow::check(uint64_t counter, uint64_t limit) {
  // counter >= limit is always refused, before the window state is touched.
  if (counter >= limit) return false;
  uint64_t block = counter / kBlockBits;
  if (counter > last_) {
    const uint64_t current = last_ / kBlockBits;
    // Moving forward clears the blocks between the old and the new greatest counter, at most the
    // whole ring. Example: last_ = 100 (block 1) and counter = 200 (block 3) clear ring slots 2
    // and 3, then set bit 8 of slot 3.
    const uint64_t diff = std::min<uint64_t>(block - current, kBlocks);
    for (uint64_t i = current + 1; i <= current + diff; ++i) ring_[i % kBlocks] = 0;
    last_ = counter;
  } else if (last_ - counter > kWindow) {
    return false;
  }
  // The ring slot is block modulo 32; older blocks share slots only once they fall out of the
  // window.
  uint64_t& word = ring_[block % kBlocks];
  const uint64_t bit = uint64_t{1} << (counter % kBlockBits);
  if (word & bit) return false;
  word |= bit;
  return true;
}

void ReplayWindow::reset() {
  // After reset, counter 0 is accepted once, like any unseen counter.
  last_ = 0;
  ring_.fill(0);
}

}  // namespace tallox::wg
