#pragma once
// Sleep and wake-up of the computer.
#include <functional>
#include <memory>

namespace tallox::platform {

// Tells the program before the computer goes to sleep, after it woke up, and
// before it shuts down or restarts (the end of the session).
//
// On Linux it listens on the system bus for logind's PrepareForSleep and
// PrepareForShutdown signals in a thread of its own. While the computer is
// awake it holds a "delay" inhibitor lock for sleep and shutdown, so that the
// system waits (up to logind's InhibitDelayMaxSec) until `beforeSleep` or
// `beforeShutdown` has returned; then it releases the lock, and takes a new
// one after the wake-up (or a cancelled shutdown), before calling
// `afterWake`. Without a system bus it does nothing (the tracker then relies
// on the jumps of its clock).
class SleepWatcher {
 public:
  using Action = std::function<void()>;

  // The actions run on the watcher's thread; any may be empty.
  SleepWatcher(Action beforeSleep, Action afterWake, Action beforeShutdown = {});
  // Stops the watcher.
  ~SleepWatcher();
  SleepWatcher(const SleepWatcher&) = delete;
  SleepWatcher& operator=(const SleepWatcher&) = delete;

  // Connects to the system bus, takes the inhibitor lock and starts the
  // watching thread. Returns false, quietly and without a thread, when there
  // is no system bus. Call once.
  bool Start();

  // Ends the thread and releases the inhibitor lock. Idempotent.
  void Stop();

  // Whether the inhibitor lock is held right now.
  bool Inhibiting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallox::platform
