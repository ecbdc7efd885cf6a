#include "core/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallox {
namespace record_test {

// Records of every member kind the tables know, declared as a unit above the
// core would declare them.
struct Inner {
  std::string Name;
  int Count = 0;
  bool operator==(const Inner&) const = default;
};

struct Base {
  std::string ID;
  bool operator==(const Base&) const = default;
};

struct Sample : Base {
  double Hours = 8;
  int64_t When = 0;
  bool On = false;
  std::string Note;  // left out while empty
  std::vector<std::string> Tags;
  Inner One;
  std::vector<Inner> Many;
  bool operator==(const Sample&) const = default;
};

}  // namespace record_test

using record_test::Base;
using record_test::Inner;
using record_test::Sample;

template <>
const FieldTable<Inner>& fieldsOf<Inner>() {
  static const FieldTable<Inner> t{field("name", &Inner::Name), field("count", &Inner::Count)};
  return t;
}

template <>
const FieldTable<Base>& fieldsOf<Base>() {
  static const FieldTable<Base> t{field("id", &Base::ID)};
  return t;
}

template <>
const FieldTable<Sample>& fieldsOf<Sample>() {
  static const FieldTable<Sample> t{
      embed<Base, Sample>(),      field("hours", &Sample::Hours),   field("when", &Sample::When),
      field("on", &Sample::On),   omitEmpty("note", &Sample::Note), field("tags", &Sample::Tags),
      field("one", &Sample::One), field("many", &Sample::Many),
  };
  return t;
}

namespace {

Sample full() {
  Sample s;
  s.ID = "a<b>&c";
  s.Hours = 7.5;
  s.When = 1'700'000'000'123;
  s.On = true;
  s.Note = "pozn.";
  s.Tags = {"x", "y"};
  s.One = {"jedna", 1};
  s.Many = {{"dva", 2}, {"tři", 3}};
  return s;
}

TEST(Record, WritesTheTableInOrderInTheWritersConventions) {
  EXPECT_EQ(dumpJSON(recordToJson(full()), -1),
            "{\"id\":\"a\\u003cb\\u003e\\u0026c\",\"hours\":7.5,\"when\":1700000000123,"
            "\"on\":true,\"note\":\"pozn.\",\"tags\":[\"x\",\"y\"],"
            "\"one\":{\"name\":\"jedna\",\"count\":1},"
            "\"many\":[{\"name\":\"dva\",\"count\":2},{\"name\":\"tři\",\"count\":3}]}");
  // a whole double prints without a fraction; empty texts that may be left
  // out are, empty lists are written as []
  EXPECT_EQ(dumpJSON(recordToJson(Sample{}), -1),
            "{\"id\":\"\",\"hours\":8,\"when\":0,\"on\":false,\"tags\":[],"
            "\"one\":{\"name\":\"\",\"count\":0},\"many\":[]}");
  // the fields of the base alone
  EXPECT_EQ(dumpJSON(recordToJson<Base>(full()), -1), "{\"id\":\"a\\u003cb\\u003e\\u0026c\"}");
}

TEST(Record, ReadsWhatItWrote) {
  Sample back;
  Error e = readRecord(recordToJson(full()), back);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(back, full());

  // missing keys and nulls keep what the record holds; unknown keys are ignored
  Sample kept = full();
  ASSERT_FALSE(readRecord(Json::parse(R"({"hours":null,"one":null,"other":5})"), kept));
  EXPECT_EQ(kept, full());
  // a whole number written as a float still reads as an integer
  ASSERT_FALSE(readRecord(Json::parse(R"({"when":5e2})"), kept));
  EXPECT_EQ(kept.When, 500);
}

TEST(Record, EachFieldIsReadOnItsOwnAndTheFirstMismatchIsReported) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"hours":"8","note":"n"})",
       "json: cannot unmarshal string into field \"hours\" of type number"},
      {R"({"when":1.5,"note":"n"})",
       "json: cannot unmarshal number into field \"when\" of type integer"},
      {R"({"on":1,"note":"n"})", "json: cannot unmarshal number into field \"on\" of type boolean"},
      {R"({"tags":"x","note":"n"})",
       "json: cannot unmarshal string into field \"tags\" of type list"},
      {R"({"tags":["x",2],"note":"n"})",
       "json: cannot unmarshal number into field \"tags\" of type string"},
      {R"({"one":{"count":"1"},"note":"n"})",
       "json: cannot unmarshal string into field \"count\" of type integer"},
      {R"({"one":[],"note":"n"})", "json: cannot unmarshal array into an object"},
      {R"({"many":{},"note":"n"})",
       "json: cannot unmarshal object into field \"many\" of type list"},
      {R"({"many":[{"name":"a"},7],"note":"n"})", "json: cannot unmarshal number into an object"},
      {R"({"id":5,"hours":"x","note":"n"})",
       "json: cannot unmarshal number into field \"id\" of type string"},
  };
  for (const Case& c : cases) {
    Sample s = full();
    s.Note.clear();
    Error e = readRecord(Json::parse(c.json), s);
    ASSERT_TRUE(e) << c.json;
    EXPECT_EQ(e.message(), c.error) << c.json;
    // the wrong field keeps its value, the good one next to it is read
    Sample want = full();
    want.Note = "n";
    EXPECT_EQ(s, want) << c.json;
  }
  Sample s;
  EXPECT_EQ(readRecord(Json::parse("[1]"), s).message(),
            "json: cannot unmarshal array into an object");
  EXPECT_FALSE(isRecord<Sample>(Json::parse(R"({"on":"yes"})")));
  EXPECT_TRUE(isRecord<Sample>(Json::parse(R"({"on":true,"x":"y"})")));
}

}  // namespace
}  // namespace tallox
