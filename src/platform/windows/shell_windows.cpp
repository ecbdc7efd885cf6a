// The Windows shell: ShellExecute for files, folders and links, and the Run
// value of the current user for the start with Windows.
#include "platform/windows/win_util.h"
// after windows.h
#include <shellapi.h>

#include "core/format.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace tallox::platform {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"Tallox";

}  // namespace

Error openWithShell(const std::string& target) {
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win::wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success and an error code of 32 or less otherwise;
  // that code is not turned into text.
  if (r > 32) return {};
  return Error(format(T("nelze otevřít %s"), target));
}

// The same key and value as kRunKey and kRunValue, spelled as one registry path with its root.
std::string autostartPath() {
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Tallox";
}

AutostartState autostartState() {
  AutostartState s;
  HKEY key = nullptr;
  // A missing key returns s untouched.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  DWORD type = 0, bytes = 0;
  std::wstring value;
  if (RegQueryValueExW(key, kRunValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The first query gives the size in bytes; one extra character leaves room for a terminating
    // null the stored data may lack.
    value.resize(bytes / sizeof(wchar_t) + 1);
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &got) == ERROR_SUCCESS) {
      // got is the byte count written, which may include terminating nulls; they are dropped so
      // the search below sees the bare command.
      value.resize(got / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
    } else {
      value.clear();
    }
  }
  RegCloseKey(key);
  std::string text = win::utf8(value);
  // A value of only spaces counts as off, like a missing value.
  if (trimSpace(text).empty()) return s;
  s.on = true;
  std::string exe = programPath();
  // the path compared without regard to letter case, as Windows names files
  s.current = !exe.empty() && win::utf8(value).size() > 0 && [&] {
    std::wstring v = value, e = win::wide(exe);
    CharLowerBuffW(v.data(), static_cast<DWORD>(v.size()));
    CharLowerBuffW(e.data(), static_cast<DWORD>(e.size()));
    return v.find(e) != std::wstring::npos;
  }();
  return s;
}

Error setAutostart(bool on) {
  HKEY key = nullptr;
  // The Run key is opened, or created when missing.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr);
  if (rc != ERROR_SUCCESS) return Error(win::errorText(static_cast<DWORD>(rc)));
  if (on) {
    std::string exe = programPath();
    if (exe.empty()) {
      RegCloseKey(key);
      return Error("the program's own path cannot be found");
    }
    // The path is quoted so spaces in it keep it one argument, and --tray follows it.
    std::wstring v = L"\"" + win::wide(exe) + L"\" --tray";
    // The byte count includes the terminating null.
    rc = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, kRunValue);
    // Turning off an entry that does not exist counts as success.
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Error(win::errorText(static_cast<DWORD>(rc)));
  return {};
}

}  // namespace tallox::platform
