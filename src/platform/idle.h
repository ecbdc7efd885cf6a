#pragma once
// The time of the user's last keyboard or mouse input in this desktop session.
#include <cstdint>
#include <memory>
#include <optional>

namespace tallox::platform {

// Finds out when the user last touched the keyboard or mouse. On Linux the
// sources are tried in this order and the first that answers is remembered
// for the next calls: the X11 screen-saver extension (only in an X11 session
// whose display is reachable), GNOME Mutter's IdleMonitor and
// org.freedesktop.ScreenSaver on the session bus, then logind's IdleHint and
// IdleSinceHint of this session on the system bus. Each bus call waits at
// most 200 ms; when no source answered, the next full search is made at most
// once a minute, so that a call never holds its caller for long.
// Safe to call from any thread.
class InputProbe {
 public:
  InputProbe();
  ~InputProbe();
  InputProbe(const InputProbe&) = delete;
  InputProbe& operator=(const InputProbe&) = delete;

  // The Unix time in milliseconds of the last input, or nullopt when no
  // source can tell at the moment.
  std::optional<int64_t> LastInputMillis();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The Unix time (whole seconds) of the user's last input from one probe
// shared by the process, or nullopt when no source can tell at the moment.
std::optional<int64_t> lastInputTime();

}  // namespace tallox::platform
