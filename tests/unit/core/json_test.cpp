// Reading JSON from outside: nesting is bounded before a document is built.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace tallox {
namespace {

std::string nested(int depth, const std::string& open, const std::string& close,
                   const std::string& inner = "1") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(ParseJSON, NestingIsBounded) {
  const std::string tooDeep = "json: nesting deeper than 64 levels";
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the bound", nested(kMaxJSONDepth, "[", "]"), true},
      {"arrays past it", nested(kMaxJSONDepth + 1, "[", "]"), false},
      {"objects at the bound", nested(kMaxJSONDepth, "{\"a\":", "}"), true},
      {"objects past it", nested(kMaxJSONDepth + 1, "{\"a\":", "}"), false},
      {"mixed past it", nested(kMaxJSONDepth / 2 + 1, "[{\"k\":", "}]"), false},
      // the size of the crash that this bound prevents: 180 KB of brackets
      {"180 KB of arrays", nested(90000, "[", "]", ""), false},
      {"unclosed 1 MB of arrays", std::string(1 << 20, '['), false},
      // brackets inside strings, also after escaped quotes, are text
      {"brackets in strings", "{\"a\":\"" + std::string(500, '[') + "\\\"[[[\",\"b\":[\"]]]\"]}",
       true},
  };
  for (const Case& c : cases) {
    auto doc = parseJSON(c.text);
    EXPECT_EQ(doc.has_value(), c.accepted) << c.name;
    if (!c.accepted && !doc) {
      EXPECT_EQ(doc.error().message(), tooDeep) << c.name;
    }
  }
  // a syntax error stays the parser's own message
  auto bad = parseJSON("[1,");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos) << bad.error().message();
}

TEST(ParseJSON, DocumentsAtTheBoundCopyAndWrite) {
  auto doc = parseJSON(nested(kMaxJSONDepth, "[", "]"));
  ASSERT_TRUE(doc);
  Json copy = *doc;
  EXPECT_EQ(copy, *doc);
  EXPECT_EQ(dumpJSON(copy, -1), nested(kMaxJSONDepth, "[", "]"));
}

}  // namespace
}  // namespace tallox
