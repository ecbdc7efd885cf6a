/*
 * Checks that format handles printf-like verbs plus %q quoting, %v for doubles and errors, and
 * width padding counted in characters, so "čaj" gets three spaces. It also checks the markers
 * written for a mismatched type or a missing argument. shortestDouble must give the shortest text
 * for a double, as 0.1 + 0.2 shows, and use exponent form for very large and very small values.
 */
#include <gtest/gtest.h>

#include "core/format.h"

namespace tallox {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got;
    std::string want;
  };
  Case cases[] = {
      {format("%s a %d", "x", 5), "x a 5"},
      {format("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {format("%08X", 0xBEEFu), "0000BEEF"},
      {format("%-5s|", "ab"), "ab   |"},
      {format("%5d|", 42), "   42|"},
      {format("%v", 7.5), "7.5"},
      {format("%v", 8.0), "8"},
      {format("%v", Error("boom")), "boom"},
      {format("100%%"), "100%"},
      {format("%.1f", 2.25), "2.2"},
      {format("%-6s|", "čaj"), "čaj   |"},
      {format("%d", "text"), "%!d(string=text)"},
      {format("%s %s", "one"), "one %!s(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ShortestDouble) {
  EXPECT_EQ(shortestDouble(8), "8");
  EXPECT_EQ(shortestDouble(8.33), "8.33");
  EXPECT_EQ(shortestDouble(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(shortestDouble(-0.25), "-0.25");
  EXPECT_EQ(shortestDouble(1e21), "1e+21");
  EXPECT_EQ(shortestDouble(1e-7), "1e-7");
}

}  // namespace
}  // namespace tallox
