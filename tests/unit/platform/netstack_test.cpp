// The in-process TCP/IP stack with a hand-made far side: a small responder
// reads the packets the stack sends and answers UDP with the same payload and
// TCP connection attempts with a reset (or not at all).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/netstack.h"

namespace tallox::platform {
namespace {

using namespace std::chrono_literals;

// Reads the big-endian 16-bit field at offset `at`. The caller must make sure that at + 1 lies
// inside the packet.
uint16_t be16(const std::string& p, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[at]) << 8 | static_cast<uint8_t>(p[at + 1]));
}
// Writes only the low 16 bits of v, big-endian, so 32-bit fields such as the TCP sequence number
// are written as two halves.
void put16(std::string& p, size_t at, uint32_t v) {
  p[at] = static_cast<char>((v >> 8) & 0xff);
  p[at + 1] = static_cast<char>(v & 0xff);
}
// Internet checksum: sums big-endian 16-bit words onto `sum`, pads an odd last byte with zero,
// folds the carries back in and returns the complement.
uint16_t checksum(const std::string& data, uint32_t sum = 0) {
  for (size_t i = 0; i < data.size(); i += 2) {
    sum += static_cast<uint32_t>(static_cast<uint8_t>(data[i]) << 8 |
                                 (i + 1 < data.size() ? static_cast<uint8_t>(data[i + 1]) : 0));
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An IPv4 packet with the addresses of `to` swapped and the given payload.
std::string answer(const std::string& to, int protocol, const std::string& payload) {
  // A bare 20-byte IPv4 header: 0x45 is version 4 with five 32-bit words, the total length covers
  // header plus payload, and TTL is 64. The checksum field is still zero when checksum(p) runs, as
  // the sum requires.
  std::string p(20, '\0');
  p[0] = 0x45;
  put16(p, 2, static_cast<uint32_t>(20 + payload.size()));
  p[8] = 64;
  p[9] = static_cast<char>(protocol);
  // Bytes 16..19 of `to` are its destination and 12..15 its source. Copying them crosswise
  // addresses the answer back to the stack.
  std::memcpy(&p[12], &to[16], 4);
  std::memcpy(&p[16], &to[12], 4);
  put16(p, 10, checksum(p));
  return p + payload;
}

// Answers what the stack sends: UDP is echoed (without a checksum, which
// IPv4 allows), a TCP SYN gets a reset unless `silent`.
class FarSide {
 public:
  // `silent` withholds the reset so that a dial gets no answer at all; `packets` counts each
  // packet taken off the queue.
  std::atomic<bool> silent{false};
  std::atomic<int> packets{0};
  NetStack* stack = nullptr;

  // Called from the stack's output callback. The view is copied into the queue, so it need not
  // outlive the call, and the worker is woken.
  void take(std::string_view packet) {
    std::lock_guard<std::mutex> lk(mu_);
    queue_.emplace_back(packet);
    cv_.notify_one();
  }
  // The worker sleeps until a packet or stop arrives. It drops the lock around respond(), so
  // take() from the stack's side is not blocked while the far side feeds the stack.
  void run() {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lk(mu_);
      while (!stop_) {
        cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
        while (!queue_.empty()) {
          std::string p = std::move(queue_.front());
          queue_.pop_front();
          lk.unlock();
          ++packets;
          respond(p);
          lk.lock();
        }
      }
    });
  }
  // stop_ is set under the lock before the notify, so the worker cannot miss the wakeup between
  // its predicate check and its wait. Packets already queued are still drained before the worker
  // sees stop_.
  ~FarSide() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void respond(const std::string& p) {
    // Drops anything shorter than an IPv4 header or not of version 4. ihl is the header-length
    // nibble times four bytes, so any options are skipped.
    if (p.size() < 20 || (static_cast<uint8_t>(p[0]) >> 4) != 4) return;
    const size_t ihl = (static_cast<uint8_t>(p[0]) & 15) * 4u;
    const std::string l4 = p.substr(ihl);
    // Protocol 17 is UDP: the ports are swapped and the checksum is zeroed, while the length and
    // payload stay as they were, so the echo carries the same data.
    if (p[9] == 17 && l4.size() >= 8) {
      std::string udp = l4;
      put16(udp, 0, be16(l4, 2));
      put16(udp, 2, be16(l4, 0));
      put16(udp, 6, 0);
      stack->Input(answer(p, 17, udp));
    } else if (p[9] == 6 && l4.size() >= 20 && (l4[13] & 0x02) && !silent) {
      // SYN: RST+ACK with ack = seq + 1
      std::string tcp(20, '\0');
      put16(tcp, 0, be16(l4, 2));
      put16(tcp, 2, be16(l4, 0));
      // The 32-bit sequence number is read as two 16-bit halves. ++seq wraps at 2^32, as TCP
      // sequence arithmetic does.
      uint32_t seq = static_cast<uint32_t>(be16(l4, 4)) << 16 | be16(l4, 6);
      ++seq;
      put16(tcp, 8, seq >> 16);
      put16(tcp, 10, seq & 0xffff);
      // 0x50 is a data offset of five words, with no options, and 0x14 sets RST and ACK. seq + 1
      // went into the acknowledgement field at offset 8, and the sequence field stays zero.
      tcp[12] = 0x50;
      tcp[13] = 0x14;
      // Pseudo-header: both addresses (8 bytes from offset 12), a zero byte, protocol 6, and two
      // placeholder bytes that are then overwritten with the TCP length, 20.
      std::string pseudo = p.substr(12, 8) + std::string("\0\x06", 2) + "  ";
      put16(pseudo, 10, 20);
      put16(tcp, 16, checksum(pseudo + tcp));
      stack->Input(answer(p, 6, tcp));
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread thread_;
};

class NetStackTest : public ::testing::Test {
 protected:
  // The stack's output goes straight to the far side, which answers through far.stack. far.run()
  // comes last, after that pointer has been set.
  void SetUp() override {
    auto s =
        newNetStack({*parseIP("10.66.0.2")}, 1420, [this](std::string_view p) { far.take(p); });
    ASSERT_TRUE(s) << s.error().message();
    stack = std::move(*s);
    far.stack = stack.get();
    far.run();
  }
  void TearDown() override {
    if (stack) stack->Close();
  }
  // the stack outlives the far side's thread, which feeds it
  std::unique_ptr<NetStack> stack;
  FarSide far;
};

// The predicate filters the answers. The first exchange accepts the echo. The second rejects every
// echo, so only the deadline ends it, with the timeout text.
TEST_F(NetStackTest, UdpExchangeTakesTheFirstAcceptedAnswer) {
  auto got = stack->ExchangeUDP(*parseIP("10.66.0.1"), 53, "question", Clock::now() + 5s,
                                [](std::string_view a) { return a == "question"; });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "question");
  // an answer that is not accepted is not the answer: the wait ends at the deadline
  const auto start = Clock::now();
  auto none = stack->ExchangeUDP(*parseIP("10.66.0.1"), 53, "question", start + 300ms,
                                 [](std::string_view) { return false; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), kTimeoutText);
  EXPECT_GE(Clock::now() - start, 300ms);
}

// A reset from the far side gives "connection refused", and silence runs to the deadline as an i/o
// timeout. An IPv6 target fails with a message that begins with the bracketed address.
TEST_F(NetStackTest, DialRefusedAndDialUnanswered) {
  auto refused = stack->DialTCP(*parseIP("10.66.0.1"), 1883, Clock::now() + 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "dial tcp 10.66.0.1:1883: connection refused");
  far.silent = true;
  const auto start = Clock::now();
  auto unanswered = stack->DialTCP(*parseIP("10.66.0.1"), 1883, start + 500ms);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().message(), "dial tcp 10.66.0.1:1883: i/o timeout");
  EXPECT_GE(Clock::now() - start, 500ms);
  // there is no IPv6 address on the interface
  auto v6 = stack->DialTCP(*parseIP("fd00::1"), 80, Clock::now() + 1s);
  ASSERT_FALSE(v6);
  EXPECT_EQ(v6.error().message().rfind("dial tcp [fd00::1]:80: ", 0), 0u) << v6.error().message();
}

