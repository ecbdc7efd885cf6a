#pragma once
// A desktop of the test's own for the shell tests: an X server (Xvfb), a
// private session bus, and, as the test asks, an XEmbed tray (trayer) and a
// notification daemon; plus the GIO default handler of every file and link,
// which records what it is asked to open. Everything is started here and
// ended by the destructor.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program.h"

namespace tallox::test {

struct WinRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const WinRect&) const = default;
};

class Desktop {
 public:
  struct Options {
    bool xembedTray = false;          // trayer on the top edge
    bool notificationDaemon = false;  // the packaged notification-daemon
  };
  Desktop(const std::filesystem::path& root, Options options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Empty when everything runs; otherwise what is missing.
  const std::string& problem() const { return problem_; }
  std::string display() const { return ":" + std::to_string(number_); }
  std::string busAddress() const { return bus_; }
  // The environment for a program on this desktop.
  std::map<std::string, std::string> env() const;
  // What the default handler was asked to open, one line each (local files
  // as paths).
  std::vector<std::string> opened() const;

  // Top-level (or tray) windows whose name is `name` exactly.
  std::vector<unsigned long> windows(const std::string& name, bool viewableOnly) const;
  bool viewable(unsigned long win) const;
  // The window's rectangle on the screen.
  WinRect geometry(unsigned long win) const;
  // Viewable windows that bypass the window manager (menus, tooltips).
  std::vector<WinRect> popups() const;
  // What a user's window manager would do: move and resize, and ask to close.
  void moveResize(unsigned long win, const WinRect& r) const;
  void askToClose(unsigned long win) const;
  // xdotool on this display; true when it succeeded.
  bool xdotool(const std::vector<std::string>& args) const;
  // The whole screen as a PNG.
  bool screenshot(const std::filesystem::path& png) const;
  // Ends the X server (the session's display goes away).
  void killDisplay();

 private:
  std::unique_ptr<Program> start(const std::vector<std::string>& args, const std::string& log);
  void startX();

  std::filesystem::path root_;
  int number_ = 0;
  std::string bus_;
  std::string problem_;
  std::unique_ptr<Program> x_;
  std::unique_ptr<Program> dbus_;
  std::unique_ptr<Program> tray_;
  std::unique_ptr<Program> notifier_;
};

// Polls `cond` every 50 ms for at most `ms` milliseconds.
template <class F>
bool waitFor(F cond, int ms) {
  for (int i = 0; i <= ms / 50; ++i) {
    if (cond()) return true;
    ::usleep(50'000);
  }
  return cond();
}

// Where the tests leave their screenshots for a person to look at.
std::filesystem::path shotDir();

}  // namespace tallox::test
