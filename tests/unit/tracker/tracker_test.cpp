/*
 * Tests a Tracker that counts work time over a real Store in a temporary data folder, driven by a
 * clock, an input probe and a project-mode getter that read fixture fields the tests change by
 * hand. Each test moves `now` or `input`, calls Start, Tick, Suspend, Resume, SetActive,
 * ModeChanged or Stop, then checks the month files, project files, heartbeat file and pending file
 * through the store. The cases cover heartbeat cadence, clock jumps, the idle limit, sleep,
 * project and office modes, recovery from a heartbeat left by a killed run, two PCs sharing one
 * folder, and writes that fail and are retried. SetUp must open the store before make() builds a
 * tracker over it.
 */
#include "tracker/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n.h"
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

// An office segment from s to e with the live source and an empty fourth field, which the
// pending-segment tests fill with a project id.
Seg live(int64_t s, int64_t e) {
  return Seg{s, e, kSrcLive, {}};
}
// Same shape with the home source, which the tests expect for office-project time counted in
// project mode.
Seg home(int64_t s, int64_t e) {
  return Seg{s, e, kSrcHome, {}};
}

// A tracker on a real store in a temporary data folder, with a clock and an
// input probe that the test sets.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before newStore because the store takes the PC name when it opens; pcDir() expects this
    // name to give the folder pcs/desk.
    setenv("TALLOX_PC", "Desk", 1);
    auto opened = newStore((tmp / "data").string(), (tmp / "local").string());
    // An ASSERT in SetUp ends the test here, so no test body runs with a null store.
    ASSERT_TRUE(opened) << opened.error().message();
    st = std::move(*opened);
  }
  // Unset so TrackerClash and later tests choose their own PC names.
  void TearDown() override { unsetenv("TALLOX_PC"); }

  // Without a probe the InputFn stays empty, which WithoutProbeNeverWaits shows makes the tracker
  // never wait for input. All three lambdas capture this, so a tracker must not outlive the
  // fixture; the mode getter reads the store on each call.
  std::unique_ptr<Tracker> make(bool withProbe = true) {
    InputFn probe;
    if (withProbe) probe = [this] { return input; };
    return std::make_unique<Tracker>(
        *st, [this] { return now; }, probe, [this] { return st->ProjectMode(); });
  }

  // Ticks every 30 seconds from the current clock until `until` (inclusive).
  void tickUntil(Tracker& t, int64_t until) {
    // The min clamps the last step so the clock lands exactly on `until`: from t0 to t0+45 the
    // ticks fall at t0+30 and t0+45. When now is already at or past `until`, no tick runs.
    while (now < until) {
      now = std::min(now + kTickPeriod, until);
      t.Tick();
    }
  }

  void setIdleMinutes(int minutes) {
    Settings s = st->GetSettings();
    s.IdleMinutes = minutes;
    // SaveSettings returns a false value on success, hence ASSERT_FALSE.
    ASSERT_FALSE(st->SaveSettings(s));
  }
  void setProjectMode(bool on) {
    // The PC mode is kept as the string "projects" or "office" in this PC's local file.
    auto r = st->UpdatePCSettings([on](LocalFile& f) { f.PC.Mode = on ? "projects" : "office"; });
    ASSERT_TRUE(r) << r.error().message();
  }
  std::string createProject(const std::string& name) {
    Project p;
    p.Name = name;
    auto saved = SaveProject(*st, p);
    EXPECT_TRUE(saved) << saved.error().message();
    // Returns an empty id on failure so the test goes on and reports the EXPECT above.
    return saved ? saved->ID : "";
  }

  // Office time in the month files of this PC (no live segment is wired in).
  Segs stored() { return st->Segments(st->pc(), at(2024, 1, 1), at(2025, 1, 1)); }
  Segs projectTime(const std::string& id) {
    // Project time lives in pcs/desk/projects/<id>.json; a missing or unreadable file reads as no
    // segments.
    return readSegFile((pcDir() / "projects" / (id + ".json")).string()).value_or(Segs{});
  }
  CurrentFile heartbeat() { return st->readCurrent(st->pc()); }
  fs::path pcDir() { return tmp / "data" / "pcs" / "desk"; }

  TempDir tmp;
  std::unique_ptr<Store> st;
  // Every test starts at 9:00 on 12 March 2024, with the last input one minute earlier.
  int64_t now = at(2024, 3, 12, 9, 0, 0);
  std::optional<int64_t> input = at(2024, 3, 12, 8, 59, 0);
};

// --- counting and the heartbeat ---------------------------------------------------

TEST_F(TrackerTest, CountsFromStartAndWritesHeartbeatAtLeastEveryMinute) {
  const int64_t t0 = now;
  // The clock stays at t0 until tickUntil moves it, so Start opens the segment and writes the
  // heartbeat at exactly t0.
  auto t = make();
  t->Start(false);
  EXPECT_EQ(t->Running(), t0);
  EXPECT_FALSE(t->Resumed());
  EXPECT_EQ(heartbeat().start, t0);
  EXPECT_EQ(heartbeat().last, t0);

  tickUntil(*t, t0 + 30);
  EXPECT_EQ(heartbeat().last, t0) << "a tick 30 s after a write does not rewrite";
  // The tick at t0+60 is a minute after the last write, so this one rewrites `last`.
  tickUntil(*t, t0 + 60);
  EXPECT_EQ(heartbeat().last, t0 + 60);
  EXPECT_EQ(heartbeat().proj, "");

  EXPECT_EQ(t->Live(), live(t0, t0 + 60));
  EXPECT_EQ(t->LiveProject().second, std::nullopt);
  EXPECT_TRUE(stored().empty()) << "the open segment is not stored while it runs";
  EXPECT_EQ(t->LastError(), "");
}

