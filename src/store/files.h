#pragma once
// Whole-file writes and JSON files in the data and local folders.
//
// Every file is written whole: to a temporary file of its own beside the
// target ("<name>.tmp-<16 hex digits>", created exclusively, never through a
// symbolic link, flushed to the disk), then renamed over the target (one
// retry after 200 ms), so that a reader sees the old or the new content, never
// a partial one, and two overlapping writers of one file never mix their
// bytes: the last complete write wins. Temporary files that a killed writer
// left behind are removed when the store opens (removeStaleTemps).
//
// Readers treat a missing or damaged file as absent; before a write replaces
// (or a delete removes) a file that exists but can no longer be read, that
// file is moved aside as "<name>.damaged-<time>" and reported on standard
// error, so that nothing it still held is lost.
//
// Read-modify-write of the files of one folder runs under lockFolder: a lock
// within the process plus an advisory lock on the folder's lock file
// ".tallox-lock" for the other processes of this machine.
//
// Writes stay inside their folder: a folder registered with confineWrites
// (the data and local folders) is never left through a symbolic link; a
// write, rename, delete or new folder whose place resolves outside it is
// refused. Links that stay inside, and a registered folder that is itself a
// link, are fine.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/fileio.h"

namespace tallox {

// Tells whether a parsed document still has the shape its reader expects.
using JsonShape = std::function<bool(const Json&)>;

// Writes bytes to path through a temporary file of its own and a rename. On
// failure the target keeps its previous content and the temporary file is
// removed. Errors: the system's ("open …: permission denied", "rename …: …"),
// or the refusal of a place outside a confined folder.
Error writeFileAtomic(const std::string& path, const std::string& bytes);

// Serialises value in the file form (one blank per level, no final line
// feed, <>& escaped) and writes it atomically. When the existing file cannot
// be parsed, or `shape` rejects it, it is kept aside first.
Error writeJSON(const std::string& path, const Json& value, const JsonShape& shape = {});

// Reads and parses a whole file. Errors: the system's for a missing or
// unreadable file, the parser's for damaged content.
Result<Json> readJSON(const std::string& path);

// Deletes a data file (a symbolic link itself, never its target); a missing
// file is no error. A damaged file is kept aside instead of deleted.
Error removeDataFile(const std::string& path, const JsonShape& shape = {});

// Moves an unreadable file aside when it exists and does not parse (or does not
// have `shape`). Returns the error of the move, if any.
Error keepDamaged(const std::string& path, const JsonShape& shape = {});

// Moves a file aside as "<name>.damaged-<time>" whatever it holds and returns
// the new path. Errors: the system's, or a place outside a confined folder.
Result<std::string> keepAside(const std::string& path);

// Reads a whole file into text. Errors: the system's.
Result<std::string> readTextFile(const std::string& path);

// Creates a folder with all missing parents (permissions 0755). Inside a
// confined folder no existing step may lead outside it.
Error makeDirs(const std::string& path);

// True when a name taken from outside can be used as one folder or file name:
// not empty, not "." or "..", without "/", "\" or NUL.
bool isPlainName(const std::string& name);

// Registers a folder whose writes must stay inside it (see above). Repeated
// registration is harmless.
void confineWrites(const std::string& root);

// Refuses a place outside its confined folder: the folder that holds path must
// resolve (symbolic links followed) to the registered folder or below it.
// Paths outside every registered folder, and folders that do not exist
// (nothing can be written there anyway), pass.
Error checkConfined(const std::string& path);

// Holds the folder's lock; see lockFolder.
class FolderLock {
 public:
  FolderLock(FolderLock&&) = default;
  FolderLock& operator=(FolderLock&&) = default;

 private:
  friend Result<FolderLock> lockFolder(const std::string& folder);
  FolderLock(std::unique_lock<std::mutex> inProcess, platform::FileLock file)
      : inProcess_(std::move(inProcess)), file_(std::move(file)) {}
  // released in reverse order: the file lock first
  std::unique_lock<std::mutex> inProcess_;
  platform::FileLock file_;
};

// Serialises read-modify-write of the files in one folder: within this
// process and, through the lock file ".tallox-lock" in the folder, with every
// other process of this machine. Waits up to 10 s for another process. Take
// it after the store lock and never hold two. A missing folder needs no lock.
// Errors: the system's, a time-out, or a place outside a confined folder.
Result<FolderLock> lockFolder(const std::string& folder);

// Removes, from one folder, the temporary files of writes that never finished
// (a writer killed between its write and its rename): "<name>.tmp-<hex>" and
// the older form "<name>.tmp", when they are more than an hour old. Younger
// ones may belong to a write in progress and stay.
void removeStaleTemps(const std::string& folder);

}  // namespace tallox
