#include "store/filecache.h"

#include <algorithm>
#include <filesystem>

#include "core/paths.h"

namespace tallox {

namespace {

// what an entry costs beyond its value
constexpr size_t kEntryCost = 160;

std::string idKey(const platform::FileId& id) {
  std::string k;
  FileCache::addToKey(k, id);
  return k;
}

std::string slotOf(int kind, const std::string& path) {
  std::string s = std::to_string(kind);
  s += ':';
  s += path;
  return s;
}

// Separators of path texts: "/" and the system's own ("\\" on Windows).
constexpr char kSeparators[] = {'/', static_cast<char>(std::filesystem::path::preferred_separator),
                                '\0'};

bool isSeparator(char c) {
  return c == kSeparators[0] || c == kSeparators[1];
}

// The folder and the name of a path ("" folder when it has no separator).
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The kind of an entry name: the text before its first '-' or '.'.
std::string kindOf(const std::string& name) {
  return name.substr(0, name.find_first_of("-."));
}

bool below(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          isSeparator(path[root.size()]));
}

}  // namespace

thread_local FileCache::Session* FileCache::sessions_ = nullptr;

FileCache::FileCache(size_t budget) : budget_(budget) {}

FileCache::~FileCache() = default;

void FileCache::watchBelow(const std::string& root) {
  std::lock_guard<std::mutex> lk(mu_);
  // the system's watch is made at the first session that needs it
  watch_.reset();
  folders_.clear();
  noWatch_ = false;
  root_ = root;
  while (root_.size() > 1 && isSeparator(root_.back())) root_.pop_back();
  ++changes_;
}

bool FileCache::watchingLocked() {
  if (root_.empty() || noWatch_) return false;
  if (!watch_) watch_ = platform::ChangeWatch::create();
  // without one (the system's limit of watches reached) every read checks
  // identities
  if (!watch_) noWatch_ = true;
  return watch_ != nullptr;
}

FileCache::Session::Session(FileCache& cache) : cache_(&cache), outer_(sessions_) {
  const bool outermost = !cache.inSession();
  sessions_ = this;
  if (!outermost) return;
  std::lock_guard<std::mutex> lk(cache.mu_);
  ++cache.sessionCount_;
  cache.syncLocked();
}

FileCache::Session::~Session() {
  sessions_ = outer_;
}

bool FileCache::inSession() const {
  for (const Session* s = sessions_; s; s = s->outer_) {
    if (s->cache_ == this) return true;
  }
  return false;
}

std::optional<platform::FileId> FileCache::identity(const std::string& path) {
  return platform::fileId(path);
}

void FileCache::addToKey(std::string& key, const platform::FileId& id) {
  const int64_t parts[] = {static_cast<int64_t>(id.dev), static_cast<int64_t>(id.ino), id.size,
                           id.mtimeNs, id.ctimeNs};
  key.append(reinterpret_cast<const char*>(parts), sizeof parts);
}

