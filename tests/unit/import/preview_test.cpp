// The import on a real store: the preview's day accounting and parts, the
// protocol file's lines, and scan, apply and remove with their guard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/i18n.h"
#include "core/json.h"
#include "import/import.h"
#include "store/store.h"
#include "support/desk_store.h"
#include "unit/import/events.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::EL;
using test::ev;
using test::KG;
using test::KP;
using test::U32;

// Wednesday 5 March 2025.
int64_t h(int hh, int mm, int ss = 0) {
  return at(2025, 3, 5, hh, mm, ss);
}

ImpSeg iv(int64_t s, int64_t e, std::string start = "start Windows",
          std::string end = "vypnutí Windows") {
  ImpSeg x;
  x.S = s;
  x.E = e;
  x.Src = kSrcImport;
  x.Start = std::move(start);
  x.End = std::move(end);
  return x;
}

Seg live(int64_t s, int64_t e) {
  return Seg{s, e, kSrcLive, ""};
}

// Plays the system's log.
class FakeSource final : public PowerEventSource {
 public:
  std::vector<RawEvent> events;
  Error error;
  EvtTime oldest;
  std::function<void()> onRead;  // runs inside every read
  std::atomic<int> reads{0};
  EvtTime since;

  PowerEvents readPowerEvents(EvtTime from) override {
    ++reads;
    since = from;
    if (onRead) onRead();
    return {events, error};
  }
  int64_t lastEventBetween(int64_t, int64_t) override { return 0; }
  EvtTime oldestEvent() override { return oldest; }
  LogWords words() const override {
    return {"import z protokolu Windows", "Nejdřív načti náhled z protokolu Windows"};
  }
};

class PreviewTest : public test::DeskStoreTest {
 protected:
  void SetUp() override {
    DeskStoreTest::SetUp();
    setClockNow(h(20, 0) * 1000);
  }
  void TearDown() override {
    resetClock();
    DeskStoreTest::TearDown();
  }
  std::string protocol() const { return test::readFile(tmp / "data/pcs/desk/import-protokol.txt"); }
};

// The imported interval 07:00–16:00 gives 32400 s found; the recorded 08:00–12:00 (14400 s) counts
// as existing, and the remaining 18000 s are new, as the two import pieces on either side of it.
TEST_F(PreviewTest, DayAccountingAgainstRecordedTime) {
  add({live(h(8, 0), h(12, 0))});
  ImportPreview p = previewImport(*st, {iv(h(7, 0), h(16, 0))}, at(2025, 3, 1));
  EXPECT_EQ(p.Segs, 1);
  EXPECT_EQ(p.FoundSecs, 32400);
  EXPECT_EQ(p.NewSecs, 18000);
  EXPECT_EQ(p.newSegs, (std::vector<Seg>{{h(7, 0), h(8, 0), kSrcImport, ""},
                                         {h(12, 0), h(16, 0), kSrcImport, ""}}));
  ASSERT_EQ(p.Days.size(), 1u);
  const ImportDay& d = p.Days[0];
  EXPECT_EQ(d.Date, "2025-03-05");
  // The label is the day in Czech short form, with the weekday abbreviation first.
  EXPECT_EQ(d.Label, "St 5. 3. 2025");
  EXPECT_EQ(d.Found, 32400);
  EXPECT_EQ(d.New, 18000);
  EXPECT_EQ(d.Existing, 14400);
  EXPECT_EQ(d.Parts, (std::vector<std::string>{"07:00–16:00  (start Windows → vypnutí Windows)"}));
}

