// The handshake messages between two identities, their MACs and cookies, and
// the replay window of the transport counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "wg/noise.h"

namespace tallox::wg {
namespace {

Key key(const char* hex) {
  Key k{};
  EXPECT_TRUE(fromHex(hex, k));
  return k;
}

// Two sides that know each other, with or without a preshared key.
struct Pair {
  Identity a =
      Identity::from(key("c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669"));
  Identity b =
      Identity::from(key("a8f8f5e37c4a3eddbd8c3a61fc0c5e2cbbbf0e6ea6b1f5f26ac2c7a2b61c4b71"));
  Key psk{};
  PeerKeys aSeesB, bSeesA;
  explicit Pair(bool withPsk) {
    if (withPsk) psk = key("1690b2870b3d731c16a15e3110bb5f26f8c937ecd05513c84a59515a07a8a551");
    aSeesB = PeerKeys::from(a, b.pub, psk);
    bSeesA = PeerKeys::from(b, a.pub, psk);
  }
};

const Key kEphA = key("18a4e0c9b1b3a2f6d7e8c9b0a1f2e3d4c5b6a79880716253a4b5c6d7e8f90a4b");
const Key kEphB = key("20e1d2c3b4a5968778695a4b3c2d1e0f00f1e2d3c4b5a69788796a5b4c3d2e5f");

TEST(WGNoise, AFullHandshakeGivesCrossedSessionKeys) {
  for (bool withPsk : {false, true}) {
    SCOPED_TRACE(withPsk ? "with a preshared key" : "without a preshared key");
    Pair p(withPsk);
    Handshake ha;
    const Tai64n ts = tai64n(1'700'000'000'000'000'000);
    Initiation init = createInitiation(ha, p.a, p.aSeesB, kEphA, 0x11223344, ts);
    EXPECT_EQ(init[0], kInitiation);
    EXPECT_EQ(readLE32(&init[4]), 0x11223344u);
    EXPECT_EQ(ha.stage, Handshake::kInitiationCreated);

    auto got = consumeInitiation(init, p.b, p.bSeesA);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, ts);
    EXPECT_EQ(got->hs.remoteIndex, 0x11223344u);
    EXPECT_EQ(got->hs.remoteEphemeral, publicKey(kEphA));
    // both sides hold the same transcript so far
    EXPECT_EQ(got->hs.hash, ha.hash);
    EXPECT_EQ(got->hs.chain, ha.chain);

    Handshake hb = got->hs;
    Response resp = createResponse(hb, p.bSeesA, kEphB, 0x55667788);
    EXPECT_EQ(readLE32(&resp[4]), 0x55667788u);
    EXPECT_EQ(readLE32(&resp[8]), 0x11223344u);
    ASSERT_TRUE(consumeResponse(ha, resp, p.a, p.aSeesB));
    EXPECT_EQ(ha.remoteIndex, 0x55667788u);
    EXPECT_EQ(ha.hash, hb.hash);

    SessionKeys ka = deriveSession(ha, true), kb = deriveSession(hb, false);
    EXPECT_EQ(ka.send, kb.recv);
    EXPECT_EQ(ka.recv, kb.send);
    EXPECT_NE(ka.send, ka.recv);
  }
}

TEST(WGNoise, TheKeysOfBothSidesDecideTheOutcome) {
  Pair p(true);
  Handshake ha;
  Initiation init = createInitiation(ha, p.a, p.aSeesB, kEphA, 1, tai64n(1));
  // a responder that expects another peer, or another responder
  const Identity other =
      Identity::from(key("b0a1c2d3e4f5061728394a5b6c7d8e9fa0b1c2d3e4f5061728394a5b6c7d8e5f"));
  EXPECT_FALSE(consumeInitiation(init, p.b, PeerKeys::from(p.b, other.pub, p.psk)));
  EXPECT_FALSE(consumeInitiation(init, other, PeerKeys::from(other, p.a.pub, p.psk)));
  // a different preshared key shows only in the response
  auto got = consumeInitiation(init, p.b, PeerKeys::from(p.b, p.a.pub, Key{}));
  ASSERT_TRUE(got);
  Handshake hb = got->hs;
  Response resp = createResponse(hb, PeerKeys::from(p.b, p.a.pub, Key{}), kEphB, 2);
  Handshake before = ha;
  EXPECT_FALSE(consumeResponse(ha, resp, p.a, p.aSeesB));
  EXPECT_EQ(ha.hash, before.hash) << "a refused response leaves the handshake as it was";
  EXPECT_EQ(ha.stage, Handshake::kInitiationCreated);
}

TEST(WGNoise, AnyChangedByteOfAMessageIsRefused) {
  Pair p(false);
  Handshake ha;
  Initiation init = createInitiation(ha, p.a, p.aSeesB, kEphA, 7, tai64n(5));
  // type, ephemeral, sealed static, sealed timestamp (the index and macs are
  // not part of what the handshake authenticates)
  for (size_t at :
       {size_t{0}, size_t{8}, size_t{39}, size_t{40}, size_t{87}, size_t{88}, size_t{115}}) {
    Initiation bad = init;
    bad[at] ^= 0x01;
    EXPECT_FALSE(consumeInitiation(bad, p.b, p.bSeesA)) << "initiation byte " << at;
  }
  auto got = consumeInitiation(init, p.b, p.bSeesA);
  ASSERT_TRUE(got);
  Handshake hb = got->hs;
  Response resp = createResponse(hb, p.bSeesA, kEphB, 9);
  for (size_t at : {size_t{0}, size_t{8}, size_t{12}, size_t{43}, size_t{44}, size_t{59}}) {
    Response bad = resp;
    bad[at] ^= 0x01;
    Handshake copy = ha;
    EXPECT_FALSE(consumeResponse(copy, bad, p.a, p.aSeesB)) << "response byte " << at;
  }
  // wrong sizes
  EXPECT_FALSE(consumeInitiation(Bytes(init.data(), init.size() - 1), p.b, p.bSeesA));
  Handshake copy = ha;
  EXPECT_FALSE(consumeResponse(copy, Bytes(resp.data(), resp.size() - 1), p.a, p.aSeesB));
  // a response is taken once: the handshake then waits for nothing
  ASSERT_TRUE(consumeResponse(ha, resp, p.a, p.aSeesB));
  ha.stage = Handshake::kNone;
  EXPECT_FALSE(consumeResponse(ha, resp, p.a, p.aSeesB));
}

TEST(WGNoise, MacsAndCookies) {
  Pair p(false);
  CookieState sender(p.aSeesB);
  CookieChecker checker(p.b);
  Handshake ha;
  const std::vector<uint8_t> source = {127, 0, 0, 1, 0xc3, 0x50};
  const int64_t t0 = 1'000'000'000'000;

  Initiation init = createInitiation(ha, p.a, p.aSeesB, kEphA, 1, tai64n(1));
  sender.addMacs(init, t0);
  EXPECT_TRUE(checker.mac1OK(init));
  EXPECT_FALSE(checker.mac2OK(init, source, t0)) << "no cookie yet: mac2 is zero";
  Initiation bad = init;
  bad[20] ^= 1;
  EXPECT_FALSE(checker.mac1OK(bad));
  // mac1 is keyed by the receiver's public key: another receiver refuses it
  Pair q(false);
  EXPECT_FALSE(CookieChecker(q.a).mac1OK(init));

  // under load: the reply carries a cookie for this source address
  CookieReply reply = checker.reply(init, 1, source, t0);
  EXPECT_EQ(reply[0], kCookieReply);
  EXPECT_EQ(readLE32(&reply[4]), 1u);
  CookieReply forged = reply;
  forged[40] ^= 1;
  EXPECT_FALSE(sender.consumeReply(forged, t0));
  ASSERT_TRUE(sender.consumeReply(reply, t0));

  Initiation again = createInitiation(ha, p.a, p.aSeesB, kEphA, 2, tai64n(2));
  sender.addMacs(again, t0 + 5'000'000'000);
  EXPECT_TRUE(checker.mac1OK(again));
  EXPECT_TRUE(checker.mac2OK(again, source, t0 + 5'000'000'000));
  EXPECT_FALSE(
      checker.mac2OK(again, std::vector<uint8_t>{127, 0, 0, 2, 0xc3, 0x50}, t0 + 5'000'000'000))
      << "the cookie belongs to one source address";
  // a reply made for an earlier message does not open any more
  EXPECT_FALSE(sender.consumeReply(reply, t0 + 6'000'000'000));
  // after two minutes the cookie is not used
  Initiation late = createInitiation(ha, p.a, p.aSeesB, kEphA, 3, tai64n(3));
  sender.addMacs(late, t0 + 121'000'000'000);
  EXPECT_TRUE(std::all_of(late.end() - 16, late.end(), [](uint8_t b) { return b == 0; }));
}

TEST(WGNoise, ReplayWindow) {
  const uint64_t window = ReplayWindow::kWindow;
  const uint64_t limit = ~uint64_t{0} - 8192;
  // counter, accepted
  struct Step {
    uint64_t counter;
    bool ok;
  };
  const std::vector<std::vector<Step>> runs = {
      {{0, true}, {0, false}, {1, true}, {1, false}, {3, true}, {2, true}, {2, false}, {3, false}},
      // the window reaches back exactly `window` counters behind the greatest
      {{window + 10, true}, {10, true}, {9, false}, {10, false}, {window + 9, true}},
      // a jump beyond the whole ring forgets the old marks, not the new ones
      {{5, true}, {100000, true}, {5, false}, {100000 - window, true}, {100000, false}},
      // counters close to the limit
      {{limit - 1, true}, {limit, false}, {limit + 1, false}, {limit - 1, false}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    ReplayWindow w;
    for (const Step& s : runs[r]) {
      EXPECT_EQ(w.check(s.counter, limit), s.ok) << "run " << r << ", counter " << s.counter;
    }
  }
  // out of order and far apart, against a model of the rule: a counter is
  // taken when it was not taken before and is at most `window` behind the
  // greatest one taken so far
  ReplayWindow w;
  std::set<uint64_t> seen;
  uint64_t greatest = 0;
  bool any = false;
  for (uint64_t i = 0; i < 20000; ++i) {
    const uint64_t c = (i * 7919) % 5003 + (i / 4000) * 3000;
    const bool want = !seen.count(c) && !(any && c < greatest && greatest - c > window);
    ASSERT_EQ(w.check(c, limit), want) << "step " << i << ", counter " << c;
    if (want) {
      seen.insert(c);
      greatest = any ? std::max(greatest, c) : c;
      any = true;
    }
  }
  w.reset();
  EXPECT_TRUE(w.check(0, limit));
}

}  // namespace
}  // namespace tallox::wg
