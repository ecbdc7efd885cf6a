// Sleep, wake-up and shutdown on Linux: logind's PrepareForSleep and
// PrepareForShutdown signals on the system bus, with a "delay" inhibitor lock
// held while the computer is awake.
#include "platform/power.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "core/i18n.h"
#include "platform/linux/bus_linux.h"

namespace tallox::platform {

namespace {

// Start-up waits this long at most for the bus and for logind.
constexpr uint64_t kConnectUsec = 1'000'000;
// Retaking the lock after a wake-up may wait longer: it runs on our own thread.
constexpr uint64_t kInhibitUsec = 5'000'000;
// After the bus went away, a new connection is tried this often.
constexpr int kReconnectMs = 10'000;

}  // namespace

// Holds the bus state and the actions of a SleepWatcher. Start connects and takes the lock on the
// caller's thread; after that, run owns the bus on a worker thread until Stop. The matched signals
// queue events, which are handled after each sd_bus_process call.
struct SleepWatcher::Impl {
  Action beforeSleep;
  Action afterWake;
  Action beforeShutdown;
  bus::BusPtr bus;
  bus::SlotPtr match;
  // Resetting these slots removes the signal matches; disconnect drops them before the bus.
  bus::SlotPtr shutdownMatch;
  std::thread thread;
  // An eventfd that Stop writes to wake the worker from poll.
  int stopFd = -1;
  // Set once by Stop; every wait returns false after that.
  std::atomic<bool> stopping{false};
  std::mutex stopMu;
  // Start works only once, so a second call returns false even if the first one failed.
  bool started = false;

  // the inhibitor's file descriptor; closing it releases the lock
  mutable std::mutex lockMu;
  int lockFd = -1;

  // Signals received while processing, handled afterwards so that no bus
  // call is made from inside a callback.
  enum class Event { Sleep, Wake, Shutdown, ShutdownCancelled };
  // Filled by the two callbacks and emptied by handleEvents.
  std::vector<Event> events;

  ~Impl() {
    // Closing the inhibitor descriptor here releases the lock if Stop did not already do so.
    releaseLock();
    if (stopFd >= 0) close(stopFd);
  }

  static int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int start = 0;
    // The signal carries true before the transition and false after it; a message that cannot be
    // read is ignored.
    if (sd_bus_message_read(m, "b", &start) >= 0) {
      static_cast<Impl*>(userdata)->events.push_back(start ? Event::Sleep : Event::Wake);
    }
    return 0;
  }

  static int onPrepareForShutdown(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int start = 0;
    if (sd_bus_message_read(m, "b", &start) >= 0) {
      static_cast<Impl*>(userdata)->events.push_back(start ? Event::Shutdown
                                                           : Event::ShutdownCancelled);
    }
    return 0;
  }

