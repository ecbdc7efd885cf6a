// hold_file PATH MS MARKER: another program that opens PATH for reading and
// lets others only read it, as a sync client does while it uploads the file;
// after MS milliseconds it creates the file MARKER and then lets go, so that
// a write that got through must have come after MARKER. Exit status 2 when it
// cannot open the file.
#include <windows.h>

#include <cwchar>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 4) return 1;
  // the test looks at the file meanwhile: its open may come first
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 500 && h == INVALID_HANDLE_VALUE; ++i) {
    h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) return 2;
      Sleep(10);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return 2;
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  CloseHandle(h);
  return 0;
}
