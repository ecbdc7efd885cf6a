// X11 stays in this file: its headers define names (None, Success) that clash
// with other libraries' headers.
#include "support/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox::test {

namespace {

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return fs::exists(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// Windows come and go while the helpers look at them: a request about a window
// that is gone fails that request only, instead of ending the test program.
int ignoreError(Display*, XErrorEvent*) {
  return 0;
}

// One connection per call: the helpers run rarely and from several threads.
struct Conn {
  explicit Conn(const std::string& display) : d(XOpenDisplay(display.c_str())) {
    static bool once = (XSetErrorHandler(ignoreError), true);
    (void)once;
  }
  ~Conn() {
    if (d) XCloseDisplay(d);
  }
  Display* d;
};

std::string windowName(Display* d, Window w) {
  // the UTF-8 name of the window's owner, else the older WM_NAME
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    std::string name(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!name.empty()) return name;
  }
  XTextProperty prop{};
  std::string name;
  if (XGetWMName(d, w, &prop) && prop.value) {
    name.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return name;
}

void collect(Display* d, Window w, const std::string& name, bool viewableOnly,
             std::vector<unsigned long>& out) {
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    bool shown = XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable;
    if (windowName(d, kids[i]) == name && (shown || !viewableOnly)) out.push_back(kids[i]);
    collect(d, kids[i], name, viewableOnly, out);
  }
  if (kids) XFree(kids);
}

}  // namespace

fs::path shotDir() {
  fs::path dir = fs::path(TALLOX_TEST_OUTPUT) / "shell";
  fs::create_directories(dir);
  return dir;
}

std::unique_ptr<Program> Desktop::start(const std::vector<std::string>& args,
                                        const std::string& log) {
  std::vector<std::string> argv = args;
  argv[0] = findProgram(args[0]);
  if (argv[0].empty()) {
    if (problem_.empty()) problem_ = args[0] + " is not installed (scripts/install-deps test)";
    return nullptr;
  }
  return std::make_unique<Program>(argv, env(), root_ / log);
}

Desktop::Desktop(const fs::path& root, Options options) : root_(root) {
  fs::create_directories(root_);
  bus_ = "unix:path=" + (root_ / "session-bus").string();

  // the default handler of files, folders and links: it records its argument
  fs::path apps = root_ / "xdg-data" / "applications";
  fs::create_directories(apps);
  fs::create_directories(root_ / "xdg-config");
  writeFile(root_ / "record-open",
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root_ / "opened.txt").string() + "'\n");
  ::chmod((root_ / "record-open").c_str(), 0755);
  const char* types[] = {"application/pdf", "inode/directory", "x-scheme-handler/http",
                         "x-scheme-handler/https"};
  std::string mime, defaults = "[Default Applications]\n";
  for (const char* t : types) {
    mime += std::string(t) + ";";
    defaults += std::string(t) + "=tallox-test-open.desktop\n";
  }
  writeFile(apps / "tallox-test-open.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                (root_ / "record-open").string() + " %u\nMimeType=" + mime + "\n");
  writeFile(root_ / "xdg-config" / "mimeapps.list", defaults);

  startX();
  dbus_ = start({"dbus-daemon", "--session", "--nofork", "--address=" + bus_}, "dbus.log");
  if (!problem_.empty()) return;
  bool up = waitFor(
      [&] {
        Conn c(display());
        return c.d != nullptr && fs::exists(root_ / "session-bus");
      },
      10000);
  if (!up) {
    problem_ = "the X server or the session bus did not start: " + x_->errText() + dbus_->errText();
    return;
  }
  if (options.xembedTray) {
    tray_ = start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                   "--height", "24", "--SetDockType", "false"},
                  "trayer.log");
    if (tray_ && !waitFor([&] { return !windows("panel", true).empty(); }, 10000)) {
      problem_ = "the XEmbed tray did not start: " + tray_->errText();
    }
  }
  if (options.notificationDaemon) {
    notifier_ = start({"/usr/lib/notification-daemon/notification-daemon"}, "notifier.log");
  }
}

