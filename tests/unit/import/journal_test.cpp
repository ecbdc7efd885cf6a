// The systemd journal as a power-event source, on real journal files that
// systemd-journal-remote makes from export-format text at test time: boots,
// sleeps and shutdowns mapped onto the power-event vocabulary, the last
// record of a crashed boot, the oldest record, and journals that are damaged,
// out of order or a year long.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "core/i18n.h"
#include "import/eventimport.h"
#include "import/eventlog.h"
#include "import/journal.h"
#include "support/journal_fixture.h"
#include "support/sandbox.h"
#include "unit/import/events.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::Iv;
using test::ivs;
using test::JournalBuilder;

using Mark = std::tuple<std::string, int, int64_t>;  // provider, id, seconds

// Keeps only provider, id and whole seconds of each event, so a test can compare the order and
// vocabulary of the events without their Data or fractional part.
std::vector<Mark> marks(const PowerEvents& got) {
  std::vector<Mark> out;
  for (const RawEvent& e : got.events) out.emplace_back(e.Provider, e.ID, e.T.sec);
  return out;
}

// Each test gets its own temporary folder in tmp, and SetUp resets the language first, because the
// expected labels and messages below are the Czech texts.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { resetLangForTest(); }

  // Writes the builder's records as a journal in a folder of its own.
  std::string write(const JournalBuilder& b, const std::string& folder = "journal") {
    // Different folder names let one test hold several journals side by side; the default
    // "journal" is enough when a test writes only one.
    const fs::path dir = tmp / folder;
    // An empty string from writeJournal means the journal was written. EXPECT rather than ASSERT
    // lets the test go on and report its own failures against the folder anyway.
    const std::string err = test::writeJournal(dir, b.exportText());
    EXPECT_EQ(err, "");
    return dir.string();
  }

  // Reads events from since onward and rebuilds intervals from them. The callback hands
  // lastEventBetween to the builder so a boot with no shutdown can end at its last record, and now
  // closes a boot that is still running.
  std::vector<Iv> rebuild(JournalSource& src, int64_t since, int64_t now) {
    PowerEvents got = src.readPowerEvents(EvtTime{since, 0});
    EXPECT_FALSE(got.error) << got.error.message();
    return ivs(buildFromEventsDetailed(
        got.events, [&src](int64_t a, int64_t b) { return src.lastEventBetween(a, b); }, now));
  }

  // The temporary folder lives as long as the fixture, so each JournalSource's files stay in place
  // for the whole test.
  test::TempDir tmp;
};

// Monday 3 and Tuesday 4 March 2025.
int64_t mon(int hh, int mm, int ss = 0) {
  return at(2025, 3, 3, hh, mm, ss);
}
int64_t tue(int hh, int mm, int ss = 0) {
  return at(2025, 3, 4, hh, mm, ss);
}

