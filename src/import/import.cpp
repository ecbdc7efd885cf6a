/*
 * Builds the import preview and the protocol text, and provides the Importer that ties them to a
 * power-event source and the store. Importer::scan reads the events and rebuilds intervals with
 * buildFromEventsDetailed, which can ask the source for the last event in a window. It then writes
 * the protocol file and calls previewImport. previewImport subtracts recorded time and hand-edited
 * days and spreads the result over days through DayBook. Scan guards scan with a running flag and
 * keeps its preview; Apply needs that preview, scans again from its day and stores the new
 * segments.
 */
#include "import/import.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/clock.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/names.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/version.h"
#include "stats/calendar.h"
#include "store/files.h"
#include "store/store.h"

namespace tallox {

namespace {

// A list written as null while it is empty; read as any other.
template <class R, class T>
Field<R> nullWhenEmpty(const char* key, T R::*member) {
  // Only the write side changes: an empty list becomes JSON null, and any other goes through the
  // normal writer captured here.
  Field<R> f = field(key, member);
  f.write = [key, member, write = f.write](const R& rec, Json& obj) {
    if ((rec.*member).empty()) {
      obj[key] = nullptr;
    } else {
      write(rec, obj);
    }
  };
  return f;
}

std::string clockText(int64_t t) {
  const LocalTime lt = localTime(t);
  return format("%02d:%02d", lt.hour, lt.minute);
}

std::string stampMinutes(int64_t t) {
  const LocalTime lt = localTime(t);
  return format("%s %02d:%02d", dateKey(lt.date), lt.hour, lt.minute);
}

std::string stampSeconds(int64_t t) {
  const LocalTime lt = localTime(t);
  return format("%s %02d:%02d:%02d", dateKey(lt.date), lt.hour, lt.minute, lt.second);
}

// The days of a preview by date, created by the first piece of time on them.
class DayBook {
 public:
  // The key is YYYY-MM-DD, so map order is also time order; a day gets its label once, when it is
  // first asked for.
  ImportDay& day(int64_t t) {
    const std::string key = dateKeyOf(t);
    auto it = days_.find(key);
    if (it != days_.end()) return it->second;
    ImportDay d;
    d.Date = key;
    d.Label = weekdayShort(weekdayOf(t)) + " " + fmtDate(t);
    return days_.emplace(key, std::move(d)).first->second;
  }

  // Cuts every segment at local midnights and credits each piece.
  template <class Credit>
  void walk(const Segs& list, Credit credit) {
    for (const Seg& s : list) {
      for (int64_t t = s.S; t < s.E;) {
        // Each piece ends at addDays(t, 1) or at the segment's end, whichever comes first, and is
        // credited to the day it starts on.
        const int64_t end = std::min(s.E, addDays(t, 1));
        credit(day(t), end - t);
        t = end;
      }
    }
  }

  // Newest day first.
  std::vector<ImportDay> newestFirst() {
    std::vector<ImportDay> out;
    // Moves the days out, so this is called once, after all crediting.
    for (auto it = days_.rbegin(); it != days_.rend(); ++it) out.push_back(std::move(it->second));
    return out;
  }

