#include "tracker/tracker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "projects/projects.h"
#include "store/files.h"

namespace tallox {

namespace {

// a tick this long after the previous one means the PC slept or the clock jumped
constexpr int64_t kForwardGap = 180;
// a clock step back by more than this closes the open segment
constexpr int64_t kBackStep = 60;
// the open segment may be extended to now while its last tick is this fresh
constexpr int64_t kFresh = 180;
// the heartbeat file is never older than this while a segment is open: a kill
// loses at most this much
constexpr int64_t kHeartbeatEvery = 60;
// shorter segments are not worth storing
constexpr int64_t kShortest = 30;
// a gap this long in project mode drops the active project
constexpr int64_t kProjPause = 900;
// a heartbeat may lie this far ahead of the clock (a clock set back, a wrong
// zone) and still be real
constexpr int64_t kClockSlack = 24 * 3600;

}  // namespace

Tracker::Tracker(Store& st, ClockFn nowFn, InputFn inputFn, ProjModeFn projMode)
    : st_(st),
      nowFn_(std::move(nowFn)),
      inputFn_(std::move(inputFn)),
      projMode_(std::move(projMode)) {}

Tracker::~Tracker() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(mu_);
    t = std::move(loop_);
  }
  endLoop();
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

void Tracker::setOnChange(std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(mu_);
  onChange_ = std::move(fn);
}

void Tracker::setOnProjPause(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> lk(mu_);
  onProjPause_ = std::move(fn);
}

// --- derived values ------------------------------------------------------------

bool Tracker::inProjModeLocked() const {
  return projMode_ && projMode_();
}

int64_t Tracker::liveEndLocked(const Open& o, int64_t now) const {
  return now >= o.last && now - o.last <= kFresh ? now : o.last;
}

// --- storing ---------------------------------------------------------------------

Error Tracker::storeSegLocked(const Seg& seg) {
  Segs one{Seg{seg.S, seg.E, kSrcLive, {}}};
  if (seg.P.empty()) return st_.AddSegs(st_.pc(), one);
  return AddProjSegs(st_, seg.P, one);
}

std::string Tracker::pendingPathLocked() const {
  return *st_.pcDir(st_.pc()) + "/pending.json";
}

void Tracker::writePendingLocked() {
  Error e = pending_.empty()
                ? removeDataFile(pendingPathLocked(), isSegFile)
                : writeJSON(pendingPathLocked(), segFileToJson(st_.pc(), pending_), isSegFile);
  if (e && !pending_.empty()) lastErr_ = e.message();
}

void Tracker::loadPendingLocked() {
  auto segs = readSegFile(pendingPathLocked());
  if (!segs) return;
  for (Seg& s : *segs) {
    if (s.S >= s.E) continue;
    s.Src = kSrcLive;
    pending_.push_back(std::move(s));
  }
}

void Tracker::saveSegLocked(const std::string& proj, int64_t start, int64_t end, int64_t shortest) {
  if (end - start < shortest || end <= start) return;
  Seg seg{start, end, kSrcLive, proj};
  Error e = storeSegLocked(seg);
  if (!e) return;
  // keep it until a later attempt succeeds; the time is not lost
  lastErr_ = pendingErr_ = e.message();
  pending_.push_back(std::move(seg));
  writePendingLocked();
}

bool Tracker::flushPendingLocked() {
  if (pending_.empty() || clash_) return false;
  Segs left;
  bool stored = false;
  for (const Seg& seg : pending_) {
    if (Error e = storeSegLocked(seg)) {
      lastErr_ = pendingErr_ = e.message();
      left.push_back(seg);
    } else {
      stored = true;
    }
  }
  pending_ = std::move(left);
  if (!stored) return false;
  if (pending_.empty()) {
    if (lastErr_ == pendingErr_) lastErr_.clear();
    pendingErr_.clear();
  }
  writePendingLocked();
  return true;
}

void Tracker::clearCurrentLocked() {
  st_.clearCurrent();
}

void Tracker::closeAtLastLocked() {
  if (!cur_) return;
  Open o = *cur_;
  cur_.reset();
  saveSegLocked(o.proj, o.start, o.last, kShortest);
  clearCurrentLocked();
}

void Tracker::closeLocked(int64_t now) {
  if (!cur_) return;
  Open o = *cur_;
  cur_.reset();
  saveSegLocked(o.proj, o.start, liveEndLocked(o, now), kShortest);
  clearCurrentLocked();
}

void Tracker::startAwaitLocked(int64_t at) {
  // without a probe there is no input to wait for
  if (!inputFn_) return;
  awaitInput_ = true;
  awaitSince_ = at;
}

void Tracker::pauseProjLocked(int64_t gap) {
  if (inProjModeLocked() && !active_.empty() && gap > kProjPause) {
    pausedProj_ = active_;
    active_.clear();
  }
}

// --- the tick ----------------------------------------------------------------------

