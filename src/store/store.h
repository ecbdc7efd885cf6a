#pragma once
// The time-records store: one data folder shared by the user's PCs (each PC
// writes only below pcs/<its id>/), plus this PC's local folder.
//
// Layout of the data folder:
//   settings.json, projects.json, holidays/
//   pcs/<pc>/info.json          the PC's info record
//   pcs/<pc>/current.json       the heartbeat file (the open segment)
//   pcs/<pc>/segs-YYYY-MM.json  the PC's month record files
//   pcs/<pc>/days-YYYY-MM.json  day notes and edit marks
//   pcs/<pc>/projects/<id>.json time on one project
//
// Locks: the store lock serialises read-modify-write of month, day and
// project files in this process, and under it the folder's lock (lockFolder,
// store/files.h) serialises them with the other processes of this machine
// (PCs that write into another PC's folder, or a second PC with the same id);
// the configuration lock guards local.json. Readers take no lock: every write
// replaces its file by a rename. Lock order: the tracker's lock before either
// of these; nothing holding them calls the tracker.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/fileio.h"
#include "store/filecache.h"
#include "store/files.h"
#include "store/local.h"
#include "store/segments.h"
#include "store/totals.h"

namespace tallox {

// info.json of a PC.
struct PCInfo {
  std::string id;
  std::string name;
  std::string version;
  int64_t lastSeen = 0;
};

// current.json: the open segment of a PC as its tracker last saw it.
struct CurrentFile {
  int64_t start = 0;
  int64_t last = 0;
  std::string ver;
  std::string proj;
  // the random token of the program instance that wrote it ("inst"; "" from
  // earlier versions); tells two PCs with one id apart
  std::string inst;
  bool valid = false;  // readable, start != 0 and last >= start
};

// The field tables of the two records (core/record.h); `valid` is no field.
template <>
const FieldTable<PCInfo>& fieldsOf<PCInfo>();
template <>
const FieldTable<CurrentFile>& fieldsOf<CurrentFile>();

// An open segment that starts earlier, or lasts longer, cannot be real
// recorded time: a heartbeat file that says so is damaged.
inline constexpr int64_t kPlausibleFrom = 946684800;  // 2000-01-01 00:00 UTC
inline constexpr int64_t kLongestOpen = 31 * 24 * 3600;

// Whether the open segment of a valid heartbeat file can be real: it starts
// at kPlausibleFrom or later and lasts at most kLongestOpen.
bool plausibleOpen(const CurrentFile& c);

// One day's annotation (days-YYYY-MM.json maps dates to these).
struct DayInfo {
  std::string note;
  bool edited = false;
  bool operator==(const DayInfo&) const = default;
};

// One row of a day as the user edits it: minutes of the local day, [From, To).
struct DayRow {
  int64_t From = 0;
  int64_t To = 0;
};

// A segment as the cache of the readers keeps it (24 bytes, no text): the
// source as a number, kSrcLiveId … kSrcImportId. Any other tag counts as
// "live", as normalize counts it.
struct SegRec {
  int64_t S = 0;
  int64_t E = 0;
  uint8_t src = 0;
};
inline constexpr uint8_t kSrcLiveId = 0;
inline constexpr uint8_t kSrcHomeId = 1;
inline constexpr uint8_t kSrcManualId = 2;
inline constexpr uint8_t kSrcImportId = 3;
// The tag of a source number.
const char* srcName(uint8_t id);
// The segment (no project) of a record.
Seg segOf(const SegRec& r);

// The segments of a record file (a month file or a project's time file) as
// its readers keep them.
struct SegFileData {
  std::vector<SegRec> segs;  // in the order of the file
  int64_t minS = 0;          // smallest start; 0 when there is no segment
  int64_t maxE = 0;          // largest end; 0 when there is no segment
  // The list is its own normalize (sorted, disjoint, merged, known tags): a
  // month file as the store writes it.
  bool stored = false;
  // Every segment is valid (start before end) and counts as "live", so that
  // normalize of them (and of more "live" time) is their union across 120 s.
  bool allLive = false;
};

// What the store tells the holiday service: where its cache lives and which
// country and region the settings choose. Kept as hooks so that the store
// does not depend on the accounting layer above it.
struct StoreHooks {
  std::function<void(const std::string& dir)> holidayDir;
  std::function<void(const std::string& country, const std::string& region)> holidayConfigure;
};

// The open segment of this PC's tracker (office time "live" or the built-in
// project's "home" time), and the open project segment with its project id.
using LiveFn = std::function<std::optional<Seg>()>;
using LiveProjFn = std::function<std::pair<std::string, std::optional<Seg>>()>;
// Closed segments of this PC's tracker that could not be stored yet, each with
// its project in P ("" office time, "office" the built-in project).
using PendingFn = std::function<Segs()>;

class Store {
 public:
  // Use newStore.
  Store(std::string dir, std::string local, std::string pc, std::string pcName, StoreHooks hooks);

