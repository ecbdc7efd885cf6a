#pragma once
// The built-in WireGuard tunnel as the publisher sees it: the peer
// configuration text the user pastes, and a running tunnel that opens TCP
// connections to the home network and tells whether the home server ever
// answered. startWG builds the tunnel of this program (wg/tunnel.h: a
// user-space device on the in-process TCP/IP stack); the publisher takes it
// through a TunnelStarter, so that tests can give it another.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/net.h"

namespace tallox {

// A parsed peer configuration.
struct wgConf {
  std::string PrivateKey;                   // 64 lower-case hexadecimal digits
  std::vector<platform::IPAddr> Addresses;  // the interface addresses, in order
  std::vector<platform::IPAddr> DNS;        // name servers inside the tunnel
  int MTU = 1420;
  std::string PublicKey;  // the peer's key, 64 hexadecimal digits
  std::string PSK;        // the preshared key, or empty
  std::string Endpoint;   // the peer's public address as written: host:port
  std::vector<std::string> AllowedIPs;
  int Keepalive = 25;
};

// A key given as standard base64 of 32 bytes (padding optional), as 64
// lower-case hexadecimal digits. Errors: "neplatný klíč (čeká se base64, 44
// znaků)" (through T).
Result<std::string> keyHex(const std::string& text);

// Reads a WireGuard peer configuration ([Interface] and the first [Peer]).
// Errors (the first that applies): "PrivateKey: %v", "PublicKey: %v",
// "PresharedKey: %v" with the key error; "Address: neplatná adresa %q"; a
// missing PrivateKey, Address, PublicKey or Endpoint.
Result<wgConf> parseWGConf(const std::string& text);

// A running tunnel, made under a configuration key; closed for good by Close.
class wgTunnel {
 public:
  virtual ~wgTunnel() = default;
  // The configuration key under which it was started.
  virtual const std::string& key() const = 0;
  // The endpoint resolved to IP:port (IPv6 in brackets).
  virtual const std::string& endpoint() const = 0;
  // A TCP connection through the tunnel to "host:port", given up at the
  // deadline. Errors: the tunnel's.
  virtual Result<std::unique_ptr<platform::Conn>> Dial(platform::Clock::time_point deadline,
                                                       const std::string& address) = 0;
  // Unix seconds of the last handshake with the peer; 0 when it never answered.
  virtual int64_t LastHandshake() = 0;
  // Closes the device and with it the tunnel.
  virtual void Close() = 0;
};

// Starts a tunnel for a parsed configuration under a key. Errors: the
// tunnel's ("WireGuard: …").
using TunnelStarter =
    std::function<Result<std::unique_ptr<wgTunnel>>(const wgConf&, const std::string& key)>;

// The device configuration text ("set" of the WireGuard configuration
// protocol) of a configuration whose endpoint was resolved to `endpoint`
// (IP:port): private_key, public_key, preshared_key (only with one),
// endpoint, persistent_keepalive_interval, one allowed_ip per entry.
std::string deviceConfigText(const wgConf& conf, const std::string& endpoint);

// Starts the built-in tunnel: resolves the endpoint with the system's
// resolver, makes the in-process interface, configures the device and brings
// it up. It does not wait for a handshake. Errors: "WireGuard: nelze přeložit
// Endpoint %s: %v", "WireGuard: %v", "WireGuard: chybná konfigurace: %v".
Result<std::unique_ptr<wgTunnel>> startWG(const wgConf& conf, const std::string& key);

// Unix seconds of the last handshake in a device state text ("get" of the
// configuration protocol): the last line "last_handshake_time_sec=…"; a bad
// number counts as 0.
int64_t lastHandshakeOf(const std::string& state);

}  // namespace tallox
