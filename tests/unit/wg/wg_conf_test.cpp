// Reading the WireGuard peer configuration that the user pastes.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "wg/wg.h"

namespace tallox {
namespace {

// Keys in the base64 form a user pastes, each paired with the hex text the parser is expected to
// store for it.
const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const char* kPrivHex = "c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669";
const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const char* kPubHex = "c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038";
const char* kPsk = "FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=";
const char* kPskHex = "1690b2870b3d731c16a15e3110bb5f26f8c937ecd05513c84a59515a07a8a551";

// Puts the caller's lines under fixed section headers and keys. An empty iface or peer still
// leaves both headers, so a case can leave out Address or Endpoint alone.
std::string conf(const std::string& iface, const std::string& peer) {
  return "[Interface]\nPrivateKey = " + std::string(kPriv) + "\n" + iface +
         "\n[Peer]\nPublicKey = " + kPub + "\n" + peer + "\n";
}

std::vector<std::string> texts(const std::vector<platform::IPAddr>& ips) {
  std::vector<std::string> out;
  for (const auto& ip : ips) out.push_back(ip.String());
  return out;
}

// One text exercising the parser's tolerance: a comment line, CRLF endings, spaces inside the
// section brackets, trailing comments after # or ;, a second Address line, and list items that are
// empty or not IPs.
TEST(WGConf, AFullConfiguration) {
  auto c = parseWGConf(
      "# peer for the office PC\n"
      "[Interface]\r\n"
      "PrivateKey = " +
      std::string(kPriv) +
      "\r\n"
      "Address = 10.8.0.5/32, fd00::5/128  # both families\n"
      "Address = 10.8.0.6\n"
      "DNS = 10.8.0.1, not-an-ip, 1.1.1.1\n"
      "MTU = 1280\n"
      "ListenPort = 51820\n"
      "\n"
      "[ Peer ]\n"
      "PublicKey = " +
      kPub +
      "\n"
      "PresharedKey = " +
      kPsk +
      "\n"
      "Endpoint = home.example.net:51820 ; the router\n"
      "AllowedIPs = 192.168.1.0/24, , 10.8.0.0/24\n"
      "PersistentKeepalive = 15\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->PrivateKey, kPrivHex);
  // Both Address lines add up in order, giving three addresses in all.
  EXPECT_EQ(texts(c->Addresses), (std::vector<std::string>{"10.8.0.5", "fd00::5", "10.8.0.6"}));
  // DNS drops not-an-ip without an error, whereas an unparsable Address refuses the whole
  // configuration, as the Refusals cases show.
  EXPECT_EQ(texts(c->DNS), (std::vector<std::string>{"10.8.0.1", "1.1.1.1"}));
  EXPECT_EQ(c->MTU, 1280);
  EXPECT_EQ(c->PublicKey, kPubHex);
  EXPECT_EQ(c->PSK, kPskHex);
  EXPECT_EQ(c->Endpoint, "home.example.net:51820");
  // The empty item between the commas is skipped here, while a trailing comma in Address is
  // refused.
  EXPECT_EQ(c->AllowedIPs, (std::vector<std::string>{"192.168.1.0/24", "10.8.0.0/24"}));
  EXPECT_EQ(c->Keepalive, 15);
}

TEST(WGConf, DefaultsAndIgnoredValues) {
  struct Case {
    const char* what;
    std::string iface, peer;
    int mtu, keepalive;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {"defaults", "Address = 10.8.0.5/32", "Endpoint = h:1", 1420, 25, {"0.0.0.0/0"}},
      {"MTU out of range",
       "Address = 10.8.0.5\nMTU = 500",
       "Endpoint = h:1",
       1420,
       25,
       {"0.0.0.0/0"}},
      {"MTU not a number",
       "Address = 10.8.0.5\nMTU = big",
       "Endpoint = h:1",
       1420,
       25,
       {"0.0.0.0/0"}},
      {"keep-alive 0 gives 25",
       "Address = 10.8.0.5",
       "Endpoint = h:1\nPersistentKeepalive = 0",
       1420,
       25,
       {"0.0.0.0/0"}},
      {"negative keep-alive ignored",
       "Address = 10.8.0.5",
       "Endpoint = h:1\nPersistentKeepalive = -3",
       1420,
       25,
       {"0.0.0.0/0"}},
      {"empty AllowedIPs",
       "Address = 10.8.0.5",
       "Endpoint = h:1\nAllowedIPs =",
       1420,
       25,
       {"0.0.0.0/0"}},
      {"keys in any letter case",
       "ADDRESS = 10.8.0.5\nmtu = 9000",
       "endpoint = h:1\nallowedips = 10.0.0.0/8",
       9000,
       25,
       {"10.0.0.0/8"}},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop, which would otherwise not show
  // which case failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parseWGConf(conf(c.iface, c.peer));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->MTU, c.mtu);
    EXPECT_EQ(r->Keepalive, c.keepalive);
    EXPECT_EQ(r->AllowedIPs, c.allowed);
  }
}

// A second [Peer] is ignored: its endpoint and AllowedIPs do not replace the first peer's, and the
// first peer keeps the default range. A known key is reused as that peer's PublicKey only so that
// it parses.
TEST(WGConf, OnlyTheFirstPeerCounts) {
  auto r =
      parseWGConf(conf("Address = 10.8.0.5", "Endpoint = first:1") + "[Peer]\nPublicKey = " + kPsk +
                  "\nEndpoint = second:2\nAllowedIPs = 1.2.3.0/24\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->PublicKey, kPubHex);
  EXPECT_EQ(r->Endpoint, "first:1");
  EXPECT_EQ(r->AllowedIPs, (std::vector<std::string>{"0.0.0.0/0"}));
}

// Every text is parsed twice, in the default Czech and in English. resetLangForTest runs before
// the asserts, so a failing case cannot leave English set for the next one.
TEST(WGConf, Refusals) {
  struct Case {
    const char* what;
    std::string text;
    const char* cs;
    const char* en;
  };
  const std::string body = "Address = 10.8.0.5";
  // Dropping the first character leaves 43 characters that still end in padding, which is refused.
  // 42 base64 characters with == decode to 31 bytes, so the decoded size is checked as well as the
  // text.
  const Case cases[] = {
      {"43 characters", "[Interface]\nPrivateKey = " + std::string(kPriv).substr(1),
       "PrivateKey: neplatný klíč (čeká se base64, 44 znaků)",
       "PrivateKey: invalid key (base64 expected, 44 characters)"},
      {"31 bytes", "[Interface]\nPrivateKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
       "PrivateKey: neplatný klíč (čeká se base64, 44 znaků)",
       "PrivateKey: invalid key (base64 expected, 44 characters)"},
      {"not base64", conf(body, "PublicKey = %%%%\nEndpoint = h:1"),
       "PublicKey: neplatný klíč (čeká se base64, 44 znaků)",
       "PublicKey: invalid key (base64 expected, 44 characters)"},
      {"preshared key", conf(body, "PresharedKey = abc\nEndpoint = h:1"),
       "PresharedKey: neplatný klíč (čeká se base64, 44 znaků)",
       "PresharedKey: invalid key (base64 expected, 44 characters)"},
      {"trailing comma", conf("Address = 10.8.0.5/32,", "Endpoint = h:1"),
       "Address: neplatná adresa \"\"", "Address: invalid address \"\""},
      {"a name", conf("Address = vpn.example.net", "Endpoint = h:1"),
       "Address: neplatná adresa \"vpn.example.net\"",
       "Address: invalid address \"vpn.example.net\""},
      {"a bad prefix", conf("Address = 10.8.0.5/33", "Endpoint = h:1"),
       "Address: neplatná adresa \"10.8.0.5/33\"", "Address: invalid address \"10.8.0.5/33\""},
      {"empty", "", "v konfiguraci chybí [Interface] PrivateKey",
       "[Interface] PrivateKey is missing in the configuration"},
      {"no address", conf("", "Endpoint = h:1"), "v konfiguraci chybí [Interface] Address",
       "[Interface] Address is missing in the configuration"},
      {"no public key",
       "[Interface]\nPrivateKey = " + std::string(kPriv) + "\n" + body + "\n[Peer]\nEndpoint = h:1",
       "v konfiguraci chybí [Peer] PublicKey", "[Peer] PublicKey is missing in the configuration"},
      {"no endpoint", conf(body, ""),
       "v konfiguraci chybí [Peer] Endpoint (veřejná adresa domova, např. "
       "home.example.net:51820)",
       "[Peer] Endpoint is missing in the configuration (the public address of your home, e.g. "
       "home.example.net:51820)"},
      {"the endpoint of a second peer does not count",
       conf(body, "") + "[Peer]\nEndpoint = other:1\n",
       "v konfiguraci chybí [Peer] Endpoint (veřejná adresa domova, např. "
       "home.example.net:51820)",
       "[Peer] Endpoint is missing in the configuration (the public address of your home, e.g. "
       "home.example.net:51820)"},
      {"a line over 64 KiB ends the reading",
       "[Interface]\nPrivateKey = " + std::string(kPriv) + "\n# " + std::string(70000, 'x') + "\n" +
           body,
       "v konfiguraci chybí [Interface] Address",
       "[Interface] Address is missing in the configuration"},
  };
  // Missing fields are reported in a fixed order, so an empty text names the private key first. A
  // line over 64 KiB stops the reading, and the Address after it is reported missing, with no
  // message about the long line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cs = parseWGConf(c.text);
    ASSERT_FALSE(cs);
    EXPECT_EQ(cs.error().message(), c.cs);
    setLang("en");
    auto en = parseWGConf(c.text);
    resetLangForTest();
    ASSERT_FALSE(en);
    EXPECT_EQ(en.error().message(), c.en);
  }
}

// keyHex trims surrounding spaces and the newline before decoding.
TEST(WGConf, KeyHex) {
  EXPECT_EQ(*keyHex(std::string("  ") + kPriv + "\n"), kPrivHex);
  // the padding may be left out
  EXPECT_EQ(*keyHex(std::string(kPriv).substr(0, 43)), kPrivHex);
  // Four characters past a full key, or an empty text, give no value at all.
  EXPECT_FALSE(keyHex(std::string(kPriv) + "AAAA"));
  EXPECT_FALSE(keyHex(""));
}

}  // namespace
}  // namespace tallox
