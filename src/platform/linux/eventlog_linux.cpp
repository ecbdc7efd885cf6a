// The system's power history on Linux: the systemd journal through
// sd-journal. There is no Windows event log here.
#include "platform/eventlog.h"

#include <cstring>

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include "core/format.h"
#include "core/i18n.h"

namespace tallox::platform {

// Tells callers that the power history on this platform comes from the journal, so they read it
// through Journal rather than through the event log interface below.
SystemLog systemLog() {
  return SystemLog::Journal;
}

namespace {

// Stands in for the Windows event log: query fails with a translated message, next yields an empty
// batch, render an empty result and close does nothing, so code written for that interface still
// links and runs here.
class NoEvtApi final : public EvtApi {
 public:
  Result<Handle> query(const std::string&, const std::string&, uint32_t) override {
    return fail(T("Protokol událostí Windows je dostupný jen ve Windows"));
  }
  Result<std::vector<Handle>> next(Handle, int, int) override { return std::vector<Handle>{}; }
  Rendered render(Handle, char16_t*, uint32_t) override { return {}; }
  void close(Handle) override {}
};

// sd-journal calls return negative errno values, while errno itself is positive; dropping the sign
// lets both go through strerror, so -13 and 13 give the same text.
std::string errnoText(int r) {
  return std::strerror(r < 0 ? -r : r);
}

// A walk that found a record this many steps from where it began without
// getting closer gives up: the files are not in a shape worth more time.
constexpr int kMaxSteps = 100000;

}  // namespace

EvtApi& systemEvtApi() {
  static NoEvtApi api;
  return api;
}

// Owns the sd_journal handle and closes it when destroyed, but only when it is set; open clears it
// on failure so that nothing half-opened is closed.
struct Journal::Impl {
  sd_journal* j = nullptr;
  ~Impl() {
    if (j) sd_journal_close(j);
  }

  // The record's time and boot; false when its header cannot be read.
  bool head(JournalEntry& e) {
    // The realtime stamp is the record's wall-clock time; the monotonic call is made for its boot
    // ID out-parameter, which becomes the text form stored in e.boot.
    uint64_t rt = 0, mono = 0;
    sd_id128_t boot{};
    if (sd_journal_get_realtime_usec(j, &rt) < 0) return false;
    if (sd_journal_get_monotonic_usec(j, &mono, &boot) < 0) return false;
    char text[SD_ID128_STRING_MAX];
    e.usec = static_cast<int64_t>(rt);
    e.boot = sd_id128_to_string(boot, text);
    return true;
  }

