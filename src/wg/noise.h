#pragma once
// The WireGuard handshake (Noise IKpsk2 over Curve25519, ChaCha20-Poly1305
// and BLAKE2s), its messages, the MACs and cookies that guard them, and the
// replay window of the transport counters.
//
// Message layouts (little-endian integers):
//   initiation  1 | 3 reserved | sender 4 | ephemeral 32 | static 32+16 |
//               timestamp 12+16 | mac1 16 | mac2 16                 (148 bytes)
//   response    2 | 3 reserved | sender 4 | receiver 4 | ephemeral 32 |
//               empty 0+16 | mac1 16 | mac2 16                       (92 bytes)
//   cookie      3 | 3 reserved | receiver 4 | nonce 24 | cookie 16+16 (64 bytes)
//   transport   4 | 3 reserved | receiver 4 | counter 8 | packet n+16
#include <array>
#include <cstdint>
#include <optional>

#include "wg/crypto.h"

namespace tallox::wg {

inline constexpr uint8_t kInitiation = 1;
inline constexpr uint8_t kResponse = 2;
inline constexpr uint8_t kCookieReply = 3;
inline constexpr uint8_t kTransport = 4;

inline constexpr size_t kInitiationSize = 148;
inline constexpr size_t kResponseSize = 92;
inline constexpr size_t kCookieReplySize = 64;
inline constexpr size_t kTransportHeader = 16;
inline constexpr size_t kTransportMin = kTransportHeader + kAeadTag;

using Initiation = std::array<uint8_t, kInitiationSize>;
using Response = std::array<uint8_t, kResponseSize>;
using CookieReply = std::array<uint8_t, kCookieReplySize>;
using Tai64n = std::array<uint8_t, 12>;

// The initial chaining key and hash of every handshake.
const Key& initialChainKey();
const Hash& initialHash();

// A TAI64N label of Unix nanoseconds.
Tai64n tai64n(int64_t unixNanos);

uint32_t readLE32(const uint8_t* p);
uint64_t readLE64(const uint8_t* p);
void writeLE32(uint8_t* p, uint32_t v);
void writeLE64(uint8_t* p, uint64_t v);

// This side's static key pair with the keys derived from it.
struct Identity {
  Key priv{}, pub{};
  Hash mac1Key{};    // checks mac1 of the messages sent to us
  Hash cookieKey{};  // seals the cookie replies we send
  static Identity from(const Key& priv);
};

// The peer's static key, the preshared key and what both sides derive.
struct PeerKeys {
  Key pub{}, psk{};
  Key staticShared{};  // X25519 of our private and the peer's public key
  bool staticOK = false;
  Hash mac1Key{};    // mac1 of the messages we send to the peer
  Hash cookieKey{};  // opens the cookie replies the peer sends
  static PeerKeys from(const Identity& id, const Key& pub, const Key& psk);
};

// The state of one handshake with the peer.
struct Handshake {
  enum Stage { kNone, kInitiationCreated, kInitiationConsumed, kResponseCreated };
  Stage stage = kNone;
  Hash hash{};
  Key chain{};
  Key localEphemeral{};
  Key remoteEphemeral{};
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;
};

// The keys of a session made by a completed handshake.
struct SessionKeys {
  Key send{}, recv{};
};

// The initiation, with mac1 and mac2 left zero (CookieState fills them).
Initiation createInitiation(Handshake& hs, const Identity& id, const PeerKeys& peer,
                            const Key& ephemeral, uint32_t localIndex, const Tai64n& now);

// What an accepted initiation carried.
struct ConsumedInitiation {
  Handshake hs;  // stage kInitiationConsumed
  Tai64n timestamp{};
};
// Reads an initiation meant for us from this peer (its macs are checked by the
// caller); nullopt when it does not decrypt or comes from another key.
std::optional<ConsumedInitiation> consumeInitiation(Bytes msg, const Identity& id,
                                                    const PeerKeys& peer);

// The response to a consumed initiation (stage becomes kResponseCreated),
// with the macs left zero.
Response createResponse(Handshake& hs, const PeerKeys& peer, const Key& ephemeral,
                        uint32_t localIndex);

// Reads the response to our initiation; on success the handshake holds the
// final chaining key. False without a change of hs otherwise.
bool consumeResponse(Handshake& hs, Bytes msg, const Identity& id, const PeerKeys& peer);

// The transport keys of a completed handshake, seen from the initiator or
// the responder.
SessionKeys deriveSession(const Handshake& hs, bool initiator);

// The MACs of the messages we send, and the cookie the peer may give us when
// it is under load.
class CookieState {
 public:
  explicit CookieState(const PeerKeys& peer) : mac1Key_(peer.mac1Key), cookieKey_(peer.cookieKey) {}
  // Fills mac1 and, with a cookie younger than two minutes, mac2 of a
  // handshake message (the last 32 bytes).
  void addMacs(std::span<uint8_t> msg, int64_t nowNanos);
  // Takes the cookie of a reply to our last message; false when it does not
  // open (forged, or for a message we did not send last).
  bool consumeReply(Bytes msg, int64_t nowNanos);

 private:
  Hash mac1Key_, cookieKey_;
  Mac lastMac1_{};
  bool haveMac1_ = false;
  Mac cookie_{};
  int64_t cookieAt_ = 0;
  bool haveCookie_ = false;
};

// Checks the MACs of the handshake messages we receive and, under load, makes
// the cookie replies that ask the sender to prove its address.
class CookieChecker {
 public:
  explicit CookieChecker(const Identity& id) : mac1Key_(id.mac1Key), cookieKey_(id.cookieKey) {}
  bool mac1OK(Bytes msg) const;
  // mac2 of the message matches the cookie of the source address (its
  // address bytes and port).
  bool mac2OK(Bytes msg, Bytes source, int64_t nowNanos);
  // The cookie reply to a message whose sender index is `receiver`.
  CookieReply reply(Bytes msg, uint32_t receiver, Bytes source, int64_t nowNanos);

 private:
  Mac cookieFor(Bytes source, int64_t nowNanos);
  Hash mac1Key_, cookieKey_;
  Key secret_{};
  int64_t secretAt_ = 0;
  bool haveSecret_ = false;
};

// The sliding window of received transport counters: a counter is accepted
// once, and not when it is older than the window behind the greatest one.
class ReplayWindow {
 public:
  static constexpr uint64_t kBlockBits = 64;
  static constexpr uint64_t kBlocks = 32;
  static constexpr uint64_t kWindow = (kBlocks - 1) * kBlockBits;  // 1984
  // Accepts the counter and marks it as seen; false for a replay, a counter
  // too old for the window, or one at or beyond `limit`.
  bool check(uint64_t counter, uint64_t limit);
  void reset();

 private:
  uint64_t last_ = 0;
  std::array<uint64_t, kBlocks> ring_{};
};

}  // namespace tallox::wg
