// The field tables of the store's records: each one reads what it writes, in
// the file form and key order, and names a field of the wrong type.
#include <gtest/gtest.h>

#include <string>

#include "core/record.h"
#include "store/store.h"

namespace tallox {
namespace {

// Reads the file text into a fresh record and writes it again.
template <class R>
std::string roundTrip(const std::string& text) {
  R rec{};
  Error e = readRecord(Json::parse(text), rec);
  EXPECT_FALSE(e) << e.message();
  return dumpJSON(recordToJson(rec), 1);
}

// The error of reading the text into a fresh record.
template <class R>
std::string readError(const std::string& text) {
  R rec{};
  return readRecord(Json::parse(text), rec).message();
}

TEST(StoreRecords, SettingsTable) {
  const std::string full =
      "{\n \"hoursPerDay\": 7.5,\n \"reportName\": \"Jana\",\n \"theme\": \"dark\",\n"
      " \"ganttRange\": \"8-18\",\n \"idleMinutes\": 10,\n \"lunchMinutes\": 30,\n"
      " \"lunchFrom\": \"10:00\",\n \"lunchTo\": \"11:30\",\n \"holidayCountry\": \"DE\",\n"
      " \"holidayRegion\": \"DE-BY\"\n}";
  EXPECT_EQ(roundTrip<Settings>(full), full);
  // the holiday choice is left out while empty; 8 hours print as a whole number
  EXPECT_EQ(dumpJSON(recordToJson(Settings{}), -1),
            "{\"hoursPerDay\":8,\"reportName\":\"\",\"theme\":\"auto\",\"ganttRange\":\"auto\","
            "\"idleMinutes\":0,\"lunchMinutes\":0,\"lunchFrom\":\"\",\"lunchTo\":\"\"}");
  EXPECT_EQ(readError<Settings>(R"({"idleMinutes": "5"})"),
            "json: cannot unmarshal string into field \"idleMinutes\" of type integer");
}

TEST(StoreRecords, LocalFileTables) {
  const std::string pc =
      "{\n \"lang\": \"en\",\n \"mode\": \"projects\",\n \"lastProject\": \"p1\"\n}";
  EXPECT_EQ(roundTrip<PCSettings>(pc), pc);
  EXPECT_EQ(readError<PCSettings>(R"({"mode": 1})"),
            "json: cannot unmarshal number into field \"mode\" of type string");

  const std::string ha =
      "{\n \"enabled\": true,\n \"host\": \"broker.lan\",\n \"port\": 8883,\n"
      " \"user\": \"ha\",\n \"password\": \"pw\",\n \"scope\": \"all\",\n \"mode\": \"tunnel\",\n"
      " \"wgConf\": \"[Interface]\",\n \"prefix\": \"tallox\",\n \"name\": \"Tallox Desk\",\n"
      " \"homeMac\": \"aa:bb:cc:dd:ee:ff\"\n}";
  EXPECT_EQ(roundTrip<HAConfig>(ha), ha);
  // secrets and the home MAC are left out while empty
  EXPECT_EQ(dumpJSON(recordToJson(HAConfig{}), -1),
            "{\"enabled\":false,\"host\":\"\",\"port\":1883,\"user\":\"\",\"scope\":\"this\","
            "\"mode\":\"auto\",\"prefix\":\"tallox\",\"name\":\"\"}");
  EXPECT_EQ(readError<HAConfig>(R"({"port": "1883"})"),
            "json: cannot unmarshal string into field \"port\" of type integer");

  const std::string local =
      "{\n \"pc\": {\n  \"lang\": \"\",\n  \"mode\": \"office\",\n  \"lastProject\": \"\"\n },\n"
      " \"ha\": {\n  \"enabled\": false,\n  \"host\": \"\",\n  \"port\": 1883,\n  \"user\": \"\",\n"
      "  \"scope\": \"this\",\n  \"mode\": \"auto\",\n  \"prefix\": \"tallox\",\n"
      "  \"name\": \"Tallox Desk\"\n },\n \"passEnc\": \"sealed:AAAA\",\n \"wgEnc\": "
      "\"sealed:BBBB\",\n"
      " \"scope\": \"all\"\n}";
  EXPECT_EQ(roundTrip<LocalFile>(local), local);
  // a nested record's field of the wrong type is named as it is
  EXPECT_EQ(readError<LocalFile>(R"({"ha": {"enabled": "yes"}, "scope": "all"})"),
            "json: cannot unmarshal string into field \"enabled\" of type boolean");
  EXPECT_EQ(readError<LocalFile>(R"({"pc": "office"})"),
            "json: cannot unmarshal string into an object");
}

TEST(StoreRecords, InfoAndHeartbeatTables) {
  const std::string info =
      "{\n \"id\": \"desk\",\n \"name\": \"Desk\",\n \"version\": \"1.2.0\",\n"
      " \"lastSeen\": 1712345678\n}";
  EXPECT_EQ(roundTrip<PCInfo>(info), info);
  EXPECT_EQ(readError<PCInfo>(R"({"lastSeen": "today"})"),
            "json: cannot unmarshal string into field \"lastSeen\" of type integer");

  const std::string current =
      "{\n \"start\": 1712345600,\n \"last\": 1712345678,\n \"ver\": \"1.2.0\",\n"
      " \"proj\": \"office\"\n}";
  EXPECT_EQ(roundTrip<CurrentFile>(current), current);
  // office time has no project key
  EXPECT_EQ(dumpJSON(recordToJson(CurrentFile{1, 2, "1.2.0", "", "", true}), -1),
            "{\"start\":1,\"last\":2,\"ver\":\"1.2.0\"}");
  EXPECT_EQ(readError<CurrentFile>(R"({"start": 1.5})"),
            "json: cannot unmarshal number into field \"start\" of type integer");
}

}  // namespace
}  // namespace tallox