// 22:00 to 01:30 is split at midnight into 7200 s on the 5th and 5400 s on the 6th, 12600 s in
// total. Each side's part names the midnight where the other end's event would stand.
TEST_F(PreviewTest, AcrossMidnight) {
  ImportPreview p = previewImport(
      *st, {iv(h(22, 0), at(2025, 3, 6, 1, 30), "start Windows", "uspání / hibernace")},
      at(2025, 3, 1));
  ASSERT_EQ(p.Days.size(), 2u);
  EXPECT_EQ(p.Days[0].Date, "2025-03-06");  // newest first
  EXPECT_EQ(p.Days[0].Found, 5400);
  EXPECT_EQ(p.Days[0].New, 5400);
  EXPECT_EQ(
      p.Days[0].Parts,
      (std::vector<std::string>{"0:00–01:30  (pokračuje z předchozího dne → uspání / hibernace)"}));
  EXPECT_EQ(p.Days[1].Date, "2025-03-05");
  EXPECT_EQ(p.Days[1].Found, 7200);
  EXPECT_EQ(p.Days[1].Parts,
            (std::vector<std::string>{"22:00–24:00  (start Windows → pokračuje přes půlnoc)"}));
  EXPECT_EQ(p.FoundSecs, 12600);
  EXPECT_EQ(p.NewSecs, 12600);

  // an interval ending exactly at midnight has no part on the next day; one
  // over two midnights has a whole day between (25 hours on 26 October 2025)
  p = previewImport(
      *st, {iv(h(23, 0), at(2025, 3, 6)), iv(at(2025, 10, 25, 23, 0), at(2025, 10, 27, 0, 30))},
      at(2025, 3, 1));
  // Days come newest first, so 27 October, 26 October, 25 October (one hour from 23:00) and 5
  // March. 6 March has no entry because that interval ends at its very start.
  ASSERT_EQ(p.Days.size(), 4u);
  EXPECT_EQ(p.Days[0].Date, "2025-10-27");
  EXPECT_EQ(p.Days[1].Date, "2025-10-26");
  EXPECT_EQ(p.Days[1].Found, 25 * 3600);
  EXPECT_EQ(p.Days[1].Parts,
            (std::vector<std::string>{
                "0:00–24:00  (pokračuje z předchozího dne → pokračuje přes půlnoc)"}));
  EXPECT_EQ(p.Days[3].Date, "2025-03-05");
  EXPECT_EQ(p.Days[3].Parts,
            (std::vector<std::string>{"23:00–24:00  (start Windows → pokračuje přes půlnoc)"}));
}

// Marking 5 March as edited is expected to return no error. Afterwards the whole 9 h found there
// count as existing and none as new, while 6 March's hour is still new.
TEST_F(PreviewTest, EditedDayGetsNothing) {
  ASSERT_FALSE(st->SetDayInfo("desk", "2025-03-05", "doma", true));
  ImportPreview p = previewImport(
      *st, {iv(h(7, 0), h(16, 0)), iv(at(2025, 3, 6, 7, 0), at(2025, 3, 6, 8, 0))}, at(2025, 3, 1));
  ASSERT_EQ(p.Days.size(), 2u);
  EXPECT_EQ(p.Days[1].Date, "2025-03-05");
  EXPECT_EQ(p.Days[1].New, 0);
  EXPECT_EQ(p.Days[1].Existing, 32400);
  EXPECT_EQ(p.Days[0].New, 3600);
  EXPECT_EQ(p.NewSecs, 3600);
}

// The gaps left are 08:00:00–08:00:59 (59 s) and 10:00–10:01 (60 s). Only the 60 s gap is added,
// so exactly a minute is enough. The dropped 59 s then count as existing: 14400 - 60.
TEST_F(PreviewTest, PiecesUnderAMinuteAreNotAdded) {
  // (two live segments this close would be stored as one)
  add({live(h(8, 0, 59), h(10, 0)), Seg{h(10, 1), h(12, 0), kSrcManual, ""}});
  ImportPreview p = previewImport(*st, {iv(h(8, 0), h(12, 0))}, at(2025, 3, 1));
  EXPECT_EQ(p.newSegs, (std::vector<Seg>{{h(10, 0), h(10, 1), kSrcImport, ""}}));
  EXPECT_EQ(p.NewSecs, 60);
  ASSERT_EQ(p.Days.size(), 1u);
  EXPECT_EQ(p.Days[0].Existing, 14400 - 60);
}

