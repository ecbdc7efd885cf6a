/*
 * Provides process-level services on Linux: folder lookups, a single-instance guard, a crash
 * reporter and termination-signal handling. The guard holds an flock on a lock file in a per-user
 * runtime folder and listens on a Unix socket there. A second start finds the lock taken, sends
 * "show" over the socket and gets null, and the first instance's guard thread passes that request
 * to the onShow callback. installCrashReport sets handlers for fatal signals and uncaught
 * exceptions that write a line and a backtrace to stderr and the crash log, then end the process.
 * blockTerminationSignals blocks SIGTERM and SIGINT only in the calling thread and threads created
 * after it, so waitForTermination can receive them with sigwait.
 */
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace tallox::platform {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Returns "" when no folder owned by this user can be used; acquireSingleInstance then runs
// without a guard.
std::string runtimeDir() {
  std::string d = env("XDG_RUNTIME_DIR");
  if (!d.empty()) return d;
  // without a session runtime folder: a private folder of this user in /tmp
  d = tempDir() + "/tallox-" + std::to_string(::getuid());
  ::mkdir(d.c_str(), 0700);
  struct stat st {};
  // The result of mkdir is ignored, since the folder may already exist; lstat then requires a real
  // folder, not a symlink, owned by this user.
  if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return "";
  return d;
}

// The guard's socket path must fit sockaddr_un.
bool socketAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // One byte must stay free for the terminating NUL, which the memset already put there.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// Keeps the lock descriptor open, so the flock is held until the guard is destroyed. serve runs on
// its own thread only when a listening socket exists, and Guard(-1, -1) holds nothing.
class Guard final : public SingleInstance {
 public:
  Guard(int lockFd, int listenFd) : lockFd_(lockFd), listenFd_(listenFd) {
    if (listenFd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~Guard() override {
    stopping_ = true;
    // shutdown makes the blocked accept4 fail, so serve returns and the join below can finish.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
  }
  // The callback is replaced under mu_, since serve reads it from its own thread.
  void onShow(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lk(mu_);
    show_ = std::move(fn);
  }

 private:
  void serve() {
    while (!stopping_) {
      // Any error other than EINTR ends the thread, including the one caused by shutdown in the
      // destructor.
      int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // only this user can reach the socket (its folder is private); still
      // check the peer, since a runtime folder may be shared by mistake
      struct ucred cred {};
      socklen_t len = sizeof cred;
      bool ours =
          ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
      // A one-second receive timeout stops a client that sends nothing from holding up the loop.
      timeval tv{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[16] = {};
      // Reads at most 15 bytes, so buf stays NUL-terminated; only the first four are compared, so
      // "show\n" matches.
      ssize_t n = ::read(c, buf, sizeof buf - 1);
      ::close(c);
      if (ours && n >= 4 && std::strncmp(buf, "show", 4) == 0) {
        // The callback is copied under the lock and called outside it, so it may itself call
        // onShow without deadlocking.
        std::function<void()> fn;
        {
          std::lock_guard<std::mutex> lk(mu_);
          fn = show_;
        }
        if (fn) fn();
      }
    }
  }

  int lockFd_;
  int listenFd_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::function<void()> show_;
};

// Best effort: a path that is too long, a failed socket or no listener means the request is
// dropped silently.
void sendShowRequest(const std::string& sockPath) {
  sockaddr_un addr{};
  if (!socketAddress(sockPath, addr)) return;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::write(s, "show\n", 5);
  }
  ::close(s);
}

// The crash log descriptor, or -1 when there is none; it stays open for the handlers.
int crashFd = -1;

// Uses only write with no allocation, so it can be called from onFatalSignal.
void writeReport(const char* text) {
  size_t len = std::strlen(text);
  (void)!::write(STDERR_FILENO, text, len);
  if (crashFd >= 0) (void)!::write(crashFd, text, len);
}

void writeTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  if (crashFd >= 0) ::backtrace_symbols_fd(frames, n, crashFd);
}

void onFatalSignal(int sig) {
  // only async-signal-safe calls here
  char line[96];
  std::snprintf(line, sizeof line, "tallox: fatal signal %d (%s)\n", sig, strsignal(sig));
  writeReport(line);
  // After the report the default action is restored and the signal is raised again, so the process
  // ends with that signal's usual outcome.
  writeTrace();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The calling thread's alternate signal stack, removed before its memory
// goes when the thread ends.
struct FaultStack {
  // Null when this thread installed no stack through prepareFaultStack.
  std::unique_ptr<char[]> mem;
  // The alternate stack is switched off before mem is freed, so the kernel never delivers a signal
  // onto released memory.
  ~FaultStack() {
    if (!mem) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
};
// Thread-local: each thread that calls prepareFaultStack gets its own stack, freed when that
// thread exits.
thread_local FaultStack faultStack;

void onTerminate() {
  std::string text = "tallox: uncaught exception";
  // Rethrowing the current exception recovers its type and message; anything not derived from
  // std::exception is reported without details.
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text += std::string(" (") + typeid(e).name() + "): " + e.what();
    } catch (...) {
    }
  }
  text += "\n";
  writeReport(text.c_str());
  writeTrace();
  ::signal(SIGABRT, SIG_DFL);  // reported already
  // The default SIGABRT action is restored first, so abort does not enter onFatalSignal and report
  // a second time.
  std::abort();
}

}  // namespace

std::string programPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // Empty when /proc/self/exe cannot be read.
  if (ec) return "";
  return p.string();
}