// Only one stack may exist at a time. Close must both wake a DialTCP waiting on a 30 s deadline
// and free the slot for a new stack. The 200 ms sleep lets the dial start waiting first.
TEST_F(NetStackTest, OneStackAtATimeAndClosingEndsAWaitingDial) {
  auto second = newNetStack({*parseIP("10.77.0.2")}, 1420, [](std::string_view) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "the in-process network is in use");
  far.silent = true;
  Result<std::unique_ptr<Conn>> c = fail("not dialled");
  std::thread dial([&] { c = stack->DialTCP(*parseIP("10.66.0.1"), 7, Clock::now() + 30s); });
  std::this_thread::sleep_for(200ms);
  stack->Close();
  dial.join();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), std::string("dial tcp 10.66.0.1:7: ") + kClosedText);
  // the interface is free again
  auto third = newNetStack({*parseIP("10.77.0.2")}, 1420, [](std::string_view) {});
  ASSERT_TRUE(third) << third.error().message();
  (*third)->Close();
  // An empty address list is refused.
  EXPECT_FALSE(newNetStack({}, 1420, [](std::string_view) {}));
}

TEST_F(NetStackTest, GarbageInIsDropped) {
  // Empty, one byte, a header-sized run of 0x45, more than IPv4's 65535-byte limit, a version-6
  // packet with a 40-byte header, and a TCP packet whose 5-byte segment is too short for a TCP
  // header.
  const std::string cases[] = {
      "",
      std::string(1, '\x45'),
      std::string(20, '\x45'),
      std::string(70000, '\x45'),
      std::string("\x60") + std::string(39, '\0'),
      answer(std::string(20, '\0') + "", 6, std::string(5, '\xff')),
  };
  for (const std::string& p : cases) stack->Input(p);
  // the stack still works
  auto got = stack->ExchangeUDP(*parseIP("10.66.0.1"), 53, "still", Clock::now() + 5s,
                                [](std::string_view a) { return a == "still"; });
  EXPECT_TRUE(got) << got.error().message();
}

}  // namespace
}  // namespace tallox::platform