// With no intervals, days is written as null and there is no error key. The key order is fixed,
// and error comes last only when it is set.
TEST_F(PreviewTest, EmptyAndJson) {
  ImportPreview p = previewImport(*st, {}, at(2025, 3, 1));
  p.From = "2025-03-01";
  EXPECT_EQ(dumpJSON(recordToJson(p), -1),
            R"j({"from":"2025-03-01","logFrom":"","events":0,"segs":0,"foundSecs":0,)j"
            R"j("newSecs":0,"days":null})j");
  // From, LogFrom, Events and Error are set by hand here, so only their writing to JSON is
  // checked.
  p = previewImport(*st, {iv(h(7, 0), h(8, 0))}, at(2025, 3, 1));
  p.From = "2025-03-01";
  p.LogFrom = "2024-11-02";
  p.Events = 2;
  p.Error = "x";
  EXPECT_EQ(
      dumpJSON(recordToJson(p), -1),
      R"j({"from":"2025-03-01","logFrom":"2024-11-02","events":2,"segs":1,)j"
      R"j("foundSecs":3600,"newSecs":3600,"days":[{"date":"2025-03-05","label":"St 5. 3. 2025",)j"
      R"j("found":3600,"new":3600,"existing":0,)j"
      R"j("parts":["07:00–08:00  (start Windows → vypnutí Windows)"]}],"error":"x"})j");
}

// The events are given out of time order and come out sorted by time. Attributes are sorted by
// name; an empty value and an 81-character value are left out, while an 80-character one is kept.
// Segment ends are cut to minutes, but durations are rounded: 07:58:31–12:00 is 4:01:29, shown as
// 4:01, and 12:45–14:14:30 is 1:29:30, shown as 1:30.
TEST_F(PreviewTest, ProtocolLines) {
  const std::vector<RawEvent> events{
      ev(KP, 42, h(12, 0),
         {{"Reason", "7"},
          {"TargetState", "4"},
          {"Empty", ""},
          {"Long", std::string(81, 'x')},
          {"Max", std::string(80, 'y')}}),
      ev(KG, 12, h(7, 58, 31)),
      ev(U32, 1074, h(16, 30), {{"param7", "DESKTOP-7K2\\jan"}}),
      ev(EL, 6005, h(7, 59)),
      ev("kernel", 1, h(6, 0), {{"BOOT_ID", "7a110c5000000010000000000001ef0f"}}),
      ev("systemd-logind", 2, h(6, 30)),
  };
  // The first argument becomes the header's import name. The PC name, start day and read time
  // follow it, and every line ends in CRLF.
  const std::string text =
      protocolText("import z protokolu Windows", "desk", at(2025, 3, 1), h(20, 0, 5), events,
                   {iv(h(7, 58, 31), h(12, 0), "start Windows", "uspání / hibernace"),
                    iv(h(12, 45), h(14, 14, 30), "probuzení", "vypnutí / restart spuštěné")});
  EXPECT_EQ(
      text,
      "Tallox 1.2.0 – import z protokolu Windows, PC desk, od 2025-03-01, načteno "
      "2025-03-05 20:00:05\r\n"
      "\r\n"
      "=== Události (6) ===\r\n"
      "2025-03-05 06:00:00  ZAP  kernel                   1  start systému (nový boot)   "
      "[BOOT_ID=7a110c5000000010000000000001ef0f]\r\n"
      "2025-03-05 06:30:00  VYP  systemd-logind           2  vypnutí systému\r\n"
      "2025-03-05 07:58:31  ZAP  Kernel-General          12  start Windows\r\n"
      "2025-03-05 07:59:00  ZAP  EventLog              6005  start protokolu (start Windows)\r\n"
      "2025-03-05 12:00:00  VYP  Kernel-Power            42  uspání / hibernace   [Max=" +
          std::string(80, 'y') +
          " Reason=7 TargetState=4]\r\n"
          "2025-03-05 16:30:00  VYP  User32                1074  vypnutí / restart spuštěné"
          "   [param7=DESKTOP-7K2\\jan]\r\n"
          "\r\n"
          "=== Úseky (2) ===\r\n"
          "2025-03-05 07:58 – 2025-03-05 12:00    4:01  (start Windows → uspání / "
          "hibernace)\r\n"
          "2025-03-05 12:45 – 2025-03-05 14:14    1:30  (probuzení → vypnutí / restart "
          "spuštěné)\r\n");

  // an empty scan still has its header and both sections; a long provider
  // name is not cut
  EXPECT_EQ(protocolText("import ze systémového žurnálu", "Můj PC", at(2025, 3, 1), h(20, 0),
                         {ev("Microsoft-Windows-Power-Troubleshooter", 1, h(9, 0))}, {}),
            "Tallox 1.2.0 – import ze systémového žurnálu, PC Můj PC, od 2025-03-01, načteno "
            "2025-03-05 20:00:00\r\n\r\n=== Události (1) ===\r\n"
            "2025-03-05 09:00:00  ZAP  Power-Troubleshooter     1  návrat ze spánku\r\n"
            "\r\n=== Úseky (0) ===\r\n");
}

