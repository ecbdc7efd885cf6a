#include "app/app.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "api/api.h"
#include "api/server.h"
#include "app/tray.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/version.h"
#include "ha/ha.h"
#include "platform/desktop.h"
#include "platform/idle.h"
#include "platform/lang.h"
#include "platform/memory.h"
#include "platform/power.h"
#include "platform/process.h"
#include "projects/projects.h"
#include "stats/holidays.h"
#include "store/files.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace fs = std::filesystem;

namespace tallox {

namespace {

std::atomic<const App*> published{nullptr};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The parts that start-up makes; they live for the rest of the process.
struct Parts {
  std::unique_ptr<Store> store;
  std::unique_ptr<Tracker> tracker;
  std::unique_ptr<Publisher> publisher;
  std::unique_ptr<platform::SleepWatcher> sleep;
  std::unique_ptr<API> api;
  std::unique_ptr<ApiServer> server;
  std::unique_ptr<App> app;
  std::unique_ptr<Tray> tray;
};

Parts& parts() {
  static Parts* p = new Parts;  // never destroyed: tasks may still use it at exit
  return *p;
}

void logLine(const std::string& text) {
  std::fprintf(stderr, "%s %s\n", logStamp(nowUnix()).c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

const App* theApp() {
  return published.load();
}

std::string dataDir() {
  std::string d = env("TALLOX_DATA");
  if (!d.empty()) return d;
  std::string exe = platform::programPath();
  if (exe.empty()) return "Tallox_data";
  fs::path beside = fsPath(exe).parent_path() / "Tallox_data";
  std::error_code ec;
  if (fs::is_directory(beside, ec) || fs::create_directory(beside, ec)) return pathText(beside);
  // an installed program's folder is not writable: the user's data home
  std::string home = platform::userDataHome();
  if (home.empty()) return pathText(beside);
  return pathText(fsPath(home) / "Tallox");
}

std::string localDir() {
  std::string d = env("TALLOX_LOCAL");
  if (!d.empty()) return d;
  std::string cfg = platform::userConfigHome();
  if (!cfg.empty()) return pathText(fsPath(cfg) / "Tallox");
  return pathText(fsPath(platform::tempDir()) / "Tallox");
}

bool hasTrayFlag(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (asciiLower(args[i]) == "--tray") return true;
  }
  return false;
}

// The session ends (the system shuts down, or the display went away): the
// open segment is stored at once, and the publisher gets at most 2 seconds to
// say goodbye to the broker.
static void sessionEnd() {
  Parts& p = parts();
  if (p.tracker) p.tracker->Stop();
  if (!p.publisher) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done, &pub = *p.publisher] {
    pub.Stop();
    done->set_value();
  }).detach();
  finished.wait_for(std::chrono::seconds(2));
}

void shutdown() {
  Parts& p = parts();
  if (p.tracker) p.tracker->Stop();
  // disconnects from the broker with "offline" and closes the tunnel
  if (p.publisher) p.publisher->Stop();
  if (p.sleep) p.sleep->Stop();
}

int runMain(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // before any thread exists, so that every thread inherits the mask
  platform::blockTerminationSignals();
  platform::tuneAllocator();
  platform::loadTimeZone();
  if (Error e = startTestClock()) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }

  // 1. Single instance: a second start asks the first to show itself (unless
  // started for the tray) and ends before touching any file.
  auto guard = platform::acquireSingleInstance(!hasTrayFlag(args));
  if (!guard) return 0;

  // 2.–3. Folders and store. Until this PC's choice can be read with the
  // store, messages (such as the store's own error) follow TALLOX_LANG or
  // the desktop language.
  setOsLangProbe(&platform::osLangCzech);
  setLang("");
  std::string data = dataDir();
  std::string local = localDir();
  StoreHooks hooks;
  hooks.holidayDir = [](const std::string& dir) { holidayProvider().setDir(dir); };
  hooks.holidayConfigure = [](const std::string& c, const std::string& r) {
    holidayProvider().configure(c, r);
  };
  auto opened = newStore(data, local, hooks);
  if (!opened) {
    platform::msgBox(T("Nelze otevřít data Tallox: ") + opened.error().message());
    return 1;
  }
  Parts& p = parts();
  p.store = std::move(*opened);
  Store& st = *p.store;

  // 4. Fault reports also go to crash.log of the local folder.
  platform::installCrashReport(pathText(fsPath(local) / "crash.log"));