std::string userDataHome() {
  std::string d = env("XDG_DATA_HOME");
  if (!d.empty()) return d;
  std::string home = env("HOME");
  // Empty when neither XDG_DATA_HOME nor HOME is set.
  return home.empty() ? "" : home + "/.local/share";
}

std::string userConfigHome() {
  std::string d = env("XDG_CONFIG_HOME");
  if (!d.empty()) return d;
  std::string home = env("HOME");
  return home.empty() ? "" : home + "/.config";
}

std::string tempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  // Falls back to /tmp when the standard lookup fails.
  return ec ? "/tmp" : p.string();
}

// Returns null only when another instance already holds the lock, after asking it to show itself
// if sendShow is set. Every other failure returns an empty guard, so the program starts without
// exclusion instead of refusing to run.
std::unique_ptr<SingleInstance> acquireSingleInstance(bool sendShow) {
  std::string dir = runtimeDir();
  if (dir.empty()) return std::make_unique<Guard>(-1, -1);
  std::string lockPath = dir + "/tallox.lock";
  std::string sockPath = dir + "/tallox.sock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::make_unique<Guard>(-1, -1);
  // With LOCK_NB, a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting; the
  // flock disappears when its holder's descriptor closes, even after a crash.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    if (errno != EWOULDBLOCK) return std::make_unique<Guard>(-1, -1);
    if (sendShow) sendShowRequest(sockPath);
    return nullptr;
  }
  // we hold the lock, so a socket file left there is stale
  ::unlink(sockPath.c_str());
  // If the socket cannot be set up, the guard still holds the lock but never receives show
  // requests.
  int ls = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  if (ls >= 0 &&
      (!socketAddress(sockPath, addr) ||
       ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 4) != 0)) {
    ::close(ls);
    ls = -1;
  }
  return std::make_unique<Guard>(fd, ls);
}

// Installs an alternate signal stack for the calling thread unless one is already active, so
// onFatalSignal can still run (through SA_ONSTACK) after a stack overflow.
void prepareFaultStack() {
  stack_t cur{};
  if (::sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;
  // the report formats a line and walks the stack: a few pages suffice
  size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
  auto mem = std::make_unique<char[]>(size);
  stack_t ss{};
  ss.ss_sp = mem.get();
  ss.ss_size = size;
  // The memory is kept only if the kernel accepted it; otherwise it is freed on return.
  if (::sigaltstack(&ss, nullptr) == 0) faultStack.mem = std::move(mem);
}

void installCrashReport(const std::string& crashLog) {
  // If the crash log cannot be opened, crashFd stays -1 and reports go to stderr only.
  crashFd = ::open(crashLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  prepareFaultStack();
  // load the unwinder now: the first backtrace() may allocate
  void* warm[1];
  ::backtrace(warm, 1);
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND puts the default action back for a second fault inside the handler, and
  // SA_ONSTACK runs the handler on the alternate stack.
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
  std::set_terminate(onTerminate);
}

void loadTimeZone() {
  tzset();
}

void blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // a closed pipe must be an error of the write, not the end of the program
  ::signal(SIGPIPE, SIG_IGN);
}

int waitForTermination() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int sig = 0;
  // sigwait returns an error number instead of setting errno, so it is retried until a signal
  // arrives.
  while (::sigwait(&set, &sig) != 0) {
  }
  return sig;
}

// Wakes waitForTermination in the same way an outside SIGTERM would.
void requestTermination() {
  ::kill(::getpid(), SIGTERM);
}

void msgBox(const std::string& text) {
  std::fprintf(stderr, "Tallox: %s\n", text.c_str());
}

}  // namespace tallox::platform
