#pragma once
// The built-in tunnel: the WireGuard device on a UDP socket, and the
// in-process TCP/IP stack on its interface. Two tasks of its own: one takes
// the datagrams from the socket, the other sends the stack's packets and runs
// the device's timers.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "wg/device.h"
#include "wg/wg.h"

namespace tallox::wg {

struct TunnelOptions {
  DeviceClock clock = DeviceClock::system();
  // How often the timers are looked at (their own precision is this).
  std::chrono::milliseconds timerTick{100};
  // Time a DNS server has for one answer.
  std::chrono::milliseconds dnsWait{3000};
};

class Tunnel : public wgTunnel {
 public:
  // The device's state text ("get" of the configuration protocol).
  virtual std::string State() = 0;
  virtual DeviceStats Stats() = 0;
  // Resolves a name through the configuration's DNS servers, in their order.
  // Errors: "WireGuard: nelze přeložit %s přes DNS tunelu – použij IP adresu".
  virtual Result<platform::IPAddr> Resolve(const std::string& host,
                                           platform::Clock::time_point deadline) = 0;
};

// startWG with options (the clock that tests move).
Result<std::unique_ptr<Tunnel>> startTunnel(const wgConf& conf, const std::string& key,
                                            TunnelOptions opt = {});

}  // namespace tallox::wg