void FileCache::addToKey(std::string& key, uint64_t n) {
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// Two seconds by default: the coarsest granularity of file times in use, that
// of FAT.
bool FileCache::settled(const platform::FileId& id) const {
  const int64_t limit = platform::wallClockNanos() - settleNs_;
  return id.ctimeNs < limit && id.mtimeNs < limit;
}

FileCache::Entry* FileCache::slotLocked(const std::string& slot) {
  auto it = bySlot_.find(slot);
  if (it == bySlot_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return &*it->second;
}

const FileCache::Entry* FileCache::findLocked(const std::string& slot, const std::string& key) {
  auto it = bySlot_.find(slot);
  if (it == bySlot_.end()) return nullptr;
  Entry& e = *it->second;
  if (!e.trusted || e.key != key) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return &e;
}

void FileCache::dropLocked(const std::string& slot) {
  if (auto it = bySlot_.find(slot); it != bySlot_.end()) {
    used_ -= it->second->cost;
    lru_.erase(it->second);
    bySlot_.erase(it);
  }
}

void FileCache::putLocked(Entry e) {
  dropLocked(e.slot);
  e.cost += kEntryCost + e.slot.size() + e.key.size();
  // a result larger than the whole budget is used once and not kept
  if (e.cost > budget_) return;
  used_ += e.cost;
  lru_.push_front(std::move(e));
  bySlot_[lru_.front().slot] = lru_.begin();
  while (used_ > budget_ && !lru_.empty()) {
    used_ -= lru_.back().cost;
    bySlot_.erase(lru_.back().slot);
    lru_.pop_back();
  }
}

FileCache::Folder* FileCache::watchedLocked(const std::string& folder) {
  if (!below(folder, root_) || !watchingLocked()) return nullptr;
  Folder& f = folders_[folder];
  if (f.watched) return &f;
  // one attempt per session for a folder that cannot be watched (missing
  // yet, or on a file system without reliable reports)
  if (f.tried == sessionCount_) return nullptr;
  f.tried = sessionCount_;
  // the identity first: should the folder be replaced before the watch
  // begins, the next session finds the identities differ and starts again
  auto id = platform::fileId(folder);
  if (!id || !watch_->add(folder)) return nullptr;
  f.watched = true;
  f.id = *id;
  f.since = ++changes_;
  return &f;
}

bool FileCache::vouchedLocked(const Folder& f, const std::string& name, uint64_t checked) const {
  if (checked < f.since || checked < lost_) return false;
  auto it = f.names.find(name);
  return it == f.names.end() || checked >= it->second;
}

void FileCache::forgetBelowLocked(const std::string& folder) {
  for (auto& [path, f] : folders_) {
    if (!f.watched || !below(path, folder)) continue;
    f.watched = false;
    f.tried = 0;
    watch_->remove(path);
  }
}

void FileCache::syncLocked() {
  if (!watch_) return;
  std::vector<platform::ChangeWatch::Event> events;
  const bool whole = watch_->drain(events);
  if (!whole || !events.empty()) ++changes_;
  const uint64_t now = changes_;
  if (!whole) lost_ = now;
  for (const auto& ev : events) {
    auto it = folders_.find(ev.folder);
    if (it == folders_.end() || !it->second.watched) continue;
    if (ev.gone) {
      forgetBelowLocked(ev.folder);
      continue;
    }
    Folder& f = it->second;
    f.names[ev.name] = now;
    f.kinds[kindOf(ev.name)] = now;
    f.kinds["*"] = now;
    if (ev.listing) {
      f.listing = now;
      // an entry removed or renamed may be a watched folder: its path names
      // another one now, or none
      forgetBelowLocked(ev.folder + kSeparators[1] + ev.name);
    }
  }
  // A folder can also change under its path without a report to its own
  // watch (a folder above it renamed, a link retargeted): compare what each
  // watched path names now with what the watch began on.
  for (auto& [path, f] : folders_) {
    if (!f.watched) continue;
    auto id = platform::fileId(path);
    if (!id || id->dev != f.id.dev || id->ino != f.id.ino) forgetBelowLocked(path);
  }
}

FileCache::Got FileCache::get(const std::string& path, int kind, const Parser& parse) {
  const std::string slot = slotOf(kind, path);
  const bool session = inSession();
  auto [folder, name] = splitPath(path);
  uint64_t checked = 0;
  bool watched = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // the watch begins (if it can) before the check below, and the count of
    // changes is taken after it
    Folder* f = session ? watchedLocked(folder) : nullptr;
    checked = changes_;
    if (f) {
      watched = true;
      Entry* e = slotLocked(slot);
      if (e && vouchedLocked(*f, name, e->checked)) return {e->value, e->id, true};
    }
  }
  auto id = platform::fileId(path);
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++counts_.checks;
    if (!id) {
      // a missing file is remembered only where the watch will report it
      if (watched) {
        putLocked(Entry{slot, std::string(), true, nullptr, 0, std::nullopt, checked});
      } else {
        dropLocked(slot);
      }
      return {};
    }
    if (auto it = bySlot_.find(slot); it != bySlot_.end()) {
      Entry& e = *it->second;
      if (e.trusted && e.id && *e.id == *id) {
        lru_.splice(lru_.begin(), lru_, it->second);
        e.checked = std::max(e.checked, checked);
        return {e.value, e.id, watched};
      }
    }
  }
  // Read outside the lock; the identity is that of the version read, which
  // may already be newer than the one checked above.
  platform::FileId readId;
  auto bytes = platform::readFileWithId(path, readId);
  if (!bytes) return {};
  size_t cost = 0;
  std::shared_ptr<const void> value = parse(*bytes, cost);
  const bool trusted = settled(readId);
  std::lock_guard<std::mutex> lk(mu_);
  ++counts_.parses;
  putLocked(Entry{slot, idKey(readId), trusted, value, cost, readId, checked});
  return {std::move(value), readId, watched};
}

