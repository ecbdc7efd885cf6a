// The WireGuard device: configuration text, sessions, transport and timers.
#include "wg/device.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "core/clock.h"
#include "core/format.h"

namespace tallox::wg {

namespace {

// Parses the whole of s as a decimal number from 0 to max. An empty string, trailing characters, a
// negative value or one beyond max gives nullopt, so "65536" with max 65535 is refused.
std::optional<int64_t> decimal(std::string_view s, int64_t max) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || v < 0 || v > max) {
    return std::nullopt;
  }
  return v;
}

// Splits "host:port" at the last colon, or "[host]:port" at the bracket. An IPv6 host must be
// bracketed, so "[fd00::1]:51820" gives host fd00::1 and port 51820.
std::optional<UDPAddr> parseEndpoint(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text[0] == '[') {
    size_t end = text.find("]:");
    if (end == std::string_view::npos) return std::nullopt;
    host = text.substr(1, end - 1);
    port = text.substr(end + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // A colon left in an unbracketed host means a bare IPv6 address, which cannot be told apart
    // from its port.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto ip = platform::parseIP(host);
  auto p = decimal(port, 65535);
  if (!ip || !p) return std::nullopt;
  return UDPAddr{*ip, static_cast<uint16_t>(*p)};
}

// Reads a big-endian 16-bit field, as IP headers store their lengths.
uint16_t readBE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The destination (or source) address of an IP packet.
std::optional<IPAddr> packetAddress(Bytes pkt, bool source) {
  // Reads the version from the high nibble of the first byte. The source and destination sit at
  // offsets 12 and 16 in IPv4, and 8 and 24 in IPv6. A packet too short for its header gives
  // nullopt.
  if (pkt.empty()) return std::nullopt;
  IPAddr a;
  const int version = pkt[0] >> 4;
  if (version == 4 && pkt.size() >= 20) {
    std::memcpy(a.bytes.data(), &pkt[source ? 12 : 16], 4);
    return a;
  }
  if (version == 6 && pkt.size() >= 40) {
    a.v4 = false;
    std::memcpy(a.bytes.data(), &pkt[source ? 8 : 24], 16);
    return a;
  }
  return std::nullopt;
}

// The source address of the endpoint as the cookies see it.
std::vector<uint8_t> sourceBytes(const UDPAddr& from) {
  std::vector<uint8_t> b(from.ip.bytes.begin(), from.ip.bytes.begin() + (from.ip.v4 ? 4 : 16));
  b.push_back(static_cast<uint8_t>(from.port >> 8));
  b.push_back(static_cast<uint8_t>(from.port & 0xff));
  return b;
}

// Returns how many zero bytes pad a packet to a multiple of 16, capped at the MTU. Size 100 with
// MTU 1420 gives 112 - 100 = 12. Size 1415 rounds to 1424, is capped to 1420 and gives 5. Size
// 1420 gives 0.
size_t paddingFor(size_t size, size_t mtu) {
  size_t last = size;
  if (mtu > 0 && last > mtu) last %= mtu;
  size_t padded = (last + 15) & ~size_t{15};
  if (mtu > 0 && padded > mtu) padded = mtu;
  return padded - last;
}

}  // namespace

// The monotonic clock is steady_clock in nanoseconds. The wall clock is Unix milliseconds scaled
// to nanoseconds, so its last six digits are always zero.
DeviceClock DeviceClock::system() {
  return {[] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
          },
          [] { return nowUnixMillis() * 1'000'000; }};
}

bool Prefix::contains(const IPAddr& a) const {
  if (a.v4 != ip.v4) return false;
  const int full = bits / 8, rest = bits % 8;
  if (std::memcmp(a.bytes.data(), ip.bytes.data(), static_cast<size_t>(full)) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a.bytes[static_cast<size_t>(full)] & mask) ==
         (ip.bytes[static_cast<size_t>(full)] & mask);
}

std::string Prefix::String() const {
  return format("%s/%d", ip.String(), bits);
}

// With no slash, substr(0, npos) takes the whole text and the prefix covers every bit (32 or 128).
// A length beyond that maximum is refused.
std::optional<Prefix> parsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  auto ip = platform::parseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  const int max = ip->v4 ? 32 : 128;
  if (slash == std::string_view::npos) return Prefix{*ip, max};
  auto bits = decimal(text.substr(slash + 1), max);
  if (!bits) return std::nullopt;
  return Prefix{*ip, static_cast<int>(*bits)};
}

