// The Windows program's desktop side under Wine on a desktop of the test's own
// (Xvfb with an XEmbed tray, where Wine docks the notification-area icons):
// the notice that the built-in window is not available and the page opened in
// the browser instead, the tray icon's menu, and the save dialog of a PDF
// export into a folder whose name is not ASCII. Screenshots for a person to
// look at are left in test-output/windows/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/json.h"
#include "core/version.h"
#include "support/desktop.h"
#include "support/pdf_text.h"
#include "support/program.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::Desktop;
using test::WinRect;

// The folder as the Windows program names it: Wine's drive Z: is /.
std::string winPath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

fs::path shots() {
  fs::path dir = fs::path(TALLOX_TEST_OUTPUT) / "windows";
  fs::create_directories(dir);
  return dir;
}

// The largest viewable window of that name.
std::optional<unsigned long> largest(const Desktop& d, const std::string& name) {
  std::optional<unsigned long> best;
  int area = 0;
  for (unsigned long w : d.windows(name, true)) {
    WinRect r = d.geometry(w);
    if (r.w * r.h > area) {
      area = r.w * r.h;
      best = w;
    }
  }
  return best;
}

class WindowsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(TALLOX_WINDOWS_EXE)) {
      GTEST_SKIP() << TALLOX_WINDOWS_EXE << " is missing: build it with cmake --preset windows && "
                   << "cmake --build --preset windows";
    }
    desk = std::make_unique<Desktop>(tmp.path() / "desktop", Desktop::Options{.xembedTray = true});
    ASSERT_EQ(desk->problem(), "");
    user = tmp.path() / fs::path(u8"Jiří Šťastný");
    fs::create_directories(user / "Dokumenty");
    // a Wine prefix of its own: Wine's tray lives in the prefix's desktop
    // process, which keeps the display it was started with
    start();
  }
  // Starts the program (in a fresh Wine session) and reads its start line.
  void start() {
    stopWine();
    auto env = desk->env();
    env["WINEPREFIX"] = prefix();
    env["WINE_DISPLAY"] = desk->display();
    env["TALLOX_DATA"] = winPath(user / "Tallox");
    env["TALLOX_LOCAL"] = winPath(user / "AppData" / "Local" / "Tallox");
    env["TALLOX_PC"] = "Desk box";
    env["TALLOX_LANG"] = "cs";
    env["TALLOX_HEADLESS"] = "";
    env["TALLOX_TEST_NOW"] = "2026-10-14T12:00:00";
    env["TZ"] = "Europe/Prague";
    env["LANG"] = "C.UTF-8";
    prog = std::make_unique<test::Program>(
        std::vector<std::string>{TALLOX_WINE_RUN, TALLOX_WINDOWS_EXE}, env, tmp.path() / "app.err");
    ASSERT_TRUE(prog->waitForErr(std::string("Tallox ") + kVersion + ": ", 300000))
        << prog->errText();
    std::string line = prog->errText();
    auto at = line.find("http://127.0.0.1:");
    auto t = line.find("/#t=");
    ASSERT_TRUE(at != std::string::npos && t != std::string::npos) << line;
    url = line.substr(at, t + 4 + 32 - at);
    port = std::stoi(line.substr(at + 17, t - at - 17));
    token = line.substr(t + 4, 32);
  }
  void TearDown() override { stop(); }
  void stop() {
    if (prog) {
      prog->signal(SIGTERM);
      prog->wait(10000);
      prog.reset();
    }
    // the prefix's programs end with its server, before the display goes
    stopWine();
  }

  // No WebView2 runtime under Wine: at the start a notice, then, once it is
  // confirmed, the page in the browser.
  void noticeThenBrowser(const std::string& shotName) {
    std::optional<unsigned long> notice;
    ASSERT_TRUE(
        test::waitFor([&] { return (notice = largest(*desk, "Tallox")).has_value(); }, 60000))
        << "no notice window";
    WinRect n = desk->geometry(*notice);
    EXPECT_GT(n.w, 200) << "the notice is a dialog with its text";
    if (!shotName.empty()) shot(shotName);
    const size_t before = countOpened();
    // its OK button
    EXPECT_TRUE(desk->xdotool({"mousemove", std::to_string(n.x + n.w / 2),
                               std::to_string(n.y + n.h - 22), "click", "1"}));
    ASSERT_TRUE(test::waitFor([&] { return countOpened() > before; }, 30000))
        << "the page was not handed to the browser; opened: " << desk->opened().size();
  }
  size_t countOpened() const {
    size_t n = 0;
    for (const std::string& o : desk->opened()) n += o == url;
    return n;
  }

  // Right-clicks the tray icon until its menu shows; the menu, or nothing.
  std::optional<WinRect> trayMenu(size_t popupsBefore) {
    auto panel = desk->windows("panel", true);
    if (panel.empty()) return std::nullopt;
    std::vector<WinRect> menus;
    for (int attempt = 0; attempt < 4; ++attempt) {
      WinRect tray = desk->geometry(panel.front());
      EXPECT_TRUE(desk->xdotool({"mousemove", std::to_string(tray.x + tray.w / 2),
                                 std::to_string(tray.y + tray.h / 2), "click", "3"}));
      if (test::waitFor(
              [&] {
                menus = desk->popups();
                return menus.size() > popupsBefore;
              },
              3000)) {
        return menus.back();
      }
    }
    return std::nullopt;
  }
  static std::string prefix() {
    const char* cache = std::getenv("WIN_CACHE");
    const char* home = std::getenv("HOME");
    fs::path base = cache && *cache ? fs::path(cache)
                                    : fs::path(home ? home : "/tmp") / ".cache" / "tallox-win";
    return (base / "wine-prefix-desktop").string();
  }
  void stopWine() {
    (void)test::runToEnd({TALLOX_WINE_RUN, "--stop"}, {{"WINEPREFIX", prefix()}},
                         tmp.path() / "stop.err", 30000);
  }
  void shot(const std::string& name) {
    EXPECT_TRUE(desk->screenshot(shots() / (name + ".png"))) << name;
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_default_headers({{"X-Token", token}});
    c.set_read_timeout(120, 0);
    return c;
  }

  test::TempDir tmp;
  std::unique_ptr<Desktop> desk;
  std::unique_ptr<test::Program> prog;
  fs::path user;
  std::string url, token;
  int port = 0;
};