  const std::string& dir() const { return dir_; }
  const std::string& localDir() const { return local_; }
  const std::string& pc() const { return pc_; }
  const std::string& pcName() const { return pcName_; }
  // The random token of this program instance, written into the heartbeat.
  const std::string& instance() const { return inst_; }

  // Start-up wires the tracker's readers in before any other task runs.
  void setLiveFn(LiveFn fn) { liveFn_ = std::move(fn); }
  void setLiveProjFn(LiveProjFn fn) { liveProjFn_ = std::move(fn); }
  void setPendingFn(PendingFn fn) { pendingFn_ = std::move(fn); }
  const LiveFn& liveFn() const { return liveFn_; }
  const PendingFn& pendingFn() const { return pendingFn_; }
  const LiveProjFn& liveProjFn() const { return liveProjFn_; }

  // --- cached reads ------------------------------------------------------------
  // The readers' cache of parsed files (store/filecache.h).
  FileCache& Cache() const { return cache_; }
  // The content of a record file as the readers keep it; nullptr when it is
  // missing or damaged. `id` receives the identity of the version read.
  std::shared_ptr<const SegFileData> SegFile(const std::string& path,
                                             std::optional<platform::FileId>* id = nullptr) const;

  // One reading of the store by this thread (a request, a publishing
  // cycle): while one lives, every PCs() of this store on the same thread
  // gives the list read the first time, however many parts of the answer ask
  // for it, and the reads rely on the change-watch of the data folder (a
  // reading session of the cache, see FileCache). Nested ones share the
  // outermost one.
  class Reading {
   public:
    explicit Reading(const Store& st);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    friend class Store;
    const Store* st_;
    Reading* outer_;
    FileCache::Session session_;
    std::optional<std::vector<PCInfo>> list_;
  };

  // --- folders -------------------------------------------------------------
  // pcs/<pc> of the data folder; nullopt when pc is not a plain name.
  std::optional<std::string> pcDir(const std::string& pc) const;
  std::string monthPath(const std::string& pcFolder, const std::string& key) const;

  // --- info and heartbeat ----------------------------------------------------
  // Writes this PC's info.json (errors ignored).
  void touchInfo();
  CurrentFile readCurrent(const std::string& pc) const;
  // Writes this PC's heartbeat file with ver = the program version and this
  // instance's token.
  Error writeCurrent(int64_t start, int64_t last, const std::string& proj);
  // Deletes this PC's heartbeat file (errors ignored; a damaged one is kept
  // aside).
  void clearCurrent();

  // --- segments --------------------------------------------------------------
  // Adds segments to the PC's month files (split by month, normalised). A
  // failing month does not stop the others; the first error is returned.
  Error AddSegs(const std::string& pc, const Segs& list);
  // Cuts [a, b) out of the PC's stored segments; with a non-empty tag only
  // segments with that tag. Any range is fine: only the months that have a
  // file are visited. The first error is returned.
  Error RemoveRange(const std::string& pc, int64_t a, int64_t b, const std::string& tag);
  // Deletes every stored segment of the PC with the tag; returns the count.
  Result<int> RemoveSource(const std::string& pc, const std::string& tag);
  // The PC's time in [a, b) with its open segment (and, for this PC, the
  // tracker's segments still waiting to be stored), in stored form. Another
  // PC's open segment counts only when plausibleOpen. Any range is fine.
  Segs Segments(const std::string& pc, int64_t a, int64_t b) const;
  // The same for a scope: "" or "this", "all" (time of several PCs counts
  // once), or a PC id.
  Segs SegmentsScope(const std::string& scope, int64_t a, int64_t b) const;
  // Closed segments of a PC's tracker that are not stored yet, each with its
  // project in P: this PC's from its tracker, another PC's from its
  // pending.json.
  Segs PendingSegs(const std::string& pc) const;
  // Every PC of the data folder, this PC first, the others by name (equal
  // names by folder name).
  std::vector<PCInfo> PCs() const;
  // The totals of the "home" part of SegmentsScope("all", a, b), the
  // built-in project's time, relative to the frame's day, week and month.
  // Exactly the totals of that list, worked out month by month: the time
  // of stretches that no change touched is taken from the results of
  // earlier reads (see FileCache), so that a request costs what changed plus
  // one identity check per month file.
  SegTotals HomeTotals(int64_t a, int64_t b, const TotalsFrame& f) const;
  // Display text of a scope.
  std::string ScopeName(const std::string& scope) const;
  // Month key of the PC's oldest month file, or "".
  std::string EarliestMonth(const std::string& pc) const;