// The parsed configuration. havePriv and havePeer stand apart from the keys because an all-zero
// key means no key.
struct Device::Config {
  Key priv{};
  bool havePriv = false;
  Key peerPub{};
  bool havePeer = false;
  Key psk{};
  std::optional<UDPAddr> endpoint;
  int keepalive = 0;
  std::vector<Prefix> allowed;

  bool allows(const IPAddr& a) const {
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const Prefix& p) { return p.contains(a); });
  }
};

// One session: its keys, the next send counter, the receive replay window, and the two indices
// that route transport messages. The keys are wiped when the keypair is destroyed.
struct Device::Keypair {
  SessionKeys keys;
  uint64_t sendNonce = 0;
  ReplayWindow replay;
  int64_t created = 0;
  bool initiator = false;
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;
  ~Keypair() {
    keys.send.fill(0);
    keys.recv.fill(0);
  }
};

Device::Device(DeviceHooks hooks) : hooks_(std::move(hooks)), cfg_(std::make_unique<Config>()) {}

// Close wipes the sessions, so destruction leaves no keys in memory.
Device::~Device() {
  Close();
}

// The random hook, when set, replaces the cryptographic source for keys, indices and jitter, which
// makes handshakes repeatable in tests.
void Device::randomBytes(uint8_t* p, size_t n) {
  if (hooks_.random) {
    hooks_.random(p, n);
  } else {
    randomFill(p, n);
  }
}

// A delay from 0 to kJitterMax - 1 nanoseconds, so up to one third of a second.
int64_t Device::jitter() {
  uint64_t r = 0;
  randomBytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
  return static_cast<int64_t>(r % static_cast<uint64_t>(kJitterMax));
}

// Draws until the index is nonzero and is used neither by a keypair nor by the pending handshake,
// so an incoming index always finds one owner.
uint32_t Device::newIndexLocked() {
  for (;;) {
    uint32_t i = 0;
    randomBytes(reinterpret_cast<uint8_t*>(&i), sizeof i);
    if (i != 0 && !keypairByIndexLocked(i) && i != hs_.localIndex) return i;
  }
}

// Looks only at the three live keypairs; indices of dropped ones no longer resolve.
Device::Keypair* Device::keypairByIndexLocked(uint32_t index) {
  for (Keypair* k : {current_.get(), previous_.get(), next_.get()}) {
    if (k && k->localIndex == index) return k;
  }
  return nullptr;
}

void Device::setListenPort(uint16_t port) {
  std::lock_guard<std::mutex> lk(mu_);
  listenPort_ = port;
}

void Device::setMTU(int mtu) {
  std::lock_guard<std::mutex> lk(mu_);
  mtu_ = mtu;
}

