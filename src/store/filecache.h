#pragma once
// Results of reading the files of the data folder, kept between requests for
// as long as each file stays the same.
//
// Outside a reading session (below) every read asks the file system first:
// the file's identity (device, inode, size, modification and change times in
// nanoseconds) is taken at each read and compared with the identity of the
// version that was parsed. Any write by this program replaces a file by a
// rename (a new inode); another program that rewrites a file in place changes
// its change time, which the system alone sets. So a cached result is used
// only for exactly the bytes it was made from, and another PC's change is seen
// at the next read, as without the cache.
//
// File times have a granularity (a few milliseconds on Linux file systems, two
// seconds on FAT): a file changed twice within one tick could keep its times.
// A version whose change time lies within two seconds of the moment it was
// read is therefore not trusted by its identity and is read again at every
// read, until it has aged.
//
// The change-watch: with watchBelow(root), the folders below root that lie on
// a local file system are watched (platform/watch.h) as their files are read.
// Within a reading session a file of a watched folder needs no identity check:
// the session starts by reading the changes the system reported, and a file
// whose folder reported no change of it since it was last read or checked is
// the version kept. Any report of the file, a lost report, or a folder that
// was replaced or could not be watched sends its reads back to the identity
// check. Stamps (stamp()) tell derived results that a folder's files of one
// kind changed, without looking at them one by one.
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
#include "platform/watch.h"

namespace tallox {

class FileCache {
 public:
  // Parses the bytes of a file; nullptr when they are damaged. `cost` receives
  // an estimate of the bytes the result holds.
  using Parser = std::function<std::shared_ptr<const void>(const std::string& bytes, size_t& cost)>;

  // budget: the bytes of parsed contents and derived results kept.
  explicit FileCache(size_t budget = 4 << 20);
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // Watches the folders below `root` (root included) as their files are read,
  // where the system can; "" watches nothing. Without it, or where a folder
  // cannot be watched, every read checks the file's identity.
  void watchBelow(const std::string& root);

  // A reading session of this thread: while one lives, reads of watched
  // folders rely on the change-watch (see above). The outermost session of a
  // thread reads the reported changes when it starts. A session is short
  // (one request, one publishing cycle): changes reported during it show at
  // the next one, as a change during a read shows at the next read.
  class Session {
   public:
    explicit Session(FileCache& cache);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    friend class FileCache;
    FileCache* cache_;
    Session* outer_;
  };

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
    // the version was vouched for by the change-watch: it stays the same
    // until the folder reports a change
    bool watched = false;
  };
  Got get(const std::string& path, int kind, const Parser& parse);

  template <class T>
  std::shared_ptr<const T> getAs(const std::string& path, int kind, const Parser& parse,
                                 std::optional<platform::FileId>* id = nullptr) {
    Got g = get(path, kind, parse);
    if (id) *id = g.id;
    return std::static_pointer_cast<const T>(g.value);
  }

  // The entries of a folder (without "." and ".."), sorted by name; empty
  // when it cannot be listed. Kept while the folder's own identity stays the
  // same (adding, removing or renaming an entry changes it), or, watched,
  // while it reports no such change.
  struct DirEntry {
    std::string name;
    bool folder = false;  // a folder, or a link to one
  };
  std::shared_ptr<const std::vector<DirEntry>> list(const std::string& folder);

  // Within a session: a number that changes whenever a file of `folder` whose
  // name starts with `kind` (the text before its first '-' or '.', such as
  // "segs" of "segs-2025-03.json") may have changed, been added or removed.
  // nullopt outside a session, or when the folder is not watched.
  std::optional<uint64_t> stamp(const std::string& folder, const std::string& kind);

  // Tells the cache that this process has just written or removed the file
  // at path, so that this thread's session reads it again.
  void changed(const std::string& path);

  // A result computed from several files, kept in `slot` (one per
  // computation, such as a project's time over all PCs) together with `key`,
  // the identities (or stamps) of all its inputs (see addToKey): the same key
  // gives the kept result, another one computes it anew and replaces it. With
  // `keep` false (an input that is not settled, see below) the result is
  // computed and not kept. `compute` gives the result and the estimate of its
  // bytes.
  using Compute = std::function<std::shared_ptr<const void>(size_t& cost)>;
  std::shared_ptr<const void> derived(const std::string& slot, const std::string& key, bool keep,
                                      const Compute& compute);

  // Appends an identity to a key of derived results.
  static void addToKey(std::string& key, const platform::FileId& id);
  // Appends a number (a stamp) to a key of derived results.
  static void addToKey(std::string& key, uint64_t n);
  // Whether a version read now may be trusted while it keeps its identity:
  // its change and modification times are older than the settle time.
  bool settled(const platform::FileId& id) const;
  // The settle time, two seconds unless a test shortens it.
  void setSettleTime(int64_t ns) { settleNs_ = ns; }

  // Drops everything (tests, and when memory is short).
  void clear();

  // Counts of what the reads cost, for tests: identity checks (one system
  // call each) and parses.
  struct Counts {
    long checks = 0;
    long parses = 0;
  };
  Counts counts() const;

 private:
  struct Entry {
    std::string slot;  // kind and path, or the slot of a derived result
    std::string key;   // the identity of a file's version, or a derived result's key
    bool trusted = false;
    std::shared_ptr<const void> value;
    size_t cost = 0;
    std::optional<platform::FileId> id;  // of a file's version
    uint64_t checked = 0;                // the change count when it was last checked
  };
  using Lru = std::list<Entry>;
  // What the watch knows of one folder.
  struct Folder {
    bool watched = false;
    platform::FileId id;  // device and inode when the watch began
    uint64_t since = 0;   // the change count when the watch began
    uint64_t listing = 0;
    std::unordered_map<std::string, uint64_t> names;  // last change of an entry
    std::unordered_map<std::string, uint64_t> kinds;  // last change of a kind of entry
    uint64_t tried = 0;  // the session count of the last attempt to watch it
  };

  // Looks a slot up with its key and moves it to the front; nullptr when it
  // is missing, has another key or is not trusted.
  const Entry* findLocked(const std::string& slot, const std::string& key);
  Entry* slotLocked(const std::string& slot);
  void putLocked(Entry e);
  void dropLocked(const std::string& slot);
  // The folder's watch state, watching it first when it is below the root
  // and not watched yet; nullptr when it is not watched.
  Folder* watchedLocked(const std::string& folder);
  // Whether an entry checked at `checked` of the file `name` in the folder
  // is still the current version by the watch.
  bool vouchedLocked(const Folder& f, const std::string& name, uint64_t checked) const;
  void syncLocked();
  // Whether folders below the root can be watched (makes the system's watch).
  bool watchingLocked();
  void forgetBelowLocked(const std::string& folder);
  bool inSession() const;

  size_t budget_;
  std::atomic<int64_t> settleNs_{2'000'000'000};
  mutable std::mutex mu_;
  size_t used_ = 0;
  Lru lru_;  // most recently used first
  std::unordered_map<std::string, Lru::iterator> bySlot_;

  std::string root_;  // "" while nothing is watched
  std::unique_ptr<platform::ChangeWatch> watch_;
  bool noWatch_ = false;  // the system gave no watch
  std::unordered_map<std::string, Folder> folders_;
  uint64_t changes_ = 1;                   // counts changes reported (and watches begun)
  uint64_t lost_ = 0;                      // the change count of the last lost report
  uint64_t sessionCount_ = 0;              // counts outermost sessions
  static thread_local Session* sessions_;  // this thread's, innermost first
  Counts counts_;
};

}  // namespace tallox
