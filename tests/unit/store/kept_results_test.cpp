// The results the store keeps between reads (a scope's stored time of a few
// months, the built-in project's totals) against the same figures worked out
// from the files directly: on a random history of three PCs with joins,
// cuts and sources close to each other, with running and pending time, before
// and after other processes change files, with and without the change-watch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/localtime.h"
#include "projects/projects.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::TempDir;
using test::writeFile;

// The three PCs whose history fill writes; the store under test runs as "desk", so scope "this"
// stands for desk's time, and the other two are read only from their files.
const char* const kPCs[] = {"desk", "lap", "home-pc"};

// Builds a shared data folder for three PCs, each written through its own store, then opens the
// store under test as desk; results the store keeps are compared with the same figures worked out
// directly from the files.
class KeptResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fill switches TALLOX_PC to each PC in turn, so it must run before the variable is set back
    // to desk for the tested store.
    fill();
    setenv("TALLOX_PC", "desk", 1);
    auto r = newStore(data(), (tmp / "local-desk").string());
    ASSERT_TRUE(r) << r.error().message();
    st = std::move(*r);
    // With no settle time, files written moments ago count as settled at once, so the second round
    // of reads can use kept results instead of reparsing.
    st->Cache().setSettleTime(0);
    // The lambda returns the member live at each call, so a test changes desk's running time by
    // assigning live, without reopening the store.
    st->setLiveFn([this] { return live; });
  }
  // Unset so the PC name does not leak into later tests.
  void TearDown() override { unsetenv("TALLOX_PC"); }

  std::string data() const { return (tmp / "data").string(); }
  fs::path pcDir(const std::string& pc) const { return tmp / "data" / "pcs" / pc; }

  // A random history from December to April: days with a few segments of
  // every source, gaps around the joining distances, segments across
  // midnight and across the turn of a month.
  void fill() {
    // A fixed seed gives the same history on every run, so a failing range can be reproduced.
    std::mt19937 rnd(20250417);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
    // Live appears three times in six, so about half the segments are live and a sixth each home,
    // manual and import.
    const char* sources[] = {kSrcLive, kSrcLive, kSrcLive, kSrcHome, kSrcManual, kSrcImport};
    // Gaps sit just below, at and above 60, 120 and 242 s, so neighbouring segments fall on both
    // sides of each distance the store may join across.
    const int gaps[] = {0, 30, 59, 60, 61, 119, 120, 121, 200, 241, 242, 243, 900, 3600};
    for (const char* pc : kPCs) {
      setenv("TALLOX_PC", pc, 1);
      auto r = newStore(data(), (tmp / ("local-" + std::string(pc))).string());
      ASSERT_TRUE(r);
      Segs list;
      // Days run from 1 December 2024 to 20 April 2025 inclusive, as the bound is exclusive.
      for (int64_t day = at(2024, 12, 1); day < at(2025, 4, 21); day = addDays(day, 1)) {
        // Values 0 to 2 of 0 to 9 skip about three days in ten.
        if (pick(0, 9) < 3) continue;
        // A start as late as 23:59 with a length of up to 300 minutes lets a day's segments run
        // past midnight.
        int64_t t = day + pick(0, 23) * 3600 + pick(0, 59) * 60;
        for (int n = pick(1, 4); n > 0; --n) {
          const int64_t len = pick(1, 300) * 60;
          list.push_back(Seg{t, t + len, sources[pick(0, 5)], {}});
          t += len + gaps[pick(0, 13)];
        }
      }
      // at the turn of a month and of a day, close to the others
      list.push_back(Seg{at(2025, 3, 31, 23, 50), at(2025, 4, 1, 0, 20), kSrcHome, {}});
      // Ends three minutes into 17 April, the day every running time below falls on.
      list.push_back(Seg{at(2025, 4, 16, 23, 58), at(2025, 4, 17, 0, 1), kSrcLive, {}});
      // stored time that the running time below joins (less than 120 s
      // before it), after a chain of joins
      const std::string me = pc;
      // Desk's segments end 80 s apart (6:58:40 to 7:00), and 7:58:20 ends 100 s before the live
      // time that starts at 8:00; 10:58:30 ends 90 s before the built-in project run starting at
      // 11:00.
      if (me == "desk") {
        list.push_back(Seg{at(2025, 4, 17, 6), at(2025, 4, 17, 6, 58, 40), kSrcLive, {}});
        list.push_back(Seg{at(2025, 4, 17, 7), at(2025, 4, 17, 7, 58, 20), kSrcLive, {}});
        list.push_back(Seg{at(2025, 4, 17, 10), at(2025, 4, 17, 10, 58, 30), kSrcHome, {}});
      } else if (me == "home-pc") {
        // Ends at 3:39, 60 s before home-pc's heartbeat start of noon minus 30000 s, which is
        // 3:40.
        list.push_back(Seg{at(2025, 4, 17, 2, 30), at(2025, 4, 17, 3, 39), kSrcHome, {}});
      } else {
        // Ends at 10:35:10, 90 s before lap's heartbeat start of noon minus 5000 s, which is
        // 10:36:40.
        list.push_back(Seg{at(2025, 4, 17, 9, 40), at(2025, 4, 17, 10, 35, 10), kSrcLive, {}});
      }
      // AddSegs returns an error that tests false on success; each PC stores its list through its
      // own store.
      ASSERT_FALSE((*r)->AddSegs(pc, list));
    }
    // another PC runs its office time, a third the built-in project; one has
    // time its tracker could not store yet
    const int64_t now = at(2025, 4, 17, 12);
    // Lap's heartbeat has no project, so pcTime counts 10:36:40 to 11:59:20 as live time.
    writeFile(pcDir("lap") / "current.json",
              dumpJSON(Json{{"start", now - 5000}, {"last", now - 40}, {"ver", "1.2.0"}}, 1));
    // Home-pc's heartbeat names the office project, so pcTime counts it as home time.
    writeFile(
        pcDir("home-pc") / "current.json",
        dumpJSON(
            Json{{"start", now - 30000}, {"last", now - 100}, {"ver", "1.2.0"}, {"proj", "office"}},
            1));
    // Lap's pending time: one plain live hour and one office segment across midnight, which pcTime
    // counts as home time.
    writeFile(pcDir("lap") / "pending.json",
              dumpJSON(Json{{"v", 1},
                            {"pc", "lap"},
                            {"segs", Json::array({Json{{"s", at(2025, 4, 16, 7)},
                                                       {"e", at(2025, 4, 16, 8)},
                                                       {"src", "live"}},
                                                  Json{{"s", at(2025, 4, 15, 23)},
                                                       {"e", at(2025, 4, 16, 1)},
                                                       {"src", "live"},
                                                       {"p", "office"}}})}},
                       1));
  }

  // One PC's time in [a, b) as the store's rules define it, from the files.
  Segs pcTime(const std::string& pc, int64_t a, int64_t b) {
    Segs out;
    auto clipInto = [&](Seg s) {
      s.S = std::max(s.S, a);
      s.E = std::min(s.E, b);
      if (s.S < s.E) out.push_back(std::move(s));
    };
    // The lower bound stops a range starting at 0, as the totals ask, from listing months back to
    // 1970; b - 1 keeps a range ending at a month start from reading that month.
    for (const std::string& key : monthKeysBetween(std::max<int64_t>(a, at(2024, 1, 1)), b - 1)) {
      // A missing month file yields nothing and is skipped, as after home-pc's April is removed.
      if (auto segs = readSegFile((pcDir(pc) / ("segs-" + key + ".json")).string())) {
        for (const Seg& s : *segs) clipInto(s);
      }
    }
    // Desk's running time comes from the fixture's live value; other PCs' comes from their
    // heartbeat file.
    if (pc == "desk") {
      if (live) clipInto(*live);
    } else {
      CurrentFile c = st->readCurrent(pc);
      c.valid = plausibleOpen(c);
      // A heartbeat with no project counts as live and one in office counts as home; any other
      // project is left out.
      if (c.valid && c.proj.empty()) clipInto(Seg{c.start, c.last, kSrcLive, {}});
      if (c.valid && c.proj == "office") clipInto(Seg{c.start, c.last, kSrcHome, {}});
      // Pending segments of other projects are dropped, and the kept ones lose their project so
      // they compare equal to stored segments.
      for (Seg p : st->PendingSegs(pc)) {
        if (!p.P.empty() && p.P != "office") continue;
        p.Src = p.P.empty() ? kSrcLive : kSrcHome;
        p.P.clear();
        clipInto(p);
      }
    }
    return normalize(out);
  }
  Segs scopeTime(const std::string& scope, int64_t a, int64_t b) {
    // Any scope but "all" is a single PC, and "this" maps to desk.
    if (scope != "all") return pcTime(scope == "this" ? "desk" : scope, a, b);
    Segs all;
    // The PC folders are listed each time, so a PC created by a later change is included.
    for (const auto& entry : fs::directory_iterator(tmp / "data" / "pcs")) {
      Segs one = pcTime(entry.path().filename().string(), a, b);
      all.insert(all.end(), one.begin(), one.end());
    }
    return normalize(all);
  }

  // Every range of a few months the answers ask for, around `now`, in every
  // scope; then the built-in project's totals.
  void expectSameAsFromTheFiles(int64_t now, const std::string& why) {
    const int64_t month = startOfMonth(now), today = dayStart(now);
    struct Range {
      const char* what;
      int64_t a, b;
    };
    const std::vector<Range> ranges{
        {"this month", month, addMonths(month, 1)},
        {"the summary", addMonths(month, -1), now + 1},
        {"last month", addMonths(month, -1), month},
        {"today", today, now + 1},
        {"ten days across a turn of the month", addDays(month, -5), addDays(month, 5)},
    };
    // Each set is asked both inside a reading, where the watch is trusted, and outside one, where
    // every file is checked; the second round reads what the first one left kept.
    for (bool inReading : {true, false}) {
      for (int round = 0; round < 2; ++round) {
        std::optional<Store::Reading> reading;
        // The reading lives for one round only, since the optional is recreated on each pass.
        if (inReading) reading.emplace(*st);
        for (const char* scope : {"this", "all", "lap", "home-pc"}) {
          for (const Range& r : ranges) {
            SCOPED_TRACE(why + ", " + r.what + ", scope " + scope +
                         (inReading ? ", watched" : ", checked") + ", round " +
                         std::to_string(round));
            EXPECT_EQ(st->SegmentsScope(scope, r.a, r.b), scopeTime(scope, r.a, r.b));
          }
        }
        SCOPED_TRACE(why + ": the built-in project's totals");
        LocalTime t = localTime(now);
        // Built from local fields, the end is the same wall-clock time a year later, so the totals
        // see every home segment, including ones still running.
        const int64_t end =
            localInstant(t.date.year + 1, t.date.month, t.date.day, t.hour, t.minute, t.second);
        Segs home;
        for (const Seg& s : scopeTime("all", 0, end)) {
          if (s.Src == kSrcHome) home.push_back(s);
        }
        // The first entry of ProjectStats is compared with the built-in project's figures computed
        // from the home time alone.
        EXPECT_EQ(ProjectStats(*st, now, "").front(), projectStat(officeProject(), home, now, ""));
      }
    }
  }

  TempDir tmp;
  std::unique_ptr<Store> st;
  // Desk's running segment as the live function reports it; empty when nothing runs.
  std::optional<Seg> live;
};

