#include "store/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/paths.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace tallox {

namespace {

// the name of the lock file in every folder whose files are read, changed and
// written back
constexpr const char* kLockName = ".tallox-lock";
// how long a writer waits for another process that holds a folder's lock
constexpr int kLockWaitMs = 10000;
// a temporary file this old belongs to no write in progress
constexpr auto kStaleTemp = std::chrono::hours(1);

bool readable(const std::string& path, const JsonShape& shape) {
  auto text = platform::readFileBytes(path);
  if (!text) return true;  // missing or unreadable for the system: nothing to keep
  auto doc = parseJSON(*text);
  if (!doc) return false;
  return !shape || shape(*doc);
}

// ".tmp-" and 16 random hexadecimal digits.
std::string tempSuffix() {
  unsigned char bytes[8];
  if (platform::randomBytes(bytes, sizeof bytes)) {
    // without the random source a counter with the time still makes the name
    // unlikely to be taken; the exclusive creation catches the rest
    static std::atomic<uint64_t> counter{0};
    uint64_t v = ++counter ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v >>= 8;
    }
  }
  static const char* hex = "0123456789abcdef";
  std::string out = ".tmp-";
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0x0f];
  }
  return out;
}

bool isTempName(const std::string& name) {
  // the form of earlier versions, which all wrote JSON files
  if (name.size() > 9 && name.ends_with(".json.tmp")) return true;
  size_t at = name.rfind(".tmp-");
  if (at == std::string::npos || at == 0 || name.size() - at != 5 + 16) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + 5), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path normalPath(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fsPath(path), ec);
  if (ec) abs = fsPath(path);
  abs = abs.lexically_normal();
  // "a/b/" and "a/b" name the same folder
  if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) {
    abs = abs.parent_path();
  }
  return abs;
}

// a is b or lies below it (both absolute and normal)
bool within(const fs::path& a, const fs::path& b) {
  auto rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != "..";
}

std::mutex rootsMu;
std::vector<fs::path>& roots() {
  static std::vector<fs::path> list;
  return list;
}

// The registered folder that holds path (the deepest one), or an empty path.
fs::path rootOf(const fs::path& abs) {
  std::lock_guard<std::mutex> lk(rootsMu);
  fs::path best;
  for (const fs::path& r : roots()) {
    if (within(abs, r) && r.native().size() > best.native().size()) best = r;
  }
  return best;
}

Error outside(const std::string& path, const fs::path& root) {
  return Error(
      format(T("Zápis do %s odmítnut: složka vede odkazem mimo %s"), path, pathText(root)));
}

// Checks that `folder` (an existing folder below `root`) resolves inside it.
Error folderInside(const std::string& path, const fs::path& folder, const fs::path& root) {
  std::error_code ec;
  fs::path realFolder = fs::canonical(folder, ec);
  if (ec) return {};  // missing: nothing can be written there
  fs::path realRoot = fs::canonical(root, ec);
  if (ec) return {};
  if (!within(realFolder, realRoot)) return outside(path, root);
  return {};
}

std::mutex& folderMutex(const fs::path& folder) {
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> byFolder;
  std::lock_guard<std::mutex> lk(mapMu);
  auto& slot = byFolder[pathText(folder)];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

void confineWrites(const std::string& root) {
  fs::path r = normalPath(root);
  std::lock_guard<std::mutex> lk(rootsMu);
  if (std::find(roots().begin(), roots().end(), r) == roots().end()) roots().push_back(r);
}

Error checkConfined(const std::string& path) {
  fs::path abs = normalPath(path);
  fs::path root = rootOf(abs);
  if (root.empty() || abs == root) return {};
  return folderInside(path, abs.parent_path(), root);
}

Error writeFileAtomic(const std::string& path, const std::string& bytes) {
  if (Error e = checkConfined(path)) return e;
  std::string tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = path + tempSuffix();
    auto made = platform::writeNewFile(tmp, bytes);
    if (!made) return made.error();
    if (*made) break;
    if (attempt == 4) return Error(format("open %s: file exists", tmp));
  }
  if (!platform::renameReplace(tmp, path)) return {};
  // a synchronised folder may hold the target open for a moment
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Error err = platform::renameReplace(tmp, path);
  if (err) platform::removeFile(tmp);
  return err;
}