// Works on a copy taken under the lock and parses without it. Any error returns before the copy is
// stored, so a refused text changes nothing.
Error Device::IpcSet(std::string_view text) {
  Config next;
  {
    std::lock_guard<std::mutex> lk(mu_);
    next = *cfg_;
  }
  bool inPeer = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    // An empty line ends the text; anything after it is ignored.
    if (line.empty()) break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Error(format("line %q is not key=value", line));
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    auto hexKey = [&](Key& k) -> Error {
      if (!fromHex(value, k)) return Error(format("invalid %s %q", key, value));
      return {};
    };
    if (key == "public_key") {
      Key pub{};
      if (Error e = hexKey(pub)) return e;
      // A second public_key with a different key is refused. The same key again only reopens the
      // peer section.
      if (next.havePeer && pub != next.peerPub) return Error("only one peer is supported");
      // A peer that is new (or was removed or replaced) starts with a zero preshared key, no
      // endpoint, no keep-alive and no allowed IPs.
      if (!next.havePeer) {
        next.psk.fill(0);
        next.endpoint.reset();
        next.keepalive = 0;
        next.allowed.clear();
      }
      next.peerPub = pub;
      next.havePeer = true;
      inPeer = true;
    } else if (!inPeer) {
      if (key == "private_key") {
        if (Error e = hexKey(next.priv)) return e;
        // An all-zero private key removes the private key.
        next.havePriv = !isZero(next.priv);
      } else if (key == "listen_port" || key == "fwmark") {
        // the transport's port is the socket's; marks do not apply here
        if (!decimal(value, key == "fwmark" ? 0xffffffffLL : 65535)) {
          return Error(format("invalid %s %q", key, value));
        }
      } else if (key == "replace_peers") {
        if (value != "true") return Error(format("invalid %s %q", key, value));
        // Clears the peer, so a following public_key starts it afresh.
        next.havePeer = false;
      } else {
        return Error(format("invalid device key %q", key));
      }
    } else if (key == "preshared_key") {
      if (Error e = hexKey(next.psk)) return e;
    } else if (key == "endpoint") {
      auto ep = parseEndpoint(value);
      if (!ep) return Error(format("invalid endpoint %q", value));
      next.endpoint = ep;
    } else if (key == "persistent_keepalive_interval") {
      auto v = decimal(value, 65535);
      if (!v) return Error(format("invalid %s %q", key, value));
      next.keepalive = static_cast<int>(*v);
    } else if (key == "replace_allowed_ips") {
      if (value != "true") return Error(format("invalid %s %q", key, value));
      next.allowed.clear();
    } else if (key == "allowed_ip") {
      auto p = parsePrefix(value);
      if (!p) return Error(format("invalid allowed_ip %q", value));
      next.allowed.push_back(*p);
    } else if (key == "protocol_version") {
      if (value != "1") return Error(format("invalid protocol_version %q", value));
    } else if (key == "remove") {
      if (value != "true") return Error(format("invalid %s %q", key, value));
      // The peer's old fields stay in the copy but are reset by the next public_key. Without one,
      // the device ends with no peer.
      next.havePeer = false;
      inPeer = false;
    } else if (key == "update_only") {
      // there is one peer: it is always an update
    } else {
      return Error(format("invalid peer key %q", key));
    }
  }

  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return Error("device closed");
  // Any change of private key, peer key or preshared key, or having no identity yet, rebuilds the
  // key state. A change to endpoint, keep-alive or allowed IPs alone keeps the sessions.
  const bool keysChanged = next.havePriv != cfg_->havePriv || next.priv != cfg_->priv ||
                           next.havePeer != cfg_->havePeer || next.peerPub != cfg_->peerPub ||
                           next.psk != cfg_->psk || !id_;
  // Only a keep-alive switched on from 0 sends at once; changing an active interval waits for the
  // next send.
  const bool keepaliveOn = next.keepalive > 0 && cfg_->keepalive == 0;
  *cfg_ = next;
  // Wipes every session and handshake, then derives the identity and cookie checker from the
  // private key. The peer keys and cookie state are derived only when there is also a peer.
  // Without a private key, Receive refuses everything.
  if (keysChanged) {
    zeroLocked();
    id_.reset();
    peer_.reset();
    cookies_.reset();
    checker_.reset();
    if (cfg_->havePriv) {
      id_ = Identity::from(cfg_->priv);
      checker_.emplace(*id_);
      if (cfg_->havePeer) {
        peer_ = PeerKeys::from(*id_, cfg_->peerPub, cfg_->psk);
        cookies_.emplace(*peer_);
      }
    }
  }
  if (up_ && keepaliveOn) sendKeepaliveLocked();
  return {};
}

// The preshared key is always written, even when it is zero.
std::string Device::IpcGet() {
  std::lock_guard<std::mutex> lk(mu_);
  std::string out;
  if (cfg_->havePriv) out += "private_key=" + toHex(cfg_->priv) + "\n";
  if (listenPort_) out += format("listen_port=%d\n", listenPort_);
  if (cfg_->havePeer) {
    out += "public_key=" + toHex(cfg_->peerPub) + "\n";
    out += "preshared_key=" + toHex(cfg_->psk) + "\n";
    out += "protocol_version=1\n";
    if (cfg_->endpoint) out += "endpoint=" + cfg_->endpoint->String() + "\n";
    const int64_t hs = stats_.lastHandshakeWall;
    // Splits the Unix nanoseconds into whole seconds and the nanosecond remainder. Both are 0 when
    // there has been no handshake.
    out += format("last_handshake_time_sec=%d\n", hs / kSecond);
    out += format("last_handshake_time_nsec=%d\n", hs % kSecond);
    out += format("tx_bytes=%d\n", static_cast<int64_t>(stats_.txBytes));
    out += format("rx_bytes=%d\n", static_cast<int64_t>(stats_.rxBytes));
    out += format("persistent_keepalive_interval=%d\n", cfg_->keepalive);
    for (const Prefix& p : cfg_->allowed) out += "allowed_ip=" + p.String() + "\n";
  }
  return out;
}

