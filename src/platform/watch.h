#pragma once
// A change-watch over folders: the system reports every change of a watched
// folder's entries (created, written, renamed, removed, attributes changed),
// and the owner reads those reports without waiting.
//
// Only folders on file systems whose changes the system reliably reports are
// watched: local disk file systems and memory ones. A network or user-space
// file system (NFS, SMB, FUSE, 9p, a remote drive) also changes through other
// machines, which this machine never hears of; such a folder is refused and
// its readers keep comparing file identities instead.
//
// A change must be reported before the call that made it returns, so that a
// request that reads the reports after a change always sees it (inotify on
// Linux; Windows has no such watch yet and uses none).
//
// Limits: a change through a hard link in an unwatched folder, and a write
// through a shared memory mapping, are not reported. The readers of the data
// folder never depend on those (every write of the store replaces its file by
// a rename).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallox::platform {

class ChangeWatch {
 public:
  // One reported change: the entry `name` of the watched folder `folder`
  // (as add() was given it). `listing` is set when the folder's list of
  // entries changed (an entry created, removed or renamed). `gone` is set
  // when the folder itself was removed or moved away: it is watched no
  // longer, and `name` is empty.
  struct Event {
    std::string folder;
    std::string name;
    bool listing = false;
    bool gone = false;
  };

  // A new watch; nullptr when the system offers none, or none that reports
  // changes in time (the readers then always compare identities).
  static std::unique_ptr<ChangeWatch> create();

  virtual ~ChangeWatch() = default;

  // Starts watching the direct entries of a folder. False, and nothing
  // watched, when it is missing, lies on a file system whose changes are not
  // reliably reported, or the system has no watch left. Adding a folder
  // that is watched already is a success and changes nothing.
  virtual bool add(const std::string& folder) = 0;

  // Stops watching a folder (one that was removed, moved, or replaced by
  // another at its path). Nothing happens for a folder not watched.
  virtual void remove(const std::string& folder) = 0;

  // Appends the changes reported since the last call, without waiting.
  // False when reports were lost (the system's queue overflowed): then any
  // watched entry may have changed. The folders stay watched either way.
  virtual bool drain(std::vector<Event>& out) = 0;

  // Whether the file system holding `folder` reports its changes reliably
  // (the test add() makes first).
  static bool reliable(const std::string& folder);
};

}  // namespace tallox::platform
