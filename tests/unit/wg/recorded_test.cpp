// Our device against handshakes recorded with a real WireGuard peer
// (tests/data/wg/exchange.txt, made by tests/wg/record_exchange.cpp): on the
// recording's clock and randomness it makes the very messages that the peer
// accepted, opens what the peer answered, and takes the peer's initiation.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/wg_exchange.h"
#include "wg/device.h"
#include "wg/noise.h"

namespace tallox::test {
namespace {

std::string hexOf(const std::string& b) {
  return wg::toHex(wg::Bytes(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

class WGRecorded : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Recorded& r :
         readExchange(readFile(std::string(TALLOX_TEST_DATA) + "/wg/exchange.txt"))) {
      (r.scenario == "initiator" ? initiator : responder).push_back(r);
    }
    ASSERT_EQ(initiator.size(), 4u);
    ASSERT_EQ(responder.size(), 3u);
  }
  std::unique_ptr<wg::Device> device(const std::string& endpoint) {
    auto d = std::make_unique<wg::Device>(
        exchangeHooks([this](const wg::UDPAddr&, std::string_view b) { sent.emplace_back(b); },
                      [this](std::string_view p) { delivered.emplace_back(p); }));
    EXPECT_FALSE(d->IpcSet(exchangeConfig(endpoint)));
    d->Up();
    return d;
  }

  std::vector<Recorded> initiator, responder;
  std::vector<std::string> sent, delivered;
  const wg::UDPAddr peerAddr{*platform::parseIP("127.0.0.1"), 51820};
};

TEST_F(WGRecorded, AsInitiator) {
  auto dev = device("127.0.0.1:51820");
  dev->SendPacket(icmpEcho(0x7a11, 1, "tallox recorded exchange", false, "10.66.0.2", "10.66.0.1"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(hexOf(sent[0]), hexOf(initiator[0].bytes)) << "the initiation the peer accepted";
  // the peer's response completes the handshake; the waiting packet follows
  dev->Receive(initiator[1].bytes, peerAddr);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(hexOf(sent[1]), hexOf(initiator[2].bytes));
  EXPECT_NE(dev->IpcGet().find("last_handshake_time_sec=1767225600\n"), std::string::npos);
  // the peer's answer opens to its echo reply, padding removed
  dev->Receive(initiator[3].bytes, peerAddr);
  ASSERT_EQ(delivered.size(), 1u);
  const std::string reply = delivered[0];
  ASSERT_EQ(reply.size(), 28u + 24u);
  EXPECT_EQ(reply.substr(12, 8),
            icmpEcho(0x7a11, 1, "", true, "10.66.0.1", "10.66.0.2").substr(12, 8));
  EXPECT_EQ(reply[20], 0) << "an echo reply";
  EXPECT_EQ(reply.substr(24), std::string("\x7a\x11\x00\x01", 4) + "tallox recorded exchange");
  EXPECT_EQ(dev->stats().dropped, 0u);
  // the same answer again is a replay
  dev->Receive(initiator[3].bytes, peerAddr);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(dev->stats().dropped, 1u);
}

TEST_F(WGRecorded, AsResponder) {
  auto dev = device("");
  dev->Receive(responder[0].bytes, peerAddr);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(hexOf(sent[0]), hexOf(responder[1].bytes)) << "the response the peer accepted";
  EXPECT_NE(dev->IpcGet().find("endpoint=127.0.0.1:51820\n"), std::string::npos);
  EXPECT_NE(dev->IpcGet().find("last_handshake_time_sec=0\n"), std::string::npos)
      << "not complete before the peer confirms it";
  // the peer's first transport message (a keep-alive) confirms the session
  dev->Receive(responder[2].bytes, peerAddr);
  EXPECT_EQ(dev->stats().dropped, 0u);
  EXPECT_TRUE(delivered.empty());
  EXPECT_NE(dev->IpcGet().find("last_handshake_time_sec=1767225600\n"), std::string::npos);
  // the recorded initiation once more: an old timestamp, refused
  dev->Receive(responder[0].bytes, peerAddr);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(dev->stats().dropped, 1u);
}

TEST_F(WGRecorded, AnotherKeyOpensNothing) {
  // a device whose key is not the one the peer knew
  wg::Device dev(
      exchangeHooks([this](const wg::UDPAddr&, std::string_view b) { sent.emplace_back(b); },
                    [](std::string_view) {}));
  ASSERT_FALSE(dev.IpcSet("private_key=" + TestKeys::fromSeed(13).privHex +
                          "\npublic_key=" + exchangeHome().pubHex + "\nallowed_ip=0.0.0.0/0\n"));
  dev.Up();
  for (const Recorded& r : responder) dev.Receive(r.bytes, peerAddr);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(dev.stats().dropped, responder.size());
}

}  // namespace
}  // namespace tallox::test
