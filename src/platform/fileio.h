#pragma once
// File-system calls that the portable code needs beyond std::filesystem:
// exclusive durable writes, plain reads, renames and advisory locks with the
// system's error texts.
#include <cstdint>
#include <optional>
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

// What tells one version of a file from another without reading it: the
// file's device and inode, its size, and the times of its last content change
// (mtime) and last change of any kind (ctime, set by the system alone), in
// nanoseconds. A file replaced by a rename has another inode; a file
// rewritten in place has another ctime, even when its size and mtime were
// kept.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file at path (symbolic links followed); nullopt when it
// is missing or cannot be examined.
std::optional<FileId> fileId(const std::string& path);

// An open folder whose files' identities can be taken by their names alone,
// without walking the folder's path again for each. Move-only.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The folder at path; an empty one (every identity missing) when it cannot
  // be opened.
  static Folder open(const std::string& path);
  // The identity of the entry `name` of the folder (links followed); nullopt
  // when it is missing.
  std::optional<FileId> idOf(const std::string& name) const;

 private:
  int fd_ = -1;  // the open folder's descriptor (a handle on Windows)
};

// Reads a whole file and gives the identity of exactly the file it read (the
// open file's, so a replacement after the open does not mix in). Errors: the
// system's, naming the path.
Result<std::string> readFileWithId(const std::string& path, FileId& id);

// The system's wall clock in nanoseconds (the clock that file times come
// from, never moved by a test).
int64_t wallClockNanos();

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
  int fd_ = -1;  // the lock file's descriptor (a handle on Windows)
};

// Opens or creates the lock file (mode 0644, never through a symbolic link)
// and takes its lock, waiting up to timeoutMs for another holder. A missing
// folder or a file system that has no locks gives an empty lock: there is
// nothing to guard, or no way to. Errors: the system's, or "lock <path>:
// still held by another process" after the time-out.
Result<FileLock> lockFile(const std::string& path, int timeoutMs);

}  // namespace tallox::platform
