// The desktop shell on Linux: loads the GTK module beside the program, keeps
// the process-wide shell state, and runs the window's life on the window
// thread (creation, placement, hiding instead of closing), the save dialog and
// the hand-over of tasks to that thread.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/format.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "platform/desktop.h"
#include "platform/fileio.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/desktop_module.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window_state.h"

namespace fs = std::filesystem;

namespace tallox::platform {

namespace {

struct Shell {
  gtk::Module* mod = nullptr;
  ShellConfig cfg;
  ShellHooks hooks;
  gtk::ModuleHooks moduleHooks;
  std::atomic<bool> running{false};
  std::thread::id uiThread;
  std::mutex dialogMu;  // the save-dialog lock: only ever tried

  // window thread only
  bool creating = false;
  bool quitting = false;
  bool windowMade = false;
  bool pageLoaded = false;
  SavedWindow lastSaved;
};

Shell& shell() {
  static Shell* s = new Shell;  // never destroyed: tasks may still use it at exit
  return *s;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Texts for the desktop: a zero character would end them early.
std::string noZero(std::string s) {
  std::erase(s, '\0');
  return s;
}

std::string localFile(const char* name) {
  return (fs::path(shell().cfg.localDir) / name).string();
}

// Writes a small file of the local folder whole (a temporary file renamed
// over it).
Error writeWhole(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::string tmp = path + ".tmp";
  (void)removeFile(tmp);
  auto made = writeNewFile(tmp, text);
  if (!made) return made.error();
  if (!*made) return Error(format("open %s: file exists", tmp));
  if (Error e = renameReplace(tmp, path)) {
    (void)removeFile(tmp);
    return e;
  }
  return {};
}

void openInBrowser() {
  (void)openWithShell(shell().cfg.url);
}

// Saves the placement when it changed and is worth keeping; false once the
// window is gone.
bool watchWindowState() {
  Shell& s = shell();
  if (!s.mod->windowExists()) return false;
  auto now = s.mod->placement();
  if (!now || *now == s.lastSaved || !placementBigEnough(*now)) return true;
  if (!writeWhole(localFile("window.json"), placementText(*now))) s.lastSaved = *now;
  return true;
}

void startWatch() {
  Shell& s = shell();
  s.lastSaved = s.mod->placement().value_or(SavedWindow{});
  s.mod->every(1000, [] { return watchWindowState(); });
}

// Opens the window on first use, else shows it again with the page, and
// raises it. Window thread.
void showWindowHere() {
  Shell& s = shell();
  if (!s.running || s.creating) return;
  if (!s.windowMade) {
    if (!s.mod->webViewAvailable()) {
      s.mod->messageBox(
          T("Chybí WebKitGTK – Tallox se otevře v prohlížeči.\n(Doinstaluje ho balíček "
            "libwebkit2gtk-4.1-0.)"),
          true);
      openInBrowser();
      return;
    }
    std::optional<SavedWindow> saved;
    if (auto text = readFileBytes(localFile("window.json"))) {
      saved = usablePlacement(*text, s.mod->monitors());
    }
    ScreenRect size = defaultSize(s.mod->dpi(), s.mod->screen());
    if (saved) size = {0, 0, saved->W, saved->H};
    s.creating = true;
    bool made = s.mod->createWindow("Tallox", size.w, size.h, localFile("webkit"));
    s.creating = false;
    if (!made) {
      if (s.quitting) return;
      s.mod->messageBox(
          T("Okno Tallox se nepodařilo otevřít (WebKitGTK) – otevře se v prohlížeči."), true);
      openInBrowser();
      return;
    }
    s.windowMade = true;
    ScreenRect min = minimumSize(s.mod->dpi());
    s.mod->setMinSize(min.w, min.h);
    if (saved) s.mod->applyPlacement(*saved);
    if (s.quitting) return;
    s.mod->navigate(s.cfg.url);
    s.pageLoaded = true;
    s.mod->showWindow();
    startWatch();
  } else if (!s.pageLoaded) {
    s.mod->navigate(s.cfg.url);
    s.mod->showWindow();
    s.pageLoaded = true;
  }
  if (s.mod->iconified()) s.mod->restore();
  s.mod->present();
}

// Hides the window and unloads the page, so that its polling ends while
// nobody looks. Window thread.
void hideWindowHere() {
  Shell& s = shell();
  s.mod->hideWindow();
  s.pageLoaded = false;
  s.mod->navigate("about:blank");
}

}  // namespace

bool openShell(const ShellConfig& config, ShellHooks hooks) {
  Shell& s = shell();
  if (s.mod) return false;
  if (env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty()) return false;
  std::string exe = programPath();
  if (exe.empty()) return false;
  fs::path dir = fs::path(exe).parent_path();
  // a module missing or unloadable (its libraries are not installed): headless
  void* lib = dlopen((dir / "tallox-desktop.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto open = reinterpret_cast<gtk::OpenFn>(dlsym(lib, "tallox_desktop_open"));
  if (!open) return false;
  s.cfg = config;
  s.hooks = std::move(hooks);
  s.moduleHooks.shell = s.hooks;
  s.moduleHooks.shell.activate = [] { showRequest(); };
  s.moduleHooks.shell.command = [](int c) {
    if (shell().hooks.command) shell().hooks.command(c);
  };
  s.moduleHooks.closeRequested = [] {
    Shell& sh = shell();
    if (sh.quitting) return false;
    hideWindowHere();
    return true;
  };
  std::string webview = (dir / "tallox-webview.so").string();
  s.mod = open(&s.moduleHooks, webview.c_str(), noZero(config.tip).c_str());
  if (!s.mod) return false;
  s.uiThread = std::this_thread::get_id();
  s.running = true;
  return true;
}

bool shellRunning() {
  return shell().running.load();
}

void runShell(bool show) {
  Shell& s = shell();
  if (!s.mod) return;
  if (show) showRequest();
  s.mod->run();
  s.running = false;
}

void quitShell() {
  Shell& s = shell();
  if (!s.mod) return;
  // the flag is the window thread's; set it there before the loop ends
  s.mod->post([] { shell().quitting = true; });
  s.mod->quit();
}

void showRequest() {
  Shell& s = shell();
  if (!s.running) return;
  s.mod->post([] { showWindowHere(); });
}

void setTip(const std::string& text) {
  Shell& s = shell();
  if (s.running) s.mod->setTip(noZero(text));
}

void balloon(const std::string& title, const std::string& text, const std::string& action,
             std::function<void()> onAction) {
  Shell& s = shell();
  if (s.running) s.mod->notify(noZero(title), noZero(text), noZero(action), std::move(onAction));
}

Error runOnUI(std::function<void()> task) {
  Shell& s = shell();
  if (!s.running) return Error(T("okno Tallox neběží"));
  if (std::this_thread::get_id() == s.uiThread) {
    task();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  bool posted = s.mod->post([task = std::move(task), done] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (!posted) return Error(T("nelze předat požadavek oknu Tallox"));
  // a loop that ends before the task ran drops it, which ends the wait too
  finished.wait();
  try {
    finished.get();
  } catch (const std::future_error&) {
    return Error(T("okno Tallox neběží"));
  }
  return {};
}

Result<std::string> saveFileDialog(const std::string& title, const std::string& name,
                                   const std::string& typeName, const std::string& pattern,
                                   const std::string& extension) {
  Shell& s = shell();
  std::unique_lock<std::mutex> lock(s.dialogMu, std::try_to_lock);
  if (!lock.owns_lock()) return fail(T("Dialog pro uložení už je otevřený"));
  std::string folder;
  if (auto text = readFileBytes(localFile("last_export_dir.txt"))) {
    std::string dir = trimSpace(*text);
    std::error_code ec;
    if (!dir.empty() && fs::is_directory(dir, ec)) folder = dir;
  }
  gtk::SaveAnswer answer;
  std::string inner;
  Error e = runOnUI([&] {
    try {
      answer = s.mod->saveDialog(title, name, typeName, pattern, folder);
    } catch (const std::exception& ex) {
      inner = format(T("vnitřní chyba dialogu: %v"), ex.what());
    } catch (...) {
      inner = format(T("vnitřní chyba dialogu: %v"), "?");
    }
  });
  if (e) return fail(e);
  if (!inner.empty()) return fail(inner);
  if (answer.notLocal) return fail(T("Vybrané místo není složka na disku"));
  (void)extension;  // the callers add the extension themselves
  if (!answer.path.empty()) {
    (void)writeWhole(localFile("last_export_dir.txt"),
                     fs::path(answer.path).parent_path().string());
  }
  return answer.path;
}

bool openWithDesktop(const std::string& target, bool& handled) {
  Shell& s = shell();
  handled = s.running.load();
  if (!handled) return false;
  return s.mod->openDefault(target);
}

}  // namespace tallox::platform
