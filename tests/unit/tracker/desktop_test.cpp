// The Linux input probe and sleep watcher: quiet without a display or a bus,
// and against real (private) D-Bus daemons with stand-ins for the desktop's
// idle monitors and for logind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/idle.h"
#include "platform/power.h"
#include "store/store.h"
#include "support/sandbox.h"
#include "tracker/tracker.h"

// Passed to posix_spawn so each spawned server inherits the current environment, including any
// variables a test has set through ScopedEnv.
extern char** environ;

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::TempDir;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // Puts every touched name back to what it was before its first set: the saved text if it
  // existed, otherwise the variable is removed again.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // Only the first set of a name records the original, so setting the same name twice still
  // restores the value from before the test rather than the one in between; a nullopt value unsets
  // the variable.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }

 private:
  // Keyed by variable name; nullopt records that the variable was absent when the test first
  // touched it.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Waits until the condition holds, at most 5 seconds; false on time-out.
bool eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cond()) {
    // The deadline is checked only after a failed check, so a condition that turns true just
    // before five seconds pass is still reported as true.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// No display and no reachable bus of either kind.
void isolate(ScopedEnv& env, const TempDir& tmp) {
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  // Both addresses name sockets inside the temporary folder that nothing listens on, so any
  // connection attempt fails at once instead of reaching the user's real session or system bus.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-session-bus").string());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp / "no-system-bus").string());
}

TEST(DesktopTest, ProbeAndSleepWatcherDegradeQuietlyWithoutDisplayOrBus) {
  TempDir tmp;
  ScopedEnv env;
  isolate(env, tmp);

  platform::InputProbe probe;
  EXPECT_EQ(probe.LastInputMillis(), std::nullopt);
  // A second call on the same probe must also give nullopt, without any output from the failed
  // sources.
  EXPECT_EQ(probe.LastInputMillis(), std::nullopt) << "the remembered failure stays quiet";
  EXPECT_EQ(platform::lastInputTime(), std::nullopt);

  int calls = 0;
  // Both callbacks bump the same counter, so a final count of 0 shows that neither the sleep nor
  // the wake callback ran after Start failed.
  platform::SleepWatcher watcher([&] { ++calls; }, [&] { ++calls; });
  EXPECT_FALSE(watcher.Start());
  EXPECT_FALSE(watcher.Inhibiting());
  watcher.Stop();
  // Stop is called twice on a watcher that never started; the test passes only if neither call
  // fails or runs a callback.
  watcher.Stop();
  EXPECT_EQ(calls, 0);

  // the tracker with the real, silent probe still counts, and after a gap
  // starts again at once instead of waiting for ever
  env.set("TALLOX_PC", "Desk");
  auto st = newStore((tmp / "data").string(), (tmp / "local").string());
  ASSERT_TRUE(st);
  int64_t now = at(2024, 3, 12, 9, 0, 0);
  // The clock lambda reads `now` by reference, so advancing `now` moves the tracker's time; the
  // input source is the real lastInputTime, which gives nullopt here.
  Tracker t(
      **st, [&] { return now; }, platform::lastInputTime);
  t.Start(false);
  EXPECT_EQ(t.Running(), now);
  now += 600;
  t.Tick();
  // Running reports the start of the current segment: t0 before the tick, and t0 + 600 after it,
  // so the gap ended the old segment and a new one began at the tick.
  EXPECT_EQ(t.Running(), now);
  EXPECT_FALSE(t.Waiting());
  t.Stop();
}

// Splits PATH on ':' and returns the first candidate that is executable, or "" if none is; without
// PATH it searches /usr/bin then /bin. For "/usr/bin:/bin" the loop tries /usr/bin/name, then
// /bin/name, and stops when pos reaches 14, past the length of 13.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    fs::path cand = fs::path(dirs.substr(pos, end - pos)) / name;
    if (access(cand.c_str(), X_OK) == 0) return cand.string();
    pos = end + 1;
  }
  return "";
}

