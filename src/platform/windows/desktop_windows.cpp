// The desktop shell on Windows: a hidden top-level window of the class
// "TalloxTrayWnd" that owns the notification-area icon (Shell_NotifyIconW)
// and receives its mouse messages, the show request of a second start, the
// session end and the tasks of other threads; its message loop is the
// program's only one. The page opens in the default browser: no WebView2 SDK
// is available to this build, so every show request takes the fallback of a
// missing runtime. The save dialog is the system's IFileSaveDialog.
#include "platform/windows/win_util.h"
// after windows.h
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/format.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "platform/desktop.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace tallox::platform {

namespace {

constexpr UINT kIconMessage = WM_APP + 21;
constexpr UINT kRunTasks = WM_APP + 22;
constexpr UINT kShowRequest = WM_APP + 23;
constexpr UINT kQuit = WM_APP + 24;  // quitShell from any thread
constexpr UINT kIconId = 1;
// Retries adding the icon while the notification area is not there yet (at
// log-in the program may start before the shell has made it).
constexpr UINT_PTR kTrayRetryTimer = 1;
constexpr UINT kTrayRetryMs = 1000;
const wchar_t kClass[] = L"TalloxTrayWnd";

struct Shell {
  ShellConfig config;
  ShellHooks hooks;
  std::atomic<HWND> wnd{nullptr};
  DWORD thread = 0;
  HICON icon = nullptr;
  UINT taskbarCreated = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> quitting{false};
  std::atomic<bool> showPending{false};

  std::mutex tasksMu;
  std::vector<std::function<void()>> tasks;

  std::mutex balloonMu;
  std::function<void()> balloonAction;

  std::mutex dialogMu;  // held while a save dialog is open; only ever tried
};

Shell& shell() {
  static Shell* s = new Shell;  // lives as long as tasks may use it
  return *s;
}

// A text for a fixed field of the notify-icon record: at most `units` - 1
// UTF-16 units, cut at a zero character, which would end the text early.
template <size_t N>
void putText(wchar_t (&field)[N], const std::string& text, size_t maxUnits) {
  std::wstring w = win::wide(text);
  size_t zero = w.find(L'\0');
  if (zero != std::wstring::npos) w.resize(zero);
  if (w.size() > maxUnits) w.resize(maxUnits);
  if (w.size() > N - 1) w.resize(N - 1);
  std::copy(w.begin(), w.end(), field);
  field[w.size()] = L'\0';
}

NOTIFYICONDATAW iconData(UINT flags) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = shell().wnd;
  d.uID = kIconId;
  d.uFlags = flags;
  return d;
}

// Adds the icon; while the notification area refuses it, tries again every
// second. A shell that is busy may refuse an add it then carries out: an icon
// that can be modified counts as added.
void addTray() {
  Shell& s = shell();
  NOTIFYICONDATAW d = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  d.uCallbackMessage = kIconMessage;
  d.hIcon = s.icon;
  putText(d.szTip, s.config.tip.empty() ? "Tallox" : s.config.tip, 126);
  if (Shell_NotifyIconW(NIM_ADD, &d) || Shell_NotifyIconW(NIM_MODIFY, &d)) {
    KillTimer(s.wnd, kTrayRetryTimer);
    return;
  }
  SetTimer(s.wnd, kTrayRetryTimer, kTrayRetryMs, nullptr);
}

void removeTray() {
  NOTIFYICONDATAW d = iconData(0);
  Shell_NotifyIconW(NIM_DELETE, &d);
}

void showWindowHere() {
  // no WebView2 control in this build: the runtime counts as missing, and
  // the page opens in the default browser at every show request
  std::wstring text =
      win::wide(T("Chybí Microsoft Edge WebView2 Runtime – Tallox se otevře v prohlížeči.\n"
                  "(Ve Windows 11 je vždy, do Windows 10 jde doinstalovat.)"));
  MessageBoxW(nullptr, text.c_str(), L"Tallox", MB_ICONWARNING);
  (void)openWithShell(shell().config.url);
}