  // --- shared settings (settings.json) ---------------------------------------
  // The settings with their defaults; also hands the holiday choice to the
  // holiday service.
  Settings GetSettings() const;
  Error SaveSettings(const Settings& s);

  // --- per-PC configuration (local.json, under the configuration lock) ---------
  PCSettings GetPCSettings();
  Result<PCSettings> UpdatePCSettings(const std::function<void(LocalFile&)>& change);
  bool ProjectMode();
  // The Home Assistant connection with its secrets unsealed.
  HAConfig GetHAConfig();
  // Whether the Home Assistant connection is switched on; reads no secret.
  bool HAEnabled();
  Error SaveHAConfig(const HAConfig& cfg, bool keepPassword, bool keepWG);
  Error SetHomeMAC(const std::string& mac);
  std::string LastScope();
  void SetLastScope(const std::string& scope);

  // --- day notes and manual edits ----------------------------------------------
  std::map<std::string, DayInfo> DayInfos(const std::string& pc, const std::string& month) const;
  std::map<std::string, DayInfo> DayInfosScope(const std::string& scope,
                                               const std::string& month) const;
  Error SetDayInfo(const std::string& pc, const std::string& date, const std::string& note,
                   bool edited);
  std::set<std::string> EditedDays(const std::string& pc, int64_t a, int64_t b) const;
  // Replaces the PC's recorded time of the day [dayStart, dayEnd) by `list`
  // plus the running part `keep`, in one step under the store lock: recorded
  // time outside the new times is cut (whatever its source, but never inside
  // `keep`, which the tracker stores when it closes), new time that was not
  // recorded is added as "manual" pieces of at least a minute; recorded time
  // that stays keeps its source. Errors: the writes'.
  Error SetDaySegments(const std::string& pc, int64_t dayStart, int64_t dayEnd, const Segs& list,
                       const std::optional<Seg>& keep);
  // Saves a day of this PC as the user edited it, in one step under the store
  // lock (two saves of one day end with one of them, never a mix):
  // - each row becomes a "manual" segment of the date (1440 = the next
  //   midnight);
  // - the open segment (the live reader's), clipped to the day, is kept as
  //   the running part;
  // - the day's times are replaced (SetDaySegments) only when they changed:
  //   the union of the rows and the running part differs from the union of
  //   the recorded time in the number of pieces or in any start or end in
  //   whole minutes;
  // - the note, trimmed and cut to its first 80 characters, is stored with
  //   the edited mark: set when the times changed, else as it was.
  // Errors (translated, checked first, nothing written): "neplatné datum",
  // "Příliš mnoho úseků za den (nejvýš %d)" beyond 100 rows,
  // "Neplatný úsek %s – %s (konec musí být po začátku)" with the first row
  // whose From is below 0, To above 1440 or From not before To (as H:MM);
  // then the writes'.
  Error SaveDay(const std::string& date, const std::vector<DayRow>& rows, const std::string& note);

  // --- files of the units above the store ----------------------------------------
  // Read-modify-write of a segment record file (the form of segFileToJson,
  // such as a project's time file) under the store lock: `change` receives
  // the stored segments (none when the file is missing or damaged) and
  // returns the new ones, which are normalised and written for the PC `pc`;
  // none deletes the file. The folder must exist. Errors: the write's or the
  // deletion's.
  Error UpdateSegFile(const std::string& path, const std::string& pc,
                      const std::function<Segs(Segs)>& change);
  // Read-modify-write of a shared JSON file of the data folder (a plain file
  // name such as "projects.json") under the store lock: `change` receives
  // the stored document, or nullopt when it is missing or `shape` rejects it,
  // and returns the document to write, or an error that leaves the file as it
  // is. `change` runs under the store lock: it must not call the store's
  // writers. Errors: change's, the write's.
  Error UpdateDataFile(const std::string& name, const JsonShape& shape,
                       const std::function<Result<Json>(std::optional<Json>)>& change);