// A private dbus-daemon listening on a socket in a temporary folder; stands in
// for the session or the system bus.
class PrivateBus {
 public:
  // Any failed step returns early with ready_ still false, so ok() is false and the tests stop at
  // their ASSERT on it.
  PrivateBus(const fs::path& dir, const std::string& name) {
    std::string daemon = findProgram("dbus-daemon");
    if (daemon.empty()) return;
    socket_ = dir / (name + ".sock");
    fs::path config = dir / (name + ".conf");
    // The policy lets any connection own any name and send to or receive from anyone, and the type
    // is session even when the bus serves as the system bus in a test.
    test::writeFile(config,
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                    "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:path=" +
                        socket_.string() +
                        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\"/><allow own=\"*\"/>"
                        "<allow receive_sender=\"*\"/></policy></busconfig>");
    std::string arg = "--config-file=" + config.string();
    // the daemon prints its address once it accepts connections
    int ready[2];
    // dup2 in the child does not carry the close-on-exec flag to fd 1, so the daemon can still
    // write its address into the pipe.
    if (pipe2(ready, O_CLOEXEC) < 0) return;
    char* argv[] = {daemon.data(), arg.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_adddup2(&io, ready[1], 1);
    // Standard error goes to /dev/null so the daemon's messages do not mix with the test output.
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    // On a failed spawn pid_ is reset to -1, so the destructor neither signals nor waits for a
    // process.
    if (posix_spawn(&pid_, daemon.c_str(), &io, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&io);
    // The parent closes its write end: if the daemon exits without printing, poll reports a
    // hang-up and read returns 0, leaving ready_ false instead of blocking.
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char buf[256];
    // Waits up to 5 seconds for the address line; the text is only required to be non-empty, since
    // address() is built from the socket path in the config.
    ready_ = pid_ > 0 && poll(&p, 1, 5000) == 1 && read(ready[0], buf, sizeof buf) > 0;
    readyFd_ = ready[0];
  }
  // SIGTERM stops the daemon and waitpid reaps it, so no daemon outlives its test.
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (readyFd_ >= 0) close(readyFd_);
  }
  bool ok() const { return ready_; }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
  int readyFd_ = -1;
  bool ready_ = false;
};

// A connection that owns names and answers method calls on its own thread.
class FakeService {
 public:
  // Answers a call; returns true when it handled it.
  using Handler = std::function<bool(sd_bus_message*)>;

  // Connects as a bus client, registers one object per handler, then requests the well-known name;
  // ok_ and the loop thread come only after every step succeeded.
  FakeService(const std::string& address, const std::string& name,
              std::map<std::string, Handler> objects)
      : handlers_(std::move(objects)) {
    if (sd_bus_new(&bus_) < 0) return;
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    // File descriptor passing is negotiated so that replies of type "h", such as the Inhibit
    // answer, can carry a descriptor.
    sd_bus_negotiate_fds(bus_, 1);
    if (sd_bus_start(bus_) < 0) return;
    for (auto& [path, handler] : handlers_) {
      // The userdata is the address of the handler inside handlers_; std::map never moves its
      // elements, so that pointer stays valid for the service's whole life.
      sd_bus_add_object(bus_, nullptr, path.c_str(), &FakeService::dispatch, &handler);
    }
    if (sd_bus_request_name(bus_, name.c_str(), 0) < 0) return;
    ok_ = true;
    // The thread starts only after setup, so the connection is used by the constructing thread
    // until here and only by the loop thread afterwards.
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeService() {
    // The loop sees stop_ within its 20 ms wait, so the join returns shortly; only then is the
    // connection flushed and closed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }

  // Runs fn on the service's thread (sd-bus connections are single-threaded).
  void run(std::function<void(sd_bus*)> fn) {
    // Requires the loop thread to be running and must be called from another thread, because only
    // loop() runs the job and sets done; fn and done can be captured by reference since this call
    // waits for the job to finish.
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lk(mu_);
      jobs_.push_back([&] {
        fn(bus_);
        done.set_value();
      });
    }
    done.get_future().wait();
  }

 private:
  static int dispatch(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Returning 1 tells sd-bus the call was handled; 0 leaves it to sd-bus's default handling.
    return (*static_cast<Handler*>(userdata))(m) ? 1 : 0;
  }
  void loop() {
    while (!stop_) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard<std::mutex> lk(mu_);
        // Jobs are swapped out under the lock and run without it, so run() can queue new jobs
        // while earlier ones execute.
        jobs.swap(jobs_);
      }
      for (auto& j : jobs) j();
      // A positive result means a message was handled, so the loop goes around again at once; 0
      // means none was pending, and it waits up to 20,000 µs (20 ms) so new jobs and stop_ are
      // noticed within that time.
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) break;
      if (r == 0) sd_bus_wait(bus_, 20'000);
    }
  }

