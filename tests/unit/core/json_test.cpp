// Reading JSON from outside: nesting is bounded before a document is built.
// Writing: texts escaped and numbers printed as the program's files and
// answers show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(DumpJSON, TextsAndNumbersAsTheWriterPrintsThem) {
  struct Case {
    Json value;
    std::string text;
  };
  const std::vector<Case> cases{
      {"plain text, 123", "\"plain text, 123\""},
      {"quote \" and back\\slash", "\"quote \\\" and back\\\\slash\""},
      {"<b>&amp;</b>", "\"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\""},
      {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
      {std::string("bell\x07 del\x7f end"), "\"bell\\u0007 del\\u007f end\""},
      {std::string("bad \xff byte"), "\"bad \\ufffd byte\""},
      {"Příliš žluťoučký", "\"Příliš žluťoučký\""},
      {"line\u2028para\u2029", "\"line\\u2028para\\u2029\""},
      {"", "\"\""},
      {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {int64_t{9223372036854775807}, "9223372036854775807"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
      {0, "0"},
      {8.0, "8"},
      {7.25, "7.25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dumpJSON(c.value, -1), c.text);
    // and as it stands in an object, indented
    EXPECT_EQ(dumpJSON(Json{{"k", c.value}}, 1), "{\n \"k\": " + c.text + "\n}");
  }
}

}  // namespace
}  // namespace tallox
