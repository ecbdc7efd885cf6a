#pragma once
// The activity tracker: turns the time during which this PC runs and is in
// use into segments.
//
// While counting, one segment is open. Every 30 seconds a tick extends it to
// now and mirrors it in the heartbeat file pcs/<pc>/current.json whenever the
// file would otherwise grow older than 60 seconds before the next tick, and
// at once when a segment opens or changes, so that a crash or a power cut
// loses at most 60 seconds. The file carries this instance's token: when it
// moves under another token, a second PC with the same id writes this folder,
// and the tracker stops writing there (LastError names the clash). A clock jump (forward more than
// 180 s, back more than 60 s), idleness beyond the configured limit, sleep, a
// change of project or mode and the end of the program close the open segment
// and store it. After a jump, idleness or sleep the tracker waits for the next
// keyboard or mouse input and starts the new segment there. In project mode
// the open segment belongs to the active project; without one nothing counts.
//
// A closed segment that cannot be stored is kept pending, in memory and in
// pcs/<pc>/pending.json (the record form of the month files, with each
// segment's project under "p"), and stored again at every tick, at Start and
// at Stop until it succeeds. Storing is idempotent (stored time is a union),
// so a retry never counts anything twice; readers of this PC's time add
// Pending() to the stored files.
//
// Locks: every operation holds the tracker lock for its whole run, including
// the store writes it causes (tracker lock before the store lock and the
// configuration lock). The change and pause actions run after the lock is
// released, on the calling thread, so they may call the tracker again.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "store/segments.h"
#include "store/store.h"

namespace tallox {

// The user-input probe: the Unix time (seconds) of the last keyboard or mouse
// input, or nullopt when it cannot be had at the moment.
using InputFn = std::function<std::optional<int64_t>()>;
// Whether this PC is in project mode.
using ProjModeFn = std::function<bool()>;

// Seconds between two ticks of the loop.
inline constexpr int64_t kTickPeriod = 30;

class Tracker {
 public:
  // The clock is required. Without an input probe the tracker never waits for
  // input and never detects idleness; without a project-mode probe it always
  // counts office time.
  Tracker(Store& st, ClockFn nowFn, InputFn inputFn = {}, ProjModeFn projMode = {});
  // Ends the loop without storing the open segment (as a kill would: the
  // heartbeat file keeps it for the next Start). Call Stop first to store it.
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // The action after a change (the publisher's wake-up). May be set while
  // the loop runs.
  void setOnChange(std::function<void()> fn);
  // The action when a gap of more than 15 minutes paused the active project;
  // it receives the project's id (start-up offers its resumption).
  void setOnProjPause(std::function<void(const std::string&)> fn);

  // Stores what pending.json still holds, recovers the heartbeat file
  // (continues its segment when its last beat is at most 180 s old and its
  // mode matches the PC's, stores it up to that beat otherwise), runs one tick
  // and, with runLoop, starts the 30-second loop thread (its first tick comes
  // 30 s later). Tests pass runLoop = false and drive Tick themselves. Only the
  // first call does anything.
  void Start(bool runLoop = true);

  // One tick at the clock's now.
  void Tick();

  // The PC goes to sleep: stores the open segment (up to now when its last
  // tick is at most 180 s old, else up to that tick); ticks do nothing until
  // Resume.
  void Suspend();
  // The PC woke up: ticks run again; the tracker waits for the next input. A
  // sleep longer than 15 minutes in project mode drops the active project and
  // announces it through the pause action.
  void Resume();

  // Stores the open segment and ends the loop for good. Later calls do
  // nothing.
  void Stop();

  // Counts on the project from now on (empty: on none). An open segment of
  // another project is stored first. In project mode a chosen project starts
  // counting at once, without waiting for input.
  void SetActive(const std::string& id);

  // The PC's mode was changed: stores the open segment and drops the active
  // project; office mode starts a new segment at once.
  void ModeChanged();

  // The open segment as office time: tagged "live" without a project, "home"
  // for the project "office", nullopt for another project or when nothing is
  // open. It ends now while the last tick is at most 180 s old.
  std::optional<Seg> Live();
  // The open segment's project and the segment (tagged "live", ending as in
  // Live) when it has a project; otherwise "" and nullopt.
  std::pair<std::string, std::optional<Seg>> LiveProject();
  // Closed segments that could not be stored yet, each with its project in P
  // and the tag "live". Readers of this PC's time add them: office time (P
  // empty → "live", P "office" → "home") to the month files, the others to
  // the project's time.
  Segs Pending();

  // The active project in project mode; "" in office mode.
  std::string Active();
  // The start of the open segment; nullopt when none is open.
  std::optional<int64_t> Running();
  // Waiting for input: no segment open, not suspended.
  bool Waiting();
  // Start continued the segment of the heartbeat file.
  bool Resumed();
  // The text of the last failed write; empty after a successful heartbeat
  // while nothing is pending.
  std::string LastError();

 private:
  struct Open {
    int64_t start = 0;
    int64_t last = 0;
    std::string proj;
  };

  bool inProjModeLocked() const;
  bool tickLocked(int64_t now);
  // Stores [start, end) of a project when it lasts at least `shortest`
  // seconds, or keeps it pending when the store fails.
  void saveSegLocked(const std::string& proj, int64_t start, int64_t end, int64_t shortest);
  // Start: continues or stores the heartbeat an earlier run left; one that
  // cannot be real time is kept aside as damaged and reported.
  void recoverLocked(int64_t now);
  bool plausibleBeatLocked(const CurrentFile& c, int64_t now) const;
  // Reads the heartbeat file and tells whether another living instance
  // writes it (see clash_).
  bool clashLocked();
  Error storeSegLocked(const Seg& seg);
  void closeAtLastLocked();
  void closeLocked(int64_t now);
  void clearCurrentLocked();
  void startAwaitLocked(int64_t at);
  void pauseProjLocked(int64_t gap);
  // Retries the pending segments; true when one was stored.
  bool flushPendingLocked();
  void writePendingLocked();
  void loadPendingLocked();
  std::string pendingPathLocked() const;
  int64_t liveEndLocked(const Open& o, int64_t now) const;
  void firePause();
  void fireChange();
  void loop();
  void endLoop();

  Store& st_;
  ClockFn nowFn_;
  InputFn inputFn_;
  ProjModeFn projMode_;

  std::mutex mu_;  // guards everything below
  std::optional<Open> cur_;
  int64_t lastWrite_ = 0;
  bool suspended_ = false;
  bool stopped_ = false;
  bool started_ = false;
  std::string lastErr_;
  bool awaitInput_ = false;
  int64_t awaitSince_ = 0;
  std::string active_;
  bool resumed_ = false;
  int64_t suspendAt_ = 0;
  std::string pausedProj_;
  Segs pending_;
  std::string pendingErr_;  // why the pending segments are not stored yet
  // Another instance (a PC whose name gives the same id) writes this PC's
  // folder: nothing is written there any more, and LastError says why.
  bool clash_ = false;
  std::optional<CurrentFile> foreign_;  // the last heartbeat seen of another instance
  std::function<void()> onChange_;
  std::function<void(const std::string&)> onProjPause_;

  std::thread loop_;
  std::mutex loopMu_;  // guards quit_; taken after mu_ or alone
  std::condition_variable loopCv_;
  bool quit_ = false;
};

}  // namespace tallox
