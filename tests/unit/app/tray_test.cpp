// The tray's tooltip and menu, built from a real store and tracker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "app/tray.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/names.h"
#include "core/version.h"
#include "projects/projects.h"
#include "report/pdf.h"
#include "store/store.h"
#include "support/sandbox.h"
#include "tracker/tracker.h"

namespace tallox {
namespace {

using platform::MenuEntry;

// A store of the PC "Desk" and a tracker on a clock of the test's.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TALLOX_PC names this PC "Desk" only while the store opens, then it is unset so other tests
    // do not see it.
    setenv("TALLOX_PC", "Desk", 1);
    auto opened = newStore((tmp / "data").string(), (tmp / "local").string());
    unsetenv("TALLOX_PC");
    ASSERT_TRUE(opened);
    st = std::move(*opened);
    // The tracker reads the test's atomic clock both for the time and through the second callback,
    // which returns the same instant. The advance comment treats this as the user being at the
    // keyboard on every tick.
    tr = std::make_unique<Tracker>(
        *st, [this] { return now.load(); }, [this] { return std::optional<int64_t>(now.load()); },
        [this] { return st->ProjectMode(); });
    // The store asks the tracker for its live segment, live project and pending state through
    // these callbacks, so tray figures include time not yet saved.
    st->setLiveFn([this] { return tr->Live(); });
    st->setLiveProjFn([this] { return tr->LiveProject(); });
    st->setPendingFn([this] { return tr->Pending(); });
    tr->Start(false);
  }
  // The tracker is stopped before the members are destroyed.
  void TearDown() override { tr->Stop(); }

  // Lets the clock run on with the tracker ticking every 30 seconds and the
  // user at the keyboard.
  void advance(int64_t secs) {
    // Steps of 30 s, with the last step cut short at end. For example, advance(70) ticks at +30,
    // +60 and +70.
    for (int64_t end = now + secs; now < end;) {
      now = std::min<int64_t>(now + 30, end);
      tr->Tick();
    }
  }
  void projectMode() {
    // Project mode lives in the PC settings, and the tracker only follows the change after
    // ModeChanged.
    ASSERT_TRUE(st->UpdatePCSettings([](LocalFile& f) { f.PC.Mode = "projects"; }));
    tr->ModeChanged();
  }
  std::string addProject(const std::string& name, bool archived = false) {
    Project p;
    p.Name = name;
    p.Created = now;
    // The ID is assigned by SaveProject. An archived project is saved a second time with the flag
    // set.
    auto saved = SaveProject(*st, p);
    EXPECT_TRUE(saved);
    if (archived) {
      saved->Archived = true;
      EXPECT_TRUE(SaveProject(*st, *saved));
    }
    return saved->ID;
  }
  // A menu entry as a compact text: "-" a separator, "[x]"/"[ ]" a check,
  // "~" a disabled line, "*" the default, then the text and "#command".
  static std::vector<std::string> shape(const std::vector<MenuEntry>& entries) {
    // For example, a checked, enabled entry "Alpha" with command 1002 becomes "[x] Alpha#1002". A
    // disabled default entry would start with "~*".
    std::vector<std::string> out;
    for (const MenuEntry& e : entries) {
      if (e.separator) {
        out.push_back("-");
        continue;
      }
      std::string s;
      if (e.checkable) s += e.checked ? "[x] " : "[ ] ";
      if (!e.enabled) s += "~";
      if (e.isDefault) s += "*";
      s += e.text;
      if (e.command) s += format("#%d", e.command);
      out.push_back(s);
    }
    return out;
  }

  // Gives each test fresh data and local folders.
  test::TempDir tmp;
  std::unique_ptr<Store> st;
  std::unique_ptr<Tracker> tr;
  // Tuesday 10 March 2026, 9:00 local time
  std::atomic<int64_t> now{localInstant(2026, 3, 10, 9, 0)};
};

TEST_F(TrayTest, OfficeModeShowsTheFiguresAndTheRunningSegment) {
  // an hour yesterday and an hour this morning
  const int64_t nine = now;
  ASSERT_FALSE(
      st->AddSegs(st->pc(), {Seg{addDays(nine, -1), addDays(nine, -1) + 3600, kSrcLive, {}}}));
  now = nine + 15 * 60;
  // The first tick with input opens the segment at 9:15. advance(3600) then adds the hour that
  // "today" shows.
  tr->Tick();  // input now: a segment opens at 9:15
  advance(3600);
  const std::string today = fmtHours(3600), week = fmtHours(7200), month = fmtHours(7200);

  EXPECT_EQ(trayText(*st, *tr, now),
            format("Tallox – dnes %s · týden %s · měsíc %s", today, week, month));
  // The last argument drives the autostart check. Here it is false, so the entry shows "[ ]".
  TrayMenu m = trayMenu(*st, *tr, now, false);
  EXPECT_TRUE(m.projects.empty());
  EXPECT_EQ(shape(m.entries), (std::vector<std::string>{
                                  "*Otevřít Tallox#100",
                                  "-",
                                  format("~Dnes %s  ·  týden %s  ·  měsíc %s", today, week, month),
                                  "~Počítá od 09:15",
                                  "-",
                                  "Export PDF – pracovní doba, tento měsíc…#101",
                                  "[ ] Spouštět po přihlášení#102",
                                  "Otevřít složku s daty#103",
                                  "Nahlásit chybu nebo nápad…#107",
                                  "-",
                                  format("~Tallox %s · PC Desk", kVersion),
                                  "Konec (přestane počítat)#104",
                              }));

  // without a running segment the line goes; the autostart check follows the entry
  tr->Suspend();
  // The same call with true shows the check ticked.
  auto lines = shape(trayMenu(*st, *tr, now, true).entries);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "~Počítá od 09:15"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[x] Spouštět po přihlášení#102"), 1);
}