 private:
  friend Result<std::unique_ptr<Store>> newStore(const std::string&, const std::string&,
                                                 StoreHooks);
  // Resolves a scope or PC id to a PC id: "" and "this" give this PC.
  std::string scopePC(const std::string& scope) const;
  // The time of a PC that its month files do not hold: the closed segments
  // waiting to be stored and the open segment. It calls the tracker's
  // readers for this PC, so it never runs under the store lock.
  struct Unstored {
    Segs pending;
    std::optional<Seg> open;
  };
  Unstored unstored(const std::string& pc) const;
  // Segments of a PC folder's month files in [a, b) with the unstored time.
  Segs segmentsWith(const std::string& pcFolder, int64_t a, int64_t b, const Unstored& u) const;
  // SegmentsScope of the PCs `ids` ("all" when `all`, else the one PC): the
  // stored time of a range of a few months is kept between reads, and only
  // what the unstored time and the end of the range may change is read and
  // normalised afresh. The same list as normalising everything anew.
  Segs scopeSegs(const std::vector<std::string>& ids, bool all, int64_t a, int64_t b) const;
  Segs readMonth(const std::string& pcFolder, const std::string& key) const;
  std::vector<PCInfo> readPCs() const;
  // The month files of the PCs that may hold time of [a, b), with the index
  // of their PC.
  std::vector<std::pair<std::string, size_t>> monthFilesOf(const std::vector<PCInfo>& pcs,
                                                           int64_t a, int64_t b) const;
  // The month keys of the PC folder's files "<prefix>YYYY-MM.json" that may
  // hold time of [a, b): for a short range its months, for a long (or absurd)
  // one the months that have a file, so that no range costs more than the
  // folder holds.
  std::vector<std::string> monthKeysIn(const std::string& pcFolder, const std::string& prefix,
                                       int64_t a, int64_t b) const;
  Error writeMonthLocked(const std::string& pc, const std::string& pcFolder, const std::string& key,
                         const Segs& segs);
  Error addSegsLocked(const std::string& pc, const std::string& pcFolder, const Segs& list);
  Error removeRangeLocked(const std::string& pc, const std::string& pcFolder, int64_t a, int64_t b,
                          const std::string& tag);
  Error setDaySegmentsLocked(const std::string& pc, const std::string& pcFolder,
                             const Segs& recorded, const Segs& list,
                             const std::optional<Seg>& keep);
  Error setDayInfoLocked(const std::string& pcFolder, const std::string& date,
                         const std::string& note, bool edited);
  LocalFile readLocalLocked();
  // local.json with its defaults, read without the configuration lock.
  LocalFile readLocal() const;
  Error writeLocalLocked(const LocalFile& f);

  std::string dir_;
  std::string local_;
  std::string pc_;
  std::string pcName_;
  StoreHooks hooks_;
  std::string inst_;
  std::string pcsRoot_;  // pcs/ of the data folder
  mutable std::mutex mu_;
  std::mutex cfgMu_;
  LiveFn liveFn_;
  LiveProjFn liveProjFn_;
  PendingFn pendingFn_;
  std::mutex pcMu_;  // guards pcCache_ and pcChanges_
  std::optional<PCSettings> pcCache_;
  uint64_t pcChanges_ = 0;  // counts updates of pcCache_
  mutable FileCache cache_;
};

// Opens the store on the data and local folders: derives the PC identity
// (TALLOX_PC, else the host name, else "PC"), creates pcs/<pc> and the local
// folder, writes info.json, points the holiday cache at holidays/ and reads
// the settings once. Errors: a folder that cannot be created.
Result<std::unique_ptr<Store>> newStore(const std::string& dir, const std::string& local,
                                        StoreHooks hooks = {});

// The PC id of a name: lower case, every run of characters outside a–z, 0–9,
// "_" and "-" becomes one "-", "-" stripped at both ends, "pc" when empty.
std::string pcIDFrom(const std::string& name);

// The record form of month and project time files: {"v": 1, "pc", "segs"}.
Json segFileToJson(const std::string& pc, const Segs& segs);
// Reads the segments of a record file; nullopt when it is missing or damaged.
std::optional<Segs> readSegFile(const std::string& path);
// Whether a parsed document has the record form (used to keep damaged files).
bool isSegFile(const Json& j);

}  // namespace tallox
