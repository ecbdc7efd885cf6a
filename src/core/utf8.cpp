/*
 * UTF-8 helpers that work on raw bytes in a string_view and never throw on bad input. utf8SeqLen
 * is the single decoder: it checks one sequence and returns its byte length or 0. The counting,
 * prefix and repair functions walk the string through it and step over an invalid byte as one
 * unit, so they always finish. The case and trimming helpers touch only ASCII bytes, so multi-byte
 * sequences pass through unchanged.
 */
#include "core/utf8.h"

namespace tallox {

// Lead bytes C0 and C1 fall into the final else, which rejects two-byte overlong forms. The
// decoded value rejects three- and four-byte overlong forms, values above U+10FFFF and surrogates.
// Example: C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9 and returns 2.
size_t utf8SeqLen(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as invalid, so b(k) never reads past s.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

size_t utf8Length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SeqLen(s, i);
    i += n ? n : 1;
    ++count;
  }
  return count;
}

// The result always ends on a boundary that utf8Length also counts. With n of 0 or an empty s it
// is empty, and with n past the end it is all of s.
std::string utf8Prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    size_t len = utf8SeqLen(s, i);
    i += len ? len : 1;
  }
  return std::string(s.substr(0, i));
}

std::string utf8Valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SeqLen(s, i);
    // Each invalid byte gets its own U+FFFD, so a cut four-byte sequence becomes up to four
    // replacement characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string trimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t a = 0, b = s.size();
  while (a < b && space(s[a])) ++a;
  while (b > a && space(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}

}  // namespace tallox
