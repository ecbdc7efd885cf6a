/*
 * Writes Json values with its own serializer, and reads them with Json::parse behind a nesting
 * check. writeValue walks the tree recursively. Strings go through writeString, which escapes
 * HTML-sensitive characters, controls, invalid UTF-8 and the JavaScript line separators; doubles
 * go through shortestDouble. parseJSON scans the text with nestsDeeperThan before parsing, and
 * FieldReader copies named fields of one object into typed outputs, keeping the first type
 * mismatch as its error.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/format.h"
#include "core/utf8.h"

namespace tallox {

namespace {

// Printable ASCII that stands in a JSON string as it is.
bool plainChar(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void writeString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plainChar(c)) {
      // a run of such characters goes in one piece
      size_t end = i + 1;
      while (end < s.size() && plainChar(static_cast<unsigned char>(s[end]))) ++end;
      out.append(s.data() + i, end - i);
      i = end;
      continue;
    }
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
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; escape them like the other
    // characters that are unsafe inside a script.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void writeDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  out += shortestDouble(d);
}

template <class T>
void writeInteger(std::string& out, T n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// A negative indent means compact output with no newlines or blanks. Otherwise each level adds
// indent blanks, e.g. indent 2 at depth 3 gives six.
void newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

void writeValue(std::string& out, const Json& v, int indent, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      writeInteger(out, v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      writeInteger(out, v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      writeDouble(out, v.get<double>());
      return;
    case Json::value_t::string:
      writeString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      out += "null";
      return;
    // Empty containers stay on one line as [] or {} even when indenting. Otherwise each element
    // starts a new line one level deeper, and the closing bracket returns to the container's own
    // depth.
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, depth + 1);
        writeValue(out, e, indent, depth + 1);
      }
      newline(out, indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, depth + 1);
        writeString(out, it.key());
        out += indent < 0 ? ":" : ": ";
        writeValue(out, it.value(), indent, depth + 1);
      }
      newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

// Whether arrays and objects nest deeper than `limit` in a JSON text. Brackets
// inside strings do not count. Exact for every text the parser accepts; on
// other texts the answer does not matter, since the parser refuses them.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Inside a string the backslash skips the next character, so an escaped quote does not end
      // the string and brackets inside stay uncounted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Returns as soon as the limit is passed, so a deeply nested text is refused after scanning
      // only its opening run.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string dumpJSON(const Json& v, int indent) {
  std::string out;
  // answers of tens of kilobytes are common: grow in few steps
  if (v.is_structured() && v.size() > 8) out.reserve(16384);
  writeValue(out, v, indent, 0);
  return out;
}

Result<Json> parseJSON(std::string_view text) {
  // The depth check runs before Json::parse, so text nested past kMaxJSONDepth is refused with
  // this message whatever the parser would do with it.
  if (nestsDeeperThan(text, kMaxJSONDepth)) {
    return fail(format("json: nesting deeper than %d levels", kMaxJSONDepth));
  }
  try {
    // Parse errors arrive as exceptions and become a failed Result carrying the exception's
    // message.
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// For a non-object, find always returns null, so every later get leaves its output untouched and
// this error stays the reader's error.
FieldReader::FieldReader(const Json& obj) : obj_(obj), ok_(obj.is_object()) {
  if (!ok_) err_ = std::string("json: cannot unmarshal ") + obj.type_name() + " into an object";
}

// Only the first mismatch's message is kept; later mismatches just keep ok_ false.
void FieldReader::mismatch(const char* key, const Json& v, const char* want) {
  if (ok_) {
    err_ = std::string("json: cannot unmarshal ") + v.type_name() + " into field \"" + key +
           "\" of type " + want;
  }
  ok_ = false;
}

const Json* FieldReader::find(const char* key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  // An absent key and a JSON null both count as missing and leave the output unchanged.
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

FieldReader& FieldReader::get(const char* key, std::string& out) {
  if (const Json* v = find(key)) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      mismatch(key, *v, "string");
    }
  }
  return *this;
}

FieldReader& FieldReader::get(const char* key, int64_t& out) {
  const Json* v = find(key);
  if (!v) return *this;
  // An unsigned value above INT64_MAX is a mismatch. A float with a whole value and a magnitude
  // under 9.2e18 is accepted, so 5e2 gives 500 while 2.5 fails.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      mismatch(key, *v, "integer");
    } else {
      out = v->get<int64_t>();
    }
  } else if (v->is_number_integer()) {
    out = v->get<int64_t>();
  } else if (v->is_number_float() && std::floor(v->get<double>()) == v->get<double>() &&
             std::fabs(v->get<double>()) < 9.2e18) {
    // a float literal with a whole value ("5e2") still names a whole number
    out = static_cast<int64_t>(v->get<double>());
  } else {
    mismatch(key, *v, "integer");
  }
  return *this;
}

FieldReader& FieldReader::get(const char* key, int& out) {
  const Json* v = find(key);
  if (!v) return *this;
  int64_t wide = 0;
  // Reads the 64-bit value through a separate reader so that its error text stays out of this one;
  // this reader then records its own mismatch with type integer. 3000000000 fits in int64 but not
  // in int, so it fails.
  FieldReader one(obj_);
  one.get(key, wide);
  if (!one.ok()) {
    mismatch(key, *v, "integer");
  } else if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    mismatch(key, *v, "integer");
  } else {
    out = static_cast<int>(wide);
  }
  return *this;
}

FieldReader& FieldReader::get(const char* key, double& out) {
  if (const Json* v = find(key)) {
    // Any JSON number, integer or float, is accepted.
    if (v->is_number()) {
      out = v->get<double>();
    } else {
      mismatch(key, *v, "number");
    }
  }
  return *this;
}

FieldReader& FieldReader::get(const char* key, bool& out) {
  if (const Json* v = find(key)) {
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      mismatch(key, *v, "boolean");
    }
  }
  return *this;
}

FieldReader& FieldReader::get(const char* key, std::vector<std::string>& out) {
  if (const Json* v = find(key)) {
    if (!v->is_array()) {
      mismatch(key, *v, "list");
      return *this;
    }
    // Items are collected in a local list so that out is replaced only when every element is a
    // string. On the first non-string, the mismatch names that element's type and out keeps its
    // old content.
    std::vector<std::string> items;
    for (const auto& e : *v) {
      if (!e.is_string()) {
        mismatch(key, e, "string");
        return *this;
      }
      items.push_back(e.get<std::string>());
    }
    out = std::move(items);
  }
  return *this;
}

}  // namespace tallox
