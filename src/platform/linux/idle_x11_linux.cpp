// X11 headers define Success, None and other bare names, so the X11 source of
// the input probe lives alone in this file.
#include "platform/linux/idle_sources_linux.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace tallox::platform::idle {

namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return envSet("WAYLAND_DISPLAY") || (type && std::strcmp(type, "wayland") == 0);
}

// The connection is opened once and kept; a broken one is abandoned (Xlib
// forbids using it again) and a later call opens a new one.
std::mutex gMu;
Display* gDisplay = nullptr;
XScreenSaverInfo* gInfo = nullptr;
bool gBroken = false;

void onIOError(Display*, void*) {
  // Returning instead of exiting leaves the connection dead but the program
  // running; the next call notices gBroken.
  gBroken = true;
}

bool connect() {
  if (gDisplay && !gBroken) return true;
  if (gBroken) {
    // a dead connection cannot be closed safely; leak it
    gDisplay = nullptr;
    gInfo = nullptr;
    gBroken = false;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(d, &event, &error)) {
    XCloseDisplay(d);
    return false;
  }
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) {
    XCloseDisplay(d);
    return false;
  }
  XSetIOErrorExitHandler(d, onIOError, nullptr);
  gDisplay = d;
  gInfo = info;
  return true;
}

}  // namespace

std::optional<uint64_t> x11IdleMillis() {
  if (!envSet("DISPLAY") || waylandSession()) return std::nullopt;
  std::lock_guard<std::mutex> lk(gMu);
  if (!connect()) return std::nullopt;
  Status ok = XScreenSaverQueryInfo(gDisplay, DefaultRootWindow(gDisplay), gInfo);
  if (!ok || gBroken) return std::nullopt;
  return static_cast<uint64_t>(gInfo->idle);
}

}  // namespace tallox::platform::idle
