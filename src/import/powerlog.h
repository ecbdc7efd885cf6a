#pragma once
// Power events: the starts, shutdowns, sleeps and wakes of this PC as its
// system's log recorded them, in one vocabulary for every source (the
// Windows event log, the systemd journal), and the interface the import
// reads them through.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tallox {

// An instant with sub-second precision: Unix seconds (rounded down) and
// nanoseconds 0 … 999 999 999. The zero instant stands for "none".
struct EvtTime {
  int64_t sec = 0;
  int32_t nsec = 0;

  bool isZero() const { return sec == 0 && nsec == 0; }
  auto operator<=>(const EvtTime&) const = default;
};

// One event as read from the log.
struct RawEvent {
  EvtTime T;             // when it was created
  std::string Provider;  // "Microsoft-Windows-Kernel-Power", "systemd-sleep", …
  int ID = 0;
  // named data items; the later of two items with one name wins
  std::map<std::string, std::string> Data;
};

// Power-event kinds.
inline constexpr int kNotPower = 0;
inline constexpr int kOn = 1;   // the PC starts running
inline constexpr int kOff = 2;  // the PC stops running

// What the reconstruction does with an event beyond its kind.
enum class EvRole {
  Plain,          // a point of its kind
  Start,          // a start of the system (may follow a restart the system asked for)
  StartLogOpens,  // a start that also ends such a restart ("EventLog" 6005)
  Resume,         // a wake-up that reports when the sleep began and ended
  NoPoint,        // a wake-up whose resume event tells more; adds nothing
  Request,        // a shutdown or restart was requested, naming who asked
};

// 0, kOn or kOff for a provider and id (exact, case-sensitive provider).
int evKind(std::string_view provider, int id);
EvRole evRole(std::string_view provider, int id);

// The description of a power event in the current language (through T);
// "" for any other event.
std::string evDesc(const RawEvent& ev);

// The providers and ids of the Windows System log that are power events, in
// the order the log is queried for them.
extern const std::vector<int> kPowerEventIDs;

// The Linux marks in the same vocabulary. The journal has no numeric event
// ids, so its marks are numbered here; the providers are the journal's own
// identifiers of the records that tell them.
inline constexpr const char* kKernel = "kernel";
inline constexpr const char* kLogind = "systemd-logind";
inline constexpr const char* kSleepTool = "systemd-sleep";
enum JournalMark : int {
  kBootStart = 1,     // kernel: a new boot id
  kPowerOff = 2,      // systemd-logind: an orderly power-off (or halt)
  kReboot = 3,        // systemd-logind: an orderly reboot
  kSleepEnter = 4,    // systemd-sleep: entering suspend or hibernation
  kSleepReturn = 5,   // systemd-sleep: returned from sleep (carries its times)
  kKernelSleep = 6,   // kernel: suspend or hibernation entry (no systemd-sleep record)
  kKernelResume = 7,  // kernel: suspend or hibernation exit (carries its times)
};

// The wording of texts that name the log, by source. The protocol's words
// are always Czech; `needPreview` passes through T.
struct LogWords {
  std::string protocolTitle;  // "import z protokolu Windows"
  std::string needPreview;    // "Nejdřív načti náhled z protokolu Windows"
};

// The result of reading the power events: those read, oldest first, and the
// error that stopped the reading (the events before it are kept).
struct PowerEvents {
  std::vector<RawEvent> events;
  Error error;
};

// A source of power events of this PC.
class PowerEventSource {
 public:
  virtual ~PowerEventSource() = default;

  // Every power event (kind kOn or kOff) created at or after `since`.
  virtual PowerEvents readPowerEvents(EvtTime since) = 0;

  // The time (whole seconds) of the latest record of any kind strictly
  // after a and strictly before b; 0 when there is none, when the log cannot
  // be read, or when a >= b.
  virtual int64_t lastEventBetween(int64_t a, int64_t b) = 0;

  // The time of the oldest record the log still keeps; the zero instant when
  // it is empty or cannot be read.
  virtual EvtTime oldestEvent() = 0;

  virtual LogWords words() const = 0;
};

// The source of the running system: the Windows event log, or the systemd
// journal (the system journal, or the journal files of the folder that the
// environment variable TALLOX_JOURNAL names).
std::shared_ptr<PowerEventSource> systemPowerSource();

}  // namespace tallox