TEST_F(TrackerTest, LiveEndsAtLastTickWhenThatIsStale) {
  // Live reaches now while the last tick is at most 180 s old: last tick t0+120 with now t0+300
  // gives t0..t0+300, while now t0+301 cuts the segment back to the last tick.
  const int64_t t0 = now;
  auto t = make();
  t->Start(false);
  tickUntil(*t, t0 + 120);
  now = t0 + 120 + 180;
  EXPECT_EQ(t->Live(), live(t0, t0 + 300)) << "a tick 180 s old still reaches now";
  now = t0 + 120 + 181;
  EXPECT_EQ(t->Live(), live(t0, t0 + 120));
}

// --- clock gaps ----------------------------------------------------------------------

TEST_F(TrackerTest, ForwardGapStoresUpToLastTickAndWaitsForInput) {
  // A clock jump of 300 s past the last tick is read as sleep: the segment is stored up to the
  // last tick, not to the jumped clock.
  const int64_t t0 = now;
  auto t = make();
  int changes = 0;
  t->setOnChange([&] { ++changes; });
  t->Start(false);
  tickUntil(*t, t0 + 120);
  // This input is older than the wake, so it must not restart counting.
  input = t0 + 100;

  now = t0 + 120 + 300;  // the PC slept without a notice
  t->Tick();
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 120)});
  EXPECT_FALSE(t->Running());
  EXPECT_TRUE(t->Waiting());
  EXPECT_FALSE(heartbeat().valid);
  // The gap reports exactly one change to the onChange callback.
  EXPECT_EQ(changes, 1);

  const int64_t wake = now;
  now = wake + 30;
  t->Tick();
  EXPECT_TRUE(t->Waiting()) << "no input after the wake yet";

  // Input after the wake restarts counting at the input time wake+10, not at the tick time
  // wake+60.
  input = wake + 10;
  now = wake + 60;
  t->Tick();
  EXPECT_EQ(t->Running(), wake + 10);
  EXPECT_FALSE(t->Waiting());
  EXPECT_EQ(heartbeat().start, wake + 10);
}

TEST_F(TrackerTest, ClockStepBackCloses61ButNot60Seconds) {
  struct Case {
    int64_t back;
    bool closes;
  };
  // Each case gets its own folder and store so the two results cannot mix.
  for (Case c : {Case{61, true}, Case{60, false}}) {
    SCOPED_TRACE(c.back);
    TempDir dir;
    auto opened = newStore((dir / "data").string(), (dir / "local").string());
    ASSERT_TRUE(opened);
    Store& s = **opened;
    int64_t clock = at(2024, 3, 12, 9, 0, 0);
    const int64_t t0 = clock;
    // This tracker has no mode getter, and the cases expect it to count in office mode.
    Tracker t(
        s, [&] { return clock; }, [&] { return std::optional<int64_t>(t0); });
    t.Start(false);
    // Four ticks leave the last tick at t0+120.
    for (int i = 0; i < 4; ++i) {
      clock += 30;
      t.Tick();
    }
    // Stepping back 61 s puts the clock at t0+59; the 61 s case closes the segment at the last
    // tick and waits, while the 60 s case (t0+60) keeps counting.
    clock = t0 + 120 - c.back;
    t.Tick();
    Segs got = s.Segments(s.pc(), at(2024, 1, 1), at(2025, 1, 1));
    if (c.closes) {
      EXPECT_EQ(got, Segs{live(t0, t0 + 120)});
      EXPECT_TRUE(t.Waiting());
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(t.Running(), t0);
    }
  }
}

// --- idleness --------------------------------------------------------------------------

TEST_F(TrackerTest, IdleLimitStoresUpToLastInputAndNextInputStartsThere) {
  // With a 10-minute limit and the last input at t0+60, the limit runs out at t0+660.
  setIdleMinutes(10);
  const int64_t t0 = now;
  input = t0 + 60;
  auto t = make();
  t->Start(false);
  tickUntil(*t, t0 + 60 + 600);
  EXPECT_EQ(t->Running(), t0) << "exactly 10 minutes without input is not idle yet";

  // The tick at t0+690 finds 630 s without input, so the segment is stored only up to the last
  // input, t0+60, not to the tick.
  tickUntil(*t, t0 + 60 + 660);
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 60)});
  EXPECT_TRUE(t->Waiting());
  EXPECT_FALSE(heartbeat().valid);

  tickUntil(*t, t0 + 780);
  EXPECT_TRUE(t->Waiting());
  // The tick at t0+810 sees input at t0+800 and starts the new segment there.
  input = t0 + 800;
  tickUntil(*t, t0 + 810);
  EXPECT_EQ(t->Running(), t0 + 800);
}

TEST_F(TrackerTest, IdleMinutesZeroNeverClosesForIdleness) {
  // Zero disables the idle limit: input an hour before Start and two hours of ticks still leave
  // the first segment open.
  setIdleMinutes(0);
  const int64_t t0 = now;
  input = t0 - 3600;
  auto t = make();
  t->Start(false);
  tickUntil(*t, t0 + 7200);
  EXPECT_EQ(t->Running(), t0);
  EXPECT_TRUE(stored().empty());
}