// A record after the Monday shutdown (16:30:05) and the ordinary "Started" records must not become
// events. The expected marks give kernel 1 for a boot, systemd-sleep 4 and 5 for sleep and wake,
// and systemd-logind 2 for a shutdown.
TEST_F(JournalTest, TwoBootsWithASuspendBetween) {
  JournalBuilder b;
  b.boot(mon(7, 55)).record(mon(7, 56), "systemd", "Started session 1 of user jan.");
  b.sleep(mon(12, 0)).wake(mon(12, 40));
  b.record(mon(15, 0), "systemd", "Started anacron.service.").shutdown(mon(16, 30));
  b.record(mon(16, 30, 5), "systemd", "Stopped target Graphical Interface.");
  b.boot(tue(8, 10)).shutdown(tue(17, 0));
  JournalSource src(write(b));

  PowerEvents got = src.readPowerEvents(EvtTime{mon(0, 0), 0});
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_EQ(marks(got), (std::vector<Mark>{{"kernel", 1, mon(7, 55)},
                                           {"systemd-sleep", 4, mon(12, 0)},
                                           {"systemd-sleep", 5, mon(12, 40)},
                                           {"systemd-logind", 2, mon(16, 30)},
                                           {"kernel", 1, tue(8, 10)},
                                           {"systemd-logind", 2, tue(17, 0)}}))
      << "the kernel's suspend lines count only without systemd-sleep's records";
  // Index 2 is the wake mark; it carries both the sleep and the wake instants in evtUTC form,
  // together with the sleep kind.
  const RawEvent& resume = got.events[2];
  EXPECT_EQ(resume.Data.at("SleepTime"), evtUTC(EvtTime{mon(12, 0), 0}));
  EXPECT_EQ(resume.Data.at("WakeTime"), evtUTC(EvtTime{mon(12, 40), 0}));
  EXPECT_EQ(resume.Data.at("SLEEP"), "suspend");
  // The boot mark's BOOT_ID is expected to be 32 characters long.
  EXPECT_EQ(got.events[0].Data.at("BOOT_ID").size(), 32u);
  EXPECT_EQ(got.events[3].Data.at("SHUTDOWN"), "power-off");

  // The 12:00–12:40 suspend splits Monday into two intervals; the second starts at the wake and
  // ends at the shutdown.
  EXPECT_EQ(
      rebuild(src, mon(0, 0), tue(20, 0)),
      (std::vector<Iv>{{mon(7, 55), mon(12, 0), "start systému (nový boot)", "uspání / hibernace"},
                       {mon(12, 40), mon(16, 30), "probuzení", "vypnutí systému"},
                       {tue(8, 10), tue(17, 0), "start systému (nový boot)", "vypnutí systému"}}));
  // The oldest event is the first boot at 7:55, the earliest record written.
  EXPECT_EQ(src.oldestEvent(), (EvtTime{mon(7, 55), 0}));
  EXPECT_EQ(src.words().protocolTitle, "import ze systémového žurnálu");
}

// A boot without a shutdown record ends at its last record.
TEST_F(JournalTest, CrashWithoutShutdownRecord) {
  // The first boot has no shutdown, so its interval ends at 11:47:12, its last record before the
  // 13:00 boot. A shutdown of kind "reboot" is labelled as a restart, and Tuesday's 7:00–7:01 boot
  // is expected to be dropped.
  JournalBuilder b;
  b.boot(mon(8, 0)).record(mon(9, 30), "systemd", "Started fwupd.service.");
  b.record(mon(11, 47, 12), "NetworkManager", "<info> dhcp4 (wlp2s0): state changed");
  b.boot(mon(13, 0)).record(mon(13, 1), "systemd-fsck", "/dev/nvme0n1p2: recovering journal");
  b.shutdown(mon(17, 0), "reboot");
  b.boot(tue(7, 0)).shutdown(tue(7, 1));
  JournalSource src(write(b));

  EXPECT_EQ(
      rebuild(src, mon(0, 0), tue(20, 0)),
      (std::vector<Iv>{{mon(8, 0), mon(11, 47, 12), "start systému (nový boot)",
                        "odhad – poslední záznam v protokolu"},
                       {mon(13, 0), mon(17, 0), "start systému (nový boot)", "restart systému"}}))
      << "the one-minute boot of Tuesday is too short";
  // the window is open at both ends
  EXPECT_EQ(src.lastEventBetween(mon(8, 0), mon(12, 59, 30)), mon(11, 47, 12));
  // An upper bound equal to a record's time excludes it: 11:47:12 is skipped and 9:30 is returned.
  EXPECT_EQ(src.lastEventBetween(mon(8, 0), mon(11, 47, 12)), mon(9, 30));
  // A lower bound equal to 9:30 excludes that record, and nothing else lies before 9:31, so the
  // result is 0.
  EXPECT_EQ(src.lastEventBetween(mon(9, 30), mon(9, 31)), 0);
  EXPECT_EQ(src.lastEventBetween(mon(9, 29), mon(9, 30)), 0);
  // A window whose end comes before its start gives 0, as does a window before the first record.
  EXPECT_EQ(src.lastEventBetween(mon(9, 31), mon(9, 0)), 0);
  EXPECT_EQ(src.lastEventBetween(mon(0, 0), mon(7, 0)), 0);
}

