/*
 * Exercises the pure segment functions. normalize turns raw intervals into the stored form;
 * subtract cuts intervals out of a list; unionSegs merges with a given gap; the month helpers
 * split segments and list month keys. A Seg holds start S, end E, a source tag Src and a project
 * P, with times from test::at. Table cases pin exact outputs. Two seeded random loops compare
 * subtract with a slow reference and check normalize's invariants over many inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "store/segments.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

using test::at;

// Clock time h:m on one fixed day, so cases read as hours and minutes.
int64_t hm(int h, int m = 0) {
  return at(2025, 3, 10, h, m);
}

// Segment with no project, the form normalize returns.
Seg seg(int64_t s, int64_t e, const std::string& src) {
  return Seg{s, e, src, {}};
}

// Each source bridges its own gap before merging: live and home across 120 s but not 121 s, import
// across 60 s, manual only when touching. An unknown tag is stored as live, and empty or reversed
// segments are dropped.
TEST(Normalize, MergesPerSourceWithItsGap) {
  struct Case {
    const char* name;
    Segs in;
    Segs want;
  };
  Case cases[] = {
      {"live across 120 s",
       {seg(hm(10), hm(11), "live"), seg(hm(11, 2), hm(12), "live")},
       {seg(hm(10), hm(12), "live")}},
      {"live 121 s apart",
       {seg(hm(10), hm(11), "live"), seg(hm(11, 2) + 1, hm(12), "live")},
       {seg(hm(10), hm(11), "live"), seg(hm(11, 2) + 1, hm(12), "live")}},
      {"manual touching",
       {seg(hm(8), hm(9), "manual"), seg(hm(9), hm(10), "manual")},
       {seg(hm(8), hm(10), "manual")}},
      {"manual one minute apart",
       {seg(hm(8), hm(9), "manual"), seg(hm(9, 1), hm(10), "manual")},
       {seg(hm(8), hm(9), "manual"), seg(hm(9, 1), hm(10), "manual")}},
      {"import across 60 s",
       {seg(hm(7), hm(8), "import"), seg(hm(8, 1), hm(9), "import")},
       {seg(hm(7), hm(9), "import")}},
      {"unknown tag is live", {seg(hm(7), hm(8), "tracker")}, {seg(hm(7), hm(8), "live")}},
      {"empty and reversed dropped", {seg(hm(7), hm(7), "live"), seg(hm(9), hm(8), "manual")}, {}},
      {"home across 120 s",
       {seg(hm(10), hm(11), "home"), seg(hm(11, 2), hm(12), "home")},
       {seg(hm(10), hm(12), "home")}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.want) << c.name;
}

// Where sources overlap, the higher one keeps the instant and the lower one is cut around it. The
// order is live, home, manual, import. Covered time is therefore unchanged: manual 8–12 around
// live 9–10 still totals 4 hours.
TEST(Normalize, PriorityCutsLowerSources) {
  // manual around live keeps the four hours
  Segs got = normalize({seg(hm(8), hm(12), "manual"), seg(hm(9), hm(10), "live")});
  Segs want = {seg(hm(8), hm(9), "manual"), seg(hm(9), hm(10), "live"),
               seg(hm(10), hm(12), "manual")};
  EXPECT_EQ(got, want);
  EXPECT_EQ(totalDur(got), 4 * 3600);

  got = normalize(
      {seg(hm(6), hm(18), "import"), seg(hm(9), hm(12), "home"), seg(hm(13), hm(14), "manual")});
  want = {seg(hm(6), hm(9), "import"), seg(hm(9), hm(12), "home"), seg(hm(12), hm(13), "import"),
          seg(hm(13), hm(14), "manual"), seg(hm(14), hm(18), "import")};
  EXPECT_EQ(got, want);

  // live beats home where both claim the same instant
  got = normalize({seg(hm(9), hm(11), "home"), seg(hm(10), hm(12), "live")});
  want = {seg(hm(9), hm(10), "home"), seg(hm(10), hm(12), "live")};
  EXPECT_EQ(got, want);
}

// Projects are not part of the stored form, so normalize clears P.
TEST(Normalize, DropsProjectIds) {
  Segs got = normalize({Seg{hm(9), hm(10), "live", "p1"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].P.empty());
}

// subtract keeps the input order rather than sorting, as the import segment staying last shows.
TEST(Subtract, CutsAndKeepsOrder) {
  Segs a = {seg(hm(9), hm(12), "live"), Seg{hm(7), hm(8), "import", "p"}};
  EXPECT_EQ(subtract(a, {}), a);
  // touching segments are not cut and keep their project
  EXPECT_EQ(subtract(a, {seg(hm(8), hm(9), "")}), a);
  // The cut import piece loses its project "p", while whole segments keep theirs.
  Segs got = subtract(a, {seg(hm(10), hm(11), ""), seg(hm(7), hm(7, 30), "")});
  Segs want = {seg(hm(9), hm(10), "live"), seg(hm(11), hm(12), "live"),
               seg(hm(7, 30), hm(8), "import")};
  EXPECT_EQ(got, want);
  // A segment covered entirely by the cut leaves nothing.
  EXPECT_TRUE(subtract({seg(hm(9), hm(10), "live")}, {seg(hm(8), hm(11), "")}).empty());
}

// The cut as defined: one segment of b after the other over the whole list.
Segs subtractOneByOne(const Segs& a, const Segs& b) {
  Segs cur = a;
  for (const Seg& y : b) {
    Segs next;
    for (const Seg& x : cur) {
      // Half-open ranges that merely touch do not overlap, so x passes through whole with its
      // project.
      if (!(x.S < y.E && y.S < x.E)) {
        next.push_back(x);
        continue;
      }
      // The pieces left before and after y, each without a project, as subtract returns them.
      if (x.S < y.S) next.push_back(Seg{x.S, y.S, x.Src, {}});
      if (y.E < x.E) next.push_back(Seg{y.E, x.E, x.Src, {}});
    }
    cur = next;
  }
  return cur;
}

TEST(Subtract, SameAsCuttingOneByOne) {
  // Fixed seed, so a failing round can be repeated.
  std::mt19937 rng(777);
  for (int round = 0; round < 2000; ++round) {
    // callers cut valid segments by valid segments
    auto list = [&](int n, const char* tag) {
      Segs l;
      for (int i = 0; i < n; ++i) {
        // Starts fall in 0–99 and lengths in 1–30, so every segment is non-empty.
        int64_t s = static_cast<int64_t>(rng() % 100);
        // Half of the segments carry a project, so the comparison checks that whole segments keep
        // it and cut ones lose it.
        l.push_back(Seg{s, s + 1 + static_cast<int64_t>(rng() % 30), tag, (rng() % 2) ? "p" : ""});
      }
      return l;
    };
    Segs a = list(static_cast<int>(rng() % 8), "a");
    Segs b = list(static_cast<int>(rng() % 8), "b");
    ASSERT_EQ(subtract(a, b), subtractOneByOne(a, b)) << "round " << round;
  }
}

// An empty input gives nothing. A 60 s hole is bridged with a gap of 60 but not 59, and the merged
// result takes the given tag.
TEST(Union, GapIsBridgedExactly) {
  EXPECT_TRUE(unionSegs({}, 0, "x").empty());
  Segs in = {seg(hm(10), hm(11), "a"), seg(hm(11) + 60, hm(12), "b")};
  EXPECT_EQ(unionSegs(in, 60, "m"), (Segs{seg(hm(10), hm(12), "m")}));
  EXPECT_EQ(unionSegs(in, 59, "m").size(), 2u);
  // a segment inside another does not shorten it
  EXPECT_EQ(unionSegs({seg(hm(8), hm(12), ""), seg(hm(9), hm(10), "")}, 0, ""),
            (Segs{seg(hm(8), hm(12), "")}));
}

TEST(Months, SplitAndKeys) {
  Seg s{at(2025, 1, 31, 23), at(2025, 2, 1, 1), "manual", "p"};
  // A segment from 23:00 to 01:00 across a month end splits at midnight into one piece per month
  // key, each keeping source and project.
  auto parts = splitByMonth(s);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts["2025-01"], (Seg{at(2025, 1, 31, 23), at(2025, 2, 1), "manual", "p"}));
  EXPECT_EQ(parts["2025-02"], (Seg{at(2025, 2, 1), at(2025, 2, 1, 1), "manual", "p"}));
  EXPECT_TRUE(splitByMonth(seg(hm(9), hm(9), "live")).empty());

  EXPECT_EQ(monthKeysBetween(at(2025, 3, 2), at(2025, 3, 30)), std::vector<std::string>{"2025-03"});
  EXPECT_EQ(monthKeysBetween(at(2025, 1, 15), at(2025, 3, 2)),
            (std::vector<std::string>{"2025-01", "2025-02", "2025-03"}));
  // An end exactly at midnight of the new month still lists that month, so the end's month is
  // included.
  EXPECT_EQ(monthKeysBetween(at(2024, 12, 31, 23), at(2025, 1, 1)),
            (std::vector<std::string>{"2024-12", "2025-01"}));
  // A reversed range lists no months.
  EXPECT_TRUE(monthKeysBetween(at(2025, 3, 2), at(2025, 3, 1)).empty());
}

// A randomised check of the stored form: disjoint, sorted, the same coverage
// as the input, and every instant owned by its highest-priority source.
TEST(Normalize, RandomisedInvariants) {
  const char* tags[] = {"live", "home", "manual", "import", "other"};
  // A lower number wins; live and any unknown tag such as other share the top rank.
  auto prio = [](const std::string& t) {
    if (t == "home") return 1;
    if (t == "manual") return 2;
    if (t == "import") return 3;
    return 0;
  };
  std::mt19937 rng(12345);
  const int64_t base = hm(0);
  for (int round = 0; round < 400; ++round) {
    Segs in;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      // Starts lie on a 30 s grid, so sampling every 30 s sees every boundary.
      int64_t s = base + static_cast<int64_t>(rng() % 400) * 30;
      // Lengths run from -300 to 1470 s in 30 s steps.
      int64_t len = static_cast<int64_t>(rng() % 60) * 30 - 300;  // some empty or reversed
      in.push_back(seg(s, s + len, tags[rng() % 5]));
    }
    Segs out = normalize(in);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_LT(out[i].S, out[i].E);
      ASSERT_TRUE(out[i].P.empty());
      if (i > 0) {
        ASSERT_LE(out[i - 1].E, out[i].S) << "overlap or unsorted in round " << round;
      }
    }
    // sample every 30 s (all ends are multiples of 30 s from base)
    for (int64_t t = base - 600; t < base + 15000; t += 30) {
      // 99 marks an instant that no non-empty input covers.
      int best = 99;
      for (const Seg& s : in) {
        if (s.S < s.E && s.S <= t && t < s.E) best = std::min(best, prio(s.Src));
      }
      const Seg* owner = nullptr;
      for (const Seg& s : out) {
        // Output segments are disjoint, so at most one can own t.
        if (s.S <= t && t < s.E) owner = &s;
      }
      if (best == 99) {
        // only a bridged gap of the same source (≤ 120 s) may cover empty time
        if (owner) {
          // Manual merges only when touching, so manual may never own time that no input covered.
          ASSERT_NE(owner->Src, "manual") << "manual time never bridges a gap, round " << round;
        }
        continue;
      }
      ASSERT_NE(owner, nullptr) << "lost coverage at " << t - base << " in round " << round;
      // the owner is the highest-priority claimant, or a higher source's bridge
      ASSERT_LE(prio(owner->Src), best) << "at " << t - base << " in round " << round;
    }
  }
}

}  // namespace
}  // namespace tallox