bool Tracker::tickLocked(int64_t now) {
  if (suspended_ || stopped_ || clash_) return false;
  if (clashLocked()) return true;
  bool changed = false;

  if (cur_ && (now - cur_->last > kForwardGap || now < cur_->last - kBackStep)) {
    pauseProjLocked(now - cur_->last);
    closeAtLastLocked();
    startAwaitLocked(now);
    changed = true;
  }

  std::optional<int64_t> input;
  if (inputFn_) input = inputFn_();

  if (cur_ && input) {
    int64_t limit = static_cast<int64_t>(st_.GetSettings().IdleMinutes) * 60;
    if (limit > 0 && now - *input > limit) {
      Open o = *cur_;
      cur_.reset();
      saveSegLocked(o.proj, o.start, std::max(*input, o.start), kShortest);
      clearCurrentLocked();
      startAwaitLocked(*input);
      return true;
    }
  }

  bool projMode = inProjModeLocked();
  if (projMode && active_.empty()) {
    bool wasOpen = cur_.has_value();
    closeAtLastLocked();
    return wasOpen || changed;
  }
  std::string target = projMode ? active_ : std::string();

  if (cur_ && cur_->proj != target) {
    closeAtLastLocked();
    changed = true;
  }

  if (!cur_ && awaitInput_) {
    if (input && *input <= awaitSince_) return changed;
    awaitInput_ = false;
    int64_t start = input && *input > awaitSince_ && *input <= now ? *input : now;
    cur_ = Open{start, now, target};
    lastWrite_ = 0;
    changed = true;
  }
  if (!cur_) {
    cur_ = Open{now, now, target};
    lastWrite_ = 0;
    changed = true;
  }
  cur_->last = now;

  // write now when the next tick (up to a period away) would find the file
  // older than the interval; a segment that just opened is written at once
  if (now - lastWrite_ + kTickPeriod > kHeartbeatEvery || changed) {
    if (Error e = st_.writeCurrent(cur_->start, cur_->last, cur_->proj)) {
      lastErr_ = e.message();
    } else {
      lastErr_ = pending_.empty() ? std::string() : pendingErr_;
      lastWrite_ = now;
    }
  }
  return changed;
}

// --- the heartbeat of an earlier run ---------------------------------------------------

bool Tracker::plausibleBeatLocked(const CurrentFile& c, int64_t now) const {
  if (!plausibleOpen(c) || c.last > now + kClockSlack) return false;
  // an open segment is the newest time of its PC: it cannot have begun long
  // before the oldest month that PC recorded
  if (auto first = parseMonthKey(st_.EarliestMonth(st_.pc()))) {
    if (c.start < localInstant(first->year, first->month, 1) - kLongestOpen) return false;
  }
  return true;
}

void Tracker::recoverLocked(int64_t now) {
  CurrentFile c = st_.readCurrent(st_.pc());
  if (!c.valid) return;
  if (!plausibleBeatLocked(c, now)) {
    // damaged, not time: keep it for a look, store nothing of it
    std::string path = *st_.pcDir(st_.pc()) + "/current.json";
    auto aside = keepAside(path);
    std::fprintf(stderr, "tallox: implausible heartbeat (start %lld, last %lld) %s %s\n",
                 static_cast<long long>(c.start), static_cast<long long>(c.last),
                 aside ? "kept as" : "could not be kept aside:",
                 aside ? aside->c_str() : aside.error().message().c_str());
    return;
  }
  bool mismatch = c.proj.empty() == inProjModeLocked();
  if (now - c.last > kForwardGap || now < c.last || mismatch) {
    // the segment ran at least up to its last beat, maybe longer: a short
    // piece is real time here, not a blip
    saveSegLocked(c.proj, c.start, c.last, 1);
    clearCurrentLocked();
  } else {
    cur_ = Open{c.start, now, c.proj};
    active_ = c.proj;
    resumed_ = true;
  }
}

// --- another PC in this PC's folder -------------------------------------------------

bool Tracker::clashLocked() {
  CurrentFile c = st_.readCurrent(st_.pc());
  if (!c.valid || c.inst == st_.instance()) return false;
  // A heartbeat of another instance that a dead run left behind stands
  // still; one that moves between two looks has a living writer.
  if (foreign_ && foreign_->inst == c.inst &&
      (foreign_->start != c.start || foreign_->last != c.last)) {
    clash_ = true;
    // its time would go into the shared folder: drop it, write nothing more
    cur_.reset();
    awaitInput_ = false;
    std::fprintf(stderr, "tallox: another instance writes into pcs/%s; stopped writing there\n",
                 st_.pc().c_str());
    return true;
  }
  foreign_ = c;
  return false;
}

// --- actions after the lock ------------------------------------------------------

void Tracker::firePause() {
  std::string id;
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard<std::mutex> lk(mu_);
    id = std::move(pausedProj_);
    pausedProj_.clear();
    fn = onProjPause_;
  }
  if (!id.empty() && fn) fn(id);
}

