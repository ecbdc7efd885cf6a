#pragma once
// The system's own record of its power history: the Windows event log, read
// through the query interface of wevtapi.dll, and the systemd journal. The
// import (import/) maps either onto one vocabulary of power events; this
// header only reaches the logs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tallox::platform {

// Which log the running system keeps.
enum class SystemLog { WindowsEventLog, Journal };
SystemLog systemLog();

// --- Windows event log ---------------------------------------------------------

// The four calls of wevtapi.dll that the event-log reader makes, one method
// each, so that the reader's rules (batches, closing, the render buffer) are
// ordinary code above this interface. Handles are opaque; 0 is none.
class EvtApi {
 public:
  using Handle = uintptr_t;
  virtual ~EvtApi() = default;

  // EvtQuery on the local computer with the channel path `log`, the XPath
  // query and the flags. Errors: "wevtapi.dll není k dispozici" when the entry
  // point is missing, "EvtQuery: %v" with the system's error.
  virtual Result<Handle> query(const std::string& log, const std::string& query,
                               uint32_t flags) = 0;

  // EvtNext: up to `count` event handles, waiting at most timeoutMs. The end
  // of the result set gives an empty list. Errors: "EvtNext: %v".
  virtual Result<std::vector<Handle>> next(Handle results, int count, int timeoutMs) = 0;

  // EvtRender of the event as XML (flag 1) into buf of `bytes` bytes.
  struct Rendered {
    bool ok = false;
    uint32_t error = 0;  // the system error when not ok
    uint32_t used = 0;   // bytes used, or needed when the buffer was too small
  };
  virtual Rendered render(Handle event, char16_t* buf, uint32_t bytes) = 0;

  virtual void close(Handle h) = 0;
};

// The system's event-log interface. Where there is no Windows event log,
// every query fails with "Protokol událostí Windows je dostupný jen ve Windows".
EvtApi& systemEvtApi();

// --- systemd journal -----------------------------------------------------------

// One journal record: its wall-clock time in microseconds, its boot and the
// fields asked for that it holds.
struct JournalEntry {
  int64_t usec = 0;
  std::string boot;  // 32 hexadecimal digits
  std::map<std::string, std::string> fields;
};

// A read-only view of journal files: the system journal, or every journal
// file of one folder.
class Journal {
 public:
  // Opens the local system journal (dir empty) or the journal files of dir.
  // Errors: the system's, naming the folder.
  static Result<std::unique_ptr<Journal>> open(const std::string& dir);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Whether any record can be read at all.
  bool empty();

  // Every boot id the files know, in no particular order.
  std::vector<std::string> boots();

  // The first record of a boot whose time is at least minUsec (a boot whose
  // clock started wrong, before it was set, begins where it looks real).
  std::optional<JournalEntry> firstOfBoot(const std::string& boot, int64_t minUsec);

  // Visits, in the journal's order, the records that match any of the groups
  // ("FIELD=value" each; the matches of one group must all hold), with the
  // listed fields. The visitor returns false to stop. Records whose fields
  // cannot be read (a damaged file) are skipped. Errors: the system's when
  // the files cannot be walked further; what was visited stays visited.
  Error scan(const std::vector<std::vector<std::string>>& groups,
             const std::vector<std::string>& fields,
             const std::function<bool(const JournalEntry&)>& visit);

  // The time of the latest record strictly after aUsec and strictly before
  // bUsec, or nullopt.
  std::optional<int64_t> lastBetween(int64_t aUsec, int64_t bUsec);

  // The time of the oldest record, or nullopt.
  std::optional<int64_t> oldest();

 private:
  struct Impl;
  explicit Journal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallox::platform
