// The tunnel's primitives and key derivation against published vectors: RFC
// 7693 and the BLAKE2 reference vectors (plain and keyed BLAKE2s), RFC 7748
// (X25519), RFC 8439 (ChaCha20-Poly1305), the XChaCha20-Poly1305 draft, and
// the key derivation cases that come with the WireGuard sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wg/crypto.h"
#include "wg/noise.h"

namespace tallox::wg {
namespace {

// Sizes the output at half the hex length, so fromHex must fill exactly that many bytes. A failure
// is recorded with the offending string, but the test keeps running with the returned vector. An
// empty string gives zero bytes, which the third derivation case relies on.
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out(h.size() / 2);
  EXPECT_TRUE(fromHex(h, out)) << h;
  return out;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
// return void.
Key key(const std::string& h) {
  Key k{};
  EXPECT_TRUE(fromHex(h, k)) << h;
  return k;
}

// 0, 1, 2, … n-1: the input of the BLAKE2 reference vectors.
std::vector<uint8_t> counting(size_t n) {
  // The cast wraps at 256, but the longest input here has 255 bytes, so every byte equals its
  // index.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// The key of the keyed reference vectors; it counts up the same way as counting(32).
const char* kRefKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(WGCrypto, Blake2s) {
  // blake2s takes a list of parts, and the result is compared as lowercase hex.
  EXPECT_EQ(toHex(blake2s({bytes("abc")})),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // the parts are hashed as one text
  EXPECT_EQ(blake2s({bytes("a"), bytes(""), bytes("bc")}), blake2s({bytes("abc")}));
}

// The lengths 0, 1, 63, 64, 65 and 255 cover empty input, a single byte, and both sides of
// BLAKE2s's 64-byte block boundary.
TEST(WGCrypto, KeyedBlake2sOfTheReferenceVectors) {
  // input length, keyed BLAKE2s-256 (keyed HMAC is not this), keyed 128-bit
  struct Case {
    size_t len;
    // 64 hex characters, the 32-byte keyed digest; it is only used by the inequality check below.
    const char* full;
    // 32 hex characters, the 16-byte keyed digest that mac16 must produce.
    const char* mac;
  } cases[] = {
      {0, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49",
       "9536f9b267655743dee97b8a670f9f53"},
      {1, "40d15fee7c328830166ac3f918650f807e7e01e177258cdc0a39b11f598066f1",
       "13bacfb85b48a1223c595f8c1e7e82cb"},
      {63, "c65382513f07460da39833cb666c5ed82e61b9e998f4b0c4287cee56c3cc9bcd",
       "ece382a8bd5018f1de5da44b72cea75b"},
      {64, "8975b0577fd35566d750b362b0897a26c399136df07bababbde6203ff2954ed4",
       "f1efa90d2547036841ecd3627fafbc36"},
      {65, "21fe0ceb0052be7fb0f004187cacd7de67fa6eb0938d927677f2398c132317a8",
       "811ff8686d23a435ecbd0bdafcd27b1b"},
      {255, "3fb735061abc519dfe979e54c1ee5bfad0a9d858b3315bad34bde999efd724dd",
       "cd075928ab7e6883e697fe7fd3ac43ee"},
  };
  const Key k = key(kRefKey);
  for (const Case& c : cases) {
    const auto in = counting(c.len);
    EXPECT_EQ(toHex(mac16(k, in)), c.mac) << c.len;
    // the 16-byte MAC is its own function, not a cut of the 32-byte one
    EXPECT_NE(toHex(mac16(k, in)), std::string(c.full).substr(0, 32)) << c.len;
  }
}

// Each case is a key, an input and the three 32-byte outputs that one derivation produces.
TEST(WGCrypto, KeyDerivationOfTheWireGuardSources) {
  struct Case {
    const char *key, *input, *t1, *t2, *t3;
  } cases[] = {
      {"746573742d6b6579", "746573742d696e707574",
       "6f0e5ad38daba1bea8a0d213688736f19763239305e0f58aba697f9ffc41c633",
       "df1194df20802a4fe594cde27e92991c8cae66c366e8106aaa937a55fa371e8a",
       "fac6e2745a325f5dc5d11a5b165aad08b0ada28e7b4e666b7c077934a4d76c24"},
      {"776972656775617264", "776972656775617264",
       "491d43bbfdaa8750aaf535e334ecbfe5129967cd64635101c566d4caefda96e8",
       "1e71a379baefd8a79aa4662212fcafe19a23e2b609a3db7d6bcba8f560e3d25f",
       "31e1ae48bddfbe5de38f295e5452b1909a1b4e38e183926af3780b0c1e1f0160"},
      {"", "", "8387b46bf43eccfcf349552a095d8315c4055beb90208fb1be23b894bc2ed5d0",
       "58a0e5f6faefccf4807bff1f05fa8a9217945762040bcec2f4b4a62bdfe0e86e",
       "0ce6ea98ec548f8e281e93e32db65621c45eb18dc6f0a7ad94178610a2f7338e"},
  };
  for (const Case& c : cases) {
    const auto k = unhex(c.key), in = unhex(c.input);
    Key t1{}, t2{}, t3{};
    // Requesting three outputs fills t1, t2 and t3 in that order.
    kdf(k, in, &t1, &t2, &t3);
    EXPECT_EQ(toHex(t1), c.t1);
    EXPECT_EQ(toHex(t2), c.t2);
    EXPECT_EQ(toHex(t3), c.t3);
    // fewer outputs are the same first outputs
    Key only{};
    // With a single output pointer, the result must equal the first of three, so asking for fewer
    // outputs does not change those that are produced.
    kdf(k, in, &only);
    EXPECT_EQ(only, t1);
  }
}

// Both values are fixed starting points of every handshake and are pinned here as hex.
TEST(WGCrypto, HandshakeConstants) {
  EXPECT_EQ(toHex(initialChainKey()),
            "60e26daef327efc02ec335e2a025d2d016eb4206f87277f52d38d1988b78cd36");
  EXPECT_EQ(toHex(initialHash()),
            "2211b361081ac566691243db458ad5322d9c6c662293e8b70ee19c65ba079ef3");
}

TEST(WGCrypto, X25519) {
  // RFC 7748 §5.2: scalar, u-coordinate, result
  struct Case {
    const char *scalar, *u, *out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    Key out{};
    // x25519 reports success with its bool. ASSERT stops the loop before a wrong output is
    // compared.
    ASSERT_TRUE(x25519(out, key(c.scalar), key(c.u)));
    EXPECT_EQ(toHex(out), c.out);
  }
  // RFC 7748 §6.1: both sides of a key agreement
  const Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // publicKey is the base-point multiplication of the private scalar and must reproduce the
  // published public keys.
  EXPECT_EQ(toHex(publicKey(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(publicKey(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  Key ab{}, ba{};
  ASSERT_TRUE(x25519(ab, alice, publicKey(bob)));
  ASSERT_TRUE(x25519(ba, bob, publicKey(alice)));
  EXPECT_EQ(toHex(ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side combines its own private key with the other's public key, and both arrive at the
  // same secret.
  EXPECT_EQ(ab, ba);
  // a point of small order gives no secret
  Key zero{}, out{};
  EXPECT_FALSE(x25519(out, alice, zero));
  Key one{};
  one[0] = 1;
  EXPECT_FALSE(x25519(out, alice, one));
}

// RFC 8439 §2.8.2's text, which the XChaCha20-Poly1305 draft uses too.
const char* kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";

TEST(WGCrypto, ChaCha20Poly1305) {
  // RFC 8439 §A.5: its nonce 00000000 0102030405060708 has this protocol's
  // form, four zero bytes and the counter 0x0807060504030201 little-endian
  const Key k = key("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
  const uint64_t counter = 0x0807060504030201ULL;
  // These 12 bytes are the associated data; they are authenticated but not encrypted.
  const auto ad = unhex("f33388860000000000004e91");
  const std::string plain =
      "Internet-Drafts are draft documents valid for a maximum of six months and may be "
      "updated, replaced, or obsoleted by other documents at any time. It is inappropriate to "
      "use Internet-Drafts as reference material or to cite them other than as "
      "/\xe2\x80\x9cwork in progress./\xe2\x80\x9d";
  // The ciphertext is followed by the 16-byte tag, which is the final hex line.
  const std::string want =
      "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e"
      "382d26b0bdb7b73c321b0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd"
      "60f982b1ff37c8559797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c76"
      "7b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c523eaf4534d7f83fa1155b0047718cbc546a"
      "0d072b04b3564eea1b422273f548271a0bb2316053fa76991955ebd63159434ecebb4e466dae5a1073a67276"
      "27097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b0270"
      "9b"
      "eead9d67890cbb22392336fea1851f38";
  // The output holds the ciphertext plus a tag of kAeadTag bytes.
  std::vector<uint8_t> sealed(plain.size() + kAeadTag);
  aeadSeal(sealed.data(), k, counter, bytes(plain), ad);
  EXPECT_EQ(toHex(sealed), want);
  std::vector<uint8_t> back(plain.size());
  // aeadOpen writes sealed.size() - kAeadTag bytes of plaintext into back.
  ASSERT_TRUE(aeadOpen(back.data(), k, counter, sealed, ad));
  EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  // a flipped bit of the text or the tag, another counter or other data: refused
  for (size_t at : {size_t{0}, plain.size(), sealed.size() - 1}) {
    // Each case starts from a fresh copy, so only one bit differs from the valid message.
    auto bad = sealed;
    bad[at] ^= 1;
    EXPECT_FALSE(aeadOpen(back.data(), k, counter, bad, ad)) << at;
  }
  EXPECT_FALSE(aeadOpen(back.data(), k, counter + 1, sealed, ad));
  EXPECT_FALSE(aeadOpen(back.data(), k, counter, sealed, {}));
  // A sealed input of kAeadTag - 1 bytes is too short to hold a tag.
  EXPECT_FALSE(aeadOpen(back.data(), k, counter, Bytes(sealed.data(), kAeadTag - 1), ad));
  // an empty text is a tag alone (the keep-alive)
  std::array<uint8_t, kAeadTag> tag{};
  aeadSeal(tag.data(), k, 0, {}, {});
  // Opening an empty text writes nothing, yet the call still needs a pointer to a buffer.
  uint8_t none[1];
  EXPECT_TRUE(aeadOpen(none, k, 0, tag, {}));
}

TEST(WGCrypto, XChaCha20Poly1305) {
  // draft-irtf-cfrg-xchacha-03 §A.3.1
  const Key k = key("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // XChaCha20 uses a 24-byte nonce instead of the 64-bit counter used above.
  std::array<uint8_t, 24> nonce{};
  ASSERT_TRUE(fromHex("404142434445464748494a4b4c4d4e4f5051525354555657", nonce));
  const auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string plain = kSunscreen;
  std::vector<uint8_t> sealed(plain.size() + kAeadTag);
  xaeadSeal(sealed.data(), k, nonce, bytes(plain), ad);
  EXPECT_EQ(toHex(sealed),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440b"
            "f3a82f4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3f"
            "ac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  std::vector<uint8_t> back(plain.size());
  ASSERT_TRUE(xaeadOpen(back.data(), k, nonce, sealed, ad));
  EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  // Flips the top bit of a ciphertext byte, which must make the tag check fail.
  sealed[5] ^= 0x80;
  EXPECT_FALSE(xaeadOpen(back.data(), k, nonce, sealed, ad));
}

TEST(WGCrypto, HexAndTimestamps) {
  std::array<uint8_t, 2> two{};
  // Upper- and lowercase digits are both accepted, and toHex writes lowercase.
  EXPECT_TRUE(fromHex("aBff", two));
  EXPECT_EQ(toHex(two), "abff");
  // Three digits cannot fill two bytes.
  EXPECT_FALSE(fromHex("abf", two));
  EXPECT_FALSE(fromHex("zz00", two));
  // TAI64N: 2^62 + 10 + seconds, then nanoseconds, both big-endian; later
  // instants give greater labels byte by byte
  EXPECT_EQ(toHex(tai64n(0)), "400000000000000a00000000");
  // The input is in nanoseconds. 1,700,000,000 s is 0x6553f100, and adding 10 gives 0x6553f10a;
  // 123,456,789 ns is 0x075bcd15.
  EXPECT_EQ(toHex(tai64n(1'700'000'000'123'456'789)), "400000006553f10a075bcd15");
  // Both instants fall in the same second, so the nanosecond field decides the order.
  EXPECT_LT(tai64n(1'000'000'001), tai64n(1'000'000'002));
  // The second field rises from 1 to 2 while the nanosecond field wraps to 0. The label still
  // grows because the seconds come first.
  EXPECT_LT(tai64n(1'999'999'999), tai64n(2'000'000'000));
}

}  // namespace
}  // namespace tallox::wg