// With no shutdown, the interval ends at now (11:30), not at the 9:00 record, and takes the
// still-running label.
TEST_F(JournalTest, BootStillRunning) {
  JournalBuilder b;
  b.boot(tue(8, 0)).record(tue(9, 0), "systemd", "Started cron.service.");
  JournalSource src(write(b));
  EXPECT_EQ(
      rebuild(src, mon(0, 0), tue(11, 30)),
      (std::vector<Iv>{{tue(8, 0), tue(11, 30), "start systému (nový boot)", "teď (stále běží)"}}));
}

// Without systemd-sleep (a sleep started some other way) the kernel's lines
// mark it; hibernation is a sleep like any other.
TEST_F(JournalTest, KernelSleepLinesAndHibernation) {
  // On Monday the kernel's sleep lines end the interval with their own label. On Tuesday a
  // hibernate sleep ends the interval with the same label as a suspend.
  JournalBuilder b;
  b.boot(mon(8, 0)).kernelSleep(mon(12, 0)).kernelWake(mon(12, 50)).shutdown(mon(16, 0));
  b.boot(tue(8, 0)).sleep(tue(12, 0), "hibernate", false).wake(tue(13, 0), "hibernate", false);
  b.shutdown(tue(16, 0));
  JournalSource src(write(b));
  EXPECT_EQ(
      rebuild(src, mon(0, 0), tue(20, 0)),
      (std::vector<Iv>{{mon(8, 0), mon(12, 0), "start systému (nový boot)", "uspání (jádro)"},
                       {mon(12, 50), mon(16, 0), "probuzení", "vypnutí systému"},
                       {tue(8, 0), tue(12, 0), "start systému (nový boot)", "uspání / hibernace"},
                       {tue(13, 0), tue(16, 0), "probuzení", "vypnutí systému"}}));
}

// Records without MESSAGE_ID (older systemd) are recognised by their text.
TEST_F(JournalTest, MarksByText) {
  // These records are matched only by their text. "powering down" maps to id 2 and "rebooting" to
  // id 3, while "Removed session 2." gives no event.
  JournalBuilder b;
  b.boot(mon(8, 0));
  b.record(mon(12, 0), "systemd-sleep", "Entering sleep state 'suspend'...");
  b.record(mon(12, 30), "systemd-sleep", "System returned from sleep state.");
  b.record(mon(16, 0), "systemd-logind", "System is powering down.");
  b.record(mon(16, 1), "systemd-logind", "Removed session 2.");
  b.boot(tue(8, 0)).record(tue(9, 0), "systemd-logind", "System is rebooting.");
  JournalSource src(write(b));
  PowerEvents got = src.readPowerEvents(EvtTime{mon(0, 0), 0});
  EXPECT_EQ(marks(got), (std::vector<Mark>{{"kernel", 1, mon(8, 0)},
                                           {"systemd-sleep", 4, mon(12, 0)},
                                           {"systemd-sleep", 5, mon(12, 30)},
                                           {"systemd-logind", 2, mon(16, 0)},
                                           {"kernel", 1, tue(8, 0)},
                                           {"systemd-logind", 3, tue(9, 0)}}));
}

// A boot that began before the first day scanned is no start; its marks
// after it are still events.
TEST_F(JournalTest, SinceCutsBoots) {
  // The boot at Monday 22:00 is before since, so no kernel 1 mark is given. The first interval
  // therefore starts only at the 7:30 wake.
  JournalBuilder b;
  b.boot(mon(22, 0)).sleep(tue(1, 0)).wake(tue(7, 30)).shutdown(tue(16, 0));
  JournalSource src(write(b));
  PowerEvents got = src.readPowerEvents(EvtTime{tue(0, 0), 0});
  EXPECT_EQ(marks(got), (std::vector<Mark>{{"systemd-sleep", 4, tue(1, 0)},
                                           {"systemd-sleep", 5, tue(7, 30)},
                                           {"systemd-logind", 2, tue(16, 0)}}));
  EXPECT_EQ(rebuild(src, tue(0, 0), tue(20, 0)),
            (std::vector<Iv>{{tue(7, 30), tue(16, 0), "probuzení", "vypnutí systému"}}));
}

