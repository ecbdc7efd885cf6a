/*
 * Builds fixture journals for the tests: JournalBuilder collects records boot by boot, each
 * carrying the boot id and boot time set by its last boot() call. sortByTime() puts them in time
 * order and exportText() renders them in the journal export format. writeJournal() hands that text
 * to systemd-journal-remote to make a real journal file, and yearOfWork() scripts a year of boots,
 * lunchtime suspends and shutdowns with the same builder.
 */
#include "support/journal_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/localtime.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox::test {

namespace {

constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";

// Gives each boot number its own 32-digit id (8 + 8 + 16 hex digits, plus the terminating NUL in
// the 33-byte buffer); the middle eight digits are n itself, so boots 1 and 2 never collide.
std::string bootID(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%08x%08x%016x", 0x7a110c5u, static_cast<unsigned>(n), n * 7919);
  return buf;
}

}  // namespace

JournalBuilder& JournalBuilder::boot(int64_t t) {
  // The counter is bumped first, so the first boot gets id 1; bootAt_ is set before the banner is
  // recorded, so the banner's monotonic time is 1000 µs.
  boot_ = bootID(++boots_);
  bootAt_ = t;
  return record(t, "kernel", "Linux version 6.1.0-28-amd64 (debian-kernel@lists.debian.org)", {},
                "kernel");
}

JournalBuilder& JournalBuilder::record(int64_t t, const std::string& ident,
                                       const std::string& message,
                                       std::vector<std::pair<std::string, std::string>> extra,
                                       const std::string& transport) {
  JournalRecord r;
  // Example: a record 60 s after a boot at t gets mono = 60 × 1,000,000 + 1000 = 60,001,000 µs.
  r.usec = t * 1000000;
  r.mono = (t - bootAt_) * 1000000 + 1000;
  r.boot = boot_;
  // Fields keep this order in the export: transport, identifier, the extras in the order given,
  // and the message last.
  r.fields.emplace_back("_TRANSPORT", transport);
  r.fields.emplace_back("SYSLOG_IDENTIFIER", ident);
  for (auto& f : extra) r.fields.push_back(std::move(f));
  r.fields.emplace_back("MESSAGE", message);
  records_.push_back(std::move(r));
  return *this;
}

JournalBuilder& JournalBuilder::sleep(int64_t t, const std::string& state, bool kernel) {
  record(t, "systemd-sleep", "Entering sleep state '" + state + "'...",
         {{"MESSAGE_ID", kMsgSleepStart}, {"SLEEP", state}});
  // The kernel's suspend line lands one second after systemd-sleep's record, and kernelWake one
  // second before the wake record, as a real suspend orders them.
  if (kernel) kernelSleep(t + 1);
  return *this;
}

JournalBuilder& JournalBuilder::wake(int64_t t, const std::string& state, bool kernel) {
  if (kernel) kernelWake(t - 1);
  return record(t, "systemd-sleep", "System returned from sleep state.",
                {{"MESSAGE_ID", kMsgSleepStop}, {"SLEEP", state}});
}

JournalBuilder& JournalBuilder::kernelSleep(int64_t t) {
  return record(t, "kernel", "PM: suspend entry (deep)", {}, "kernel");
}

JournalBuilder& JournalBuilder::kernelWake(int64_t t) {
  return record(t, "kernel", "PM: suspend exit", {}, "kernel");
}

JournalBuilder& JournalBuilder::shutdown(int64_t t, const std::string& how) {
  return record(t, "systemd-logind",
                how == "reboot" ? "System is rebooting." : "System is powering down.",
                {{"MESSAGE_ID", kMsgShutdown}, {"SHUTDOWN", how}});
}

JournalBuilder& JournalBuilder::sortByTime() {
  // A stable sort keeps records with equal times in the order they were added; without sorting,
  // the sleep and wake lines added out of time order would reach the export as they were appended.
  std::stable_sort(records_.begin(), records_.end(),
                   [](const JournalRecord& a, const JournalRecord& b) { return a.usec < b.usec; });
  return *this;
}

