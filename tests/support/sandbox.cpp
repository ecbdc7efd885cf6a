/*
 * Provides file helpers for tests: a unique temporary folder that is deleted with everything in
 * it, whole-file reads and writes, a snapshot of a folder tree, and a way to change a file's bytes
 * while keeping its size and modification time. The rewrite has a POSIX form that writes from a
 * forked child and sets the old times back. It also has a Windows form that writes through a
 * second handle in this same process and then retries until the change time has moved.
 */
#include "support/sandbox.h"

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/localtime.h"

namespace fs = std::filesystem;

namespace tallox::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tallox-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in tmpl and creates a folder with a unique name, so tests never
  // share a folder.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // read-only folders made by a test must not keep their content alive
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Adding owner permissions first lets remove_all enter and empty folders a test made
    // read-only; errors go into ec, so the destructor never throws.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
  // Missing parent folders are created, so a test can write at any depth.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::map<std::string, std::string> snapshotTree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Keys are relative to root and folders get a trailing slash, so an empty folder still shows
    // up in comparisons.
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = readFile(it->path());
  }
  return out;
}

int64_t at(int year, int month, int day, int hour, int minute, int second) {
  return localInstant(year, month, day, hour, minute, second);
}

fs::path outputDir(const std::string& name) {
  fs::path p = fs::path(TALLOX_TEST_OUTPUT) / name;
  fs::create_directories(p);
  return p;
}

#ifdef _WIN32
namespace {

int64_t changeTimeOf(HANDLE h) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return -1;
  return basic.ChangeTime.QuadPart;
}

}  // namespace

// Windows has no fork: the same writes from this process through a handle of
// its own. What the reader must see is the file's times, not who wrote it. A
// change within the tick of the file system's clock would keep the change
// time: the times are set again until it has moved.
void rewriteInPlaceElsewhere(const std::filesystem::path& p, const std::string& content) {
  HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("open " + p.string());
  LARGE_INTEGER size{};
  FILETIME created{}, accessed{}, written{};
  bool ok = GetFileSizeEx(h, &size) && GetFileTime(h, &created, &accessed, &written);
  // The size is checked only if it could be read; keeping the size is what makes the file look
  // untouched.
  if (ok && static_cast<size_t>(size.QuadPart) != content.size()) {
    CloseHandle(h);
    throw std::runtime_error("rewriteInPlaceElsewhere: the size differs for " + p.string());
  }
  const int64_t changedBefore = changeTimeOf(h);
  DWORD put = 0;
  ok = ok && changedBefore >= 0 &&
       WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
       put == content.size() && SetFileTime(h, &created, &accessed, &written);
  // Retries stop after about 1000 one-millisecond sleeps; the check below then reports failure.
  for (int i = 0; ok && changeTimeOf(h) == changedBefore && i < 1000; ++i) {
    Sleep(1);
    ok = SetFileTime(h, &created, &accessed, &written);
  }
  ok = ok && changeTimeOf(h) != changedBefore;
  CloseHandle(h);
  if (!ok)
    throw std::runtime_error("rewriteInPlaceElsewhere: the rewrite failed for " + p.string());
}
#else
void rewriteInPlaceElsewhere(const std::filesystem::path& p, const std::string& content) {
  struct stat before;
  if (::stat(p.c_str(), &before) != 0) throw std::runtime_error("stat " + p.string());
  if (static_cast<size_t>(before.st_size) != content.size()) {
    throw std::runtime_error("rewriteInPlaceElsewhere: the size differs for " + p.string());
  }
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    // O_TRUNC followed by a full write of the same length keeps the same inode, unlike writing a
    // new file and renaming it.
    int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
    bool ok = fd >= 0 &&
              ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (fd >= 0) ::close(fd);
    // Access and modification times come from the stat taken before the write; the change time
    // cannot be set this way and still moves.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ok = ok && ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that failed any step, or that was ended by a signal, makes this throw.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("rewriteInPlaceElsewhere: the child failed for " + p.string());
  }
}
#endif

}  // namespace tallox::test
