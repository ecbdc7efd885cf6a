/*
 * Reads power events from the systemd journal for a PowerEventSource. readPowerEvents reopens the
 * journal and makes a boot-start event from each boot's first record. It then scans the records
 * that markGroups selects, classifies each one and turns it into a RawEvent with the provider and
 * kind of its source, pairing each wake with the preceding sleep in the same boot. All three
 * queries go through journalLocked under mu_, which keeps one journal open between calls.
 */
#include "import/journal.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/format.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "import/eventlog.h"
#include "platform/eventlog.h"

namespace tallox {

namespace {

// systemd's catalogue ids of the records that tell a sleep and a shutdown
constexpr const char* kMsgSleepStart = "6bbd95ee977941e497c48be27c254128";
constexpr const char* kMsgSleepStop = "8811e6df2a8e40f58a94cea26f8ebf14";
constexpr const char* kMsgShutdown = "98268866d1d54a499c4e98921d93bc40";

// The kernel's lines around a sleep, as whole messages (exact matches let
// the journal's field index find them without reading every kernel line).
const char* const kKernelEntry[] = {
    "PM: suspend entry (deep)",    "PM: suspend entry (s2idle)",
    "PM: suspend entry (shallow)", "PM: hibernation: hibernation entry",
    "PM: hibernation entry",
};
const char* const kKernelExit[] = {
    "PM: suspend exit",
    "PM: hibernation: hibernation exit",
    "PM: hibernation exit",
};

// Records before this (1 January 2000) come from a clock that was not set yet.
constexpr int64_t kPlausibleUsec = 946684800LL * 1000000;

// Floor division: -1 µs gives sec -1 and nsec 999999000.
EvtTime fromUsec(int64_t usec) {
  int64_t sec = usec >= 0 ? usec / 1000000 : -((-usec + 999999) / 1000000);
  return EvtTime{sec, static_cast<int32_t>((usec - sec * 1000000) * 1000)};
}

// Nanoseconds below a microsecond are dropped.
int64_t toUsec(EvtTime t) {
  return t.sec * 1000000 + t.nsec / 1000;
}

std::string field(const platform::JournalEntry& e, const char* name) {
  auto it = e.fields.find(name);
  // A missing field and an empty one both give "".
  return it == e.fields.end() ? std::string() : it->second;
}

RawEvent mark(const platform::JournalEntry& e, const char* provider, int id) {
  RawEvent ev;
  ev.T = fromUsec(e.usec);
  ev.Provider = provider;
  ev.ID = id;
  return ev;
}

// Which mark a record is: 0 for none.
int classify(const platform::JournalEntry& e) {
  const std::string id = field(e, "MESSAGE_ID");
  const std::string msg = field(e, "MESSAGE");
  // MESSAGE_ID decides first; any other non-empty id means no mark, so the identifier and kernel
  // checks apply only to records without an id.
  if (id == kMsgSleepStart) return kSleepEnter;
  if (id == kMsgSleepStop) return kSleepReturn;
  if (id == kMsgShutdown) {
    const std::string how = field(e, "SHUTDOWN");
    // The SHUTDOWN field decides first. Without it, a message mentioning reboot counts as a
    // reboot, and every other shutdown counts as a power-off.
    if (how == "reboot" || how == "kexec") return kReboot;
    if (how.empty() && msg.find("reboot") != std::string::npos) return kReboot;
    return kPowerOff;
  }
  if (!id.empty()) return 0;
  const std::string ident = field(e, "SYSLOG_IDENTIFIER");
  if (ident == kLogind) {
    if (startsWith(msg, "System is rebooting")) return kReboot;
    if (startsWith(msg, "System is powering down") || startsWith(msg, "System is halting")) {
      return kPowerOff;
    }
    return 0;
  }
  if (ident == kSleepTool) {
    if (startsWith(msg, "Entering sleep state")) return kSleepEnter;
    if (startsWith(msg, "System returned from sleep state")) return kSleepReturn;
    return 0;
  }
  if (field(e, "_TRANSPORT") == "kernel") {
    for (const char* m : kKernelEntry) {
      if (msg == m) return kKernelSleep;
    }
    for (const char* m : kKernelExit) {
      if (msg == m) return kKernelResume;
    }
  }
  return 0;
}

// Each inner list holds the matches for one kind of record, mirroring classify, which still judges
// every record returned (a logind line that is neither a reboot nor a power-off gives 0).
std::vector<std::vector<std::string>> markGroups() {
  std::vector<std::vector<std::string>> g;
  for (const char* id : {kMsgSleepStart, kMsgSleepStop, kMsgShutdown}) {
    g.push_back({std::string("MESSAGE_ID=") + id});
  }
  g.push_back({std::string("SYSLOG_IDENTIFIER=") + kLogind});
  g.push_back({std::string("SYSLOG_IDENTIFIER=") + kSleepTool});
  for (const char* m : kKernelEntry)
    g.push_back({"_TRANSPORT=kernel", std::string("MESSAGE=") + m});
  for (const char* m : kKernelExit) g.push_back({"_TRANSPORT=kernel", std::string("MESSAGE=") + m});
  return g;
}

}  // namespace

JournalSource::JournalSource(std::string dir) : dir_(std::move(dir)) {}
JournalSource::~JournalSource() = default;

platform::Journal* JournalSource::journalLocked(bool fresh, Error* err) {
  // fresh drops the open journal and opens it again; the caller must hold mu_.
  if (fresh || !journal_) {
    journal_.reset();
    auto j = platform::Journal::open(dir_);
    if (!j) {
      if (err) *err = Error(format(T("Systémový žurnál nejde přečíst: %v"), j.error()));
      return nullptr;
    }
    journal_ = std::move(*j);
  }
  return journal_.get();
}

PowerEvents JournalSource::readPowerEvents(EvtTime since) {
  std::lock_guard<std::mutex> lk(mu_);
  PowerEvents out;
  // Reopened on every call, so records written since the previous call are seen.
  platform::Journal* j = journalLocked(true, &out.error);
  if (!j) return out;
  if (j->empty()) {
    // sd-journal passes over files it may not read: for the system journal
    // that is the usual reason (its files belong to the groups below)
    out.error = dir_.empty()
                    ? Error(T("V systémovém žurnálu nejsou žádné čitelné záznamy (celý žurnál "
                              "systému smí číst skupina systemd-journal nebo adm)"))
                    : Error(format(T("Ve složce %s nejsou žádné čitelné záznamy žurnálu"), dir_));
    return out;
  }
  const int64_t sinceUsec = toUsec(since);

  // starts: the first record of every boot
  for (const std::string& boot : j->boots()) {
    auto first = j->firstOfBoot(boot, kPlausibleUsec);
    // A boot whose first record lies before since gives no start event.
    if (!first || first->usec < sinceUsec) continue;
    RawEvent ev = mark(*first, kKernel, kBootStart);
    ev.Data["BOOT_ID"] = boot;
    out.events.push_back(std::move(ev));
  }

  // the marks of sleeps and shutdowns; the kernel's sleep lines count only
  // in boots that have no systemd-sleep record
  std::set<std::string> sleepBoots;
  std::vector<std::pair<std::string, RawEvent>> kernelMarks;
  std::map<std::string, int64_t> sleptAt;        // boot → last systemd-sleep entry
  std::map<std::string, int64_t> kernelSleptAt;  // boot → last kernel entry
  Error err =
      j->scan(markGroups(),
              {"MESSAGE_ID", "MESSAGE", "SYSLOG_IDENTIFIER", "SLEEP", "SHUTDOWN", "_TRANSPORT"},
              [&](const platform::JournalEntry& e) {
                const int kind = classify(e);
                if (kind == 0) return true;
                // Records before since are still classified so their sleep entry can pair with a
                // later wake; keep only decides whether the event is output.
                const bool keep = e.usec >= sinceUsec;
                RawEvent ev;
                switch (kind) {
                  case kSleepEnter:
                  case kSleepReturn:
                    // Any systemd-sleep record marks its boot, whether it is kept or not.
                    sleepBoots.insert(e.boot);
                    ev = mark(e, kSleepTool, kind);
                    if (std::string s = field(e, "SLEEP"); !s.empty()) ev.Data["SLEEP"] = s;
                    if (kind == kSleepEnter) {
                      // A later entry in the same boot replaces an unanswered earlier one.
                      sleptAt[e.boot] = e.usec;
                    } else if (auto it = sleptAt.find(e.boot); it != sleptAt.end()) {
                      ev.Data["SleepTime"] = evtUTC(fromUsec(it->second));
                      ev.Data["WakeTime"] = evtUTC(fromUsec(e.usec));
                      sleptAt.erase(it);
                    }
                    if (keep) out.events.push_back(std::move(ev));
                    break;
                  case kKernelSleep:
                  case kKernelResume:
                    ev = mark(e, kKernel, kind);
                    if (kind == kKernelSleep) {
                      kernelSleptAt[e.boot] = e.usec;
                    } else if (auto it = kernelSleptAt.find(e.boot); it != kernelSleptAt.end()) {
                      ev.Data["SleepTime"] = evtUTC(fromUsec(it->second));
                      ev.Data["WakeTime"] = evtUTC(fromUsec(e.usec));
                      kernelSleptAt.erase(it);
                    }
                    // Held back until the scan ends, when sleepBoots is complete.
                    if (keep) kernelMarks.emplace_back(e.boot, std::move(ev));
                    break;
                  default:  // power-off, reboot
                    ev = mark(e, kLogind, kind);
                    if (std::string s = field(e, "SHUTDOWN"); !s.empty()) ev.Data["SHUTDOWN"] = s;
                    if (keep) out.events.push_back(std::move(ev));
                }
                return true;
              });
  // Kernel marks are added only for boots without a systemd-sleep record, so one sleep is not
  // counted twice.
  for (auto& [boot, ev] : kernelMarks) {
    if (!sleepBoots.count(boot)) out.events.push_back(std::move(ev));
  }
  std::stable_sort(out.events.begin(), out.events.end(),
                   [](const RawEvent& a, const RawEvent& b) { return a.T < b.T; });
  // Events gathered before a scan error are returned along with the error.
  if (err) out.error = Error(format(T("Systémový žurnál nejde přečíst: %v"), err));
  return out;
}

int64_t JournalSource::lastEventBetween(int64_t a, int64_t b) {
  if (a >= b) return 0;
  std::lock_guard<std::mutex> lk(mu_);
  platform::Journal* j = journalLocked(false, nullptr);
  if (!j) return 0;
  // Seconds are converted to microseconds for the journal; the answer is rounded down to whole
  // seconds, and is 0 without a record.
  auto t = j->lastBetween(a * 1000000, b * 1000000);
  return t ? fromUsec(*t).sec : 0;
}

EvtTime JournalSource::oldestEvent() {
  std::lock_guard<std::mutex> lk(mu_);
  platform::Journal* j = journalLocked(false, nullptr);
  if (!j) return {};
  auto t = j->oldest();
  return t ? fromUsec(*t) : EvtTime{};
}

LogWords JournalSource::words() const {
  return {"import ze systémového žurnálu", "Nejdřív načti náhled ze systémového žurnálu"};
}

}  // namespace tallox