void showMenu() {
  Shell& s = shell();
  if (!s.hooks.menu) return;
  std::vector<MenuEntry> entries = s.hooks.menu();
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const MenuEntry& e : entries) {
    if (e.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (!e.enabled) flags |= MF_GRAYED;
    if (e.checkable && e.checked) flags |= MF_CHECKED;
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(e.command), win::wide(e.text).c_str());
    if (e.isDefault) SetMenuDefaultItem(menu, static_cast<UINT>(e.command), FALSE);
  }
  POINT pt{};
  GetCursorPos(&pt);
  SetForegroundWindow(s.wnd);
  int cmd = TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD, pt.x, pt.y, 0,
                           s.wnd, nullptr);
  PostMessageW(s.wnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (cmd != 0 && s.hooks.command) s.hooks.command(cmd);
}

void runTasks() {
  Shell& s = shell();
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lk(s.tasksMu);
    batch.swap(s.tasks);
  }
  for (auto& t : batch) t();
}

void leftClick() {
  Shell& s = shell();
  if (s.hooks.activate) {
    s.hooks.activate();
  } else {
    showRequest();
  }
}

LRESULT CALLBACK trayProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Shell& s = shell();
  try {
    switch (msg) {
      case kIconMessage:
        switch (LOWORD(lp)) {
          case WM_RBUTTONUP:
          case WM_CONTEXTMENU:
            showMenu();
            break;
          case WM_LBUTTONUP:
          case WM_LBUTTONDBLCLK:
            leftClick();
            break;
          case NIN_BALLOONUSERCLICK: {
            std::function<void()> action;
            {
              std::lock_guard lk(s.balloonMu);
              action = s.balloonAction;
            }
            if (action) action();
            break;
          }
          default:
            break;
        }
        return 0;
      case kRunTasks:
        runTasks();
        return 0;
      case kShowRequest:
        leftClick();
        return 0;
      case kQuit:
        s.quitting = true;
        PostQuitMessage(0);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wp) {
          if (s.hooks.sessionEnd) s.hooks.sessionEnd();
          s.quitting = true;
          PostQuitMessage(0);
        }
        return 0;
      case WM_TIMER:
        if (wp == kTrayRetryTimer) addTray();
        return 0;
      case WM_POWERBROADCAST:
        // sleep and wake-up reach the program through its sleep watcher
        return TRUE;
      default:
        if (s.taskbarCreated != 0 && msg == s.taskbarCreated) {
          addTray();  // Explorer restarted
          return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }
  } catch (...) {
    // a hook that throws must not take the window thread down
    return 0;
  }
}

// A file of a folder, joined with the separator of Windows.
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

// The folder of the previous choice, when it still exists.
std::wstring lastExportDir() {
  auto text = readFileBytes(joinPath(shell().config.localDir, "last_export_dir.txt"));
  if (!text) return {};
  std::string dir = trimSpace(*text);
  if (dir.empty()) return {};
  DWORD attr = GetFileAttributesW(win::wide(dir).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return win::wide(dir);
}

}  // namespace

bool openShell(const ShellConfig& config, ShellHooks hooks) {
  Shell& s = shell();
  s.config = config;
  s.hooks = std::move(hooks);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = trayProc;
  wc.hInstance = inst;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  // a real top-level window, hidden: a second start finds it by its class
  HWND h = CreateWindowExW(0, kClass, L"Tallox", 0, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
  if (!h) return false;  // no desktop: the program runs headless
  s.wnd = h;
  s.thread = GetCurrentThreadId();
  s.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  s.icon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, cx, cy, 0));
  if (!s.icon) {
    s.icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(32512), IMAGE_ICON, cx, cy,
                                           LR_SHARED));  // IDI_APPLICATION
  }
  addTray();
  s.running = true;
  return true;
}

bool shellRunning() {
  return shell().running;
}

