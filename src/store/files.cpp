#include "store/files.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "core/format.h"
#include "core/localtime.h"
#include "platform/fileio.h"

namespace tallox {

namespace {

bool readable(const std::string& path, const JsonShape& shape) {
  auto text = platform::readFileBytes(path);
  if (!text) return true;  // missing or unreadable for the system: nothing to keep
  auto doc = parseJSON(*text);
  if (!doc) return false;
  return !shape || shape(*doc);
}

}  // namespace

Error writeFileAtomic(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  if (Error err = platform::writeFileDurable(tmp, bytes)) {
    platform::removeFile(tmp);
    return err;
  }
  if (!platform::renameReplace(tmp, path)) return {};
  // a synchronised folder may hold the target open for a moment
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Error err = platform::renameReplace(tmp, path);
  if (err) platform::removeFile(tmp);
  return err;
}

Error keepDamaged(const std::string& path, const JsonShape& shape) {
  if (readable(path, shape)) return {};
  std::string stamp = logStamp(nowUnix());
  for (char& c : stamp) {
    if (c == '/' || c == ':') c = '-';
    if (c == ' ') c = '_';
  }
  std::string aside = path + ".damaged-" + stamp;
  std::error_code ec;
  for (int i = 2; std::filesystem::exists(aside, ec); ++i) {
    aside = path + ".damaged-" + stamp + "-" + std::to_string(i);
  }
  if (Error err = platform::renameReplace(path, aside)) {
    std::fprintf(stderr, "tallox: damaged file %s could not be kept aside: %s\n", path.c_str(),
                 err.message().c_str());
    return err;
  }
  std::fprintf(stderr, "tallox: damaged file kept as %s\n", aside.c_str());
  return {};
}

Error writeJSON(const std::string& path, const Json& value, const JsonShape& shape) {
  // Never replace what cannot be read: it may be the only copy of real data.
  if (Error e = keepDamaged(path, shape)) return e;
  return writeFileAtomic(path, dumpJSON(value, 1));
}

Result<Json> readJSON(const std::string& path) {
  auto text = platform::readFileBytes(path);
  if (!text) return fail(text.error());
  return parseJSON(*text);
}

Error removeDataFile(const std::string& path, const JsonShape& shape) {
  if (Error e = keepDamaged(path, shape)) return e;
  return platform::removeFile(path);
}

Result<std::string> readTextFile(const std::string& path) {
  return platform::readFileBytes(path);
}

Error makeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error(format("mkdir %s: %s", path, ec.message()));
  return {};
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace tallox
