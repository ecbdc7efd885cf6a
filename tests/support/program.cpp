/*
 * Starts the program under test as a child process with a merged environment and stderr sent to a
 * file, then waits for it, signals it or kills it. The pin helpers read TALLOX_TEST_NOW for the
 * tests themselves, while each Program reads the pin from its own environment. clockBound() and
 * pinCheck() compare that pin with the timestamp of the first log line, using the start time
 * recorded just before fork.
 */
#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/clock.h"
#include "core/format.h"
#include "core/localtime.h"
#include "support/sandbox.h"

extern char** environ;

namespace tallox::test {

std::string pinText() {
  const char* v = std::getenv("TALLOX_TEST_NOW");
  // A set but empty variable counts as unset.
  return v && *v ? v : kDefaultPin;
}

int64_t pinInstant() {
  auto at = parseClockInstant(pinText());
  if (!at) {
    std::fprintf(stderr, "TALLOX_TEST_NOW: %s\n", at.error().message().c_str());
    std::exit(2);
  }
  return *at;
}

Program::Program(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env,
                 const std::filesystem::path& stderrFile)
    : errFile_(stderrFile) {
  std::map<std::string, std::string> all;
  // Environment entries without '=' are dropped; for duplicate names the later entry wins.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty())
      all.erase(k);
    else
      all[k] = v;
  }
  // A pin that does not parse is simply not recorded; pinCheck then reports that the program was
  // started without one.
  if (auto p = all.find("TALLOX_TEST_NOW"); p != all.end()) {
    if (auto at = parseClockInstant(p->second)) pin_ = *at;
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execve needs non-const char pointers, so the arguments are copied; both vectors are built
  // before fork so the child only redirects and execs.
  std::vector<std::string> argsCopy = args;
  for (auto& s : argsCopy) argv.push_back(s.data());
  argv.push_back(nullptr);

  // O_CLOEXEC closes this descriptor in the child at exec, but the dup2 copy on fd 2 carries no
  // such flag and survives.
  int fd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Taken before fork so that clockBound never underestimates how long the program has run.
  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fd, STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fd);
}

Program::~Program() {
  // After SIGKILL the child is also reaped so that it does not linger as a zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(5000);
  }
}

std::optional<int> Program::wait(int timeoutMs) {
  // The status is cached because waitpid can reap a child only once; later calls return the saved
  // value.
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Example: a child killed by SIGKILL (9) reports 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Program::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string Program::errText() const {
  return readFile(errFile_);
}

bool Program::waitForErr(const std::string& text, int timeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (errText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last read after the deadline catches text written during the final sleep.
  return errText().find(text) != std::string::npos;
}

int64_t Program::clockBound() const {
  auto ran = std::chrono::steady_clock::now() - started_;
  // Truncated seconds plus one rounds up: for 2.4 s since start the bound is pin + 3.
  return pin_.value_or(0) + std::chrono::duration_cast<std::chrono::seconds>(ran).count() + 1;
}

std::string Program::pinCheck() const {
  if (!pin_) return "the program was started without TALLOX_TEST_NOW";
  int64_t bound = clockBound();
  std::string err = errText();
  // "YYYY/MM/DD HH:MM:SS " opens every log line
  if (err.size() < 20 || err[4] != '/' || err[19] != ' ') return "no log line yet: " + err;
  std::string stamp = err.substr(0, 19);
  std::string iso = stamp;
  // Turns "2026/10/25 23:59:30" into "2026-10-25T23:59:30" so that the same parser as the pin can
  // read it.
  iso[4] = iso[7] = '-';
  iso[10] = 'T';
  auto at = parseClockInstant(iso);
  if (!at) return "no log stamp at the start: " + err;
  // a stamp in the repeated hour when summer time ends may be either one
  for (int64_t t : {*at, *at + 3600}) {
    if (t >= *pin_ && t <= bound) return "";
  }
  return format(
      "the program's clock shows %s, not %s (at most %d s later): a build without "
      "-DTALLOX_TEST_CLOCK=ON ignores TALLOX_TEST_NOW",
      stamp, logStamp(*pin_), bound - *pin_);
}

std::optional<int> runToEnd(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::filesystem::path& stderrFile, int timeoutMs) {
  Program p(args, env, stderrFile);
  // On a time-out, p's destructor kills the child when it leaves scope.
  return p.wait(timeoutMs);
}

}  // namespace tallox::test