void runShell(bool show) {
  Shell& s = shell();
  if (show) s.showPending = true;
  while (!s.quitting) {
    if (s.showPending.exchange(false)) {
      showWindowHere();
      continue;
    }
    MSG m;
    if (GetMessageW(&m, nullptr, 0, 0) < 1) break;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  s.running = false;
  removeTray();
  runTasks();  // whoever waits on a task is not left waiting
}

void quitShell() {
  Shell& s = shell();
  s.quitting = true;
  if (HWND h = s.wnd) PostMessageW(h, kQuit, 0, 0);
}

void showRequest() {
  Shell& s = shell();
  s.showPending = true;
  if (HWND h = s.wnd) PostMessageW(h, WM_NULL, 0, 0);
}

void setTip(const std::string& text) {
  Shell& s = shell();
  s.config.tip = text;
  if (!s.running) return;
  NOTIFYICONDATAW d = iconData(NIF_TIP);
  putText(d.szTip, text, 126);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void balloon(const std::string& title, const std::string& text, const std::string&,
             std::function<void()> onAction) {
  Shell& s = shell();
  if (!s.running) return;
  {
    std::lock_guard lk(s.balloonMu);
    s.balloonAction = std::move(onAction);
  }
  NOTIFYICONDATAW d = iconData(NIF_INFO);
  d.dwInfoFlags = NIIF_INFO;
  putText(d.szInfoTitle, title, 63);
  putText(d.szInfo, text, 254);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

Error runOnUI(std::function<void()> task) {
  Shell& s = shell();
  HWND h = s.wnd;
  if (!h || !s.running) return Error(T("okno Tallox neběží"));
  if (GetCurrentThreadId() == s.thread) {
    task();
    return {};
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  {
    std::lock_guard lk(s.tasksMu);
    s.tasks.push_back([task = std::move(task), done] {
      try {
        task();
      } catch (...) {
      }
      std::lock_guard dl(done->mu);
      done->done = true;
      done->cv.notify_all();
    });
  }
  if (!PostMessageW(h, kRunTasks, 0, 0)) return Error(T("nelze předat požadavek oknu Tallox"));
  std::unique_lock lk(done->mu);
  done->cv.wait(lk, [&] { return done->done; });
  return {};
}

Result<std::string> saveFileDialog(const std::string& title, const std::string& name,
                                   const std::string& typeName, const std::string& pattern,
                                   const std::string& extension) {
  Shell& s = shell();
  std::unique_lock lock(s.dialogMu, std::try_to_lock);
  if (!lock.owns_lock()) return fail(T("Dialog pro uložení už je otevřený"));
  std::string path;
  Error err;
  Error handed = runOnUI([&] {
    IFileSaveDialog* dlg = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileSaveDialog, reinterpret_cast<void**>(&dlg));
    if (FAILED(hr) || !dlg) {
      err = Error(format(T("Windows dialog nejde otevřít (0x%08X)"), static_cast<uint32_t>(hr)));
      return;
    }
    FILEOPENDIALOGOPTIONS opts = 0;
    dlg->GetOptions(&opts);
    dlg->SetOptions(opts | FOS_OVERWRITEPROMPT | FOS_STRICTFILETYPES | FOS_NOCHANGEDIR |
                    FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    std::wstring wType = win::wide(typeName), wPattern = win::wide(pattern);
    COMDLG_FILTERSPEC fileType{wType.c_str(), wPattern.c_str()};
    dlg->SetFileTypes(1, &fileType);
    dlg->SetTitle(win::wide(title).c_str());
    dlg->SetFileName(win::wide(name).c_str());
    dlg->SetDefaultExtension(win::wide(extension).c_str());
    std::wstring start = lastExportDir();
    if (!start.empty()) {
      IShellItem* folder = nullptr;
      if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(&folder)))) {
        dlg->SetFolder(folder);
        folder->Release();
      }
    }
    hr = dlg->Show(nullptr);
    if (hr == static_cast<HRESULT>(0x800704C7)) {  // cancelled
      dlg->Release();
      return;
    }
    if (FAILED(hr)) {
      err = Error(format("Windows dialog selhal (0x%08X)", static_cast<uint32_t>(hr)));
      dlg->Release();
      return;
    }
    IShellItem* item = nullptr;
    hr = dlg->GetResult(&item);
    if (FAILED(hr) || !item) {
      err =
          Error(format(T("Windows dialog nevrátil výsledek (0x%08X)"), static_cast<uint32_t>(hr)));
      dlg->Release();
      return;
    }
    wchar_t* chosen = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || !chosen) {
      err = Error(T("Vybrané místo není složka na disku"));
    } else {
      path = win::utf8(chosen);
      CoTaskMemFree(chosen);
    }
    item->Release();
    dlg->Release();
  });
  if (handed) return fail(handed);
  if (err) return fail(err);
  if (!path.empty()) {
    // the folder of the choice, for the next dialog; a failure is ignored
    size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos) {
      std::string file = joinPath(s.config.localDir, "last_export_dir.txt");
      std::string tmp = file + ".tmp";
      (void)removeFile(tmp);
      auto made = writeNewFile(tmp, path.substr(0, cut));
      if (made && *made && renameReplace(tmp, file)) (void)removeFile(tmp);
    }
  }
  return path;
}

}  // namespace tallox::platform
