// The desktop shell of the real program on a desktop of the test's own: the
// tray icon and its menu (read as a StatusNotifier panel reads it, and as an
// XEmbed icon), notifications, the window with the page, its placement, the
// save dialog of the exports, the browser fallback, and the end of the
// session. Screenshots go to test-output/shell/ for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/format.h"
#include "core/json.h"
#include "core/version.h"
#include "store/store.h"
#include "support/desktop.h"
#include "support/running_app.h"
#include "support/sandbox.h"
#include "support/session_peers.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::Desktop;
using test::HostMenuEntry;
using test::RunningApp;
using test::TempDir;
using test::waitFor;
using test::WinRect;

// The program's window, as opposed to the tray icon (which has the same
// name): the biggest viewable one.
std::optional<unsigned long> appWindow(const Desktop& d) {
  std::optional<unsigned long> best;
  int area = 0;
  for (unsigned long w : d.windows("Tallox", true)) {
    WinRect r = d.geometry(w);
    if (r.w * r.h > area && r.w > 200) {
      area = r.w * r.h;
      best = w;
    }
  }
  return best;
}

std::string stateActive(const RunningApp& app) {
  Json j = app.getJson("/api/state");
  return j.contains("active") && j["active"].is_string() ? j["active"].get<std::string>() : "?";
}

// Posts in the background and keeps the answer.
struct PendingPost {
  PendingPost(const RunningApp& app, const std::string& path, const std::string& body)
      : thread([this, &app, path, body] {
          auto r = app.post(path, body);
          status = r ? r->status : -1;
          answer = r ? r->body : "";
          done = true;
        }) {}
  ~PendingPost() { thread.join(); }
  std::thread thread;
  std::atomic<bool> done{false};
  int status = 0;
  std::string answer;
};

class ShellTest : public ::testing::Test {
 protected:
  void startDesktop(Desktop::Options o) {
    desk = std::make_unique<Desktop>(tmp / "desktop", o);
    ASSERT_EQ(desk->problem(), "");
  }
  std::map<std::string, std::string> env() {
    auto e = desk->env();
    e["TALLOX_HEADLESS"] = "";
    return e;
  }
  std::unique_ptr<RunningApp> start(const std::string& name, std::vector<std::string> args = {},
                                    const std::string& binary = TALLOX_BINARY) {
    auto app = std::make_unique<RunningApp>(tmp / name, env(), args, binary);
    EXPECT_TRUE(app->ok()) << app->problem();
    return app;
  }
  // A second start of the program on the same folders and runtime folder.
  int secondStart(const std::string& name, std::vector<std::string> args) {
    std::map<std::string, std::string> e = env();
    e["TALLOX_DATA"] = (tmp / name / "data").string();
    e["TALLOX_LOCAL"] = (tmp / name / "local").string();
    e["XDG_RUNTIME_DIR"] = (tmp / name / "run").string();
    e["ASAN_OPTIONS"] = "detect_leaks=0";
    args.insert(args.begin(), TALLOX_BINARY);
    return test::runToEnd(args, e, tmp / "second.err", 30000).value_or(-1);
  }
  void shot(const std::string& name) {
    EXPECT_TRUE(desk->screenshot(test::shotDir() / (name + ".png"))) << name;
  }

  TempDir tmp;
  std::unique_ptr<Desktop> desk;
};

// ---------------------------------------------------------------- StatusNotifier