  // 5. Language of this PC: its stored choice, when it has one.
  setLang(st.GetPCSettings().Lang);

  // 6. Tracker, with the store reading its open segment.
  p.tracker = std::make_unique<Tracker>(
      st, [] { return nowUnix(); }, [] { return platform::lastInputTime(); },
      [&st] { return st.ProjectMode(); });
  Tracker& tr = *p.tracker;
  st.setLiveFn([&tr] { return tr.Live(); });
  st.setLiveProjFn([&tr] { return tr.LiveProject(); });
  st.setPendingFn([&tr] { return tr.Pending(); });
  tr.Start();

  // 7. Home Assistant publisher, woken by every change of the tracker; it makes
  // its first cycle on its own.
  p.publisher = std::make_unique<Publisher>(st, tr);
  Publisher& pub = *p.publisher;
  tr.setOnChange([&pub] { pub.Kick(); });
  pub.Start();

  // Sleep and wake-up reach the tracker and the publisher; after the wake-up
  // the publisher reconnects at once.
  p.sleep = std::make_unique<platform::SleepWatcher>(
      [&tr, &pub] {
        tr.Suspend();
        pub.Suspend();
      },
      [&tr, &pub] {
        tr.Resume();
        pub.Kick();
      },
      [] {
        // the program ends with the session, as after SIGTERM
        sessionEnd();
        if (platform::shellRunning()) {
          platform::quitShell();
        } else {
          platform::requestTermination();
        }
      });
  p.sleep->Start();

  // 8.–12. Token, API server on the loopback interface, page URL.
  auto token = newToken();
  if (!token) {
    platform::msgBox(T("Nelze otevřít lokální port: ") + token.error().message());
    return 1;
  }
  p.api =
      std::make_unique<API>(st, tr, ApiLinks{[&pub] { pub.Kick(); }, [] { trayRefresh(); }, &pub});
  p.server = std::make_unique<ApiServer>(*token);
  p.api->Register(*p.server);
  auto port = p.server->Listen(env("TALLOX_PORT"));
  if (!port) {
    // the heartbeat file keeps the open segment for the next start
    platform::msgBox(T("Nelze otevřít lokální port: ") + port.error().message());
    return 1;
  }
  p.server->Serve();

  // 13. Publish the application.
  p.app = std::unique_ptr<App>(new App{st, tr, pub, *p.api, p.server->PageURL()});
  published.store(p.app.get());

  // 14. A project paused by a long gap is offered for resumption.
  API& api = *p.api;
  p.tray = std::make_unique<Tray>(st, tr, api);
  Tray& tray = *p.tray;
  tr.setOnProjPause([&api, &tray](const std::string& id) {
    api.setResumeAsk(id);
    tray.refresh();
    std::thread([&tray] { tray.askResumeBalloon(); }).detach();
  });

  // 15. At start, in project mode, the last project is offered unless the
  // tracker continued its segment.
  PCSettings pcs = st.GetPCSettings();
  if (pcs.Mode == "projects" && !tr.Resumed()) {
    if (auto last = ProjectByID(st, pcs.LastProject); last && !last->Archived) {
      api.setResumeAsk(last->ID);
    }
  }
  const std::string startLine =
      format("Tallox %s: %s  (data %s, PC %s)", kVersion, p.app->url, data, st.pc());

  // 17. On a desktop the tray's loop runs on this thread; it opens the window
  // at once unless started for the tray. SIGTERM and SIGINT (the session
  // manager's way to end it) end the loop as Quit does.
  if (env("TALLOX_HEADLESS").empty()) {
    platform::ShellHooks shellHooks = tray.hooks();
    shellHooks.sessionEnd = [] { sessionEnd(); };
    platform::ShellConfig cfg{local, p.app->url, trayText(st, tr, nowUnix())};
    if (platform::openShell(cfg, std::move(shellHooks))) {
      guard->onShow([] { platform::showRequest(); });
      logLine(startLine);
      std::thread([] {
        platform::waitForTermination();
        platform::quitShell();
      }).detach();
      tray.start();
      platform::runShell(!hasTrayFlag(args));
      shutdown();
      return 0;
    }
  }

  // 16. Without a desktop shell the program serves its page headless and ends
  // on SIGTERM or SIGINT, storing the open segment exactly.
  guard->onShow([] {
    if (const App* a = theApp()) logLine(format("Tallox %s: %s", kVersion, a->url));
  });
  logLine(startLine);
  platform::waitForTermination();
  shutdown();
  return 0;
}

}  // namespace tallox