TEST_F(KeptResultsTest, AgreeWithTheFilesWheneverAsked) {
  struct Moment {
    const char* what;
    int64_t now;
    std::optional<Seg> live;
  };
  const int64_t noon = at(2025, 4, 17, 12);
  const std::vector<Moment> moments{
      {"noon, running since the morning", noon, Seg{at(2025, 4, 17, 8), noon, kSrcLive, {}}},
      {"noon, the built-in project running", noon, Seg{at(2025, 4, 17, 11), noon, kSrcHome, {}}},
      {"noon, nothing running", noon, std::nullopt},
      {"running since last night", noon, Seg{at(2025, 4, 16, 22), noon, kSrcLive, {}}},
      {"a minute after midnight", at(2025, 4, 17, 0, 1),
       Seg{at(2025, 4, 17, 0, 0, 30), at(2025, 4, 17, 0, 1), kSrcLive, {}}},
      {"at the turn of the month", at(2025, 4, 1, 0, 0, 30), std::nullopt},
      {"the night the clock moves", at(2025, 3, 30, 3, 30),
       Seg{at(2025, 3, 30, 1), at(2025, 3, 30, 3, 30), kSrcLive, {}}},
  };
  for (const Moment& m : moments) {
    // Set before asking, since the store's live function reads this member.
    live = m.live;
    expectSameAsFromTheFiles(m.now, m.what);
  }
}

