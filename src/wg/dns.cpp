// DNS queries and answers (RFC 1035), as much as the tunnel's lookup needs.
#include "wg/dns.h"

#include "core/format.h"

namespace tallox::wg {

namespace {

// Reads the big-endian 16-bit value at `at` and `at + 1`; callers must make sure both bytes exist.
uint16_t be16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) << 8 |
                               static_cast<unsigned char>(s[at + 1]));
}

// Appends `v` high byte first, which is the byte order of every DNS header field and of the
// question's type and class.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// Moves past a name at `at` (labels, ending in a zero byte or a pointer);
// false when it runs past the message or holds a reserved label kind.
bool skipName(std::string_view msg, size_t& at) {
  for (;;) {
    if (at >= msg.size()) return false;
    const auto len = static_cast<unsigned char>(msg[at]);
    if (len == 0) {
      ++at;
      return true;
    }
    // A compression pointer is two bytes and always ends the name. Its target is not followed,
    // because only the name's length here is needed.
    if ((len & 0xc0) == 0xc0) {
      if (at + 2 > msg.size()) return false;
      at += 2;
      return true;
    }
    // The label kinds with high bits 01 or 10 are reserved. The name is rejected rather than
    // guessed at.
    if (len & 0xc0) return false;
    // The label's bytes are not bounds-checked here. The check at the top of the next pass catches
    // a label that runs past the end.
    at += 1 + len;
  }
}

}  // namespace

Result<std::string> dnsQuery(uint16_t id, std::string_view name, uint16_t type) {
  std::string_view n = name;
  // Only one trailing dot is removed, so "example.com." and "example.com" give the same query.
  if (!n.empty() && n.back() == '.') n.remove_suffix(1);
  if (n.empty() || n.size() > 253) return fail(format("invalid name %q", name));
  std::string out;
  put16(out, id);
  put16(out, 0x0100);  // a standard query, recursion desired
  // The question count is one, and the answer, authority and additional counts are zero.
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  size_t at = 0;
  for (;;) {
    size_t dot = n.find('.', at);
    std::string_view label = n.substr(at, dot == std::string_view::npos ? dot : dot - at);
    if (label.empty() || label.size() > 63) return fail(format("invalid name %q", name));
    out.push_back(static_cast<char>(label.size()));
    out.append(label);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  out.push_back('\0');
  put16(out, type);
  put16(out, 1);  // class IN
  return out;
}

bool dnsAnswers(std::string_view msg, uint16_t id) {
  // Twelve bytes is the header. The id must match and the top flag bit must mark a response, not a
  // query.
  return msg.size() >= 12 && be16(msg, 0) == id && (be16(msg, 2) & 0x8000) != 0;
}

Result<std::vector<platform::IPAddr>> dnsAddresses(std::string_view msg, uint16_t id,
                                                   uint16_t type) {
  if (!dnsAnswers(msg, id)) return fail("malformed DNS answer");
  const uint16_t flags = be16(msg, 2);
  // The low four bits are the response code. Code 3 means the name does not exist.
  const int rcode = flags & 0x0f;
  if (rcode == 3) return fail("no such host");
  if (rcode != 0) return fail(format("DNS server failure (code %d)", rcode));
  const uint16_t questions = be16(msg, 4), answers = be16(msg, 6);
  size_t at = 12;
  // Each question is a name followed by its 2-byte type and 2-byte class.
  for (uint16_t i = 0; i < questions; ++i) {
    if (!skipName(msg, at) || at + 4 > msg.size()) return fail("malformed DNS answer");
    at += 4;
  }
  std::vector<platform::IPAddr> out;
  for (uint16_t i = 0; i < answers; ++i) {
    if (!skipName(msg, at) || at + 10 > msg.size()) return fail("malformed DNS answer");
    // The record header is type at +0, class at +2, a 4-byte TTL at +4 and the data length at +8.
    const uint16_t rtype = be16(msg, at), rclass = be16(msg, at + 2), len = be16(msg, at + 8);
    at += 10;
    if (at + len > msg.size()) return fail("malformed DNS answer");
    const size_t want = type == kTypeA ? 4 : 16;
    // Records of another type or class, or with an unexpected length, are stepped over rather than
    // refused. Only A data of 4 bytes or AAAA data of 16 bytes is taken.
    if (rtype == type && rclass == 1 && len == want) {
      platform::IPAddr ip;
      ip.v4 = type == kTypeA;
      for (size_t k = 0; k < want; ++k) ip.bytes[k] = static_cast<uint8_t>(msg[at + k]);
      out.push_back(ip);
    }
    at += len;
  }
  if (out.empty()) return fail("no address");
  return out;
}

}  // namespace tallox::wg
