#pragma once
// Runs the real program as a child process for end-to-end tests.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallox::test {

// The instant at which the tests run the program (its clock starts there and
// runs on): 23:59:30 on the day summer time ends in Europe/Prague, so that
// every run meets midnight of a 25-hour day within its first 30 seconds.
inline constexpr const char* kDefaultPin = "2026-10-25T23:59:30";

// The pin for the programs that the tests start: TALLOX_TEST_NOW of the
// tests' own environment when set (to try another instant), else kDefaultPin.
std::string pinText();

// The instant of pinText(); the test ends when it is not one.
int64_t pinInstant();

class Program {
 public:
  // Starts the program with the current environment changed by `env` (an
  // empty value removes the variable). Standard error goes to a file.
  Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::filesystem::path& stderrFile);
  ~Program();  // kills the process when it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end; returns the exit status, or 128 + signal, or nullopt
  // on time-out.
  std::optional<int> wait(int timeoutMs);
  void signal(int sig);
  // Standard error so far.
  std::string errText() const;
  // Waits until standard error contains `text`; false on time-out.
  bool waitForErr(const std::string& text, int timeoutMs) const;

  // The instant at which the program's clock starts (TALLOX_TEST_NOW of its
  // environment); nullopt when it runs on the wall clock.
  std::optional<int64_t> pin() const { return pin_; }
  // The latest instant that the program's clock can show now: the pin plus
  // the real time since the program was started, rounded up. Needs a pin.
  int64_t clockBound() const;
  // Empty when the stamp of the first line on standard error lies between the
  // pin and clockBound (so the program runs on the pinned clock); otherwise
  // why not. A build without the CMake option TALLOX_TEST_CLOCK ignores the
  // pin and fails this.
  std::string pinCheck() const;

 private:
  pid_t pid_ = -1;
  std::optional<int64_t> pin_;
  std::chrono::steady_clock::time_point started_;
  std::filesystem::path errFile_;
  std::optional<int> status_;
};

// Runs a program to its end and returns its exit status (or nullopt after the
// time-out, when it is killed).
std::optional<int> runToEnd(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::filesystem::path& stderrFile, int timeoutMs);

}  // namespace tallox::test