// Changes pile up: each one is made on top of the earlier ones, and every range is checked again
// after each.
TEST_F(KeptResultsTest, AgreeWithTheFilesAfterOtherProcessesChangedThem) {
  const int64_t now = at(2025, 4, 17, 12);
  live = Seg{at(2025, 4, 17, 8), now, kSrcLive, {}};
  expectSameAsFromTheFiles(now, "before");

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Change> changes{
      {"lap stores time that joins its neighbours",
       [&] {
         // Lap stores through its own store, and the PC name is set back to desk afterwards for
         // the rest of the test.
         setenv("TALLOX_PC", "lap", 1);
         auto lap = newStore(data(), (tmp / "local-lap").string());
         ASSERT_TRUE(lap);
         ASSERT_FALSE(
             (*lap)->AddSegs("lap", {Seg{at(2025, 4, 10, 6), at(2025, 4, 10, 23), kSrcHome, {}},
                                     Seg{at(2025, 2, 3, 6), at(2025, 2, 3, 9), kSrcHome, {}}}));
         setenv("TALLOX_PC", "desk", 1);
       }},
      {"desk's March rewritten in place, size and times kept",
       [&] {
         const fs::path p = pcDir("desk") / "segs-2025-03.json";
         std::string text = test::readFile(p);
         // Both names are six characters with their quotes, so the rewrite keeps the file's size
         // and only the change time differs.
         const size_t at = text.find("\"live\"");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 6, "\"home\"");
         test::rewriteInPlaceElsewhere(p, text);
       }},
      {"home-pc's April removed", [&] { fs::remove(pcDir("home-pc") / "segs-2025-04.json"); }},
      {"lap's heartbeat now counts the built-in project",
       [&] {
         // Same times as before with the office project added, so lap's running time moves from
         // live to home.
         writeFile(pcDir("lap") / "current.json", dumpJSON(Json{{"start", now - 5000},
                                                                {"last", now - 40},
                                                                {"ver", "1.2.0"},
                                                                {"proj", "office"}},
                                                           1));
       }},
      {"a new PC appears with time today",
       [&] {
         fs::create_directories(pcDir("spare"));
         writeFile(
             pcDir("spare") / "segs-2025-04.json",
             dumpJSON(segFileToJson("spare",
                                    {Seg{at(2025, 4, 17, 7), at(2025, 4, 17, 9), kSrcHome, {}}}),
                      1));
       }},
  };
  for (const Change& c : changes) {
    c.make();
    expectSameAsFromTheFiles(now, std::string("after: ") + c.what);
  }
}

