#pragma once
// An in-process TCP/IP stack on a virtual interface: the packets it sends
// leave through an output function, the packets for it come in through
// Input. Only this program's own connections run over it; the system's
// network configuration is untouched. One stack may exist at a time.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/net.h"

namespace tallox::platform {

class NetStack {
 public:
  // Receives every IP packet the stack sends. It runs on the stack's own
  // task and must neither block nor call back into the stack.
  using Output = std::function<void(std::string_view packet)>;

  virtual ~NetStack() = default;
  // An IP packet that arrived for the interface. Any thread.
  virtual void Input(std::string_view packet) = 0;
  // A TCP connection to ip:port, given up at the deadline. Errors in the
  // form "dial tcp <address>: <reason>" ("i/o timeout", "connection
  // refused", "network is unreachable").
  virtual Result<std::unique_ptr<Conn>> DialTCP(const IPAddr& ip, uint16_t port,
                                                Clock::time_point deadline) = 0;
  // Sends one UDP datagram to ip:port from a port of its own and returns the
  // first answer that `accept` takes, waiting until the deadline. Errors:
  // kTimeoutText, the stack's.
  virtual Result<std::string> ExchangeUDP(const IPAddr& ip, uint16_t port, std::string_view query,
                                          Clock::time_point deadline,
                                          const std::function<bool(std::string_view)>& accept) = 0;
  // Ends every connection made through the stack and removes the interface;
  // connections still held by their users fail from then on. Idempotent.
  virtual void Close() = 0;
};

// A stack whose interface has the given addresses (the first IPv4 address
// and up to six IPv6 ones) and MTU. Errors: "no usable interface address",
// "the in-process network is in use" while another stack exists, the stack's.
Result<std::unique_ptr<NetStack>> newNetStack(const std::vector<IPAddr>& addresses, int mtu,
                                              NetStack::Output output);

}  // namespace tallox::platform