class StatusNotifierShell : public ShellTest {
 protected:
  void SetUp() override {
    startDesktop({});
    host = std::make_unique<test::StatusNotifierHost>(desk->busAddress());
    notes = std::make_unique<test::NotificationServer>(desk->busAddress());
    ASSERT_TRUE(host->ok() && notes->ok());
  }
  // The menu as lines: "-" a separator, "~" before a disabled line, "[x]" or
  // "[ ]" before a check; lines "Počítá od HH:MM" (whether the tracker
  // counts yet depends on the input) are checked and left out.
  std::vector<std::string> menuLines() {
    std::vector<std::string> out;
    for (const HostMenuEntry& e : host->menu()) {
      if (e.separator) {
        out.push_back("-");
        continue;
      }
      if (e.label.rfind("Počítá od ", 0) == 0) {
        EXPECT_TRUE(std::regex_match(e.label, std::regex("Počítá od \\d\\d:\\d\\d"))) << e.label;
        EXPECT_FALSE(e.enabled);
        continue;
      }
      std::string s = e.checkmark ? (e.checked ? "[x] " : "[ ] ") : "";
      out.push_back(s + (e.enabled ? "" : "~") + e.label);
    }
    return out;
  }
  // Waits until the menu shows every line of `want` exactly once (a panel
  // follows the menu's changes as they come). A project's line carries its
  // total after a tab once it has any time ("[x] Alpha\t0,0 h"): a wanted
  // line matches with or without it.
  bool menuHas(const std::vector<std::string>& want) {
    static const std::regex total("\t[0-9][0-9,.]* h");
    auto matches = [](const std::string& line, const std::string& w) {
      return line == w ||
             (line.rfind(w + "\t", 0) == 0 && std::regex_match(line.substr(w.size()), total));
    };
    return waitFor(
        [&] {
          auto l = menuLines();
          for (const std::string& w : want) {
            if (std::count_if(l.begin(), l.end(),
                              [&](const std::string& x) { return matches(x, w); }) != 1)
              return false;
          }
          return true;
        },
        5000);
  }
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  int idOf(const std::string& label) {
    for (const HostMenuEntry& e : host->menu()) {
      if (e.label == label) return e.id;
    }
    return -1;
  }
  // Lines whose figures change with the time, matched by their form.
  static void matchFigures(std::vector<std::string>& lines, const std::string& form) {
    for (std::string& l : lines) {
      if (std::regex_match(l, std::regex(form))) l = form;
    }
  }

  std::unique_ptr<test::StatusNotifierHost> host;
  std::unique_ptr<test::NotificationServer> notes;
};

