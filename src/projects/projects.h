#pragma once
// The project catalogue (projects.json, shared by every PC of the data folder)
// and each PC's time per project (pcs/<pc>/projects/<id>.json, the record form
// {v, pc, segs} of the month files, segments tagged "live").
//
// The built-in project "office" is never stored in the catalogue: its time
// goes into the ordinary month files with the tag "home", so that it counts as
// work time.
//
// Writers (SaveProject, DeleteProject, AddProjSegs, RemoveProjRange) do their
// read-modify-write through the store's operations for the files of the
// units above it, which hold the store lock (Store::UpdateDataFile,
// Store::UpdateSegFile), or through the month operations for "office";
// readers take no lock. ProjectSegments calls
// the store's live-project reader (the tracker's lock) while holding no store
// lock. A project id that comes from outside is used as a file name only when
// it is a plain name; any other id has no time and nothing is written for it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/record.h"
#include "core/result.h"
#include "store/segments.h"
#include "store/store.h"

namespace tallox {

// Id of the built-in project.
inline constexpr const char* kOfficeProject = "office";

// Colours given to new projects, in this order. The list is shared with the
// page, which gets it as palette.js from the build.
inline constexpr auto kProjectPalette = std::to_array<const char*>({
#include "projects/palette.inc"
});

// One catalogue entry. JSON keys in declared order: id, name, color, rate,
// currency, archived, created.
struct Project {
  std::string ID;        // "p" + 10 lower-case hex digits; "office" for the built-in one
  std::string Name;      // at most 60 characters
  std::string Color;     // "#rrggbb"
  double Rate = 0;       // hourly rate, 0 … 10 000 000; 0 = no amount
  std::string Currency;  // at most 6 characters
  bool Archived = false;
  int64_t Created = 0;  // Unix seconds; fixed after creation

  bool operator==(const Project&) const = default;
};

// A project with its totals. JSON: the Project keys first, then totalSecs,
// todaySecs, weekSecs, monthSecs, amount, first, last, days, running, builtin.
struct ProjectStat : Project {
  int64_t TotalSecs = 0;  // all time
  int64_t TodaySecs = 0;  // today 00:00 – 24:00 local time
  int64_t WeekSecs = 0;   // Monday 00:00 of this week to the end of today
  int64_t MonthSecs = 0;  // this calendar month
  double Amount = 0;      // rate × hours rounded to hundredths; 0 without a rate
  int64_t First = 0;      // start of the earliest segment; 0 when none
  int64_t Last = 0;       // end of the latest segment; 0 when none
  int Days = 0;           // distinct local dates with time
  bool Running = false;   // the project is the one counted now
  bool Builtin = false;   // the project is "office"

  bool operator==(const ProjectStat&) const = default;
};

// The field tables (core/record.h); a ProjectStat has the Project's fields
// first.
template <>
const FieldTable<Project>& fieldsOf<Project>();
template <>
const FieldTable<ProjectStat>& fieldsOf<ProjectStat>();

// The built-in project: "office", named T("Práce (Office)"), colour "#0f6b52",
// no rate, not archived, created 0.
Project officeProject();

// The catalogue in creation order; empty when projects.json is missing or
// damaged. Never fails.
std::vector<Project> Projects(const Store& st);

// The project with the id: "office" gives officeProject(), other ids are looked
// up in the catalogue. nullopt when unknown.
std::optional<Project> ProjectByID(const Store& st, const std::string& id);

// Creates (empty in.ID) or changes (in.ID of a catalogue entry) a project and
// returns it as stored. The name and currency are trimmed and cut to 60 and 6
// characters. A new project gets a random id, the creation time in.Created
// (the current clock when 0; callers pass now) and in.Color or, when empty,
// nextProjectColor. A change replaces name, colour (even when empty), rate,
// currency and archived flag and keeps the stored creation time. Checks in
// this order, as translated messages: empty name "Zadej název projektu", a
// rate outside 0 … 10 000 000 or not a number "Neplatná sazba", the id
// "office" "Vestavěný projekt nejde upravit", an unknown id "Projekt
// nenalezen" (nothing written). Other errors: the random source's, the
// write's.
Result<Project> SaveProject(Store& st, const Project& in);

// The colour for a new project: the first palette colour that no project
// which is not archived uses (compared in lower case); when all are used, the
// palette entry at (catalogue size) modulo 10.
std::string nextProjectColor(const std::vector<Project>& catalogue);

// A new project id: "p" followed by 10 lower-case hex digits from the
// cryptographic random source. Errors: the random source's.
Result<std::string> newProjectID();

// Drops the project from the catalogue and deletes this PC's time file of it
// (a failure there is ignored). Other PCs' time files stay. Errors: "Projekt
// nenalezen" (translated) for an id not in the catalogue; the write's.
Error DeleteProject(Store& st, const std::string& id);

// The project checks of starting to count on a project on this PC: the PC
// must be in project mode, also for an empty id ("Projekty jsou jen při
// vypnutém Office mode (Nastavení → Obecné)"); a non-empty id must name a
// known project ("Projekt nenalezen") that is not archived ("Projekt je
// archivovaný"), and is then stored as this PC's lastProject. Messages are
// translated. Errors: those, and the configuration write's (nothing changes
// before it).
Error SelectProject(Store& st, const std::string& id);

// Adds this PC's time on a project. For "office" the segments are stored as
// "home" month time through Store::AddSegs. Otherwise they are merged into
// this PC's time file of the project (tagged "live", normalised). An id that
// is not a plain name writes nothing. Errors: the write's.
Error AddProjSegs(Store& st, const std::string& id, const Segs& list);

// Cuts [a, b) out of a PC's time on a project; for "office" that is
// Store::RemoveRange with the tag "home". A time file left empty is deleted.
// Errors: the write's or the deletion's.
Error RemoveProjRange(Store& st, const std::string& pc, const std::string& id, int64_t a,
                      int64_t b);

// One PC's stored time on a project in [a, b), cut to the range and
// normalised, without running or pending segments; for "office" that PC's
// "home" time. Never fails.
Segs PCProjectSegments(const Store& st, const std::string& pc, const std::string& id, int64_t a,
                       int64_t b);

// The project's time in [a, b) over every PC, in stored form, including the
// running segments: this PC's from the store's live-project reader, another
// PC's from its heartbeat file while that names the project and its last beat
// is less than 600 s before `now`. For "office": the "home" part of
// SegmentsScope("all", a, b). Never fails.
Segs ProjectSegments(const Store& st, const std::string& id, int64_t a, int64_t b,
                     int64_t now = nowUnix());

// ProjectSegments of every catalogue project (and of "office" when
// withBuiltin) with time in [a, b), by project id.
std::map<std::string, Segs> AllProjectSegments(const Store& st, int64_t a, int64_t b,
                                               bool withBuiltin, int64_t now = nowUnix());

// Every project with its totals over [0, now + 1 year): "office" first, then
// the catalogue projects not archived before archived ones, newer created
// first. `active` is the id counted now (sets Running). Never fails.
std::vector<ProjectStat> ProjectStats(const Store& st, int64_t now, const std::string& active);

// The amount of a project for some seconds: rate × hours rounded to
// hundredths (halves away from zero); 0 without a rate. The one rounding of
// money: the project totals, the reports and, with the same double
// operations, the page (ui/app.js amountOf) use it.
double projectAmount(const Project& p, int64_t secs);

// The totals of one project over its segments, relative to now's local day,
// week (from Monday) and month.
ProjectStat projectStat(const Project& p, const Segs& segs, int64_t now, const std::string& active);

}  // namespace tallox