  // Subscribes to both signals. On any failure, everything made so far is dropped, so bus stays
  // null and run tries again later.
  bool connect(uint64_t usec) {
    bus = bus::open(true, usec);
    if (!bus) return false;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus.get(), &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", onPrepareForSleep,
                            this) < 0) {
      bus.reset();
      return false;
    }
    match.reset(slot);
    // match now owns the first slot; slot is cleared so the second match starts from null.
    slot = nullptr;
    if (sd_bus_match_signal(bus.get(), &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForShutdown",
                            onPrepareForShutdown, this) < 0) {
      match.reset();
      bus.reset();
      return false;
    }
    shutdownMatch.reset(slot);
    return true;
  }

  void disconnect() {
    shutdownMatch.reset();
    match.reset();
    bus.reset();
  }

  // Asks for a delay inhibitor for sleep and shutdown, which holds the system back until the
  // descriptor is closed or the system's delay limit runs out. It does nothing without a bus or
  // while a lock is already held, and gives up quietly on any failure, leaving inhibiting() false.
  void takeLock(uint64_t usec) {
    if (!bus || inhibiting()) return;
    auto m = bus::newCall(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "Inhibit");
    if (!m || sd_bus_message_append(m.get(), "ssss", "sleep:shutdown", "Tallox",
                                    T("Ukládá započítaný čas před spánkem").c_str(), "delay") < 0) {
      return;
    }
    auto reply = bus::call(bus.get(), m, usec);
    int fd = -1;
    if (!reply || sd_bus_message_read(reply.get(), "h", &fd) < 0) return;
    // the reply owns its descriptor
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return;
    std::lock_guard<std::mutex> lk(lockMu);
    lockFd = own;
  }

  // Closing the descriptor lets a pending sleep or shutdown go ahead.
  void releaseLock() {
    std::lock_guard<std::mutex> lk(lockMu);
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
  }

  bool inhibiting() const {
    std::lock_guard<std::mutex> lk(lockMu);
    return lockFd >= 0;
  }

  void handleEvents() {
    std::vector<Event> now;
    // The list is swapped out first, so events added while the actions run land in the fresh list
    // and are handled in the next round.
    now.swap(events);
    for (Event e : now) {
      switch (e) {
        case Event::Sleep:
          // beforeSleep runs while the lock still holds the system back; releasing it afterwards
          // lets the sleep go ahead.
          if (beforeSleep) beforeSleep();
          releaseLock();
          break;
        case Event::Wake:
          // The lock is retaken before afterWake, so the next sleep is delayed again.
          takeLock(kInhibitUsec);
          if (afterWake) afterWake();
          break;
        case Event::Shutdown:
          if (beforeShutdown) beforeShutdown();
          releaseLock();
          break;
        case Event::ShutdownCancelled:
          takeLock(kInhibitUsec);
          break;
      }
    }
  }

  // Waits for the bus or the stop signal; false when stopping.
  bool waitBus() {
    // Polls the bus descriptor for the events sd-bus asks for, together with the stop eventfd; the
    // bus timeout, an absolute CLOCK_MONOTONIC time in microseconds, becomes poll's wait in
    // milliseconds.
    pollfd fds[2] = {{sd_bus_get_fd(bus.get()), 0, 0}, {stopFd, POLLIN, 0}};
    int ev = sd_bus_get_events(bus.get());
    fds[0].events = static_cast<short>(ev < 0 ? POLLIN : ev);
    int timeout = -1;
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus.get(), &until) >= 0 && until != UINT64_MAX) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      uint64_t nowUsec = static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
      // Rounded up: 1500 µs left gives 2 ms, so poll does not wake just before the bus timeout.
      timeout = until <= nowUsec ? 0 : static_cast<int>((until - nowUsec + 999) / 1000);
    }
    // The result of poll is not checked; the loop calls sd_bus_process again either way.
    poll(fds, 2, timeout);
    return !stopping.load();
  }

  bool waitStop(int ms) {
    pollfd fd{stopFd, POLLIN, 0};
    poll(&fd, 1, ms);
    return !stopping.load();
  }

  // While disconnected, the worker waits kReconnectMs, then reconnects and retakes the lock. While
  // connected, it processes messages until none are pending and then waits. An exception ends the
  // thread with a line on stderr.
  void run() {
    try {
      while (!stopping.load()) {
        if (!bus) {
          if (!waitStop(kReconnectMs)) break;
          if (connect(kConnectUsec)) takeLock(kInhibitUsec);
          continue;
        }
        int r = sd_bus_process(bus.get(), nullptr);
        // handleEvents runs even when processing failed, so events already queued are not lost.
        handleEvents();
        // An error is treated as a lost bus; the lock is kept, and takeLock after reconnecting
        // does nothing while it is held.
        if (r < 0) {
          disconnect();
          continue;
        }
        // A positive result means more messages may be pending, so processing runs again without
        // waiting.
        if (r > 0) continue;
        if (!waitBus()) break;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tallox: sleep watcher stopped: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tallox: sleep watcher stopped\n");
    }
  }
};

SleepWatcher::SleepWatcher(Action beforeSleep, Action afterWake, Action beforeShutdown)
    : impl_(std::make_unique<Impl>()) {
  impl_->beforeSleep = std::move(beforeSleep);
  impl_->afterWake = std::move(afterWake);
  impl_->beforeShutdown = std::move(beforeShutdown);
}

SleepWatcher::~SleepWatcher() {
  Stop();
}

// Returns false on a second call, when no eventfd can be made or when the bus cannot be reached
// within kConnectUsec; in those cases no thread is started. The first lock is taken here with the
// shorter timeout, before the worker starts.
bool SleepWatcher::Start() {
  if (impl_->started) return false;
  impl_->started = true;
  impl_->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->stopFd < 0 || !impl_->connect(kConnectUsec)) return false;
  impl_->takeLock(kConnectUsec);
  // The thread reaches impl_ through this pointer; the destructor's Stop joins it before impl_
  // goes away.
  impl_->thread = std::thread([this] { impl_->run(); });
  return true;
}

void SleepWatcher::Stop() {
  std::lock_guard<std::mutex> lk(impl_->stopMu);
  // Only the first call writes the eventfd; later calls just join, if there is still a thread, and
  // clear the bus and lock again.
  if (!impl_->stopping.exchange(true) && impl_->stopFd >= 0) {
    uint64_t one = 1;
    (void)!write(impl_->stopFd, &one, sizeof one);
  }
  // from inside an action the loop ends by itself once the action returns
  if (impl_->thread.joinable() && impl_->thread.get_id() == std::this_thread::get_id()) return;
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->disconnect();
  impl_->releaseLock();
}

bool SleepWatcher::Inhibiting() const {
  return impl_->inhibiting();
}

}  // namespace tallox::platform