TEST_F(StatusNotifierShell, MenuFollowsTheModeAndStartsAProject) {
  auto app = start("app", {"--tray"});
  ASSERT_TRUE(host->waitItem(20000)) << app->problem();
  EXPECT_TRUE(fs::exists(host->property("IconName"))) << host->property("IconName");
  const std::string hours = "[0-9][0-9,.]* h";
  const std::string officeTip =
      "Tallox – dnes " + hours + " · týden " + hours + " · měsíc " + hours;
  EXPECT_TRUE(waitFor(
      [&] { return std::regex_match(host->property("Title"), std::regex(officeTip)); }, 5000))
      << host->property("Title");

  const std::string figures = "~Dnes " + hours + "  ·  týden " + hours + "  ·  měsíc " + hours;
  auto lines = menuLines();
  matchFigures(lines, figures);
  const std::vector<std::string> tail = {
      "-",
      "Export PDF – pracovní doba, tento měsíc…",
      "[ ] Spouštět po přihlášení",
      "Otevřít složku s daty",
      "Nahlásit chybu nebo nápad…",
      "-",
      format("~Tallox %s · PC E2E box", kVersion),
      "Konec (přestane počítat)",
  };
  std::vector<std::string> office = {"Otevřít Tallox", "-", figures};
  office.insert(office.end(), tail.begin(), tail.end());
  EXPECT_EQ(lines, office);

  // project mode with one project of the user's
  ASSERT_EQ(app->post("/api/pc", R"({"mode": "projects"})")->status, 200);
  auto saved = app->post("/api/projects/save", R"({"name": "Alpha"})");
  ASSERT_EQ(saved->status, 200) << saved->body;
  const std::string alpha = (*parseJSON(saved->body))["id"].get<std::string>();
  EXPECT_TRUE(
      waitFor([&] { return host->property("Title") == "Tallox – nepočítá (zvol projekt)"; }, 5000))
      << host->property("Title");
  const std::string work = "~Pracovní doba: dnes " + hours + "  ·  měsíc " + hours;
  lines = menuLines();
  matchFigures(lines, work);
  std::vector<std::string> projects = {"Otevřít Tallox",
                                       "-",
                                       "~Nic se nepočítá – zvol projekt:",
                                       "[ ] Práce (Office)",
                                       "[ ] Alpha",
                                       "[x] Nepočítat",
                                       "-",
                                       work};
  projects.insert(projects.end(), tail.begin(), tail.end());
  EXPECT_EQ(lines, projects);

  // choosing the project in the menu starts it; tooltip and menu follow
  ASSERT_TRUE(host->click(idOf("Alpha")));
  EXPECT_TRUE(waitFor([&] { return stateActive(*app) == alpha; }, 5000)) << stateActive(*app);
  const std::string projectTip = "Tallox – Alpha · dnes " + hours + " · celkem " + hours;
  EXPECT_TRUE(waitFor(
      [&] { return std::regex_match(host->property("Title"), std::regex(projectTip)); }, 5000))
      << host->property("Title");
  lines = menuLines();
  EXPECT_TRUE(menuHas({"[x] Alpha", "[ ] Nepočítat", "Export PDF – Alpha…"})) << join(menuLines());

  // "Nepočítat" stops it
  ASSERT_TRUE(host->click(idOf("Nepočítat")));
  EXPECT_TRUE(waitFor([&] { return stateActive(*app).empty(); }, 5000)) << stateActive(*app);

  // the start-at-login check writes the autostart entry
  ASSERT_TRUE(host->click(idOf("Spouštět po přihlášení")));
  fs::path entry = tmp / "desktop" / "xdg-config" / "autostart" / "tallox.desktop";
  EXPECT_TRUE(waitFor([&] { return fs::exists(entry); }, 5000));
  EXPECT_TRUE(menuHas({"[x] Spouštět po přihlášení"})) << join(menuLines());

  // the data folder opens with the desktop's default handler
  ASSERT_TRUE(host->click(idOf("Otevřít složku s daty")));
  EXPECT_TRUE(waitFor([&] { return !desk->opened().empty(); }, 5000));
  if (!desk->opened().empty()) {
    EXPECT_EQ(desk->opened()[0], app->pcFolder().string());
  }

  // "Konec" ends the program: the icon goes and the time is stored
  ASSERT_TRUE(host->click(idOf("Konec (přestane počítat)")));
  EXPECT_EQ(app->program().wait(20000), 0);
  EXPECT_TRUE(host->waitItemGone(5000));
  EXPECT_FALSE(fs::exists(app->pcFolder() / "current.json"));
}

TEST_F(StatusNotifierShell, ResumptionIsOfferedInANotification) {
  std::string alpha;
  {
    auto first = start("app", {"--tray"});
    ASSERT_EQ(first->post("/api/pc", R"({"mode": "projects"})")->status, 200);
    auto saved = first->post("/api/projects/save", R"({"name": "Alpha"})");
    alpha = (*parseJSON(saved->body))["id"].get<std::string>();
    ASSERT_EQ(first->post("/api/project/start", format(R"({"id": %q})", alpha))->status, 200);
    ASSERT_EQ(first->stop(), 0);
  }
  // the next start offers the last project 3 seconds after the icon appears
  auto app = start("app", {"--tray"});
  ASSERT_TRUE(host->waitItem(20000));
  ASSERT_TRUE(waitFor([&] { return !notes->shown().empty(); }, 10000));
  test::ShownNotification n = notes->shown()[0];
  EXPECT_EQ(n.summary, "Tallox – nic se nepočítá");
  EXPECT_EQ(n.body,
            "Pokračovat na projektu „Alpha“? Klikni sem – nebo zvol projekt v nabídce "
            "ikony.");
  ASSERT_EQ(n.actions.size(), 2u);
  EXPECT_EQ(n.actions[1], "Pokračovat");
  EXPECT_EQ(stateActive(*app), "");
  notes->invoke(n.id, n.actions[0]);
  EXPECT_TRUE(waitFor([&] { return stateActive(*app) == alpha; }, 5000)) << stateActive(*app);
}

