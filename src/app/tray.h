#pragma once
// The tray: its tooltip and menu built from current data, the menu's
// commands, the export from the menu and the offer to resume a project.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/desktop.h"

namespace tallox {

class Store;
class Tracker;
class API;
struct ExportReq;

// Commands of the tray menu; a project line is kProjectBase + its position
// among the project lines.
enum TrayCommand : int {
  kOpenWindow = 100,
  kExportMonth = 101,
  kToggleAutostart = 102,
  kOpenDataFolder = 103,
  kQuit = 104,
  kStopCounting = 105,
  kExportProject = 106,
  kFeedback = 107,
  kProjectBase = 1000,
};

// The tooltip at `now`: in project mode the project counted now with its
// time today and in all; otherwise (and for a project the statistics do not
// know) today, the week and the month of this PC.
std::string trayText(Store& st, Tracker& tr, int64_t now);

// The menu at `now`, and the ids of its project lines in their order.
struct TrayMenu {
  std::vector<platform::MenuEntry> entries;
  std::vector<std::string> projects;
};
TrayMenu trayMenu(Store& st, Tracker& tr, int64_t now, bool autostartOn);

// The feedback page: the maker's download page with the program's version and
// language.
std::string feedbackURL(const std::string& lang);

// Asks the tray to recompute its tooltip and menu: a post to the process's
// tray refresh queue (any thread, never waits).
void trayRefresh();

// The shell's part of the application: the hooks of the menu, the tooltip
// task and the notifications. One object for the life of the process.
class Tray {
 public:
  Tray(Store& st, Tracker& tr, API& api);

  // The hooks for platform::openShell.
  platform::ShellHooks hooks();

  // Starts the tooltip task and the offer of a resumption 3 seconds later.
  void start();

  // Asks the tooltip task to recompute the tooltip and menu (any thread,
  // never waits).
  void refresh();

  // Offers the resumption of the project that the API holds, in a
  // notification whose action starts it.
  void askResumeBalloon();

  // Writes a report of the request through the save dialog and opens it;
  // every failure ends in a notification.
  void exportFromTray(const ExportReq& req);

  // A menu command (window thread).
  void command(int cmd);

 private:
  void startProject(const std::string& id, bool notifyFailure);

  Store& st_;
  Tracker& tr_;
  API& api_;
  std::vector<std::string> menuProjects_;  // window thread
  std::string activeAtMenu_;               // window thread
};

}  // namespace tallox
