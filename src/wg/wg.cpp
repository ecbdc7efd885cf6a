// Reading the WireGuard peer configuration.
#include "wg/wg.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/format.h"
#include "core/i18n.h"

namespace tallox {

namespace {

// All-whitespace input yields an empty string.
std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Empty entries are kept: "a,,b" gives "a", "", "b", and "" gives one empty entry.
std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t comma = s.find(',', at);
    out.push_back(trim(std::string_view(s).substr(
        at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

std::optional<int64_t> decimal(const std::string& s) {
  int64_t v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  // One leading '+' is allowed. "+" alone, "12x" and values out of int64 range give nullopt.
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || b == e) return std::nullopt;
  return v;
}

// Standard base64 with its padding; nullopt on any other character.
std::optional<std::string> base64(const std::string& in) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The input length must be a multiple of four, so keyHex pads before calling.
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t acc = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=') {
        // padding only at the very end, at most two
        if (i + 4 != in.size() || k < 2) return std::nullopt;
        ++pad;
        acc <<= 6;
        continue;
      }
      // A data character after a '=' in the same group, as in "QQ=Q", is refused.
      if (pad) return std::nullopt;
      size_t v = kAlphabet.find(c);
      if (v == std::string_view::npos) return std::nullopt;
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    // Four 6-bit values fill 24 bits. One pad drops the last byte, and two pads drop the last two.
    out.push_back(static_cast<char>(acc >> 16));
    if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(acc & 0xff));
  }
  return out;
}

// An address or address/prefix entry of the Address list.
std::optional<platform::IPAddr> interfaceAddress(const std::string& entry) {
  size_t slash = entry.find('/');
  if (slash == std::string::npos) return platform::parseIP(entry);
  auto ip = platform::parseIP(entry.substr(0, slash));
  auto bits = decimal(entry.substr(slash + 1));
  // "+24" would pass decimal, so the '+' is refused here. The prefix must be 0..32 for IPv4 or
  // 0..128 for IPv6, and is then discarded; only the address is kept.
  if (!ip || !bits || entry[slash + 1] == '+' || *bits < 0 || *bits > (ip->v4 ? 32 : 128)) {
    return std::nullopt;
  }
  return ip;
}

}  // namespace

