/*
 * Builds the tray tooltip text and the tray menu from the store's summary and the tracker's state,
 * and carries out the commands chosen in the menu. The shell calls the hooks from Tray::hooks: the
 * menu hook rebuilds the menu and stores its project ids in menuProjects_, and the command hook
 * turns the chosen number back into an action or a position in that list. Project starts, PDF
 * exports and the resume balloon run on detached threads, which print escaped exceptions to
 * stderr. Tray::start runs the tooltip loop, which redraws every minute, or sooner when
 * trayRefresh posts to the shared queue.
 */
#include "app/tray.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "api/api.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/names.h"
#include "core/signal_queue.h"
#include "core/utf8.h"
#include "core/version.h"
#include "platform/shell.h"
#include "projects/projects.h"
#include "report/pdf.h"
#include "stats/summary.h"
#include "store/files.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox {

namespace {

// The tray refresh queue of the process: any part posts without waiting, the
// tooltip task takes it.
SignalQueue& refreshQueue() {
  // The queue is never freed, so detached tasks still waiting on it at exit never touch a
  // destroyed object.
  static SignalQueue* q = new SignalQueue;
  return *q;
}

std::string clockOf(int64_t t) {
  LocalTime lt = localTime(t);
  // The time is zero-padded, so 9:05 becomes "09:05".
  return format("%02d:%02d", lt.hour, lt.minute);
}

platform::MenuEntry item(std::string text, int command) {
  platform::MenuEntry e;
  e.text = std::move(text);
  e.command = command;
  return e;
}

platform::MenuEntry label(std::string text) {
  platform::MenuEntry e;
  e.text = std::move(text);
  e.enabled = false;
  return e;
}

platform::MenuEntry separator() {
  platform::MenuEntry e;
  e.separator = true;
  return e;
}

platform::MenuEntry check(std::string text, int command, bool checked) {
  platform::MenuEntry e = item(std::move(text), command);
  e.checkable = true;
  e.checked = checked;
  return e;
}

// Every thread the tray starts reports what escapes it instead of ending the
// program.
template <class F>
void detached(F fn) {
  // The callable is moved into the thread. mutable lets a non-const call operator run.
  std::thread([fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tallox: tray task: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tallox: tray task failed\n");
    }
  }).detach();
}

}  // namespace

std::string trayText(Store& st, Tracker& tr, int64_t now) {
  Summary sum = summarize(st, "this", now);
  // With no active project the text asks the user to choose one. If the active id is missing from
  // the stats, the office-hours text below is used instead.
  if (st.ProjectMode()) {
    std::string active = tr.Active();
    if (active.empty()) return T("Tallox – nepočítá (zvol projekt)");
    for (const ProjectStat& p : ProjectStats(st, now, active)) {
      if (p.ID == active) {
        return format(T("Tallox – %s · dnes %s · celkem %s"), p.Name, fmtHours(p.TodaySecs),
                      fmtHours(p.TotalSecs));
      }
    }
  }
  return format(T("Tallox – dnes %s · týden %s · měsíc %s"), fmtHours(sum.Today),
                fmtHours(sum.Week), fmtHours(sum.Month));
}

TrayMenu trayMenu(Store& st, Tracker& tr, int64_t now, bool autostartOn) {
  TrayMenu m;
  auto& out = m.entries;
  platform::MenuEntry open = item(T("Otevřít Tallox"), kOpenWindow);
  open.isDefault = true;
  out.push_back(open);
  out.push_back(separator());
  Summary sum = summarize(st, "this", now);
  std::optional<int64_t> running = tr.Running();
  const bool projectMode = st.ProjectMode();
  std::string active = projectMode ? tr.Active() : "";
  std::string activeName;
  if (projectMode) {
    // "Counting since" is shown only when a project is active and a segment is running. An active
    // project without a running segment gets no label.
    if (!active.empty() && running) {
      out.push_back(label(format(T("Počítá od %s"), clockOf(*running))));
    } else if (active.empty()) {
      out.push_back(label(T("Nic se nepočítá – zvol projekt:")));
    }
    for (const ProjectStat& p : ProjectStats(st, now, active)) {
      if (p.ID == active) activeName = p.Name;
      // An archived project still supplies activeName, but it gets no menu entry and no index.
      if (p.Archived) continue;
      std::string text = p.Name;
      if (p.TotalSecs > 0) {
        text += '\t';
        text += fmtHours(p.TotalSecs);
      }
      // The command number is kProjectBase plus the index the id gets in m.projects on the next
      // line. For example, the third shown project is kProjectBase + 2.
      out.push_back(
          check(text, kProjectBase + static_cast<int>(m.projects.size()), p.ID == active));
      m.projects.push_back(p.ID);
    }
    // This entry is checked when no project is active. Choosing it starts the empty project id.
    out.push_back(check(T("Nepočítat"), kStopCounting, active.empty()));
    out.push_back(separator());
    out.push_back(label(format(T("Pracovní doba: dnes %s  ·  měsíc %s"), fmtHours(sum.Today),
                               fmtHours(sum.Month))));
  } else {
    out.push_back(label(format(T("Dnes %s  ·  týden %s  ·  měsíc %s"), fmtHours(sum.Today),
                               fmtHours(sum.Week), fmtHours(sum.Month))));
    if (running) out.push_back(label(format(T("Počítá od %s"), clockOf(*running))));
  }
  out.push_back(separator());
  // A project export is offered only for an active project other than "office". If the stats did
  // not name it, the name comes from ProjectByID.
  if (projectMode && !active.empty() && active != "office") {
    if (activeName.empty()) {
      if (auto p = ProjectByID(st, active)) activeName = p->Name;
    }
    out.push_back(item(format(T("Export PDF – %s…"), activeName), kExportProject));
  }
  out.push_back(item(T("Export PDF – pracovní doba, tento měsíc…"), kExportMonth));
  out.push_back(check(T("Spouštět po přihlášení"), kToggleAutostart, autostartOn));
  out.push_back(item(T("Otevřít složku s daty"), kOpenDataFolder));
  out.push_back(item(T("Nahlásit chybu nebo nápad…"), kFeedback));
  out.push_back(separator());
  out.push_back(label(format("Tallox %s · PC %s", kVersion, st.pcName())));
  out.push_back(item(T("Konec (přestane počítat)"), kQuit));
  return m;
}