// Calling it twice, or after Close, does nothing.
void Device::Up() {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_ || up_) return;
  up_ = true;
  if (cfg_->keepalive > 0) sendKeepaliveLocked();
}

// All timers go to 0 (off). closed_ makes later IpcSet and Up calls do nothing.
void Device::Close() {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return;
  closed_ = true;
  up_ = false;
  zeroLocked();
  retransmitAt_ = sendKeepaliveAt_ = newHandshakeAt_ = zeroAt_ = persistentAt_ = 0;
}

DeviceStats Device::stats() {
  std::lock_guard<std::mutex> lk(mu_);
  return stats_;
}

void Device::forceUnderLoad(std::optional<bool> on) {
  std::lock_guard<std::mutex> lk(mu_);
  forcedLoad_ = on;
}

// Counts each handshake message in a window of one second. The 65th in a window at time t keeps
// the device under load until t + 1 s. A forced state overrides the result but the count still
// runs.
bool Device::underLoadLocked(int64_t t) {
  if (t - loadWindowStart_ >= kSecond) {
    loadWindowStart_ = t;
    loadCount_ = 0;
  }
  if (++loadCount_ > kUnderLoadRate) underLoadUntil_ = t + kSecond;
  if (forcedLoad_) return *forcedLoad_;
  return t < underLoadUntil_;
}

// Each send or receive pushes the persistent keep-alive a full interval later, so it fires only
// after that much silence.
void Device::traversalLocked() {
  if (cfg_->keepalive > 0) persistentAt_ = now() + cfg_->keepalive * kSecond;
}

// Without an endpoint the message is dropped unsent and not counted.
void Device::sendLocked(Bytes msg) {
  if (!cfg_->endpoint) return;
  hooks_.send(*cfg_->endpoint,
              std::string_view(reinterpret_cast<const char*>(msg.data()), msg.size()));
  stats_.txBytes += msg.size();
}

// Destroying the keypairs wipes their keys. Staged packets are dropped with them.
void Device::zeroLocked() {
  current_.reset();
  previous_.reset();
  next_.reset();
  hs_ = Handshake{};
  staged_.clear();
}

// At most one initiation per kRekeyTimeout (5 s), whatever the caller. A retry keeps the attempt
// count; anything else starts it over.
void Device::initiateLocked(bool retry) {
  if (!retry) attempts_ = 0;
  const int64_t t = now();
  if (haveSentHandshake_ && t - lastSentHandshake_ < kRekeyTimeout) return;
  if (!peer_ || !cfg_->endpoint) return;
  lastSentHandshake_ = t;
  haveSentHandshake_ = true;
  Key eph{};
  randomBytes(eph.data(), eph.size());
  // Clamps the ephemeral key the X25519 way: the low three bits are cleared, the top bit is
  // cleared and the next bit is set.
  eph[0] &= 248;
  eph[31] = static_cast<uint8_t>((eph[31] & 127) | 64);
  const uint32_t index = newIndexLocked();
  // the peer takes a timestamp only when it is later than the last one
  int64_t wall = hooks_.clock.wall();
  // Keeps timestamps strictly rising even if the wall clock stalls or steps back: a wall of 1000
  // twice gives 1000 then 1001.
  if (wall <= lastTai_) wall = lastTai_ + 1;
  lastTai_ = wall;
  Initiation msg = createInitiation(hs_, *id_, *peer_, eph, index, tai64n(wall));
  cookies_->addMacs(msg, t);
  traversalLocked();
  sendKeepaliveAt_ = 0;
  sendLocked(msg);
  ++stats_.initiationsSent;
  // The retransmit fires after 5 s plus jitter unless handshakeCompleteLocked clears it.
  retransmitAt_ = t + kRekeyTimeout + jitter();
}

void Device::sendKeepaliveLocked() {
  // An empty packet is sealed as a zero-length payload, which the peer reads as a keep-alive. One
  // is added only when nothing is already staged.
  if (staged_.empty()) staged_.emplace_back();
  sendStagedLocked();
}

