/*
 * Checks how the store reads and writes two files: the shared settings file in the data folder,
 * and the per-machine local file whose secrets are sealed with a key kept beside it. Each test
 * starts from a store opened over a fresh temporary tree, with TALLOX_PC naming the machine and a
 * hook that records the holiday country and region the store passes on. Tests then write files by
 * hand or through the store. They compare what the getters return with the exact bytes left on
 * disk. Calling open again mid-test rereads everything, as a restart would.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/i18n.h"
#include "platform/secrets.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

class LocalTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // Unsets the machine name so that later tests in the same process do not inherit it.
  void TearDown() override { unsetenv("TALLOX_PC"); }
  // The local argument names the machine-specific folder under the temporary tree, so opening with
  // another name models a second user with an empty folder and no key of its own.
  void open(const std::string& local = "local") {
    // Must be set before newStore: the default display name "Tallox Desk" checked in
    // HAConfigSecretsAndKeepFlags comes from this value.
    setenv("TALLOX_PC", "Desk", 1);
    auto st = newStore((tmp / "data").string(), (tmp / local).string(),
                       StoreHooks{nullptr, [this](const std::string& c, const std::string& r) {
                                    configured = c + "/" + r;
                                  }});
    ASSERT_TRUE(st);
    store = std::move(*st);
  }

  TempDir tmp;
  std::unique_ptr<Store> store;
  // Last value the hook delivered as country/region, or empty before it first runs.
  std::string configured;
};

TEST_F(LocalTest, SettingsDefaultsOnRead) {
  struct Case {
    const char* file;
    double hours;
    int lunch;
    const char* from;
    const char* to;
    const char* country;
    const char* region;
  };
  Case cases[] = {
      {"", 8, 30, "10:00", "11:30", "", ""},
      {"{\"hoursPerDay\": 30}", 8, 30, "10:00", "11:30", "", ""},
      {"{\"hoursPerDay\": 0}", 8, 30, "10:00", "11:30", "", ""},
      {"{\"hoursPerDay\": 7.5, \"lunchMinutes\": 45, \"lunchFrom\": \"11:00\"}", 7.5, 30, "10:00",
       "11:30", "", ""},
      {"{\"lunchMinutes\": 0, \"lunchFrom\": \"11:00\", \"lunchTo\": \"12:00\"}", 8, 0, "11:00",
       "12:00", "", ""},
      // lunch turned off reads as off, whatever the window fields hold
      {"{\"lunchMinutes\": 0, \"lunchFrom\": \"\", \"lunchTo\": \"\"}", 8, 0, "10:00", "11:30", "",
       ""},
      {"{\"lunchMinutes\": 0, \"lunchTo\": \"12:00\"}", 8, 0, "10:00", "11:30", "", ""},
      {"{\"lunchMinutes\": 0}", 8, 0, "10:00", "11:30", "", ""},
      {"{\"holidayCountry\": \"cz\", \"holidayRegion\": \"CZ-10\"}", 8, 30, "10:00", "11:30", "",
       ""},
      {"{\"holidayCountry\": \" de\", \"holidayRegion\": \"de-by\"}", 8, 30, "10:00", "11:30", "DE",
       "DE-BY"},
      {"{\"holidayCountry\": \"DE\", \"holidayRegion\": \"AT-9\"}", 8, 30, "10:00", "11:30", "DE",
       ""},
      {"{\"hoursPerDay\": \"eight\", \"idleMinutes\": 5}", 8, 30, "10:00", "11:30", "", ""},
      {"{not json", 8, 30, "10:00", "11:30", "", ""},
  };
  for (const auto& c : cases) {
    // An empty file string stands for no file, so the first case reads with settings.json removed.
    if (*c.file)
      writeFile(tmp / "data" / "settings.json", c.file);
    else
      fs::remove(tmp / "data" / "settings.json");
    Settings s = store->GetSettings();
    EXPECT_EQ(s.HoursPerDay, c.hours) << c.file;
    EXPECT_EQ(s.LunchMinutes, c.lunch) << c.file;
    EXPECT_EQ(s.LunchFrom, c.from) << c.file;
    EXPECT_EQ(s.LunchTo, c.to) << c.file;
    EXPECT_EQ(s.HolidayCountry, c.country) << c.file;
    EXPECT_EQ(s.HolidayRegion, c.region) << c.file;
    // None of these files names theme or gantt range, so both always read as their default auto.
    EXPECT_EQ(s.Theme, "auto");
    EXPECT_EQ(s.GanttRange, "auto");
    // The hook sees the values after fallback on each read, so cases without a holiday choice
    // expect "/".
    EXPECT_EQ(configured, std::string(c.country) + "/" + c.region) << c.file;
  }
}

// A field of the wrong JSON type falls back on its own while the others keep the file's values.
// The lunch fields are the exception and behave differently depending on which one is wrong. A
// wrong-typed lunchMinutes, such as true, reads as 0 and keeps the 11:00 window. A numeric
// lunchFrom resets minutes and window to the 30-minute default. Wrong-typed idleMinutes, including
// the unrepresentable 1e40, reads as 0.
TEST_F(LocalTest, AWrongTypedSettingFallsBackAlone) {
  struct Case {
    const char* file;
    double hours;
    int idle;
    int lunch;
    const char* from;
    const char* theme;
    const char* name;
  };
  const Case cases[] = {
      {R"({"hoursPerDay": 6, "idleMinutes": "x"})", 6, 0, 30, "10:00", "auto", ""},
      {R"({"hoursPerDay": "6", "idleMinutes": 15, "reportName": "Jana"})", 8, 15, 30, "10:00",
       "auto", "Jana"},
      {R"({"hoursPerDay": 6, "theme": 1, "lunchMinutes": 45, "lunchFrom": "11:00",
           "lunchTo": "12:00"})",
       6, 0, 45, "11:00", "auto", ""},
      {R"({"hoursPerDay": 6, "lunchMinutes": true, "lunchFrom": "11:00", "lunchTo": "12:00",
           "theme": "dark"})",
       6, 0, 0, "11:00", "dark", ""},
      {R"({"hoursPerDay": 6, "lunchMinutes": 45, "lunchFrom": 11, "lunchTo": "12:00"})", 6, 0, 30,
       "10:00", "auto", ""},
      {R"({"hoursPerDay": 6, "reportName": ["Jana"], "holidayCountry": 7, "idleMinutes": 1e40})", 6,
       0, 30, "10:00", "auto", ""},
  };
  for (const auto& c : cases) {
    writeFile(tmp / "data" / "settings.json", c.file);
    Settings s = store->GetSettings();
    EXPECT_EQ(s.HoursPerDay, c.hours) << c.file;
    EXPECT_EQ(s.IdleMinutes, c.idle) << c.file;
    EXPECT_EQ(s.LunchMinutes, c.lunch) << c.file;
    EXPECT_EQ(s.LunchFrom, c.from) << c.file;
    EXPECT_EQ(s.Theme, c.theme) << c.file;
    EXPECT_EQ(s.ReportName, c.name) << c.file;
    // None of these cases carries a usable holiday country, so it stays empty in every row.
    EXPECT_EQ(s.HolidayCountry, "") << c.file;
  }
}

TEST_F(LocalTest, SettingsFileForm) {
  Settings s = store->GetSettings();
  s.ReportName = "Jana <QA> & co";
  s.HoursPerDay = 7.5;
  s.IdleMinutes = 10;
  // SaveSettings returns an error value, so false means the write succeeded.
  ASSERT_FALSE(store->SaveSettings(s));
  EXPECT_EQ(readFile(tmp / "data" / "settings.json"),
            "{\n \"hoursPerDay\": 7.5,\n \"reportName\": \"Jana \\u003cQA\\u003e \\u0026 co\",\n"
            " \"theme\": \"auto\",\n \"ganttRange\": \"auto\",\n \"idleMinutes\": 10,\n"
            " \"lunchMinutes\": 30,\n \"lunchFrom\": \"10:00\",\n \"lunchTo\": \"11:30\"\n}");
  s.HoursPerDay = 8;
  s.HolidayCountry = "DE";
  // A whole hour count is written as 8, not 8.0, which the search on the next lines relies on.
  ASSERT_FALSE(store->SaveSettings(s));
  std::string text = readFile(tmp / "data" / "settings.json");
  EXPECT_NE(text.find("\"hoursPerDay\": 8,"), std::string::npos);
  EXPECT_NE(text.find("\"lunchTo\": \"11:30\",\n \"holidayCountry\": \"DE\"\n}"),
            std::string::npos);
  // The escaped name reads back as the original text with its markup characters.
  EXPECT_EQ(store->GetSettings().ReportName, "Jana <QA> & co");
}

// Text that fails to parse reads as defaults (8 hours, not the 6 in the file). Before the save
// overwrites it, the old text is moved to a settings.json.damaged- file, and exactly one such file
// must remain.
TEST_F(LocalTest, DamagedSettingsAreKeptAsideOnSave) {
  writeFile(tmp / "data" / "settings.json", "{\"hoursPerDay\": 6, \"theme\": ");
  EXPECT_EQ(store->GetSettings().HoursPerDay, 8);
  ASSERT_FALSE(store->SaveSettings(store->GetSettings()));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(tmp / "data")) {
    if (e.path().filename().string().starts_with("settings.json.damaged-")) ++kept;
  }
  EXPECT_EQ(kept, 1);
}

// An unknown mode value ("project" instead of "projects") reads as office, so ProjectMode starts
// false even though the file names a mode.
TEST_F(LocalTest, PCSettingsModeAndCache) {
  writeFile(tmp / "local" / "local.json", "{\"pc\": {\"lang\": \"en\", \"mode\": \"project\"}}");
  open();
  PCSettings pc = store->GetPCSettings();
  EXPECT_EQ(pc.Lang, "en");
  EXPECT_EQ(pc.Mode, "office");
  EXPECT_FALSE(store->ProjectMode());

  // The callback edits the whole LocalFile. The store then writes the full file, filling in the
  // default ha block, and updates the mode that ProjectMode reports.
  auto up = store->UpdatePCSettings([](LocalFile& f) {
    f.PC.Mode = "projects";
    f.PC.LastProject = "p1";
  });
  ASSERT_TRUE(up);
  EXPECT_TRUE(store->ProjectMode());
  // The ha block appears although no HA setting was touched, with its defaults and a name built
  // from the machine name.
  EXPECT_EQ(readFile(tmp / "local" / "local.json"),
            "{\n \"pc\": {\n  \"lang\": \"en\",\n  \"mode\": \"projects\",\n"
            "  \"lastProject\": \"p1\"\n },\n \"ha\": {\n  \"enabled\": false,\n  \"host\": \"\",\n"
            "  \"port\": 1883,\n  \"user\": \"\",\n  \"scope\": \"this\",\n  \"mode\": \"auto\",\n"
            "  \"prefix\": \"tallox\",\n  \"name\": \"Tallox Desk\"\n }\n}");
  // the cache is filled once: a change by other means is seen after a restart
  writeFile(tmp / "local" / "local.json", "{\"pc\": {\"mode\": \"office\"}}");
  EXPECT_TRUE(store->ProjectMode());
  // Reopening rereads local.json, so the hand-written office mode finally shows.
  open();
  EXPECT_FALSE(store->ProjectMode());
}

TEST_F(LocalTest, HAConfigSecretsAndKeepFlags) {
  // Port defaults to 1883 and the name is built from the TALLOX_PC value set in open.
  HAConfig c = store->GetHAConfig();
  EXPECT_EQ(c.Port, 1883);
  EXPECT_EQ(c.Name, "Tallox Desk");
  c.Host = "broker.lan";
  c.Password = "s3cret";
  // Blank lines and surrounding spaces are stripped, so only the two inner lines come back on the
  // read below.
  c.WGConf = "\n  [Interface]\nPrivateKey = abc\n \n";
  // With the first flag false, the password in the request is stored as given. The sealed forms go
  // into passEnc and wgEnc instead of the clear fields.
  ASSERT_FALSE(store->SaveHAConfig(c, false, false));

  std::string text = readFile(tmp / "local" / "local.json");
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "secret stored in the clear";
  EXPECT_EQ(text.find("PrivateKey"), std::string::npos) << "secret stored in the clear";
  EXPECT_NE(text.find("\"passEnc\": \"sealed:"), std::string::npos);
  struct stat st {};
  // Sealing creates secret.key in the local folder, readable and writable only by its owner.
  ASSERT_EQ(stat((tmp / "local" / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HAConfig back = store->GetHAConfig();
  EXPECT_EQ(back.Password, "s3cret");
  EXPECT_EQ(back.WGConf, "[Interface]\nPrivateKey = abc");

  // keep: an empty password in the request leaves the stored one
  back.Password.clear();
  back.Host = "10.0.0.2";
  ASSERT_FALSE(store->SaveHAConfig(back, true, true));
  EXPECT_EQ(store->GetHAConfig().Password, "s3cret");
  EXPECT_EQ(store->GetHAConfig().Host, "10.0.0.2");
  // without keep an empty password removes it
  ASSERT_FALSE(store->SaveHAConfig(back, false, true));
  EXPECT_EQ(store->GetHAConfig().Password, "");
  EXPECT_EQ(readFile(tmp / "local" / "local.json").find("passEnc"), std::string::npos);
  EXPECT_EQ(store->GetHAConfig().WGConf, "[Interface]\nPrivateKey = abc");

  // Setting the home MAC alone rewrites the file but keeps the sealed WG config readable.
  ASSERT_FALSE(store->SetHomeMAC("aa:bb:cc:dd:ee:ff"));
  EXPECT_EQ(store->GetHAConfig().HomeMAC, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(store->GetHAConfig().WGConf, "[Interface]\nPrivateKey = abc");
}

// Copying local.json into another folder carries over plain fields such as host and user. The
// password sealed with the first folder's key cannot be opened in the new folder and reads as
// empty.
TEST_F(LocalTest, CopiedConfigKeepsSettingsButNotSecrets) {
  HAConfig c = store->GetHAConfig();
  c.Host = "broker.lan";
  c.User = "ha";
  c.Password = "pw";
  ASSERT_FALSE(store->SaveHAConfig(c, false, false));
  // another user: same file, another key
  writeFile(tmp / "other" / "local.json", readFile(tmp / "local" / "local.json"));
  open("other");
  HAConfig moved = store->GetHAConfig();
  EXPECT_EQ(moved.Host, "broker.lan");
  EXPECT_EQ(moved.User, "ha");
  EXPECT_EQ(moved.Password, "");
}

// Any text without the sealed: prefix, including the empty string, fails with the unknown-format
// error in the current language.
TEST_F(LocalTest, UnprotectUnknownForms) {
  for (std::string text : {"abc", "dpapi:AAAA", ""}) {
    auto r = platform::unprotect((tmp / "local").string(), text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "neznámý formát");
  }
  // Messages follow the language set here. The test switches back to cs afterwards so that later
  // tests see the same messages as before.
  setLang("en");
  EXPECT_EQ(platform::unprotect((tmp / "local").string(), "abc").error().message(),
            "unknown format");
  setLang("cs");
  // The prefix alone is not enough: a body that cannot be decoded also fails.
  EXPECT_FALSE(platform::unprotect((tmp / "local").string(), "sealed:!!!"));
  // Sealing an empty plaintext still yields a sealed form that opens back to the empty string.
  auto sealed = platform::protect((tmp / "local").string(), "");
  ASSERT_TRUE(sealed);
  auto opened = platform::unprotect((tmp / "local").string(), *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "");
  // an altered byte is detected
  std::string bad = *sealed;
  // Swapping between A and B always changes the character, whatever it was before, so exactly one
  // character near the end differs.
  bad[bad.size() - 3] = bad[bad.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(platform::unprotect((tmp / "local").string(), bad));
}

// LastScope is empty until set. SetLastScope rewrites local.json only when the value differs from
// the stored one.
TEST_F(LocalTest, LastScopeWritesOnlyOnChange) {
  EXPECT_EQ(store->LastScope(), "");
  store->SetLastScope("all");
  EXPECT_EQ(store->LastScope(), "all");
  // a hand-formatted file with the same value must stay as it is
  const std::string hand = "{\"scope\": \"all\"}";
  writeFile(tmp / "local" / "local.json", hand);
  // The stored scope already equals all, so the hand-formatted file is left byte for byte.
  store->SetLastScope("all");
  EXPECT_EQ(readFile(tmp / "local" / "local.json"), hand);
  // A different value forces a write in the store's own format, so the text no longer matches.
  store->SetLastScope("laptop");
  EXPECT_NE(readFile(tmp / "local" / "local.json"), hand);
  EXPECT_EQ(store->LastScope(), "laptop");
}

}  // namespace
}  // namespace tallox
