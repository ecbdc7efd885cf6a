#pragma once
// Fixture journals for the import's tests and benchmarks: records written
// as systemd's export format and turned into a real journal file by
// systemd-journal-remote (Debian package systemd-journal-remote), so that
// the program reads them through sd-journal as it reads the system's own.
// The journal files are large (8 MiB each, mostly sparse); they are made in
// temporary folders at test time, never kept.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tallox::test {

// systemd's catalogue ids of the records that mark a sleep and a shutdown.
inline constexpr const char* kMsgSleepStart = "6bbd95ee977941e497c48be27c254128";
inline constexpr const char* kMsgSleepStop = "8811e6df2a8e40f58a94cea26f8ebf14";
inline constexpr const char* kMsgShutdown = "98268866d1d54a499c4e98921d93bc40";

struct JournalRecord {
  int64_t usec = 0;  // wall-clock time
  int64_t mono = 0;  // microseconds since the boot
  std::string boot;  // 32 hexadecimal digits
  std::vector<std::pair<std::string, std::string>> fields;
};

// Builds the records of one machine's life, boot by boot. Times are Unix
// seconds; every method adds to the boot begun last.
class JournalBuilder {
 public:
  // A new boot (a new boot id) whose first record, the kernel's banner, is
  // at t.
  JournalBuilder& boot(int64_t t);
  // Any record of the current boot.
  JournalBuilder& record(int64_t t, const std::string& ident, const std::string& message,
                         std::vector<std::pair<std::string, std::string>> extra = {},
                         const std::string& transport = "journal");
  // systemd-sleep's record before a sleep and the kernel's line after it
  // (state "suspend", "hibernate", …); `kernel` false leaves the kernel's
  // lines out.
  JournalBuilder& sleep(int64_t t, const std::string& state = "suspend", bool kernel = true);
  // The kernel's line and systemd-sleep's record after a wake-up.
  JournalBuilder& wake(int64_t t, const std::string& state = "suspend", bool kernel = true);
  // The kernel's suspend lines alone (a sleep that systemd-sleep did not run).
  JournalBuilder& kernelSleep(int64_t t);
  JournalBuilder& kernelWake(int64_t t);
  // logind's shutdown record: "power-off" or "reboot".
  JournalBuilder& shutdown(int64_t t, const std::string& how = "power-off");

  // Puts the records in time order (stable), as a machine writes them.
  JournalBuilder& sortByTime();

  const std::vector<JournalRecord>& records() const { return records_; }
  const std::string& currentBoot() const { return boot_; }

  // The records in systemd's journal export format.
  std::string exportText() const;

 private:
  std::vector<JournalRecord> records_;
  std::string boot_;
  int64_t bootAt_ = 0;
  int boots_ = 0;
};

// Writes the export text as the journal file dir/name through
// systemd-journal-remote. Returns "" on success, else what went wrong.
std::string writeJournal(const std::filesystem::path& dir, const std::string& exportText,
                         const std::string& name = "system.journal");

// A year of an office PC's life ending at `end` (Unix seconds): on every
// working day a boot between 07:00 and 08:30, chatter records through the
// day, on one day in three a suspend over lunch, and a power-off between
// 15:30 and 17:30; one working day in twenty ends in a crash (no shutdown
// record) and one in ten is spent away (no boot). `chatter` is the number
// of ordinary records per working day. Deterministic.
JournalBuilder yearOfWork(int64_t end, int chatter = 40);

}  // namespace tallox::test