TEST_F(WindowsDesktop, WindowFallbackTrayMenuAndSaveDialog) {
  // 1. No WebView2 runtime under Wine: a notice, then the page in the browser.
  noticeThenBrowser("window-fallback-notice");
  if (HasFatalFailure()) return;

  // 2. The tray icon, docked in the XEmbed tray, opens its menu on a right
  //    click. Now and then Wine docks an icon into the tray without ever
  //    showing it (the tray keeps an empty grey slot, and clicks reach no
  //    one); the program is then started again and its icon docks anew.
  ASSERT_FALSE(desk->windows("panel", true).empty()) << "no tray";
  const auto before = desk->popups().size();
  std::optional<WinRect> menu;
  for (int run = 0; run < 5 && !menu; ++run) {
    if (run > 0) {
      shot("tray-icon-not-shown-" + std::to_string(run));
      stop();
      start();
      if (HasFatalFailure()) return;
      noticeThenBrowser("");
      if (HasFatalFailure()) return;
    }
    menu = trayMenu(before);
  }
  if (!menu) shot("tray-no-menu");
  ASSERT_TRUE(menu) << "no menu";
  EXPECT_GT(menu->h, 100) << "a menu of several items";
  EXPECT_GT(menu->w, 150);
  shot("tray-menu");
  EXPECT_TRUE(desk->xdotool({"key", "Escape"}));
  if (!test::waitFor([&] { return desk->popups().size() <= before; }, 5000)) {
    // a click beside the menu closes it as well
    EXPECT_TRUE(desk->xdotool({"mousemove", "5", "700", "click", "1"}));
    EXPECT_TRUE(test::waitFor([&] { return desk->popups().size() <= before; }, 5000));
  }

  // 3. A PDF export opens the save dialog; a name typed into it in a folder of
  //    a Czech user's name is where the PDF goes.
  std::atomic<bool> done{false};
  int status = 0;
  std::string answer;
  std::thread post([&] {
    auto r = client().Post("/api/export", R"({"kind":"month","from":"2026-10","scope":"this"})",
                           "application/json");
    status = r ? r->status : -1;
    answer = r ? r->body : "";
    done = true;
  });
  // the request waits for the dialog: a failure ends it with the program
  struct Join {
    std::thread& t;
    test::Program& p;
    std::atomic<bool>& done;
    ~Join() {
      if (!done) p.signal(SIGKILL);
      t.join();
    }
  } join{post, *prog, done};
  std::optional<unsigned long> dialog;
  ASSERT_TRUE(
      test::waitFor([&] { return (dialog = largest(*desk, "Uložit PDF")).has_value(); }, 60000))
      << "no save dialog";
  // the dialog fills its folder view before it takes keys
  test::waitFor([] { return false; }, 1500);
  shot("save-dialog");
  const fs::path target = user / "Dokumenty" / "Říjen 2026.pdf";
  // the name field, beside the file type at the dialog's foot, holds the
  // offered name
  WinRect d = desk->geometry(*dialog);
  EXPECT_TRUE(desk->xdotool({"mousemove", std::to_string(d.x + d.w * 55 / 100),
                             std::to_string(d.y + d.h - 43), "click", "1"}));
  // pasted: keys typed for letters that the keyboard lacks get lost while
  // Wine rereads the changed keyboard map
  test::writeFile(tmp.path() / "clip.txt", winPath(target));
  EXPECT_EQ(test::runToEnd({"/usr/bin/xclip", "-display", desk->display(), "-selection",
                            "clipboard", "-i", (tmp.path() / "clip.txt").string()},
                           desk->env(), tmp.path() / "xclip.log", 10000),
            0);
  EXPECT_TRUE(desk->xdotool({"key", "ctrl+a"}));
  EXPECT_TRUE(desk->xdotool({"key", "ctrl+v"}));
  // the paste lands when Wine has fetched the clipboard
  test::waitFor([] { return false; }, 1000);
  shot("save-dialog-name-chosen");
  EXPECT_TRUE(desk->xdotool({"key", "Return"}));
  if (!test::waitFor([&] { return done.load(); }, 60000)) {
    shot("save-dialog-no-answer");
    FAIL() << "no answer";
  }
  ASSERT_EQ(status, 200) << answer;
  auto j = parseJSON(answer);
  ASSERT_TRUE(j) << answer;
  EXPECT_EQ((*j)["path"], winPath(target)) << answer;
  ASSERT_TRUE(fs::exists(target)) << answer;
  EXPECT_EQ(test::readFile(target).substr(0, 5), "%PDF-");
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(target)), (*j)["size"].get<int64_t>());
  if (test::havePoppler()) {
    test::PdfFile pdf{target};
    EXPECT_NE(pdf.text().find("2026"), std::string::npos) << pdf.text();
  }
}

}  // namespace
}  // namespace tallox
