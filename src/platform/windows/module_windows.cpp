// Modules on Windows: DLLs opened with LoadLibraryExW. The program is linked
// as one piece there, so its own modules are built in; the functions serve
// any DLL the program loads by name.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/windows/win_util.h"

namespace tallox::platform {

namespace {

// The symbol of a DLL opened once: by the first of `paths` that opens.
void* symbolOf(const std::string& name, const std::vector<std::wstring>& paths, const char* symbol,
               std::string* error) {
  static std::mutex mu;
  static std::map<std::string, HMODULE> loaded;
  std::lock_guard<std::mutex> lk(mu);
  HMODULE& handle = loaded[name];
  DWORD why = 0;
  for (size_t i = 0; !handle && i < paths.size(); ++i) {
    handle = LoadLibraryExW(paths[i].c_str(), nullptr, 0);
    if (!handle && why == 0) why = GetLastError();
  }
  if (!handle) {
    if (error) *error = name + ": " + win::errorText(why);
    return nullptr;
  }
  void* fn = win::procOf<void*>(handle, symbol);
  if (!fn && error) *error = name + ": no " + symbol;
  return fn;
}

}  // namespace

void* moduleSymbol(const std::string& name, const char* symbol, std::string* error) {
  const std::string file = name + ".dll";
  std::vector<std::wstring> paths;
  const std::string exe = programPath();
  if (!exe.empty()) {
    paths.push_back(
        (std::filesystem::path(win::wide(exe)).parent_path() / win::wide(file)).wstring());
  }
  return symbolOf(file, paths, symbol, error);
}

void* librarySymbol(const std::string& file, const char* symbol, std::string* error) {
  return symbolOf(file, {win::wide(file)}, symbol, error);
}

}  // namespace tallox::platform
