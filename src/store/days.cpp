// Day notes, edit marks (pcs/<pc>/days-YYYY-MM.json) and manual day edits.
#include <algorithm>
#include <utility>

#include "core/format.h"
#include "core/i18n.h"
#include "core/limits.h"
#include "core/localtime.h"
#include "core/utf8.h"
#include "store/files.h"
#include "store/store.h"

namespace tallox {

namespace {

using DayMap = std::map<std::string, DayInfo>;

// For a month key of the form YYYY-MM this gives pcFolder + "/days-YYYY-MM.json", the one file
// that holds all day notes of that month.
std::string daysPath(const std::string& pcFolder, const std::string& month) {
  return pcFolder + "/days-" + month + ".json";
}

// Both fields are read through one FieldReader, and only its final ok() decides the result; a
// value that is not an object fails at once.
bool dayInfoFromJson(const Json& j, DayInfo& out) {
  if (!j.is_object()) return false;
  FieldReader r(j);
  r.get("note", out.note).get("edited", out.edited);
  return r.ok();
}

// A days file is an object of date → {note, edited}.
bool isDaysFile(const Json& j) {
  // A single entry that fails to parse rejects the whole file, so readDays and parseDays then see
  // no notes at all for that month.
  if (!j.is_object()) return false;
  for (const auto& [date, v] : j.items()) {
    DayInfo d;
    if (!dayInfoFromJson(v, d)) return false;
  }
  return true;
}

// "H:MM" of a minute value of the day; any value from a request, the most
// negative one included (its magnitude is taken without negating it).
std::string hmText(int64_t minutes) {
  // The magnitude is taken in unsigned arithmetic, where ~m + 1 cannot overflow; for the most
  // negative int64 it yields 2^63, and -90 becomes "-1:30".
  uint64_t m = static_cast<uint64_t>(minutes);
  if (minutes < 0) m = ~m + 1;
  return format("%s%d:%02d", minutes < 0 ? "-" : "", m / 60, m % 60);
}

// Reads straight from disk, without the cache, and is used under the locks just before a rewrite;
// a missing or rejected file gives an empty map, so the next write holds only the entries set from
// then on.
DayMap readDays(const std::string& path) {
  DayMap out;
  auto doc = readJSON(path);
  if (!doc || !isDaysFile(*doc)) return out;
  for (const auto& [date, v] : doc->items()) dayInfoFromJson(v, out[date]);
  return out;
}

// the readers' cache kind of day files (the store's own kinds are below 10)
constexpr int kKindDays = 10;

// The cost counts the map itself plus 96 and the date and note lengths per entry; a 10-character
// date with a 5-character note adds 111.
std::shared_ptr<const void> parseDays(const std::string& bytes, size_t& cost) {
  auto out = std::make_shared<DayMap>();
  cost = sizeof(DayMap);
  auto doc = parseJSON(bytes);
  if (!doc || !isDaysFile(*doc)) return out;
  for (const auto& [date, v] : doc->items()) {
    DayInfo& d = (*out)[date];
    dayInfoFromJson(v, d);
    cost += 96 + date.size() + d.note.size();
  }
  return out;
}

// Empty notes and false edit marks are left out of each entry's object.
Json daysToJson(const DayMap& days) {
  Json j = Json::object();
  for (const auto& [date, d] : days) {
    Json e = Json::object();
    if (!d.note.empty()) e["note"] = d.note;
    if (d.edited) e["edited"] = true;
    j[date] = std::move(e);
  }
  return j;
}

}  // namespace

// An unknown PC or a month that fails isPlainName gives an empty map before any path is built;
// otherwise the caller receives a copy of the cached map.
std::map<std::string, DayInfo> Store::DayInfos(const std::string& pc,
                                               const std::string& month) const {
  auto folder = pcDir(pc);
  if (!folder || !isPlainName(month)) return {};
  auto days = cache_.getAs<DayMap>(daysPath(*folder, month), kKindDays, parseDays);
  return days ? *days : DayMap{};
}

std::map<std::string, DayInfo> Store::DayInfosScope(const std::string& scope,
                                                    const std::string& month) const {
  // Every scope except "all" is narrowed by scopePC to a single PC.
  if (scope != "all") return DayInfos(scopePC(scope), month);
  DayMap acc;
  for (const PCInfo& p : PCs()) {
    for (const auto& [date, d] : DayInfos(p.id, month)) {
      DayInfo& a = acc[date];
      // A note already contained as a substring is skipped, so the order of PCs matters: "AB" then
      // "A" stays "AB", while "A" then "AB" gives "A · AB". Edit marks are OR-ed.
      if (!d.note.empty() && a.note.find(d.note) == std::string::npos) {
        if (!a.note.empty()) a.note += " · ";
        a.note += d.note;
      }
      a.edited = a.edited || d.edited;
    }
  }
  return acc;
}

Error Store::setDayInfoLocked(const std::string& pcFolder, const std::string& date,
                              const std::string& note, bool edited) {
  // The first seven characters of the date are its YYYY-MM month key; both callers check the date
  // with parseDateKey first.
  std::string path = daysPath(pcFolder, date.substr(0, 7));
  DayMap days = readDays(path);
  // An entry with no note and no edit mark is erased rather than kept empty.
  if (!note.empty() || edited) {
    days[date] = DayInfo{note, edited};
  } else {
    days.erase(date);
  }
  // Removing the last entry deletes the file instead of writing "{}"; the cache is told of the
  // change whether or not the write succeeded.
  Error e = days.empty() ? removeDataFile(path, isDaysFile)
                         : writeJSON(path, daysToJson(days), isDaysFile);
  cache_.changed(path);
  return e;
}

Error Store::SetDayInfo(const std::string& pc, const std::string& date, const std::string& note,
                        bool edited) {
  auto folder = pcDir(pc);
  // An unknown PC counts as success with nothing written.
  if (!folder) return {};
  // the date names the file: never let a malformed one reach the path
  if (!parseDateKey(date)) return Error(T("neplatné datum"));
  // The store mutex is always taken before the folder lock, the same order SetDaySegments and
  // SaveDay use.
  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(*folder);
  if (!held) return held.error();
  return setDayInfoLocked(*folder, date, note, edited);
}

std::set<std::string> Store::EditedDays(const std::string& pc, int64_t a, int64_t b) const {
  std::set<std::string> out;
  auto folder = pcDir(pc);
  if (!folder) return out;
  // Collects the edited dates of every month file that monthKeysIn picks for the range.
  for (const std::string& key : monthKeysIn(*folder, "days-", a, b)) {
    for (const auto& [date, d] : DayInfos(pc, key)) {
      if (d.edited) out.insert(date);
    }
  }
  return out;
}

Error Store::setDaySegmentsLocked(const std::string& pc, const std::string& pcFolder,
                                  const Segs& recorded, const Segs& list,
                                  const std::optional<Seg>& keep) {
  // The kept running piece joins the wanted list so that its time is neither removed nor added
  // again as manual time.
  Segs wantedIn = list;
  if (keep) wantedIn.push_back(*keep);
  Segs wanted = unionSegs(wantedIn, 0, kSrcManual);

  // Recorded time outside the wanted set is removed, except pieces that overlap the running
  // segment.
  for (const Seg& piece : subtract(recorded, wanted)) {
    // the running segment is the tracker's: it is stored when it closes
    if (keep && keep->S < piece.E && piece.S < keep->E) continue;
    if (Error e = removeRangeLocked(pc, pcFolder, piece.S, piece.E, "")) return e;
  }

  Segs added;
  // Wanted time not yet recorded becomes manual segments when it lasts at least a minute.
  for (const Seg& piece : subtract(wanted, unionSegs(recorded, 0, ""))) {
    if (piece.Dur() >= 60) {
      added.push_back(Seg{piece.S, piece.E, kSrcManual, {}});
      continue;
    }
    // Under a minute next to recorded time: the seconds between a recorded
    // edge and the whole minute that the row shows. The recorded segment is
    // stretched over them, so that the day matches the rows to the minute and
    // no gap is left that the page cannot show or close.
    for (const Seg& r : recorded) {
      // A sub-minute piece takes the source of the recorded segment whose edge it touches; one
      // touching no edge is dropped. For example, a record ending at 08:00:20 with a row ending at
      // 08:01 gives a 40-second piece with that record's source.
      if (r.E == piece.S || r.S == piece.E) {
        added.push_back(Seg{piece.S, piece.E, r.Src, {}});
        break;
      }
    }
  }
  return addSegsLocked(pc, pcFolder, added);
}

Error Store::SetDaySegments(const std::string& pc, int64_t dayStart, int64_t dayEnd,
                            const Segs& list, const std::optional<Seg>& keep) {
  auto folder = pcDir(pc);
  if (!folder) return {};
  Unstored u = unstored(pc);
  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(*folder);
  if (!held) return held.error();
  Segs recorded = segmentsWith(*folder, dayStart, dayEnd, u);
  return setDaySegmentsLocked(pc, *folder, recorded, list, keep);
}

Error Store::SaveDay(const std::string& date, const std::vector<DayRow>& rows,
                     const std::string& note) {
  auto d = parseDateKey(date);
  if (!d) return Error(T("neplatné datum"));
  if (rows.size() > limits::kDayRows) {
    return Error(format(T("Příliš mnoho úseků za den (nejvýš %d)"), limits::kDayRows));
  }
  int64_t dayStart = localInstant(d->year, d->month, d->day);
  int64_t dayEnd = localInstant(d->year, d->month, d->day + 1);
  // Minute 1440 maps to the next midnight; any other minute m maps to hour m / 60 and minute m %
  // 60, so 90 becomes 01:30.
  auto instant = [&](int64_t m) {
    if (m >= 1440) return dayEnd;
    return localInstant(d->year, d->month, d->day, static_cast<int>(m / 60),
                        static_cast<int>(m % 60));
  };
  Segs manual;
  for (const DayRow& row : rows) {
    // Each row must keep 0 ≤ From < To ≤ 1440.
    if (row.From < 0 || row.To > 1440 || row.From >= row.To) {
      return Error(format(T("Neplatný úsek %s – %s (konec musí být po začátku)"), hmText(row.From),
                          hmText(row.To)));
    }
    manual.push_back(Seg{instant(row.From), instant(row.To), kSrcManual, {}});
  }
  std::string folder = *pcDir(pc_);

  // the tracker's readers answer before the store lock is taken
  Unstored u = unstored(pc_);
  std::optional<Seg> keep;
  // keep is the running segment clipped to this day, present only when it overlaps the day.
  if (u.open && u.open->E > dayStart && u.open->S < dayEnd) {
    keep = *u.open;
    keep->S = std::max(keep->S, dayStart);
    keep->E = std::min(keep->E, dayEnd);
  }

  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(folder);
  if (!held) return held.error();
  Segs recorded = segmentsWith(folder, dayStart, dayEnd, u);
  Segs oldU = unionSegs(recorded, 0, "");
  Segs wanted = manual;
  if (keep) wanted.push_back(*keep);
  Segs newU = unionSegs(wanted, 0, "");
  // Merged old and new time are compared by epoch seconds divided by 60, so differences within the
  // same minute do not count as a change and cause no rewrite.
  bool changed = oldU.size() != newU.size();
  for (size_t i = 0; !changed && i < oldU.size(); ++i) {
    changed = oldU[i].S / 60 != newU[i].S / 60 || oldU[i].E / 60 != newU[i].E / 60;
  }
  if (changed) {
    if (Error e = setDaySegmentsLocked(pc_, folder, recorded, manual, keep)) {
      return e;
    }
  }
  // A changed day is marked edited; an unchanged one keeps its earlier mark, and the note is
  // trimmed and cut to kNoteChars characters.
  bool edited = changed;
  if (!changed) {
    DayMap days = readDays(daysPath(folder, date.substr(0, 7)));
    if (auto it = days.find(date); it != days.end()) edited = it->second.edited;
  }
  return setDayInfoLocked(folder, date, utf8Prefix(trimSpace(note), limits::kNoteChars), edited);
}

}  // namespace tallox