  sd_bus* bus_ = nullptr;
  std::map<std::string, Handler> handlers_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  // Filled by run() from other threads and drained by loop(); always accessed under mu_.
  std::deque<std::function<void()>> jobs_;
};

// The handler answers only the given method, with a fixed idle time: for type "t" as a 64-bit
// value, otherwise cast to 32 bits and sent as "u", as the screen-saver test does with 7000.
FakeService::Handler idleMonitor(const char* iface, const char* method, const char* type,
                                 uint64_t ms) {
  return [=](sd_bus_message* m) {
    if (!sd_bus_message_is_method_call(m, iface, method)) return false;
    if (type[0] == 't')
      sd_bus_reply_method_return(m, "t", ms);
    else
      sd_bus_reply_method_return(m, "u", static_cast<uint32_t>(ms));
    return true;
  };
}

// logind's manager (GetSession, Inhibit, PrepareForSleep) and one session with
// its idle hints. Inhibitor locks are pipes: the caller holds the write end,
// and a hang-up on our read end means the lock was released.
class FakeLogind {
 public:
  // The manager object answers GetSession with the fixed path of session c1, whatever session is
  // asked for, and that session object answers the idle-hint properties.
  explicit FakeLogind(const std::string& address)
      : service_(address, "org.freedesktop.login1",
                 {{"/org/freedesktop/login1", [this](sd_bus_message* m) { return manager(m); }},
                  {"/org/freedesktop/login1/session/c1",
                   [this](sd_bus_message* m) { return session(m); }}}) {}
  ~FakeLogind() {
    for (int fd : readEnds_) close(fd);
  }
  bool ok() const { return service_.ok(); }

