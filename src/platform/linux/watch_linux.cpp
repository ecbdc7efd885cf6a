// The change-watch on Linux: one inotify instance, one watch per folder.
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/watch.h"

namespace tallox::platform {

namespace {

// File systems on which every change passes through this machine's kernel,
// by their statfs magic numbers. Anything else (NFS, SMB/CIFS, FUSE, 9p,
// Ceph, VirtualBox shared folders, …) is refused.
constexpr unsigned long kLocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
    0xCA451A4E,  // bcachefs
    0x52654973,  // ReiserFS
    0x3153464A,  // JFS
    0x3434,      // NILFS
    0x794C7630,  // overlayfs (changes through the overlay itself)
};

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatch final : public ChangeWatch {
 public:
  explicit InotifyWatch(int fd) : fd_(fd) {}
  ~InotifyWatch() override { ::close(fd_); }

  bool add(const std::string& folder) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (byFolder_.count(folder)) return true;
    if (!reliable(folder)) return false;
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
    if (wd < 0) return false;
    // two names of one folder (a link to it) share the system's watch
    if (auto it = byWd_.find(wd); it != byWd_.end()) {
      byFolder_[folder] = wd;
      it->second.push_back(folder);
      return true;
    }
    byWd_[wd] = {folder};
    byFolder_[folder] = wd;
    return true;
  }

  void remove(const std::string& folder) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = byFolder_.find(folder);
    if (it == byFolder_.end()) return;
    const int wd = it->second;
    byFolder_.erase(it);
    auto& names = byWd_[wd];
    std::erase(names, folder);
    if (!names.empty()) return;
    byWd_.erase(wd);
    ::inotify_rm_watch(fd_, wd);
  }

  bool drain(std::vector<Event>& out) override {
    std::lock_guard<std::mutex> lk(mu_);
    bool whole = true;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          whole = false;
          continue;
        }
        auto it = byWd_.find(ev->wd);
        if (it == byWd_.end()) continue;
        const bool self = (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
        const bool listing =
            (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
        std::string name = ev->len ? std::string(ev->name) : std::string();
        for (const std::string& folder : it->second) {
          out.push_back(Event{folder, self ? std::string() : name, listing || self, self});
        }
        if (self) forgetLocked(ev->wd);
      }
    }
    return whole;
  }

 private:
  void forgetLocked(int wd) {
    auto it = byWd_.find(wd);
    if (it == byWd_.end()) return;
    for (const std::string& folder : it->second) byFolder_.erase(folder);
    byWd_.erase(it);
    // a folder moved away is still watched by the system: end that too
    ::inotify_rm_watch(fd_, wd);
  }

  int fd_;
  std::mutex mu_;
  std::unordered_map<int, std::vector<std::string>> byWd_;
  std::unordered_map<std::string, int> byFolder_;
};

}  // namespace

std::unique_ptr<ChangeWatch> ChangeWatch::create() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<InotifyWatch>(fd);
}

bool ChangeWatch::reliable(const std::string& folder) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  for (unsigned long local : kLocalFileSystems) {
    if (type == local) return true;
  }
  return false;
}

}  // namespace tallox::platform