  // The value of one field of the current record, if it is there and whole.
  std::optional<std::string> field(const std::string& name) {
    const void* data = nullptr;
    size_t len = 0;
    // sd_journal_get_data hands back "NAME=value". The checks require data longer than the name,
    // starting with it and followed by '='. For example, name "MESSAGE" and data
    // "MESSAGE=Suspending" (18 bytes) give a value of 18 - 7 - 1 = 10 bytes, "Suspending".
    if (sd_journal_get_data(j, name.c_str(), &data, &len) < 0) return std::nullopt;
    const char* p = static_cast<const char*>(data);
    if (len <= name.size() || std::memcmp(p, name.data(), name.size()) != 0 ||
        p[name.size()] != '=') {
      return std::nullopt;
    }
    return std::string(p + name.size() + 1, len - name.size() - 1);
  }
};

Journal::Journal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Journal::~Journal() = default;

// An empty dir opens the local system journal; any other dir opens only the journal files in that
// folder.
Result<std::unique_ptr<Journal>> Journal::open(const std::string& dir) {
  auto impl = std::make_unique<Impl>();
  int r = dir.empty() ? sd_journal_open(&impl->j, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM)
                      : sd_journal_open_directory(&impl->j, dir.c_str(), 0);
  if (r < 0) {
    impl->j = nullptr;
    if (dir.empty()) return fail(format("sd_journal_open: %s", errnoText(r)));
    return fail(format("sd_journal_open_directory %s: %s", dir, errnoText(r)));
  }
  return std::unique_ptr<Journal>(new Journal(std::move(impl)));
}

// Earlier matches are flushed first so that "empty" means no records at all, not none that pass a
// filter; a failed seek counts as empty.
bool Journal::empty() {
  sd_journal_flush_matches(impl_->j);
  if (sd_journal_seek_head(impl_->j) < 0) return true;
  return sd_journal_next(impl_->j) <= 0;
}

// Each distinct _BOOT_ID value once; values without the expected prefix are skipped, and a failed
// query gives an empty list.
std::vector<std::string> Journal::boots() {
  std::vector<std::string> out;
  sd_journal* j = impl_->j;
  if (sd_journal_query_unique(j, "_BOOT_ID") < 0) return out;
  const void* data = nullptr;
  size_t len = 0;
  constexpr std::string_view kPrefix = "_BOOT_ID=";
  SD_JOURNAL_FOREACH_UNIQUE(j, data, len) {
    std::string_view v(static_cast<const char*>(data), len);
    if (v.substr(0, kPrefix.size()) == kPrefix) out.emplace_back(v.substr(kPrefix.size()));
  }
  return out;
}

// Walks forward from the head under a _BOOT_ID match, rechecks the boot read from each header, and
// returns the first record at or after minUsec; it stops after kMaxSteps records. Matches are
// flushed on the way out so the next query starts unfiltered.
std::optional<JournalEntry> Journal::firstOfBoot(const std::string& boot, int64_t minUsec) {
  sd_journal* j = impl_->j;
  sd_journal_flush_matches(j);
  std::string match = "_BOOT_ID=" + boot;
  if (sd_journal_add_match(j, match.data(), match.size()) < 0) return std::nullopt;
  std::optional<JournalEntry> out;
  if (sd_journal_seek_head(j) >= 0) {
    for (int i = 0; i < kMaxSteps && sd_journal_next(j) > 0; ++i) {
      JournalEntry e;
      if (!impl_->head(e) || e.boot != boot) continue;
      if (e.usec >= minUsec) {
        out = std::move(e);
        break;
      }
    }
  }
  sd_journal_flush_matches(j);
  return out;
}

// Matches inside a group combine by sd-journal's rules (the same field ORs, different fields AND),
// and groups are joined by disjunctions. With no groups every record is visited. A failed match
// leaves no filter behind and returns its error.
Error Journal::scan(const std::vector<std::vector<std::string>>& groups,
                    const std::vector<std::string>& fields,
                    const std::function<bool(const JournalEntry&)>& visit) {
  sd_journal* j = impl_->j;
  sd_journal_flush_matches(j);
  bool first = true;
  for (const auto& group : groups) {
    if (!first && sd_journal_add_disjunction(j) < 0) break;
    first = false;
    for (const std::string& m : group) {
      int r = sd_journal_add_match(j, m.data(), m.size());
      if (r < 0) {
        sd_journal_flush_matches(j);
        return Error(format("sd_journal_add_match %s: %s", m, errnoText(r)));
      }
    }
  }
  Error err;
  int r = sd_journal_seek_head(j);
  if (r < 0) err = Error(format("sd_journal_seek_head: %s", errnoText(r)));
  while (!err) {
    r = sd_journal_next(j);
    if (r == 0) break;
    if (r < 0) {
      err = Error(format("sd_journal_next: %s", errnoText(r)));
      break;
    }
    JournalEntry e;
    // Records whose header cannot be read are skipped rather than reported.
    if (!impl_->head(e)) continue;
    // Only the requested fields are copied; a field the record lacks is simply absent from
    // e.fields.
    for (const std::string& name : fields) {
      if (auto v = impl_->field(name)) e.fields[name] = std::move(*v);
    }
    // A visitor that returns false ends the scan early without an error.
    if (!visit(e)) break;
  }
  sd_journal_flush_matches(j);
  return err;
}

// The time of the latest record strictly before bUsec, if it lies strictly after aUsec. It seeks
// to bUsec and steps backwards: with aUsec 100 and bUsec 200, records at 250 and then 180 give 180
// (250 is skipped); a first earlier record at 90 gives nullopt.
std::optional<int64_t> Journal::lastBetween(int64_t aUsec, int64_t bUsec) {
  sd_journal* j = impl_->j;
  sd_journal_flush_matches(j);
  if (bUsec <= 0 || sd_journal_seek_realtime_usec(j, static_cast<uint64_t>(bUsec)) < 0) {
    return std::nullopt;
  }
  // a clock that went back may leave later records just before the seek
  // position: step over them
  for (int i = 0; i < kMaxSteps && sd_journal_previous(j) > 0; ++i) {
    JournalEntry e;
    if (!impl_->head(e)) continue;
    if (e.usec >= bUsec) continue;
    if (e.usec > aUsec) return e.usec;
    return std::nullopt;
  }
  return std::nullopt;
}

// The wall-clock time of the first readable record from the head, with any filter flushed; nullopt
// for an empty journal or after kMaxSteps unreadable headers.
std::optional<int64_t> Journal::oldest() {
  sd_journal* j = impl_->j;
  sd_journal_flush_matches(j);
  if (sd_journal_seek_head(j) < 0) return std::nullopt;
  for (int i = 0; i < kMaxSteps && sd_journal_next(j) > 0; ++i) {
    JournalEntry e;
    if (impl_->head(e)) return e.usec;
  }
  return std::nullopt;
}

}  // namespace tallox::platform
