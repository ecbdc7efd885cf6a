/*
 * Builds a dense data folder that depends only on the options: it names the PCs, writes the
 * project catalogue through a store opened as the first PC, then opens a store as each PC in turn
 * and generates every day's office pieces, project jobs and notes before writing them with the
 * store's own calls. One seeded Dice is shared by all PCs and drawn from in a fixed order, so
 * adding, removing or reordering any draw changes the data of every later day and PC. TALLOX_PC is
 * rewritten before each store is opened.
 */
#include "fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>

#include "core/format.h"
#include "core/localtime.h"
#include "projects/projects.h"

namespace tallox::bench {

namespace {

// The first seven PCs take these names; later ones are numbered, e.g. i = 7 gives "pc-08".
const char* const kPCNames[] = {"desk", "laptop", "home-pc", "lab", "spare", "tablet", "server"};

// Seeded Mersenne Twister; between() is inclusive at both ends, and chance(8) is true for 8 of the
// 100 values 1..100.
class Dice {
 public:
  explicit Dice(uint32_t seed) : gen_(seed) {}
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  bool chance(int percent) { return between(1, 100) <= percent; }

 private:
  std::mt19937 gen_;
};

// The PC id must be in the environment before newStore runs, so the store is opened as that PC,
// with its local folder root/local/<pc>.
Result<std::unique_ptr<Store>> openPC(const std::string& root, const std::string& pc) {
  setenv("TALLOX_PC", pc.c_str(), 1);
  return newStore(root + "/data", root + "/local/" + pc);
}

// Splits 1..100 as 1-85 live, 86-90 home, 91-95 manual, 96-100 import.
std::string sourceFor(Dice& dice) {
  int r = dice.between(1, 100);
  if (r <= 85) return kSrcLive;
  if (r <= 90) return kSrcHome;
  if (r <= 95) return kSrcManual;
  return kSrcImport;
}

}  // namespace

Result<DenseFixture> makeDenseFixture(const std::string& root, const DenseOptions& opt) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(ec.message());

  DenseFixture fx;
  fx.dataDir = root + "/data";
  fx.localRoot = root + "/local";
  // With the default end of 17 April 2025 and three years, the first day is 18 April 2022 (the day
  // after the same date).
  fx.end = opt.end != 0 ? opt.end : localInstant(2025, 4, 17, 12);
  const LocalDate last = localDate(fx.end);
  fx.from = localInstant(last.year - opt.years, last.month, last.day + 1);
  for (int i = 0; i < opt.pcs; ++i) {
    fx.pcs.push_back(i < static_cast<int>(std::size(kPCNames)) ? std::string(kPCNames[i])
                                                               : format("pc-%02d", i + 1));
  }

  Dice dice(opt.seed);

  // The catalogue, oldest first, written once through the first PC.
  {
    auto st = openPC(root, fx.pcs.front());
    if (!st) return fail(st.error());
    for (int i = 0; i < opt.projects; ++i) {
      Project p;
      p.Name = format("Project %02d", i + 1);
      // Every third project (i = 0, 3, 6, ...) gets rate 0, the others 250 + 50i, e.g. i = 1 gives
      // 300. The last two are archived, and Created grows by one second per index, so catalogue
      // order follows the index.
      p.Rate = i % 3 == 0 ? 0 : 250 + 50 * i;
      p.Currency = "CZK";
      p.Archived = i >= opt.projects - 2;
      p.Created = fx.from + i;
      auto saved = SaveProject(**st, p);
      if (!saved) return fail(saved.error());
      fx.projects.push_back(saved->ID);
    }
  }

  for (size_t pc = 0; pc < fx.pcs.size(); ++pc) {
    auto st = openPC(root, fx.pcs[pc]);
    if (!st) return fail(st.error());
    Segs office;
    std::map<std::string, Segs> byProject;
    std::map<std::string, std::string> notes;
    // The first PC works on 95% of weekdays and the others on 80%; weekends on 8% for all.
    const int workPercent = pc == 0 ? 95 : 80;
    for (int64_t day = fx.from; day <= fx.end; day = addDays(day, 1)) {
      const int wd = weekdayOf(day);
      const bool weekend = wd == 0 || wd == 6;
      if (!dice.chance(weekend ? 8 : workPercent)) continue;
      const LocalDate d = localDate(day);
      // A day starts between 6:30 and 9:00, then 3 to 6 pieces of 20-150 min with 2-45 min gaps.
      // Each piece is clipped to fx.end, and the loop stops once t reaches it, so nothing lies
      // past the end.
      int64_t t = localInstant(d.year, d.month, d.day, 6, 30) + 60 * dice.between(0, 150);
      const int pieces = dice.between(3, 6);
      for (int k = 0; k < pieces && t < fx.end; ++k) {
        int64_t e = std::min<int64_t>(t + 60 * dice.between(20, 150), fx.end);
        office.push_back(Seg{t, e, sourceFor(dice), {}});
        t = e + 60 * dice.between(2, 45);
      }
      // Project jobs begin where the office pieces stopped, so on one PC they follow that day's
      // office time and never start inside it.
      if (!fx.projects.empty() && dice.chance(40)) {
        const int jobs = dice.between(1, 3);
        for (int k = 0; k < jobs && t < fx.end; ++k) {
          const std::string& id =
              fx.projects[static_cast<size_t>(dice.between(0, opt.projects - 1))];
          int64_t e = std::min<int64_t>(t + 60 * dice.between(15, 120), fx.end);
          byProject[id].push_back(Seg{t, e, kSrcLive, {}});
          t = e + 60 * dice.between(5, 30);
          ++fx.projectSegments;
        }
      }
      // The map keeps at most one note per date.
      if (dice.chance(8)) notes[dateKey(d)] = format("note %d", dice.between(1, 999));
    }
    // Counted before the store merges anything, which is why the fixture's counts say "before
    // merging".
    fx.segments += static_cast<int64_t>(office.size());
    if (Error e = (*st)->AddSegs(fx.pcs[pc], office)) return fail(e);
    for (const auto& [id, list] : byProject) {
      if (Error e = AddProjSegs(**st, id, list)) return fail(e);
    }
    for (const auto& [date, note] : notes) {
      if (Error e = (*st)->SetDayInfo(fx.pcs[pc], date, note, false)) return fail(e);
    }
  }
  // The loop leaves TALLOX_PC at the last PC; it is set back to the first one.
  setenv("TALLOX_PC", fx.pcs.front().c_str(), 1);
  return fx;
}

// Same as openPC, but with the paths the fixture recorded.
Result<std::unique_ptr<Store>> openAs(const DenseFixture& fx, const std::string& pc) {
  setenv("TALLOX_PC", pc.c_str(), 1);
  return newStore(fx.dataDir, fx.localRoot + "/" + pc);
}

}  // namespace tallox::bench
