// Modules on Linux: shared objects "<name>.so" opened with dlopen.
#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/process.h"

namespace tallox::platform {

namespace {

// The symbol of a library opened once: by the first of `paths` that opens.
void* symbolOf(const std::string& name, const std::vector<std::string>& paths, const char* symbol,
               std::string* error) {
  static std::mutex mu;
  static std::map<std::string, void*> loaded;
  std::lock_guard<std::mutex> lk(mu);
  void*& handle = loaded[name];
  std::string why;
  for (size_t i = 0; !handle && i < paths.size(); ++i) {
    handle = ::dlopen(paths[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (const char* e = handle ? nullptr : ::dlerror(); e && why.empty()) why = e;
  }
  if (!handle) {
    if (error) *error = why.empty() ? name + ": cannot be loaded" : why;
    return nullptr;
  }
  void* fn = ::dlsym(handle, symbol);
  if (!fn && error) *error = name + ": no " + symbol;
  return fn;
}

}  // namespace

void* moduleSymbol(const std::string& name, const char* symbol, std::string* error) {
  const std::string file = name + ".so";
  std::vector<std::string> paths;
  const std::string exe = programPath();
  if (!exe.empty()) paths.push_back((std::filesystem::path(exe).parent_path() / file).string());
  // a program run from elsewhere (the tests) finds it on its library path
  paths.push_back(file);
  return symbolOf(file, paths, symbol, error);
}

void* librarySymbol(const std::string& file, const char* symbol, std::string* error) {
  return symbolOf(file, {file}, symbol, error);
}

}  // namespace tallox::platform