void Tracker::fireChange() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lk(mu_);
    fn = onChange_;
  }
  if (fn) fn();
}

// --- operations ------------------------------------------------------------------

void Tracker::Start(bool runLoop) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (started_ || stopped_) return;
    started_ = true;
    int64_t now = nowFn_();
    loadPendingLocked();
    flushPendingLocked();
    recoverLocked(now);
    tickLocked(now);
    if (runLoop) loop_ = std::thread([this] { loop(); });
  }
  firePause();
}

void Tracker::Tick() {
  bool changed;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopped_) return;
    int64_t now = nowFn_();
    bool stored = flushPendingLocked();
    changed = tickLocked(now) || stored;
  }
  firePause();
  if (changed) fireChange();
}

void Tracker::Suspend() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t now = nowFn_();
    closeLocked(now);
    suspended_ = true;
    suspendAt_ = now;
  }
  fireChange();
}

void Tracker::Resume() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t now = nowFn_();
    // a second wake-up report must not measure its gap from an old sleep
    bool wasSuspended = suspended_;
    suspended_ = false;
    if (wasSuspended && suspendAt_ > 0) pauseProjLocked(now - suspendAt_);
    startAwaitLocked(now);
    tickLocked(now);
  }
  firePause();
  fireChange();
}

void Tracker::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopped_) return;
    int64_t now = nowFn_();
    flushPendingLocked();
    closeLocked(now);
    stopped_ = true;
    // the loop thread itself (an action calling Stop) is joined by the destructor
    if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) t = std::move(loop_);
  }
  endLoop();
  if (t.joinable()) t.join();
}

void Tracker::SetActive(const std::string& id) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t now = nowFn_();
    if (cur_ && cur_->proj != id) closeLocked(now);
    active_ = id;
    // a chosen project counts at once, without waiting for input
    if (!id.empty() && inProjModeLocked() && !suspended_ && !stopped_) awaitInput_ = false;
    tickLocked(now);
  }
  firePause();
  fireChange();
}

void Tracker::ModeChanged() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t now = nowFn_();
    closeLocked(now);
    active_.clear();
    awaitInput_ = false;
    tickLocked(now);
  }
  firePause();
  fireChange();
}

// --- readers -----------------------------------------------------------------------

std::optional<Seg> Tracker::Live() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!cur_) return std::nullopt;
  const char* src = nullptr;
  if (cur_->proj.empty()) {
    src = kSrcLive;
  } else if (cur_->proj == kOfficeProject) {
    src = kSrcHome;
  } else {
    return std::nullopt;
  }
  return Seg{cur_->start, liveEndLocked(*cur_, nowFn_()), src, {}};
}

std::pair<std::string, std::optional<Seg>> Tracker::LiveProject() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!cur_ || cur_->proj.empty()) return {std::string(), std::nullopt};
  return {cur_->proj, Seg{cur_->start, liveEndLocked(*cur_, nowFn_()), kSrcLive, {}}};
}

Segs Tracker::Pending() {
  std::lock_guard<std::mutex> lk(mu_);
  return pending_;
}

std::string Tracker::Active() {
  std::lock_guard<std::mutex> lk(mu_);
  return inProjModeLocked() ? active_ : std::string();
}

std::optional<int64_t> Tracker::Running() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!cur_) return std::nullopt;
  return cur_->start;
}

bool Tracker::Waiting() {
  std::lock_guard<std::mutex> lk(mu_);
  return awaitInput_ && !cur_ && !suspended_;
}

bool Tracker::Resumed() {
  std::lock_guard<std::mutex> lk(mu_);
  return resumed_;
}

std::string Tracker::LastError() {
  std::lock_guard<std::mutex> lk(mu_);
  if (clash_) {
    return format(T("Do složky pcs/%s v datech zapisuje i jiné PC nebo jiná instance Tallox, "
                    "jejíž název dává stejné id jako „%s“. Tallox sem přestal zapisovat, aby "
                    "se záznamy nepomíchaly. Dej tomuto PC vlastní název proměnnou prostředí "
                    "TALLOX_PC a spusť Tallox znovu."),
                  st_.pc(), st_.pcName());
  }
  return lastErr_;
}

// --- the loop ------------------------------------------------------------------------

void Tracker::endLoop() {
  {
    std::lock_guard<std::mutex> lk(loopMu_);
    quit_ = true;
  }
  loopCv_.notify_all();
}

void Tracker::loop() {
  try {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::seconds(kTickPeriod);
    auto next = clock::now() + period;
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(loopMu_);
        if (loopCv_.wait_until(lk, next, [this] { return quit_; })) return;
      }
      Tick();
      next += period;
      // like a ticker: ticks missed while busy are dropped, not made up
      if (auto n = clock::now(); next <= n) next = n + period;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tallox: tracker loop stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tallox: tracker loop stopped\n");
  }
}

}  // namespace tallox