// Starts Xvfb on a display number that no other X server of this machine
// holds. Tests run side by side (and other programs start X servers too), so a
// free-looking number can be taken between the look and the start: the display
// counts as ours only once its lock file names our server's pid; a server that
// lost the race exits, and the next number is tried.
void Desktop::startX() {
  for (int i = 0; i < 100; ++i) {
    number_ = 100 + (getpid() + i * 7) % 100;
    std::string lock = "/tmp/.X" + std::to_string(number_) + "-lock";
    if (fs::exists(lock) || fs::exists("/tmp/.X11-unix/X" + std::to_string(number_))) continue;
    // -noreset: a server that resets when its last client leaves refuses the
    // clients that connect meanwhile (the tray right after the readiness probe)
    x_ = start({"Xvfb", display(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
               "xvfb-" + std::to_string(number_) + ".log");
    if (!x_) return;
    bool ours = waitFor(
        [&] {
          if (x_->wait(0)) return true;  // lost the race: it has ended
          std::string text = readFile(lock);
          return !text.empty() && std::atoi(text.c_str()) == x_->pid();
        },
        10000);
    if (ours && !x_->wait(0)) return;
    x_->signal(SIGTERM);
    x_->wait(5000);
    x_.reset();
  }
  problem_ = "no free X display number between :100 and :199";
}

Desktop::~Desktop() {
  for (auto* p : {&notifier_, &tray_, &dbus_, &x_}) {
    if (*p) {
      (*p)->signal(SIGTERM);
      (*p)->wait(5000);
      p->reset();
    }
  }
}

std::map<std::string, std::string> Desktop::env() const {
  return {{"DISPLAY", display()},
          {"WAYLAND_DISPLAY", ""},
          {"GDK_BACKEND", "x11"},
          {"NO_AT_BRIDGE", "1"},
          {"DBUS_SESSION_BUS_ADDRESS", bus_},
          {"XDG_DATA_HOME", (root_ / "xdg-data").string()},
          {"XDG_CONFIG_HOME", (root_ / "xdg-config").string()},
          {"XDG_CURRENT_DESKTOP", ""},
          {"BROWSER", ""}};
}

std::vector<std::string> Desktop::opened() const {
  std::vector<std::string> out;
  std::ifstream in(root_ / "opened.txt");
  // GIO hands local files over as paths or as file: links
  for (std::string line; std::getline(in, line);) {
    out.push_back(line.rfind("file://", 0) == 0 ? line.substr(7) : line);
  }
  return out;
}

std::vector<unsigned long> Desktop::windows(const std::string& name, bool viewableOnly) const {
  std::vector<unsigned long> out;
  Conn c(display());
  if (!c.d) return out;
  collect(c.d, DefaultRootWindow(c.d), name, viewableOnly, out);
  return out;
}

std::vector<WinRect> Desktop::popups() const {
  std::vector<WinRect> out;
  Conn c(display());
  if (!c.d) return out;
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.d, DefaultRootWindow(c.d), &root, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(c.d, kids[i], &a) && a.map_state == IsViewable &&
        a.override_redirect) {
      out.push_back({a.x, a.y, a.width, a.height});
    }
  }
  if (kids) XFree(kids);
  return out;
}

bool Desktop::viewable(unsigned long win) const {
  Conn c(display());
  XWindowAttributes a{};
  return c.d && XGetWindowAttributes(c.d, win, &a) && a.map_state == IsViewable;
}

WinRect Desktop::geometry(unsigned long win) const {
  Conn c(display());
  WinRect r;
  XWindowAttributes a{};
  if (!c.d || !XGetWindowAttributes(c.d, win, &a)) return r;
  Window child = 0;
  XTranslateCoordinates(c.d, win, DefaultRootWindow(c.d), 0, 0, &r.x, &r.y, &child);
  r.w = a.width;
  r.h = a.height;
  return r;
}

void Desktop::moveResize(unsigned long win, const WinRect& r) const {
  Conn c(display());
  if (!c.d) return;
  XMoveResizeWindow(c.d, win, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  XSync(c.d, False);
}

void Desktop::askToClose(unsigned long win) const {
  Conn c(display());
  if (!c.d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.d, win, False, NoEventMask, &e);
  XSync(c.d, False);
}

bool Desktop::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv[0] = findProgram("xdotool");
  if (argv[0].empty()) return false;
  auto rc = runToEnd(argv, env(), root_ / "xdotool.log", 10000);
  return rc && *rc == 0;
}

bool Desktop::screenshot(const fs::path& png) const {
  std::string import = findProgram("import");
  if (import.empty()) return false;
  auto rc = runToEnd({import, "-display", display(), "-window", "root", png.string()}, env(),
                     root_ / "import.log", 20000);
  return rc && *rc == 0;
}

void Desktop::killDisplay() {
  if (!x_) return;
  x_->signal(SIGKILL);
  x_->wait(5000);
  x_.reset();
  // what a killed server leaves behind would keep its number taken
  std::error_code ec;
  fs::remove("/tmp/.X" + std::to_string(number_) + "-lock", ec);
  fs::remove("/tmp/.X11-unix/X" + std::to_string(number_), ec);
}

}  // namespace tallox::test
