#pragma once
// The desktop shell: the tray icon with its menu and notifications, the window
// that shows the page, the save dialog and the window thread that runs them.
//
// On Linux the shell is GTK with a StatusNotifier (AppIndicator) icon that
// falls back to an XEmbed icon, libnotify notifications and a WebKitGTK
// window. These libraries are loaded only when a display is there, so the
// program runs headless where they are missing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tallox::platform {

// One line of the tray menu.
struct MenuEntry {
  bool separator = false;
  std::string text;     // a tab separates the name from a figure shown right-aligned
  int command = 0;      // reported when chosen
  bool enabled = true;  // a disabled line is greyed and does nothing
  bool checkable = false;
  bool checked = false;
  bool isDefault = false;  // the menu's default item, shown bold

  bool operator==(const MenuEntry&) const = default;
};

// What the shell asks of the program. Every hook runs on the window thread.
struct ShellHooks {
  // The menu, built anew from current data at every opening.
  std::function<std::vector<MenuEntry>()> menu;
  // A menu line was chosen.
  std::function<void(int command)> command;
  // A left click on the icon (the show request of a second start goes the
  // same way, see showRequest).
  std::function<void()> activate;
  // The desktop session is ending (the display went away): runs before the
  // process ends.
  std::function<void()> sessionEnd;
};

// What the shell needs to know of the program.
struct ShellConfig {
  std::string localDir;  // window.json, last_export_dir.txt, the page's browser data
  std::string url;       // the page URL with the access token
  std::string tip;       // the first tooltip
};

// Loads the desktop libraries and connects to the display. False, quietly,
// when there is no display or a library is missing: the program then runs
// headless. Call once, on the thread that will run the loop.
bool openShell(const ShellConfig& config, ShellHooks hooks);

// Whether the shell runs (openShell succeeded and the loop has not ended).
bool shellRunning();

// Runs the window thread's loop until quitShell; opens the window at once when
// `show`. Returns when the loop ends; the icon is then gone.
void runShell(bool show);

// Ends the loop (any thread). Windows and dialogs close with it.
void quitShell();

// Opens or raises the window at the next turn of the loop (any thread); the
// left click and the show request of a second start. Ignored while the
// window is being created.
void showRequest();

// The tooltip of the icon (any thread). Where the desktop shows no tooltip
// the indicator's title carries it.
void setTip(const std::string& text);

// A notification with the information icon (any thread). With an action
// label the notification offers that action, and `onAction` runs on the
// window thread when the user takes it. Without a notification service
// nothing is shown.
void balloon(const std::string& title, const std::string& text, const std::string& action = "",
             std::function<void()> onAction = {});

// Runs the task on the window thread and waits until it has finished (on the
// window thread itself it runs at once). Errors: "okno Tallox neběží" when
// the shell does not run; "nelze předat požadavek oknu Tallox" when the task
// cannot be handed over.
Error runOnUI(std::function<void()> task);

// Asks for a file to save: GTK's file chooser on the window thread, starting
// in the folder of the previous choice (last_export_dir.txt of the local
// folder) with `name` suggested. Any thread but the window thread. Returns
// the chosen path, or "" when the user cancelled. Errors: "Dialog pro uložení
// už je otevřený" while another save dialog is open; those of runOnUI;
// "Vybrané místo není složka na disku" for a place outside the file system.
// After a choice its folder is written to last_export_dir.txt.
Result<std::string> saveFileDialog(const std::string& title, const std::string& name,
                                   const std::string& typeName, const std::string& pattern,
                                   const std::string& extension);

}  // namespace tallox::platform