// Requests read in parallel while another PC's writer stores time: no read
// fails or mixes versions into a stale result, and once the writer is done
// the next request of every thread agrees with the files.
TEST_F(KeptResultsTest, ParallelRequestsWhileAnotherPCWrites) {
  const int64_t now = at(2025, 4, 17, 12);
  live = Seg{at(2025, 4, 17, 8), now, kSrcLive, {}};
  const int64_t month = startOfMonth(now);
  setenv("TALLOX_PC", "lap", 1);
  auto lap = newStore(data(), (tmp / "local-lap").string());
  setenv("TALLOX_PC", "desk", 1);
  ASSERT_TRUE(lap);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) {
      // Day 1 + i % 16 at 6:00 plus i minutes, for 30 minutes; for example, i = 17 gives 2 April
      // 6:17 to 6:47, which overlaps i = 1's 6:01 to 6:31; every third segment is home.
      const int64_t s = at(2025, 4, 1 + i % 16, 6) + i * 60;
      EXPECT_FALSE((*lap)->AddSegs("lap", {Seg{s, s + 1800, i % 3 ? kSrcLive : kSrcHome, {}}}));
    }
    // The flag stops the readers; each reader finishes the request it is in.
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (writing) {
        // Every request opens its own reading, as the request loop in a server would; results are
        // discarded because only the final agreement is checked.
        Store::Reading reading(*st);
        (void)st->SegmentsScope("all", month, addMonths(month, 1));
        (void)ProjectStats(*st, now, "");
      }
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  // After both joins no write is in flight, so one more reading must match the files.
  Store::Reading reading(*st);
  EXPECT_EQ(st->SegmentsScope("all", month, addMonths(month, 1)),
            scopeTime("all", month, addMonths(month, 1)));
  Segs home;
  LocalTime t = localTime(now);
  for (const Seg& s : scopeTime(
           "all", 0,
           localInstant(t.date.year + 1, t.date.month, t.date.day, t.hour, t.minute, t.second))) {
    if (s.Src == kSrcHome) home.push_back(s);
  }
  EXPECT_EQ(ProjectStats(*st, now, "").front(), projectStat(officeProject(), home, now, ""));
}

