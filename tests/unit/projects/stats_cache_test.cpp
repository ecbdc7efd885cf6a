// The project totals are worked out from per-file results kept between
// reads; they must stay exactly the totals of each project's whole time
// (projectStat over ProjectSegments), on data that merges across month files
// and PCs, with running and pending time, damaged and hand-made files, cold
// and warm, and after other PCs changed files in any way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "core/json.h"
#include "core/localtime.h"
#include "projects/projects.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::readFile;
using test::TempDir;
using test::writeFile;

Seg seg(int64_t s, int64_t e, const std::string& src = kSrcLive) {
  return Seg{s, e, src, {}};
}

class StatsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = open("desk");
    st->Cache().setSettleTime(0);
    build();
  }
  void TearDown() override {
    unsetenv("TALLOX_PC");
    resetLangForTest();
  }

  std::unique_ptr<Store> open(const std::string& pc) {
    setenv("TALLOX_PC", pc.c_str(), 1);
    auto r = newStore((tmp / "data").string(), (tmp / ("local-" + pc)).string());
    setenv("TALLOX_PC", "desk", 1);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }
  fs::path pcDir(const std::string& pc) { return tmp / "data" / "pcs" / pc; }
  // A record file exactly as given: unsorted, overlapping, any tag.
  void writeSegs(const fs::path& p, const std::string& pc, const Segs& segs) {
    fs::create_directories(p.parent_path());
    writeFile(p, dumpJSON(segFileToJson(pc, segs), 1));
  }
  std::string catalogueId(int i) { return ids.at(static_cast<size_t>(i)); }

  // Three PCs of one data folder, 2024-11 … 2025-03, and a catalogue.
  void build() {
    auto lap = open("lap");
    auto home = open("home-pc");
    // home time of this PC that ends 70 s before the month ends and goes on
    // 40 s after: over the whole history the two join (the gap counts)
    // and so do two pieces exactly 120 s apart across the end of October,
    // which no other PC's time covers
    ASSERT_FALSE(
        st->AddSegs("desk", {seg(at(2024, 10, 31, 22), at(2024, 10, 31, 23, 59), kSrcHome),
                             seg(at(2024, 11, 1, 0, 1), at(2024, 11, 1, 2), kSrcHome),
                             seg(at(2025, 1, 31, 20), at(2025, 1, 31, 23, 59, 30), kSrcHome),
                             seg(at(2025, 2, 1, 0, 0, 40), at(2025, 2, 1, 2), kSrcHome),
                             seg(at(2025, 2, 3, 8), at(2025, 2, 3, 16)),
                             seg(at(2025, 2, 4, 9), at(2025, 2, 4, 12), kSrcManual),
                             seg(at(2025, 3, 3, 7), at(2025, 3, 3, 9), kSrcHome),
                             seg(at(2025, 3, 10, 7), at(2025, 3, 10, 9), kSrcHome)}));
    // another PC's live time cuts this PC's home time in "all"
    ASSERT_FALSE(lap->AddSegs("lap", {seg(at(2025, 1, 31, 22), at(2025, 2, 1, 0, 30)),
                                      seg(at(2025, 3, 3, 8), at(2025, 3, 3, 8, 30)),
                                      seg(at(2024, 12, 24, 10), at(2024, 12, 24, 11), kSrcHome)}));
    // hand-made month files: a segment outside its month, an unknown tag,
    // overlapping and unsorted pieces, a damaged file
    writeSegs(pcDir("home-pc") / "segs-2024-12.json", "home-pc",
              {seg(at(2024, 12, 5, 9), at(2024, 12, 5, 12), kSrcHome),
               seg(at(2024, 11, 30, 23), at(2024, 12, 1, 1), kSrcHome),
               seg(at(2024, 12, 5, 11), at(2024, 12, 5, 14), "bogus"),
               seg(at(2024, 12, 31, 22), at(2025, 1, 2, 3), kSrcHome),
               seg(at(2024, 12, 6, 8), at(2024, 12, 6, 9), kSrcImport)});
    writeFile(pcDir("home-pc") / "segs-2025-01.json", "{\"v\": 1, \"segs\": [");
    // time after the end of the window is cut off, a month after it is never read
    writeSegs(pcDir("home-pc") / "segs-2026-03.json", "home-pc",
              {seg(at(2026, 3, 1, 8), at(2026, 3, 30, 8), kSrcHome)});
    writeSegs(pcDir("home-pc") / "segs-2027-01.json", "home-pc",
              {seg(at(2027, 1, 4, 8), at(2027, 1, 4, 9), kSrcHome)});
    (void)home;

    // the catalogue, through this PC
    for (int i = 0; i < 5; ++i) {
      Project p;
      p.Name = "P" + std::to_string(i);
      p.Rate = 100 * i;
      p.Archived = i == 4;
      p.Created = at(2024, 1, 1) + i;
      auto saved = SaveProject(*st, p);
      ASSERT_TRUE(saved) << saved.error().message();
      ids.push_back(saved->ID);
    }
    // P0: time on two PCs, 100 s apart (they merge), across midnight and
    // over three days
    ASSERT_FALSE(AddProjSegs(
        *st, catalogueId(0),
        {seg(at(2025, 2, 3, 23), at(2025, 2, 4, 1)), seg(at(2025, 2, 10, 9), at(2025, 2, 10, 10)),
         seg(at(2025, 3, 5, 22), at(2025, 3, 8, 2))}));
    writeSegs(pcDir("lap") / "projects" / (catalogueId(0) + ".json"), "lap",
              {seg(at(2025, 2, 10, 10, 1, 40), at(2025, 2, 10, 11)),
               seg(at(2025, 3, 10, 8), at(2025, 3, 10, 9))});
    // P1: a hand-made file with home and manual tags (counted as normalize does)
    writeSegs(pcDir("lap") / "projects" / (catalogueId(1) + ".json"), "lap",
              {seg(at(2025, 3, 4, 8), at(2025, 3, 4, 10), kSrcHome),
               seg(at(2025, 3, 4, 9), at(2025, 3, 4, 11), kSrcManual)});
    // P2: time before 1970 and after the window
    writeSegs(pcDir("home-pc") / "projects" / (catalogueId(2) + ".json"), "home-pc",
              {seg(-7200, 3600), seg(at(2025, 3, 1, 9), at(2030, 1, 1))});
    // P3: running elsewhere only; P4 (archived): pending time of another PC
    writeSegs(pcDir("lap") / "pending.json", "lap",
              {Seg{at(2025, 3, 10, 6), at(2025, 3, 10, 7), kSrcLive, catalogueId(4)},
               Seg{at(2025, 3, 9, 6), at(2025, 3, 9, 7), kSrcLive, ""},
               Seg{at(2025, 3, 9, 10), at(2025, 3, 9, 11), kSrcLive, "office"}});
  }

  // Heartbeats of the other PCs around `now`, and this PC's running time.
  void running(int64_t now) {
    writeFile(pcDir("lap") / "current.json", dumpJSON(Json{{"start", now - 3000},
                                                           {"last", now - 60},
                                                           {"ver", "1.2.0"},
                                                           {"proj", catalogueId(3)}},
                                                      1));
    writeFile(
        pcDir("home-pc") / "current.json",
        dumpJSON(
            Json{{"start", now - 4000}, {"last", now - 30}, {"ver", "1.2.0"}, {"proj", "office"}},
            1));
    st->setLiveFn([now] { return std::optional<Seg>(seg(now - 1800, now)); });
    st->setLiveProjFn([this, now] {
      return std::pair<std::string, std::optional<Seg>>(catalogueId(0), seg(now - 900, now));
    });
  }

  // What ProjectStats must give: each project's totals over its whole time.
  std::vector<ProjectStat> reference(int64_t now, const std::string& active) {
    LocalTime t = localTime(now);
    int64_t end =
        localInstant(t.date.year + 1, t.date.month, t.date.day, t.hour, t.minute, t.second);
    std::vector<ProjectStat> out;
    for (const ProjectStat& s : ProjectStats(*st, now, active)) {
      Project p = s;
      out.push_back(projectStat(p, ProjectSegments(*st, p.ID, 0, end, now), now, active));
    }
    return out;
  }

  void expectExact(int64_t now, const std::string& why) {
    SCOPED_TRACE(why + " at " + rfc3339(now));
    std::vector<ProjectStat> got = ProjectStats(*st, now, catalogueId(0));
    std::vector<ProjectStat> want = reference(now, catalogueId(0));
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(dumpJSON(recordToJson(got[i]), 1), dumpJSON(recordToJson(want[i]), 1)) << i;
    }
  }

  TempDir tmp;
  std::unique_ptr<Store> st;
  std::vector<std::string> ids;
};