TEST_F(PreviewTest, ScanFrom) {
  EXPECT_EQ(importFrom("2025-03-01", h(12, 0)), at(2025, 3, 1));
  const int64_t may31 = at(2025, 5, 31, 10, 0);
  // three calendar months before 31 May is "31 February", that is 3 March
  for (const char* bad : {"", "2025-13-01", "2025-02-30", "1. 3. 2025", "2025-3-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(importFrom(bad, may31), at(2025, 3, 3));
  }
  // Three months before 15 January crosses the year boundary to 15 October 2024. A bad date falls
  // back the same way, and so does a date without leading zeros such as 2025-3-1.
  EXPECT_EQ(importFrom("", at(2025, 1, 15, 10, 0)), at(2024, 10, 15));
}

// The source gives a start at 07:00 and an end at 16:00, which make one 9 h segment. 4 h of it is
// already recorded, which leaves 18000 s new. Scan reads from the start of the chosen day, and
// LogFrom is the date of the oldest event.
TEST_F(PreviewTest, ScanWritesTheProtocolAndPreviews) {
  auto src = std::make_shared<FakeSource>();
  src->events = {ev(KG, 12, h(7, 0)), ev(KG, 13, h(16, 0))};
  src->oldest = EvtTime{at(2024, 11, 2, 0, 30), 0};
  add({live(h(8, 0), h(12, 0))});
  Importer imp(*st, src);
  auto p = imp.Scan(at(2025, 3, 1));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(src->since, (EvtTime{at(2025, 3, 1), 0}));
  EXPECT_EQ(p->From, "2025-03-01");
  EXPECT_EQ(p->LogFrom, "2024-11-02");
  EXPECT_EQ(p->Events, 2);
  EXPECT_EQ(p->Segs, 1);
  EXPECT_EQ(p->NewSecs, 18000);
  const std::string text = protocol();
  // rfind at position 0 checks the header as a prefix; the last digit of the seconds is not
  // pinned.
  EXPECT_EQ(text.rfind("Tallox 1.2.0 – import z protokolu Windows, PC desk, od 2025-03-01, "
                       "načteno 2025-03-05 20:00:0",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("=== Úseky (1) ===\r\n2025-03-05 07:00 – 2025-03-05 16:00    9:00"),
            std::string::npos);
  // The protocol file must exist after the scan with permission bits 0644.
  struct stat sb {};
  ASSERT_EQ(::stat((tmp / "data/pcs/desk/import-protokol.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);

  // nothing since the day: no days, and the protocol says so
  src->events.clear();
  // A default EvtTime as the oldest event leaves LogFrom empty.
  src->oldest = EvtTime{};
  p = imp.Scan(at(2025, 3, 1));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Events, 0);
  EXPECT_EQ(p->Segs, 0);
  EXPECT_TRUE(p->Days.empty());
  EXPECT_EQ(p->LogFrom, "");
  EXPECT_NE(protocol().find("=== Události (0) ===\r\n\r\n=== Úseky (0) ===\r\n"),
            std::string::npos);
}

TEST_F(PreviewTest, ApplyTwiceAndRemove) {
  auto src = std::make_shared<FakeSource>();
  src->events = {ev(KG, 12, h(7, 0)), ev(KG, 13, h(16, 0))};
  add({live(h(8, 0), h(12, 0))});
  Importer imp(*st, src);

  // Apply before any Scan fails with the source's second word, and Remove with nothing imported
  // succeeds with a count of 0.
  auto none = imp.Apply();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Nejdřív načti náhled z protokolu Windows");
  auto removed = imp.Remove();
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0);

  ASSERT_TRUE(imp.Scan(at(2025, 3, 1)));
  // the log gained an evening since the preview: apply reads it afresh
  src->events.push_back(ev(KG, 12, h(18, 0)));
  src->events.push_back(ev(KG, 13, h(19, 0)));
  // The read count is taken after the scan, so the check below shows that Apply reads the source
  // exactly once more instead of reusing the preview's segments.
  const int reads = src->reads;
  auto applied = imp.Apply();
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(src->reads, reads + 1);
  // The two earlier pieces (18000 s) plus the evening hour 18:00–19:00 (3600 s) make three
  // segments. The live segment in the store stays untouched between them.
  EXPECT_EQ(applied->secs, 18000 + 3600);
  EXPECT_EQ(applied->segs, 3);
  EXPECT_EQ(st->Segments("desk", h(0, 0), h(23, 0)), (Segs{{h(7, 0), h(8, 0), kSrcImport, ""},
                                                           {h(8, 0), h(12, 0), kSrcLive, ""},
                                                           {h(12, 0), h(16, 0), kSrcImport, ""},
                                                           {h(18, 0), h(19, 0), kSrcImport, ""}}));

  // A successful Apply uses up the preview, so a second Apply needs a new Scan.
  auto again = imp.Apply();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Nejdřív načti náhled z protokolu Windows");

  // a new preview finds nothing left to add
  auto p = imp.Scan(at(2025, 3, 1));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->NewSecs, 0);
  // The applied segments now count as existing, so on the day found equals existing.
  EXPECT_EQ(p->Days.at(0).Existing, p->Days.at(0).Found);

  removed = imp.Remove();
  ASSERT_TRUE(removed);
  // Remove deletes the three imported segments and leaves only the live one.
  EXPECT_EQ(*removed, 3);
  EXPECT_EQ(st->Segments("desk", h(0, 0), h(23, 0)), (Segs{live(h(8, 0), h(12, 0))}));
}

// A source error does not make Scan fail; it is stored as the preview's Error. The event that came
// with it is not counted, no protocol file is written, and Apply then fails with that same
// message.
TEST_F(PreviewTest, LogErrors) {
  auto src = std::make_shared<FakeSource>();
  src->events = {ev(KG, 12, h(7, 0))};
  src->error = Error("Systémový žurnál nejde přečíst: sd_journal_next: Bad message");
  Importer imp(*st, src);
  auto p = imp.Scan(at(2025, 3, 1));
  ASSERT_TRUE(p) << "a log error is the preview's, not the request's";
  EXPECT_EQ(p->Error, "Systémový žurnál nejde přečíst: sd_journal_next: Bad message");
  EXPECT_EQ(p->From, "2025-03-01");
  EXPECT_EQ(p->Segs, 0);
  EXPECT_EQ(
      dumpJSON(recordToJson(*p), -1),
      R"j({"from":"2025-03-01","logFrom":"","events":0,"segs":0,"foundSecs":0,"newSecs":0,)j"
      R"j("days":null,"error":"Systémový žurnál nejde přečíst: sd_journal_next: Bad message"})j");
  EXPECT_FALSE(fs::exists(tmp / "data/pcs/desk/import-protokol.txt"));
  auto applied = imp.Apply();
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), p->Error);
}