void Device::sendStagedLocked() {
  const int64_t t = now();
  Keypair* kp = current_.get();
  // With no session, or one past its message or time limit, the packets stay staged and a
  // handshake starts; the response path sends them.
  if (!kp || kp->sendNonce >= kRejectAfterMessages || t - kp->created >= kRejectAfterTime) {
    initiateLocked(false);
    return;
  }
  if (!cfg_->endpoint) return;
  std::vector<uint8_t> msg;
  while (!staged_.empty()) {
    // Checked per packet, because the counter rises inside the loop.
    if (kp->sendNonce >= kRejectAfterMessages) {
      initiateLocked(false);
      return;
    }
    const std::string pkt = std::move(staged_.front());
    staged_.pop_front();
    const size_t plain = pkt.size() + paddingFor(pkt.size(), static_cast<size_t>(mtu_));
    // Type byte, three zero bytes, receiver index at byte 4 and counter at byte 8. The padded
    // payload and the tag are sealed in place after the header.
    msg.assign(kTransportHeader + plain + kAeadTag, 0);
    msg[0] = kTransport;
    writeLE32(&msg[4], kp->remoteIndex);
    const uint64_t nonce = kp->sendNonce++;
    writeLE64(&msg[8], nonce);
    std::memcpy(&msg[kTransportHeader], pkt.data(), pkt.size());
    aeadSeal(&msg[kTransportHeader], kp->keys.send, nonce, Bytes(&msg[kTransportHeader], plain),
             {});
    sendLocked(msg);
    if (pkt.empty()) {
      ++stats_.keepalivesSent;
    } else if (!newHandshakeAt_) {
      // data went out: an answer is due within the keep-alive and rekey times
      newHandshakeAt_ = t + kKeepaliveTimeout + kRekeyTimeout + jitter();
    }
    traversalLocked();
    sendKeepaliveAt_ = 0;
  }
  // Only the side that initiated a session rekeys it after kRekeyAfterMessages or kRekeyAfterTime,
  // which keeps both ends from starting handshakes together.
  if (kp->initiator && (kp->sendNonce > kRekeyAfterMessages || t - kp->created > kRekeyAfterTime)) {
    initiateLocked(false);
  }
}

// An initiator uses its session at once and keeps the one it replaces as previous. A responder
// holds the new session in next_ until the first transport message confirms it. Every session is
// wiped after 3 × 180 s = 540 s without a new one.
void Device::beginSessionLocked(const Handshake& hs, bool initiator) {
  auto kp = std::make_unique<Keypair>();
  kp->keys = deriveSession(hs, initiator);
  kp->created = now();
  kp->initiator = initiator;
  kp->localIndex = hs.localIndex;
  kp->remoteIndex = hs.remoteIndex;
  if (initiator) {
    previous_ = next_ ? std::move(next_) : std::move(current_);
    current_ = std::move(kp);
  } else {
    next_ = std::move(kp);
    previous_.reset();
  }
  hs_ = Handshake{};
  zeroAt_ = now() + 3 * kRejectAfterTime;
}

// Ends the retransmits and allows another last-minute handshake.
void Device::handshakeCompleteLocked() {
  retransmitAt_ = 0;
  attempts_ = 0;
  sentLastMinuteHandshake_ = false;
  stats_.lastHandshakeWall = hooks_.clock.wall();
}

// Packets are dropped when the device is down, has no peer, or the destination is not among the
// allowed IPs. The queue keeps the newest 128 packets, dropping the oldest.
void Device::SendPacket(std::string_view packet) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!up_ || !peer_) return;
  auto dst = packetAddress(bytes(packet), false);
  if (!dst || !cfg_->allows(*dst)) return;
  staged_.emplace_back(packet);
  if (staged_.size() > kStagedMax) staged_.pop_front();
  sendStagedLocked();
}