TEST_F(TrackerTest, FailingProbeSkipsIdlenessAndEndsWaiting) {
  // A 400 s gap after the last tick sends the tracker into waiting.
  setIdleMinutes(10);
  const int64_t t0 = now;
  auto t = make();
  t->Start(false);
  tickUntil(*t, t0 + 60);
  now = t0 + 60 + 400;  // a gap: waiting for input
  t->Tick();
  ASSERT_TRUE(t->Waiting());

  // A probe with no answer ends waiting at once, counting from the tick time.
  input = std::nullopt;
  now += 30;
  t->Tick();
  EXPECT_EQ(t->Running(), now) << "a failing probe starts counting at the tick";
  tickUntil(*t, now + 3600);
  EXPECT_TRUE(t->Running()) << "no idle detection without an answer";
}

TEST_F(TrackerTest, WithoutProbeNeverWaits) {
  // With no probe the gap still stores up to the last tick, but the new segment begins at the tick
  // that saw the gap.
  const int64_t t0 = now;
  auto t = make(false);
  t->Start(false);
  tickUntil(*t, t0 + 60);
  now = t0 + 60 + 400;
  t->Tick();
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 60)});
  EXPECT_FALSE(t->Waiting());
  EXPECT_EQ(t->Running(), now);
}

// --- sleep ----------------------------------------------------------------------------

TEST_F(TrackerTest, SuspendStoresUpToNowOnlyWhenLastTickIsFresh) {
  // The first case's last tick is 20 s before noon, so Suspend stores up to noon; the second's is
  // 590 s before noon, so it stores only up to that tick.
  struct Case {
    int64_t lastTick;
    int64_t storedEnd;
  };
  const int64_t noon = at(2024, 3, 12, 12, 0, 0);
  const int64_t start = at(2024, 3, 12, 11, 30, 10);
  for (Case c : {Case{at(2024, 3, 12, 11, 59, 40), noon},
                 Case{at(2024, 3, 12, 11, 50, 10), at(2024, 3, 12, 11, 50, 10)}}) {
    SCOPED_TRACE(c.lastTick);
    TempDir dir;
    auto opened = newStore((dir / "data").string(), (dir / "local").string());
    ASSERT_TRUE(opened);
    Store& s = **opened;
    int64_t clock = start;
    Tracker t(
        s, [&] { return clock; }, [&] { return std::optional<int64_t>(start); });
    t.Start(false);
    // Steps of 30 s from 11:30:10 land exactly on both lastTick values.
    while (clock < c.lastTick) {
      clock += 30;
      t.Tick();
    }
    clock = noon;
    t.Suspend();
    EXPECT_EQ(s.Segments(s.pc(), at(2024, 1, 1), at(2025, 1, 1)), Segs{live(start, c.storedEnd)});
    EXPECT_FALSE(s.readCurrent(s.pc()).valid);

    // Ten minutes of ticks while suspended neither count nor write a heartbeat.
    clock = noon + 600;
    t.Tick();
    EXPECT_FALSE(t.Running()) << "ticks do nothing while suspended";
    EXPECT_FALSE(t.Waiting());
    EXPECT_FALSE(s.readCurrent(s.pc()).valid);

    // The probe always answers with `start`, older than the wake, so the tracker keeps waiting
    // after Resume.
    t.Resume();
    EXPECT_TRUE(t.Waiting());
    EXPECT_FALSE(t.Running()) << "the sleep is not counted";
  }
}

TEST_F(TrackerTest, SegmentShorterThan30SecondsIsNotStored) {
  // Twenty seconds is below the 30-second minimum: nothing is stored, no March file is created and
  // no error is set.
  auto t = make();
  t->Start(false);
  now += 20;
  t->Suspend();
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(fs::exists(pcDir() / "segs-2024-03.json"));
  EXPECT_EQ(t->LastError(), "");
}

TEST_F(TrackerTest, ResumeInProjectModeKeepsProjectAfter10MinutesDropsItAfter20) {
  // All cases share the fixture store; the clock moves an hour ahead after each so their segments
  // never overlap.
  setProjectMode(true);
  const std::string web = createProject("Web");
  struct Case {
    int64_t sleep;
    bool paused;
  };
  for (Case c : {Case{600, false}, Case{1200, true}}) {
    SCOPED_TRACE(c.sleep);
    auto t = make();
    std::vector<std::string> pauses;
    int changes = 0;
    t->setOnProjPause([&](const std::string& id) { pauses.push_back(id); });
    t->setOnChange([&] { ++changes; });
    t->Start(false);
    // In project mode nothing counts until a project is chosen.
    EXPECT_FALSE(t->Running()) << "project mode without a project counts nothing";

    const int64_t from = now;
    t->SetActive(web);
    EXPECT_EQ(t->Running(), from) << "a chosen project counts at once";
    EXPECT_EQ(t->Active(), web);
    EXPECT_EQ(t->LiveProject().first, web);
    EXPECT_EQ(t->Live(), std::nullopt) << "project time is not office time";
    tickUntil(*t, from + 300);
    t->Suspend();
    // Suspend stores the project's five minutes in its project file, not in the month files.
    EXPECT_EQ(projectTime(web).back(), live(from, from + 300));

    now += c.sleep;
    changes = 0;
    t->Resume();
    // Resume reports exactly one change in both cases.
    EXPECT_EQ(changes, 1);
    if (c.paused) {
      EXPECT_EQ(pauses, std::vector<std::string>{web});
      EXPECT_EQ(t->Active(), "");
      // After the pause, even fresh input counts nothing because no project is active.
      input = now + 5;
      tickUntil(*t, now + 60);
      EXPECT_FALSE(t->Running()) << "nothing counts until a project is picked";
    } else {
      EXPECT_TRUE(pauses.empty());
      EXPECT_EQ(t->Active(), web);
      EXPECT_TRUE(t->Waiting());
      const int64_t wake = now;
      // After a 10-minute sleep the project stays active and counting resumes at the first input
      // after the wake.
      input = wake + 5;
      tickUntil(*t, wake + 30);
      EXPECT_EQ(t->Running(), wake + 5);
      EXPECT_EQ(t->LiveProject().first, web);
    }
    t->Stop();
    now += 3600;
  }
}