Result<std::string> keepAside(const std::string& path) {
  if (Error e = checkConfined(path)) return fail(e);
  std::string stamp = logStamp(nowUnix());
  for (char& c : stamp) {
    if (c == '/' || c == ':') c = '-';
    if (c == ' ') c = '_';
  }
  std::string aside = path + ".damaged-" + stamp;
  std::error_code ec;
  for (int i = 2; fs::exists(fs::symlink_status(fsPath(aside), ec)); ++i) {
    aside = path + ".damaged-" + stamp + "-" + std::to_string(i);
  }
  if (Error err = platform::renameReplace(path, aside)) return fail(err);
  return aside;
}

Error keepDamaged(const std::string& path, const JsonShape& shape) {
  if (readable(path, shape)) return {};
  auto aside = keepAside(path);
  if (!aside) {
    std::fprintf(stderr, "tallox: damaged file %s could not be kept aside: %s\n", path.c_str(),
                 aside.error().message().c_str());
    return aside.error();
  }
  std::fprintf(stderr, "tallox: damaged file kept as %s\n", aside->c_str());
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
  if (Error e = checkConfined(path)) return e;
  if (Error e = keepDamaged(path, shape)) return e;
  return platform::removeFile(path);
}

Result<std::string> readTextFile(const std::string& path) {
  return platform::readFileBytes(path);
}

Error makeDirs(const std::string& path) {
  fs::path abs = normalPath(path);
  fs::path root = rootOf(abs);
  std::error_code ec;
  if (root.empty()) {
    fs::create_directories(fsPath(path), ec);
    if (ec) return Error(format("mkdir %s: %s", path, ec.message()));
    return {};
  }
  // the confined folder itself may be created anywhere; every step below it
  // must stay inside
  fs::create_directories(root, ec);
  if (ec) return Error(format("mkdir %s: %s", pathText(root), ec.message()));
  fs::path at = root;
  for (const fs::path& part : abs.lexically_relative(root)) {
    if (part == ".") continue;
    at /= part;
    if (fs::exists(fs::symlink_status(at, ec))) {
      if (Error e = folderInside(path, at, root)) return e;
      continue;
    }
    fs::create_directory(at, ec);
    if (ec && !fs::is_directory(at)) return Error(format("mkdir %s: %s", path, ec.message()));
  }
  if (!fs::is_directory(abs, ec)) return Error(format("mkdir %s: %s", path, "Not a directory"));
  return {};
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

Result<FolderLock> lockFolder(const std::string& folder) {
  fs::path abs = normalPath(folder);
  std::string lockPath = pathText(abs / kLockName);
  if (Error e = checkConfined(lockPath)) return fail(e);
  std::unique_lock<std::mutex> inProcess(folderMutex(abs));
  auto file = platform::lockFile(lockPath, kLockWaitMs);
  if (!file) return fail(file.error());
  return FolderLock(std::move(inProcess), std::move(*file));
}

void removeStaleTemps(const std::string& folder) {
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (auto it = fs::directory_iterator(fsPath(folder), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (!isTempName(name)) continue;
    std::error_code fec;
    // only plain files: a link of that name was never made by a writer here
    if (it->symlink_status(fec).type() != fs::file_type::regular) continue;
    auto written = fs::last_write_time(it->path(), fec);
    if (fec || now - written < kStaleTemp) continue;
    if (checkConfined(pathText(it->path()))) continue;
    (void)platform::removeFile(pathText(it->path()));
  }
}

}  // namespace tallox
