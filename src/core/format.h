#pragma once
// printf-style texts with the verbs the messages use: %s a text, %d a whole
// number, %v a value's default text form (for an error, its message), %q a
// text in double quotes with special characters escaped, %x/%X hexadecimal,
// %f/%g floating point, %% a percent sign; flags '-', '0', '+', a width and a
// precision (for example %-20s, %5d, %08X, %.1f).
// A verb that does not fit its value, or a missing value, is written as
// %!verb(...) so that a wrong call is visible instead of undefined.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace tallox {

class FmtArg {
 public:
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool>;

  FmtArg(std::string_view s) : v_(std::string(s)) {}
  FmtArg(const std::string& s) : v_(s) {}
  FmtArg(const char* s) : v_(std::string(s ? s : "")) {}
  FmtArg(bool b) : v_(b) {}
  FmtArg(double d) : v_(d) {}
  FmtArg(float d) : v_(static_cast<double>(d)) {}
  template <std::signed_integral I>
  FmtArg(I i) : v_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) FmtArg(U u) : v_(static_cast<uint64_t>(u)) {}
  FmtArg(const Error& e) : v_(e.message()) {}

  const Value& value() const { return v_; }

 private:
  Value v_;
};

std::string formatv(std::string_view fmt, const std::vector<FmtArg>& args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return formatv(fmt, std::vector<FmtArg>{FmtArg(args)...});
}

// A text in double quotes with Go-style escapes (the %q verb).
std::string quote(std::string_view s);

// The shortest text that reads back as the same double ("8", "7.5", "0.25",
// "1e+21"), as JSON writers and %v print floating point.
std::string shortestDouble(double d);

}  // namespace tallox