TEST_F(TrackerTest, LongGapBetweenTicksPausesActiveProject) {
  // A jump of 901 s after the last tick stores the project up to that tick and pauses the project.
  setProjectMode(true);
  const std::string web = createProject("Web");
  auto t = make();
  std::vector<std::string> pauses;
  // By the time the pause callback runs the tracker has already cleared the active project.
  t->setOnProjPause([&](const std::string& id) {
    // the action runs without the tracker lock: it may call the tracker
    EXPECT_EQ(t->Active(), "");
    pauses.push_back(id);
  });
  t->Start(false);
  const int64_t from = now;
  t->SetActive(web);
  tickUntil(*t, from + 120);
  now = from + 120 + 901;
  t->Tick();
  EXPECT_EQ(pauses, std::vector<std::string>{web});
  EXPECT_EQ(projectTime(web), Segs{live(from, from + 120)});
  EXPECT_FALSE(t->Running());
}

// --- projects and modes ------------------------------------------------------------

TEST_F(TrackerTest, ProjectSwitchStoresOldProjectAndOfficeGoesToMonthFilesAsHome) {
  // The office project in project mode is counted as home time in the month files.
  setProjectMode(true);
  const std::string web = createProject("Web");
  auto t = make();
  t->Start(false);
  const int64_t a = now;
  t->SetActive(kOfficeProject);
  tickUntil(*t, a + 300);
  EXPECT_EQ(t->Live(), home(a, a + 300));
  // Switching stores the office segment up to now and starts the new project there, so Running is
  // a+300 and the heartbeat names the project.
  t->SetActive(web);
  EXPECT_EQ(stored(), Segs{home(a, a + 300)});
  EXPECT_EQ(t->Running(), a + 300);
  EXPECT_EQ(heartbeat().proj, web);
  tickUntil(*t, a + 600);
  // Choosing no project stores the project segment, stops counting and clears the heartbeat.
  t->SetActive("");
  EXPECT_EQ(projectTime(web), Segs{live(a + 300, a + 600)});
  EXPECT_FALSE(t->Running());
  EXPECT_FALSE(heartbeat().valid);
}

TEST_F(TrackerTest, ModeChangeStoresSegmentAndOfficeModeCountsAtOnce) {
  const int64_t t0 = now;
  auto t = make();
  t->Start(false);
  tickUntil(*t, t0 + 300);
  // The store is changed first; ModeChanged then stores the open segment and stops, since project
  // mode has no project yet.
  setProjectMode(true);
  t->ModeChanged();
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 300)});
  EXPECT_FALSE(t->Running());
  tickUntil(*t, t0 + 600);
  EXPECT_FALSE(t->Running());

  setProjectMode(false);
  // Going back to office mode counts at once from the current clock, t0+600.
  t->ModeChanged();
  EXPECT_EQ(t->Running(), t0 + 600);
}

// --- start-up recovery -------------------------------------------------------------

TEST_F(TrackerTest, RestartContinuesWithin180SecondsAndStoresAfter181) {
  // The first run's heartbeat ends at t0+300; a restart 180 s later continues the same segment
  // from t0, while 181 s later it stores t0..t0+300 and starts anew.
  struct Case {
    int64_t pause;
    bool continues;
  };
  for (Case c : {Case{180, true}, Case{181, false}}) {
    SCOPED_TRACE(c.pause);
    TempDir dir;
    // Each case opens its own store, so TALLOX_PC is set again for it.
    setenv("TALLOX_PC", "Desk", 1);
    auto opened = newStore((dir / "data").string(), (dir / "local").string());
    ASSERT_TRUE(opened);
    Store& s = **opened;
    int64_t clock = at(2024, 3, 12, 9, 0, 0);
    const int64_t t0 = clock;
    auto probe = [&] { return std::optional<int64_t>(t0); };
    {
      // The block scope destroys the first tracker without Stop, leaving its heartbeat behind.
      Tracker first(
          s, [&] { return clock; }, probe);
      first.Start(false);
      while (clock < t0 + 300) {
        clock += 30;
        first.Tick();
      }
      // destroyed without Stop, as a kill leaves it
    }
    // The last tick at t0+300 falls on a minute, so the heartbeat was written then.
    ASSERT_EQ(s.readCurrent(s.pc()).last, t0 + 300);
    clock = t0 + 300 + c.pause;
    Tracker second(
        s, [&] { return clock; }, probe);
    second.Start(false);
    Segs got = s.Segments(s.pc(), at(2024, 1, 1), at(2025, 1, 1));
    EXPECT_EQ(second.Resumed(), c.continues);
    if (c.continues) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(second.Running(), t0);
      // Continuing rewrites the heartbeat's `last` at Start.
      EXPECT_EQ(s.readCurrent(s.pc()).last, clock);
    } else {
      EXPECT_EQ(got, Segs{live(t0, t0 + 300)});
      EXPECT_EQ(second.Running(), clock);
    }
  }
}

