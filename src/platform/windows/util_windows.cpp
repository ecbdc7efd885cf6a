/*
 * Converts text between UTF-8 and the UTF-16 of the Windows API and builds error and environment
 * texts; the conversions and the environment read each call the API twice, first for the size,
 * then to fill the buffer.
 */
#include <cstdio>

#include "platform/windows/win_util.h"

namespace tallox::platform::win {

std::wstring wide(std::string_view utf8) {
  // An empty input returns at once, since a zero length would make the sizing call fail.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = utf8(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // System messages end in a line break and sometimes a space; these are trimmed.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // An unknown code gives a text such as Windows error 1234.
  if (text.empty()) {
    char num[48];
    std::snprintf(num, sizeof num, "Windows error %lu", static_cast<unsigned long>(code));
    text = num;
  }
  return text;
}

std::string envText(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  // The sizing call counted the terminating null and this one does not, so resize drops it.
  v.resize(n);
  return utf8(v);
}

}  // namespace tallox::platform::win