// The boot is written at 60 seconds after the epoch. Its mark is expected at mon(8, 1), the time
// of the first record after the clock is set. The 9:30 record written after the 10:00 one must not
// add a mark.
TEST_F(JournalTest, ClockNotSetAtBootAndClockJumps) {
  JournalBuilder b;
  // the clock starts at 1970 and is set a minute after the boot
  b.boot(60).record(61, "kernel", "rtc_cmos 00:01: setting system clock", {}, "kernel");
  b.record(mon(8, 1), "systemd-timesyncd", "Initial clock synchronization.");
  b.record(mon(10, 0), "systemd", "Started man-db.service.");
  // later the clock jumps back by an hour and records arrive out of order
  b.record(mon(9, 30), "systemd-timesyncd", "Clock change detected.");
  b.shutdown(mon(16, 0));
  JournalSource src(write(b));
  PowerEvents got = src.readPowerEvents(EvtTime{mon(0, 0), 0});
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_EQ(marks(got),
            (std::vector<Mark>{{"kernel", 1, mon(8, 1)}, {"systemd-logind", 2, mon(16, 0)}}));
  EXPECT_EQ(
      rebuild(src, mon(0, 0), mon(20, 0)),
      (std::vector<Iv>{{mon(8, 1), mon(16, 0), "start systému (nový boot)", "vypnutí systému"}}));
  // Only a strict lower bound is checked here, since records between 8:00 and 15:00 arrive out of
  // order.
  EXPECT_GT(src.lastEventBetween(mon(8, 0), mon(15, 0)), mon(8, 0));
}

// A missing folder gives an error that names the failing sd_journal_open_directory call and the
// system's error text. lastEventBetween and oldestEvent then give 0 and a zero time rather than
// failing.
TEST_F(JournalTest, MissingOrUnreadableFolders) {
  JournalSource missing((tmp / "nowhere").string());
  PowerEvents got = missing.readPowerEvents(EvtTime{});
  EXPECT_EQ(got.error.message(), "Systémový žurnál nejde přečíst: sd_journal_open_directory " +
                                     (tmp / "nowhere").string() + ": No such file or directory");
  EXPECT_EQ(missing.lastEventBetween(0, mon(0, 0)), 0);
  EXPECT_TRUE(missing.oldestEvent().isZero());

  const fs::path junk = tmp / "junk";
  // A file named like a journal but filled with one repeated byte, next to a plain text file, must
  // give the "no readable records" message and no events.
  test::writeFile(junk / "system.journal", std::string(100000, '\x5a'));
  test::writeFile(junk / "notes.txt", "not a journal");
  JournalSource garbage(junk.string());
  got = garbage.readPowerEvents(EvtTime{});
  EXPECT_EQ(got.error.message(),
            "Ve složce " + junk.string() + " nejsou žádné čitelné záznamy žurnálu");
  EXPECT_TRUE(got.events.empty());

  // The same error in English shows that the message follows the current language; it is reset
  // afterwards for the tests that follow.
  setLang("en");
  got = garbage.readPowerEvents(EvtTime{});
  EXPECT_EQ(got.error.message(),
            "The folder " + junk.string() + " holds no readable journal records");
  resetLangForTest();
}