// Delivery happens after the lock is released, so the deliver hook may call back into the device
// without blocking on mu_.
void Device::Receive(std::string_view datagram, const UDPAddr& from) {
  const Bytes msg = bytes(datagram);
  std::vector<std::string> deliver;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!up_ || !id_) return;
    // The type is read as the first four bytes, so the reserved bytes must be zero. Handshake
    // messages must have their exact sizes.
    const uint32_t type = msg.size() >= 4 ? readLE32(msg.data()) : 0;
    bool taken = false;
    if (type == kInitiation && msg.size() == kInitiationSize) {
      taken = receiveInitiationLocked(msg, from);
    } else if (type == kResponse && msg.size() == kResponseSize) {
      taken = receiveResponseLocked(msg, from);
    } else if (type == kCookieReply && msg.size() == kCookieReplySize) {
      taken = receiveCookieLocked(msg);
    } else if (type == kTransport && msg.size() >= kTransportMin) {
      taken = receiveTransportLocked(msg, from, deliver);
    }
    if (taken) {
      stats_.rxBytes += msg.size();
    } else {
      ++stats_.dropped;
    }
  }
  for (const std::string& p : deliver) hooks_.deliver(p);
}

bool Device::receiveInitiationLocked(Bytes msg, const UDPAddr& from) {
  // mac1 is checked before any costly work. Under load, a message without a valid mac2 gets a
  // cookie reply instead, and that counts as taken.
  if (!checker_->mac1OK(msg)) return false;
  const int64_t t = now();
  const auto source = sourceBytes(from);
  if (underLoadLocked(t) && !checker_->mac2OK(msg, source, t)) {
    CookieReply reply = checker_->reply(msg, readLE32(&msg[4]), source, t);
    hooks_.send(from, std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
    ++stats_.cookiesSent;
    return true;
  }
  if (!peer_) return false;
  auto got = consumeInitiation(msg, *id_, *peer_);
  if (!got) return false;
  // a replayed or too frequent initiation is not taken
  if (std::memcmp(got->timestamp.data(), lastTimestamp_.data(), lastTimestamp_.size()) <= 0)
    return false;
  // At most one initiation is consumed per 20 ms.
  if (haveInitiationConsumed_ && t - lastInitiationConsumed_ <= kInitiationRate) return false;
  lastTimestamp_ = got->timestamp;
  lastInitiationConsumed_ = t;
  haveInitiationConsumed_ = true;
  hs_ = got->hs;
  traversalLocked();
  newHandshakeAt_ = 0;
  // The endpoint follows the address the authenticated message came from.
  cfg_->endpoint = from;

  Key eph{};
  randomBytes(eph.data(), eph.size());
  eph[0] &= 248;
  eph[31] = static_cast<uint8_t>((eph[31] & 127) | 64);
  const uint32_t index = newIndexLocked();
  Response resp = createResponse(hs_, *peer_, eph, index);
  cookies_->addMacs(resp, t);
  // The session waits in next_ until the initiator sends data with it.
  beginSessionLocked(hs_, false);
  traversalLocked();
  sendKeepaliveAt_ = 0;
  sendLocked(resp);
  ++stats_.responsesSent;
  return true;
}

bool Device::receiveResponseLocked(Bytes msg, const UDPAddr& from) {
  if (!checker_->mac1OK(msg)) return false;
  const int64_t t = now();
  const auto source = sourceBytes(from);
  if (underLoadLocked(t) && !checker_->mac2OK(msg, source, t)) {
    CookieReply reply = checker_->reply(msg, readLE32(&msg[4]), source, t);
    hooks_.send(from, std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
    ++stats_.cookiesSent;
    return true;
  }
  // The response must complete the handshake pending in hs_; otherwise it is dropped.
  if (!peer_ || !consumeResponse(hs_, msg, *id_, *peer_)) return false;
  traversalLocked();
  newHandshakeAt_ = 0;
  cfg_->endpoint = from;
  beginSessionLocked(hs_, true);
  handshakeCompleteLocked();
  // The keep-alive sends the staged packets, or an empty one, which confirms the session to the
  // responder.
  sendKeepaliveLocked();
  return true;
}

bool Device::receiveCookieLocked(Bytes msg) {
  const uint32_t index = readLE32(&msg[4]);
  // A cookie reply is accepted only for the pending initiation or a live keypair's index.
  const bool ours = (hs_.stage == Handshake::kInitiationCreated && index == hs_.localIndex) ||
                    keypairByIndexLocked(index);
  if (!ours || !cookies_ || !cookies_->consumeReply(msg, now())) return false;
  return true;
}

bool Device::receiveTransportLocked(Bytes msg, const UDPAddr& from,
                                    std::vector<std::string>& deliver) {
  Keypair* kp = keypairByIndexLocked(readLE32(&msg[4]));
  if (!kp) return false;
  const int64_t t = now();
  if (t - kp->created >= kRejectAfterTime) return false;
  const uint64_t counter = readLE64(&msg[8]);
  // kTransportMin is subtracted, so plain holds the payload without header and tag.
  std::string plain(msg.size() - kTransportMin, '\0');
  if (!aeadOpen(reinterpret_cast<uint8_t*>(plain.data()), kp->keys.recv, counter,
                msg.subspan(kTransportHeader), {})) {
    return false;
  }
  // The window is updated only after the tag is verified, so an unauthenticated counter cannot
  // advance it.
  if (!kp->replay.check(counter, kRejectAfterMessages)) return false;
  if (kp == next_.get()) {
    // the initiator confirmed the session we answered
    previous_ = std::move(current_);
    current_ = std::move(next_);
    handshakeCompleteLocked();
    sendStagedLocked();
  }
  // An initiator's session older than 180 - 10 - 5 = 165 s triggers one handshake before it is
  // refused.
  if (current_ && current_->initiator && !sentLastMinuteHandshake_ &&
      t - current_->created > kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout) {
    sentLastMinuteHandshake_ = true;
    initiateLocked(false);
  }
  traversalLocked();
  newHandshakeAt_ = 0;
  cfg_->endpoint = from;
  if (plain.empty()) return true;  // a keep-alive
  // Data received calls for an answer within 10 s. Data sent before then clears this timer in
  // sendStagedLocked.
  if (!sendKeepaliveAt_) {
    sendKeepaliveAt_ = t + kKeepaliveTimeout;
  } else {
    needAnotherKeepalive_ = true;
  }
  // the packet's own length; the rest is padding
  const auto* p = reinterpret_cast<const uint8_t*>(plain.data());
  size_t length = 0;
  // The IPv4 total length is at bytes 2 and 3. IPv6 stores the payload length at bytes 4 and 5, so
  // a payload of 20 gives 60. Bytes beyond the length are padding and are cut.
  if ((p[0] >> 4) == 4 && plain.size() >= 20) {
    length = readBE16(p + 2);
    if (length < 20) length = 0;
  } else if ((p[0] >> 4) == 6 && plain.size() >= 40) {
    length = size_t{readBE16(p + 4)} + 40;
  }
  if (length == 0 || length > plain.size()) return false;
  plain.resize(length);
  auto src = packetAddress(bytes(plain), true);
  // A packet whose source is not an allowed IP is dropped, even after decryption.
  if (!src || !cfg_->allows(*src)) return false;
  deliver.push_back(std::move(plain));
  return true;
}

void Device::RunTimers() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!up_) return;
  const int64_t t = now();
  // After kMaxHandshakeRetries (90 / 5 = 18) retries the device stops trying: staged packets are
  // dropped and the sessions are wiped 540 s later.
  if (retransmitAt_ && t >= retransmitAt_) {
    retransmitAt_ = 0;
    if (attempts_ >= kMaxHandshakeRetries) {
      // the peer did not answer for the whole attempt time: give up until
      // the next packet asks again
      sendKeepaliveAt_ = 0;
      staged_.clear();
      if (!zeroAt_) zeroAt_ = t + 3 * kRejectAfterTime;
    } else {
      ++attempts_;
      initiateLocked(true);
    }
  }
  if (sendKeepaliveAt_ && t >= sendKeepaliveAt_) {
    sendKeepaliveAt_ = 0;
    sendKeepaliveLocked();
    // Data that arrived while a keep-alive was already due gets one more keep-alive 10 s later.
    if (needAnotherKeepalive_) {
      needAnotherKeepalive_ = false;
      sendKeepaliveAt_ = t + kKeepaliveTimeout;
    }
  }
  // Set when data was sent and nothing came back within 10 s + 5 s + jitter.
  if (newHandshakeAt_ && t >= newHandshakeAt_) {
    newHandshakeAt_ = 0;
    initiateLocked(false);
  }
  if (zeroAt_ && t >= zeroAt_) {
    zeroAt_ = 0;
    zeroLocked();
  }
  // Fires only after a full interval without traffic, since traversalLocked pushes it on each send
  // and receive.
  if (persistentAt_ && t >= persistentAt_) {
    persistentAt_ = 0;
    if (cfg_->keepalive > 0) sendKeepaliveLocked();
  }
}

}  // namespace tallox::wg
