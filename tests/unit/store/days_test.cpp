/*
 * Tests the store's day editing on a shared data folder in a fresh temporary directory, with a
 * store opened as the PC "Desk", whose folder is "desk". The tests cover replacing a day's stored
 * segments, saving a day from minute rows with validation, and writing, joining and listing
 * per-day notes and edited marks. An optional live function supplies a running segment. Segments
 * reports that segment together with the stored ones, and the fixture's storedDay hides it.
 * Expected results are built with test::at local times, and files are checked both through the
 * store and directly on disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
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

// Builds a segment with an explicit source string, such as "live", "manual", "import" or "home",
// and an empty fourth field, so expected lists can say which source each piece must keep.
Seg seg(int64_t s, int64_t e, const std::string& src) {
  return Seg{s, e, src, {}};
}

// Each test gets its own TempDir and a store opened in SetUp. TearDown unsets TALLOX_PC so the
// name chosen by the last open call does not reach other tests.
class DaysTest : public ::testing::Test {
 protected:
  void SetUp() override { store = open("Desk"); }
  void TearDown() override { unsetenv("TALLOX_PC"); }

  // A store of the shared data folder as the PC with that name opens it.
  std::unique_ptr<Store> open(const std::string& name) {
    // The PC name travels through the environment and is set before newStore. Each call overwrites
    // it, so stores opened one after another get their own names and local folders.
    setenv("TALLOX_PC", name.c_str(), 1);
    auto st = newStore((tmp / "data").string(), (tmp / ("local-" + name)).string());
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value. On failure the caller gets nullptr.
    EXPECT_TRUE(st) << st.error().message();
    return st ? std::move(*st) : nullptr;
  }
  // The folder name is lowercase while the store was opened as "Desk"; every path check in these
  // tests relies on that.
  fs::path pcFolder(const std::string& pc = "desk") { return tmp / "data" / "pcs" / pc; }
  fs::path daysFile(const std::string& month, const std::string& pc = "desk") {
    return pcFolder(pc) / ("days-" + month + ".json");
  }
  // The stored segments of the day 2024-03-12, without the open one.
  Segs storedDay() {
    // Clearing the live function makes Segments return only what is stored. Afterwards the
    // fixture's own copy is put back, so a test that set live keeps its running segment.
    store->setLiveFn({});
    Segs s = store->Segments(store->pc(), day, dayEnd);
    store->setLiveFn(live);
    return s;
  }

  TempDir tmp;
  std::unique_ptr<Store> store;
  // day and dayEnd are consecutive local midnights, the half-open range that SetDaySegments and
  // Segments take for 2024-03-12.
  int64_t day = at(2024, 3, 12);
  int64_t dayEnd = at(2024, 3, 13);
  LiveFn live;
};

// --- manual day edits ----------------------------------------------------------

TEST_F(DaysTest, AddingTimeBeforeRecordedKeepsRecordedSource) {
  // Recorded 8:00–16:00 live. The manual row 7:00–16:00 below covers it, so only the uncovered
  // hour 7:00–8:00 is new and becomes manual.
  ASSERT_FALSE(store->AddSegs("desk", {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 16), "live")}));

  ASSERT_FALSE(store->SetDaySegments("desk", day, dayEnd,
                                     {seg(at(2024, 3, 12, 7), at(2024, 3, 12, 16), "manual")}, {}));
  EXPECT_EQ(storedDay(), (Segs{seg(at(2024, 3, 12, 7), at(2024, 3, 12, 8), "manual"),
                               seg(at(2024, 3, 12, 8), at(2024, 3, 12, 16), "live")}));

  // cutting the day short removes the rest whatever its source
  ASSERT_FALSE(store->SetDaySegments("desk", day, dayEnd,
                                     {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "manual")}, {}));
  EXPECT_EQ(storedDay(), (Segs{seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "live")}));
}

TEST_F(DaysTest, RunningSegmentPassedAsKeepStaysLive) {
  // The running segment 15:00–16:00 is passed as keep, marking time the tracker still owns.
  Seg open = seg(at(2024, 3, 12, 15), at(2024, 3, 12, 16), "live");
  live = [open] { return std::optional<Seg>(open); };
  store->setLiveFn(live);
  ASSERT_FALSE(store->AddSegs("desk", {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 15), "live")}));

  // an earlier arrival: the recorded and the running time keep their source
  ASSERT_FALSE(store->SetDaySegments(
      "desk", day, dayEnd, {seg(at(2024, 3, 12, 7), at(2024, 3, 12, 16), "manual")}, open));
  // Stored data lacks the running hour, and Segments below joins the live 8:00–15:00 with the
  // running 15:00–16:00 into one 8:00–16:00.
  EXPECT_EQ(storedDay(), (Segs{seg(at(2024, 3, 12, 7), at(2024, 3, 12, 8), "manual"),
                               seg(at(2024, 3, 12, 8), at(2024, 3, 12, 15), "live")}));
  EXPECT_EQ(store->Segments("desk", day, dayEnd),
            (Segs{seg(at(2024, 3, 12, 7), at(2024, 3, 12, 8), "manual"),
                  seg(at(2024, 3, 12, 8), at(2024, 3, 12, 16), "live")}));

  // cut to the morning: the running hour is the tracker's and is not touched
  ASSERT_FALSE(store->SetDaySegments(
      "desk", day, dayEnd, {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "manual")}, open));
  // The stored part is cut to 8:00–12:00 and keeps its live source. The running hour survives
  // outside the rows and, no longer adjacent, appears as a separate piece.
  EXPECT_EQ(storedDay(), (Segs{seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "live")}));
  EXPECT_EQ(store->Segments("desk", day, dayEnd),
            (Segs{seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "live"), open}));
}

TEST_F(DaysTest, EmptyListKeepsOnlyTheRunningSegment) {
  Seg open = seg(at(2024, 3, 12, 15), at(2024, 3, 12, 16), "live");
  live = [open] { return std::optional<Seg>(open); };
  store->setLiveFn(live);
  Seg otherDay = seg(at(2024, 3, 13, 9), at(2024, 3, 13, 10), "live");
  ASSERT_FALSE(
      store->AddSegs("desk", {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "live"),
                              seg(at(2024, 3, 12, 13), at(2024, 3, 12, 14), "import"),
                              seg(at(2024, 3, 12, 14), at(2024, 3, 12, 15), "home"), otherDay}));

  // An empty row list removes every stored piece of the day whatever its source, leaves the next
  // day's segment alone and keeps the running one.
  ASSERT_FALSE(store->SetDaySegments("desk", day, dayEnd, {}, open));
  EXPECT_EQ(storedDay(), Segs{});
  EXPECT_EQ(store->Segments("desk", day, dayEnd), Segs{open});
  EXPECT_EQ(store->Segments("desk", dayEnd, at(2024, 3, 14)), Segs{otherDay});
}

// The page shows recorded edges in whole minutes; a saved day matches its rows
// to the minute. Joining two rows closes the seconds between them, and an edge
// that the row shows as a whole minute moves there, keeping its source.
TEST_F(DaysTest, RowsAlignToWholeMinutes) {
  // t gives local time on 2024-03-12 with optional seconds, so that edges off the minute can be
  // written.
  auto t = [](int h, int m, int s = 0) { return at(2024, 3, 12, h, m, s); };
  ASSERT_FALSE(store->AddSegs(
      "desk", {seg(t(8, 0, 35), t(10, 0, 25), "live"), seg(t(10, 1), t(12, 0), "live"),
               seg(t(13, 0, 40), t(14, 0, 10), "import")}));
  // shown as 8:00–10:00, 10:01–12:00 and 13:00–14:00; the first row now ends at 10:01
  ASSERT_FALSE(
      store->SetDaySegments("desk", day, dayEnd,
                            {seg(t(8, 0), t(10, 1), "manual"), seg(t(10, 1), t(12, 0), "manual"),
                             seg(t(13, 0), t(14, 0), "manual")},
                            {}));
  // Worked through: 8:00:35 is shown as 8:00 and moves there; 10:00:25 is shown as 10:00, but its
  // row now ends at 10:01, which joins it to 10:01–12:00, giving one live 8:00–12:00. The import
  // piece 13:00:40–14:00:10 becomes 13:00–14:00 and stays import.
  EXPECT_EQ(storedDay(), (Segs{seg(t(8, 0), t(12, 0), "live"), seg(t(13, 0), t(14, 0), "import")}));
  // saved again as shown, nothing changes any more
  ASSERT_FALSE(store->SetDaySegments(
      "desk", day, dayEnd, {seg(t(8, 0), t(12, 0), "manual"), seg(t(13, 0), t(14, 0), "manual")},
      {}));
  EXPECT_EQ(storedDay(), (Segs{seg(t(8, 0), t(12, 0), "live"), seg(t(13, 0), t(14, 0), "import")}));
}

TEST_F(DaysTest, ManualPiecesShorterThanAMinuteAreDropped) {
  struct Case {
    int64_t secs;
    Segs stored;
  };
  int64_t s = at(2024, 3, 12, 8);
  // 59 seconds is below the one-minute limit and is dropped; 60 seconds is kept as manual. Each
  // round first clears the day, so the cases do not see each other's pieces.
  Case cases[] = {{59, {}}, {60, {seg(s, s + 60, "manual")}}};
  for (const Case& c : cases) {
    ASSERT_FALSE(store->SetDaySegments("desk", day, dayEnd, {}, {}));
    ASSERT_FALSE(store->SetDaySegments("desk", day, dayEnd, {seg(s, s + c.secs, "manual")}, {}));
    EXPECT_EQ(storedDay(), c.stored) << c.secs;
  }
  // the 60 s piece made the month's file; removing it again deletes that file
  ASSERT_FALSE(store->SetDaySegments("desk", day, dayEnd, {}, {}));
  // The month's segment file is segs-YYYY-MM.json in the PC folder, and the test expects it gone
  // once its last piece is removed.
  EXPECT_FALSE(fs::exists(pcFolder() / "segs-2024-03.json"));
}

// --- saving a day as the user edited it ---------------------------------------------

TEST_F(DaysTest, SaveDayRefusesBadRowsAndDatesAndWritesNothing) {
  struct Case {
    const char* date;
    std::vector<DayRow> rows;
    const char* error;
  };
  // Rows are minutes from local midnight, and errors are shown as h:mm: 600 is 10:00, 90 is 1:30,
  // 1441 is 24:01, beyond the day's 1440. Messages are compared word for word.
  const Case cases[] = {
      {"2024-13-01", {}, "neplatné datum"},
      {"", {{60, 120}}, "neplatné datum"},
      {"2024-03-12", {{600, 600}}, "Neplatný úsek 10:00 – 10:00 (konec musí být po začátku)"},
      {"2024-03-12", {{90, 60}}, "Neplatný úsek 1:30 – 1:00 (konec musí být po začátku)"},
      // the first bad row wins, whatever follows
      {"2024-03-12",
       {{60, 120}, {-5, 90}, {0, 1441}},
       "Neplatný úsek -0:05 – 1:30 (konec musí být po začátku)"},
      {"2024-03-12", {{0, 1441}}, "Neplatný úsek 0:00 – 24:01 (konec musí být po začátku)"},
  };
  // A snapshot of the whole tree before and after shows that every refused save writes nothing,
  // not even a partial file.
  auto before = snapshotTree(tmp.path());
  for (const Case& c : cases) {
    Error e = store->SaveDay(c.date, c.rows, "note");
    ASSERT_TRUE(e) << c.error;
    EXPECT_EQ(e.message(), c.error);
  }
  EXPECT_EQ(snapshotTree(tmp.path()), before);
}

TEST_F(DaysTest, SaveDayWithTheSameTimesKeepsSourcesAndTheMark) {
  // recorded 8:00–12:00 imported and 13:00–16:30:20 live: the same times in
  // whole minutes are no change
  Segs recorded = {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "import"),
                   seg(at(2024, 3, 12, 13), at(2024, 3, 12, 16, 30, 20), "live")};
  ASSERT_FALSE(store->AddSegs("desk", recorded));
  // 480–720 is 8:00–12:00, and 990 is 16:30, which is how the live end at 16:30:20 is shown; so
  // these rows equal the recorded times.
  std::vector<DayRow> same = {{480, 720}, {780, 990}};

  // Leading and trailing whitespace is trimmed from the note. Unchanged times leave the sources as
  // they are and the day unmarked.
  ASSERT_FALSE(store->SaveDay("2024-03-12", same, "  Lékař \n"));
  EXPECT_EQ(storedDay(), recorded);
  EXPECT_EQ(store->DayInfos("desk", "2024-03")["2024-03-12"], (DayInfo{"Lékař", false}));

  // a day marked before stays marked
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-12", "", true));
  // A save without time changes does not clear an existing mark, while the note is still replaced.
  ASSERT_FALSE(store->SaveDay("2024-03-12", same, "jiná"));
  EXPECT_EQ(storedDay(), recorded);
  EXPECT_EQ(store->DayInfos("desk", "2024-03")["2024-03-12"], (DayInfo{"jiná", true}));
}

TEST_F(DaysTest, SaveDayWithChangedTimesReplacesThemAndMarksTheDay) {
  ASSERT_FALSE(store->AddSegs("desk", {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "import")}));

  // one minute earlier is a change: the new minute is manual, the rest keeps
  // its source
  ASSERT_FALSE(store->SaveDay("2024-03-12", {{479, 720}}, ""));
  EXPECT_EQ(storedDay(), (Segs{seg(at(2024, 3, 12, 7, 59), at(2024, 3, 12, 8), "manual"),
                               seg(at(2024, 3, 12, 8), at(2024, 3, 12, 12), "import")}));
  EXPECT_EQ(store->DayInfos("desk", "2024-03")["2024-03-12"], (DayInfo{"", true}));

  // 0–1440 is the whole day up to the next midnight, also on the 23-hour day
  // of the clock change
  ASSERT_FALSE(store->SaveDay("2024-03-31", {{0, 1440}}, "celý den"));
  Segs whole = store->Segments("desk", at(2024, 3, 30), at(2024, 4, 2));
  EXPECT_EQ(whole, (Segs{seg(at(2024, 3, 31), at(2024, 4, 1), "manual")}));
  EXPECT_EQ(whole[0].Dur(), 23 * 3600);

  // no rows: the day's time is gone, the mark stays
  ASSERT_FALSE(store->SaveDay("2024-03-12", {}, ""));
  EXPECT_EQ(storedDay(), Segs{});
  EXPECT_EQ(store->DayInfos("desk", "2024-03")["2024-03-12"], (DayInfo{"", true}));
}

TEST_F(DaysTest, SaveDayKeepsTheRunningPartOfTheOpenSegment) {
  // open since 23:00 the evening before, running now at 16:00
  Seg open = seg(at(2024, 3, 11, 23), at(2024, 3, 12, 16), "live");
  live = [open] { return std::optional<Seg>(open); };
  store->setLiveFn(live);

  // the rows say 7:00–16:00; the running part is 0:00–16:00 and stays the
  // tracker's, so nothing is written for the day's times but the mark
  ASSERT_FALSE(store->SaveDay("2024-03-12", {{420, 960}}, ""));
  EXPECT_EQ(storedDay(), Segs{});
  // Segments clips the running segment at the day's start, so the day shows 0:00–16:00.
  EXPECT_EQ(store->Segments("desk", day, dayEnd), (Segs{seg(day, at(2024, 3, 12, 16), "live")}));
  EXPECT_EQ(store->DayInfos("desk", "2024-03")["2024-03-12"], (DayInfo{"", false}));

  // a row after the running part is added as manual time
  ASSERT_FALSE(store->SaveDay("2024-03-12", {{1000, 1100}}, ""));
  EXPECT_EQ(storedDay(), (Segs{seg(at(2024, 3, 12, 16, 40), at(2024, 3, 12, 18, 20), "manual")}));
  EXPECT_EQ(store->DayInfos("desk", "2024-03")["2024-03-12"], (DayInfo{"", true}));
}

TEST_F(DaysTest, TwoSavesOfOneDayAtOnceEndWithOneOfThem) {
  const std::vector<DayRow> morning = {{480, 600}};
  const std::vector<DayRow> afternoon = {{720, 840}, {900, 960}};
  const Segs morningSegs = {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 10), "manual")};
  const Segs afternoonSegs = {seg(at(2024, 3, 12, 12), at(2024, 3, 12, 14), "manual"),
                              seg(at(2024, 3, 12, 15), at(2024, 3, 12, 16), "manual")};
  // Thirty rounds give the two threads many chances to interleave. Each round resets the day to
  // 5:00–6:00 "start", and the latch releases both saves at once.
  for (int round = 0; round < 30; ++round) {
    ASSERT_FALSE(store->SaveDay("2024-03-12", {{300, 360}}, "start"));
    std::latch go(2);
    Error a, b;
    std::thread t1([&] {
      go.arrive_and_wait();
      a = store->SaveDay("2024-03-12", morning, "morning");
    });
    std::thread t2([&] {
      go.arrive_and_wait();
      b = store->SaveDay("2024-03-12", afternoon, "afternoon");
    });
    t1.join();
    t2.join();
    ASSERT_FALSE(a) << a.message();
    ASSERT_FALSE(b) << b.message();
    Segs got = storedDay();
    std::string note = store->DayInfos("desk", "2024-03")["2024-03-12"].note;
    // the times and the note come from the same save
    if (note == "morning") {
      ASSERT_EQ(got, morningSegs) << "round " << round;
    } else {
      ASSERT_EQ(note, "afternoon");
      ASSERT_EQ(got, afternoonSegs) << "round " << round;
    }
  }
}

// --- notes and marks ---------------------------------------------------------------

TEST_F(DaysTest, SetDayInfoWritesSortedFileAndDeletesItWhenEmpty) {
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-20", "", true));
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-05", "Lékař", false));
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-12", "Služebka <Brno> & zpět", true));
  EXPECT_EQ(readFile(daysFile("2024-03")),
            "{\n"
            " \"2024-03-05\": {\n"
            "  \"note\": \"Lékař\"\n"
            " },\n"
            " \"2024-03-12\": {\n"
            "  \"note\": \"Služebka \\u003cBrno\\u003e \\u0026 zpět\",\n"
            "  \"edited\": true\n"
            " },\n"
            " \"2024-03-20\": {\n"
            "  \"edited\": true\n"
            " }\n"
            "}");
  EXPECT_EQ(store->DayInfos("desk", "2024-03"),
            (std::map<std::string, DayInfo>{{"2024-03-05", {"Lékař", false}},
                                            {"2024-03-12", {"Služebka <Brno> & zpět", true}},
                                            {"2024-03-20", {"", true}}}));

  // both fields are replaced
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-12", "", true));
  EXPECT_EQ(store->DayInfos("desk", "2024-03")["2024-03-12"], (DayInfo{"", true}));

  // The file stays while any date in it still has a note or a mark; clearing the last one deletes
  // it.
  for (const char* date : {"2024-03-05", "2024-03-12"}) {
    ASSERT_FALSE(store->SetDayInfo("desk", date, "", false));
    EXPECT_TRUE(fs::exists(daysFile("2024-03")));
  }
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-20", "", false));
  EXPECT_FALSE(fs::exists(daysFile("2024-03")));
  EXPECT_TRUE(store->DayInfos("desk", "2024-03").empty());
  // clearing a day of a month without a file is no error
  EXPECT_FALSE(store->SetDayInfo("desk", "2024-04-01", "", false));
}

TEST_F(DaysTest, ForeignNamesAndDatesWriteNothing) {
  auto before = snapshotTree(tmp.path());
  // A PC name that leaves the pcs folder returns no error yet writes nothing; a date shaped like a
  // path is refused with an error.
  EXPECT_FALSE(store->SetDayInfo("../desk", "2024-03-12", "x", true));
  EXPECT_FALSE(store->SetDaySegments("..", day, dayEnd,
                                     {seg(at(2024, 3, 12, 8), at(2024, 3, 12, 9), "manual")}, {}));
  Error e = store->SetDayInfo("desk", "../../x/2024", "x", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "neplatné datum");
  EXPECT_EQ(snapshotTree(tmp.path()), before);

  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-12", "x", true));
  // Reading through such names finds nothing, even though "desk" now has a note for that month.
  EXPECT_TRUE(store->DayInfos("../pcs/desk", "2024-03").empty());
  EXPECT_TRUE(store->DayInfos("desk", "../desk/days-2024-03").empty());
  EXPECT_TRUE(store->DayInfosScope("..", "2024-03").empty());
}

TEST_F(DaysTest, ScopeAllJoinsNotesInPCOrder) {
  auto zeta = open("Zeta");
  auto alpha = open("Alpha");
  struct Note {
    Store* st;
    const char* date;
    const char* note;
    bool edited;
  };
  Note notes[] = {
      {zeta.get(), "2024-03-01", "Dovolená", false},  // same note on two PCs
      {store.get(), "2024-03-01", "Dovolená", false},
      {zeta.get(), "2024-03-02", "Porada", false},  // different notes: this PC first, then by name
      {alpha.get(), "2024-03-02", "Školení", true},
      {store.get(), "2024-03-02", "Lékař", false},
      {alpha.get(), "2024-03-03", "Porada", false},  // contained in this PC's note
      {store.get(), "2024-03-03", "Porada s týmem", false},
      {store.get(), "2024-03-04", "", true},  // a mark alone
      {zeta.get(), "2024-03-04", "Servis", false},
  };
  for (const Note& n : notes) ASSERT_FALSE(n.st->SetDayInfo(n.st->pc(), n.date, n.note, n.edited));

  // Joining per date: an equal note appears once; different notes are ordered with this PC first,
  // then by PC name (Lékař · Školení · Porada); a note contained in this PC's note is dropped; the
  // day is marked if any PC marked it, so a mark alone plus another PC's note gives {"Servis",
  // true}.
  EXPECT_EQ(store->DayInfosScope("all", "2024-03"),
            (std::map<std::string, DayInfo>{
                {"2024-03-01", {"Dovolená", false}},
                {"2024-03-02", {"Lékař · Školení · Porada", true}},
                {"2024-03-03", {"Porada s týmem", false}},
                {"2024-03-04", {"Servis", true}},
            }));
  auto own = store->DayInfos("desk", "2024-03");
  // An empty scope and "this" both mean this PC, while a PC name gives that PC's notes as it reads
  // them itself.
  EXPECT_EQ(store->DayInfosScope("", "2024-03"), own);
  EXPECT_EQ(store->DayInfosScope("this", "2024-03"), own);
  EXPECT_EQ(store->DayInfosScope("zeta", "2024-03"), zeta->DayInfos("zeta", "2024-03"));
  EXPECT_TRUE(store->DayInfosScope("all", "2024-04").empty());
}

TEST_F(DaysTest, EditedDaysCoverWholeMonths) {
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-02-29", "", true));
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-01", "", true));
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-12", "note only", false));
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-31", "x", true));
  ASSERT_FALSE(store->SetDayInfo("desk", "2024-04-01", "", true));

  // Marked dates of every month the range touches are returned, not only those inside it. A note
  // without a mark does not count, and April is not touched by a March range.
  EXPECT_EQ(store->EditedDays("desk", day, dayEnd),
            (std::set<std::string>{"2024-03-01", "2024-03-31"}));
  EXPECT_EQ(store->EditedDays("desk", at(2024, 2, 29), at(2024, 3, 2)),
            (std::set<std::string>{"2024-02-29", "2024-03-01", "2024-03-31"}));
  EXPECT_TRUE(store->EditedDays("desk", at(2024, 5, 1), at(2024, 6, 1)).empty());
}

TEST_F(DaysTest, DamagedDaysFileIsKeptAsideOnNextWrite) {
  // Three damaged forms: cut-off JSON, a value that is not an object, and a mark that is not a
  // boolean. Each is read as empty.
  const char* damaged[] = {"{\"2024-03-01\": {\"note\": \"Lék", "{\"2024-03-01\": \"Lékař\"}",
                           "{\"2024-03-01\": {\"edited\": \"yes\"}}"};
  for (const char* content : damaged) {
    SCOPED_TRACE(content);
    // The folder is rebuilt for each case, so exactly one kept-aside copy can be counted per case.
    fs::remove_all(pcFolder());
    fs::create_directories(pcFolder());
    writeFile(daysFile("2024-03"), content);
    EXPECT_TRUE(store->DayInfos("desk", "2024-03").empty());
    EXPECT_TRUE(store->EditedDays("desk", day, dayEnd).empty());

    // The next write replaces the file with only the new entry and keeps the old content aside
    // once under a .damaged- name.
    ASSERT_FALSE(store->SetDayInfo("desk", "2024-03-12", "Nová", false));
    EXPECT_EQ(readFile(daysFile("2024-03")), "{\n \"2024-03-12\": {\n  \"note\": \"Nová\"\n }\n}");
    int kept = 0;
    for (const auto& e : fs::directory_iterator(pcFolder())) {
      if (e.path().filename().string().starts_with("days-2024-03.json.damaged-")) {
        ++kept;
        EXPECT_EQ(readFile(e.path()), content);
      }
    }
    EXPECT_EQ(kept, 1);
  }
}

}  // namespace
}  // namespace tallox