// A journal file damaged in the middle: what can be read is read and nothing
// crashes.
TEST_F(JournalTest, DamagedJournalFile) {
  JournalBuilder b;
  b.boot(mon(8, 0)).sleep(mon(12, 0), "suspend", false).wake(mon(12, 40), "suspend", false);
  b.shutdown(mon(16, 30));
  b.boot(tue(8, 0)).shutdown(tue(16, 0));
  const std::string dir = write(b);
  const fs::path file = fs::path(dir) / "system.journal";
  std::string bytes = test::readFile(file);
  size_t at = bytes.find("Entering sleep state");
  ASSERT_NE(at, std::string::npos);
  // Alters every byte from 64 before to 40 after the first sleep message in the file, damaging the
  // records around it but leaving the rest of the file as written.
  for (size_t i = at - 64; i < at + 40; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  test::writeFile(file, bytes);

  JournalSource src(dir);
  PowerEvents got = src.readPowerEvents(EvtTime{mon(0, 0), 0});
  std::vector<Mark> m = marks(got);
  // Only marks away from the damage are required, each exactly once; what survives near the
  // damaged bytes is not checked.
  EXPECT_EQ(std::count(m.begin(), m.end(), Mark{"kernel", 1, mon(8, 0)}), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), Mark{"systemd-logind", 2, tue(16, 0)}), 1);
  // A null callback is passed here, so the builder is run without any last-record lookup.
  auto rebuilt = ivs(buildFromEventsDetailed(got.events, nullptr, tue(20, 0)));
  ASSERT_FALSE(rebuilt.empty());
  EXPECT_EQ(rebuilt.back(),
            (Iv{tue(8, 0), tue(16, 0), "start systému (nový boot)", "vypnutí systému"}));

  // cut short: still no crash
  test::writeFile(file, bytes.substr(0, bytes.size() / 3));
  // The file cut to a third of its size must still open and read; the results are thrown away.
  JournalSource cut(dir);
  (void)cut.readPowerEvents(EvtTime{});
  (void)cut.oldestEvent();
}

TEST_F(JournalTest, AYearOfWork) {
  const int64_t end = at(2025, 4, 17, 12, 0);
  JournalBuilder b = test::yearOfWork(end, 20);
  // rfind with position 0 tests the prefix, so each boot is counted once by its "Linux version"
  // kernel line.
  int boots = 0, shutdowns = 0, sleeps = 0;
  for (const auto& r : b.records()) {
    for (const auto& [k, v] : r.fields) {
      if (k == "MESSAGE" && v.rfind("Linux version", 0) == 0) ++boots;
      if (k == "MESSAGE_ID" && v == test::kMsgShutdown) ++shutdowns;
      if (k == "MESSAGE_ID" && v == test::kMsgSleepStart) ++sleeps;
    }
  }
  JournalSource src(write(b));
  const int64_t since = at(2024, 4, 1);
  PowerEvents got = src.readPowerEvents(EvtTime{since, 0});
  ASSERT_FALSE(got.error) << got.error.message();
  // Each sleep gives two events, a sleep and a wake. For example, 200 boots, 190 shutdowns and 50
  // sleeps give 200 + 190 + 100 = 490 events.
  EXPECT_EQ(static_cast<int>(got.events.size()), boots + shutdowns + 2 * sleeps);
  auto intervals = buildFromEventsDetailed(
      got.events, [&src](int64_t a, int64_t c) { return src.lastEventBetween(a, c); }, end);
  // a day with a lunch sleep gives two intervals, a crashed day ends at its
  // last record
  EXPECT_EQ(static_cast<int>(intervals.size()), boots + sleeps);
  // Every interval is at least kMinInterval long, and each starts no earlier than the previous one
  // ended.
  for (size_t i = 0; i < intervals.size(); ++i) {
    EXPECT_GE(intervals[i].E - intervals[i].S, kMinInterval);
    if (i > 0) {
      EXPECT_GE(intervals[i].S, intervals[i - 1].E);
    }
  }
  // a crashed day ends at its last record (the last day, if it crashed, at now)
  EXPECT_EQ(std::count_if(intervals.begin(), intervals.end(),
                          [](const ImpSeg& s) {
                            // Each boot without a shutdown ends either at its last record or, if
                            // it is the final boot, at now; these two labels together count boots
                            // minus shutdowns.
                            return s.End == "odhad – poslední záznam v protokolu" ||
                                   s.End == "teď (stále běží)";
                          }),
            boots - shutdowns);
}

}  // namespace
}  // namespace tallox
