#pragma once
// A user-space WireGuard device with one peer: the handshake as initiator and
// as responder, cookie replies under load, transport data with counters and
// a replay window, and the protocol's timers. It owns no thread and no
// socket: datagrams go out through a send function and come in through
// Receive; IP packets come from the stack through SendPacket and go to it
// through a deliver function; timers run when RunTimers is called. The clock
// is replaceable, so that tests move time instead of waiting for it.
//
// It is configured through the WireGuard configuration protocol's text
// ("set" with IpcSet; its state with IpcGet).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/net.h"
#include "platform/udp.h"
#include "wg/noise.h"

namespace tallox::wg {

using platform::IPAddr;
using platform::UDPAddr;

// The device's sense of time: a monotonic clock for the timers and the wall
// clock for handshake timestamps and the time of the last handshake, both in
// nanoseconds.
struct DeviceClock {
  std::function<int64_t()> mono;
  std::function<int64_t()> wall;
  // The steady clock and the process clock.
  static DeviceClock system();
};

struct DeviceHooks {
  std::function<void(const UDPAddr&, std::string_view)> send;  // one datagram to the peer
  std::function<void(std::string_view)> deliver;               // a packet for the stack
  DeviceClock clock = DeviceClock::system();
  // Randomness for keys, indices and jitter; the cryptographic source when empty.
  std::function<void(uint8_t*, size_t)> random;
};

// An address prefix of the allowed IPs ("10.0.0.0/8", "fd00::/64", or an
// address alone for all its bits).
struct Prefix {
  IPAddr ip;
  int bits = 0;
  bool contains(const IPAddr& a) const;
  std::string String() const;
};
std::optional<Prefix> parsePrefix(std::string_view text);

// What the device did, for its state text and for tests.
struct DeviceStats {
  uint64_t txBytes = 0, rxBytes = 0;
  int64_t lastHandshakeWall = 0;  // Unix nanoseconds; 0 = never
  uint64_t initiationsSent = 0, responsesSent = 0, cookiesSent = 0;
  uint64_t keepalivesSent = 0;
  uint64_t dropped = 0;  // incoming datagrams and packets that were refused
};

class Device {
 public:
  // The protocol's constants (nanoseconds and message counts).
  static constexpr int64_t kSecond = 1'000'000'000;
  static constexpr int64_t kRekeyAfterTime = 120 * kSecond;
  static constexpr int64_t kRejectAfterTime = 180 * kSecond;
  static constexpr int64_t kRekeyAttemptTime = 90 * kSecond;
  static constexpr int64_t kRekeyTimeout = 5 * kSecond;
  static constexpr int64_t kKeepaliveTimeout = 10 * kSecond;
  static constexpr int64_t kJitterMax = kSecond / 3;
  static constexpr int64_t kInitiationRate = kSecond / 50;  // at most one consumed per 20 ms
  static constexpr uint64_t kRekeyAfterMessages = uint64_t{1} << 60;
  static constexpr uint64_t kRejectAfterMessages = ~uint64_t{0} - (uint64_t{1} << 13);
  static constexpr int kMaxHandshakeRetries = static_cast<int>(kRekeyAttemptTime / kRekeyTimeout);
  static constexpr size_t kStagedMax = 128;
  // Handshake messages per second beyond which the device asks for cookies.
  static constexpr int kUnderLoadRate = 64;

  explicit Device(DeviceHooks hooks);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Applies a "set" text of the configuration protocol: key=value lines,
  // device keys (private_key, listen_port, fwmark, replace_peers) before the
  // peer's (public_key, preshared_key, endpoint, persistent_keepalive_interval,
  // replace_allowed_ips, allowed_ip, protocol_version). One peer. Errors name
  // the line that was refused; nothing is applied then.
  Error IpcSet(std::string_view text);
  // The state text of the "get" operation.
  std::string IpcGet();
  // The port of the UDP transport, shown by IpcGet.
  void setListenPort(uint16_t port);
  // The interface MTU, up to which packets are padded (1420 until set).
  void setMTU(int mtu);

  // Starts the timers; with a persistent keep-alive, a keep-alive goes out at
  // once (and with it the first handshake).
  void Up();
  // Stops for good: no more packets are sent or taken, the keys are wiped.
  void Close();

  // An IP packet from the stack, sent to the peer when its destination is
  // among the allowed IPs; waits for a handshake when there is no session.
  void SendPacket(std::string_view packet);
  // A datagram from the network.
  void Receive(std::string_view datagram, const UDPAddr& from);
  // Runs the timers that are due.
  void RunTimers();

  DeviceStats stats();
  // Forces the under-load state (true/false) or returns it to the rate rule.
  void forceUnderLoad(std::optional<bool> on);

 private:
  struct Keypair;
  struct Config;
  int64_t now() const { return hooks_.clock.mono(); }
  void randomBytes(uint8_t* p, size_t n);
  int64_t jitter();
  uint32_t newIndexLocked();
  bool underLoadLocked(int64_t now);

  void initiateLocked(bool retry);
  void sendStagedLocked();
  void sendKeepaliveLocked();
  void beginSessionLocked(const Handshake& hs, bool initiator);
  void handshakeCompleteLocked();
  void zeroLocked();
  void sendLocked(Bytes msg);
  // Each returns whether the message was taken.
  bool receiveInitiationLocked(Bytes msg, const UDPAddr& from);
  bool receiveResponseLocked(Bytes msg, const UDPAddr& from);
  bool receiveCookieLocked(Bytes msg);
  bool receiveTransportLocked(Bytes msg, const UDPAddr& from, std::vector<std::string>& deliver);
  Keypair* keypairByIndexLocked(uint32_t index);
  void traversalLocked();

  DeviceHooks hooks_;
  std::mutex mu_;
  bool up_ = false;
  bool closed_ = false;
  std::unique_ptr<Config> cfg_;
  std::optional<Identity> id_;
  std::optional<PeerKeys> peer_;
  std::optional<CookieState> cookies_;
  std::optional<CookieChecker> checker_;
  Handshake hs_;
  Tai64n lastTimestamp_{};
  int64_t lastInitiationConsumed_ = 0;
  bool haveInitiationConsumed_ = false;
  int64_t lastSentHandshake_ = 0;
  bool haveSentHandshake_ = false;
  int64_t lastTai_ = 0;
  std::unique_ptr<Keypair> current_, previous_, next_;
  std::deque<std::string> staged_;
  uint16_t listenPort_ = 0;
  int mtu_ = 1420;

  // timers: the instant each fires, 0 = off
  int64_t retransmitAt_ = 0, sendKeepaliveAt_ = 0, newHandshakeAt_ = 0, zeroAt_ = 0,
          persistentAt_ = 0;
  bool needAnotherKeepalive_ = false;
  bool sentLastMinuteHandshake_ = false;
  int attempts_ = 0;

  // the rate of handshake messages, for the under-load rule
  int64_t loadWindowStart_ = 0;
  int loadCount_ = 0;
  int64_t underLoadUntil_ = 0;
  std::optional<bool> forcedLoad_;

  DeviceStats stats_;
};

}  // namespace tallox::wg