// A second scan while one runs is refused; apply and remove are not held up.
TEST_F(PreviewTest, OneScanAtATime) {
  auto src = std::make_shared<FakeSource>();
  src->events = {ev(KG, 12, h(7, 0)), ev(KG, 13, h(16, 0))};
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  src->onRead = [&] {
    std::unique_lock<std::mutex> lk(mu);
    if (inside) return;  // only the first read waits
    inside = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  };
  Importer imp(*st, src);
  // first starts as a failure, so a scan thread that never assigned it would show "not run".
  Result<ImportPreview> first = fail("not run");
  std::thread t([&] { first = imp.Scan(at(2025, 3, 1)); });
  {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return inside; });
  }
  auto second = imp.Scan(at(2025, 3, 1));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Načítání už běží");
  // The refusal text follows the language set with setLang; resetLangForTest restores the default
  // before the other calls.
  setLang("en");
  EXPECT_EQ(imp.Scan(at(2025, 3, 1)).error().message(), "Loading is already running");
  resetLangForTest();
  auto removed = imp.Remove();
  EXPECT_TRUE(removed);
  {
    std::lock_guard<std::mutex> lk(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->NewSecs, 32400);
  // Because inside is already true, this scan's read does not wait. Its success shows that the
  // finished first scan let go of the guard.
  EXPECT_TRUE(imp.Scan(at(2025, 3, 1))) << "the guard is released";
}

