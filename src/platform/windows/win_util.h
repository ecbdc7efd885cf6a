#pragma once
// Helpers of the Windows platform layer: UTF-8 texts of the program to and
// from the UTF-16 of the Windows API, and the system's error texts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace tallox::platform::win {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring wide(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8(std::wstring_view text);

// The system's text of an error code, without the final line break, as
// FormatMessage gives it ("The system cannot find the file specified.").
std::string errorText(DWORD code);

// A function of a DLL loaded by name, or nullptr.
template <class Fn>
Fn procOf(HMODULE module, const char* name) {
  // through void*: FARPROC and the real signature are unrelated function types
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// An environment variable of the process in UTF-8; "" when unset.
std::string envText(const wchar_t* name);

}  // namespace tallox::platform::win