Result<std::string> keyHex(const std::string& text) {
  std::string s = trim(text);
  while (s.size() % 4 != 0) s.push_back('=');
  auto raw = base64(s);
  // Anything that does not decode to exactly 32 bytes is refused; success gives 64 lowercase hex
  // digits.
  if (!raw || raw->size() != 32) return fail(T("neplatný klíč (čeká se base64, 44 znaků)"));
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : *raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

Result<wgConf> parseWGConf(const std::string& text) {
  wgConf c;
  std::string section;
  int peers = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    // a line longer than 64 KiB ends the reading there
    if (end - at > 65536) break;
    std::string line = trim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    // Everything after '#' or ';' is a comment, even in the middle of a value.
    size_t cut = line.find_first_of("#;");
    if (cut != std::string::npos) line = trim(line.substr(0, cut));
    if (line.empty()) continue;
    if (line[0] == '[') {
      // Brackets and spaces are stripped from both ends, and the name is lowercased, so "[ Peer ]"
      // counts as "peer".
      size_t a = line.find_first_not_of("[] ");
      size_t b = line.find_last_not_of("[] ");
      section = a == std::string::npos ? "" : lower(line.substr(a, b - a + 1));
      if (section == "peer") ++peers;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = lower(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    // Only the first [Peer] section is read; keys of later peers are skipped.
    if (section == "peer" && peers != 1) continue;
    // Both parts are lowercase, so "Interface.PrivateKey" becomes "interface.privatekey". Unknown
    // keys fall through and are ignored.
    std::string key = section + "." + name;
    if (key == "interface.privatekey") {
      auto k = keyHex(value);
      if (!k) return fail(format("PrivateKey: %v", k.error()));
      c.PrivateKey = *k;
    } else if (key == "interface.address") {
      for (const std::string& entry : splitComma(value)) {
        auto ip = interfaceAddress(entry);
        if (!ip) return fail(format(T("Address: neplatná adresa %q"), entry));
        c.Addresses.push_back(*ip);
      }
    } else if (key == "interface.dns") {
      for (const std::string& entry : splitComma(value)) {
        // DNS entries that are not IP addresses are skipped without an error.
        if (auto ip = platform::parseIP(entry)) c.DNS.push_back(*ip);
      }
    } else if (key == "interface.mtu") {
      // An MTU outside 576..9000, or one that is not a number, is ignored, leaving the field
      // unchanged.
      if (auto v = decimal(value); v && *v >= 576 && *v <= 9000) c.MTU = static_cast<int>(*v);
    } else if (key == "peer.publickey") {
      auto k = keyHex(value);
      if (!k) return fail(format("PublicKey: %v", k.error()));
      c.PublicKey = *k;
    } else if (key == "peer.presharedkey") {
      auto k = keyHex(value);
      if (!k) return fail(format("PresharedKey: %v", k.error()));
      c.PSK = *k;
    } else if (key == "peer.endpoint") {
      c.Endpoint = value;
    } else if (key == "peer.allowedips") {
      for (const std::string& entry : splitComma(value)) {
        if (!entry.empty()) c.AllowedIPs.push_back(entry);
      }
    } else if (key == "peer.persistentkeepalive") {
      // An out-of-range value is ignored. An explicit 0 is later turned into 25 as well.
      if (auto v = decimal(value); v && *v >= 0 && *v <= 65535) c.Keepalive = static_cast<int>(*v);
    }
  }
  if (c.PrivateKey.empty()) return fail(T("v konfiguraci chybí [Interface] PrivateKey"));
  if (c.Addresses.empty()) return fail(T("v konfiguraci chybí [Interface] Address"));
  if (c.PublicKey.empty()) return fail(T("v konfiguraci chybí [Peer] PublicKey"));
  if (c.Endpoint.empty()) {
    return fail(
        T("v konfiguraci chybí [Peer] Endpoint (veřejná adresa domova, např. "
          "home.example.net:51820)"));
  }
  // Without AllowedIPs, all IPv4 traffic goes to the peer.
  if (c.AllowedIPs.empty()) c.AllowedIPs.push_back("0.0.0.0/0");
  if (c.Keepalive == 0) c.Keepalive = 25;
  return c;
}

std::string deviceConfigText(const wgConf& conf, const std::string& endpoint) {
  // Keys go in as hex; the preshared key line appears only when one was given. One allowed_ip line
  // is written per entry, in file order.
  std::string out = "private_key=" + conf.PrivateKey + "\n";
  out += "public_key=" + conf.PublicKey + "\n";
  if (!conf.PSK.empty()) out += "preshared_key=" + conf.PSK + "\n";
  out += "endpoint=" + endpoint + "\n";
  out += format("persistent_keepalive_interval=%d\n", conf.Keepalive);
  for (const std::string& a : conf.AllowedIPs) out += "allowed_ip=" + a + "\n";
  return out;
}

int64_t lastHandshakeOf(const std::string& state) {
  static constexpr std::string_view kKey = "last_handshake_time_sec=";
  int64_t last = 0;
  size_t at = 0;
  while (at < state.size()) {
    size_t nl = state.find('\n', at);
    std::string_view line(state.data() + at, (nl == std::string::npos ? state.size() : nl) - at);
    at = nl == std::string::npos ? state.size() : nl + 1;
    // The last matching line wins. An unparseable or negative value gives 0.
    if (line.substr(0, kKey.size()) == kKey) {
      last = std::max<int64_t>(0, decimal(std::string(line.substr(kKey.size()))).value_or(0));
    }
  }
  return last;
}

}  // namespace tallox