// A year of work imported over a store that has some of it: the accounting
// adds up, and what would be added never covers recorded or edited time.
TEST_F(PreviewTest, AYearAddsUp) {
  // The loop covers the weekdays from 1 March 2024 to 28 February 2025 (weekday 0 and 6 are
  // skipped). Each day gets a start at 07:00 plus one minute per day of the month, a sleep
  // reported as 12:00–12:30, and an end at 16:00 plus two minutes per month.
  std::vector<RawEvent> events;
  Segs recorded;
  for (LocalDate d{2024, 3, 1}; d < LocalDate{2025, 3, 1}; d = addDaysTo(d, 1)) {
    const int64_t m = dayStartOf(d);
    if (weekdayOf(m) == 0 || weekdayOf(m) == 6) continue;
    events.push_back(ev(KG, 12, m + 7 * 3600 + d.day * 60));
    events.push_back(ev(KP, 42, m + 12 * 3600));
    events.push_back(ev(test::PT, 1, m + 12 * 3600 + 1900,
                        {{"SleepTime", test::winTime(m + 12 * 3600)},
                         {"WakeTime", test::winTime(m + 12 * 3600 + 1800)}}));
    events.push_back(ev(KG, 13, m + 16 * 3600 + d.month * 120));
    // Every fourth day of the month has 09:00–11:00:30 recorded live, so part of the found time
    // there is existing.
    if (d.day % 4 == 0) recorded.push_back(live(m + 9 * 3600, m + 11 * 3600 + 30));
    // The 13th of each month is marked as edited, so nothing may be added on it.
    if (d.day == 13) {
      ASSERT_FALSE(st->SetDayInfo("desk", dateKey(d), "", true));
    }
  }
  add(recorded);
  // Reconstruction runs with now set to 2 March 2025, after the last day, so no interval is still
  // running.
  auto intervals = buildFromEventsDetailed(events, nullptr, at(2025, 3, 2));
  ImportPreview p = previewImport(*st, intervals, at(2024, 3, 1));
  int64_t found = 0, fresh = 0, existing = 0;
  for (const ImportDay& d : p.Days) {
    found += d.Found, fresh += d.New, existing += d.Existing;
    EXPECT_EQ(d.Found, d.New + d.Existing) << d.Date;
    if (d.Date.substr(8) == "13") {
      EXPECT_EQ(d.New, 0) << d.Date;
    }
  }
  EXPECT_EQ(found, p.FoundSecs);
  EXPECT_EQ(fresh, p.NewSecs);
  EXPECT_LT(p.NewSecs, p.FoundSecs);
  // Taking the new segments away from the recorded ones leaves the recorded ones unchanged, so the
  // two never overlap.
  EXPECT_TRUE(subtract(recorded, p.newSegs) == recorded) << "new time overlaps recorded time";
  EXPECT_EQ(totalDur(p.newSegs), p.NewSecs);
  // The newest day is Friday 28 February 2025, since the loop stops before 1 March.
  EXPECT_EQ(p.Days.front().Date, "2025-02-28");
}

}  // namespace
}  // namespace tallox