// The running time of this PC joins the stored time that ends just before it
// (across at most 120 s), in the built-in project's totals and the scope's
// time alike, whatever the kept results hold.
TEST(KeptResults, RunningTimeJoinsTheStoredTimeJustBeforeIt) {
  struct Case {
    int64_t gap;  // seconds between the stored end and the running start
    const char* stored;
    const char* running;
  };
  // 121 s lies past the 120 s join distance; the 90 s cases mix the sources of the stored and
  // running time.
  const std::vector<Case> cases{
      {60, kSrcHome, kSrcHome}, {120, kSrcHome, kSrcHome}, {121, kSrcHome, kSrcHome},
      {90, kSrcLive, kSrcLive}, {90, kSrcHome, kSrcLive},  {90, kSrcLive, kSrcHome},
  };
  const int64_t now = at(2025, 4, 17, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gap) + " s, stored " + c.stored + ", running " + c.running);
    // A fresh folder per case, so no stored file or kept result carries over.
    TempDir tmp;
    setenv("TALLOX_PC", "desk", 1);
    auto st = newStore((tmp / "data").string(), (tmp / "local").string());
    ASSERT_TRUE(st);
    (*st)->Cache().setSettleTime(0);
    const int64_t end = at(2025, 4, 17, 10);
    ASSERT_FALSE((*st)->AddSegs("desk", {Seg{at(2025, 4, 10, 8), at(2025, 4, 10, 9), kSrcHome, {}},
                                         Seg{at(2025, 4, 17, 9), end, c.stored, {}}}));
    // The running time starts gap seconds after 10:00; for example, gap 121 gives 10:02:01.
    const Seg running{end + c.gap, now, c.running, {}};
    (*st)->setLiveFn([&] { return std::optional<Seg>(running); });
    // The expected time is normalized from the same three segments, independent of the store.
    Segs all = normalize({Seg{at(2025, 4, 10, 8), at(2025, 4, 10, 9), kSrcHome, {}},
                          Seg{at(2025, 4, 17, 9), end, c.stored, {}}, running});
    Segs home;
    for (const Seg& x : all) {
      if (x.Src == kSrcHome) home.push_back(x);
    }
    // Three rounds, each in a new reading, so later rounds answer from kept results and must still
    // agree.
    for (int round = 0; round < 3; ++round) {
      Store::Reading reading(**st);
      EXPECT_EQ((*st)->SegmentsScope("this", startOfMonth(now), now + 1),
                normalize({Seg{at(2025, 4, 10, 8), at(2025, 4, 10, 9), kSrcHome, {}},
                           Seg{at(2025, 4, 17, 9), end, c.stored, {}}, running}));
      EXPECT_EQ(ProjectStats(**st, now, "").front(), projectStat(officeProject(), home, now, ""));
    }
    unsetenv("TALLOX_PC");
  }
}

}  // namespace
}  // namespace tallox
