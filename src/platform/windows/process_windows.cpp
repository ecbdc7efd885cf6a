// Process-level facilities on Windows: the program's folders, the named
// mutex of the single instance with the show request to the running one,
// fault reports, console termination and the message box.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <typeinfo>

#include "platform/process.h"
#include "platform/windows/win_util.h"

namespace tallox::platform {

namespace {

// The show request of a second start: WM_APP + 0x17 to the running
// instance's tray window.
constexpr UINT kShowRequest = WM_APP + 0x17;

class Guard final : public SingleInstance {
 public:
  // The mutex handle stays open for the life of the process.
  explicit Guard(HANDLE mutex) : mutex_(mutex) {}
  void onShow(std::function<void()>) override {
    // the show request reaches the tray window itself; a program without one
    // (headless) has nothing to show
  }

 private:
  HANDLE mutex_;
};

std::atomic<HANDLE> crashFile{INVALID_HANDLE_VALUE};

void writeReport(const char* text) {
  DWORD n = static_cast<DWORD>(std::strlen(text));
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, n, &put, nullptr);
  HANDLE f = crashFile;
  if (f != INVALID_HANDLE_VALUE) WriteFile(f, text, n, &put, nullptr);
}

void writeTrace() {
  void* frames[64];
  USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
  auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  for (USHORT i = 0; i < n; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  tallox.exe+0x%llx\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) - base));
    writeReport(line);
  }
}

LONG WINAPI onFault(EXCEPTION_POINTERS* info) {
  char line[128];
  std::snprintf(line, sizeof line, "tallox: fatal exception 0x%08lX at %p\n",
                info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
  writeReport(line);
  writeTrace();
  return EXCEPTION_CONTINUE_SEARCH;
}

void onTerminate() {
  std::string text = "tallox: uncaught exception";
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text += std::string(" (") + typeid(e).name() + "): " + e.what();
    } catch (...) {
    }
  }
  text += "\n";
  writeReport(text.c_str());
  writeTrace();
  std::_Exit(3);
}

HANDLE terminationEvent() {
  static HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return ev;
}
std::atomic<int> terminationSignal{0};

BOOL WINAPI onConsoleEvent(DWORD type) {
  terminationSignal = type == CTRL_C_EVENT ? 2 : 15;  // as SIGINT, SIGTERM
  SetEvent(terminationEvent());
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // the process ends when this returns: let main store the open segment
    // and end the process itself
    Sleep(INFINITE);
  }
  return TRUE;
}

std::string withoutLongPrefix(std::wstring p) {
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    p = L"\\\\" + p.substr(8);
  } else if (p.rfind(L"\\\\?\\", 0) == 0) {
    p = p.substr(4);
  }
  return win::utf8(p);
}

}  // namespace

std::string programPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // symbolic links resolved; the path as given when that fails
  HANDLE h = CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::utf8(buf);
  std::wstring real(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                      FILE_NAME_NORMALIZED);
  if (n >= real.size()) {
    real.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= real.size()) return win::utf8(buf);
  real.resize(n);
  return withoutLongPrefix(real);
}

std::string userDataHome() {
  // the data folder lives beside the program on Windows
  return "";
}

std::string userConfigHome() {
  return win::envText(L"LOCALAPPDATA");
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring p(buf, n);
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return win::utf8(p);
}

std::unique_ptr<SingleInstance> acquireSingleInstance(bool sendShow) {
  HANDLE m = CreateMutexW(nullptr, FALSE, L"Local\\Tallox-single-instance");
  if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    if (sendShow) {
      if (HWND w = FindWindowW(L"TalloxTrayWnd", nullptr)) {
        AllowSetForegroundWindow(ASFW_ANY);
        PostMessageW(w, kShowRequest, 0, 0);
      }
    }
    return nullptr;
  }
  // created, or no mutex at all: the program runs (without a guard then)
  return std::make_unique<Guard>(m);
}

void prepareFaultStack() {
  // room for the fault report after a stack overflow
  ULONG size = 64 * 1024;
  SetThreadStackGuarantee(&size);
}

void installCrashReport(const std::string& crashLog) {
  HANDLE f = CreateFileW(win::wide(crashLog).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) crashFile = f;
  prepareFaultStack();
  SetUnhandledExceptionFilter(onFault);
  std::set_terminate(onTerminate);
}

void loadTimeZone() {
  // The C runtime would parse a TZ variable (such as "Europe/Prague") as a
  // POSIX rule and get it wrong: without it the runtime follows the time zone
  // of Windows.
  _putenv("TZ=");
  _tzset();
}

void blockTerminationSignals() {
  terminationEvent();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int waitForTermination() {
  WaitForSingleObject(terminationEvent(), INFINITE);
  return terminationSignal;
}

void requestTermination() {
  terminationSignal = 15;  // as SIGTERM
  SetEvent(terminationEvent());
}

void msgBox(const std::string& text) {
  std::fprintf(stderr, "Tallox: %s\n", text.c_str());
  std::fflush(stderr);
  // a headless program shows no window at all
  if (!win::envText(L"TALLOX_HEADLESS").empty()) return;
  MessageBoxW(nullptr, win::wide(text).c_str(), L"Tallox", MB_ICONERROR);
}

}  // namespace tallox::platform