TEST_F(TrayTest, ProjectModeListsTheProjectsToPickFrom) {
  projectMode();
  const std::string alpha = addProject("Alpha");
  // Moving the clock 60 s gives Beta a later Created time than Alpha, which fixes the newest-first
  // order.
  now += 60;
  const std::string beta = addProject("Beta");
  addProject("Old", true);
  // two hours on Alpha last week
  const int64_t lastWeek = addDays(now, -7);
  ASSERT_FALSE(AddProjSegs(*st, alpha, {Seg{lastWeek, lastWeek + 7200, kSrcLive, {}}}));
  const std::string office = T("Práce (Office)");

  // nothing counted: every project that is not archived, newest first
  EXPECT_EQ(trayText(*st, *tr, now), "Tallox – nepočítá (zvol projekt)");
  TrayMenu m = trayMenu(*st, *tr, now, false);
  // m.projects lines up with the commands from 1000 on: "office" first, then Beta, then Alpha. The
  // archived "Old" is left out.
  EXPECT_EQ(m.projects, (std::vector<std::string>{"office", beta, alpha}));
  std::vector<std::string> lines = shape(m.entries);
  // Only Alpha has time, so only its line carries a total after a tab.
  std::vector<std::string> head(lines.begin(), lines.begin() + 9);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "*Otevřít Tallox#100",
                      "-",
                      "~Nic se nepočítá – zvol projekt:",
                      "[ ] " + office + "#1000",
                      "[ ] Beta#1001",
                      "[ ] Alpha\t" + fmtHours(7200) + "#1002",
                      "[x] Nepočítat#105",
                      "-",
                      format("~Pracovní doba: dnes %s  ·  měsíc %s", fmtHours(0), fmtHours(0)),
                  }));
  EXPECT_EQ(lines[9], "-");
  EXPECT_EQ(lines[10], "Export PDF – pracovní doba, tento měsíc…#101") << "no project export";

  // counting on Alpha since 9:01
  tr->SetActive(alpha);
  advance(30 * 60);
  EXPECT_EQ(trayText(*st, *tr, now), format("Tallox – Alpha · dnes %s · celkem %s",
                                            fmtHours(30 * 60), fmtHours(7200 + 30 * 60)));
  lines = shape(trayMenu(*st, *tr, now, false).entries);
  // While counting, the "Počítá od" line replaces the prompt, so Alpha sits at index 5 and the
  // export line names the project.
  EXPECT_EQ(lines[2], "~Počítá od 09:01");
  EXPECT_EQ(lines[5], "[x] Alpha\t" + fmtHours(7200 + 30 * 60) + "#1002");
  EXPECT_EQ(lines[6], "[ ] Nepočítat#105");
  EXPECT_EQ(lines[10], "Export PDF – Alpha…#106");

  // the built-in project has no export of its own
  tr->SetActive("office");
  lines = shape(trayMenu(*st, *tr, now, false).entries);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Export PDF – " + office + "…#106"), 0);
}

TEST(TrayTexts, FeedbackAddressAndReportExtension) {
  EXPECT_EQ(feedbackURL("en"),
            format("%s/download?fb=tallox&v=%s&lang=en#tallox", TALLOX_MAKER_SITE, kVersion));
  struct Case {
    const char* chosen;
    const char* saved;
  } cases[] = {
      {"/home/jana/report", "/home/jana/report.pdf"},
      {"/home/jana/report.PDF", "/home/jana/report.PDF"},
      {"/home/jana/report.pdf.txt", "/home/jana/report.pdf.txt.pdf"},
      {"/home/jana.v2/report", "/home/jana.v2/report.pdf"},
  };
  // ".pdf" is appended unless the name already ends in ".pdf" in any letter case. A dot in a
  // folder name does not count.
  for (const Case& c : cases) EXPECT_EQ(withPdfExtension(c.chosen), c.saved) << c.chosen;
}

}  // namespace
}  // namespace tallox