TEST_F(TrackerTest, RestartStoresHeartbeatWhoseModeDoesNotMatch) {
  // A heartbeat is stored rather than continued when its project does not fit the mode: a project
  // in office mode goes to the project file, the office project becomes home time, and no project
  // in project mode becomes live office time.
  const std::string web = createProject("Web");
  struct Case {
    std::string proj;
    bool projectMode;
    Seg office;  // the office time the heartbeat becomes; empty when none
  };
  // day++ gives each case its own day, so their stored segments stay apart.
  for (int day = 12;
       const Case& c : {Case{web, false, {}}, Case{kOfficeProject, false, home(0, 600)},
                        Case{"", true, live(0, 600)}}) {
    SCOPED_TRACE(c.proj);
    const int64_t t0 = at(2024, 3, day++, 9, 0, 0);
    setProjectMode(c.projectMode);
    ASSERT_FALSE(st->writeCurrent(t0, t0 + 600, c.proj));
    // The heartbeat is only 20 s old, so the mode mismatch alone stops continuation.
    now = t0 + 620;
    auto t = make();
    t->Start(false);
    EXPECT_FALSE(t->Resumed());
    Segs office = st->Segments(st->pc(), t0, t0 + 3600);
    // A default Seg has E of 0, which marks the case with no office time.
    if (c.office.E > 0) {
      EXPECT_EQ(office, (Segs{Seg{t0, t0 + 600, c.office.Src, {}}}));
    } else {
      EXPECT_TRUE(office.empty());
      EXPECT_EQ(projectTime(web), Segs{live(t0, t0 + 600)});
    }
    if (c.projectMode) {
      EXPECT_FALSE(t->Running());
    } else {
      EXPECT_EQ(t->Running(), t0 + 620) << "a new office segment begins";
      EXPECT_EQ(heartbeat().proj, "");
    }
    t->Stop();
  }
}

TEST_F(TrackerTest, RestartInProjectModeContinuesTheProject) {
  // A project heartbeat 50 s old in project mode is continued: the project becomes active and its
  // live segment runs from t0 to now.
  setProjectMode(true);
  const std::string web = createProject("Web");
  const int64_t t0 = now;
  ASSERT_FALSE(st->writeCurrent(t0, t0 + 600, web));
  now = t0 + 650;
  auto t = make();
  t->Start(false);
  EXPECT_TRUE(t->Resumed());
  EXPECT_EQ(t->Active(), web);
  EXPECT_EQ(t->LiveProject(), std::make_pair(web, std::optional<Seg>(live(t0, t0 + 650))));
}

// --- stop --------------------------------------------------------------------------

TEST_F(TrackerTest, StopTwiceStoresOnce) {
  // After the first Stop, a second Stop, a Tick and a SetActive must leave every file under data
  // unchanged.
  const int64_t t0 = now;
  auto t = make();
  int changes = 0;
  t->setOnChange([&] { ++changes; });
  t->Start(false);
  tickUntil(*t, t0 + 300);
  changes = 0;
  now = t0 + 310;
  t->Stop();
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 310)});
  EXPECT_FALSE(heartbeat().valid);
  auto before = snapshotTree(tmp / "data");

  now = t0 + 400;
  t->Stop();
  t->Tick();
  t->SetActive("");
  EXPECT_EQ(snapshotTree(tmp / "data"), before);
  EXPECT_FALSE(t->Running());
  EXPECT_EQ(changes, 1) << "only SetActive reports a change; Stop reports none";
}

TEST_F(TrackerTest, LoopThreadStartsAndStops) {
  // Start with its default argument is called twice; the second call opens no second segment, as
  // Running stays at the first clock.
  auto t = make();
  t->Start();
  t->Start();  // a second start does nothing
  EXPECT_EQ(t->Running(), now);
  now += 100;
  t->Stop();
  // Stop stores the 100 s counted since Start.
  EXPECT_EQ(stored(), Segs{live(now - 100, now)});
}

// --- what a kill can lose ------------------------------------------------------------

