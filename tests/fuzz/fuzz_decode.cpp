// libFuzzer target: the decoding of a request body, as every endpoint does
// it (decode, then a field reader of every kind over every key), and the
// writer on what was read. Invariants: nothing deeper than the nesting bound
// is accepted, and what the writer writes reads back as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/server.h"
#include "core/json.h"

namespace {

int depthOf(const tallox::Json& v) {
  int deepest = 0;
  if (v.is_array() || v.is_object()) {
    for (const auto& e : v) deepest = std::max(deepest, depthOf(e));
    return deepest + 1;
  }
  return 0;
}

const char* const kKeys[] = {"id",   "name", "rate", "from",   "to",          "segs",   "date",
                             "note", "kind", "on",   "s",      "e",           "scope",  "url",
                             "lang", "mode", "pc",   "accept", "hoursPerDay", "created"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tallox::ApiRequest req;
  req.method = "POST";
  req.hasBody = true;
  req.body.assign(reinterpret_cast<const char*>(data), size);
  auto doc = tallox::decode(req);
  if (!doc || !*doc) return 0;
  const tallox::Json& body = **doc;
  if (depthOf(body) > tallox::kMaxJSONDepth) std::abort();

  tallox::FieldReader r(body);
  for (const char* k : kKeys) {
    std::string s;
    int64_t i64 = 0;
    int i = 0;
    double d = 0;
    bool b = false;
    std::vector<std::string> list;
    r.get(k, s).get(k, i64).get(k, i).get(k, d).get(k, b).get(k, list);
    if (const tallox::Json* v = r.find(k); v && v->is_array()) {
      for (const auto& row : *v) {
        tallox::FieldReader rr(row);
        rr.get("from", i64).get("to", i64);
      }
    }
  }

  // the writer's text parses back to the same document
  std::string text = tallox::dumpJSON(body, -1);
  auto again = tallox::parseJSON(text);
  if (!again || *again != body) std::abort();
  std::string indented = tallox::dumpJSON(body, 1);
  auto again1 = tallox::parseJSON(indented);
  if (!again1 || *again1 != body) std::abort();
  return 0;
}
