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

}  // namespace

FileCache::FileCache(size_t budget) : budget_(budget) {}

std::optional<platform::FileId> FileCache::identity(const std::string& path) {
  return platform::fileId(path);
}

void FileCache::addToKey(std::string& key, const platform::FileId& id) {
  const int64_t parts[] = {static_cast<int64_t>(id.dev), static_cast<int64_t>(id.ino), id.size,
                           id.mtimeNs, id.ctimeNs};
  key.append(reinterpret_cast<const char*>(parts), sizeof parts);
}

// Two seconds by default: the coarsest granularity of file times in use, that
// of FAT.
bool FileCache::settled(const platform::FileId& id) const {
  const int64_t limit = platform::wallClockNanos() - settleNs_;
  return id.ctimeNs < limit && id.mtimeNs < limit;
}

const FileCache::Entry* FileCache::findLocked(const std::string& slot, const std::string& key) {
  auto it = bySlot_.find(slot);
  if (it == bySlot_.end()) return nullptr;
  Entry& e = *it->second;
  if (!e.trusted || e.key != key) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return &e;
}

void FileCache::putLocked(Entry e) {
  if (auto it = bySlot_.find(e.slot); it != bySlot_.end()) {
    used_ -= it->second->cost;
    lru_.erase(it->second);
    bySlot_.erase(it);
  }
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

FileCache::Got FileCache::get(const std::string& path, int kind, const Parser& parse) {
  return getAt(path, platform::fileId(path), kind, parse);
}

FileCache::Got FileCache::getAt(const std::string& path, const std::optional<platform::FileId>& id,
                                int kind, const Parser& parse) {
  std::string slot = slotOf(kind, path);
  if (!id) {
    std::lock_guard<std::mutex> lk(mu_);
    if (auto it = bySlot_.find(slot); it != bySlot_.end()) {
      used_ -= it->second->cost;
      lru_.erase(it->second);
      bySlot_.erase(it);
    }
    return {};
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (const Entry* e = findLocked(slot, idKey(*id))) return {e->value, id};
  }
  // Read outside the lock; the identity is that of the version read, which
  // may already be newer than the one asked about above.
  platform::FileId readId;
  auto bytes = platform::readFileWithId(path, readId);
  if (!bytes) return {};
  size_t cost = 0;
  std::shared_ptr<const void> value = parse(*bytes, cost);
  bool trusted = settled(readId);
  Entry e{slot, idKey(readId), trusted, value, cost};
  std::lock_guard<std::mutex> lk(mu_);
  putLocked(std::move(e));
  return {std::move(value), readId};
}

std::shared_ptr<const std::vector<FileCache::DirEntry>> FileCache::list(const std::string& folder) {
  auto id = platform::fileId(folder);
  if (!id) return std::make_shared<const std::vector<DirEntry>>();
  std::string slot = slotOf(-1, folder);
  std::string key = idKey(*id);
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (const Entry* e = findLocked(slot, key)) {
      return std::static_pointer_cast<const std::vector<DirEntry>>(e->value);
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
  putLocked(Entry{slot, key, !ec && settled(*id), entries, cost});
  return entries;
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
    putLocked(Entry{dslot, key, true, value, cost});
  }
  return value;
}

void FileCache::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  lru_.clear();
  bySlot_.clear();
  used_ = 0;
}

}  // namespace tallox