TEST_F(StatsCacheTest, TotalsAreThoseOfTheWholeTime) {
  // days, weeks and months of different shapes: mid-month, a Monday, the
  // 1st, the last day, the autumn clock change
  for (int64_t now : {at(2025, 3, 10, 12), at(2025, 3, 3, 0, 10), at(2025, 2, 1, 0, 5),
                      at(2025, 1, 31, 23, 59, 50), at(2025, 10, 26, 2, 30)}) {
    running(now);
    expectExact(now, "cold");
    expectExact(now, "warm");
    st->Cache().clear();
    expectExact(now, "cleared");
  }
  // and with nothing running
  st->setLiveFn(nullptr);
  st->setLiveProjFn(nullptr);
  fs::remove(pcDir("lap") / "current.json");
  fs::remove(pcDir("home-pc") / "current.json");
  expectExact(at(2025, 3, 10, 12), "idle");
}

TEST_F(StatsCacheTest, ChangesOfAnyKindAreSeenAtTheNextRead) {
  const int64_t now = at(2025, 3, 10, 12);
  running(now);
  expectExact(now, "before");
  const std::vector<ProjectStat> before = ProjectStats(*st, now, "");

  // this PC stores time in an old month and on a project
  ASSERT_FALSE(st->AddSegs("desk", {seg(at(2024, 11, 4, 8), at(2024, 11, 4, 9), kSrcHome)}));
  ASSERT_FALSE(AddProjSegs(*st, catalogueId(0), {seg(at(2025, 3, 9, 8), at(2025, 3, 9, 9))}));
  expectExact(now, "after this PC's writes");

  // another PC rewrites a month file and a project file in place, same size,
  // same modification time
  const fs::path month = pcDir("lap") / "segs-2024-12.json";
  std::string text = readFile(month);
  const std::string from = std::to_string(at(2024, 12, 24, 11));
  const std::string to = std::to_string(at(2024, 12, 24, 11) + 999);
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), to);
  test::rewriteInPlaceElsewhere(month, text);
  const fs::path proj = pcDir("lap") / "projects" / (catalogueId(0) + ".json");
  text = readFile(proj);
  const std::string pe = std::to_string(at(2025, 3, 10, 9));
  text.replace(text.find(pe), pe.size(), std::to_string(at(2025, 3, 10, 9) + 999));
  test::rewriteInPlaceElsewhere(proj, text);
  expectExact(now, "after rewrites in place");
  const std::vector<ProjectStat> after = ProjectStats(*st, now, "");
  auto p0 = [&](const std::vector<ProjectStat>& list) {
    for (const ProjectStat& s : list) {
      if (s.ID == catalogueId(0)) return s.TotalSecs;
    }
    return int64_t{-1};
  };
  EXPECT_EQ(after[0].TotalSecs, before[0].TotalSecs + 3600 + 999);
  EXPECT_EQ(p0(after), p0(before) + 3600 + 999);

  // a new PC appears, another one's month goes away
  auto fresh = open("new-pc");
  ASSERT_FALSE(fresh->AddSegs("new-pc", {seg(at(2025, 2, 1, 0, 1), at(2025, 2, 1, 1), kSrcHome)}));
  fs::remove(pcDir("desk") / "segs-2025-03.json");
  expectExact(now, "after a new PC and a removed month");
}

TEST_F(StatsCacheTest, FreshFilesAreNeverTrustedByTheirTimes) {
  // with the settle time of the program, files written just now are read
  // again at every request: a same-second rewrite cannot hide
  st->Cache().setSettleTime(2'000'000'000);
  const int64_t now = at(2025, 3, 10, 12);
  running(now);
  const std::vector<ProjectStat> before = ProjectStats(*st, now, "");
  const fs::path month = pcDir("desk") / "segs-2025-03.json";
  std::string text = readFile(month);
  const std::string from = std::to_string(at(2025, 3, 3, 9));
  text.replace(text.find(from), from.size(), std::to_string(at(2025, 3, 3, 9) + 600));
  test::rewriteInPlaceElsewhere(month, text);
  EXPECT_EQ(ProjectStats(*st, now, "")[0].TotalSecs, before[0].TotalSecs + 600);
  expectExact(now, "fresh");
}

}  // namespace
}  // namespace tallox
