#pragma once
// The real program started headless on temporary folders, and an HTTP client
// that talks to it over loopback with its token.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/program.h"
#include "support/sandbox.h"

namespace tallox::test {

class RunningApp {
 public:
  // Starts the program on `root`/data and `root`/local with the PC name
  // "E2E box" (id "e2e-box"), headless, without desktop buses, its clock
  // starting at the tests' pin (pinText). `extraEnv` adds or overrides
  // variables (TALLOX_TEST_NOW another pin, "" the wall clock).
  // `args` follow the program's path; `binary` is the program to run.
  explicit RunningApp(const std::filesystem::path& root,
                      const std::map<std::string, std::string>& extraEnv = {},
                      const std::vector<std::string>& args = {},
                      const std::string& binary = TALLOX_BINARY);
  ~RunningApp();

  // Started, with its clock at the pin when it has one.
  bool ok() const { return port_ > 0 && problem_.empty(); }
  // Why not ok: the program's standard error, or why its clock is not pinned.
  std::string problem() const;
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path local() const { return root_ / "local"; }
  std::filesystem::path pcFolder() const { return data() / "pcs" / "e2e-box"; }
  Program& program() { return *prog_; }
  std::string startLine() const { return line_; }

  // A client with the token header set.
  httplib::Client client() const;
  httplib::Result get(const std::string& path) const;
  httplib::Result post(const std::string& path, const std::string& body) const;
  // The body of a 200 answer parsed as JSON (an empty object otherwise).
  Json getJson(const std::string& path) const;

  // Stops the program with SIGTERM and waits for it.
  int stop();

 private:
  std::filesystem::path root_;
  std::unique_ptr<Program> prog_;
  std::string line_;
  std::string token_;
  std::string problem_;
  int port_ = 0;
};

}  // namespace tallox::test
