// The in-process TCP/IP stack on lwIP (Debian's build: its own thread, the
// core lock, Unix system layer). Our code calls lwIP's raw API under the core
// lock; lwIP's callbacks run under the same lock (on its thread or on the
// thread that feeds a packet in) and only fill buffers and wake waiters.
// Lock order: the core lock before a connection's own lock; nobody takes the
// core lock while holding a connection's lock.
extern "C" {
#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/ip4.h>
#include <lwip/ip6.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "core/format.h"
#include "platform/netstack.h"
#include "platform/random.h"
#include "platform/udp.h"

namespace tallox::platform {

namespace {

// Waits are cut into slices so that a deadline moved during the wait, or a
// wake-up lost between a check and the wait, costs at most one slice.
constexpr auto kSlice = std::chrono::milliseconds(50);

// Only one stack may exist per process: newNetStack claims this flag with exchange, and
// LwipStack::Close or a failed netif_add clears it.
std::atomic<bool> stackInUse{false};

void startLwip() {
  static std::once_flag once;
  // lwIP's thread and core are started once per process; later stacks reuse them after a Close.
  std::call_once(once, [] {
    // lwIP takes its source ports and sequence numbers from rand()
    unsigned seed = 0;
    (void)randomBytes(&seed, sizeof seed);
    // Without this srand call, rand() would repeat the same sequence, and so the same ports and
    // sequence numbers, on every run.
    std::srand(seed);
    tcpip_init(nullptr, nullptr);
  });
}

// Holds lwIP's core lock for one scope; copying is deleted so each lock has exactly one unlock.
struct CoreLock {
  CoreLock() { LOCK_TCPIP_CORE(); }
  ~CoreLock() { UNLOCK_TCPIP_CORE(); }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

ip_addr_t toLwip(const IPAddr& ip) {
  ip_addr_t a;
  // Zeroing first leaves no stray bytes in the address union.
  std::memset(&a, 0, sizeof a);
  if (ip.v4) {
    IP_SET_TYPE_VAL(a, IPADDR_TYPE_V4);
    std::memcpy(&ip_2_ip4(&a)->addr, ip.bytes.data(), 4);
  } else {
    IP_SET_TYPE_VAL(a, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&a)->addr, ip.bytes.data(), 16);
    ip6_addr_clear_zone(ip_2_ip6(&a));
  }
  return a;
}

std::string pbufBytes(const pbuf* p) {
  std::string out(p->tot_len, '\0');
  pbuf_copy_partial(p, out.data(), p->tot_len, 0);
  return out;
}

std::string errText(err_t e, bool connecting) {
  switch (e) {
    case ERR_RST:
      // A reset before the handshake finished means nobody listens on the port, hence "refused";
      // afterwards it is a reset.
      return connecting ? "connection refused" : "connection reset by peer";
    case ERR_ABRT:
      return "connection aborted";
    case ERR_CLSD:
      return "connection closed";
    case ERR_RTE:
      return "network is unreachable";
    case ERR_MEM:
      return "out of memory";
    default:
      return format("network error %d", static_cast<int>(e));
  }
}

// One TCP connection's state, shared between its Conn and lwIP's callbacks.
struct TcpState {
  tcp_pcb* pcb = nullptr;  // under the core lock; null once lwIP freed it or we let it go

  std::mutex mu;  // the fields below
  std::condition_variable cv;
  std::string rx;
  bool connected = false;
  bool eof = false;
  std::string error;  // set when lwIP ended the connection
  // Counts onSent calls; Write compares it with the value it saw before trying, to learn that the
  // peer acknowledged data.
  uint64_t sentEpoch = 0;

  void wake() { cv.notify_all(); }
};

struct Core;

// The shared part of a stack: the interface and the connections made on it.
struct Core {
  netif nif{};
  // Receives each outgoing IP packet as bytes; Close clears it.
  NetStack::Output output;
  int mtu = 1420;
  bool closed = false;  // under the core lock
  // Mirrors closed for loops that wait on a connection's or an exchange's mutex without the core
  // lock.
  std::atomic<bool> closedFlag{false};
  // Owns the states that lwIP points at through tcp_arg, so a state outlives every callback that
  // may still name it.
  std::set<std::shared_ptr<TcpState>> conns;  // under the core lock

  // Lets lwIP forget a connection: no more callbacks reach its state.
  static void release(TcpState& s, bool abort) {
    if (!s.pcb) return;
    tcp_arg(s.pcb, nullptr);
    tcp_recv(s.pcb, nullptr);
    tcp_sent(s.pcb, nullptr);
    tcp_err(s.pcb, nullptr);
    // tcp_close sends a FIN and may fail, in which case the pcb is aborted (reset) instead; either
    // way it no longer belongs to this state.
    if (abort || tcp_close(s.pcb) != ERR_OK) tcp_abort(s.pcb);
    s.pcb = nullptr;
  }
};

err_t sendOut(netif* n, pbuf* p) {
  auto* core = static_cast<Core*>(n->state);
  // The packet is copied out and ERR_OK returned whether or not an output is set, so lwIP treats
  // every packet as delivered to the link.
  if (core && core->output) core->output(pbufBytes(p));
  return ERR_OK;
}

err_t outputV4(netif* n, pbuf* p, const ip4_addr_t*) {
  return sendOut(n, p);
}

err_t outputV6(netif* n, pbuf* p, const ip6_addr_t*) {
  return sendOut(n, p);
}

err_t netifInit(netif* n) {
  auto* core = static_cast<Core*>(n->state);
  n->name[0] = 'w';
  n->name[1] = 'g';
  n->output = outputV4;
  n->output_ip6 = outputV6;
  n->mtu = static_cast<u16_t>(core->mtu);
  n->flags = 0;  // a point-to-point link: no ARP, no broadcast
  return ERR_OK;
}

err_t onConnected(void* arg, tcp_pcb*, err_t) {
  // Runs under the core lock; it only flags the state and wakes DialTCP.
  if (auto* s = static_cast<TcpState*>(arg)) {
    std::lock_guard<std::mutex> lk(s->mu);
    s->connected = true;
    s->wake();
  }
  return ERR_OK;
}

err_t onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
  auto* s = static_cast<TcpState*>(arg);
  if (!s) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  std::lock_guard<std::mutex> lk(s->mu);
  // A null pbuf is the peer's FIN. Data is only buffered here; the window is reopened by Read once
  // the bytes are taken, so an unread buffer throttles the peer.
  if (!p) {
    s->eof = true;
  } else {
    s->rx += pbufBytes(p);
    pbuf_free(p);
  }
  s->wake();
  return ERR_OK;
}

err_t onSent(void* arg, tcp_pcb*, u16_t) {
  if (auto* s = static_cast<TcpState*>(arg)) {
    std::lock_guard<std::mutex> lk(s->mu);
    ++s->sentEpoch;
    s->wake();
  }
  return ERR_OK;
}

void onErr(void* arg, err_t e) {
  auto* s = static_cast<TcpState*>(arg);
  if (!s) return;
  // lwIP has freed the pcb already
  s->pcb = nullptr;
  std::lock_guard<std::mutex> lk(s->mu);
  s->error = errText(e, !s->connected);
  s->wake();
}

// Deadlines are stored as tick counts so they fit an atomic; 0 means no deadline, so a real
// deadline at or before the clock's epoch becomes 1 tick.
int64_t ticks(const Deadline& d) {
  return d ? std::max<int64_t>(1, d->time_since_epoch().count()) : 0;
}

Deadline fromTicks(int64_t v) {
  if (v == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(v));
}

class LwipConn final : public Conn {
 public:
  LwipConn(std::shared_ptr<Core> core, std::shared_ptr<TcpState> s)
      : core_(std::move(core)), s_(std::move(s)) {}
  ~LwipConn() override { Close(); }

  Result<size_t> Read(char* buf, size_t n) override {
    size_t got = 0;
    {
      // Buffered bytes are checked before eof and error, so data that arrived before the peer
      // closed or failed is still delivered.
      std::unique_lock<std::mutex> lk(s_->mu);
      for (;;) {
        if (closed_) return fail(kClosedText);
        if (!s_->rx.empty()) break;
        if (s_->eof) return fail(kEOFText);
        if (!s_->error.empty()) return fail(s_->error);
        Deadline d = fromTicks(readDl_);
        if (d && Clock::now() >= *d) return fail(kTimeoutText);
        auto until = Clock::now() + kSlice;
        if (d && *d < until) until = *d;
        // Waits at most one slice, then rechecks everything, including a deadline changed by
        // SetReadDeadline.
        s_->cv.wait_until(lk, until);
      }
      got = std::min(n, s_->rx.size());
      std::memcpy(buf, s_->rx.data(), got);
      s_->rx.erase(0, got);
    }
    // the bytes are taken: the window opens again
    CoreLock core;
    if (s_->pcb) {
      // tcp_recved takes a 16-bit length, so large reads are reported in pieces: 70000 bytes
      // become 65535 and then 4465.
      for (size_t left = got; left > 0;) {
        auto step = static_cast<u16_t>(std::min<size_t>(left, 0xffff));
        tcp_recved(s_->pcb, step);
        left -= step;
      }
    }
    return got;
  }

  Error Write(std::string_view bytes) override {
    size_t off = 0;
    while (off < bytes.size()) {
      uint64_t epoch;
      {
        std::lock_guard<std::mutex> lk(s_->mu);
        if (closed_) return Error(kClosedText);
        if (!s_->error.empty()) return Error(s_->error);
        // The epoch is read before trying the write, so an acknowledgement that arrives between
        // the attempt and the wait still ends the wait.
        epoch = s_->sentEpoch;
      }
      size_t put = 0;
      {
        CoreLock core;
        if (!s_->pcb) return Error(closed_ ? kClosedText : "connection closed");
        size_t room = std::min<size_t>(tcp_sndbuf(s_->pcb), bytes.size() - off);
        // tcp_write takes a 16-bit length, and lwIP also limits the queue by segment count
        // (TCP_SND_QUEUELEN), not only by bytes.
        room = std::min<size_t>(room, 0xffff);
        if (room > 0 && tcp_sndqueuelen(s_->pcb) < TCP_SND_QUEUELEN) {
          err_t e =
              tcp_write(s_->pcb, bytes.data() + off, static_cast<u16_t>(room), TCP_WRITE_FLAG_COPY);
          if (e == ERR_OK) {
            put = room;
          } else if (e != ERR_MEM) {
            return Error(errText(e, false));
          }
        }
        tcp_output(s_->pcb);
      }
      if (put > 0) {
        off += put;
        continue;
      }
      // no room: wait until the peer acknowledges something
      std::unique_lock<std::mutex> lk(s_->mu);
      Deadline d = fromTicks(writeDl_);
      if (d && Clock::now() >= *d) return Error(kTimeoutText);
      auto until = Clock::now() + kSlice;
      if (d && *d < until) until = *d;
      s_->cv.wait_until(lk, until,
                        [&] { return s_->sentEpoch != epoch || closed_ || !s_->error.empty(); });
    }
    return {};
  }

  void SetReadDeadline(Deadline d) override {
    // The new deadline is stored before waking, so a blocked Read rereads it at once instead of
    // after its slice.
    readDl_ = ticks(d);
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->wake();
  }
  void SetWriteDeadline(Deadline d) override {
    writeDl_ = ticks(d);
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->wake();
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    {
      CoreLock core;
      // A graceful close (FIN); dropping the state from conns leaves this Conn as its owner, and
      // waiters are then woken to see closed_.
      Core::release(*s_, false);
      core_->conns.erase(s_);
    }
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->wake();
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<TcpState> s_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> readDl_{0};
  std::atomic<int64_t> writeDl_{0};
};

// A UDP exchange waiting for its answer.
struct UdpWait {
  std::mutex mu;
  std::condition_variable cv;
  // Points at the caller's function, which lives for the whole ExchangeUDP call.
  const std::function<bool(std::string_view)>* accept = nullptr;
  std::optional<std::string> answer;
};

void onUdp(void* arg, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t) {
  auto* w = static_cast<UdpWait*>(arg);
  std::string data = pbufBytes(p);
  pbuf_free(p);
  std::lock_guard<std::mutex> lk(w->mu);
  // Only the first datagram that accept approves is kept; later or rejected ones are dropped.
  if (!w->answer && (*w->accept)(data)) {
    w->answer = std::move(data);
    w->cv.notify_all();
  }
}

class LwipStack final : public NetStack {
 public:
  explicit LwipStack(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~LwipStack() override { Close(); }

  void Input(std::string_view packet) override {
    // pbuf lengths are 16-bit, so larger packets are dropped; the version is the first byte's high
    // nibble, e.g. 0x45 gives 4.
    if (packet.empty() || packet.size() > 0xffff) return;
    const int version = static_cast<unsigned char>(packet[0]) >> 4;
    if (version != 4 && version != 6) return;
    CoreLock lock;
    if (core_->closed) return;
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
    if (!p) return;
    pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
    // both take the packet over, whatever they answer
    if (version == 4) {
      ip4_input(p, &core_->nif);
    } else {
      ip6_input(p, &core_->nif);
    }
  }

  Result<std::unique_ptr<Conn>> DialTCP(const IPAddr& ip, uint16_t port,
                                        Clock::time_point deadline) override {
    const std::string target = UDPAddr{ip, port}.String();
    auto s = std::make_shared<TcpState>();
    {
      CoreLock lock;
      if (core_->closed) return fail(format("dial tcp %s: %s", target, kClosedText));
      tcp_pcb* pcb = tcp_new_ip_type(ip.v4 ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
      if (!pcb) return fail(format("dial tcp %s: out of memory", target));
      // Callbacks are set before tcp_connect so that an error during the handshake reaches the
      // state.
      tcp_arg(pcb, s.get());
      tcp_recv(pcb, onRecv);
      tcp_sent(pcb, onSent);
      tcp_err(pcb, onErr);
      tcp_nagle_disable(pcb);
      ip_addr_t dst = toLwip(ip);
      err_t e = tcp_connect(pcb, &dst, port, onConnected);
      if (e != ERR_OK) {
        // The arg is cleared because tcp_abort reports through the error callback, which must not
        // touch a state being discarded.
        tcp_arg(pcb, nullptr);
        tcp_abort(pcb);
        return fail(format("dial tcp %s: %s", target, errText(e, true)));
      }
      s->pcb = pcb;
      core_->conns.insert(s);
    }
    std::string why;
    {
      std::unique_lock<std::mutex> lk(s->mu);
      for (;;) {
        if (s->connected) break;
        if (!s->error.empty()) {
          why = s->error;
          break;
        }
        if (core_->closedFlag) {
          why = kClosedText;
          break;
        }
        if (Clock::now() >= deadline) {
          why = kTimeoutText;
          break;
        }
        s->cv.wait_until(lk, std::min(deadline, Clock::now() + kSlice));
      }
    }
    if (!why.empty()) {
      CoreLock lock;
      // Aborted rather than closed: a half-open attempt gets a reset, and the pcb is freed at
      // once.
      Core::release(*s, true);
      core_->conns.erase(s);
      return fail(format("dial tcp %s: %s", target, why));
    }
    return std::unique_ptr<Conn>(new LwipConn(core_, s));
  }

  Result<std::string> ExchangeUDP(const IPAddr& ip, uint16_t port, std::string_view query,
                                  Clock::time_point deadline,
                                  const std::function<bool(std::string_view)>& accept) override {
    UdpWait w;
    w.accept = &accept;
    udp_pcb* pcb = nullptr;
    {
      CoreLock lock;
      if (core_->closed) return fail(kClosedText);
      pcb = udp_new_ip_type(ip.v4 ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
      if (!pcb) return fail("out of memory");
      // w lives on this frame; the pcb is removed under the core lock before returning, so onUdp
      // can no longer reach w.
      udp_recv(pcb, onUdp, &w);
      // PBUF_TRANSPORT leaves room for the UDP and IP headers in front of the query.
      pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(query.size()), PBUF_RAM);
      err_t e = ERR_MEM;
      if (p) {
        pbuf_take(p, query.data(), static_cast<u16_t>(query.size()));
        ip_addr_t dst = toLwip(ip);
        e = udp_sendto(pcb, p, &dst, port);
        // udp_sendto does not take the pbuf over, so it is freed here whatever the result.
        pbuf_free(p);
      }
      if (e != ERR_OK) {
        udp_remove(pcb);
        return fail(format("write udp %s: %s", UDPAddr{ip, port}.String(), errText(e, false)));
      }
    }
    std::optional<std::string> answer;
    {
      std::unique_lock<std::mutex> lk(w.mu);
      while (!w.answer && !core_->closedFlag && Clock::now() < deadline) {
        w.cv.wait_until(lk, std::min(deadline, Clock::now() + kSlice));
      }
      answer = w.answer;
    }
    {
      CoreLock lock;
      udp_remove(pcb);
    }
    if (!answer) return fail(core_->closedFlag ? kClosedText : kTimeoutText);
    return *answer;
  }

  void Close() override {
    std::set<std::shared_ptr<TcpState>> conns;
    {
      CoreLock lock;
      if (core_->closed) return;
      core_->closed = true;
      core_->closedFlag = true;
      // The states are moved out and aborted under the core lock, then given an error and woken
      // outside it, so every waiter reports closed.
      conns = std::move(core_->conns);
      core_->conns.clear();
      for (const auto& s : conns) Core::release(*s, true);
      // Once down and removed, the interface takes no more packets; with output cleared, anything
      // lwIP still produces is dropped in sendOut.
      netif_set_down(&core_->nif);
      netif_remove(&core_->nif);
      core_->output = nullptr;
    }
    for (const auto& s : conns) {
      std::lock_guard<std::mutex> lk(s->mu);
      if (s->error.empty()) s->error = kClosedText;
      s->wake();
    }
    // Cleared last, so a new stack can be made only after this one is fully down.
    stackInUse = false;
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

Result<std::unique_ptr<NetStack>> newNetStack(const std::vector<IPAddr>& addresses, int mtu,
                                              NetStack::Output output) {
  std::optional<IPAddr> v4;
  std::vector<IPAddr> v6;
  for (const IPAddr& a : addresses) {
    if (a.v4 && !v4) v4 = a;
    // Only the first IPv4 address is used, plus IPv6 addresses up to the slots lwIP has; the rest
    // are ignored.
    if (!a.v4 && v6.size() < LWIP_IPV6_NUM_ADDRESSES) v6.push_back(a);
  }
  if (!v4 && v6.empty()) return fail("no usable interface address");
  if (stackInUse.exchange(true)) return fail("the in-process network is in use");
  startLwip();
  auto core = std::make_shared<Core>();
  core->output = std::move(output);
  core->mtu = mtu;
  {
    CoreLock lock;
    ip4_addr_t ip{}, mask{}, gw{};
    if (v4) std::memcpy(&ip.addr, v4->bytes.data(), 4);
    // A /32 mask and no gateway suit a point-to-point link. Without an IPv4 address, the interface
    // address stays 0.0.0.0.
    mask.addr = 0xffffffff;
    // core.get() becomes the netif's state, read by netifInit and sendOut; ip_input hands each
    // packet to the IPv4 or IPv6 input.
    if (!netif_add(&core->nif, &ip, &mask, &gw, core.get(), netifInit, ip_input)) {
      stackInUse = false;
      return fail("the interface could not be added");
    }
    for (const IPAddr& a : v6) {
      ip6_addr_t six{};
      std::memcpy(six.addr, a.bytes.data(), 16);
      ip6_addr_clear_zone(&six);
      s8_t index = -1;
      if (netif_add_ip6_address(&core->nif, &six, &index) == ERR_OK && index >= 0) {
        // Marked preferred at once, so the address can be used as a source without a tentative
        // phase.
        netif_ip6_addr_set_state(&core->nif, index, IP6_ADDR_PREFERRED);
      }
    }
    netif_set_default(&core->nif);
    netif_set_link_up(&core->nif);
    netif_set_up(&core->nif);
  }
  return std::unique_ptr<NetStack>(new LwipStack(core));
}

}  // namespace tallox::platform
