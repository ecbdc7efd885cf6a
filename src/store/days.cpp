// Day notes, edit marks (pcs/<pc>/days-YYYY-MM.json) and manual day edits.
#include <utility>

#include "core/i18n.h"
#include "core/localtime.h"
#include "store/files.h"
#include "store/store.h"

namespace tallox {

namespace {

using DayMap = std::map<std::string, DayInfo>;

std::string daysPath(const std::string& pcFolder, const std::string& month) {
  return pcFolder + "/days-" + month + ".json";
}

bool dayInfoFromJson(const Json& j, DayInfo& out) {
  if (!j.is_object()) return false;
  FieldReader r(j);
  r.get("note", out.note).get("edited", out.edited);
  return r.ok();
}

// A days file is an object of date → {note, edited}.
bool isDaysFile(const Json& j) {
  if (!j.is_object()) return false;
  for (const auto& [date, v] : j.items()) {
    DayInfo d;
    if (!dayInfoFromJson(v, d)) return false;
  }
  return true;
}

DayMap readDays(const std::string& path) {
  DayMap out;
  auto doc = readJSON(path);
  if (!doc || !isDaysFile(*doc)) return out;
  for (const auto& [date, v] : doc->items()) dayInfoFromJson(v, out[date]);
  return out;
}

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

std::map<std::string, DayInfo> Store::DayInfos(const std::string& pc,
                                               const std::string& month) const {
  auto folder = pcDir(pc);
  if (!folder || !isPlainName(month)) return {};
  return readDays(daysPath(*folder, month));
}

std::map<std::string, DayInfo> Store::DayInfosScope(const std::string& scope,
                                                    const std::string& month) const {
  if (scope != "all") return DayInfos(scopePC(scope), month);
  DayMap acc;
  for (const PCInfo& p : PCs()) {
    for (const auto& [date, d] : DayInfos(p.id, month)) {
      DayInfo& a = acc[date];
      if (!d.note.empty() && a.note.find(d.note) == std::string::npos) {
        if (!a.note.empty()) a.note += " · ";
        a.note += d.note;
      }
      a.edited = a.edited || d.edited;
    }
  }
  return acc;
}

Error Store::SetDayInfo(const std::string& pc, const std::string& date, const std::string& note,
                        bool edited) {
  auto folder = pcDir(pc);
  if (!folder) return {};
  // the date names the file: never let a malformed one reach the path
  if (!parseDateKey(date)) return Error(T("neplatné datum"));
  std::string path = daysPath(*folder, date.substr(0, 7));
  std::lock_guard<std::mutex> lk(mu_);
  DayMap days = readDays(path);
  if (!note.empty() || edited) {
    days[date] = DayInfo{note, edited};
  } else {
    days.erase(date);
  }
  if (days.empty()) return removeDataFile(path, isDaysFile);
  return writeJSON(path, daysToJson(days), isDaysFile);
}

std::set<std::string> Store::EditedDays(const std::string& pc, int64_t a, int64_t b) const {
  std::set<std::string> out;
  for (const std::string& key : monthKeysBetween(a, b - 1)) {
    for (const auto& [date, d] : DayInfos(pc, key)) {
      if (d.edited) out.insert(date);
    }
  }
  return out;
}

Error Store::SetDaySegments(const std::string& pc, int64_t dayStart, int64_t dayEnd,
                            const Segs& list, const std::optional<Seg>& keep) {
  Segs recorded = Segments(pc, dayStart, dayEnd);
  Segs wantedIn = list;
  if (keep) wantedIn.push_back(*keep);
  Segs wanted = unionSegs(wantedIn, 0, kSrcManual);

  for (const Seg& piece : subtract(recorded, wanted)) {
    // the running segment is the tracker's: it is stored when it closes
    if (keep && keep->S < piece.E && piece.S < keep->E) continue;
    if (Error e = RemoveRange(pc, piece.S, piece.E, "")) return e;
  }

  Segs added;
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
      if (r.E == piece.S || r.S == piece.E) {
        added.push_back(Seg{piece.S, piece.E, r.Src, {}});
        break;
      }
    }
  }
  return AddSegs(pc, added);
}

}  // namespace tallox
