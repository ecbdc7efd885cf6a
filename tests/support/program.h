#pragma once
// Runs the real program as a child process for end-to-end tests.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallox::test {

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

 private:
  pid_t pid_ = -1;
  std::filesystem::path errFile_;
  std::optional<int> status_;
};

// Runs a program to its end and returns its exit status (or nullopt after the
// time-out, when it is killed).
std::optional<int> runToEnd(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::filesystem::path& stderrFile, int timeoutMs);

}  // namespace tallox::test
