#pragma once
// Results of reading the files of the data folder, kept between requests for
// as long as each file stays the same.
//
// Every read still asks the file system first: the file's identity (device,
// inode, size, modification and change times in nanoseconds) is taken at each
// read and compared with the identity of the version that was parsed. Any
// write by this program replaces a file by a rename (a new inode); another
// program that rewrites a file in place changes its change time, which the
// system alone sets. So a cached result is used only for exactly the bytes it
// was made from, and another PC's change is seen at the next read, as without
// the cache.
//
// File times have a granularity (a few milliseconds on Linux file systems, two
// seconds on FAT): a file changed twice within one tick could keep its times.
// A version whose change time lies within two seconds of the moment it was
// read is therefore not trusted and is read again at every read, until it has
// aged.
//
// The cache is bounded by an estimate of the bytes it holds; the least
// recently used results go first. Safe to use from several threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fileio.h"

namespace tallox {

class FileCache {
 public:
  // Parses the bytes of a file; nullptr when they are damaged. `cost` receives
  // an estimate of the bytes the result holds.
  using Parser = std::function<std::shared_ptr<const void>(const std::string& bytes, size_t& cost)>;

  // budget: the bytes of parsed contents and derived results kept.
  explicit FileCache(size_t budget = 4 << 20);

  // The identity of a file now; nullopt when it is missing.
  static std::optional<platform::FileId> identity(const std::string& path);

  // The parsed content of the file at path, with the identity of the version
  // it was parsed from. `kind` tells parsers of one path apart (a file read
  // in two forms). A missing or unreadable file gives nullptr and no id; a
  // damaged one nullptr with its id (and is not parsed again while it stays
  // the same).
  struct Got {
    std::shared_ptr<const void> value;
    std::optional<platform::FileId> id;
  };
  Got get(const std::string& path, int kind, const Parser& parse);
  // The same with the file's identity taken by the caller just before (by
  // platform::Folder, for many files of one folder).
  Got getAt(const std::string& path, const std::optional<platform::FileId>& id, int kind,
            const Parser& parse);

  template <class T>
  std::shared_ptr<const T> getAs(const std::string& path, int kind, const Parser& parse,
                                 std::optional<platform::FileId>* id = nullptr) {
    Got g = get(path, kind, parse);
    if (id) *id = g.id;
    return std::static_pointer_cast<const T>(g.value);
  }

  // The entries of a folder (without "." and ".."), sorted by name; empty
  // when it cannot be listed. Kept while the folder's own identity stays the
  // same (adding, removing or renaming an entry changes it).
  struct DirEntry {
    std::string name;
    bool folder = false;  // a folder, or a link to one
  };
  std::shared_ptr<const std::vector<DirEntry>> list(const std::string& folder);

  // A result computed from several files, kept in `slot` (one per
  // computation, such as a project's time over all PCs) together with `key`,
  // the identities of all its inputs (see addToKey): the same key gives the
  // kept result, another one computes it anew and replaces it. With `keep`
  // false (an input that is not settled, see below) the result is computed
  // and not kept. `compute` gives the result and the estimate of its bytes.
  using Compute = std::function<std::shared_ptr<const void>(size_t& cost)>;
  std::shared_ptr<const void> derived(const std::string& slot, const std::string& key, bool keep,
                                      const Compute& compute);

  // Appends an identity to a key of derived results.
  static void addToKey(std::string& key, const platform::FileId& id);
  // Whether a version read now may be trusted while it keeps its identity:
  // its change and modification times are older than the settle time.
  bool settled(const platform::FileId& id) const;
  // The settle time, two seconds unless a test shortens it.
  void setSettleTime(int64_t ns) { settleNs_ = ns; }

  // Drops everything (tests, and when memory is short).
  void clear();

 private:
  struct Entry {
    std::string slot;  // kind and path, or the slot of a derived result
    std::string key;   // the identity of a file's version, or a derived result's key
    bool trusted = false;
    std::shared_ptr<const void> value;
    size_t cost = 0;
  };
  using Lru = std::list<Entry>;
  // Looks a slot up with its key and moves it to the front; nullptr when it
  // is missing, has another key or is not trusted.
  const Entry* findLocked(const std::string& slot, const std::string& key);
  void putLocked(Entry e);

  size_t budget_;
  std::atomic<int64_t> settleNs_{2'000'000'000};
  std::mutex mu_;
  size_t used_ = 0;
  Lru lru_;  // most recently used first
  std::unordered_map<std::string, Lru::iterator> bySlot_;
};

}  // namespace tallox
