/*
 * Starts the program as a child process with an environment kept inside root, then reads its
 * standard error for the start line and takes the port and access token from the URL in it.
 * client(), get(), post() and getJson() each build a new client that carries that token, so they
 * work only if the constructor found the line. Both the destructor and stop() end the child with
 * SIGTERM and wait up to 20 s.
 */
#include "support/running_app.h"

#include <signal.h>

#include "core/version.h"

namespace tallox::test {

RunningApp::RunningApp(const std::filesystem::path& root,
                       const std::map<std::string, std::string>& extraEnv,
                       const std::vector<std::string>& args, const std::string& binary)
    : root_(root) {
  std::filesystem::create_directories(root / "run");
  std::map<std::string, std::string> env = {
      {"TALLOX_DATA", (root / "data").string()},
      {"TALLOX_LOCAL", (root / "local").string()},
      {"TALLOX_PC", "E2E box"},
      {"TALLOX_HEADLESS", "1"},
      {"TALLOX_PORT", ""},
      {"TALLOX_LANG", "cs"},
      {"TALLOX_TEST_NOW", pinText()},
      {"TZ", "Europe/Prague"},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallox-test-bus"},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tallox-test-bus"},
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  // Caller entries replace the defaults, and can also set a value to the empty string.
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  prog_ = std::make_unique<Program>(argv, env, root / "app.err");
  // If the start line does not appear within 30 s, port_ stays 0 and ok() is false.
  if (!prog_->waitForErr(std::string("Tallox ") + kVersion + ": ", 30000)) return;
  line_ = prog_->errText();
  auto at = line_.find("http://127.0.0.1:");
  auto t = line_.find("/#t=");
  if (at == std::string::npos || t == std::string::npos) return;
  port_ = std::stoi(line_.substr(at + 17, t - at - 17));
  token_ = line_.substr(t + 4, 32);
  if (prog_->pin()) problem_ = prog_->pinCheck();
}

std::string RunningApp::problem() const {
  if (!problem_.empty()) return problem_;
  return prog_ ? prog_->errText() : "";
}

RunningApp::~RunningApp() {
  if (prog_) {
    prog_->signal(SIGTERM);
    prog_->wait(20000);
  }
}

httplib::Client RunningApp::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_default_headers({{"X-Token", token_}});
  c.set_read_timeout(60, 0);
  return c;
}

httplib::Result RunningApp::get(const std::string& path) const {
  return client().Get(path);
}

httplib::Result RunningApp::post(const std::string& path, const std::string& body) const {
  return client().Post(path, body, "application/json");
}

Json RunningApp::getJson(const std::string& path) const {
  auto r = get(path);
  // A failed request or any status other than 200 gives an empty object, the same as a body that
  // is not valid JSON.
  if (!r || r->status != 200) return Json::object();
  auto j = parseJSON(r->body);
  return j ? *j : Json::object();
}

int RunningApp::stop() {
  prog_->signal(SIGTERM);
  auto rc = prog_->wait(20000);
  return rc.value_or(-1);
}

}  // namespace tallox::test