std::string JournalBuilder::exportText() const {
  std::string out;
  for (const JournalRecord& r : records_) {
    out += "__REALTIME_TIMESTAMP=" + std::to_string(r.usec) + "\n";
    out += "__MONOTONIC_TIMESTAMP=" + std::to_string(r.mono) + "\n";
    out += "_BOOT_ID=" + r.boot + "\n";
    for (const auto& [k, v] : r.fields) out += k + "=" + v + "\n";
    // An empty line ends each entry, which is how the export format separates records.
    out += "\n";
  }
  return out;
}

std::string writeJournal(const fs::path& dir, const std::string& exportText,
                         const std::string& name) {
  if (!fs::exists(kRemote)) {
    return std::string(kRemote) +
           " is missing: install the Debian package systemd-journal-remote "
           "(scripts/install-deps test)";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path text = dir / (name + ".export");
  const fs::path log = dir / (name + ".log");
  // The text goes through a file because the command reads its input from a path; stderr is
  // captured to a log so that a failure can be reported with its message.
  writeFile(text, exportText);
  const std::string cmd = std::string(kRemote) + " --output='" + (dir / name).string() + "' '" +
                          text.string() + "' 2>'" + log.string() + "'";
  // rc is std::system's raw wait status, reported as it is; the temporary files are removed
  // whatever the outcome.
  const int rc = std::system(cmd.c_str());
  std::string err = readFile(log);
  fs::remove(text, ec);
  fs::remove(log, ec);
  if (rc != 0) return "systemd-journal-remote failed (" + std::to_string(rc) + "): " + err;
  return "";
}

JournalBuilder yearOfWork(int64_t end, int chatter) {
  JournalBuilder b;
  const LocalDate last = localDate(end);
  LocalDate d = addDaysTo(last, -365);
  // n counts every calendar day, weekends included, so the skip, lunch and crash patterns follow
  // the date rather than the working-day count.
  for (int n = 0; d < last; d = addDaysTo(d, 1), ++n) {
    const int64_t midnight = dayStartOf(d);
    const int wd = weekdayOf(midnight);
    // Weekdays 0 and 6 are skipped, as are days with n % 10 == 3, which get no boot at all.
    if (wd == 0 || wd == 6 || n % 10 == 3) continue;
    // Example for n = 4: 4 × 37 % 90 = 58, so the boot is at 07:58; off is 15:30 + (212 % 120 =
    // 92) min = 17:02.
    const int64_t on = midnight + 7 * 3600 + (n * 37 % 90) * 60;
    const int64_t off = midnight + 15 * 3600 + 1800 + (n * 53 % 120) * 60;
    b.boot(on);
    const bool lunch = n % 3 == 0;
    const int64_t sleepAt = midnight + 11 * 3600 + 45 * 60;
    const int64_t wakeAt = midnight + 12 * 3600 + 20 * 60;
    for (int i = 0; i < chatter; ++i) {
      // Chatter is spread evenly from one minute after boot up to about two minutes before the
      // power-off; any chatter that falls inside the lunch suspend (both ends included) is
      // dropped.
      const int64_t t = on + 60 + (off - on - 120) * i / std::max(1, chatter);
      if (lunch && t >= sleepAt && t <= wakeAt) continue;
      b.record(t, "NetworkManager",
               "<info>  [" + std::to_string(t) + "] device (wlp2s0): state change");
    }
    if (lunch) b.sleep(sleepAt).wake(wakeAt);
    // n % 20 == 7 never coincides with the skipped n % 10 == 3 days, so these days boot and simply
    // end without a shutdown record.
    if (n % 20 != 7) b.shutdown(off);
  }
  b.sortByTime();
  return b;
}

}  // namespace tallox::test
