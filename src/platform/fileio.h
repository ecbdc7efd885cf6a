#pragma once
// File-system calls that the portable code needs beyond std::filesystem:
// exclusive durable writes, plain reads, renames and advisory locks with the
// system's error texts.
#include <string>

#include "core/result.h"

namespace tallox::platform {

// Creates path as a new file (mode 0644) and writes the bytes, flushed to the
// disk. The file is created exclusively: an existing name, also a symbolic
// link, is never opened or followed; then nothing is touched and the result
// is false. A failure after the creation removes the new file.
// Errors: the system's, naming the path.
Result<bool> writeNewFile(const std::string& path, const std::string& bytes);

// Reads a whole file. Errors: the system's, naming the path.
Result<std::string> readFileBytes(const std::string& path);

// Renames from over to, replacing to. Errors: the system's, naming both.
Error renameReplace(const std::string& from, const std::string& to);

// Deletes a file; a missing file is no error.
Error removeFile(const std::string& path);

// The computer's network name, or "" when it cannot be had.
std::string hostName();

// An exclusive advisory lock on a lock file, shared by every process of this
// machine that locks the same file; released by the destructor or when the
// process ends. Two locks taken separately in one process exclude each other
// too. Move-only.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // False for the empty lock that a file system without locks gives.
  bool held() const { return fd_ >= 0; }

 private:
  friend Result<FileLock> lockFile(const std::string& path, int timeoutMs);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens or creates the lock file (mode 0644, never through a symbolic link)
// and takes its lock, waiting up to timeoutMs for another holder. A missing
// folder or a file system that has no locks gives an empty lock: there is
// nothing to guard, or no way to. Errors: the system's, or "lock <path>:
// still held by another process" after the time-out.
Result<FileLock> lockFile(const std::string& path, int timeoutMs);

}  // namespace tallox::platform
