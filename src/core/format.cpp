/*
 * Implements formatv. It scans the format text once and copies plain bytes. For each directive it
 * parses the flags, width, precision and verb into a Directive, then passes it with the next
 * argument to formatOne. formatOne chooses a rendering from the verb and the argument's variant
 * alternative, and pad applies the width, counted in UTF-8 characters. A verb that does not fit
 * its value becomes a %!verb(type=value) text from badVerb, and missing or surplus arguments are
 * marked inline. quote and shortestDouble serve %q and %v and are exported as well.
 */
#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/utf8.h"

namespace tallox {

namespace {

// Width and prec stay -1 when the directive gives none; verb holds the byte that ends the
// directive.
struct Directive {
  bool minus = false;
  bool zero = false;
  bool plus = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

// Width counts UTF-8 characters rather than bytes, so "é" under %3s gets two blanks. A body
// already as wide as the width is written unchanged. '-' wins over '0', and zero fill applies only
// to numeric verbs, e.g. "-42" under %06d gives "-00042".
void pad(std::string& out, const std::string& body, const Directive& sp, bool numeric) {
  int len = static_cast<int>(utf8Length(body));
  if (sp.width <= len) {
    out += body;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width - len);
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // zeros go after the sign
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out += body.substr(0, signLen);
    out.append(fill, '0');
    out += body.substr(signLen);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// The '+' flag only adds a sign to non-negative values, since negatives already carry '-'.
std::string intText(int64_t v, const Directive& sp) {
  std::string s = std::to_string(v);
  if (sp.plus && v >= 0) s = "+" + s;
  return s;
}

std::string hexText(uint64_t v, bool upper) {
  char buf[32];
  std::snprintf(buf, sizeof buf, upper ? "%llX" : "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// %v, and %g without a precision, use the shortest round-trip text; every other case goes to
// printf with precision 6 unless one is given, e.g. 2.0 under %f gives "2.000000".
std::string floatText(double d, const Directive& sp) {
  std::string s;
  if (sp.verb == 'v' || (sp.verb == 'g' && sp.prec < 0)) {
    s = shortestDouble(d);
  } else {
    char buf[512];
    int prec = sp.prec < 0 ? 6 : sp.prec;
    std::snprintf(buf, sizeof buf, sp.verb == 'g' ? "%.*g" : "%.*f", prec, d);
    s = buf;
  }
  // The check on the first character keeps negative zero to a single sign: for -0.0, d < 0 is
  // false but the text is already "-0".
  if (sp.plus && !(d < 0) && !s.empty() && s[0] != '-') s = "+" + s;
  return s;
}

// Names the argument's kind in Go's terms, e.g. %d applied to "ab" writes %!d(string=ab).
std::string badVerb(const Directive& sp, const FmtArg::Value& v) {
  std::string type;
  std::string val;
  if (auto* s = std::get_if<std::string>(&v)) {
    type = "string";
    val = *s;
  } else if (auto* i = std::get_if<int64_t>(&v)) {
    type = "int";
    val = std::to_string(*i);
  } else if (auto* u = std::get_if<uint64_t>(&v)) {
    type = "uint";
    val = std::to_string(*u);
  } else if (auto* d = std::get_if<double>(&v)) {
    type = "float64";
    val = shortestDouble(*d);
  } else {
    type = "bool";
    val = std::get<bool>(v) ? "true" : "false";
  }
  return std::string("%!") + sp.verb + "(" + type + "=" + val + ")";
}

void formatOne(std::string& out, const Directive& sp, const FmtArg::Value& v) {
  switch (sp.verb) {
    case 's':
    case 'v':
    case 'q': {
      std::string body;
      if (auto* s = std::get_if<std::string>(&v)) {
        body = *s;
        // A precision on a string keeps that many UTF-8 characters, never splitting one.
        if (sp.prec >= 0) body = utf8Prefix(body, static_cast<size_t>(sp.prec));
      } else if (sp.verb == 'q') {
        out += badVerb(sp, v);
        return;
      } else if (auto* i = std::get_if<int64_t>(&v)) {
        body = intText(*i, sp);
      } else if (auto* u = std::get_if<uint64_t>(&v)) {
        body = std::to_string(*u);
      } else if (auto* d = std::get_if<double>(&v)) {
        // Under %s as well as %v a double gets the shortest round-trip form, because the copy's
        // verb 'v' makes floatText ignore the precision; the '+' flag still applies.
        Directive g = sp;
        g.verb = 'v';
        body = floatText(*d, g);
      } else {
        body = std::get<bool>(v) ? "true" : "false";
      }
      if (sp.verb == 'q') body = quote(body);
      // Passing false here means the '0' flag pads texts with blanks, not zeros.
      pad(out, body, sp, false);
      return;
    }
    case 'd': {
      if (auto* i = std::get_if<int64_t>(&v)) {
        pad(out, intText(*i, sp), sp, true);
      } else if (auto* u = std::get_if<uint64_t>(&v)) {
        pad(out, std::to_string(*u), sp, true);
      } else {
        out += badVerb(sp, v);
      }
      return;
    }
    case 'x':
    case 'X': {
      bool upper = sp.verb == 'X';
      if (auto* i = std::get_if<int64_t>(&v)) {
        std::string body;
        if (*i < 0) body = "-";
        // The magnitude of a negative value is computed as -(i+1)+1 in unsigned arithmetic, so
        // INT64_MIN does not overflow; -255 gives "-ff".
        body += hexText(*i < 0 ? static_cast<uint64_t>(-(*i + 1)) + 1 : static_cast<uint64_t>(*i),
                        upper);
        pad(out, body, sp, true);
      } else if (auto* u = std::get_if<uint64_t>(&v)) {
        pad(out, hexText(*u, upper), sp, true);
      } else if (auto* s = std::get_if<std::string>(&v)) {
        // A string prints as two hex digits per byte, e.g. "Az" gives "417a".
        static const char* digits[2] = {"0123456789abcdef", "0123456789ABCDEF"};
        std::string body;
        for (unsigned char c : *s) {
          body += digits[upper][c >> 4];
          body += digits[upper][c & 15];
        }
        pad(out, body, sp, false);
      } else {
        out += badVerb(sp, v);
      }
      return;
    }
    case 'f':
    case 'g': {
      if (auto* d = std::get_if<double>(&v)) {
        pad(out, floatText(*d, sp), sp, true);
      } else if (auto* i = std::get_if<int64_t>(&v)) {
        // Signed integers are converted to double for %f and %g; unsigned values fall through to
        // badVerb.
        pad(out, floatText(static_cast<double>(*i), sp), sp, true);
      } else {
        out += badVerb(sp, v);
      }
      return;
    }
    default:
      out += badVerb(sp, v);
  }
}

}  // namespace

// Each directive except %% consumes the next argument in order. Flags may repeat in any order
// before the width, as in "%-08.2f". A '%' at the very end, or a directive that runs out before
// its verb, writes %!(NOVERB) and stops the scan.
std::string formatv(std::string_view fmt, const std::vector<FmtArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t argi = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive sp;
    size_t j = i + 1;
    for (; j < fmt.size(); ++j) {
      if (fmt[j] == '-')
        sp.minus = true;
      else if (fmt[j] == '0')
        sp.zero = true;
      else if (fmt[j] == '+')
        sp.plus = true;
      else
        break;
    }
    // A leading '0' has already been taken as a flag, so "%05d" means zero fill with width 5.
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
      sp.width = (sp.width < 0 ? 0 : sp.width * 10) + (fmt[j] - '0');
      ++j;
    }
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      // A '.' with no digits after it means precision 0.
      sp.prec = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
        sp.prec = sp.prec * 10 + (fmt[j] - '0');
        ++j;
      }
    }
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = fmt[j];
    i = j;
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += std::string("%!") + sp.verb + "(MISSING)";
      continue;
    }
    formatOne(out, sp, args[argi++].value());
  }
  // Leftover arguments are marked once, after the whole text, not one by one.
  if (argi < args.size()) {
    out += "%!(EXTRA)";
  }
  return out;
}

// Escapes the quote, the backslash and the ASCII control characters; a valid multi-byte UTF-8
// sequence is copied as it is, and each byte that starts no valid sequence becomes \xNN.
std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

// NaN, the infinities and zero are spelt out before to_chars, keeping the sign of negative zero.
// Magnitudes from 1e-6 up to below 1e21 use the fixed form (0.25 gives "0.25"), and all others use
// the shortest scientific form.
std::string shortestDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Inf" : "+Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  if (a >= 1e-6 && a < 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // two-digit exponents as "e-07" become "e-7"
  auto e = s.find('e');
  // Drops one leading zero of the exponent only when at least two exponent digits follow the sign:
  // "1e-07" becomes "1e-7", while "1e+21" is left alone.
  if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && s.size() - e > 3) {
    s.erase(e + 2, 1);
  }
  return s;
}

}  // namespace tallox