TEST_F(StatusNotifierShell, TrayExportAsksWhereToSaveAndOpensTheReport) {
  auto app = start("app", {"--tray"});
  ASSERT_TRUE(host->waitItem(20000));
  fs::path out = tmp / "reports";
  fs::create_directories(out);
  ASSERT_TRUE(host->click(idOf("Export PDF – pracovní doba, tento měsíc…")));
  ASSERT_TRUE(waitFor([&] { return !desk->windows("Uložit PDF", true).empty(); }, 15000));
  unsigned long dlg = desk->windows("Uložit PDF", true)[0];
  shot("tray-export-dialog");
  ASSERT_TRUE(desk->xdotool({"windowfocus", "--sync", std::to_string(dlg)}));
  ASSERT_TRUE(desk->xdotool({"key", "ctrl+a"}));
  ASSERT_TRUE(desk->xdotool({"type", "--delay", "10", (out / "month").string()}));
  ASSERT_TRUE(desk->xdotool({"key", "Return"}));
  // saved with the extension, and opened with the desktop's handler
  EXPECT_TRUE(waitFor([&] { return fs::exists(out / "month.pdf"); }, 15000));
  EXPECT_EQ(test::readFile(out / "month.pdf").substr(0, 5), "%PDF-");
  EXPECT_TRUE(waitFor([&] { return !desk->opened().empty(); }, 5000));
  if (!desk->opened().empty()) {
    EXPECT_EQ(desk->opened()[0], (out / "month.pdf").string());
  }
  EXPECT_EQ(test::readFile(app->local() / "last_export_dir.txt"), out.string());
}

// ---------------------------------------------------------------- XEmbed tray

class XEmbedShell : public ShellTest {
 protected:
  void SetUp() override { startDesktop({.xembedTray = true, .notificationDaemon = true}); }
  // The icon in the tray: the small window of the program's name.
  std::optional<WinRect> trayIcon() {
    for (unsigned long w : desk->windows("Tallox", true)) {
      WinRect r = desk->geometry(w);
      if (r.w <= 64 && r.h <= 64) return r;
    }
    return std::nullopt;
  }
  void clickIcon(int button) {
    auto icon = trayIcon();
    ASSERT_TRUE(icon);
    ASSERT_TRUE(
        desk->xdotool({"mousemove", std::to_string(icon->x + icon->w / 2),
                       std::to_string(icon->y + icon->h / 2), "click", std::to_string(button)}));
  }
  static std::string placement(const fs::path& file) {
    auto j = parseJSON(test::readFile(file));
    return j ? dumpJSON(*j, -1) : "";
  }
};