std::shared_ptr<const std::vector<FileCache::DirEntry>> FileCache::list(const std::string& folder) {
  const std::string slot = slotOf(-1, folder);
  const bool session = inSession();
  uint64_t checked = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    Folder* f = session ? watchedLocked(folder) : nullptr;
    checked = changes_;
    if (f) {
      Entry* e = slotLocked(slot);
      if (e && e->checked >= f->since && e->checked >= f->listing && e->checked >= lost_) {
        return std::static_pointer_cast<const std::vector<DirEntry>>(e->value);
      }
    }
  }
  auto id = platform::fileId(folder);
  if (!id) return std::make_shared<const std::vector<DirEntry>>();
  const std::string key = idKey(*id);
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++counts_.checks;
    if (auto it = bySlot_.find(slot); it != bySlot_.end()) {
      Entry& e = *it->second;
      if (e.trusted && e.key == key) {
        lru_.splice(lru_.begin(), lru_, it->second);
        e.checked = std::max(e.checked, checked);
        return std::static_pointer_cast<const std::vector<DirEntry>>(e.value);
      }
    }
  }
  // A change during the listing changes the folder's identity after the one
  // taken above, so the listing is kept under the older identity and read
  // again next time.
  auto entries = std::make_shared<std::vector<DirEntry>>();
  size_t cost = 0;
  std::error_code ec;
  // names in UTF-8 whatever the system's narrow code page
  for (auto it = std::filesystem::directory_iterator(fsPath(folder), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code dec;
    entries->push_back(DirEntry{pathText(it->path().filename()), it->is_directory(dec)});
    cost += entries->back().name.size() + sizeof(DirEntry);
  }
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  std::lock_guard<std::mutex> lk(mu_);
  putLocked(Entry{slot, key, !ec && settled(*id), entries, cost, id, checked});
  return entries;
}

std::optional<uint64_t> FileCache::stamp(const std::string& folder, const std::string& kind) {
  if (!inSession()) return std::nullopt;
  std::lock_guard<std::mutex> lk(mu_);
  Folder* f = watchedLocked(folder);
  if (!f) return std::nullopt;
  uint64_t s = std::max(f->since, lost_);
  if (auto it = f->kinds.find(kind.empty() ? "*" : kind); it != f->kinds.end()) {
    s = std::max(s, it->second);
  }
  return s;
}

void FileCache::changed(const std::string& path) {
  auto [folder, name] = splitPath(path);
  std::lock_guard<std::mutex> lk(mu_);
  auto it = folders_.find(folder);
  if (it == folders_.end()) return;
  const uint64_t now = ++changes_;
  Folder& f = it->second;
  f.names[name] = now;
  f.kinds[kindOf(name)] = now;
  f.kinds["*"] = now;
  f.listing = now;
}

std::shared_ptr<const void> FileCache::derived(const std::string& slot, const std::string& key,
                                               bool keep, const Compute& compute) {
  std::string dslot = "=" + slot;
  if (keep) {
    std::lock_guard<std::mutex> lk(mu_);
    if (const Entry* e = findLocked(dslot, key)) return e->value;
  }
  size_t cost = 0;
  std::shared_ptr<const void> value = compute(cost);
  if (keep) {
    std::lock_guard<std::mutex> lk(mu_);
    putLocked(Entry{dslot, key, true, value, cost, std::nullopt, 0});
  }
  return value;
}

void FileCache::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  lru_.clear();
  bySlot_.clear();
  used_ = 0;
}

FileCache::Counts FileCache::counts() const {
  std::lock_guard<std::mutex> lk(mu_);
  return counts_;
}

}  // namespace tallox
