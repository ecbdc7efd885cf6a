/*
 * Both functions trim and upper-case their input, then return it only when it has the exact shape
 * of a code, and "" otherwise.
 */
#include "core/holiday_codes.h"

#include "core/utf8.h"

namespace tallox {

namespace {
bool upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

std::string normCountry(std::string_view text) {
  std::string c = asciiUpper(trimSpace(text));
  if (c.size() == 2 && upper(c[0]) && upper(c[1])) return c;
  return "";
}

std::string normRegion(std::string_view country, std::string_view text) {
  std::string r = asciiUpper(trimSpace(text));
  // ^[A-Z]{2}-[A-Z0-9]{1,4}$ and it must belong to the country
  if (country.empty() || r.size() < 4 || r.size() > 7 || !upper(r[0]) || !upper(r[1]) ||
      r[2] != '-') {
    return "";
  }
  for (size_t i = 3; i < r.size(); ++i) {
    if (!upper(r[i]) && !digit(r[i])) return "";
  }
  // The region's prefix must equal the country, and the country must be two characters: "DE-BY"
  // with "AT" gives "".
  if (r.compare(0, 2, country) != 0 || country.size() != 2) return "";
  return r;
}

}  // namespace tallox