TEST_F(XEmbedShell, IconMenuAndWindow) {
  auto app = start("app");
  ASSERT_TRUE(waitFor([&] { return trayIcon().has_value(); }, 20000)) << app->problem();
  ASSERT_TRUE(waitFor([&] { return appWindow(*desk).has_value(); }, 30000)) << app->problem();
  unsigned long win = *appWindow(*desk);
  // the default size on this 1280 × 800 screen: 9/10 of its width, 85/100 of its height
  EXPECT_EQ(desk->geometry(win).w, 1280 * 9 / 10);
  EXPECT_EQ(desk->geometry(win).h, 800 * 85 / 100);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the page draws
  shot("window");

  // the right button opens the menu
  clickIcon(3);
  ASSERT_TRUE(waitFor(
      [&] {
        for (const WinRect& r : desk->popups()) {
          if (r.h > 200) return true;
        }
        return false;
      },
      5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shot("tray-menu");
  ASSERT_TRUE(desk->xdotool({"key", "Escape"}));

  // the placement follows a resize within a second
  desk->moveResize(win, {40, 30, 900, 650});
  EXPECT_TRUE(waitFor(
      [&] {
        return placement(app->local() / "window.json") ==
               R"({"X":40,"Y":30,"W":900,"H":650,"Max":false})";
      },
      1500))
      << placement(app->local() / "window.json");

  // closing hides the window; the program goes on
  desk->askToClose(win);
  EXPECT_TRUE(waitFor([&] { return !desk->viewable(win); }, 5000));
  EXPECT_EQ(app->get("/api/state")->status, 200);
  // a second start with --tray stays silent, one without raises the window
  EXPECT_EQ(secondStart("app", {"--tray"}), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(desk->viewable(win));
  EXPECT_EQ(secondStart("app", {}), 0);
  EXPECT_TRUE(waitFor([&] { return desk->viewable(win); }, 10000));
  // and so does a left click on the icon
  desk->askToClose(win);
  ASSERT_TRUE(waitFor([&] { return !desk->viewable(win); }, 5000));
  clickIcon(1);
  EXPECT_TRUE(waitFor([&] { return desk->viewable(win); }, 10000));
  EXPECT_EQ(desk->geometry(win), (WinRect{40, 30, 900, 650}));

  // SIGTERM (the session manager) ends it like Quit: the icon goes
  EXPECT_EQ(app->stop(), 0);
  EXPECT_TRUE(waitFor([&] { return !trayIcon(); }, 5000));
}

TEST_F(XEmbedShell, SavedPlacementIsUsedOnlyWhenItFits) {
  const WinRect byDefault{(1280 - 1152) / 2, (800 - 680) / 2, 1152, 680};
  struct Case {
    const char* name;
    const char* file;
    WinRect expect;
  } cases[] = {
      {"fits", R"({"X": 60, "Y": 50, "W": 900, "H": 650, "Max": false})", {60, 50, 900, 650}},
      {"too narrow", R"({"X": 60, "Y": 50, "W": 250, "H": 650, "Max": false})", byDefault},
      {"too low", R"({"X": 60, "Y": 50, "W": 900, "H": 150, "Max": false})", byDefault},
      {"off the screen", R"({"X": 3000, "Y": 50, "W": 900, "H": 650, "Max": false})", byDefault},
      {"damaged", R"({"X": 60, "Y": )", byDefault},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "app" + std::to_string(i++);
    fs::create_directories(tmp / name / "local");
    test::writeFile(tmp / name / "local" / "window.json", c.file);
    auto app = start(name);
    ASSERT_TRUE(waitFor([&] { return appWindow(*desk).has_value(); }, 30000)) << app->problem();
    EXPECT_EQ(desk->geometry(*appWindow(*desk)), c.expect);
    EXPECT_EQ(app->stop(), 0);
    EXPECT_TRUE(waitFor([&] { return !appWindow(*desk); }, 5000));
  }
}

TEST_F(XEmbedShell, PageExportGoesThroughTheSaveDialog) {
  auto app = start("app", {"--tray"});
  ASSERT_TRUE(waitFor([&] { return trayIcon().has_value(); }, 20000));
  fs::path out = tmp / "reports";
  fs::create_directories(out);
  const std::string body =
      R"({"kind": "month", "from": "2026-10", "scope": "this", "withTable": true, "open": true})";
  {
    PendingPost first(*app, "/api/export", body);
    ASSERT_TRUE(waitFor([&] { return !desk->windows("Uložit PDF", true).empty(); }, 15000));
    shot("save-dialog");
    // one dialog at a time
    auto second = app->post("/api/export", body);
    EXPECT_EQ(second->status, 400);
    EXPECT_EQ(*parseJSON(second->body), Json({{"error", "Dialog pro uložení už je otevřený"}}));
    unsigned long dlg = desk->windows("Uložit PDF", true)[0];
    ASSERT_TRUE(desk->xdotool({"windowfocus", "--sync", std::to_string(dlg)}));
    ASSERT_TRUE(desk->xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(desk->xdotool({"type", "--delay", "10", (out / "report.PDF").string()}));
    ASSERT_TRUE(desk->xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([&] { return first.done.load(); }, 15000));
    EXPECT_EQ(first.status, 200) << first.answer;
    auto j = parseJSON(first.answer);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["path"], (out / "report.PDF").string()) << "no second extension";
    EXPECT_EQ((*j)["size"], static_cast<int64_t>(fs::file_size(out / "report.PDF")));
  }
  EXPECT_EQ(test::readFile(app->local() / "last_export_dir.txt"), out.string());
  EXPECT_TRUE(waitFor([&] { return !desk->opened().empty(); }, 5000));

  // cancelling writes nothing
  PendingPost cancelled(*app, "/api/export", body);
  ASSERT_TRUE(waitFor([&] { return !desk->windows("Uložit PDF", true).empty(); }, 15000));
  unsigned long dlg = desk->windows("Uložit PDF", true)[0];
  ASSERT_TRUE(desk->xdotool({"windowfocus", "--sync", std::to_string(dlg)}));
  ASSERT_TRUE(desk->xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitFor([&] { return cancelled.done.load(); }, 15000));
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(*parseJSON(cancelled.answer), Json({{"cancelled", true}}));
}

TEST_F(XEmbedShell, WithoutWebKitThePageOpensInTheBrowser) {
  // the program beside its desktop module, without the web view module
  fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::path built = fs::path(TALLOX_BINARY).parent_path();
  fs::copy_file(TALLOX_BINARY, bin / "tallox");
  fs::copy_file(built / "tallox-desktop.so", bin / "tallox-desktop.so");
  auto app = start("app", {}, (bin / "tallox").string());
  ASSERT_TRUE(waitFor([&] { return !desk->opened().empty(); }, 20000)) << app->problem();
  EXPECT_EQ(desk->opened()[0], format("http://127.0.0.1:%d/#t=%s", app->port(), app->token()));
  // with a warning that says why
  EXPECT_TRUE(waitFor([&] { return !desk->windows("Tallox", true).empty(); }, 5000));
  shot("no-webkit-warning");
  EXPECT_FALSE(appWindow(*desk).has_value() && desk->geometry(*appWindow(*desk)).w >= 1152)
      << "no page window";
  EXPECT_EQ(app->stop(), 0);

  // without the desktop module the program runs headless, as without a display
  fs::remove(bin / "tallox-desktop.so");
  auto headless = start("headless", {}, (bin / "tallox").string());
  EXPECT_EQ(headless->getJson("/api/state")["version"], kVersion);
  EXPECT_FALSE(trayIcon().has_value());
}

TEST_F(XEmbedShell, LostDisplayStoresTheOpenSegment) {
  const int64_t pin = test::pinInstant();
  fs::path pc = tmp / "app" / "data" / "pcs" / "e2e-box";
  fs::create_directories(pc);
  test::writeFile(pc / "current.json", format("{\"start\": %d, \"last\": %d, \"ver\": %q}",
                                              pin - 600, pin - 20, kVersion));
  auto app = start("app", {"--tray"});
  ASSERT_TRUE(waitFor([&] { return trayIcon().has_value(); }, 20000)) << app->problem();
  desk->killDisplay();
  EXPECT_EQ(app->program().wait(20000), 0) << app->problem();
  EXPECT_FALSE(fs::exists(pc / "current.json"));
  setenv("TALLOX_PC", "E2E box", 1);
  auto st = newStore((tmp / "app" / "data").string(), (tmp / "reader").string());
  unsetenv("TALLOX_PC");
  ASSERT_TRUE(st);
  Segs segs = (*st)->Segments("e2e-box", pin - 3600, pin + 3600);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].S, pin - 600);
  EXPECT_GE(segs[0].E, pin);
}

}  // namespace
}  // namespace tallox
