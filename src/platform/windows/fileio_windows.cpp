// Files on Windows: names in UTF-8 handed to the wide API, writes that wait
// out a file held open by another program (a sync tool, a virus scanner).
#include "platform/windows/win_util.h"
// after windows.h
#include <winternl.h>

#include <chrono>
#include <thread>

#include "core/format.h"
#include "platform/fileio.h"

namespace tallox::platform {

namespace {

Error sysError(const char* op, const std::string& path, DWORD err) {
  return Error(format("%s %s: %s", op, path, win::errorText(err)));
}

// Errors of a file that another process holds open without sharing it.
bool heldElsewhere(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
         err == ERROR_ACCESS_DENIED;
}

// How long a rename over a file held open by another process is retried.
constexpr auto kHeldWait = std::chrono::seconds(5);

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

}  // namespace

Result<bool> writeNewFile(const std::string& path, const std::string& bytes) {
  std::wstring wpath = win::wide(path);
  // CREATE_NEW fails on any existing name, a symbolic link included
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return false;
    return fail(sysError("open", path, e));
  }
  Error err;
  size_t off = 0;
  while (off < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - off, 1 << 20));
    DWORD put = 0;
    if (!WriteFile(h, bytes.data() + off, chunk, &put, nullptr)) {
      err = sysError("write", path, GetLastError());
      break;
    }
    off += put;
  }
  // the data must be on the disk before a rename makes it the file's content
  if (!err && !FlushFileBuffers(h)) err = sysError("sync", path, GetLastError());
  if (!CloseHandle(h) && !err) err = sysError("close", path, GetLastError());
  if (err) {
    DeleteFileW(wpath.c_str());
    return fail(err);
  }
  return true;
}

Result<std::string> readFileBytes(const std::string& path) {
  HANDLE h = CreateFileW(win::wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", path, GetLastError()));
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return fail(sysError("read", path, e));
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  return out;
}

namespace {

// FILETIME counts 100 ns from 1601; file identities count ns from 1970.
constexpr int64_t kEpochDiff100ns = 116444736000000000;

int64_t unixNanos(int64_t fileTime) {
  return (fileTime - kEpochDiff100ns) * 100;
}

int64_t unixNanos(const FILETIME& ft) {
  return unixNanos(
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
}

// The identity of an open file: the volume's serial number for the device,
// the file index for the inode, and the change time of the basic information,
// which the system alone sets (writes, renames, attribute and time changes).
std::optional<FileId> idOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  FileId id;
  id.dev = info.dwVolumeSerialNumber;
  id.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  id.mtimeNs = unixNanos(info.ftLastWriteTime);
  id.ctimeNs = unixNanos(basic.ChangeTime.QuadPart);
  return id;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle for examining the file or folder at path (links followed).
HANDLE openForAttributes(const std::string& path) {
  // backup semantics: folders open too
  return CreateFileW(win::wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<FileId> fileId(const std::string& path) {
  HANDLE h = openForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = idOfHandle(h);
  CloseHandle(h);
  return id;
}

// The folder's handle is kept in the int of the portable class, as the lock's
// is; its entries open relative to it (NtCreateFile with a root directory),
// without the folder's path being walked again.
Folder::Folder(Folder&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(handleOf(fd_));
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) CloseHandle(handleOf(fd_));
}

Folder Folder::open(const std::string& path) {
  Folder f;
  // shared for deletion too: an open folder never keeps another program
  // from renaming or removing it
  HANDLE h = CreateFileW(win::wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                         kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return f;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return f;
  }
  f.fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
  return f;
}

std::optional<FileId> Folder::idOf(const std::string& name) const {
  if (fd_ < 0 || name.empty()) return std::nullopt;
  std::wstring wname = win::wide(name);
  for (wchar_t& c : wname) {
    if (c == L'/') c = L'\\';
  }
  if (wname.size() * sizeof(wchar_t) > 0xfffe) return std::nullopt;
  UNICODE_STRING uname;
  uname.Buffer = wname.data();
  uname.Length = static_cast<USHORT>(wname.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES attrs;
  InitializeObjectAttributes(&attrs, &uname, OBJ_CASE_INSENSITIVE, handleOf(fd_), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // neither a file nor a folder demanded; without FILE_OPEN_REPARSE_POINT a
  // link is followed
  NTSTATUS st = NtCreateFile(
      &h, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attrs, &io, nullptr, 0, kShareAll, FILE_OPEN,
      FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (!NT_SUCCESS(st)) return std::nullopt;
  auto id = idOfHandle(h);
  CloseHandle(h);
  return id;
}

Result<std::string> readFileWithId(const std::string& path, FileId& id) {
  HANDLE h = CreateFileW(win::wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", path, GetLastError()));
  auto got = idOfHandle(h);
  if (!got) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return fail(sysError("stat", path, e));
  }
  id = *got;
  std::string out;
  if (id.size > 0) out.reserve(static_cast<size_t>(id.size));
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return fail(sysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

int64_t wallClockNanos() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return unixNanos(ft);
}

Error renameReplace(const std::string& from, const std::string& to) {
  std::wstring wfrom = win::wide(from), wto = win::wide(to);
  // A target that another program holds open (a sync client uploading it)
  // cannot be replaced until it lets go: the write waits for that instead of
  // failing at once.
  auto until = std::chrono::steady_clock::now() + kHeldWait;
  for (;;) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    DWORD e = GetLastError();
    if (!heldElsewhere(e) || std::chrono::steady_clock::now() >= until) {
      return Error(format("rename %s %s: %s", from, to, win::errorText(e)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Error removeFile(const std::string& path) {
  std::wstring wpath = win::wide(path);
  auto until = std::chrono::steady_clock::now() + kHeldWait;
  for (;;) {
    if (DeleteFileW(wpath.c_str())) return {};
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    if (!heldElsewhere(e) || std::chrono::steady_clock::now() >= until) {
      return sysError("remove", path, e);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string hostName() {
  wchar_t buf[256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) {
    n = sizeof buf / sizeof buf[0];
    if (!GetComputerNameW(buf, &n)) return "";
  }
  return win::utf8(std::wstring_view(buf, n));
}

// The lock's handle is kept in the int of the portable class: Windows handles
// carry only 32 significant bits, so the value survives the round trip.
FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(handleOf(fd_));
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // closing the handle releases the lock
  if (fd_ >= 0) CloseHandle(handleOf(fd_));
}

Result<FileLock> lockFile(const std::string& path, int timeoutMs) {
  HANDLE h =
      CreateFileW(win::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_PATH_NOT_FOUND) return FileLock();
    return fail(sysError("lock", path, e));
  }
  intptr_t v = reinterpret_cast<intptr_t>(h);
  FileLock lock(static_cast<int>(v));
  // LockFileEx locks belong to the handle: two handles of one process that
  // lock separately exclude each other as well
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    OVERLAPPED ov{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      return lock;
    }
    DWORD e = GetLastError();
    if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION) return FileLock();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return fail(sysError("lock", path, e));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error(format("lock %s: still held by another process", path)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tallox::platform
