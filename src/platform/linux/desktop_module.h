#pragma once
// The interface between the program and its desktop module (tallox-desktop.so,
// GTK), which the program loads at run time so that it runs headless where the
// desktop libraries are missing. Both sides are built together by the same
// compiler; the module links none of the program's libraries, so everything it
// needs (texts, paths) comes through here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/window_state.h"

namespace tallox::platform::gtk {

// The answer of the file chooser.
struct SaveAnswer {
  std::string path;       // the chosen file; "" when cancelled or failed
  bool notLocal = false;  // the user chose a place outside the file system
};

// What the module calls back; every hook runs on the window thread.
struct ModuleHooks {
  ShellHooks shell;
  // The user asks to close the window: true when handled (the window hides).
  std::function<bool()> closeRequested;
};

class Module {
 public:
  virtual ~Module() = default;

  // --- any thread
  // Queues a task for the window thread; false when the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  virtual void quit() = 0;
  virtual void setTip(const std::string& text) = 0;
  virtual void notify(const std::string& title, const std::string& text, const std::string& action,
                      std::function<void()> onAction) = 0;
  // Opens a file (absolute path) or a link with the desktop's default
  // handler; false when none takes it.
  virtual bool openDefault(const std::string& target) = 0;

  // --- window thread
  // Runs the loop until quit. The icon is shown while it runs.
  virtual void run() = 0;
  // Calls fn every `ms` milliseconds on the window thread until it returns
  // false.
  virtual void every(int ms, std::function<bool()> fn) = 0;
  // The screen and its monitors.
  virtual int dpi() = 0;
  virtual ScreenRect screen() = 0;
  virtual std::vector<ScreenRect> monitors() = 0;
  // Whether the web view module (WebKitGTK) could be loaded.
  virtual bool webViewAvailable() = 0;
  // Creates the window with the web view, centred and hidden; false on
  // failure. `dataDir` keeps the web view's own data.
  virtual bool createWindow(const std::string& title, int w, int h, const std::string& dataDir) = 0;
  virtual bool windowExists() = 0;
  virtual void setMinSize(int w, int h) = 0;
  virtual void applyPlacement(const SavedWindow& w) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void showWindow() = 0;
  virtual void hideWindow() = 0;
  virtual bool iconified() = 0;
  virtual void restore() = 0;
  virtual void present() = 0;
  // The restored rectangle and whether the window is maximised; nullopt while
  // it is minimised or hidden.
  virtual std::optional<SavedWindow> placement() = 0;
  // Runs a modal file chooser for saving.
  virtual SaveAnswer saveDialog(const std::string& title, const std::string& name,
                                const std::string& typeName, const std::string& pattern,
                                const std::string& folder) = 0;
  // A modal message box with the warning (or error) icon.
  virtual void messageBox(const std::string& text, bool warning) = 0;
};

// The module's entry point, "tallox_desktop_open": connects to the display;
// nullptr when that fails. `webviewModule` is the path of the web view module.
using OpenFn = Module* (*)(const ModuleHooks* hooks, const char* webviewModule, const char* tip);

}  // namespace tallox::platform::gtk
