// The built-in tunnel: start, dial, name lookup, handshake state and close.
#include "wg/tunnel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/format.h"
#include "core/i18n.h"
#include "platform/net.h"
#include "platform/netstack.h"
#include "platform/udp.h"
#include "wg/dns.h"

namespace tallox {

namespace wg {

namespace {

// Packets from the stack waiting for the device; beyond this they are
// dropped, as a full link would (TCP sends them again).
constexpr size_t kQueueMax = 1024;

// The tunnel owns the stack, the socket, the device and two threads. closed_ and the queue lock
// coordinate them during shutdown.
class TunnelImpl final : public Tunnel {
 public:
  TunnelImpl(std::string key, std::string ep, wgConf conf, TunnelOptions opt)
      : key_(std::move(key)), ep_(std::move(ep)), conf_(std::move(conf)), opt_(std::move(opt)) {}
  ~TunnelImpl() override { Close(); }

  const std::string& key() const override { return key_; }
  const std::string& endpoint() const override { return ep_; }

  // The stack is made first, because its output callback feeds the queue. The threads start only
  // after sock_ and dev_ exist, because both loops use them. On an early return the threads are
  // not started, and Close joins only joinable ones.
  Error start(const platform::UDPAddr& ep) {
    auto stack = platform::newNetStack(conf_.Addresses, conf_.MTU,
                                       [this](std::string_view packet) { enqueue(packet); });
    if (!stack) return Error(format("WireGuard: %v", stack.error()));
    stack_ = std::move(*stack);
    DeviceHooks hooks;
    hooks.send = [this](const platform::UDPAddr& to, std::string_view datagram) {
      (void)sock_->Send(to, datagram);  // a lost datagram is like one lost on the way
    };
    hooks.deliver = [this](std::string_view packet) { stack_->Input(packet); };
    hooks.clock = opt_.clock;
    dev_ = std::make_unique<Device>(std::move(hooks));
    dev_->setMTU(conf_.MTU);
    if (Error e = dev_->IpcSet(deviceConfigText(conf_, ep_))) {
      return Error(format(T("WireGuard: chybná konfigurace: %v"), e));
    }
    auto sock = platform::openUDP(ep.ip);
    if (!sock) return Error(format("WireGuard: %v", sock.error()));
    sock_ = std::move(*sock);
    // The device is told the socket's actual local port.
    dev_->setListenPort(sock_->LocalPort());
    receiver_ = std::thread([this] { receiveLoop(); });
    worker_ = std::thread([this] { workLoop(); });
    dev_->Up();
    return {};
  }

  Result<std::unique_ptr<platform::Conn>> Dial(platform::Clock::time_point deadline,
                                               const std::string& address) override {
    std::string host, port;
    if (!platform::splitHostPort(address, host, port)) {
      return fail(format("address %s: missing port in address", address));
    }
    const std::optional<uint16_t> parsed = platform::parsePort(port);
    if (!parsed) return fail(format("address %s: invalid port", address));
    const uint16_t p = *parsed;
    // A literal IP skips DNS. Otherwise the name is resolved through the tunnel with the same
    // deadline.
    auto ip = platform::parseIP(host);
    if (!ip) {
      auto found = Resolve(host, deadline);
      if (!found) return fail(found.error());
      ip = *found;
    }
    // Checked after resolution, because closing may happen during the lookup.
    if (closed_) return fail(format("dial tcp %s: %s", address, platform::kClosedText));
    return stack_->DialTCP(*ip, p, deadline);
  }

  Result<platform::IPAddr> Resolve(const std::string& host,
                                   platform::Clock::time_point deadline) override {
    for (const platform::IPAddr& server : conf_.DNS) {
      // A is tried before AAAA on each server. A break moves on to the next server; a "no address"
      // or server-failure answer to A tries AAAA on the same server.
      for (uint16_t type : {kTypeA, kTypeAAAA}) {
        if (closed_ || platform::Clock::now() >= deadline) break;
        uint16_t id = 0;
        randomFill(&id, sizeof id);
        auto query = dnsQuery(id, host, type);
        if (!query) break;
        // Each exchange waits at most dnsWait, but never past the caller's deadline. With 3 s and
        // a deadline 2 s away, it waits 2 s.
        auto answer = stack_->ExchangeUDP(
            server, 53, *query, std::min(deadline, platform::Clock::now() + opt_.dnsWait),
            [id](std::string_view msg) { return dnsAnswers(msg, id); });
        if (!answer) break;  // this server does not answer: the next one
        auto ips = dnsAddresses(*answer, id, type);
        if (ips) return ips->front();
        // The error is recognised by its message text from dnsAddresses. A nonexistent name skips
        // this server's AAAA query.
        if (ips.error().message() == "no such host") break;
      }
    }
    return fail(format(T("WireGuard: nelze přeložit %s přes DNS tunelu – použij IP adresu"), host));
  }