// However a segment opens between two loop ticks (a project start, a mode
// change, a wake-up with the next input), the heartbeat file holds it at once
// and never falls more than the 60-second interval behind: a kill at any
// moment loses at most that.
TEST_F(TrackerTest, HeartbeatIsNeverMoreThanAMinuteBehind) {
  // Each case opens an office-project segment, ticks at loop0+30, +60 and +90, then opens a
  // segment in one of three ways 1, 15 or 29 s after the last tick.
  setProjectMode(true);
  const std::string web = createProject("Web");
  struct Opening {
    const char* what;
    std::function<void(Tracker&)> run;
  };
  const Opening openings[] = {
      {"project start", [&](Tracker& t) { t.SetActive(web); }},
      {"mode change",
       [&](Tracker& t) {
         setProjectMode(false);
         t.ModeChanged();
       }},
      {"wake-up",
       [&](Tracker& t) {
         t.Suspend();
         t.Resume();
         input = now + 1;
       }},
  };
  for (const Opening& o : openings) {
    for (int64_t phase : {1, 15, 29}) {
      SCOPED_TRACE(testing::Message() << o.what << " " << phase << " s after a tick");
      setProjectMode(true);
      auto t = make();
      t->Start(false);
      t->SetActive(kOfficeProject);
      const int64_t loop0 = now;  // the loop ticks at loop0 + 30 k
      tickUntil(*t, loop0 + 90);
      now = loop0 + 90 + phase;
      o.run(*t);
      int64_t worst = 0;
      // Checks the heartbeat just before each tick from loop0+120 to loop0+390; the largest gap
      // between a tick and the heartbeat's `last` must not pass 60 s.
      for (int64_t tick = loop0 + 120; tick <= loop0 + 400; tick += 30) {
        // the heartbeat's age just before the tick: the loss of a kill then
        if (t->Running()) {
          CurrentFile beat = heartbeat();
          ASSERT_TRUE(beat.valid);
          EXPECT_EQ(beat.start, *t->Running());
          worst = std::max(worst, tick - beat.last);
        }
        now = tick;
        t->Tick();
        ASSERT_TRUE(t->Running());
      }
      EXPECT_LE(worst, 60);
      t->Stop();
      // Moving the clock an hour ahead and setting fresh input start the next case clear of this
      // one.
      now += 3600;
      input = now;
    }
  }
}

TEST_F(TrackerTest, RecoveredPieceCountsHoweverShort) {
  // a heartbeat of a segment killed 20 s after it opened ran at least that long
  const int64_t t0 = now;
  ASSERT_FALSE(st->writeCurrent(t0, t0 + 20, ""));
  now = t0 + 600;
  auto t = make();
  t->Start(false);
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 20)});
  EXPECT_EQ(t->Running(), now);
  t->Stop();

  // a heartbeat written as the segment opened holds no time yet
  const int64_t t1 = now + 3600;
  ASSERT_FALSE(st->writeCurrent(t1, t1, ""));
  now = t1 + 600;
  auto again = make();
  again->Start(false);
  // The start==last heartbeat adds nothing; only the earlier 20 s piece remains.
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 20)});
  EXPECT_EQ(again->Running(), now);
}

// A heartbeat that cannot be real time is kept aside as damaged and reported,
// never stored or continued.
TEST_F(TrackerTest, ImplausibleHeartbeatIsKeptAsideNotStored) {
  // Each case writes a heartbeat, starts a tracker and sorts the result: a real heartbeat is
  // stored, an implausible one is copied aside and reported. The first record (10 January 2024)
  // marks the bound: a start 13 months before it is rejected, one a month before is accepted.
  struct Case {
    const char* what;
    int64_t start, last;  // relative to now unless absolute
    bool absolute;
    bool real;
  };
  const int64_t t = now;
  const Case cases[] = {
      {"starts in 1970, old", 1, t - 600, true, false},
      {"starts in 1970, fresh", 1, t - 10, true, false},
      {"lasts 40 days", -40 * 86400, -600, false, false},
      {"ends two days ahead", -3600, 2 * 86400, false, false},
      {"starts a year before the first record", at(2022, 12, 1), at(2022, 12, 1, 8), true, false},
      {"an hour, stored", -7200, -3600, false, true},
      {"ends an hour ahead (clock set back)", -7200, 3600, false, true},
      {"a month before the first record", at(2023, 12, 20), at(2023, 12, 20, 8), true, true},
  };
  // the PC's first record
  ASSERT_FALSE(st->AddSegs(st->pc(), {live(at(2024, 1, 10, 9), at(2024, 1, 10, 10))}));
  const Segs first = stored();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now = t;
    // Relative cases are offsets from t, so "ends two days ahead" has last = t + 172800.
    const int64_t start = c.absolute ? c.start : t + c.start;
    const int64_t last = c.absolute ? c.last : t + c.last;
    ASSERT_FALSE(st->writeCurrent(start, last, ""));
    const auto before = snapshotTree(tmp / "data");
    // Stderr is captured to check the report of an implausible heartbeat.
    testing::internal::CaptureStderr();
    auto tr = make();
    tr->Start(false);
    std::string err = testing::internal::GetCapturedStderr();
    Segs all = st->Segments(st->pc(), std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max());
    int aside = 0;
    // A damaged copy must hold exactly the heartbeat bytes from before Start; it is removed so the
    // next case counts its own copy.
    for (const auto& e : fs::directory_iterator(pcDir())) {
      if (e.path().filename().string().starts_with("current.json.damaged-")) {
        ++aside;
        EXPECT_EQ(readFile(e.path()), before.at("pcs/desk/current.json"));
        fs::remove(e.path());
      }
    }
    if (c.real) {
      EXPECT_EQ(aside, 0);
      // normalize gives the order and shape the store returns for the first record plus the stored
      // heartbeat.
      EXPECT_EQ(all, normalize({first[0], live(start, last)}));
    } else {
      EXPECT_EQ(aside, 1);
      EXPECT_NE(err.find("implausible heartbeat"), std::string::npos) << err;
      EXPECT_EQ(all, first);
      EXPECT_FALSE(tr->Resumed());
    }
    // In every case, stored or not, Start opens a new segment at t.
    EXPECT_EQ(tr->Running(), t) << "a new segment begins now";
    tr.reset();
    // The store is reset to the first record with no heartbeat, so each case starts alike;
    // RemoveRange returns a false value on success.
    ASSERT_FALSE(st->RemoveRange(st->pc(), std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max(), ""));
    ASSERT_FALSE(st->AddSegs(st->pc(), first));
    st->clearCurrent();
  }
}

