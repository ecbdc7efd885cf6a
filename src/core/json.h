#pragma once
// JSON in the program's conventions.
//
// Writing: records are built as ordered JSON (fields in declared order); maps
// are built from sorted containers so that their keys come out sorted. The
// writer prints whole numbers without a fraction ("8", not "8.0"), other
// doubles in their shortest form, escapes <, > and & inside strings as
// \u003c, \u003e and \u0026 and replaces invalid UTF-8 by U+FFFD.
//
// Reading: nlohmann's parser behind a Result, plus a field reader that copies
// present values of the right type and notes values of the wrong type.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/limits.h"
#include "core/result.h"

namespace tallox {

using Json = nlohmann::ordered_json;

// An empty object with room for `fields` keys, so that adding them in turn
// does not move the ones before.
inline Json jsonObject(size_t fields) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(fields);
  return j;
}

// Serialises v. indent < 0: compact on one line; indent >= 0: that many
// blanks per level (the data files use 1). No final line feed.
std::string dumpJSON(const Json& v, int indent);

// Deepest nesting of arrays and objects that parseJSON accepts. The program's
// records and files are a few levels deep; the bound keeps every recursive
// walk of a parsed document (copy, comparison, writing) within a small stack.
inline constexpr int kMaxJSONDepth = limits::kJSONDepth;

// Parses a whole text; a syntax error is returned as the parser's message, a
// document nested deeper than kMaxJSONDepth as "json: nesting deeper than 64
// levels" before any of it is built.
Result<Json> parseJSON(std::string_view text);

// Copies the fields of a JSON object into variables. A missing key or a null
// value leaves the variable as it is (its default); a value of another type
// leaves it too and marks the reader as not ok, so that the caller can treat
// the document as damaged.
class FieldReader {
 public:
  explicit FieldReader(const Json& obj);

  FieldReader& get(const char* key, std::string& out);
  FieldReader& get(const char* key, int64_t& out);
  FieldReader& get(const char* key, int& out);
  FieldReader& get(const char* key, double& out);
  FieldReader& get(const char* key, bool& out);
  FieldReader& get(const char* key, std::vector<std::string>& out);

  // The value under key, or nullptr when it is missing or null.
  const Json* find(const char* key) const;

  bool ok() const { return ok_; }
  // Marks the document as damaged with a message of the caller's.
  void fail(const std::string& message = "json: value of the wrong type") {
    if (ok_) err_ = message;
    ok_ = false;
  }
  // Marks the value v under key as of the wrong type: `want` names the type
  // expected ("list").
  void mismatch(const char* key, const Json& v, const char* want);
  // The first type mismatch as text ("json: cannot unmarshal string into
  // field \"rate\" of type number"), or "" while ok.
  const std::string& error() const { return err_; }

 private:
  const Json& obj_;
  bool ok_;
  std::string err_;
};

}  // namespace tallox