  // The two hints are separate atomics; the time is in microseconds, the unit of IdleSinceHint.
  void setIdle(bool idle, uint64_t sinceUsec) {
    idle_ = idle;
    sinceUsec_ = sinceUsec;
  }
  void prepareForSleep(bool start) { emit("PrepareForSleep", start); }
  void prepareForShutdown(bool start) { emit("PrepareForShutdown", start); }
  // Locks taken and not released.
  int held() {
    // A zero-timeout poll per read end: no event, or data without a hang-up, counts as held. After
    // the watcher takes its lock there is one read end and held() is 1; once the caller closes its
    // descriptor, POLLHUP appears and the count drops to 0.
    std::lock_guard<std::mutex> lk(mu_);
    int n = 0;
    for (int fd : readEnds_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP)) ++n;
    }
    return n;
  }
  std::vector<std::string> lastInhibit() {
    std::lock_guard<std::mutex> lk(mu_);
    return lastInhibit_;
  }

 private:
  bool manager(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetSession")) {
      sd_bus_reply_method_return(m, "o", "/org/freedesktop/login1/session/c1");
      return true;
    }
    if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit")) {
      const char *what, *who, *why, *mode;
      // The four strings arrive in the order what, who, why, mode, the order that lastInhibit()
      // returns them in.
      if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return false;
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) < 0) return false;
      {
        // recorded before the caller can see the answer
        std::lock_guard<std::mutex> lk(mu_);
        readEnds_.push_back(fds[0]);
        lastInhibit_ = {what, who, why, mode};
      }
      sd_bus_reply_method_return(m, "h", fds[1]);
      // Our copy of the write end is closed after the reply, so the read end sees a hang-up once
      // the caller drops the descriptor it received.
      close(fds[1]);
      return true;
    }
    return false;
  }
  bool session(sd_bus_message* m) {
    // Only Properties.Get is handled, and the interface argument is read but not checked; an
    // unknown property name is left unhandled.
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) return false;
    const char *iface, *name;
    if (sd_bus_message_read(m, "ss", &iface, &name) < 0) return false;
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    if (std::string(name) == "IdleHint") {
      // IdleHint is answered as a boolean in a variant, IdleSinceHint as a 64-bit microsecond
      // count.
      sd_bus_message_append(reply, "v", "b", idle_.load() ? 1 : 0);
    } else if (std::string(name) == "IdleSinceHint") {
      sd_bus_message_append(reply, "v", "t", sinceUsec_.load());
    } else {
      sd_bus_message_unref(reply);
      return false;
    }
    // A null bus makes sd_bus_send use the bus the reply message belongs to.
    sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return true;
  }

  void emit(const char* signal, bool start) {
    // The signal is emitted from the service thread, because the connection is single-threaded,
    // and from the connection that owns org.freedesktop.login1; run() returns only once it is
    // sent.
    service_.run([signal, start](sd_bus* b) {
      sd_bus_emit_signal(b, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", signal,
                         "b", start ? 1 : 0);
    });
  }

  // Atomic because the test thread sets the hints while the service thread reads them.
  std::atomic<bool> idle_{false};
  std::atomic<uint64_t> sinceUsec_{0};
  // Guards readEnds_ and lastInhibit_, which the service thread writes and the test thread reads.
  std::mutex mu_;
  std::vector<int> readEnds_;
  std::vector<std::string> lastInhibit_;
  FakeService service_;  // last: its thread calls the members above
};

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here needs a private bus, so each is skipped when dbus-daemon is not installed,
    // and isolate keeps them off the real buses until they set their own addresses.
    if (findProgram("dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    isolate(env, tmp);
  }

  TempDir tmp;
  // Declared after tmp, so it is destroyed first and the environment is restored before the
  // temporary folder goes.
  ScopedEnv env;
};

// The probe's answer lies `idleMs` before the moment it was asked.
void expectIdleAbout(platform::InputProbe& probe, int64_t idleMs) {
  // The call is bracketed by two clock reads: with idleMs 5000, before 1,000,000 and after
  // 1,000,003, the answer must lie between 995,000 and 995,003.
  int64_t before = nowUnixMillis();
  auto got = probe.LastInputMillis();
  int64_t after = nowUnixMillis();
  ASSERT_TRUE(got.has_value());
  EXPECT_GE(*got, before - idleMs);
  EXPECT_LE(*got, after - idleMs);
}

