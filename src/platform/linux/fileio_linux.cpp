/*
 * POSIX file helpers for the platform layer: whole-file reads, create-only writes, file identity
 * from stat, directory handles that stat names relative to themselves, rename, remove, the wall
 * clock, the host name and advisory locks with a time limit. writeNewFile never overwrites, so
 * replacing a file takes a temporary file plus renameReplace, as writeWhole in the desktop shell
 * does. Folder and FileLock each own one descriptor that moves with the object, use -1 for none,
 * and close it when destroyed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "core/format.h"
#include "platform/fileio.h"

namespace tallox::platform {

namespace {

Error sysError(const char* op, const std::string& path, int err) {
  return Error(format("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace

// Create-only: O_EXCL makes an existing name, including a symlink (O_NOFOLLOW), a false result
// instead of an error. True means the bytes were written, synced and closed; on any failure after
// creation the partial file is unlinked.
Result<bool> writeNewFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return fail(sysError("open", path, errno));
  }
  Error err;
  size_t off = 0;
  // write may take fewer bytes than asked, so the loop continues from off; EINTR retries the same
  // write.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = sysError("write", path, errno);
      break;
    }
    off += static_cast<size_t>(n);
  }
  // the data must be on the disk before a rename makes it the file's content
  if (!err && ::fsync(fd) != 0) err = sysError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = sysError("close", path, errno);
  if (err) {
    ::unlink(path.c_str());
    return fail(err);
  }
  return true;
}

// Reads to end of file in 16 KiB chunks; an empty file yields "" and any failure yields an error
// naming the step and the path.
Result<std::string> readFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(sysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// dev and ino name the file, while size and the two nanosecond times show changes; a time of 5 s
// and 7 ns becomes 5000000007.
FileId idFrom(const struct stat& st) {
  FileId id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

}  // namespace

std::optional<FileId> fileId(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return idFrom(st);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// O_PATH gives a descriptor that only serves as a base for the *at calls; when opening fails fd_
// stays -1 and idOf returns nullopt.
Folder Folder::open(const std::string& path) {
  Folder f;
  f.fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return f;
}

// The flags of 0 make fstatat follow a symlink, so the id describes the target.
std::optional<FileId> Folder::idOf(const std::string& name) const {
  struct stat st;
  if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &st, 0) != 0) return std::nullopt;
  return idFrom(st);
}

// The id is taken with fstat on the descriptor being read, so it describes the same file as the
// bytes even if the path is replaced meanwhile.
Result<std::string> readFileWithId(const std::string& path, FileId& id) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(sysError("stat", path, e));
  }
  id = idFrom(st);
  std::string out;
  // The size is only a hint for reserve; reading still goes to end of file, so a file that grows
  // is read whole.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(sysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

int64_t wallClockNanos() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Error renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return Error(format("rename %s %s: %s", from, to, std::strerror(errno)));
}

Error removeFile(const std::string& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return sysError("remove", path, errno);
}

std::string hostName() {
  // The buffer is zeroed and one byte more than gethostname is allowed to fill, so the result ends
  // in a zero even when the name is cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // closing the descriptor releases the lock
  if (fd_ >= 0) ::close(fd_);
}

// A missing folder (ENOENT) or a file system without flock support yields an empty FileLock, so
// callers go on unlocked. Otherwise it retries every 2 ms until timeoutMs has passed; with 0 it
// makes a single try before failing.
Result<FileLock> lockFile(const std::string& path, int timeoutMs) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ENOENT) return FileLock();
    return fail(sysError("lock", path, errno));
  }
  FileLock lock(fd);
  // flock, not fcntl: its locks belong to the open file, so that two threads
  // of one process that lock separately exclude each other as well
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Returning lock moves the descriptor to the caller; on the error paths the local lock closes
    // it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    int e = errno;
    if (e == EINTR) continue;
    if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL) return FileLock();
    if (e != EWOULDBLOCK) return fail(sysError("lock", path, e));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error(format("lock %s: still held by another process", path)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tallox::platform