  // Derived from the device's state text each call, 0 when there is none.
  int64_t LastHandshake() override { return lastHandshakeOf(State()); }

  std::string State() override { return dev_ ? dev_->IpcGet() : std::string(); }

  DeviceStats Stats() override { return dev_ ? dev_->stats() : DeviceStats{}; }

  void Close() override {
    // The exchange makes Close run once, so the destructor after startTunnel's failed-start Close
    // does nothing.
    if (closed_.exchange(true)) return;
    if (dev_) dev_->Close();
    {
      std::lock_guard<std::mutex> lk(qmu_);
      // stop_ is set under qmu_ so the worker's wait predicate cannot miss it.
      stop_ = true;
    }
    qcv_.notify_all();
    // Closing the socket releases the receiver from its Receive, which has no timeout.
    if (sock_) sock_->Close();
    if (receiver_.joinable()) receiver_.join();
    if (worker_.joinable()) worker_.join();
    // The stack is closed last, after the threads that use the device and the socket have ended.
    if (stack_) stack_->Close();
  }

 private:
  // Runs on the stack's task: never blocks for long.
  void enqueue(std::string_view packet) {
    {
      std::lock_guard<std::mutex> lk(qmu_);
      // Packets are dropped when stopping or when 1024 are already waiting.
      if (stop_ || queue_.size() >= kQueueMax) return;
      queue_.emplace_back(packet);
    }
    qcv_.notify_one();
  }

  void workLoop() {
    std::deque<std::string> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(qmu_);
        // The timeout makes the timers run every timerTick even when no packet arrives.
        qcv_.wait_for(lk, opt_.timerTick, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        // The whole queue is taken under the lock, and the device works outside it, so enqueue is
        // never held up by the device.
        batch.swap(queue_);
      }
      for (const std::string& p : batch) dev_->SendPacket(p);
      batch.clear();
      dev_->RunTimers();
    }
  }

  void receiveLoop() {
    // the largest datagram, plus a byte that shows a longer one was cut
    std::string buf(65536, '\0');
    for (;;) {
      platform::UDPAddr from;
      auto got = sock_->Receive(buf.data(), buf.size(), from, std::nullopt);
      if (closed_) return;
      if (!got) {
        // a transient fault of the socket: do not spin on it
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // A datagram that fills the whole buffer is dropped as cut off.
      if (*got < buf.size()) dev_->Receive(std::string_view(buf.data(), *got), from);
    }
  }

  std::string key_, ep_;
  wgConf conf_;
  TunnelOptions opt_;
  std::unique_ptr<platform::NetStack> stack_;
  std::unique_ptr<platform::UDPSocket> sock_;
  std::unique_ptr<Device> dev_;
  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread receiver_, worker_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<Tunnel>> startTunnel(const wgConf& conf, const std::string& key,
                                            TunnelOptions opt) {
  // The endpoint is resolved once here, and its address text goes into the device configuration.
  auto ep = platform::resolveUDP(conf.Endpoint);
  if (!ep) {
    return fail(format(T("WireGuard: nelze přeložit Endpoint %s: %v"), conf.Endpoint, ep.error()));
  }
  auto t = std::make_unique<TunnelImpl>(key, ep->String(), conf, std::move(opt));
  if (Error e = t->start(*ep)) {
    // Close stops whatever start had already begun before the error is returned.
    t->Close();
    return fail(e);
  }
  return std::unique_ptr<Tunnel>(std::move(t));
}

}  // namespace wg

Result<std::unique_ptr<wgTunnel>> startWG(const wgConf& conf, const std::string& key) {
  // Default options are used: the system clock, a 100 ms tick and 3 s for DNS.
  auto t = wg::startTunnel(conf, key);
  if (!t) return fail(t.error());
  return std::unique_ptr<wgTunnel>(std::move(*t));
}

}  // namespace tallox
