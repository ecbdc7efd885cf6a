#pragma once
// The import of reconstructed work: a scan reads the power events since a
// day, rebuilds the running intervals, writes the protocol file and shows
// day by day what is already recorded and what would be added; apply stores
// the missing time as segments of the source "import"; remove deletes every
// imported segment of this PC. Only this PC's log and files are involved,
// and the import never covers time that any record already has, nor days
// edited by hand.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "core/result.h"
#include "import/eventimport.h"
#include "import/powerlog.h"
#include "store/segments.h"

namespace tallox {

class Store;

// One day of a preview.
struct ImportDay {
  std::string Date;   // YYYY-MM-DD
  std::string Label;  // "Po 3. 3. 2025": weekday and date in the message language
  int64_t Found = 0;  // reconstructed seconds on the day
  int64_t New = 0;    // seconds apply would add
  // reconstructed seconds that will not be added: recorded already, on an
  // edited day, or a piece shorter than a minute
  int64_t Existing = 0;
  std::vector<std::string> Parts;  // one line per interval touching the day
};

// The answer of a scan.
struct ImportPreview {
  std::string From;     // first day scanned
  std::string LogFrom;  // local date of the log's oldest record, or ""
  int64_t Events = 0;
  int64_t Segs = 0;
  int64_t FoundSecs = 0;
  int64_t NewSecs = 0;
  std::vector<ImportDay> Days;  // newest first
  std::string Error;            // reading the log failed
  std::vector<Seg> newSegs;     // what apply adds; memory only
};

// JSON: date, label, found, new, existing, parts (null when none); and from,
// logFrom, events, segs, foundSecs, newSecs, days (null when none), error
// (left out when empty).
template <>
const FieldTable<ImportDay>& fieldsOf<ImportDay>();
template <>
const FieldTable<ImportPreview>& fieldsOf<ImportPreview>();

// Compares the intervals with this PC's records from `from` on: the parts
// not recorded yet, outside days edited by hand and at least 60 s long, are
// newSegs; every day an interval touches gets its found, new and existing
// seconds and one line per interval ("07:00–16:00  (start → end)").
ImportPreview previewImport(const Store& st, const std::vector<ImpSeg>& intervals, int64_t from);

// The protocol of a scan, CR LF line ends: a header, every event (sorted by
// time) and every interval.
std::string protocolText(const std::string& title, const std::string& pcName, int64_t from,
                         int64_t now, const std::vector<RawEvent>& events,
                         const std::vector<ImpSeg>& intervals);

// The first day of a scan: local midnight of the date "YYYY-MM-DD", or of the
// date three calendar months before today's when the text is empty or no
// valid date.
int64_t importFrom(const std::string& date, int64_t now);

// The three operations with their shared state: the last scan's preview and
// whether a scan runs. Safe from several threads; the lock is held only to
// read or change that state, never during a scan or a store call.
class Importer {
 public:
  Importer(Store& st, std::shared_ptr<PowerEventSource> source);

  // Reads the log from `from`, rebuilds the intervals, writes the protocol
  // file pcs/<pc>/import-protokol.txt (a write failure is ignored) and
  // previews. A log that cannot be read gives a preview with From and Error
  // only.
  ImportPreview scan(int64_t from);

  // scan guarded against a second one at once ("Načítání už běží"); the
  // preview, also one with an error, becomes the last one.
  Result<ImportPreview> Scan(int64_t from);

  struct Applied {
    int64_t secs = 0;
    int64_t segs = 0;
  };
  // Scans again from the last preview's day and stores its new segments.
  // Errors: "Nejdřív načti náhled z protokolu Windows" (in the words of the
  // log) without a preview; the log's error; the store's.
  Result<Applied> Apply();

  // Deletes every imported segment of this PC; the number removed.
  Result<int> Remove();

  PowerEventSource& source() { return *source_; }

 private:
  Store& st_;
  std::shared_ptr<PowerEventSource> source_;
  std::mutex mu_;
  bool importing_ = false;
  std::optional<ImportPreview> lastImport_;
};

}  // namespace tallox
