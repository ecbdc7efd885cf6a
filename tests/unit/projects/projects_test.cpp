/*
 * Tests the project catalogue and project time kept through a Store over a temporary shared data
 * folder, with each PC's local folder beside it. The fixture opens the store as PC "Desk" by
 * setting TALLOX_PC before newStore. A second store opened under another name shares the data
 * folder, so tests can see how several PCs' time combines. Catalogue tests save projects with
 * SaveProject and read the JSON file back. Time tests add and remove segments, mix in running and
 * pending segments, and check the totals, amounts and order of ProjectStats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "projects/projects.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::readFile;
using test::snapshotTree;
using test::TempDir;
using test::writeFile;

// A segment from s to e with the given source tag. The fourth field is left empty; the pending
// segments below put a project id there.
Seg seg(int64_t s, int64_t e, const std::string& src = kSrcLive) {
  return Seg{s, e, src, {}};
}

Project named(const std::string& name) {
  Project p;
  p.Name = name;
  return p;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class ProjectsTest : public ::testing::Test {
 protected:
  // Each test starts with a store opened as PC "Desk", whose files live under pcs/desk, as
  // timeFile's default shows.
  void SetUp() override { store = open("Desk"); }
  // TALLOX_PC and the language are process-wide, so they are reset for the next test.
  void TearDown() override {
    unsetenv("TALLOX_PC");
    resetLangForTest();
  }

  // A store of the shared data folder as the PC with that name opens it.
  std::unique_ptr<Store> open(const std::string& name) {
    // The PC name comes from the environment, so it is set before each newStore call.
    setenv("TALLOX_PC", name.c_str(), 1);
    auto st = newStore((tmp / "data").string(), (tmp / ("local-" + name)).string());
    EXPECT_TRUE(st) << st.error().message();
    return st ? std::move(*st) : nullptr;
  }
  // Returns the saved project, with its assigned fields filled in, or an empty Project once the
  // failure has been recorded.
  Project create(Project p) {
    auto saved = SaveProject(*store, p);
    EXPECT_TRUE(saved) << saved.error().message();
    return saved ? *saved : Project{};
  }
  fs::path catalogFile() { return tmp / "data" / "projects.json"; }
  // Each PC keeps its own time file per project under pcs/<pc>/projects/<id>.json in the shared
  // folder.
  fs::path timeFile(const std::string& id, const std::string& pc = "desk") {
    return tmp / "data" / "pcs" / pc / "projects" / (id + ".json");
  }

  TempDir tmp;
  std::unique_ptr<Store> store;
};

// --- catalogue -------------------------------------------------------------------

TEST_F(ProjectsTest, CreatesProjectsWithRandomIdsAndWritesCatalogue) {
  Project in = named("  Web <e-shop>  ");
  in.Color = "#123abc";
  in.Rate = 250.5;
  in.Currency = " Kč ";
  in.Created = 1710000000;
  Project p = create(in);
  // An ID is "p" followed by ten lower-case hex digits, 11 characters in all.
  EXPECT_EQ(p.ID.size(), 11u);
  EXPECT_EQ(p.ID.find_first_not_of("0123456789abcdef", 1), std::string::npos) << p.ID;
  EXPECT_EQ(p.ID[0], 'p');
  EXPECT_EQ(p.Name, "Web <e-shop>");
  EXPECT_EQ(p.Currency, "Kč");
  EXPECT_EQ(readFile(catalogFile()), format("{\n"
                                            " \"v\": 1,\n"
                                            " \"projects\": [\n"
                                            "  {\n"
                                            "   \"id\": \"%s\",\n"
                                            "   \"name\": \"Web \\u003ce-shop\\u003e\",\n"
                                            "   \"color\": \"#123abc\",\n"
                                            "   \"rate\": 250.5,\n"
                                            "   \"currency\": \"Kč\",\n"
                                            "   \"archived\": false,\n"
                                            "   \"created\": 1710000000\n"
                                            "  }\n"
                                            " ]\n"
                                            "}",
                                            p.ID));

  Project q = create(named("Druhý"));
  EXPECT_NE(q.ID, p.ID);
  EXPECT_GT(q.Created, 1710000000);  // the current clock when none is given
  // Projects lists in creation order, and an unknown ID gives nullopt.
  EXPECT_EQ(Projects(*store), (std::vector<Project>{p, q}));
  EXPECT_EQ(ProjectByID(*store, q.ID), q);
  EXPECT_EQ(ProjectByID(*store, "p0000000000"), std::nullopt);
}

TEST_F(ProjectsTest, ChangeKeepsCreatedAndStoresColourAsGiven) {
  Project p = create(named("Web"));
  Project change = p;
  change.Name = "Web 2";
  // An empty colour is stored empty, not replaced by a palette colour.
  change.Color = "";
  change.Rate = 100;
  change.Currency = "EUR";
  change.Archived = true;
  change.Created = 5;
  auto saved = SaveProject(*store, change);
  ASSERT_TRUE(saved) << saved.error().message();
  // Created is taken from the stored project, so the 5 passed in is ignored. The expectation is
  // set back to p.Created before comparing.
  change.Created = p.Created;
  EXPECT_EQ(*saved, change);
  EXPECT_EQ(Projects(*store), std::vector<Project>{change});
}

TEST_F(ProjectsTest, BuiltInProject) {
  // The built-in "office" project is found by ProjectByID without being in the catalogue. Its name
  // follows the current language, and Projects leaves it out.
  Project office = *ProjectByID(*store, "office");
  EXPECT_EQ(office, (Project{"office", "Práce (Office)", "#0f6b52", 0, "", false, 0}));
  setLang("en");
  EXPECT_EQ(ProjectByID(*store, "office")->Name, "Work (Office)");
  EXPECT_TRUE(Projects(*store).empty());
}

TEST_F(ProjectsTest, PaletteOrderAndReuse) {
  Project a = create(named("A"));
  Project b = create(named("B"));
  Project c = create(named("C"));
  // New projects take the palette colours in order.
  EXPECT_EQ(a.Color, "#6d5bd0");
  EXPECT_EQ(b.Color, "#d9534f");
  EXPECT_EQ(c.Color, "#2e86de");
  // Archiving A frees its colour, so D gets the first colour again.
  a.Archived = true;
  ASSERT_TRUE(SaveProject(*store, a));
  EXPECT_EQ(create(named("D")).Color, "#6d5bd0");

  std::vector<Project> full;
  for (const char* color : kProjectPalette) {
    Project p;
    // Upper-case copies still count as using their palette colour.
    p.Color = asciiUpper(color);  // colours compare in lower case
    full.push_back(p);
  }
  EXPECT_EQ(nextProjectColor(full), "#6d5bd0");  // 10 mod 10
  full.push_back(full[3]);
  full.push_back(full[4]);
  EXPECT_EQ(nextProjectColor(full), "#2e86de");  // 12 mod 10
  // The pick changes once full[5] is archived: an archived project's colour counts as unused, as
  // with A and D above.
  full[5].Archived = true;
  EXPECT_EQ(nextProjectColor(full), "#c2185b");
}

// Limits count characters, not bytes: 60 for the name and 6 for the currency. "č" is two bytes and
// "€" three in UTF-8, so the 61st and 7th are cut whole.
TEST_F(ProjectsTest, NameAndCurrencyAreCutByCharacters) {
  Project in = named(repeat("č", 61));
  in.Currency = repeat("€", 7);
  Project p = create(in);
  EXPECT_EQ(p.Name, repeat("č", 60));
  EXPECT_EQ(p.Currency, repeat("€", 6));
  EXPECT_EQ(Projects(*store).at(0), p);

  in = named(repeat("x", 60));
  in.Currency = "CZK123";
  p = create(in);
  EXPECT_EQ(p.Name, repeat("x", 60));
  EXPECT_EQ(p.Currency, "CZK123");
}

TEST_F(ProjectsTest, ChecksInOrder) {
  Project known = create(named("Known"));
  auto before = snapshotTree(tmp.path());
  struct Case {
    std::string id, name;
    double rate;
    const char* cs;
    const char* en;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The checks run in a fixed order: a blank name first (even for the built-in ID), then the rate
  // (negative, above 10,000,000, or NaN), then the built-in project, then an unknown or path-like
  // ID. Both languages give their own text.
  Case cases[] = {
      {"", " \t ", 0, "Zadej název projektu", "Enter the project name"},
      {"office", "", -1, "Zadej název projektu", "Enter the project name"},
      {"", "X", -0.01, "Neplatná sazba", "Invalid rate"},
      {"", "X", 10'000'000.01, "Neplatná sazba", "Invalid rate"},
      {"", "X", nan, "Neplatná sazba", "Invalid rate"},
      {"office", "X", -1, "Neplatná sazba", "Invalid rate"},
      {"office", "X", 0, "Vestavěný projekt nejde upravit", "The built-in project can't be edited"},
      {"p0000000000", "X", 0, "Projekt nenalezen", "Project not found"},
      {"../x", "X", 0, "Projekt nenalezen", "Project not found"},
  };
  for (const char* lang : {"cs", "en"}) {
    setLang(lang);
    for (const Case& c : cases) {
      Project in = named(c.name);
      in.ID = c.id;
      in.Rate = c.rate;
      auto r = SaveProject(*store, in);
      ASSERT_FALSE(r) << c.id << " " << c.name;
      EXPECT_EQ(r.error().message(), std::string(lang) == "cs" ? c.cs : c.en) << c.name;
    }
  }
  // No failed save may change any file.
  EXPECT_EQ(snapshotTree(tmp.path()), before);

  // Both ends of the rate range are accepted.
  for (double rate : {0.0, 10'000'000.0}) {
    Project in = known;
    in.Rate = rate;
    EXPECT_TRUE(SaveProject(*store, in)) << rate;
  }
}

TEST_F(ProjectsTest, DeleteDropsCatalogueEntryAndOwnTime) {
  auto laptop = open("Laptop");
  Project p = create(named("Web"));
  Project q = create(named("Other"));
  ASSERT_FALSE(AddProjSegs(*store, p.ID, {seg(at(2024, 3, 12, 9), at(2024, 3, 12, 10))}));
  ASSERT_FALSE(AddProjSegs(*laptop, p.ID, {seg(at(2024, 3, 12, 9), at(2024, 3, 12, 10))}));

  // Deleting removes the catalogue entry and this PC's time file for the project. The laptop's
  // file for the same project stays.
  ASSERT_FALSE(DeleteProject(*store, p.ID));
  EXPECT_EQ(Projects(*store), std::vector<Project>{q});
  EXPECT_FALSE(fs::exists(timeFile(p.ID)));
  EXPECT_TRUE(fs::exists(timeFile(p.ID, "laptop")));

  // A second delete, or saving the deleted project, reports it as not found.
  Error again = DeleteProject(*store, p.ID);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.message(), "Projekt nenalezen");
  auto saved = SaveProject(*store, p);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Projekt nenalezen");
}

TEST_F(ProjectsTest, DamagedCatalogueReadsEmptyAndIsKeptAside) {
  // The id has the wrong type, so the catalogue fails to read and lists as empty. The next save
  // writes a fresh file, and the damaged one is kept once under a projects.json.damaged- name.
  writeFile(catalogFile(), "{\"v\": 1, \"projects\": [{\"id\": 7}]}");
  EXPECT_TRUE(Projects(*store).empty());
  Project p = create(named("Nový"));
  EXPECT_EQ(Projects(*store), std::vector<Project>{p});
  int kept = 0;
  for (const auto& e : fs::directory_iterator(tmp / "data")) {
    kept += e.path().filename().string().starts_with("projects.json.damaged-");
  }
  EXPECT_EQ(kept, 1);
}

// --- project time ------------------------------------------------------------------

TEST_F(ProjectsTest, TimeFileMergesAndShrinks) {
  Project p = create(named("Web"));
  int64_t nine = at(2024, 3, 12, 9), ten = at(2024, 3, 12, 10), eleven = at(2024, 3, 12, 11);
  // segments within 120 s merge; the tag is always "live"
  ASSERT_FALSE(AddProjSegs(*store, p.ID, {seg(nine, ten), seg(ten + 100, eleven, "home")}));
  EXPECT_EQ(readFile(timeFile(p.ID)), format("{\n"
                                             " \"v\": 1,\n"
                                             " \"pc\": \"desk\",\n"
                                             " \"segs\": [\n"
                                             "  {\n"
                                             "   \"s\": %d,\n"
                                             "   \"e\": %d,\n"
                                             "   \"src\": \"live\"\n"
                                             "  }\n"
                                             " ]\n"
                                             "}",
                                             nine, eleven));

  // Removing 600 to 1200 s after nine splits the segment in two.
  ASSERT_FALSE(RemoveProjRange(*store, "desk", p.ID, nine + 600, nine + 1200));
  EXPECT_EQ(ProjectSegments(*store, p.ID, 0, eleven + 1),
            (Segs{seg(nine, nine + 600), seg(nine + 1200, eleven)}));
  // a range that touches nothing changes nothing
  ASSERT_FALSE(RemoveProjRange(*store, "desk", p.ID, eleven, eleven + 60));
  EXPECT_EQ(ProjectSegments(*store, p.ID, 0, eleven + 1).size(), 2u);

  // Removing all the time deletes the file rather than leaving an empty list. Removing again, with
  // no file, is no error.
  ASSERT_FALSE(RemoveProjRange(*store, "desk", p.ID, nine, eleven));
  EXPECT_FALSE(fs::exists(timeFile(p.ID)));
  EXPECT_TRUE(ProjectSegments(*store, p.ID, 0, eleven + 1).empty());
  EXPECT_FALSE(RemoveProjRange(*store, "desk", p.ID, nine, eleven));
}

TEST_F(ProjectsTest, OfficeProjectWritesHomeTime) {
  auto laptop = open("Laptop");
  int64_t nine = at(2024, 3, 12, 9), ten = at(2024, 3, 12, 10);
  // Office time is written as "home" segments into this PC's own segments, beside its live time,
  // not into a project file.
  ASSERT_FALSE(AddProjSegs(*store, "office", {seg(nine, ten)}));
  ASSERT_FALSE(store->AddSegs("desk", {seg(ten, ten + 1800, kSrcLive)}));
  EXPECT_FALSE(fs::exists(timeFile("office")));
  EXPECT_EQ(store->Segments("desk", nine, ten + 3600),
            (Segs{seg(nine, ten, kSrcHome), seg(ten, ten + 1800, kSrcLive)}));

  // home time under another PC's live time is not project time
  ASSERT_FALSE(laptop->AddSegs("laptop", {seg(nine + 1800, ten, kSrcLive)}));
  // The laptop's live time from nine + 1800 to ten hides that half of desk's home time, leaving
  // nine to nine + 1800.
  EXPECT_EQ(ProjectSegments(*store, "office", 0, ten + 3600),
            (Segs{seg(nine, nine + 1800, kSrcHome)}));

  // removing office time cuts only "home" time
  ASSERT_FALSE(RemoveProjRange(*store, "desk", "office", nine, ten + 3600));
  EXPECT_EQ(store->Segments("desk", nine, ten + 3600), (Segs{seg(ten, ten + 1800, kSrcLive)}));
  EXPECT_TRUE(ProjectSegments(*store, "office", 0, ten + 3600).empty());
}

TEST_F(ProjectsTest, RunningSegmentsOfThisAndOtherPCs) {
  Project p = create(named("Web"));
  Project q = create(named("Other"));
  auto laptop = open("Laptop");
  int64_t nine = at(2024, 3, 12, 9);
  ASSERT_FALSE(AddProjSegs(*laptop, p.ID, {seg(nine - 7200, nine - 3600)}));
  // writeCurrent records the laptop's running segment for p, from nine to nine + 1800.
  ASSERT_FALSE(laptop->writeCurrent(nine, nine + 1800, p.ID));

  struct Case {
    int64_t now;
    Segs want;
  };
  // Another PC's running segment counts while now is less than 600 s past its end: 599 s still
  // shows it, and 600 s drops it, leaving only the saved hour.
  Case cases[] = {
      {nine + 1800 + 300, {seg(nine - 7200, nine - 3600), seg(nine, nine + 1800)}},
      {nine + 1800 + 599, {seg(nine - 7200, nine - 3600), seg(nine, nine + 1800)}},
      {nine + 1800 + 600, {seg(nine - 7200, nine - 3600)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectSegments(*store, p.ID, 0, nine + 86400, c.now), c.want) << c.now - nine;
  }
  // clipped to the range asked for
  EXPECT_EQ(ProjectSegments(*store, p.ID, nine + 600, nine + 1200, nine + 1800),
            (Segs{seg(nine + 600, nine + 1200)}));
  EXPECT_TRUE(ProjectSegments(*store, q.ID, 0, nine + 86400, nine + 1800).empty());

  // this PC's running segment comes from the tracker's reader, whatever its age
  store->setLiveProjFn(
      [&] { return std::make_pair(q.ID, std::optional<Seg>(seg(nine + 3600, nine + 7200))); });
  EXPECT_EQ(ProjectSegments(*store, q.ID, 0, nine + 86400, nine + 86400),
            (Segs{seg(nine + 3600, nine + 7200)}));
  // p still has two: the laptop's saved hour and its running segment.
  EXPECT_EQ(ProjectSegments(*store, p.ID, 0, nine + 86400, nine + 1800).size(), 2u);

  // Each project id maps to its segments. The fourth argument decides whether "office" is
  // included.
  auto all = AllProjectSegments(*store, 0, nine + 86400, true, nine + 1800);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all[q.ID], (Segs{seg(nine + 3600, nine + 7200)}));
  EXPECT_EQ(all[p.ID].size(), 2u);
  ASSERT_FALSE(AddProjSegs(*store, "office", {seg(nine - 600, nine)}));
  EXPECT_EQ(AllProjectSegments(*store, 0, nine + 86400, false, nine + 1800).count("office"), 0u);
  EXPECT_EQ(AllProjectSegments(*store, 0, nine + 86400, true, nine + 1800)["office"],
            (Segs{seg(nine - 600, nine, kSrcHome)}));
}

TEST_F(ProjectsTest, PendingTimeOfTrackersCounts) {
  Project p = create(named("Web"));
  int64_t nine = at(2024, 3, 12, 9);
  // this PC: from its tracker; another PC: from its pending.json
  store->setPendingFn([&] {
    // The pending segment with an empty project id belongs to no project and does not count.
    return Segs{Seg{nine, nine + 600, kSrcLive, p.ID}, Seg{nine + 900, nine + 1200, kSrcLive, ""}};
  });
  auto laptop = open("Laptop");
  // Another PC's pending segments are read from pcs/<pc>/pending.json in the shared folder.
  test::writeFile(
      tmp / "data" / "pcs" / "laptop" / "pending.json",
      dumpJSON(segFileToJson("laptop", {Seg{nine + 3600, nine + 4200, kSrcLive, p.ID}}), 1));
  EXPECT_EQ(ProjectSegments(*store, p.ID, 0, nine + 86400, nine + 7200),
            (Segs{seg(nine, nine + 600), seg(nine + 3600, nine + 4200)}));
}

TEST_F(ProjectsTest, IdsThatAreNoPlainNameHaveNoTime) {
  int64_t nine = at(2024, 3, 12, 9);
  auto before = snapshotTree(tmp.path());
  // None of these is a plain file name: adding and removing quietly do nothing, reading gives
  // nothing, and deleting reports an error.
  for (const char* id : {"../x", "..", ".", "", "a/b", "a\\b"}) {
    EXPECT_FALSE(AddProjSegs(*store, id, {seg(nine, nine + 3600)})) << id;
    EXPECT_FALSE(RemoveProjRange(*store, "desk", id, 0, nine * 2)) << id;
    EXPECT_TRUE(ProjectSegments(*store, id, 0, nine * 2).empty()) << id;
    EXPECT_TRUE(DeleteProject(*store, id)) << id;
  }
  EXPECT_EQ(snapshotTree(tmp.path()), before);
  // an outside file named like the traversal stays unread
  writeFile(tmp / "data" / "pcs" / "desk" / "x.json",
            dumpJSON(segFileToJson("desk", {seg(nine, nine + 3600)}), 1));
  EXPECT_TRUE(ProjectSegments(*store, "../x", 0, nine * 2).empty());
}

// --- totals ------------------------------------------------------------------------

TEST(ProjectStat, Amounts) {
  struct Case {
    double rate;
    int64_t secs;
    double amount;
  };
  // The amount is the hourly rate times hours, rounded to hundredths: 250 × 1.5 h = 375, 100 × 18
  // s = 100 × 0.005 = 0.5, and 333.333 × 1 h = 333.33.
  Case cases[] = {
      {250, 90 * 60, 375},
      {333.333, 3600, 333.33},
      {0, 36000, 0},
      {100, 18, 0.5},
      {100, 0, 0},
      {1, 18, 0.01},  // 0.5 hundredths round away from zero
      // 850 × 261 s is 61.625 in decimals, but the double product lands just
      // under the half: the page rounds with the same operations and agrees
      {850, 261, 61.62},
  };
  int64_t start = at(2024, 3, 12, 8);
  for (const Case& c : cases) {
    Project p;
    p.Rate = c.rate;
    Segs segs;
    // A zero duration is tested with no segment at all.
    if (c.secs) segs.push_back(seg(start, start + c.secs));
    EXPECT_DOUBLE_EQ(projectStat(p, segs, start, "").Amount, c.amount) << c.rate << " " << c.secs;
    // projectStat and projectAmount must agree.
    EXPECT_DOUBLE_EQ(projectAmount(p, c.secs), c.amount) << c.rate << " " << c.secs;
  }
}

TEST(ProjectStat, DaysAndPeriods) {
  struct Case {
    const char* what;
    Segs segs;
    int64_t now;
    int days;
    int64_t today, week, month;
  };
  // 2024-03-10 is a Sunday, 2024-03-11 a Monday; 2024-03-31 has 23 hours
  Segs everyDay;
  for (int d = 4; d <= 11; ++d) everyDay.push_back(seg(at(2024, 3, d, 9), at(2024, 3, d, 10)));
  Case cases[] = {
      {"over midnight",
       {seg(at(2024, 3, 12, 23), at(2024, 3, 13, 1))},
       at(2024, 3, 20),
       2,
       0,
       0,
       7200},
      {"up to midnight",
       {seg(at(2024, 3, 12, 22), at(2024, 3, 13))},
       at(2024, 3, 20),
       1,
       0,
       0,
       7200},
      {"on a Sunday", everyDay, at(2024, 3, 10, 20), 8, 3600, 7 * 3600, 8 * 3600},
      {"on a Monday", everyDay, at(2024, 3, 11, 20), 8, 3600, 3600, 8 * 3600},
      {"month boundary",
       {seg(at(2024, 3, 31, 22), at(2024, 4, 1, 2))},
       at(2024, 4, 1, 12),
       2,
       2 * 3600,
       2 * 3600,
       2 * 3600},
      {"DST day",
       {seg(at(2024, 3, 31, 0), at(2024, 4, 1, 0))},
       at(2024, 3, 31, 12),
       1,
       23 * 3600,
       23 * 3600,
       23 * 3600},
  };
  for (const Case& c : cases) {
    ProjectStat s = projectStat(Project{}, c.segs, c.now, "");
    EXPECT_EQ(s.Days, c.days) << c.what;
    EXPECT_EQ(s.TodaySecs, c.today) << c.what;
    EXPECT_EQ(s.WeekSecs, c.week) << c.what;
    EXPECT_EQ(s.MonthSecs, c.month) << c.what;
    EXPECT_EQ(s.TotalSecs, totalDur(c.segs)) << c.what;
    EXPECT_EQ(s.First, c.segs.front().S) << c.what;
    EXPECT_EQ(s.Last, c.segs.back().E) << c.what;
  }
  // With no segments First, Last and Days are all zero.
  ProjectStat none = projectStat(Project{}, {}, at(2024, 3, 12), "");
  EXPECT_EQ(none.First, 0);
  EXPECT_EQ(none.Last, 0);
  EXPECT_EQ(none.Days, 0);
}

TEST(ProjectStat, JsonKeysInOrder) {
  ProjectStat s;
  s.ID = "p0123456789";
  s.Name = "Web";
  s.Color = "#6d5bd0";
  s.Rate = 250;
  s.Currency = "Kč";
  s.Created = 1;
  s.TotalSecs = 5400;
  s.TodaySecs = 1;
  s.WeekSecs = 2;
  s.MonthSecs = 3;
  s.Amount = 375;
  s.First = 10;
  s.Last = 5410;
  s.Days = 1;
  s.Running = true;
  // Project fields come first, then the totals, then running and builtin.
  EXPECT_EQ(dumpJSON(recordToJson(s), -1),
            "{\"id\":\"p0123456789\",\"name\":\"Web\",\"color\":\"#6d5bd0\",\"rate\":250,"
            "\"currency\":\"Kč\",\"archived\":false,\"created\":1,\"totalSecs\":5400,"
            "\"todaySecs\":1,\"weekSecs\":2,\"monthSecs\":3,\"amount\":375,\"first\":10,"
            "\"last\":5410,\"days\":1,\"running\":true,\"builtin\":false}");
  Project back;
  // recordToJson<Project> writes only the Project part, which reads back as the project.
  Error e = readRecord(recordToJson<Project>(s), back);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(back, static_cast<const Project&>(s));
}

TEST_F(ProjectsTest, ProjectTableReadsWhatItWritesAndNamesAWrongField) {
  Project p;
  p.ID = "p0123456789";
  p.Name = "Web";
  p.Color = "#6d5bd0";
  p.Rate = 250.5;
  p.Currency = "Kč";
  p.Archived = true;
  p.Created = 1712345678;
  const std::string text =
      "{\n \"id\": \"p0123456789\",\n \"name\": \"Web\",\n \"color\": \"#6d5bd0\",\n"
      " \"rate\": 250.5,\n \"currency\": \"Kč\",\n \"archived\": true,\n \"created\": "
      "1712345678\n}";
  EXPECT_EQ(dumpJSON(recordToJson(p), 1), text);
  Project back;
  ASSERT_FALSE(readRecord(Json::parse(text), back));
  EXPECT_EQ(back, p);

  Project wrong;
  // The wrong type is named in the error, yet reading goes on: "name", after the bad field, is
  // still read, and Rate keeps its default 0.
  EXPECT_EQ(readRecord(Json::parse(R"({"rate": "250", "name": "Web"})"), wrong).message(),
            "json: cannot unmarshal string into field \"rate\" of type number");
  EXPECT_EQ(wrong.Name, "Web");
  EXPECT_EQ(wrong.Rate, 0);
}

TEST_F(ProjectsTest, SelectProjectChecksModeAndProject) {
  Project web = create(named("Web"));
  Project old = create(named("Old"));
  old.Archived = true;
  ASSERT_TRUE(SaveProject(*store, old));

  // office mode refuses every start, also an empty one, and changes nothing
  auto before = snapshotTree(tmp.path());
  for (const std::string& id : {web.ID, std::string()}) {
    Error e = SelectProject(*store, id);
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e.message(), "Projekty jsou jen při vypnutém Office mode (Nastavení → Obecné)");
  }
  EXPECT_EQ(snapshotTree(tmp.path()), before);

  // Switching this PC to "projects" mode allows selection.
  ASSERT_TRUE(store->UpdatePCSettings([](LocalFile& f) { f.PC.Mode = "projects"; }));
  struct Case {
    std::string id;
    const char* error;
  };
  const Case refused[] = {{"pnope000000", "Projekt nenalezen"},
                          {old.ID, "Projekt je archivovaný"},
                          {"../x", "Projekt nenalezen"}};
  for (const Case& c : refused) {
    Error e = SelectProject(*store, c.id);
    ASSERT_TRUE(e) << c.id;
    EXPECT_EQ(e.message(), c.error);
    // A refusal leaves the remembered project empty.
    EXPECT_EQ(store->GetPCSettings().LastProject, "");
  }
  setLang("en");
  EXPECT_EQ(SelectProject(*store, old.ID).message(), "The project is archived");

  // a good start is remembered as this PC's last project; stopping is no start
  ASSERT_FALSE(SelectProject(*store, web.ID));
  EXPECT_EQ(store->GetPCSettings().LastProject, web.ID);
  ASSERT_FALSE(SelectProject(*store, ""));
  EXPECT_EQ(store->GetPCSettings().LastProject, web.ID);
  // The built-in office project can be selected and is remembered too.
  ASSERT_FALSE(SelectProject(*store, kOfficeProject));
  EXPECT_EQ(store->GetPCSettings().LastProject, kOfficeProject);
}

TEST_F(ProjectsTest, StatsOrderOfficeFirstThenNewestThenArchived) {
  // Saves a project with the given Created time, then archives it when asked.
  auto mk = [&](const char* name, int64_t created, bool archived) {
    Project in = named(name);
    in.Created = created;
    Project p = create(in);
    if (archived) {
      p.Archived = true;
      EXPECT_TRUE(SaveProject(*store, p));
    }
    return p;
  };
  mk("old archived", 100, true);
  mk("old", 200, false);
  mk("new archived", 400, true);
  Project mid = mk("mid", 300, false);
  mk("twin of mid", 300, false);

  int64_t now = at(2024, 3, 12, 12);
  ASSERT_FALSE(AddProjSegs(*store, mid.ID, {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 9))}));
  // time further ahead than one year is outside the window
  ASSERT_FALSE(AddProjSegs(*store, mid.ID, {seg(at(2025, 3, 13, 8), at(2025, 3, 13, 9))}));

  // The third argument names the running project: only mid is marked Running.
  auto stats = ProjectStats(*store, now, mid.ID);
  std::vector<std::string> order;
  for (const ProjectStat& s : stats) order.push_back(s.Name);
  // The built-in comes first, then active projects newest-created first, then archived ones newest
  // first. The two projects with Created 300 keep the order they were made in.
  EXPECT_EQ(order, (std::vector<std::string>{"Práce (Office)", "mid", "twin of mid", "old",
                                             "new archived", "old archived"}));
  EXPECT_TRUE(stats[0].Builtin);
  EXPECT_EQ(stats[0].TotalSecs, 0);
  EXPECT_FALSE(stats[1].Builtin);
  EXPECT_TRUE(stats[1].Running);
  // Only today's 8 to 9 hour counts, so TotalSecs is 3600, the same as TodaySecs.
  EXPECT_EQ(stats[1].TotalSecs, 3600);
  EXPECT_EQ(stats[1].TodaySecs, 3600);
  for (size_t i = 2; i < stats.size(); ++i) EXPECT_FALSE(stats[i].Running) << i;
}

}  // namespace
}  // namespace tallox