 private:
  std::map<std::string, ImportDay> days_;
};

}  // namespace

template <>
const FieldTable<ImportDay>& fieldsOf<ImportDay>() {
  static const FieldTable<ImportDay> t{
      field("date", &ImportDay::Date),         field("label", &ImportDay::Label),
      field("found", &ImportDay::Found),       field("new", &ImportDay::New),
      field("existing", &ImportDay::Existing), nullWhenEmpty("parts", &ImportDay::Parts),
  };
  return t;
}

template <>
const FieldTable<ImportPreview>& fieldsOf<ImportPreview>() {
  static const FieldTable<ImportPreview> t{
      field("from", &ImportPreview::From),           field("logFrom", &ImportPreview::LogFrom),
      field("events", &ImportPreview::Events),       field("segs", &ImportPreview::Segs),
      field("foundSecs", &ImportPreview::FoundSecs), field("newSecs", &ImportPreview::NewSecs),
      nullWhenEmpty("days", &ImportPreview::Days),   omitEmpty("error", &ImportPreview::Error),
  };
  return t;
}

ImportPreview previewImport(const Store& st, const std::vector<ImpSeg>& intervals, int64_t from) {
  ImportPreview p;
  Segs found;
  for (const ImpSeg& iv : intervals) found.push_back(Seg{iv.S, iv.E, kSrcImport, ""});
  // Segs counts the intervals even when the preview ends up with nothing new.
  p.Segs = static_cast<int64_t>(found.size());
  if (found.empty()) return p;

  // a resume may report a wake before the first day scanned: compare from
  // the earliest interval, so that recorded time is never imported again
  int64_t a = from;
  for (const Seg& s : found) a = std::min(a, s.S);
  const int64_t c = intervals.back().E + 1;
  const Segs recorded = unionSegs(st.Segments(st.pc(), a, c), 0, kSrcLive);
  Segs fresh = subtract(found, recorded);
  // Each hand-edited day is removed whole, from its midnight to the next, so no time at all is
  // added on such a day.
  for (const std::string& date : st.EditedDays(st.pc(), a, c)) {
    auto d = parseDateKey(date);
    if (!d) continue;
    fresh = subtract(fresh, {Seg{dayStartOf(*d), dayStartOf(addDaysTo(*d, 1)), kSrcManual, ""}});
  }
  for (const Seg& s : fresh) {
    // Pieces of 59 s or less are dropped; a 60 s piece stays.
    if (s.E - s.S > 59) p.newSegs.push_back(s);
  }

  DayBook book;
  book.walk(found, [&p](ImportDay& d, int64_t secs) {
    d.Found += secs;
    p.FoundSecs += secs;
  });
  book.walk(p.newSegs, [&p](ImportDay& d, int64_t secs) {
    d.New += secs;
    p.NewSecs += secs;
  });
  // Existing is everything found but not added, including dropped short pieces and edited days.
  book.walk(subtract(found, p.newSegs), [](ImportDay& d, int64_t secs) { d.Existing += secs; });

  for (const ImpSeg& iv : intervals) {
    for (int64_t d = dayStart(iv.S); d < iv.E; d = addDays(d, 1)) {
      const int64_t u = std::max(iv.S, d);
      const bool first = sameDay(u, iv.S);
      const bool last = sameDay(iv.E, d);
      // Example: 22:00 Monday to 02:00 Tuesday gives Monday "22:00–24:00" with the start and the
      // past-midnight note, and Tuesday "0:00–02:00" with the continued note and the end.
      std::string text = first ? iv.Start : T("pokračuje z předchozího dne");
      text += last ? " → " + iv.End : T(" → pokračuje přes půlnoc");
      book.day(d).Parts.push_back((first ? clockText(u) : "0:00") + "–" +
                                  (last ? clockText(iv.E) : "24:00") + "  (" + text + ")");
    }
  }
  p.Days = book.newestFirst();
  return p;
}

std::string protocolText(const std::string& title, const std::string& pcName, int64_t from,
                         int64_t now, const std::vector<RawEvent>& events,
                         const std::vector<ImpSeg>& intervals) {
  std::vector<std::string> lines;
  lines.push_back(format("Tallox %s – %s, PC %s, od %s, načteno %s", kVersion, title, pcName,
                         dateKeyOf(from), stampSeconds(now)));
  lines.emplace_back();
  lines.push_back(format("=== Události (%d) ===", events.size()));
  std::vector<RawEvent> sorted = events;
  // Stable, so events with equal times keep the order in which they were read.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RawEvent& a, const RawEvent& b) { return a.T < b.T; });
  constexpr std::string_view kMicrosoft = "Microsoft-Windows-";
  for (const RawEvent& ev : sorted) {
    std::string provider = ev.Provider;
    if (startsWith(provider, kMicrosoft)) provider.erase(0, kMicrosoft.size());
    std::string line =
        format("%s  %-3s  %-20s %5d  %s", stampSeconds(ev.T.sec),
               evKind(ev.Provider, ev.ID) == kOn ? "ZAP" : "VYP", provider, ev.ID, evDesc(ev));
    std::string items;
    for (const auto& [name, value] : ev.Data) {  // a map: sorted by name
      // Empty values and values over 80 bytes are left out.
      if (value.empty() || value.size() > 80) continue;
      if (!items.empty()) items += ' ';
      items += name + "=" + value;
    }
    if (!items.empty()) line += format("   [%s]", items);
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
  lines.push_back(format("=== Úseky (%d) ===", intervals.size()));
  for (const ImpSeg& iv : intervals) {
    // Rounded to the nearest minute (89 s gives 1, 90 s gives 2) and shown as h:mm.
    const int64_t minutes = (iv.E - iv.S + 30) / 60;
    lines.push_back(format("%s – %s  %6s  (%s → %s)", stampMinutes(iv.S), stampMinutes(iv.E),
                           format("%d:%02d", minutes / 60, minutes % 60), iv.Start, iv.End));
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

int64_t importFrom(const std::string& date, int64_t now) {
  if (auto d = parseDateKey(date)) return dayStartOf(*d);
  const LocalDate today = localDate(now);
  // normalizeDate is given a month of 0 or less when today falls in January to March, and today's
  // day of the month as it is.
  return dayStartOf(normalizeDate(today.year, today.month - 3, today.day));
}

Importer::Importer(Store& st, std::shared_ptr<PowerEventSource> source)
    : st_(st), source_(std::move(source)) {}

ImportPreview Importer::scan(int64_t from) {
  // A read error stops here, before intervals are built or the protocol file is written.
  PowerEvents read = source_->readPowerEvents(EvtTime{from, 0});
  if (read.error) {
    ImportPreview p;
    p.From = dateKeyOf(from);
    p.Error = read.error.message();
    return p;
  }
  const int64_t now = nowUnix();
  const std::vector<ImpSeg> intervals = buildFromEventsDetailed(
      read.events, [this](int64_t a, int64_t b) { return source_->lastEventBetween(a, b); }, now);
  // Without a PC folder no protocol file is written.
  if (auto dir = st_.pcDir(st_.pc())) {
    const std::string path = pathText(fsPath(*dir) / "import-protokol.txt");
    (void)writeFileAtomic(path, protocolText(source_->words().protocolTitle, st_.pcName(), from,
                                             now, read.events, intervals));
  }
  ImportPreview p = previewImport(st_, intervals, from);
  p.From = dateKeyOf(from);
  p.Events = static_cast<int64_t>(read.events.size());
  if (EvtTime oldest = source_->oldestEvent(); !oldest.isZero()) p.LogFrom = dateKeyOf(oldest.sec);
  return p;
}

Result<ImportPreview> Importer::Scan(int64_t from) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The flag is set under the lock and the scan runs without it, so a second Scan fails at once
    // instead of waiting.
    if (importing_) return fail(T("Načítání už běží"));
    importing_ = true;
  }
  ImportPreview p;
  try {
    p = scan(from);
  } catch (...) {
    std::lock_guard<std::mutex> lk(mu_);
    importing_ = false;
    throw;
  }
  std::lock_guard<std::mutex> lk(mu_);
  importing_ = false;
  // Stored even when p.Error is set.
  lastImport_ = p;
  return p;
}

Result<Importer::Applied> Importer::Apply() {
  std::string from;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!lastImport_) return fail(T(source_->words().needPreview));
    // Only the day is taken from the preview; the segments are computed again, so time recorded
    // since the preview is not added twice.
    from = lastImport_->From;
  }
  ImportPreview p = scan(importFrom(from, nowUnix()));
  if (!p.Error.empty()) return fail(p.Error);
  // On a store failure the preview is kept and Apply can be tried again.
  if (Error e = st_.AddSegs(st_.pc(), p.newSegs)) return fail(e);
  {
    std::lock_guard<std::mutex> lk(mu_);
    lastImport_.reset();
  }
  return Applied{p.NewSecs, static_cast<int64_t>(p.newSegs.size())};
}

Result<int> Importer::Remove() {
  return st_.RemoveSource(st_.pc(), kSrcImport);
}

}  // namespace tallox