TEST_F(BusTest, ProbeWalksTheChainAndRemembersTheSourceThatAnswers) {
  // The daemon that serves as the system bus still uses the session-type config written by
  // PrivateBus.
  PrivateBus session(tmp.path(), "session"), system(tmp.path(), "system");
  ASSERT_TRUE(session.ok() && system.ok());
  env.set("DBUS_SESSION_BUS_ADDRESS", session.address());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());

  auto mutter = std::make_unique<FakeService>(
      session.address(), "org.gnome.Mutter.IdleMonitor",
      std::map<std::string, FakeService::Handler>{
          {"/org/gnome/Mutter/IdleMonitor/Core",
           idleMonitor("org.gnome.Mutter.IdleMonitor", "GetIdletime", "t", 5'000)}});
  auto saver = std::make_unique<FakeService>(
      session.address(), "org.freedesktop.ScreenSaver",
      std::map<std::string, FakeService::Handler>{
          {"/org/freedesktop/ScreenSaver",
           idleMonitor("org.freedesktop.ScreenSaver", "GetSessionIdleTime", "u", 7'000)}});
  FakeLogind logind(system.address());
  ASSERT_TRUE(mutter->ok() && saver->ok() && logind.ok());
  const int64_t since = at(2024, 3, 12, 9, 0, 0);
  // IdleSinceHint is in microseconds: since seconds × 1,000,000 plus 250,000 µs, which the probe
  // should give back as since × 1000 + 250 milliseconds.
  logind.setIdle(true, static_cast<uint64_t>(since) * 1'000'000 + 250'000);

  platform::InputProbe probe;
  expectIdleAbout(probe, 5'000);  // Mutter first

  // Destroying the service closes its connection and releases its name, so the probe must move to
  // the next source in the chain.
  mutter.reset();
  expectIdleAbout(probe, 7'000);  // then the freedesktop screen saver

  saver.reset();
  EXPECT_EQ(probe.LastInputMillis(), since * 1000 + 250) << "logind: idle since its hint";
  logind.setIdle(false, 0);
  // With IdleHint false the probe is expected to report input at the moment of the call, whatever
  // IdleSinceHint says.
  expectIdleAbout(probe, 0);  // an active session had input just now
}

TEST_F(BusTest, ProbePassesOverAnUnreachableDisplay) {
  PrivateBus session(tmp.path(), "session");
  ASSERT_TRUE(session.ok());
  env.set("DBUS_SESSION_BUS_ADDRESS", session.address());
  // A display number with no server behind it; the probe must get past it and still get Mutter's
  // 3000 ms.
  env.set("DISPLAY", ":97");
  FakeService mutter(session.address(), "org.gnome.Mutter.IdleMonitor",
                     {{"/org/gnome/Mutter/IdleMonitor/Core",
                       idleMonitor("org.gnome.Mutter.IdleMonitor", "GetIdletime", "t", 3'000)}});
  ASSERT_TRUE(mutter.ok());
  platform::InputProbe probe;
  expectIdleAbout(probe, 3'000);
}

// An Xvfb server on a display number of its own choosing.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) return;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) < 0) return;
    // -displayfd makes Xvfb pick a free display and write its number to fd 3, which the file
    // actions point at the pipe's write end.
    char* argv[] = {xvfb.data(),
                    const_cast<char*>("-displayfd"),
                    const_cast<char*>("3"),
                    const_cast<char*>("-nolisten"),
                    const_cast<char*>("tcp"),
                    const_cast<char*>("-noreset"),
                    nullptr};
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_adddup2(&io, ready[1], 3);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, xvfb.c_str(), &io, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&io);
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char buf[32] = {};
    // Waits up to 10 seconds; buf is zeroed and read leaves room for a terminator, and strcspn
    // cuts at the newline, so an answer of "5\n" becomes ":5".
    if (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(ready[0], buf, sizeof buf - 1) > 0) {
      display_ = ":" + std::string(buf, strcspn(buf, "\n"));
    }
    // kept open: the server dies when a late part of its answer finds no reader
    readyFd_ = ready[0];
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(readyFd_);
  }
  // ":N", or "" when Xvfb is missing or did not come up.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  int readyFd_ = -1;
  std::string display_;
};

TEST_F(BusTest, ProbeReadsX11IdleTimeExceptInAWaylandSession) {
  if (findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  // Taken before the server starts, so an X11 idle time measured from server start gives a last
  // input no earlier than about this moment.
  const int64_t before = nowUnixMillis();
  VirtualDisplay x;
  ASSERT_NE(x.display(), "");
  env.set("DISPLAY", x.display());
  PrivateBus session(tmp.path(), "session");
  ASSERT_TRUE(session.ok());
  env.set("DBUS_SESSION_BUS_ADDRESS", session.address());
  FakeService mutter(session.address(), "org.gnome.Mutter.IdleMonitor",
                     {{"/org/gnome/Mutter/IdleMonitor/Core",
                       idleMonitor("org.gnome.Mutter.IdleMonitor", "GetIdletime", "t", 600'000)}});
  ASSERT_TRUE(mutter.ok());

  {
    // no input since the server started: X11 answers before Mutter is asked
    platform::InputProbe probe;
    auto got = probe.LastInputMillis();
    ASSERT_TRUE(got.has_value());
    // The 1000 ms margin allows for rounding of the X11 idle time; the answer must be around the
    // server start, not Mutter's 600,000 ms.
    EXPECT_GE(*got, before - 1000);
    EXPECT_LE(*got, nowUnixMillis());
  }
  {
    // an X server on Wayland sees only the input of X clients
    env.set("WAYLAND_DISPLAY", "wayland-0");
    // A fresh probe, so no source remembered by the first probe carries over into this case.
    platform::InputProbe probe;
    expectIdleAbout(probe, 600'000);
  }
}

// The input source always reports t0, so after the wake the clock is 4000 s past the last input.
TEST_F(BusTest, SleepWatcherStoresSegmentBeforeReleasingDelayLock) {
  PrivateBus system(tmp.path(), "system");
  ASSERT_TRUE(system.ok());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
  FakeLogind logind(system.address());
  ASSERT_TRUE(logind.ok());

  env.set("TALLOX_PC", "Desk");
  auto st = newStore((tmp / "data").string(), (tmp / "local").string());
  ASSERT_TRUE(st);
  const int64_t t0 = at(2024, 3, 12, 9, 0, 0);
  std::atomic<int64_t> now = t0;
  Tracker tracker(
      **st, [&] { return now.load(); }, [&] { return std::optional<int64_t>(t0); });
  tracker.Start(false);

  std::atomic<int> heldBeforeSleep{-1}, heldAfterWake{-1};
  std::atomic<bool> slept{false}, woke{false};
  platform::SleepWatcher watcher(
      [&] {
        tracker.Suspend();
        heldBeforeSleep = logind.held();
        slept = true;
      },
      [&] {
        heldAfterWake = logind.held();
        tracker.Resume();
        woke = true;
      });
  ASSERT_TRUE(watcher.Start());
  // The watcher takes a delay lock for both sleep and shutdown as soon as it starts; the reason
  // string at index 2 is not checked.
  EXPECT_TRUE(watcher.Inhibiting());
  EXPECT_EQ(logind.held(), 1);
  std::vector<std::string> inhibit = logind.lastInhibit();
  ASSERT_EQ(inhibit.size(), 4u);
  EXPECT_EQ(inhibit[0], "sleep:shutdown");
  EXPECT_EQ(inhibit[1], "Tallox");
  EXPECT_EQ(inhibit[3], "delay");

  // Twenty ticks of 30 s bring the clock to t0 + 600, the end of the expected segment.
  while (now < t0 + 600) {
    now += 30;
    tracker.Tick();
  }
  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return slept && logind.held() == 0; }));
  // Recorded inside the sleep callback after Suspend, so a value of 1 shows that the lock was
  // still held while the segment was stored.
  EXPECT_EQ(heldBeforeSleep, 1) << "the lock is held until the segment is stored";
  EXPECT_EQ((*st)->Segments((*st)->pc(), t0, t0 + 3600), (Segs{Seg{t0, t0 + 600, kSrcLive, {}}}));
  EXPECT_FALSE(watcher.Inhibiting());

  // Moves the clock 3400 s past the stored segment's end, which must not be counted.
  now = t0 + 4000;
  logind.prepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return woke.load(); }));
  // Recorded at the start of the wake callback, before Resume.
  EXPECT_EQ(heldAfterWake, 1) << "the lock is taken again before the tracker resumes";
  EXPECT_TRUE(tracker.Waiting());
  EXPECT_EQ((*st)->Segments((*st)->pc(), t0, t0 + 5000), (Segs{Seg{t0, t0 + 600, kSrcLive, {}}}))
      << "the sleep is not counted";

  watcher.Stop();
  EXPECT_TRUE(eventually([&] { return logind.held() == 0; }));
  tracker.Stop();
}

TEST_F(BusTest, ShutdownStoresTheSegmentBeforeTheDelayLockGoes) {
  PrivateBus system(tmp.path(), "system");
  ASSERT_TRUE(system.ok());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
  FakeLogind logind(system.address());
  ASSERT_TRUE(logind.ok());

  env.set("TALLOX_PC", "Desk");
  auto st = newStore((tmp / "data").string(), (tmp / "local").string());
  ASSERT_TRUE(st);
  const int64_t t0 = at(2024, 3, 12, 9, 0, 0);
  std::atomic<int64_t> now = t0;
  Tracker tracker(
      **st, [&] { return now.load(); }, [&] { return std::optional<int64_t>(t0); });
  tracker.Start(false);
  std::atomic<int> heldAtShutdown{-1}, shutdowns{0}, sleeps{0};
  // Sleep callback, an empty wake callback, then a shutdown callback that stops the tracker, so
  // its running segment is stored while the lock is checked.
  platform::SleepWatcher watcher([&] { ++sleeps; }, {},
                                 [&] {
                                   tracker.Stop();
                                   heldAtShutdown = logind.held();
                                   ++shutdowns;
                                 });
  ASSERT_TRUE(watcher.Start());
  // Ten ticks of 30 s end the segment at t0 + 300.
  while (now < t0 + 300) {
    now += 30;
    tracker.Tick();
  }

  // a shutdown that is called off keeps everything as it was
  logind.prepareForShutdown(false);
  logind.prepareForShutdown(true);
  // A count of exactly 1 shows that the earlier PrepareForShutdown(false) did not run the shutdown
  // callback.
  ASSERT_TRUE(eventually([&] { return shutdowns.load() == 1 && logind.held() == 0; }));
  EXPECT_EQ(heldAtShutdown, 1) << "the lock is held until the segment is stored";
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ((*st)->Segments((*st)->pc(), t0, t0 + 3600), (Segs{Seg{t0, t0 + 300, kSrcLive, {}}}));
  EXPECT_FALSE(watcher.Inhibiting());
  watcher.Stop();
}

TEST_F(BusTest, SleepWatcherIgnoresSignalsFromOthersThanLogind) {
  PrivateBus system(tmp.path(), "system");
  ASSERT_TRUE(system.ok());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
  FakeLogind logind(system.address());
  // Owns no objects; it only supplies a second connection that can emit a signal with logind's
  // path and interface but a different sender.
  FakeService impostor(system.address(), "org.example.Impostor", {});
  ASSERT_TRUE(logind.ok() && impostor.ok());

  std::atomic<int> sleeps{0};
  platform::SleepWatcher watcher([&] { ++sleeps; }, {});
  ASSERT_TRUE(watcher.Start());
  // The impostor's signal is sent before logind's, so if the watcher acted on it, the count would
  // reach 2.
  impostor.run([](sd_bus* b) {
    sd_bus_emit_signal(b, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", 1);
  });
  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return sleeps.load() > 0; }));
  // both signals were sent before the watcher saw the genuine one
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Exactly one sleep means only the signal from the owner of org.freedesktop.login1 was acted on.
  EXPECT_EQ(sleeps, 1);
  watcher.Stop();
}

}  // namespace
}  // namespace tallox