std::string feedbackURL(const std::string& lang) {
  return format("%s/download?fb=tallox&v=%s&lang=%s#tallox", TALLOX_MAKER_SITE, kVersion, lang);
}

Tray::Tray(Store& st, Tracker& tr, API& api) : st_(st), tr_(tr), api_(api) {}

platform::ShellHooks Tray::hooks() {
  platform::ShellHooks h;
  h.menu = [this] {
    TrayMenu m = trayMenu(st_, tr_, nowUnix(), platform::autostartState().on);
    // The list is replaced each time the menu is built, so command numbers always refer to the
    // menu last shown.
    menuProjects_ = m.projects;
    return m.entries;
  };
  h.command = [this](int cmd) { command(cmd); };
  return h;
}

void Tray::start() {
  detached([this] {
    // The loop ends once the shell stops. This is checked after each wait of up to 60 seconds or
    // until a post arrives.
    while (platform::shellRunning()) {
      platform::setTip(trayText(st_, tr_, nowUnix()));
      refreshQueue().waitFor(std::chrono::seconds(60));
    }
  });
  detached([this] {
    // An offer made at start-up is shown once, 3 seconds after the tray starts.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    askResumeBalloon();
  });
}

void trayRefresh() {
  refreshQueue().post();
}

void Tray::refresh() {
  trayRefresh();
}

void Tray::askResumeBalloon() {
  std::string id = api_.ResumeAsk();
  if (id.empty()) return;
  auto p = ProjectByID(st_, id);
  if (!p) return;
  platform::balloon(T("Tallox – nic se nepočítá"),
                    format(T("Pokračovat na projektu „%s“? Klikni sem – nebo zvol projekt v "
                             "nabídce ikony."),
                           p->Name),
                    T("Pokračovat"), [this] {
                      detached([this] {
                        // The offer is read again at click time, so one cleared in the meantime
                        // starts nothing.
                        std::string offered = api_.ResumeAsk();
                        if (offered.empty()) return;
                        (void)api_.StartProject(offered);
                        refresh();
                      });
                    });
}

void Tray::exportFromTray(const ExportReq& req) {
  const std::string title = T("Tallox – export");
  std::string pdf;
  // The PDF is built in memory first. If that fails, a balloon reports it before any dialog opens.
  auto name = writePDF(st_, pdf, req);
  if (!name) {
    platform::balloon(title, name.error().message());
    return;
  }
  auto path =
      platform::saveFileDialog(T("Uložit PDF"), *name, T("PDF dokument (*.pdf)"), "*.pdf", "pdf");
  if (!path) {
    platform::balloon(title, path.error().message());
    return;
  }
  // An empty path ends quietly, with nothing written.
  if (path->empty()) return;
  std::string target = withPdfExtension(*path);
  // The file is written atomically under a ".pdf" name and then opened with the shell. The result
  // of the open is ignored.
  if (Error e = writeFileAtomic(target, pdf)) {
    platform::balloon(title, T("PDF nejde uložit: ") + e.message());
    return;
  }
  (void)platform::openWithShell(target);
}

void Tray::startProject(const std::string& id, bool notifyFailure) {
  detached([this, id, notifyFailure] {
    Error e = api_.StartProject(id);
    // The balloon appears only when notifyFailure is set. The tooltip is refreshed either way.
    if (e && notifyFailure) platform::balloon("Tallox", e.message());
    refresh();
  });
}

void Tray::command(int cmd) {
  switch (cmd) {
    case kOpenWindow:
      platform::showRequest();
      return;
    case kExportMonth: {
      // The export covers the current month of this PC, with its table.
      ExportReq req;
      req.Kind = "month";
      req.From = monthKeyOf(nowUnix());
      req.Scope = "this";
      req.WithTable = true;
      detached([this, req] { exportFromTray(req); });
      return;
    }
    case kToggleAutostart:
      (void)platform::setAutostart(!platform::autostartState().on);
      return;
    case kOpenDataFolder:
      if (auto dir = st_.pcDir(st_.pc()); dir && !dir->empty()) {
        (void)platform::openWithShell(*dir);
      }
      return;
    case kQuit:
      platform::quitShell();
      return;
    case kStopCounting:
      startProject("", false);
      return;
    case kExportProject: {
      ExportReq req;
      req.Kind = "all";
      req.WithTable = true;
      req.Project = tr_.Active();
      // With no active project the command does nothing.
      if (req.Project.empty()) return;
      detached([this, req] { exportFromTray(req); });
      return;
    }
    case kFeedback:
      (void)platform::openWithShell(feedbackURL(langUsed()));
      return;
    default:
      break;
  }
  // Any other number is a position in menuProjects_. A number outside the list is ignored.
  int index = cmd - kProjectBase;
  if (index >= 0 && static_cast<size_t>(index) < menuProjects_.size()) {
    startProject(menuProjects_[index], true);
  }
}

}  // namespace tallox