// --- two PCs with one id -----------------------------------------------------------

// Two PCs whose names give one id ("debian" and "Debian") write one folder:
// the first to see the heartbeat move under another instance's token stops
// writing there and says why; the other goes on.
TEST(TrackerClash, SecondWriterOfOneFolderIsDetected) {
  // Both stores share one data folder but have separate local folders, so their instance tokens
  // differ.
  TempDir tmp;
  auto open = [&](const char* name, const char* local) {
    // The name is set only while the store opens, since that is when it is read.
    setenv("TALLOX_PC", name, 1);
    auto st = newStore((tmp / "data").string(), (tmp / local).string());
    unsetenv("TALLOX_PC");
    EXPECT_TRUE(st);
    return std::move(*st);
  };
  auto stA = open("debian", "localA");
  auto stB = open("Debian", "localB");
  // Both names give the same PC id, so both trackers write the same heartbeat file.
  ASSERT_EQ(stA->pc(), stB->pc());
  int64_t now = at(2024, 3, 12, 9, 0, 0);
  auto clock = [&] { return now; };
  Tracker a(*stA, clock), b(*stB, clock);
  a.Start(false);
  now += 10;
  b.Start(false);  // continues the fresh heartbeat: it cannot know yet
  Tracker* stopped = nullptr;
  Tracker* going = nullptr;
  // Up to 20 ticks, ten minutes, for one of the two to see the other's token.
  for (int i = 0; i < 20 && !stopped; ++i) {
    now += 30;
    a.Tick();
    b.Tick();
    if (!a.LastError().empty()) {
      stopped = &a;
      going = &b;
    } else if (!b.LastError().empty()) {
      stopped = &b;
      going = &a;
    }
  }
  ASSERT_TRUE(stopped) << "no clash seen in ten minutes";
  Store& survivor = going == &a ? *stA : *stB;
  std::string msg = stopped->LastError();
  // The message names the shared folder and the variable that renames the PC.
  EXPECT_NE(msg.find("pcs/debian"), std::string::npos) << msg;
  EXPECT_NE(msg.find("TALLOX_PC"), std::string::npos) << msg;
  EXPECT_FALSE(stopped->Running());
  EXPECT_EQ(going->LastError(), "");

  // from now on only the other one writes the folder
  for (int i = 0; i < 10; ++i) {
    now += 30;
    a.Tick();
    b.Tick();
    // Each heartbeat now carries only the survivor's instance token.
    CurrentFile beat = survivor.readCurrent(survivor.pc());
    if (beat.valid) {
      EXPECT_EQ(beat.inst, survivor.instance());
    }
    EXPECT_TRUE(going->Running());
  }
  auto before = snapshotTree(tmp / "data");
  // Every entry point is tried on the stopped tracker; the file snapshot must stay unchanged.
  stopped->SetActive("");
  stopped->Suspend();
  stopped->Resume();
  stopped->Stop();
  EXPECT_EQ(snapshotTree(tmp / "data"), before) << "the stopped one writes nothing";
  EXPECT_NE(stopped->LastError(), "");
  going->Stop();
  EXPECT_FALSE(survivor.Segments(survivor.pc(), at(2024, 1, 1), at(2025, 1, 1)).empty());

  // In English the message asks for a distinct PC name; the language is set to "cs" afterwards.
  setLang("en");
  EXPECT_NE(stopped->LastError().find("Give this PC its own name"), std::string::npos)
      << stopped->LastError();
  setLang("cs");
}

TEST_F(TrackerTest, HeartbeatLeftByAnEarlierRunIsNoClash) {
  // an earlier run (another instance token) was killed a moment ago
  TempDir other;
  auto earlier = newStore((tmp / "data").string(), (other / "local").string());
  ASSERT_TRUE(earlier);
  ASSERT_NE((*earlier)->instance(), st->instance());
  const int64_t t0 = now;
  ASSERT_FALSE((*earlier)->writeCurrent(t0 - 600, t0 - 20, ""));
  auto t = make();
  t->Start(false);
  EXPECT_TRUE(t->Resumed());
  tickUntil(*t, t0 + 1200);
  EXPECT_EQ(t->LastError(), "");
  EXPECT_EQ(heartbeat().inst, st->instance());
  EXPECT_EQ(t->Running(), t0 - 600);
}

// --- a failing store ---------------------------------------------------------------

class FailingStoreTest : public TrackerTest {
 protected:
  // A non-empty folder in the file's place cannot be replaced by a rename, so
  // every write of that file fails, also for root (whom permissions do not
  // stop).
  void breakFile(const fs::path& file) { fs::create_directories(file / "blocked"); }
  // Removing the folder lets the next rename into that path succeed.
  void mendFile(const fs::path& file) { fs::remove_all(file); }

  // What a reader of this PC's office time sees through the store: the month
  // files, the open segment and the pending office segments.
  Segs seen(Tracker& t) {
    // Both functions capture the tracker by reference, so they are cleared before returning.
    st->setLiveFn([&t] { return t.Live(); });
    st->setPendingFn([&t] { return t.Pending(); });
    Segs out = st->Segments(st->pc(), at(2024, 1, 1), at(2025, 1, 1));
    st->setLiveFn({});
    st->setPendingFn({});
    return out;
  }
  // Segments that could not be stored are kept in this file so they outlive the process.
  fs::path pendingFile() { return pcDir() / "pending.json"; }
};

