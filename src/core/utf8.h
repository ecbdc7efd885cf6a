#pragma once
// Small text helpers that count characters (code points), not bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tallox {

// Length in bytes of the valid UTF-8 sequence starting at s[i], or 0 when the
// bytes there are not valid UTF-8.
size_t utf8SeqLen(std::string_view s, size_t i);

// Number of code points; an invalid byte counts as one.
size_t utf8Length(std::string_view s);

// The first n code points of s.
std::string utf8Prefix(std::string_view s, size_t n);

// s with invalid bytes replaced by U+FFFD.
std::string utf8Valid(std::string_view s);

// ASCII letters in lower / upper case; other bytes unchanged.
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// s without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string trimSpace(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace tallox
