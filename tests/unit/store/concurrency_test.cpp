// Many writers at once on one data folder: threads of two processes (two PCs)
// save the shared settings and project catalogue and change one PC's month
// file and day notes. Every file must parse afterwards and hold every write
// that was acknowledged and not superseded by a later one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "projects/projects.h"
#include "store/files.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::TempDir;

constexpr int kProcs = 2;
constexpr int kThreads = 3;
constexpr int kRounds = 10;
// the PC whose folder both processes write
const char* const kTarget = "alpha";

// The plan every writer follows; which process and thread it is decides its
// values, so that the expected end state follows from the plan alone.
struct Writer {
  int proc;
  int thread;

  int slot() const { return proc * kThreads + thread; }
  std::string tag(int round) const { return format("w%d-%d-%d", proc, thread, round); }
  // a five-minute segment of its own in March 2025, ten minutes from the next
  Seg segment(int round) const {
    int64_t s = at(2025, 3, 3) + (slot() * kRounds + round) * 600;
    return Seg{s, s + 300, kSrcLive, {}};
  }
  // three dates of its own, rewritten in turn
  std::string date(int round) const {
    return format("2025-03-%02d", 1 + slot() * 3 % 28 + round % 3);
  }
  // every fifth round takes back the previous round's segment
  static bool removes(int round) { return round % 5 == 4; }
};

// Runs one process's writers on its own store; returns the number of failed
// operations.
int runWriters(const fs::path& root, int proc) {
  setenv("TALLOX_PC", proc == 0 ? "Alpha" : "Beta", 1);
  auto opened = newStore((root / "data").string(), (root / format("local%d", proc)).string());
  if (!opened) return 1000;
  Store& st = **opened;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Writer w{proc, t};
      for (int r = 0; r < kRounds; ++r) {
        Settings s = st.GetSettings();
        s.ReportName = w.tag(r);
        if (st.SaveSettings(s)) ++failures;
        Project p;
        p.Name = w.tag(r);
        if (!SaveProject(st, p)) ++failures;
        if (st.AddSegs(kTarget, {w.segment(r)})) ++failures;
        if (Writer::removes(r)) {
          Seg gone = w.segment(r - 1);
          if (st.RemoveRange(kTarget, gone.S, gone.E, "")) ++failures;
        }
        if (st.SetDayInfo(kTarget, w.date(r), w.tag(r), false)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  return failures.load();
}

TEST(ConcurrentWriters, TwoProcessesKeepEveryAcknowledgedWrite) {
  TempDir tmp;
  fs::create_directories(tmp / "data" / "pcs" / kTarget);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go;
    ::close(ready[1]);
    (void)!::read(ready[0], &go, 1);
    _exit(std::min(runWriters(tmp.path(), 1), 100));
  }
  ::close(ready[0]);
  (void)!::write(ready[1], "g", 1);
  ::close(ready[1]);
  int ownFailures = runWriters(tmp.path(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed operations in the second process";
  EXPECT_EQ(ownFailures, 0);

  // every file parses; nothing was kept aside as damaged, no temporary is left
  for (const auto& [rel, content] : test::snapshotTree(tmp / "data")) {
    EXPECT_EQ(rel.find(".damaged-"), std::string::npos) << rel;
    EXPECT_EQ(rel.find(".tmp"), std::string::npos) << rel;
    if (rel.ends_with(".json")) {
      EXPECT_TRUE(parseJSON(content)) << rel << ": " << content;
    }
  }

  setenv("TALLOX_PC", "Reader", 1);
  auto opened = newStore((tmp / "data").string(), (tmp / "local-reader").string());
  unsetenv("TALLOX_PC");
  ASSERT_TRUE(opened);
  Store& st = **opened;

  std::set<std::string> written, present;
  Segs expected;
  std::map<std::string, std::string> notes;
  for (int p = 0; p < kProcs; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      Writer w{p, t};
      for (int r = 0; r < kRounds; ++r) {
        written.insert(w.tag(r));
        // each thread owns its dates: its last note of a date stays
        notes[w.date(r)] = w.tag(r);
        bool takenBack = r + 1 < kRounds && Writer::removes(r + 1);
        if (!takenBack) expected.push_back(w.segment(r));
      }
    }
  }

  // settings: the last complete write wins, whichever it was
  EXPECT_TRUE(written.count(st.GetSettings().ReportName)) << st.GetSettings().ReportName;

  // the catalogue holds every project once
  for (const Project& p : Projects(st)) EXPECT_TRUE(present.insert(p.Name).second) << p.Name;
  EXPECT_EQ(present, written);

  EXPECT_EQ(st.Segments(kTarget, at(2025, 3, 1), at(2025, 4, 1)), normalize(expected));

  std::map<std::string, std::string> got;
  for (const auto& [date, d] : st.DayInfos(kTarget, "2025-03")) got[date] = d.note;
  EXPECT_EQ(got, notes);
}

}  // namespace
}  // namespace tallox