TEST_F(FailingStoreTest, SegmentStaysPendingUntilStoredAndCountsOnce) {
  // The blocked March file makes every store of the segment fail, so it stays pending.
  const fs::path march = pcDir() / "segs-2024-03.json";
  breakFile(march);
  const int64_t t0 = now;
  auto t = make();
  t->Start(false);
  tickUntil(*t, t0 + 600);
  t->Suspend();

  EXPECT_TRUE(stored().empty());
  EXPECT_NE(t->LastError(), "");
  EXPECT_EQ(t->Pending(), (Segs{Seg{t0, t0 + 600, kSrcLive, ""}}));
  EXPECT_TRUE(fs::exists(pendingFile()));
  // The reader still sees the pending 600 s once.
  EXPECT_EQ(seen(*t), Segs{live(t0, t0 + 600)});

  const int64_t wake = t0 + 1800;
  now = wake;
  t->Resume();
  input = wake + 10;
  tickUntil(*t, wake + 120);
  EXPECT_EQ(t->Pending().size(), 1u) << "still failing: kept";
  EXPECT_NE(t->LastError(), "") << "a good heartbeat does not hide the unsaved time";
  // 600 s pending plus the live segment from wake+10 to wake+120 is 710.
  EXPECT_EQ(totalDur(seen(*t)), 600 + 110);

  mendFile(march);
  // The tick at wake+150 retries with March mended: the pending segment is stored and the file
  // removed.
  tickUntil(*t, wake + 150);
  EXPECT_TRUE(t->Pending().empty());
  EXPECT_FALSE(fs::exists(pendingFile()));
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 600)});
  EXPECT_EQ(totalDur(seen(*t)), 600 + 140);
  tickUntil(*t, wake + 210);
  EXPECT_EQ(t->LastError(), "");

  // more retries add nothing
  t->Stop();
  // Stop stores the live segment next to the recovered one.
  EXPECT_EQ(stored(), (Segs{live(t0, t0 + 600), live(wake + 10, wake + 210)}));
}

TEST_F(FailingStoreTest, PartlyStoredSegmentIsNeverCountedTwice) {
  // a segment across the month boundary whose April part cannot be written
  const fs::path april = pcDir() / "segs-2024-04.json";
  breakFile(april);
  const int64_t t0 = at(2024, 3, 31, 23, 50, 0);
  now = t0;
  input = t0;
  auto t = make();
  t->Start(false);
  tickUntil(*t, t0 + 1200);
  t->Suspend();
  // The March part is on disk yet the whole segment stays pending; the reader must see 1200 s, not
  // 1800.
  ASSERT_EQ(stored(), Segs{live(t0, at(2024, 4, 1))}) << "March was written";
  ASSERT_EQ(t->Pending().size(), 1u);
  EXPECT_EQ(totalDur(seen(*t)), 1200);

  now = t0 + 1300;
  t->Resume();  // the March part is written again by the retries
  tickUntil(*t, t0 + 1400);
  // Retries rewrite the March part without adding it again.
  EXPECT_EQ(totalDur(seen(*t)), 1200);

  mendFile(april);
  tickUntil(*t, t0 + 1430);
  EXPECT_TRUE(t->Pending().empty());
  // With April mended the whole segment is stored once, in both months.
  EXPECT_EQ(stored(), Segs{live(t0, t0 + 1200)});
  EXPECT_EQ(totalDur(seen(*t)), 1200);
}

TEST_F(FailingStoreTest, PendingFileSurvivesKillAndIsStoredAtNextStart) {
  // A project segment whose project file is blocked stays in the pending file after Stop.
  const std::string web = createProject("Web");
  setProjectMode(true);
  const fs::path file = pcDir() / "projects" / (web + ".json");
  breakFile(file);
  const int64_t t0 = now;
  {
    auto t = make();
    t->Start(false);
    t->SetActive(web);
    tickUntil(*t, t0 + 300);
    t->Stop();  // the retry at Stop fails too
    EXPECT_EQ(t->Pending(), (Segs{Seg{t0, t0 + 300, kSrcLive, web}}));
  }
  ASSERT_TRUE(fs::exists(pendingFile()));
  EXPECT_TRUE(projectTime(web).empty());

  // The next tracker's Start stores the pending segment into the mended project file and deletes
  // the pending file.
  mendFile(file);
  now = t0 + 4000;
  auto t = make();
  t->Start(false);
  EXPECT_TRUE(t->Pending().empty());
  EXPECT_FALSE(fs::exists(pendingFile()));
  EXPECT_EQ(projectTime(web), Segs{live(t0, t0 + 300)});
}

TEST_F(FailingStoreTest, FailedHeartbeatKeepsSegmentAndRetries) {
  // With the heartbeat file blocked, Start sets an error but still counts from t0.
  const fs::path current = pcDir() / "current.json";
  breakFile(current);
  const int64_t t0 = now;
  auto t = make();
  t->Start(false);
  EXPECT_NE(t->LastError(), "");
  EXPECT_EQ(t->Running(), t0);
  mendFile(current);
  // The next tick at t0+30 rewrites the heartbeat at once instead of waiting the usual minute, and
  // the error clears.
  tickUntil(*t, t0 + 30);
  EXPECT_EQ(t->LastError(), "");
  EXPECT_EQ(heartbeat().last, t0 + 30) << "retried at the next tick, not a minute later";
}

}  // namespace
}  // namespace tallox
